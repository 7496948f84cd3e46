// The render driver: one render context per render, the three targets' row loading and
// storing, and the put-back of every host field and setting a render changes.
#include "render/render_driver.h"

#include <algorithm>
#include <cstring>

#include "glue/colour_convert_wide.h"
#include "glue/glue_blend.h"
#include "glue/glue_blend_wide.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "render/image_sampling.h"
#include "render/preview_geometry.h"
#include "render/render_context.h"
#include "render/tiled_image.h"
#include "render/worker_pool.h"
#include "settings/settings_record.h"

namespace {

// The job's tile in the working rectangle's coordinates.
VRect TileOf(const RenderJob* job) {
  const VRect& area = job->grid.workingRect;
  const VRect& r = job->grid.jobRect;
  return {area.top + r.top, area.left + r.left, area.top + r.bottom, area.left + r.right};
}

// A host or preview job's side buffer holds, per pixel, the host's raw samples (the
// input, overwritten by the output in a final render) and the selection byte. The
// calling thread only copies raw rows to and from the host; converting, filtering and
// composing all happen on the worker.
struct SideBuffer {
  uint8_t* samples;
  uint8_t* selection;
};

int32_t SampleStride(const RenderContext& context) {
  return context.layout.inSamples * context.layout.bytesPerSample;
}

SideBuffer SideOf(RenderJob* job) {
  const int64_t pixels = int64_t(RectWidth(job->grid.jobRect)) * RectHeight(job->grid.jobRect);
  uint8_t* base = static_cast<uint8_t*>(job->sideBuffer.memory);
  SideBuffer side;
  side.samples = base;
  side.selection = side.samples + pixels * SampleStride(*job->context);
  return side;
}

// The unfiltered colour of pixel i of row y of a job, decoded again where the compose
// step needs it (most pixels of a plain render never do). Row y's samples are still the
// input's until the row is encoded.
Colour OriginalOf(const RenderContext& context, const SideBuffer& side, const VRect& tile,
                  bool hasInput, int32_t y, int32_t i) {
  if (context.target == kTargetImage)
    return ReadColour(context.image, 0, tile.left + i, tile.top + y);
  if (!hasInput) return {0, 0, 0, 0};
  Colour c;
  DecodeHostPixels(context.layout,
                   side.samples + (int64_t(y) * RectWidth(tile) + i) * SampleStride(context), 1,
                   &c);
  return c;
}

// Calling thread: the job's raw samples and selection from the host. The first failed
// request ends the host's part of the render: its buffers are not read, and nothing
// more is asked of the host.
void LoadJobPixels(RenderJob* job) {
  RenderContext* context = job->context;
  job->hostData = 0;
  if (context->target == kTargetImage) {
    job->hostData = kJobHasInput;  // the worker reads the internal image itself
    return;
  }
  if (context->failed) return;
  const VRect tile = TileOf(job);
  HostRequestRegion(tile, context->view);
  if (HostAdvance() != noErr) {
    context->failed = true;
    return;
  }
  const SideBuffer side = SideOf(job);
  if (CopyRegionInput(tile, context->view, side.samples)) job->hostData |= kJobHasInput;
  if (CopyRegionMask(tile, context->view, side.selection)) job->hostData |= kJobHasSelection;
}

// Each 8-bit value as the float the sample decoder gives it, value * (1 / 255).
struct UnitTable {
  float value[256];
  UnitTable() {
    for (int i = 0; i < 256; ++i) value[i] = float(i) * (1.0f / 255.0f);
  }
};
const UnitTable kUnits;

// Four neighbouring cells that are all plain normal (the pixel check of
// ComposeIsPlainNormal, lane by lane) as their 8-bit samples: each channel as
// PlainNormalSample8 gives it, (k * 255 + 16384) >> 15 of its 15-bit step k. False, and
// nothing set, otherwise.
bool PlainNormalSamples4(const float* cell, Lanes<4>::I* red, Lanes<4>::I* green,
                         Lanes<4>::I* blue) {
  typedef Lanes<4>::F F;
  typedef Lanes<4>::I I;
  F r, g, b, alpha, mask;
  for (int k = 0; k < 4; ++k) {
    const float* c = cell + kCellFloats * k;
    r[k] = c[0];
    g[k] = c[1];
    b[k] = c[2];
    alpha[k] = c[3];
    mask[k] = c[4];
  }
  const I plain = (mask >= 1.0f) & (alpha >= 1.0f) & (r <= 1.0f) & (g <= 1.0f) & (b <= 1.0f);
  if ((plain[0] & plain[1] & plain[2] & plain[3]) == 0) return false;
  auto sample8 = [](F v) {
    const I above = v > 0.0f;
    const I steps = __builtin_convertvector(Pick<4>(above, v, F{}) * 32768.0f, I);
    const I k = PickInt<4>(v >= 1.0f, I{} + 32768, PickInt<4>(above, steps, I{}));
    return ((k << 8) - k + 16384) >> 15;
  };
  *red = sample8(r);
  *green = sample8(g);
  *blue = sample8(b);
  return true;
}

// Four cells of an 8-bit image as words, when all four are plain normal; false, and
// nothing written, otherwise.
bool PlainNormalWords(const float* cell, uint8_t* out) {
  Lanes<4>::I r, g, b;
  if (!PlainNormalSamples4(cell, &r, &g, &b)) return false;
  const Lanes<4>::I words = r << 24 | g << 16 | b << 8 | 255;
  std::memcpy(out, &words, sizeof words);
  return true;
}

// The compose step of a final render into an 8-bit image, writing the host's samples
// directly: the common plain-normal pixels without going through float colours again,
// the others through ComposePixel. A pixel's original is read before its own samples
// are overwritten.
void ComposeEightBitRows(RenderJob* job, const SideBuffer& side, const VRect& tile,
                         bool hasInput) {
  const RenderContext& context = *job->context;
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t stride = SampleStride(context);
  const int32_t rowBytes = width * stride;
  const bool grey = context.layout.outSamples < 3;
  const bool fourAtOnce = !grey && ComposeMayBePlainNormal(context.compose);
  const int32_t alphaAt = context.layout.outAlpha;
  for (int32_t y = 0; y < height; ++y) {
    const float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    uint8_t* samples = side.samples + int64_t(y) * rowBytes;
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats, samples += stride) {
      Lanes<4>::I r, g, b;
      if (fourAtOnce && i + 4 <= width && PlainNormalSamples4(cell, &r, &g, &b)) {
        for (int k = 0; k < 4; ++k, samples += stride) {
          samples[0] = uint8_t(r[k]);
          samples[1] = uint8_t(g[k]);
          samples[2] = uint8_t(b[k]);
          if (alphaAt >= 0) samples[alphaAt] = 255;
        }
        i += 3;
        cell += 3 * kCellFloats;
        samples -= stride;
        continue;
      }
      const Colour filtered = {cell[0], cell[1], cell[2], cell[3]};
      if (!grey && ComposeIsPlainNormal(context.compose, filtered, cell[4])) {
        samples[0] = PlainNormalSample8(filtered.red);
        samples[1] = PlainNormalSample8(filtered.green);
        samples[2] = PlainNormalSample8(filtered.blue);
        if (context.layout.outAlpha >= 0) samples[context.layout.outAlpha] = 255;
      } else {
        const Colour result =
            ComposePixel(context.compose, tile.left + i, tile.top + y, filtered,
                         OriginalOf(context, side, tile, hasInput, y, i), cell[4]);
        EncodeHostPixels(context.layout, &result, 1, samples);
      }
    }
  }
}

// The image formats a render stores into, and how many bytes its result takes per pixel
// in a job's side buffer (0 for the others, which keep their pixels).
size_t ImageResultBytes(const TiledImage& image) {
  const int32_t f = image.format;
  const bool stored = f == kTiledRgba8 || f == kTiledRgba16 || f == kTiledRgbaFloat;
  return stored ? size_t(image.bytesPerPixel) : 0;
}

// Worker thread: a composed colour as the image's samples, rounded to nearest like every
// integer sample the filter writes, so that this render matches the final one.
void EncodeImagePixel(const TiledImage& image, const Colour& c, uint8_t* out) {
  if (image.format == kTiledRgba8) {
    const uint32_t word = uint32_t(FloatToSample(c.red, 255)) << 24 |
                          uint32_t(FloatToSample(c.green, 255)) << 16 |
                          uint32_t(FloatToSample(c.blue, 255)) << 8 |
                          uint32_t(FloatToSample(c.alpha, 255));
    std::memcpy(out, &word, 4);
  } else if (image.format == kTiledRgba16) {
    const uint16_t samples[4] = {
        uint16_t(FloatToSample(c.red, 32768)), uint16_t(FloatToSample(c.green, 32768)),
        uint16_t(FloatToSample(c.blue, 32768)), uint16_t(FloatToSample(c.alpha, 32768))};
    std::memcpy(out, samples, 8);
  } else {
    std::memcpy(out, &c, 16);
  }
}

// The compose step of a render into an image, straight into the image's samples in the
// job's side buffer: the plain-normal pixels of an 8-bit or 16-bit image without going
// through float colours again, the others through ComposePixel and EncodeImagePixel.
void ComposeImageRows(RenderJob* job, const VRect& tile) {
  const RenderContext& context = *job->context;
  const TiledImage& image = *context.image;
  uint8_t* out = static_cast<uint8_t*>(job->sideBuffer.memory);
  if (!out) return;  // a format the render does not store into
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t pixelBytes = image.bytesPerPixel;
  const bool fourAtOnce =
      image.format == kTiledRgba8 && ComposeMayBePlainNormal(context.compose);
  for (int32_t y = 0; y < height; ++y) {
    const float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats, out += pixelBytes) {
      if (fourAtOnce && i + 4 <= width && PlainNormalWords(cell, out)) {
        i += 3;
        cell += 3 * kCellFloats;
        out += 3 * pixelBytes;
        continue;
      }
      const Colour filtered = {cell[0], cell[1], cell[2], cell[3]};
      if (ComposeIsPlainNormal(context.compose, filtered, cell[4])) {
        if (image.format == kTiledRgba8) {
          const uint32_t word = uint32_t(PlainNormalSample8(filtered.red)) << 24 |
                                uint32_t(PlainNormalSample8(filtered.green)) << 16 |
                                uint32_t(PlainNormalSample8(filtered.blue)) << 8 | 255u;
          std::memcpy(out, &word, 4);
          continue;
        }
        if (image.format == kTiledRgba16) {
          const uint16_t samples[4] = {uint16_t(PlainNormalSample15(filtered.red)),
                                       uint16_t(PlainNormalSample15(filtered.green)),
                                       uint16_t(PlainNormalSample15(filtered.blue)), 32768};
          std::memcpy(out, samples, 8);
          continue;
        }
      }
      const Colour result =
          ComposePixel(context.compose, tile.left + i, tile.top + y, filtered,
                       ReadColour(context.image, 0, tile.left + i, tile.top + y), cell[4]);
      EncodeImagePixel(image, result, out);
    }
  }
}

// ---- pointwise products: planar rows ----------------------------------------------

// One job row in planes: the decoded input, which the compose step reads as the
// original, and the colour the product adjusts.
struct RowPlanes {
  float red[kJobTileSize], green[kJobTileSize], blue[kJobTileSize];
  float alpha[kJobTileSize], mask[kJobTileSize];
};

// Row y of a host or preview job's samples and selection as planes, with the decoder's
// own arithmetic.
TALLOW_LANES_INLINE void DecodeRowPlanes(const RenderContext& context, const SideBuffer& side,
                                         int32_t width, int32_t y, bool hasInput, bool hasMask,
                                         RowPlanes& in) {
  const HostPixelLayout& layout = context.layout;
  const int32_t stride = SampleStride(context);
  const uint8_t* samples = side.samples + int64_t(y) * width * stride;
  if (!hasInput) {
    for (int32_t i = 0; i < width; ++i) in.red[i] = in.green[i] = in.blue[i] = in.alpha[i] = 0;
  } else if (layout.kind == 0 && stride == 3 && layout.inAlpha < 0 && !layout.grey) {
    // Plain 8-bit RGB, in a loop the compiler vectorises: the table's own arithmetic.
    for (int32_t i = 0; i < width; ++i) {
      in.red[i] = float(samples[3 * i]) * (1.0f / 255.0f);
      in.green[i] = float(samples[3 * i + 1]) * (1.0f / 255.0f);
      in.blue[i] = float(samples[3 * i + 2]) * (1.0f / 255.0f);
      in.alpha[i] = 1.0f;
    }
  } else if (layout.kind == 0 && !layout.grey) {
    for (int32_t i = 0; i < width; ++i, samples += stride) {
      in.red[i] = kUnits.value[samples[0]];
      in.green[i] = kUnits.value[samples[1]];
      in.blue[i] = kUnits.value[samples[2]];
      in.alpha[i] = layout.inAlpha >= 0 ? kUnits.value[samples[layout.inAlpha]] : 1.0f;
    }
  } else if (layout.kind == 1 && stride == 6 && layout.inAlpha < 0 && !layout.grey) {
    // Plain 16-bit RGB, the same way.
    uint16_t values[3 * kJobTileSize];
    std::memcpy(values, samples, sizeof(uint16_t) * 3 * width);
    for (int32_t i = 0; i < width; ++i) {
      in.red[i] = float(values[3 * i]) * (1.0f / 32768.0f);
      in.green[i] = float(values[3 * i + 1]) * (1.0f / 32768.0f);
      in.blue[i] = float(values[3 * i + 2]) * (1.0f / 32768.0f);
      in.alpha[i] = 1.0f;
    }
  } else if (layout.kind == 1 && !layout.grey) {
    auto unit = [](const uint8_t* sample) {
      uint16_t v;
      std::memcpy(&v, sample, sizeof v);
      return float(v) * (1.0f / 32768.0f);
    };
    for (int32_t i = 0; i < width; ++i, samples += stride) {
      in.red[i] = unit(samples);
      in.green[i] = unit(samples + 2);
      in.blue[i] = unit(samples + 4);
      in.alpha[i] = layout.inAlpha >= 0 ? unit(samples + 2 * layout.inAlpha) : 1.0f;
    }
  } else {
    Colour row[kJobTileSize];
    DecodeHostPixels(layout, samples, width, row);
    for (int32_t i = 0; i < width; ++i) {
      in.red[i] = row[i].red;
      in.green[i] = row[i].green;
      in.blue[i] = row[i].blue;
      in.alpha[i] = row[i].alpha;
    }
  }
  const uint8_t* selection = hasMask ? side.selection + int64_t(y) * width : nullptr;
  for (int32_t i = 0; i < width; ++i) in.mask[i] = selection ? kUnits.value[selection[i]] : 1.0f;
}

// What a pointwise job row is stored as: the host's 8-bit or 16-bit colour samples, or
// the preview's 8-bit values (colour or grey), which StoreIntoPreview copies out.
enum class RowOutput { kHostSamples, kHost8, kHost16, kPreview };

bool PreviewIsGrey(const RenderContext& context) {
  return context.state->previewBuffer.planes < 3;
}

// Pixels first..end of a row through the full compose step, into the host's samples or
// the preview's values (as StoreIntoPreview would take them from composed cells).
void ComposePixelsInFull(const RenderContext& context, const VRect& tile, int32_t y,
                         const RowPlanes& in, const RowPlanes& out, int32_t first, int32_t end,
                         uint8_t* bytes) {
  const int32_t stride = SampleStride(context);
  const bool preview = context.target == kTargetPreview;
  const bool grey = preview && PreviewIsGrey(context);
  for (int32_t i = first; i < end; ++i) {
    const Colour filtered = {out.red[i], out.green[i], out.blue[i], in.alpha[i]};
    const Colour original = {in.red[i], in.green[i], in.blue[i], in.alpha[i]};
    const Colour result =
        ComposePixel(context.compose, tile.left + i, tile.top + y, filtered, original, in.mask[i]);
    uint8_t* pixel = bytes + int64_t(i) * stride;
    if (!preview) {
      EncodeHostPixels(context.layout, &result, 1, pixel);
    } else if (grey) {
      pixel[0] = uint8_t(FloatToSample(result.green, 255));
    } else {
      pixel[0] = uint8_t(FloatToSample(result.red, 255));
      pixel[1] = uint8_t(FloatToSample(result.green, 255));
      pixel[2] = uint8_t(FloatToSample(result.blue, 255));
    }
  }
}

// A row N pixels at a time where ComposeWide takes them all (the others through the
// full compose step), stored as `output` says.
template <int N, RowOutput output>
TALLOW_LANES_INLINE void ComposeRowWide(const RenderContext& context, const VRect& tile,
                                        int32_t y, const RowPlanes& in, const RowPlanes& out,
                                        int32_t width, uint8_t* bytes) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  const int32_t stride = SampleStride(context);
  const int32_t alphaAt = context.layout.outAlpha;
  const int mode = context.compose.glueMode;
  const bool grey = output == RowOutput::kPreview && PreviewIsGrey(context);
  int32_t i = 0;
  for (; i + N <= width; i += N) {
    F fr, fg, fb, orr, og, ob, alpha, mask;
    std::memcpy(&fr, out.red + i, sizeof fr);
    std::memcpy(&fg, out.green + i, sizeof fg);
    std::memcpy(&fb, out.blue + i, sizeof fb);
    std::memcpy(&alpha, in.alpha + i, sizeof alpha);
    std::memcpy(&mask, in.mask + i, sizeof mask);
    const I plain = PlainLanes<N>(fr, fg, fb, alpha, mask);
    int32_t plainCount = 0;
    for (int k = 0; k < N; ++k) plainCount -= plain[k];
    if (plainCount < N) {
      ComposePixelsInFull(context, tile, y, in, out, i, i + N, bytes);
      continue;
    }
    std::memcpy(&orr, in.red + i, sizeof orr);
    std::memcpy(&og, in.green + i, sizeof og);
    std::memcpy(&ob, in.blue + i, sizeof ob);
    I r, g, b;
    ComposeWide<N>(mode, fr, fg, fb, orr, og, ob, r, g, b);
    if (output == RowOutput::kPreview) {
      // Laid over the checkerboard: an opaque colour over it is board + 1 * (colour -
      // board), which need not give the colour's own bits back.
      I column;
      for (int k = 0; k < N; ++k) column[k] = tile.left + i + k;
      const F board = Pick<N>(((column ^ (tile.top + y)) & 8) == 0, F{} + 1.0f, F{} + 0.8f);
      r = FloatSample8Wide<N>(board + (FromFixedWide<N>(r) - board));
      g = FloatSample8Wide<N>(board + (FromFixedWide<N>(g) - board));
      b = FloatSample8Wide<N>(board + (FromFixedWide<N>(b) - board));
    } else if (output == RowOutput::kHost8) {
      r = FixedSample8Wide<N>(r);
      g = FixedSample8Wide<N>(g);
      b = FixedSample8Wide<N>(b);
    } else {
      r = FixedSample15Wide<N>(r);
      g = FixedSample15Wide<N>(g);
      b = FixedSample15Wide<N>(b);
    }
    uint8_t* pixel = bytes + int64_t(i) * stride;
    for (int k = 0; k < N; ++k, pixel += stride) {
      if (output == RowOutput::kHost16) {
        const uint16_t rgb[3] = {uint16_t(r[k]), uint16_t(g[k]), uint16_t(b[k])};
        std::memcpy(pixel, rgb, sizeof rgb);
        if (alphaAt >= 0) {
          const uint16_t opaque = kGlueOne;
          std::memcpy(pixel + 2 * alphaAt, &opaque, sizeof opaque);
        }
      } else if (grey) {
        pixel[0] = uint8_t(g[k]);
      } else {
        pixel[0] = uint8_t(r[k]);
        pixel[1] = uint8_t(g[k]);
        pixel[2] = uint8_t(b[k]);
        if (output == RowOutput::kHost8 && alphaAt >= 0) pixel[alphaAt] = 255;
      }
    }
  }
  ComposePixelsInFull(context, tile, y, in, out, i, width, bytes);
}

// A host or preview job of a pointwise product, row by row: samples to planes, the
// product's row work, the compose step, and the result over the job's samples (a final
// render's output, or the preview's values).
template <int N>
TALLOW_LANES_INLINE void RunPointwiseJobLanes(RenderJob* job) {
  const RenderContext& context = *job->context;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  if (width <= 0 || width > kJobTileSize) return;
  const SideBuffer side = SideOf(job);
  const bool hasInput = job->hostData & kJobHasInput;
  const bool hasMask = job->hostData & kJobHasSelection;
  const int32_t rowBytes = width * SampleStride(context);
  const HostPixelLayout& layout = context.layout;
  RowOutput output = RowOutput::kHostSamples;
  if (ComposeMayBeWide(context.compose) && !layout.grey && layout.outSamples >= 3)
    output = layout.kind == 0 ? RowOutput::kHost8
             : layout.kind == 1 ? RowOutput::kHost16
                                : RowOutput::kHostSamples;
  if (context.target == kTargetPreview) output = RowOutput::kPreview;
  const bool wide = output == RowOutput::kPreview ? ComposeMayBeWideOverBoard(context.compose)
                                                  : output != RowOutput::kHostSamples;
  RowPlanes in, out;
  for (int32_t y = 0; y < height; ++y) {
    DecodeRowPlanes(context, side, width, y, hasInput, hasMask, in);
    std::memcpy(out.red, in.red, sizeof(float) * width);
    std::memcpy(out.green, in.green, sizeof(float) * width);
    std::memcpy(out.blue, in.blue, sizeof(float) * width);
    context.pointwiseRow(context, out.red, out.green, out.blue, width);
    uint8_t* bytes = side.samples + int64_t(y) * rowBytes;
    if (!wide)
      ComposePixelsInFull(context, tile, y, in, out, 0, width, bytes);
    else if (output == RowOutput::kHost8)
      ComposeRowWide<N, RowOutput::kHost8>(context, tile, y, in, out, width, bytes);
    else if (output == RowOutput::kHost16)
      ComposeRowWide<N, RowOutput::kHost16>(context, tile, y, in, out, width, bytes);
    else
      ComposeRowWide<N, RowOutput::kPreview>(context, tile, y, in, out, width, bytes);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void RunPointwiseJobEightLanes(RenderJob* job) {
  RunPointwiseJobLanes<8>(job);
}

bool gPointwiseRows = true;  // RenderSetPointwiseRows

// Whether a render's host or preview jobs go through RunPointwiseJob.
bool RunsPointwise(const RenderContext& context) {
  return gPointwiseRows && context.pointwiseRow && context.target != kTargetImage;
}

void RunPointwiseJob(RenderJob* job) {
  if (job->context->eightLanes)
    RunPointwiseJobEightLanes(job);
  else
    RunPointwiseJobLanes<4>(job);
}

// Worker thread: a composed row of the preview as its 8-bit samples, one run per plane
// (green alone for a grey preview), over the row's own input samples, which take at
// least a byte per plane and pixel and are not read again.
void EncodePreviewRow(const StateRecord& state, const Colour* row, int32_t width, uint8_t* out) {
  if (state.previewBuffer.planes < 3) {
    for (int32_t i = 0; i < width; ++i) out[i] = uint8_t(FloatToSample(row[i].green, 255));
    return;
  }
  for (int32_t i = 0; i < width; ++i) {
    out[i] = uint8_t(FloatToSample(row[i].red, 255));
    out[width + i] = uint8_t(FloatToSample(row[i].green, 255));
    out[2 * width + i] = uint8_t(FloatToSample(row[i].blue, 255));
  }
}

// Whether the compose step takes every pixel of the job as plain normal, whatever colour
// within 0..1 the product gives it: glue "normal" into 8-bit colour (a final render, or
// the preview over its checkerboard), no selection and opaque input samples. The output
// alpha a final render would write is then the 255 the samples already hold.
bool EveryPixelPlainNormal8(const RenderJob* job, const SideBuffer& side) {
  const RenderContext& context = *job->context;
  const HostPixelLayout& layout = context.layout;
  const bool composable = context.target == kTargetHost
                              ? ComposeMayBePlainNormal(context.compose) &&
                                    layout.outSamples >= 3 && layout.outAlpha == layout.inAlpha
                              : context.target == kTargetPreview &&
                                    ComposeMayBePreviewPlainNormal(context.compose) &&
                                    context.state->previewBuffer.planes >= 3;
  if (!composable || layout.kind != 0 || layout.grey || !(job->hostData & kJobHasInput) ||
      (job->hostData & kJobHasSelection))
    return false;
  if (layout.inAlpha < 0) return true;
  const int64_t pixels = int64_t(RectWidth(job->grid.jobRect)) * RectHeight(job->grid.jobRect);
  const int32_t stride = SampleStride(context);
  for (int64_t i = 0; i < pixels; ++i)
    if (side.samples[i * stride + layout.inAlpha] != 255) return false;
  return true;
}

// Worker thread: a job whose pixels are all plain normal, from the product's table of
// colours. Each colour is composed once, the final render's samples or the preview's
// bytes on each of the checkerboard's greys, and every pixel then only looks its entry
// up. The entries go in the job's cell buffer, which this path does not use otherwise.
// False when the product has no such path for the render.
bool RenderFromEntries(RenderJob* job, const SideBuffer& side) {
  const RenderContext& context = *job->context;
  uint8_t* entries = static_cast<uint8_t*>(job->tileBuffer.memory);
  Colour colours[kProductColourMax];
  const int32_t count = RunProductJobEntries(job, entries, colours);
  if (count <= 0) return false;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t stride = SampleStride(context);
  // Per colour, the three samples: [0] a final render's, [1] and [2] the preview's on the
  // checker's light and dark squares.
  uint8_t samples[3][kProductColourMax][3];
  for (int32_t e = 0; e < count; ++e) {
    const Colour& c = colours[e];
    const float rgb[3] = {c.red, c.green, c.blue};
    const Colour light = ComposePreviewPlainNormal(c, 0, 0), dark = ComposePreviewPlainNormal(c, 8, 0);
    const float lightRgb[3] = {light.red, light.green, light.blue};
    const float darkRgb[3] = {dark.red, dark.green, dark.blue};
    for (int k = 0; k < 3; ++k) {
      samples[0][e][k] = PlainNormalSample8(rgb[k]);
      samples[1][e][k] = uint8_t(FloatToSample(lightRgb[k], 255));
      samples[2][e][k] = uint8_t(FloatToSample(darkRgb[k], 255));
    }
  }
  const int32_t rowBytes = width * stride;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* entry = entries + int64_t(y) * width;
    uint8_t* out = side.samples + int64_t(y) * rowBytes;
    if (context.target == kTargetHost) {
      for (int32_t i = 0; i < width; ++i, out += stride) {
        const uint8_t* s = samples[0][entry[i] < count ? entry[i] : 0];
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
      }
      continue;
    }
    // The preview's planes over the row's own input samples, as EncodePreviewRow does.
    for (int32_t i = 0; i < width; ++i) {
      const int32_t square = ((tile.left + i) ^ (tile.top + y)) & 8 ? 2 : 1;
      const uint8_t* s = samples[square][entry[i] < count ? entry[i] : 0];
      out[i] = s[0];
      out[width + i] = s[1];
      out[2 * width + i] = s[2];
    }
  }
  return true;
}

// Worker thread: samples to colours, the product's pixel work, the compose step (pure
// arithmetic on the job's own buffers and the render's fixed context) and, for a final
// render, colours back to the host's samples.
void RunRenderJob(RenderJob* job) {
  const RenderContext& context = *job->context;
  if (RunsPointwise(context)) {
    RunPointwiseJob(job);
    return;
  }
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const bool fromImage = context.target == kTargetImage;
  const SideBuffer side = fromImage ? SideBuffer{nullptr, nullptr} : SideOf(job);
  const bool hasInput = job->hostData & kJobHasInput;
  const bool hasMask = job->hostData & kJobHasSelection;
  const int32_t rowBytes = fromImage ? 0 : width * SampleStride(context);
  if (!fromImage && EveryPixelPlainNormal8(job, side) && RenderFromEntries(job, side)) return;
  Colour row[kJobTileSize];
  for (int32_t y = 0; y < height; ++y) {
    if (fromImage) {
      // The image is only written on the calling thread, one finished job at a time,
      // and never where another job reads.
      ReadColourRow(context.image, 0, tile.left, tile.top + y, width, row);
    } else if (hasInput && context.layout.kind == 0 && !context.layout.grey) {
      // 8-bit colour straight into the cells, with the decoder's own arithmetic.
      const uint8_t* samples = side.samples + int64_t(y) * rowBytes;
      const uint8_t* selection = side.selection + int64_t(y) * width;
      const int32_t stride = SampleStride(context);
      float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
      for (int32_t i = 0; i < width; ++i, cell += kCellFloats, samples += stride) {
        cell[0] = kUnits.value[samples[0]];
        cell[1] = kUnits.value[samples[1]];
        cell[2] = kUnits.value[samples[2]];
        cell[3] = context.layout.inAlpha >= 0 ? kUnits.value[samples[context.layout.inAlpha]]
                                              : 1.0f;
        cell[4] = hasMask ? kUnits.value[selection[i]] : 1.0f;
      }
      continue;
    } else if (hasInput) {
      DecodeHostPixels(context.layout, side.samples + int64_t(y) * rowBytes, width, row);
    } else {
      for (int32_t i = 0; i < width; ++i) row[i] = {0, 0, 0, 0};
    }
    // A render from the cached image carries no host selection.
    const uint8_t* selection = fromImage || !hasMask ? nullptr : side.selection + int64_t(y) * width;
    float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats) {
      cell[0] = row[i].red;
      cell[1] = row[i].green;
      cell[2] = row[i].blue;
      cell[3] = row[i].alpha;
      cell[4] = selection ? float(selection[i]) * (1.0f / 255.0f) : 1.0f;
    }
  }

  RunProductJob(job, job->kind);

  if (context.target == kTargetHost && context.layout.kind == 0) {
    ComposeEightBitRows(job, side, tile, hasInput);
    return;
  }
  if (fromImage) {
    ComposeImageRows(job, tile);
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats) {
      const Colour filtered = {cell[0], cell[1], cell[2], cell[3]};
      if (ComposeIsPlainNormal(context.compose, filtered, cell[4]))
        row[i] = ComposePlainNormal(filtered);
      else if (ComposeIsPreviewPlainNormal(context.compose, filtered, cell[4]))
        row[i] = ComposePreviewPlainNormal(filtered, tile.left + i, tile.top + y);
      else
        row[i] = ComposePixel(context.compose, tile.left + i, tile.top + y, filtered,
                              OriginalOf(context, side, tile, hasInput, y, i), cell[4]);
      cell[0] = row[i].red;
      cell[1] = row[i].green;
      cell[2] = row[i].blue;
      cell[3] = row[i].alpha;
    }
    if (context.target == kTargetHost)
      EncodeHostPixels(context.layout, row, width, side.samples + int64_t(y) * rowBytes);
    else
      EncodePreviewRow(*context.state, row, width, side.samples + int64_t(y) * rowBytes);
  }
}

// Calling thread: the job's rows, already in the image's samples, copied into the
// internal image a tile's row at a time.
void StoreIntoImage(RenderJob* job, const VRect& tile) {
  TiledImage* image = job->context->image;
  const uint8_t* encoded = static_cast<const uint8_t*>(job->sideBuffer.memory);
  if (!encoded) return;  // a format the render does not store into
  const int32_t pixelBytes = image->bytesPerPixel;
  const int32_t width = RectWidth(tile);
  for (int32_t y = tile.top; y < tile.bottom; ++y, encoded += int64_t(width) * pixelBytes) {
    for (int32_t x = tile.left; x < tile.right;) {
      const int32_t tileEnd = x - x % kImageTileSide + kImageTileSide;
      const int32_t run = (tileEnd < tile.right ? tileEnd : tile.right) - x;
      uint8_t* out = TiledPixelForWrite(image, 0, x, y);
      if (out)
        std::memcpy(out, encoded + int64_t(x - tile.left) * pixelBytes, size_t(run) * pixelBytes);
      x += run;
    }
  }
}

// A pointwise job's preview values (left in its samples) into the planar 8-bit preview
// buffer, which holds the preview region (whose corner need not be the origin).
void StorePreviewValues(RenderJob* job, const VRect& tile) {
  PreviewBuffer& preview = job->context->state->previewBuffer;
  uint8_t* pixels = static_cast<uint8_t*>(preview.buffer.memory);
  const VRect& view = job->context->workingRect;
  const int32_t stride = SampleStride(*job->context);
  const int64_t plane = preview.planeSize;
  // The tile's columns and rows inside the preview region.
  const int32_t left = std::max(tile.left, view.left);
  const int32_t right = std::min(tile.right, view.left + preview.width);
  const int32_t top = std::max(tile.top, view.top);
  const int32_t bottom = std::min(tile.bottom, view.top + preview.height);
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* values = SideOf(job).samples +
                            (int64_t(y - tile.top) * RectWidth(tile) + (left - tile.left)) * stride;
    uint8_t* out = pixels + int64_t(y - view.top) * preview.width + (left - view.left);
    if (preview.planes < 3) {
      for (int32_t x = left; x < right; ++x, values += stride) *out++ = values[0];
      continue;
    }
    for (int32_t x = left; x < right; ++x, values += stride, ++out) {
      out[0] = values[0];
      out[plane] = values[1];
      out[2 * plane] = values[2];
    }
  }
}

// The job's rows, already the preview's 8-bit samples in its side buffer, into the
// planar preview buffer, which holds the preview region (whose corner need not be the
// origin).
void StoreIntoPreview(RenderJob* job, const VRect& tile) {
  PreviewBuffer& preview = job->context->state->previewBuffer;
  uint8_t* pixels = static_cast<uint8_t*>(preview.buffer.memory);
  if (!pixels || preview.width <= 0 || preview.height <= 0) return;
  const VRect& view = job->context->workingRect;
  if (RunsPointwise(*job->context)) {
    StorePreviewValues(job, tile);
    return;
  }
  const int32_t planes = preview.planes < 3 ? 1 : 3;
  const int32_t width = RectWidth(tile);
  const int64_t rowBytes = int64_t(width) * SampleStride(*job->context);
  // The tile's columns that fall inside the preview.
  const int32_t first = view.left - tile.left > 0 ? view.left - tile.left : 0;
  const int32_t end = view.left + preview.width - tile.left < width
                          ? view.left + preview.width - tile.left
                          : width;
  if (end <= first) return;
  const uint8_t* samples = SideOf(job).samples;
  for (int32_t y = tile.top; y < tile.bottom; ++y) {
    const int32_t py = y - view.top;
    if (py < 0 || py >= preview.height) continue;
    const uint8_t* in = samples + (y - tile.top) * rowBytes;
    const int64_t at = int64_t(py) * preview.width + (tile.left + first - view.left);
    // A grey preview's one plane is the first of the buffer, as the green it shows.
    for (int32_t p = 0; p < planes; ++p)
      std::memcpy(pixels + at + p * int64_t(preview.planeSize), in + int64_t(p) * width + first,
                  size_t(end - first));
  }
}

// Calling thread: the results to the render target. A final render asks the host for
// the output region alone and copies the prepared samples; a preview needs no host.
void StoreJobPixels(RenderJob* job) {
  RenderContext* context = job->context;
  const VRect tile = TileOf(job);
  switch (context->target) {
    case kTargetHost:
      if (context->failed) return;
      HostRequestOutput(tile, context->view);
      if (HostAdvance() != noErr) {
        context->failed = true;
        return;
      }
      StoreRegionOutput(tile, context->view, SideOf(job).samples);
      return;
    case kTargetImage:
      StoreIntoImage(job, tile);
      return;
    case kTargetPreview:
      StoreIntoPreview(job, tile);
      return;
  }
}

// Final renders: progress to the host's progress bar, cancel from its abort check.
void HostProgressReport(void*, double fraction) { HostProgress(int32_t(fraction * 1000.0), 1000); }
bool HostCancelRequested(void*) {
  if (!HostAbortRequested()) return false;
  SetResult(userCanceledErr);
  return true;
}

// What a render is asked to do: its target and, for a preview, the view it shows.
struct RenderRequest {
  RenderTargetKind target;
  RegionView view;      // previews; the others render at full size
  VRect workingRect;    // the area rendered, in the target's coordinates
  TiledImage* image;    // image renders
  const RenderProgress* progress;  // image renders: the caller's hooks (may be null)
};

OSErr RunRender(const RenderRecords& records, const RenderRequest& request) {
  if (!records.settings || !records.state || !HostImageAvailable()) return filterBadParameters;
  const RenderTargetKind target = request.target;
  // Each render starts from a clean result and reports its own: an earlier failed
  // preview must not cancel the final render, and a preview's failure is the preview's.
  const int16_t resultBefore = CurrentResult();
  SetResult(noErr);

  RenderContext context{};
  context.target = target;
  context.record = records.settings;
  context.state = records.state;
  context.image = request.image;
  if (request.progress) context.progress = *request.progress;
  if (target == kTargetHost) {
    context.progress.report = HostProgressReport;
    context.progress.cancelRequested = HostCancelRequested;
  }
  context.progress.spanStart = 0.0;
  context.progress.spanEnd = 1.0;
  context.progress.reported = 0.0;
  context.progress.pacingSecond = ClockSeconds();

  // The host's progress bar starts before the product's preparation reports into it.
  if (target == kTargetHost) HostProgress(1, 100);

  const HostRequestSnapshot hostSnapshot = TakeHostRequestSnapshot();

  context.workingRect = request.workingRect;
  context.view = request.view;
  if (context.view.scale < 1) context.view.scale = 1;
  const VRect area = HostFilterRect();
  context.areaWidth = RectWidth(area);
  context.areaHeight = RectHeight(area);
  context.imageWidth = RectWidth(context.workingRect);
  context.imageHeight = RectHeight(context.workingRect);

  // The product's whole-image sources come first; without them it renders nothing.
  OSErr prepared = PrepareSource(records.state, &context);

  if (target != kTargetImage) SetUpHostForArea(context.workingRect, context.view);

  TiledImage* image = request.image;
  context.compose.glueMode = records.settings->glueMode;
  context.compose.checkerboard = target == kTargetPreview;
  context.compose.flattenTransparency = target == kTargetHost && !EditableTransparency();
  context.compose.targetIsFloat =
      (target == kTargetHost && ModeIsFloat()) ||
      (target == kTargetImage &&
       (image->format == kTiledGreyFloat || image->format == kTiledRgbaFloat));
  context.compose.grey = ModeIsGray();
  // Every plane is requested, so input and output pixels have the same samples and the
  // output can be written over the input in place.
  context.layout = CurrentPixelLayout();
  // A job's side buffer holds its raw samples and selection bytes, or for an image its
  // result in the image's own samples, which the calling thread only copies in.
  const size_t sideBytes =
      target == kTargetImage ? ImageResultBytes(*image) : size_t(SampleStride(context)) + 1;
  const JobKindOps renderOps = {LoadJobPixels, RunRenderJob, StoreJobPixels, sideBytes};

  if (prepared == noErr) {
    // The settings as they are now, after the product's preparation: the jobs read this
    // copy only.
    std::memcpy(static_cast<void*>(&context.settings), records.settings, sizeof(SettingsRecord));
    context.eightLanes = EightLanesUsable();
    if (PrepareRender(records.state, &context)) {
      SetProgressSpan(&context, context.progress.reported, 1.0);
      RunJobs(kJobKindRender, DefaultJobParams(), context.workingRect, renderOps, records.state,
              &context);
    }
  }

  PutBackHostRequestSnapshot(hostSnapshot);
  const OSErr result = prepared != noErr && CurrentResult() == noErr ? prepared : CurrentResult();
  if (target != kTargetHost) SetResult(resultBefore);
  return result;
}

}  // namespace

OSErr RenderFinal(const RenderRecords& records) {
  RenderRequest request{};
  request.target = kTargetHost;
  request.view = kFullSizeView;
  request.workingRect = HostFilterRect();
  return RunRender(records, request);
}

OSErr RenderIntoImage(const RenderRecords& records, TiledImage* image,
                      const RenderProgress* progress) {
  if (!image || !image->valid || image->levels[0].width <= 0) return filterBadParameters;
  RenderRequest request{};
  request.target = kTargetImage;
  request.view = kFullSizeView;
  request.workingRect = {0, 0, image->levels[0].height, image->levels[0].width};
  request.image = image;
  request.progress = progress;
  return RunRender(records, request);
}

OSErr RenderPreview(const RenderRecords& records, const RegionView& view) {
  if (!records.state) return filterBadParameters;
  RenderRequest request{};
  request.target = kTargetPreview;
  request.view = view;
  request.workingRect = records.state->viewRect;
  return RunRender(records, request);
}

void RenderSetPointwiseRows(bool rows) { gPointwiseRows = rows; }

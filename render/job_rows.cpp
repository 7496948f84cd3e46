// The row work that the render targets' jobs share; see job_rows.h.
#include "render/job_rows.h"

#include "glue/glue_blend_wide.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "render/state_record.h"

// Indexed by an 8-bit sample to give its float value; the decoders below read it so that every
// path produces the same floats for the same bytes.
const UnitTable kUnits;

namespace {

// While false, RunsPointwise reports false for every context, so no job takes the planar pointwise
// path. It is a plain global, so change it only while no jobs run.
bool gPointwiseRows = true;  // SetPointwiseRows, for tests

}  // namespace

void SetPointwiseRows(bool rows) { gPointwiseRows = rows; }

void LoadHostJobPixels(RenderJob* job) {
  RenderContext* context = job->context;
  // Cleared first so that input and selection flags left from an earlier use of this job never
  // survive a failed or partial load.
  job->hostData = 0;
  // Once any job has failed, the context stays failed and later jobs skip the host round trip.
  if (context->failed) return;
  const VRect tile = TileOf(job);
  HostRequestRegion(tile, context->view);
  if (HostAdvance() != noErr) {
    context->failed = true;
    return;
  }
  const SideBuffer side = SideOf(job);
  // Each flag is set only when its copy succeeded; the decoders then read transparent black for
  // missing input and a mask of 1 for a missing selection.
  if (CopyRegionInput(tile, context->view, side.samples)) job->hostData |= kJobHasInput;
  if (CopyRegionMask(tile, context->view, side.selection)) job->hostData |= kJobHasSelection;
}

// Returns pixel i of tile row y as decoded by the host layout, or transparent black without input.
// The byte offset is (y * width + i) * stride; for example, width 64, stride 4, y 2 and i 5 give
// (128 + 5) * 4 = 532.
Colour OriginalFromSamples(const RenderContext& context, const SideBuffer& side,
                           const VRect& tile, bool hasInput, int32_t y, int32_t i) {
  if (!hasInput) return {0, 0, 0, 0};
  Colour c;
  DecodeHostPixels(context.layout,
                   side.samples + (int64_t(y) * RectWidth(tile) + i) * SampleStride(context), 1,
                   &c);
  return c;
}

// Fills the job's cells row by row, five floats each (red, green, blue, alpha, selection), from
// the side buffer that LoadHostJobPixels filled. Row y of the tile maps to cell row jobRect.top +
// y.
void DecodeSamplesIntoCells(RenderJob* job, const SideBuffer& side) {
  const RenderContext& context = *job->context;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const bool hasInput = job->hostData & kJobHasInput;
  const bool hasMask = job->hostData & kJobHasSelection;
  const int32_t stride = SampleStride(context);
  const int32_t rowBytes = width * stride;
  Colour row[kJobTileSize];
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* selection = hasMask ? side.selection + int64_t(y) * width : nullptr;
    float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    // The fast path covers only 8-bit colour that has input. Grey, 16-bit and other layouts go
    // through DecodeHostPixels into the row buffer, which holds kJobTileSize colours.
    if (hasInput && context.layout.kind == 0 && !context.layout.grey) {
      // 8-bit colour straight into the cells, with the decoder's own arithmetic.
      const uint8_t* samples = side.samples + int64_t(y) * rowBytes;
      for (int32_t i = 0; i < width; ++i, cell += kCellFloats, samples += stride) {
        cell[0] = kUnits.value[samples[0]];
        cell[1] = kUnits.value[samples[1]];
        cell[2] = kUnits.value[samples[2]];
        // A negative inAlpha means the layout has no alpha sample, so the pixel is opaque.
        cell[3] = context.layout.inAlpha >= 0 ? kUnits.value[samples[context.layout.inAlpha]]
                                              : 1.0f;
        cell[4] = hasMask ? kUnits.value[selection[i]] : 1.0f;
      }
      continue;
    }
    if (hasInput)
      DecodeHostPixels(context.layout, side.samples + int64_t(y) * rowBytes, width, row);
    else
      for (int32_t i = 0; i < width; ++i) row[i] = {0, 0, 0, 0};
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats) {
      cell[0] = row[i].red;
      cell[1] = row[i].green;
      cell[2] = row[i].blue;
      cell[3] = row[i].alpha;
      cell[4] = selection ? float(selection[i]) * (1.0f / 255.0f) : 1.0f;
    }
  }
}

// Composes one cell row, trying the cheapest case first. Plain normal needs neither the position
// nor the original. The preview variant needs the position but not the original. Only the full
// ComposePixel decodes the original from the side buffer. The result overwrites the cell's colour,
// while the selection in cell[4] is kept.
void ComposeCellRow(RenderJob* job, const SideBuffer& side, const VRect& tile, int32_t y,
                    Colour* row) {
  const RenderContext& context = *job->context;
  const int32_t width = RectWidth(tile);
  const bool hasInput = job->hostData & kJobHasInput;
  float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
  for (int32_t i = 0; i < width; ++i, cell += kCellFloats) {
    const Colour filtered = {cell[0], cell[1], cell[2], cell[3]};
    if (ComposeIsPlainNormal(context.compose, filtered, cell[4]))
      row[i] = ComposePlainNormal(filtered);
    else if (ComposeIsPreviewPlainNormal(context.compose, filtered, cell[4]))
      row[i] = ComposePreviewPlainNormal(filtered, tile.left + i, tile.top + y);
    else
      row[i] = ComposePixel(context.compose, tile.left + i, tile.top + y, filtered,
                            OriginalFromSamples(context, side, tile, hasInput, y, i), cell[4]);
    cell[0] = row[i].red;
    cell[1] = row[i].green;
    cell[2] = row[i].blue;
    cell[3] = row[i].alpha;
  }
}

namespace {

// ---- pointwise products: planar rows ----------------------------------------------

// One job row in planes: the decoded input, which the compose step reads as the
// original, and the colour the product adjusts.
struct RowPlanes {
  // Stored as separate planes so that the lane code can load N neighbouring values of one channel
  // with a single memcpy.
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
  // Rows are packed without padding: width * stride bytes each.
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
    // The samples are copied into an aligned 16-bit array first, because the byte buffer may not
    // be aligned for uint16_t reads.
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
      // inAlpha counts samples, and each sample here is two bytes.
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
  // Without a selection every pixel counts as fully selected.
  for (int32_t i = 0; i < width; ++i) in.mask[i] = selection ? kUnits.value[selection[i]] : 1.0f;
}

bool PreviewIsGrey(const RenderContext& context) {
  // Fewer than three preview planes means grey; only green is then written, one byte per pixel.
  return context.state->previewBuffer.planes < 3;
}

// Pixels first..end of a row through the full compose step, into the host's samples or
// the preview's planar rows of `width` bytes each.
void ComposePixelsInFull(const RenderContext& context, bool preview, const VRect& tile,
                         int32_t y, const RowPlanes& in, const RowPlanes& out, int32_t first,
                         int32_t end, int32_t width, uint8_t* bytes) {
  const int32_t stride = SampleStride(context);
  const bool grey = preview && PreviewIsGrey(context);
  for (int32_t i = first; i < end; ++i) {
    // The product changes only the colour, so the filtered pixel keeps the input's alpha.
    const Colour filtered = {out.red[i], out.green[i], out.blue[i], in.alpha[i]};
    const Colour original = {in.red[i], in.green[i], in.blue[i], in.alpha[i]};
    const Colour result =
        ComposePixel(context.compose, tile.left + i, tile.top + y, filtered, original, in.mask[i]);
    if (!preview) {
      EncodeHostPixels(context.layout, &result, 1, bytes + int64_t(i) * stride);
    } else if (grey) {
      bytes[i] = uint8_t(FloatToSample(result.green, 255));
    } else {
      bytes[i] = uint8_t(FloatToSample(result.red, 255));
      // The preview rows are planar: red at i, green at width + i and blue at 2 * width + i.
      bytes[width + i] = uint8_t(FloatToSample(result.green, 255));
      bytes[2 * width + i] = uint8_t(FloatToSample(result.blue, 255));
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
    // The lanes of plain hold -1 where true, so subtracting them counts the plain pixels.
    for (int k = 0; k < N; ++k) plainCount -= plain[k];
    // A single non-plain pixel sends the whole block through the full compose step, which keeps
    // the wide path to blocks it can take whole.
    if (plainCount < N) {
      ComposePixelsInFull(context, output == RowOutput::kPreview, tile, y, in, out, i, i + N,
                          width, bytes);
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
      // Squares are 8 pixels wide and alternate with (column ^ row) & 8. Column 0, row 0 gives the
      // light 1.0; column 8, row 0 gives 0.8; column 8, row 8 gives 1.0 again.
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
    if (output == RowOutput::kPreview) {
      // Planar rows: red, green and blue each a run of the row's width (green alone for
      // a grey preview).
      for (int k = 0; k < N; ++k) {
        if (grey) {
          bytes[i + k] = uint8_t(g[k]);
        } else {
          bytes[i + k] = uint8_t(r[k]);
          bytes[width + i + k] = uint8_t(g[k]);
          bytes[2 * width + i + k] = uint8_t(b[k]);
        }
      }
      continue;
    }
    uint8_t* pixel = bytes + int64_t(i) * stride;
    for (int k = 0; k < N; ++k, pixel += stride) {
      if (output == RowOutput::kHost16) {
        const uint16_t rgb[3] = {uint16_t(r[k]), uint16_t(g[k]), uint16_t(b[k])};
        std::memcpy(pixel, rgb, sizeof rgb);
        // The wide path assumes opaque pixels, so any alpha sample is set to the full value for
        // the format.
        if (alphaAt >= 0) {
          const uint16_t opaque = kGlueOne;
          std::memcpy(pixel + 2 * alphaAt, &opaque, sizeof opaque);
        }
      } else {
        pixel[0] = uint8_t(r[k]);
        pixel[1] = uint8_t(g[k]);
        pixel[2] = uint8_t(b[k]);
        if (output == RowOutput::kHost8 && alphaAt >= 0) pixel[alphaAt] = 255;
      }
    }
  }
  ComposePixelsInFull(context, output == RowOutput::kPreview, tile, y, in, out, i, width, width,
                      bytes);
}

template <int N>
TALLOW_LANES_INLINE void RunPointwiseJobLanes(RenderJob* job, RowOutput output) {
  const RenderContext& context = *job->context;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  // A tile wider than the row planes, or an empty one, is left untouched.
  if (width <= 0 || width > kJobTileSize) return;
  const SideBuffer side = SideOf(job);
  const bool hasInput = job->hostData & kJobHasInput;
  const bool hasMask = job->hostData & kJobHasSelection;
  const int32_t rowBytes = width * SampleStride(context);
  const bool preview = output == RowOutput::kPreview;
  // The host-samples output never takes the wide path. The preview takes it only when the compose
  // settings allow it over the board.
  const bool wide = preview ? ComposeMayBeWideOverBoard(context.compose)
                            : output != RowOutput::kHostSamples;
  RowPlanes in, out;
  for (int32_t y = 0; y < height; ++y) {
    DecodeRowPlanes(context, side, width, y, hasInput, hasMask, in);
    // Only the colour is copied; the product then changes the out planes in place, while in stays
    // the original for compose.
    std::memcpy(out.red, in.red, sizeof(float) * width);
    std::memcpy(out.green, in.green, sizeof(float) * width);
    std::memcpy(out.blue, in.blue, sizeof(float) * width);
    context.pointwiseRow(context, out.red, out.green, out.blue, width);
    // Results are written back over the same side-buffer row. Row y has already been decoded into
    // in, so this overwrite does not affect what is read.
    uint8_t* bytes = side.samples + int64_t(y) * rowBytes;
    if (!wide)
      ComposePixelsInFull(context, preview, tile, y, in, out, 0, width, width, bytes);
    else if (output == RowOutput::kHost8)
      ComposeRowWide<N, RowOutput::kHost8>(context, tile, y, in, out, width, bytes);
    else if (output == RowOutput::kHost16)
      ComposeRowWide<N, RowOutput::kHost16>(context, tile, y, in, out, width, bytes);
    else
      ComposeRowWide<N, RowOutput::kPreview>(context, tile, y, in, out, width, bytes);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// On x86 the eight-lane body is compiled for AVX2 without requiring it elsewhere. The context's
// eightLanes flag decides whether it is called at all.
__attribute__((target("avx2")))
#endif
void RunPointwiseJobEightLanes(RenderJob* job, RowOutput output) {
  RunPointwiseJobLanes<8>(job, output);
}

}  // namespace

// Both the global switch and a per-context product row function must be present.
bool RunsPointwise(const RenderContext& context) {
  return gPointwiseRows && context.pointwiseRow;
}

void RunPointwiseJob(RenderJob* job, RowOutput output) {
  if (job->context->eightLanes)
    RunPointwiseJobEightLanes(job, output);
  else
    RunPointwiseJobLanes<4>(job, output);
}

// True only for 8-bit colour input with no selection whose alpha, if the layout has one, is 255 at
// every pixel of the job rectangle. The scan stops at the first pixel that is not opaque.
bool EveryPixelOpaqueUnselected8(const RenderJob* job, const SideBuffer& side) {
  const RenderContext& context = *job->context;
  const HostPixelLayout& layout = context.layout;
  if (layout.kind != 0 || layout.grey || !(job->hostData & kJobHasInput) ||
      (job->hostData & kJobHasSelection))
    return false;
  if (layout.inAlpha < 0) return true;
  const int64_t pixels = int64_t(RectWidth(job->grid.jobRect)) * RectHeight(job->grid.jobRect);
  const int32_t stride = SampleStride(context);
  for (int64_t i = 0; i < pixels; ++i)
    if (side.samples[i * stride + layout.inAlpha] != 255) return false;
  return true;
}

// Sets *entries to the start of the job's tile buffer and lets RunProductJobEntries fill it.
// Returns that function's count of colours.
int32_t ComposeEntryColours(RenderJob* job, uint8_t** entries,
                            uint8_t samples[3][kProductColourMax][3]) {
  *entries = static_cast<uint8_t*>(job->tileBuffer.memory);
  Colour colours[kProductColourMax];
  const int32_t count = RunProductJobEntries(job, *entries, colours);
  for (int32_t e = 0; e < count; ++e) {
    const Colour& c = colours[e];
    const float rgb[3] = {c.red, c.green, c.blue};
    // Position (0, 0) lies on a light checkerboard square and (8, 0) on a dark one, so these give
    // each entry's preview colour over both.
    const Colour light = ComposePreviewPlainNormal(c, 0, 0), dark = ComposePreviewPlainNormal(c, 8, 0);
    const float lightRgb[3] = {light.red, light.green, light.blue};
    const float darkRgb[3] = {dark.red, dark.green, dark.blue};
    for (int k = 0; k < 3; ++k) {
      // Row 0 of samples holds the plain host bytes, row 1 the bytes over the light square and row
      // 2 the bytes over the dark one.
      samples[0][e][k] = PlainNormalSample8(rgb[k]);
      samples[1][e][k] = uint8_t(FloatToSample(lightRgb[k], 255));
      samples[2][e][k] = uint8_t(FloatToSample(darkRgb[k], 255));
    }
  }
  return count;
}

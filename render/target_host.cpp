// The final render's target, the host's image: each job's samples come from the host
// and go back to it, composed in place over the input in the job's side buffer.
#include <cstring>

#include "glue/glue_blend.h"
#include "glue/glue_blend_wide.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "render/job_rows.h"
#include "render/render_context.h"
#include "render/render_targets.h"

namespace {

// How a pointwise product's rows are stored: the host's 8-bit or 16-bit colour samples
// N pixels at a time where the glue mode allows, else through the full compose step.
RowOutput HostRowOutput(const RenderContext& context) {
  const HostPixelLayout& layout = context.layout;
  if (!ComposeMayBeWide(context.compose) || layout.grey || layout.outSamples < 3)
    return RowOutput::kHostSamples;
  return layout.kind == 0 ? RowOutput::kHost8
         : layout.kind == 1 ? RowOutput::kHost16
                            : RowOutput::kHostSamples;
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
                         OriginalFromSamples(context, side, tile, hasInput, y, i), cell[4]);
        EncodeHostPixels(context.layout, &result, 1, samples);
      }
    }
  }
}

// Worker thread: a job whose pixels are all plain normal, from the product's table of
// colours, each composed once; every pixel then only looks its entry up. False when the
// product has no such path for the render.
bool StoreEntriesAsSamples(RenderJob* job, const SideBuffer& side) {
  uint8_t* entries = nullptr;
  uint8_t samples[3][kProductColourMax][3];
  const int32_t count = ComposeEntryColours(job, &entries, samples);
  if (count <= 0) return false;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t stride = SampleStride(*job->context);
  const int32_t rowBytes = width * stride;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* entry = entries + int64_t(y) * width;
    uint8_t* out = side.samples + int64_t(y) * rowBytes;
    for (int32_t i = 0; i < width; ++i, out += stride) {
      const uint8_t* s = samples[0][entry[i] < count ? entry[i] : 0];
      out[0] = s[0];
      out[1] = s[1];
      out[2] = s[2];
    }
  }
  return true;
}

// Worker thread: samples to colours, the product's pixel work, the compose step (pure
// arithmetic on the job's own buffers and the render's fixed context) and colours back
// to the host's samples.
void RunHostJob(RenderJob* job) {
  const RenderContext& context = *job->context;
  if (RunsPointwise(context)) {
    RunPointwiseJob(job, HostRowOutput(context));
    return;
  }
  const VRect tile = TileOf(job);
  const SideBuffer side = SideOf(job);
  // Glue "normal" into 8-bit colour: the output alpha is the 255 the samples hold.
  const HostPixelLayout& layout = context.layout;
  const bool entriesPossible = ComposeMayBePlainNormal(context.compose) &&
                               layout.outSamples >= 3 && layout.outAlpha == layout.inAlpha;
  if (entriesPossible && EveryPixelOpaqueUnselected8(job, side) &&
      StoreEntriesAsSamples(job, side))
    return;
  DecodeSamplesIntoCells(job, side);
  RunProductJob(job, job->kind);
  const bool hasInput = job->hostData & kJobHasInput;
  if (layout.kind == 0) {
    ComposeEightBitRows(job, side, tile, hasInput);
    return;
  }
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t rowBytes = width * SampleStride(context);
  Colour row[kJobTileSize];
  for (int32_t y = 0; y < height; ++y) {
    ComposeCellRow(job, side, tile, y, row);
    EncodeHostPixels(layout, row, width, side.samples + int64_t(y) * rowBytes);
  }
}

// Calling thread: asks the host for the output region alone and copies the prepared
// samples into it.
void StoreHostJob(RenderJob* job) {
  RenderContext* context = job->context;
  if (context->failed) return;
  const VRect tile = TileOf(job);
  HostRequestOutput(tile, context->view);
  if (HostAdvance() != noErr) {
    context->failed = true;
    return;
  }
  StoreRegionOutput(tile, context->view, SideOf(job).samples);
}

}  // namespace

JobKindOps HostTargetOps(const RenderContext& context) {
  return {LoadHostJobPixels, RunHostJob, StoreHostJob, size_t(SampleStride(context)) + 1};
}

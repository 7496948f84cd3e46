// The preview's target, the dialog's planar 8-bit buffer of the preview region: each
// job's samples come from the host (reduced by the view), and its composed rows, laid
// out as the buffer's planes over the job's own samples, are copied into the buffer.
#include <cstring>

#include "glue/glue_blend.h"
#include "host/image_access.h"
#include "render/job_rows.h"
#include "render/render_context.h"
#include "render/render_targets.h"
#include "render/state_record.h"

namespace {

// A composed row of the preview as its 8-bit samples, one run per plane (green alone
// for a grey preview), over the row's own input samples, which take at least a byte per
// plane and pixel and are not read again.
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

// Worker thread: a job whose pixels are all plain normal, from the product's table of
// colours, each composed once on both of the checkerboard's greys; every pixel then
// only looks its entry up. False when the product has no such path for the render.
bool StoreEntriesAsPreviewRows(RenderJob* job, const SideBuffer& side) {
  uint8_t* entries = nullptr;
  uint8_t samples[3][kProductColourMax][3];
  const int32_t count = ComposeEntryColours(job, &entries, samples);
  if (count <= 0) return false;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t rowBytes = width * SampleStride(*job->context);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* entry = entries + int64_t(y) * width;
    uint8_t* out = side.samples + int64_t(y) * rowBytes;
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

// Worker thread: samples to colours, the product's pixel work, the compose step over the
// checkerboard, and the composed rows as the preview's planes.
void RunPreviewJob(RenderJob* job) {
  const RenderContext& context = *job->context;
  if (RunsPointwise(context)) {
    RunPointwiseJob(job, RowOutput::kPreview);
    return;
  }
  const VRect tile = TileOf(job);
  const SideBuffer side = SideOf(job);
  const bool entriesPossible = ComposeMayBePreviewPlainNormal(context.compose) &&
                               context.state->previewBuffer.planes >= 3;
  if (entriesPossible && EveryPixelOpaqueUnselected8(job, side) &&
      StoreEntriesAsPreviewRows(job, side))
    return;
  DecodeSamplesIntoCells(job, side);
  RunProductJob(job, job->kind);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const int32_t rowBytes = width * SampleStride(context);
  Colour row[kJobTileSize];
  for (int32_t y = 0; y < height; ++y) {
    ComposeCellRow(job, side, tile, y, row);
    EncodePreviewRow(*context.state, row, width, side.samples + int64_t(y) * rowBytes);
  }
}

// Calling thread: the job's planar rows into the preview buffer, which holds the preview
// region (whose corner need not be the origin).
void StorePreviewJob(RenderJob* job) {
  const VRect tile = TileOf(job);
  PreviewBuffer& preview = job->context->state->previewBuffer;
  uint8_t* pixels = static_cast<uint8_t*>(preview.buffer.memory);
  if (!pixels || preview.width <= 0 || preview.height <= 0) return;
  const VRect& view = job->context->workingRect;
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

}  // namespace

JobKindOps PreviewTargetOps(const RenderContext& context) {
  return {LoadHostJobPixels, RunPreviewJob, StorePreviewJob, size_t(SampleStride(context)) + 1};
}

// The internal image's target, rendered in place (the exports): each job's cells come
// from the image's level 0, and its composed pixels, already in the image's samples in
// the job's side buffer, are copied back into the image.
#include <cstring>

#include "glue/glue_blend.h"
#include "render/image_sampling.h"
#include "render/job_rows.h"
#include "render/render_context.h"
#include "render/render_targets.h"
#include "render/tiled_image.h"

namespace {

// Calling thread: nothing to ask of the host; the worker reads the image itself.
void LoadImageJob(RenderJob* job) { job->hostData = kJobHasInput; }

// Four cells of an 8-bit image as words, when all four are plain normal; false, and
// nothing written, otherwise.
bool PlainNormalWords(const float* cell, uint8_t* out) {
  Lanes<4>::I r, g, b;
  if (!PlainNormalSamples4(cell, &r, &g, &b)) return false;
  const Lanes<4>::I words = r << 24 | g << 16 | b << 8 | 255;
  std::memcpy(out, &words, sizeof words);
  return true;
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

// Worker thread: the image's colours into the cells (with no selection), the product's
// pixel work, and the compose step into the image's samples.
void RunImageJob(RenderJob* job) {
  const RenderContext& context = *job->context;
  const VRect tile = TileOf(job);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  Colour row[kJobTileSize];
  for (int32_t y = 0; y < height; ++y) {
    // The image is only written on the calling thread, one finished job at a time, and
    // never where another job reads.
    ReadColourRow(context.image, 0, tile.left, tile.top + y, width, row);
    float* cell = JobCell(job, job->grid.jobRect.left, job->grid.jobRect.top + y);
    for (int32_t i = 0; i < width; ++i, cell += kCellFloats) {
      cell[0] = row[i].red;
      cell[1] = row[i].green;
      cell[2] = row[i].blue;
      cell[3] = row[i].alpha;
      cell[4] = 1.0f;
    }
  }
  RunProductJob(job, job->kind);
  ComposeImageRows(job, tile);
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

void StoreImageJob(RenderJob* job) { StoreIntoImage(job, TileOf(job)); }

}  // namespace

JobKindOps ImageTargetOps(const RenderContext& context) {
  return {LoadImageJob, RunImageJob, StoreImageJob, ImageResultBytes(*context.image)};
}

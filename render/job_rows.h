// What the three render targets' jobs share: a job's tile and side buffer, the host's
// samples into cells, the compose step over cells, the pointwise row engine and the
// product's table of colours. Each target's file (target_host.cpp, target_preview.cpp,
// target_image.cpp) strings these together for its own jobs.
#pragma once

#include <cstdint>
#include <cstring>

#include "glue/colour.h"
#include "glue/colour_convert_wide.h"
#include "glue/glue_blend.h"
#include "host/host_abi.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/worker_pool.h"

// The job's tile in the working rectangle's coordinates.
inline VRect TileOf(const RenderJob* job) {
  const VRect& area = job->grid.workingRect;
  const VRect& r = job->grid.jobRect;
  return {area.top + r.top, area.left + r.left, area.top + r.bottom, area.left + r.right};
}

// A host or preview job's side buffer holds, per pixel, the host's raw samples (the
// input, overwritten by the output in a final render or the preview's bytes in a
// preview) and the selection byte. The calling thread only copies raw rows to and from
// the host; converting, filtering and composing all happen on the worker.
struct SideBuffer {
  uint8_t* samples;
  uint8_t* selection;
};

inline int32_t SampleStride(const RenderContext& context) {
  return context.layout.inSamples * context.layout.bytesPerSample;
}

inline SideBuffer SideOf(RenderJob* job) {
  const int64_t pixels = int64_t(RectWidth(job->grid.jobRect)) * RectHeight(job->grid.jobRect);
  uint8_t* base = static_cast<uint8_t*>(job->sideBuffer.memory);
  SideBuffer side;
  side.samples = base;
  side.selection = side.samples + pixels * SampleStride(*job->context);
  return side;
}

// Each 8-bit value as the float the sample decoder gives it, value * (1 / 255).
struct UnitTable {
  float value[256];
  UnitTable() {
    for (int i = 0; i < 256; ++i) value[i] = float(i) * (1.0f / 255.0f);
  }
};
extern const UnitTable kUnits;

// Four neighbouring cells that are all plain normal (the pixel check of
// ComposeIsPlainNormal, lane by lane) as their 8-bit samples: each channel as
// PlainNormalSample8 gives it, (k * 255 + 16384) >> 15 of its 15-bit step k. False, and
// nothing set, otherwise.
inline bool PlainNormalSamples4(const float* cell, Lanes<4>::I* red, Lanes<4>::I* green,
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

// Calling thread, host and preview jobs: the job's raw samples and selection from the
// host. The first failed request ends the host's part of the render: its buffers are
// not read, and nothing more is asked of the host.
void LoadHostJobPixels(RenderJob* job);

// The unfiltered colour of pixel i of row y of a host or preview job, decoded again
// where the compose step needs it (most pixels of a plain render never do). Row y's
// samples are still the input's until the row is encoded.
Colour OriginalFromSamples(const RenderContext& context, const SideBuffer& side,
                           const VRect& tile, bool hasInput, int32_t y, int32_t i);

// Worker thread, host and preview jobs: the job's samples and selection into its cells.
void DecodeSamplesIntoCells(RenderJob* job, const SideBuffer& side);

// Worker thread, host and preview jobs: row y of the job's cells through the compose
// step, into `row` and back into the cells.
void ComposeCellRow(RenderJob* job, const SideBuffer& side, const VRect& tile, int32_t y,
                    Colour* row);

// What a pointwise job row is stored as: the host's colour samples through the full
// compose step, the host's 8-bit or 16-bit colour samples (plain pixels N at a time), or
// the preview's 8-bit planar rows (colour or grey), which the preview's store copies out.
enum class RowOutput { kHostSamples, kHost8, kHost16, kPreview };

// Whether a render's host or preview jobs go through RunPointwiseJob.
bool RunsPointwise(const RenderContext& context);
// A host or preview job of a pointwise product, row by row: samples to planes, the
// product's row work, the compose step, and the result over the job's samples.
void RunPointwiseJob(RenderJob* job, RowOutput output);

// Whether every pixel of a host or preview job is opaque 8-bit colour with no selection:
// then, when the compose step takes any colour within 0..1 as plain normal, the
// product's table of colours can stand for its pixels.
bool EveryPixelOpaqueUnselected8(const RenderJob* job, const SideBuffer& side);

// The product's table of colours for a job whose pixels are all plain normal (entries
// in the job's cell buffer, which this path does not use otherwise), each colour
// composed once: samples[0] a final render's 8-bit samples, samples[1] and [2] the
// preview's on the checkerboard's light and dark squares. Returns the colour count; 0
// when the product has no such path for the render.
int32_t ComposeEntryColours(RenderJob* job, uint8_t** entries,
                            uint8_t samples[3][kProductColourMax][3]);

// For tests (RenderSetPointwiseRows): whether pointwise products run on planar rows.
void SetPointwiseRows(bool rows);

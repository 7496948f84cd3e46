// Grain Wreck's image operations, shared by its kernel files and visible to tests.
//
// The working images (source, sharpened, dithered) are made together at one size and
// always in format 3 (8-bit RGBA) or 4 (15-bit RGBA); a float host image is converted
// to format 4 as it is loaded. The operations below take that for granted. Only the
// product hooks read the settings: every operation gets its parameters as arguments.
#pragma once

#include <cstdint>

#include "render/tiled_image.h"

struct RenderContext;
struct RenderJob;
struct PoolStop;
struct StateRecord;

// The passes over whole images run as independent tasks on the worker pool (RunTasks).
// Rows per task of the row-band passes: enough work to outweigh starting a thread.
constexpr int32_t kBandRows = 64;
inline int32_t BandCount(int32_t height) { return (height + kBandRows - 1) / kBandRows; }

// ---- unsharp mask (grain_wreck_unsharp.cpp) ----------------------------------------------

// The unsharp mask's amount for the radius and sharpen parameters.
float UnsharpAmount(int32_t radius, int32_t sharpen);
// log2(n), the pyramid level the unsharp mask blurs at, before it is limited to the
// image's last level.
float UnsharpBlurLevel(int32_t n);
// Level 0 of `to` = level 0 of `from` sharpened by `amount` against the trilinear blur of
// `blurSource` at level log2(n), in row bands on the pool; alpha is kept. The three
// share size and format; `from` may be `blurSource`. Needs amount > 0 and n >= 1. False
// when the run did not complete or memory was short (the result says which).
bool UnsharpLevel0(const TiledImage* from, const TiledImage* blurSource, TiledImage* to,
                   float amount, int32_t n, StateRecord* state,
                   RenderContext* context = nullptr);

// ---- edge strength (grain_wreck_edges.cpp) -----------------------------------------------

// Writes the Laplacian of the luma of every level into that level's alpha, on the pool.
// False when the run did not complete or memory was short.
bool WriteEdgeStrengthAllLevels(TiledImage* image, StateRecord* state,
                                RenderContext* context = nullptr);
// The same for levels firstLevel .. lastLevel alone.
bool WriteEdgeStrengthLevels(TiledImage* image, int32_t firstLevel, int32_t lastLevel,
                             StateRecord* state, RenderContext* context = nullptr);
// The edge strength of one level, on the calling thread (a pool task's).
void WriteEdgeStrengthHere(TiledImage* image, int32_t level);

// ---- dither (grain_wreck_dither.cpp) -----------------------------------------------------

// Dithers `level` of `from` into `to` to the palette of `colors` (1 black/white, 2 eight
// colours, 3 greys, anything else black/white) by serpentine variable-coefficient error
// diffusion on 8-bit values. `to` has the size of `from` and either its format (`from`
// may be `to`; alpha is kept) or the palette format: it then holds each pixel's entry,
// gets the palette, and shares the alpha of `from`. False when the rows' memory cannot
// be had.
bool DitherLevelInto(const TiledImage* from, TiledImage* to, int32_t level, int32_t colors);
// The two halves of DitherLevelInto, for levels dithered side by side: a palette image's
// entries, alpha image and range, set once on the calling thread, and then the pixels of
// one level, which touch nothing else.
void SetUpDitherImage(const TiledImage* from, TiledImage* to, int32_t colors);
bool DitherLevelRows(const TiledImage* from, TiledImage* to, int32_t level, int32_t colors,
                     const PoolStop* stop = nullptr);
// Every level of `from` dithered into `to`, one level per pool task: each level's error
// diffusion is independent of the others'. False when the run did not complete or
// memory was short (the result says which).
bool DitherAllLevels(const TiledImage* from, TiledImage* to, int32_t colors, StateRecord* state,
                     RenderContext* context = nullptr);

// ---- the per-pixel kernel (grain_wreck_render.cpp) ---------------------------------------

// Every pixel of the job takes its colour from the level of `dither` that coarseness and
// range choose; the job's alpha stays. The render's mapping (AreaX, AreaY) takes job
// pixels to pixels of the filtered area: scale and pan for a view, a stretch for an
// internal image of another size. Runs on a worker.
void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                const RenderContext& mapping);
// The same with a view's mapping alone: a final render has scale 1 and pan 0.
void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                int32_t previewScale, int32_t panX, int32_t panY);

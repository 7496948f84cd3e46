// Grain Wreck's working images (source, sharpened, dithered): how they are made, loaded
// and released, and their lazy rebuilds when the parameters they depend on change.
//
// Float images: the unsharp mask, the edge strength and the dither are integer
// algorithms with fixed ceilings, so a 32-bit image is converted at load into the
// 15-bit format (4) that 16-bit images use, with the same rounding a 16-bit host
// applies (FloatToSample). A float image therefore gives exactly the picture its 16-bit
// rendering gives, shown as floats: palette colours are exact in both, and values
// outside 0..1 are limited to it on the way in.
#include <atomic>
#include <cstring>

#include "glue/glue_blend.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/worker_pool.h"
#include "settings/settings_record.h"

namespace {

// Every tile of level `level` of `from` into `to`; both were made at the same size and
// format, so their tile tables match one for one.
void CopyLevel(const TiledImage* from, TiledImage* to, int32_t level) {
  const TiledLevel& l = from->levels[level];
  for (int32_t t = l.firstTile; t <= l.lastTile && t < from->tileCount && t < to->tileCount; ++t) {
    const size_t bytes =
        size_t(kImageTileSide) * size_t(from->tiles[t].rows) * size_t(from->bytesPerPixel);
    std::memcpy(to->tiles[t].buffer.memory, from->tiles[t].buffer.memory, bytes);
  }
}

bool SameLevels(const TiledImage& a, const TiledImage& b) {
  return a.valid && b.valid && a.tileCount == b.tileCount && a.highestLevel == b.highestLevel &&
         a.levels[0].width == b.levels[0].width && a.levels[0].height == b.levels[0].height;
}

// The image operations take for granted that the working images share one layout: the
// source and the sharpened image in format 3 or 4, the dithered one in palette entries.
// The latter two are made on first need, so either may still be missing.
bool WorkingImagesMatch(const StateRecord* state) {
  const TiledImage& source = state->sourceImage;
  const TiledImage& sharp = state->sharpImage;
  const TiledImage& dither = state->ditherImage;
  return source.valid && (source.format == kTiledRgba8 || source.format == kTiledRgba16) &&
         (!sharp.valid || (SameLevels(source, sharp) && sharp.format == source.format)) &&
         (!dither.valid || (SameLevels(source, dither) && dither.format == kTiledPalette8));
}

// Makes `image` in the source's layout unless it already is; every pass writes its
// pixels before any reads them, so they are not cleared first.
bool EnsureWorkingImage(const TiledImage& source, TiledImage* image, int32_t format) {
  if (SameLevels(source, *image) && image->format == format) return true;
  return NewTiledImage(image, source.levels[0].width, source.levels[0].height, format, 0,
                       kTiledWrittenBeforeRead);
}

void FreeWorkingImages(StateRecord* state) {
  FreeTiledImage(&state->sourceImage);
  FreeTiledImage(&state->sharpImage);
  FreeTiledImage(&state->ditherImage);
  state->sourceReady = state->sharpReady = state->ditherReady = 0;
}

// Level 0 of a format-4 image from the host's float pixels, through a float image of
// level 0 alone that lives only for the load.
OSErr LoadFloatHostAsFifteenBit(TiledImage* image, bool* madeIt) {
  TiledImage floats;
  std::memset(&floats, 0, sizeof floats);
  *madeIt = NewTiledImage(&floats, image->levels[0].width, image->levels[0].height,
                          kTiledRgbaFloat, kTiledNoPyramid);
  if (!*madeIt) return noErr;
  const OSErr result = LoadFromHost(&floats);
  const TiledLevel& l = image->levels[0];
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      float f[4];
      std::memcpy(f, TiledPixelAt(&floats, 0, x, y), 16);
      const uint16_t s[4] = {uint16_t(FloatToSample(f[0], 32768)),
                             uint16_t(FloatToSample(f[1], 32768)),
                             uint16_t(FloatToSample(f[2], 32768)),
                             uint16_t(FloatToSample(f[3], 32768))};
      std::memcpy(TiledPixelAt(image, 0, x, y), s, 8);
    }
  image->loadState = floats.loadState;
  FreeTiledImage(&floats);
  return result;
}

// The levels above 0 of the sharpened image and of its dither, made one after another
// by one task (reduction, edge strength, dither of each level) while the other task
// dithers level 0, the one long serial pass: neither writes what the other reads.
struct LevelsPlan {
  TiledImage* sharp;
  TiledImage* dither;
  int32_t colors;
  std::atomic<int32_t> failed{0};
};

void LevelsTask(void* context, int32_t index, const PoolStop& stop) {
  LevelsPlan& plan = *static_cast<LevelsPlan*>(context);
  if (index == 0) {
    if (!DitherLevelRows(plan.sharp, plan.dither, 0, plan.colors, &stop))
      plan.failed.store(1, std::memory_order_relaxed);
    return;
  }
  for (int32_t k = 1; k <= plan.sharp->highestLevel; ++k) {
    if (StopRequested(&stop)) return;
    ReduceLevelHere(plan.sharp, k);
    WriteEdgeStrengthHere(plan.sharp, k);
    if (!DitherLevelRows(plan.sharp, plan.dither, k, plan.colors, &stop)) {
      plan.failed.store(1, std::memory_order_relaxed);
      return;
    }
  }
}

// The sharpened image with the edge strength of every level in its alpha, and its
// dither to `colors`. Level 0 is sharpened straight from the source (or copied when
// there is nothing to sharpen); the other levels are reduced from it, so nothing else of
// the source is copied. The render context lets a cancel end these steps early (they
// take seconds on large pictures).
//
// Memory: the source's reductions are needed only for the blur, and the old dither is
// stale once the sharpened image changes, so the one is given back before the other is
// made again: never more than two whole pyramids at once.
bool BuildSharpAndDitherImages(StateRecord* state, int32_t radius, int32_t sharpen,
                               int32_t colors, RenderContext* context) {
  TiledImage* sharp = &state->sharpImage;
  TiledImage* source = &state->sourceImage;
  TiledImage* dither = &state->ditherImage;
  FreeTiledImage(dither);
  if (!EnsureWorkingImage(*source, sharp, source->format)) {
    SetResult(memFullErr);
    return false;
  }
  sharp->state = state;
  const float amount = UnsharpAmount(radius, sharpen);
  const int32_t n = radius < 0x7fffffff ? radius + 1 : radius;
  if (amount > 0.0f && n >= 1) {
    if (source->loadState != kTiledAllLevelsBuilt && !BuildPyramid(source, context)) return false;
    if (!UnsharpLevel0(source, source, sharp, amount, n, state, context)) return false;
  } else {
    CopyLevel(source, sharp, 0);
  }
  FreeReducedLevels(source);
  sharp->loadState = kTiledLevel0Loaded;
  // Level 0's edge strength first, in bands on the pool: its dither reads the words
  // whose alpha this writes.
  if (!WriteEdgeStrengthLevels(sharp, 0, 0, state, context)) return false;
  if (!EnsureWorkingImage(*source, dither, kTiledPalette8)) {
    SetResult(memFullErr);
    return false;
  }
  SetUpDitherImage(sharp, dither, colors);
  LevelsPlan plan;
  plan.sharp = sharp;
  plan.dither = dither;
  plan.colors = colors;
  if (!RunTasks(2, PoolTask{LevelsTask, &plan}, state, context)) return false;
  if (plan.failed.load(std::memory_order_relaxed)) {
    SetResult(memFullErr);
    return false;
  }
  sharp->loadState = kTiledAllLevelsBuilt;
  dither->loadState = kTiledAllLevelsBuilt;
  return true;
}

// A new dither of the sharpened image as it is.
bool BuildDitherImage(StateRecord* state, int32_t colors, RenderContext* context) {
  if (!EnsureWorkingImage(state->sourceImage, &state->ditherImage, kTiledPalette8)) {
    SetResult(memFullErr);
    return false;
  }
  if (!DitherAllLevels(&state->sharpImage, &state->ditherImage, colors, state, context))
    return false;
  state->ditherImage.loadState = state->sharpImage.loadState;
  return true;
}

}  // namespace

// ---- the product hooks -------------------------------------------------------------------

// Progress of a render that first builds the working images: loading the source and
// its pyramid fills the first fifth, the sharpened image the next, the dithered one a
// tenth; the render's jobs fill the rest from wherever this left off.
constexpr double kSourceLoadedAt = 0.15, kSourceReducedAt = 0.2, kSharpBuiltAt = 0.4,
                 kDitherBuiltAt = 0.5;

OSErr PrepareSource(StateRecord* state, RenderContext* context) {
  if (!state || !HostImageAvailable()) return filterBadParameters;
  if (state->sourceReady) return noErr;
  const VRect filter = HostFilterRect();
  const int32_t width = RectWidth(filter), height = RectHeight(filter);
  // Nothing to filter is not a failure: the render just has nothing to do.
  if (width <= 0 || height <= 0) return noErr;
  const int32_t format = DepthCode() == 3 ? kTiledRgba8 : kTiledRgba16;
  // The sharpened and dithered images are made when they are first built.
  FreeWorkingImages(state);
  if (!NewTiledImage(&state->sourceImage, width, height, format, 0, kTiledWrittenBeforeRead))
    return memFullErr;

  OSErr result = noErr;
  if (ModeIsFloat()) {
    bool made = false;
    result = LoadFloatHostAsFifteenBit(&state->sourceImage, &made);
    if (!made) {
      FreeWorkingImages(state);
      return memFullErr;
    }
  } else {
    result = LoadFromHost(&state->sourceImage);
  }
  // A host error while loading ends this render: a half-loaded source is not kept, so
  // the next render asks for it again.
  if (result != noErr) {
    FreeWorkingImages(state);
    return result;
  }
  ReportRenderProgress(context, kSourceLoadedAt, true);
  state->sourceImage.state = state;
  if (!BuildPyramid(&state->sourceImage, context)) {
    FreeWorkingImages(state);
    return CurrentResult() != noErr ? CurrentResult() : OSErr(memFullErr);
  }
  ReportRenderProgress(context, kSourceReducedAt, true);
  state->sourceReady = 1;
  ++state->sourceLoads;
  return noErr;
}

bool PrepareRender(StateRecord* state, RenderContext* context) {
  if (!state || !context->record || !state->sourceReady) return false;
  if (!WorkingImagesMatch(state)) return false;
  // The values come from the render's snapshot; what was built for is remembered in the
  // record, which outlives the render.
  const SettingsRecord& values = context->settings;
  SettingsRecord* settings = context->record;

  if (values.radius != settings->builtRadius || values.sharpen != settings->builtSharpen)
    state->sharpReady = 0;
  settings->builtRadius = values.radius;
  settings->builtSharpen = values.sharpen;
  if (values.colors != settings->builtColors) state->ditherReady = 0;
  settings->builtColors = values.colors;
  if (!state->sharpReady) {
    // A new sharpened image makes its dither as it goes.
    state->ditherReady = 0;
    if (!BuildSharpAndDitherImages(state, values.radius, values.sharpen, values.colors, context))
      return false;
    state->sharpReady = 1;
    state->ditherReady = 1;
    ++state->sharpBuilds;
    ++state->ditherBuilds;
    ReportRenderProgress(context, kSharpBuiltAt, true);
    ReportRenderProgress(context, kDitherBuiltAt, true);
  }
  // The state record may have moved since the dither was made.
  state->ditherImage.paletteAlpha = &state->sharpImage;
  if (!state->ditherReady) {
    if (!BuildDitherImage(state, values.colors, context)) return false;
    state->ditherReady = 1;
    ++state->ditherBuilds;
    ReportRenderProgress(context, kDitherBuiltAt, true);
  }

  return true;
}

void ProductTearDown(StateRecord* state) {
  if (state) FreeWorkingImages(state);
}

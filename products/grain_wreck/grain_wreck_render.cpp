// Grain Wreck's per-pixel kernel: each pixel of a job takes its colour from the level of
// the dithered pyramid that coarseness, range and the pixel's edge strength choose.
#include "render/state_record.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "products/grain_wreck/grain_wreck_pixels.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/worker_pool.h"
#include "settings/settings_record.h"

namespace {

inline int32_t ClampInt(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : int32_t(v);
}

// A pixel starts at the base level of `coarseness` and climbs to coarser levels while
// its edge strength stays at or under a threshold that halves at every step, so flat
// areas end in big blocks and edges keep small ones. Per level, the smallest alpha that
// stops the climb there is worked out once (the test float(alpha) x 1 / full range >
// threshold only grows with alpha), and per row of the job, where each level's row
// lies in the tiles.
template <class Px>
void RenderRows(RenderJob* job, const TiledImage* dither, int32_t baseLevel,
                float startThreshold, const RenderContext& mapping) {
  const int32_t top = dither->highestLevel;
  const float inverse = dither->inverseFullRange;
  const int32_t maxAlpha = Px::kBytes == 4 ? 255 : 65535;

  int32_t stopAlpha[kTiledMaxLevels + 1];
  float threshold = startThreshold;
  for (int32_t k = baseLevel; k <= top; ++k) {
    threshold *= 0.5f;
    // The first alpha that passes, by bisection over 0 .. maxAlpha + 1 (none passes).
    int32_t lo = 0, hi = maxAlpha + 1;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (threshold < float(mid) * inverse)
        hi = mid;
      else
        lo = mid + 1;
    }
    stopAlpha[k] = lo;
  }

  const VRect& r = job->grid.jobRect;
  // The area column of each of the job's columns, worked out once per job.
  int64_t areaX[kJobTileSize];
  for (int32_t x = r.left; x < r.right && x - r.left < kJobTileSize; ++x)
    areaX[x - r.left] = AreaX(mapping, x);
  int32_t rowTile[kTiledMaxLevels];
  size_t rowOffset[kTiledMaxLevels];
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t k = baseLevel; k <= top; ++k) {
      const TiledLevel& l = dither->levels[k];
      const int32_t ys = ClampInt(AreaY(mapping, y) >> k, 0, l.lastY);
      rowTile[k] = l.firstTile + (ys / kImageTileSide) * l.tilesPerRow;
      rowOffset[k] = size_t(ys % kImageTileSide) * kImageTileSide;
    }
    float* cell = JobCell(job, r.left, y);
    for (int32_t x = r.left; x < r.right; ++x, cell += kCellFloats) {
      const int64_t xs0 = areaX[x - r.left];
      int32_t d[4] = {0, 0, 0, 0};
      for (int32_t k = baseLevel; k <= top; ++k) {
        const int32_t xs = ClampInt(xs0 >> k, 0, dither->levels[k].lastX);
        const ImageTile& tile = dither->tiles[rowTile[k] + xs / kImageTileSide];
        const uint8_t* p = static_cast<const uint8_t*>(tile.buffer.memory) +
                           (rowOffset[k] + size_t(xs % kImageTileSide)) * Px::kBytes;
        Px::Load(p, d);
        if (d[3] >= stopAlpha[k]) break;
      }
      // The alpha stays the source's: the edge strength only steers the choice.
      cell[0] = float(d[0]) * inverse;
      cell[1] = float(d[1]) * inverse;
      cell[2] = float(d[2]) * inverse;
    }
  }
}

}  // namespace

void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                const RenderContext& mapping) {
  if (!TiledLevelExists(dither, 0)) return;
  const int32_t top = dither->highestLevel;
  const double base = double(coarseness) * 0.01 * double(top);
  const int32_t baseLevel = base >= double(top) ? top : base > 0.0 ? int32_t(base) : 0;
  const float startThreshold = float(double(range) * 0.01);
  if (dither->format == kTiledRgba8)
    RenderRows<PackedRgba8>(job, dither, baseLevel, startThreshold, mapping);
  else
    RenderRows<Rgba15>(job, dither, baseLevel, startThreshold, mapping);
}

void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                int32_t previewScale, int32_t panX, int32_t panY) {
  RenderContext view{};
  view.target = kTargetPreview;
  view.previewScale = previewScale;
  view.panX = panX;
  view.panY = panY;
  RenderTile(job, dither, coarseness, range, view);
}

RenderJob* RunProductJob(RenderJob* job, int32_t kind) {
  if (job && kind == kJobKindRender && job->context) {
    const RenderContext& context = *job->context;
    RenderTile(job, &job->state->ditherImage, context.settings.coarseness,
               context.settings.range, context);
  }
  return job;
}

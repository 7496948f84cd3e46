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
// threshold only grows with alpha).
//
// The edge strengths are the alphas of `edges`; the colours are those of `dither`, which
// is either `edges` itself (an image of colours) or a palette image whose alpha `edges`
// holds.
template <class Px>
void RenderRows(RenderJob* job, const TiledImage* dither, const TiledImage* edges,
                int32_t baseLevel, float startThreshold, const RenderContext& mapping) {
  const int32_t top = edges->highestLevel;
  const float inverse = edges->inverseFullRange;
  const int32_t maxAlpha = Px::kBytes == 4 ? 255 : 65535;
  const bool palette = dither->format == kTiledPalette8;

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
  // Each palette entry as the cell's floats, as an image of colours would give it.
  float entryColour[kTiledPaletteMax][3] = {};
  if (palette) {
    for (int32_t e = 0; e < dither->paletteCount && e < kTiledPaletteMax; ++e)
      for (int c = 0; c < 3; ++c) entryColour[e][c] = float(dither->palette[e][c]) * inverse;
  }

  const VRect& r = job->grid.jobRect;
  // The area column of each of the job's columns and, per level, the pixel column it
  // falls on, worked out once per job.
  int32_t columns[kTiledMaxLevels][kJobTileSize];
  const int32_t jobWidth = r.right - r.left < kJobTileSize ? r.right - r.left : kJobTileSize;
  for (int32_t i = 0; i < jobWidth; ++i) {
    const int64_t xs0 = AreaX(mapping, r.left + i);
    for (int32_t k = baseLevel; k <= top; ++k)
      columns[k][i] = ClampInt(xs0 >> k, 0, edges->levels[k].lastX);
  }
  // Per row and level: the tiles of the level's row (edges and colours) and the row's
  // offset in them.
  const ImageTile* edgeTiles[kTiledMaxLevels];
  const ImageTile* colourTiles[kTiledMaxLevels];
  size_t rowOffset[kTiledMaxLevels];
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t k = baseLevel; k <= top; ++k) {
      const TiledLevel& l = edges->levels[k];
      const int32_t ys = ClampInt(AreaY(mapping, y) >> k, 0, l.lastY);
      const int32_t first = l.firstTile + (ys / kImageTileSide) * l.tilesPerRow;
      edgeTiles[k] = edges->tiles + first;
      colourTiles[k] = dither->tiles + first;
      rowOffset[k] = size_t(ys % kImageTileSide) * kImageTileSide;
    }
    float* cell = JobCell(job, r.left, y);
    for (int32_t i = 0; i < jobWidth; ++i, cell += kCellFloats) {
      int32_t k = baseLevel;
      int32_t xs = columns[k][i];
      for (;;) {
        const size_t at = rowOffset[k] + uint32_t(xs) % kImageTileSide;
        const uint8_t* p =
            static_cast<const uint8_t*>(edgeTiles[k][uint32_t(xs) / kImageTileSide].buffer.memory) +
            at * Px::kBytes;
        if (Px::Alpha(p) >= stopAlpha[k] || k == top) break;
        ++k;
        xs = columns[k][i];
      }
      const size_t at = rowOffset[k] + uint32_t(xs) % kImageTileSide;
      const ImageTile& tile = colourTiles[k][uint32_t(xs) / kImageTileSide];
      // The alpha stays the source's: the edge strength only steers the choice.
      if (palette) {
        const uint8_t entry = static_cast<const uint8_t*>(tile.buffer.memory)[at];
        const float* colour = entryColour[entry < kTiledPaletteMax ? entry : 0];
        cell[0] = colour[0];
        cell[1] = colour[1];
        cell[2] = colour[2];
      } else {
        int32_t d[4];
        Px::Load(static_cast<const uint8_t*>(tile.buffer.memory) + at * Px::kBytes, d);
        cell[0] = float(d[0]) * inverse;
        cell[1] = float(d[1]) * inverse;
        cell[2] = float(d[2]) * inverse;
      }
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
  const TiledImage* edges = dither->format == kTiledPalette8 ? dither->paletteAlpha : dither;
  if (!TiledLevelExists(edges, top)) return;
  if (edges->format == kTiledRgba8)
    RenderRows<PackedRgba8>(job, dither, edges, baseLevel, startThreshold, mapping);
  else
    RenderRows<Rgba15>(job, dither, edges, baseLevel, startThreshold, mapping);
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

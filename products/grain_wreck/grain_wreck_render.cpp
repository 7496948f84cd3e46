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
  // falls on, worked out once per job. Columns only grow from left to right, so a
  // level's columns lie in one tile when the first and the last do (always in a final
  // render, whose 128-pixel jobs never straddle a 512-pixel tile).
  int32_t columns[kTiledMaxLevels][kJobTileSize];
  const int32_t jobWidth = r.right - r.left < kJobTileSize ? r.right - r.left : kJobTileSize;
  if (jobWidth <= 0) return;
  for (int32_t i = 0; i < jobWidth; ++i) {
    const int64_t xs0 = AreaX(mapping, r.left + i);
    for (int32_t k = baseLevel; k <= top; ++k)
      columns[k][i] = ClampInt(xs0 >> k, 0, edges->levels[k].lastX);
  }
  bool oneTile = true;
  int32_t tileColumn[kTiledMaxLevels];
  for (int32_t k = baseLevel; k <= top; ++k) {
    tileColumn[k] = columns[k][0] / kImageTileSide;
    oneTile = oneTile && columns[k][jobWidth - 1] / kImageTileSide == tileColumn[k];
  }
  if (oneTile) {
    for (int32_t k = baseLevel; k <= top; ++k)
      for (int32_t i = 0; i < jobWidth; ++i) columns[k][i] -= tileColumn[k] * kImageTileSide;
  }
  // Per row and level: the tiles of the level's row (edges and colours) and the row's
  // offset in them; with one tile per level, the row's start in that tile.
  const ImageTile* edgeTiles[kTiledMaxLevels];
  const ImageTile* colourTiles[kTiledMaxLevels];
  const uint8_t* edgeRow[kTiledMaxLevels];
  const uint8_t* colourRow[kTiledMaxLevels];
  size_t rowOffset[kTiledMaxLevels];
  const size_t colourBytes = palette ? 1 : Px::kBytes;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t k = baseLevel; k <= top; ++k) {
      const TiledLevel& l = edges->levels[k];
      const int32_t ys = ClampInt(AreaY(mapping, y) >> k, 0, l.lastY);
      const int32_t first = l.firstTile + (ys / kImageTileSide) * l.tilesPerRow;
      edgeTiles[k] = edges->tiles + first;
      colourTiles[k] = dither->tiles + first;
      rowOffset[k] = size_t(ys % kImageTileSide) * kImageTileSide;
      if (oneTile) {
        edgeRow[k] = static_cast<const uint8_t*>(edgeTiles[k][tileColumn[k]].buffer.memory) +
                     rowOffset[k] * Px::kBytes;
        colourRow[k] = static_cast<const uint8_t*>(colourTiles[k][tileColumn[k]].buffer.memory) +
                       rowOffset[k] * colourBytes;
      }
    }
    float* cell = JobCell(job, r.left, y);
    for (int32_t i = 0; i < jobWidth; ++i, cell += kCellFloats) {
      int32_t k = baseLevel;
      const uint8_t* colour;  // the pixel's colour sample (or entry) at the level chosen
      if (oneTile) {
        while (Px::Alpha(edgeRow[k] + size_t(columns[k][i]) * Px::kBytes) < stopAlpha[k] &&
               k < top)
          ++k;
        colour = colourRow[k] + size_t(columns[k][i]) * colourBytes;
      } else {
        for (;;) {
          const uint32_t xs = uint32_t(columns[k][i]);
          const uint8_t* p =
              static_cast<const uint8_t*>(edgeTiles[k][xs / kImageTileSide].buffer.memory) +
              (rowOffset[k] + xs % kImageTileSide) * Px::kBytes;
          if (Px::Alpha(p) >= stopAlpha[k] || k == top) break;
          ++k;
        }
        const uint32_t xs = uint32_t(columns[k][i]);
        colour = static_cast<const uint8_t*>(colourTiles[k][xs / kImageTileSide].buffer.memory) +
                 (rowOffset[k] + xs % kImageTileSide) * colourBytes;
      }
      // The alpha stays the source's: the edge strength only steers the choice.
      if (palette) {
        const float* c = entryColour[*colour < kTiledPaletteMax ? *colour : 0];
        cell[0] = c[0];
        cell[1] = c[1];
        cell[2] = c[2];
      } else {
        int32_t d[4];
        Px::Load(colour, d);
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

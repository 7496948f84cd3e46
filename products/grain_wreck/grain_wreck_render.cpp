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

// The level choice's parameters from coarseness and range.
struct LevelChoice {
  int32_t baseLevel;
  float startThreshold;
};

LevelChoice ChoiceOf(const TiledImage* edges, int32_t coarseness, int32_t range) {
  const int32_t top = edges->highestLevel;
  const double base = double(coarseness) * 0.01 * double(top);
  return {base >= double(top) ? top : base > 0.0 ? int32_t(base) : 0, float(double(range) * 0.01)};
}

// Where one row of a job reads each level: the tiles of the level's row (edges and
// colours) and the row's offset in them; with one tile per level, the row's start in
// that tile.
struct LevelRows {
  const ImageTile* edgeTiles[kTiledMaxLevels];
  const ImageTile* colourTiles[kTiledMaxLevels];
  const uint8_t* edgeRow[kTiledMaxLevels];
  const uint8_t* colourRow[kTiledMaxLevels];
  size_t rowOffset[kTiledMaxLevels];
};

// The colour sample (or palette entry) where the climb of the pixel in job column i
// ends: from the base level up while the level's edge strength is under its stopping
// alpha (0 at the top level, where every climb ends).
template <class Px>
inline const uint8_t* ClimbThroughTiles(const LevelRows& rows, const int32_t (*columns)[kTiledMaxLevels],
                                        const int32_t* stopAlpha, int32_t baseLevel,
                                        size_t colourBytes, int32_t i) {
  int32_t k = baseLevel;
  for (;; ++k) {
    const uint32_t xs = uint32_t(columns[i][k]);
    const uint8_t* edge =
        static_cast<const uint8_t*>(rows.edgeTiles[k][xs / kImageTileSide].buffer.memory) +
        (rows.rowOffset[k] + xs % kImageTileSide) * Px::kBytes;
    if (Px::Alpha(edge) >= stopAlpha[k]) break;
  }
  const uint32_t xs = uint32_t(columns[i][k]);
  return static_cast<const uint8_t*>(rows.colourTiles[k][xs / kImageTileSide].buffer.memory) +
         (rows.rowOffset[k] + xs % kImageTileSide) * colourBytes;
}

// The same where each level's row lies in one tile: straight along the rows.
template <class Px>
inline const uint8_t* ClimbAlongRows(const LevelRows& rows, const int32_t* column,
                                     const int32_t* stopAlpha, int32_t baseLevel,
                                     size_t colourBytes) {
  int32_t k = baseLevel;
  while (Px::Alpha(rows.edgeRow[k] + size_t(column[k]) * Px::kBytes) < stopAlpha[k]) ++k;
  return rows.colourRow[k] + size_t(column[k]) * colourBytes;
}

// Whether the job's pixels show area pixels one for one (x + panX, y + panY), all of
// them inside the area's level 0.
bool ShowsAreaPixelForPixel(const RenderContext& mapping, const VRect& r, const TiledImage* edges) {
  if (AreaX(mapping, r.left + 1) - AreaX(mapping, r.left) != 1 ||
      AreaY(mapping, r.top + 1) - AreaY(mapping, r.top) != 1 || mapping.view.scale != 1)
    return false;
  if (mapping.target == kTargetImage &&
      (mapping.imageWidth != mapping.areaWidth || mapping.imageHeight != mapping.areaHeight))
    return false;
  const TiledLevel& l = edges->levels[0];
  return AreaX(mapping, r.left) >= 0 && AreaX(mapping, r.right - 1) <= l.lastX &&
         AreaY(mapping, r.top) >= 0 && AreaY(mapping, r.bottom - 1) <= l.lastY;
}

// A level's pixel (column, row): its edge strength sample and its colour sample.
struct LevelPixel {
  const uint8_t* edge;
  const uint8_t* colour;
};

inline LevelPixel PixelOf(const TiledImage* edges, const TiledImage* dither, size_t colourBytes,
                          size_t edgeBytes, int32_t level, int32_t x, int32_t y) {
  const TiledLevel& l = edges->levels[level];
  const int32_t tile = l.firstTile + (y / kImageTileSide) * l.tilesPerRow + x / kImageTileSide;
  const size_t at = size_t(y % kImageTileSide) * kImageTileSide + size_t(x % kImageTileSide);
  return {static_cast<const uint8_t*>(edges->tiles[tile].buffer.memory) + at * edgeBytes,
          static_cast<const uint8_t*>(dither->tiles[tile].buffer.memory) + at * colourBytes};
}

// The climb for a job that shows the area pixel for pixel (a final render, a preview at
// 100 %) with every pixel inside it: then a pixel's column and row at level k + 1 are its
// level-k ones halved, and where a climb that has reached level k ends depends on that
// level's pixel alone. So, per level above the base and per row of it the job touches,
// that end is worked out once for each of the level's pixels under the job, from the top
// down: ends[k][c] is the level-k pixel's own colour if it stops there, else the end of
// its pixel one level up. A job pixel then reads only its base level. The choices are
// those of ClimbThroughTiles, pixel for pixel.
template <class Px, class Output>
void RenderRowsByLevels(RenderJob* job, const TiledImage* dither, const TiledImage* edges,
                        int32_t baseLevel, const int32_t* stopAlpha, const RenderContext& mapping,
                        Output& output) {
  const int32_t top = edges->highestLevel;
  const VRect& r = job->grid.jobRect;
  const int32_t width = r.right - r.left;
  const int32_t x0 = int32_t(AreaX(mapping, r.left));
  const size_t colourBytes = dither->format == kTiledPalette8 ? 1 : Px::kBytes;
  constexpr int32_t kEnds = kJobTileSize / 2 + 2;  // a level's pixels under a job, above 0
  const uint8_t* ends[kTiledMaxLevels][kEnds];
  int32_t first[kTiledMaxLevels], rowOf[kTiledMaxLevels];
  for (int32_t k = baseLevel; k <= top; ++k) {
    first[k] = x0 >> k;
    rowOf[k] = -1;
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const int32_t y0 = int32_t(AreaY(mapping, y));
    for (int32_t k = top; k > baseLevel; --k) {
      if (rowOf[k] == y0 >> k) continue;
      rowOf[k] = y0 >> k;
      const int32_t count = ((x0 + width - 1) >> k) - first[k] + 1;
      const int32_t stop = stopAlpha[k];
      for (int32_t c = 0; c < count;) {
        // A tile's run of the level's row at a time.
        const int32_t x = first[k] + c;
        const LevelPixel p = PixelOf(edges, dither, colourBytes, Px::kBytes, k, x, rowOf[k]);
        const int32_t tileEnd = x - x % kImageTileSide + kImageTileSide - first[k];
        const int32_t end = tileEnd < count ? tileEnd : count;
        for (int32_t j = 0; c < end; ++c, ++j) {
          const uint8_t* own = p.colour + size_t(j) * colourBytes;
          ends[k][c] = k == top || Px::Alpha(p.edge + size_t(j) * Px::kBytes) >= stop
                           ? own
                           : ends[k + 1][((first[k] + c) >> 1) - first[k + 1]];
        }
      }
    }
    // The base level's row, a tile's run at a time.
    const int32_t by = y0 >> baseLevel;
    output.StartRow(y);
    for (int32_t i = 0; i < width;) {
      const int32_t bx = (x0 + i) >> baseLevel;
      const LevelPixel start = PixelOf(edges, dither, colourBytes, Px::kBytes, baseLevel, bx, by);
      // Job pixels i .. run - 1 fall in this tile of the base level.
      const int32_t tileEnd = ((bx / kImageTileSide + 1) * kImageTileSide) << baseLevel;
      const int32_t run = tileEnd - x0 < width ? tileEnd - x0 : width;
      if (baseLevel == top) {
        for (; i < run; ++i)
          output.Pixel(i, start.colour + size_t(((x0 + i) >> baseLevel) - bx) * colourBytes);
        continue;
      }
      // Whether a pixel stops at its base level changes from pixel to pixel at random:
      // both ends are looked up and one taken, with no branch to mispredict.
      const uint8_t* const* up = ends[baseLevel + 1];
      const int32_t upFirst = first[baseLevel + 1];
      const int32_t stop = stopAlpha[baseLevel];
      for (; i < run; ++i) {
        const size_t offset = size_t(((x0 + i) >> baseLevel) - bx);
        const uint8_t* own = start.colour + offset * colourBytes;
        const uint8_t* above = up[((x0 + i) >> (baseLevel + 1)) - upFirst];
        output.Pixel(i, Px::Alpha(start.edge + offset * Px::kBytes) < stop ? above : own);
      }
    }
  }
}

// A pixel starts at the base level of `coarseness` and climbs to coarser levels while
// its edge strength stays at or under a threshold that halves at every step, so flat
// areas end in big blocks and edges keep small ones. Per level, the smallest alpha that
// stops the climb there is worked out once (the test float(alpha) x 1 / full range >
// threshold only grows with alpha).
//
// The edge strengths are the alphas of `edges`; the colours are those of `dither`, which
// is either `edges` itself (an image of colours) or a palette image whose alpha `edges`
// holds. `output` takes each pixel's colour sample or entry.
template <class Px, class Output>
void RenderRows(RenderJob* job, const TiledImage* dither, const TiledImage* edges,
                const LevelChoice& choice, const RenderContext& mapping, Output& output) {
  const int32_t top = edges->highestLevel;
  const int32_t baseLevel = choice.baseLevel;
  const float inverse = edges->inverseFullRange;
  const int32_t maxAlpha = Px::kBytes == 4 ? 255 : 65535;

  int32_t stopAlpha[kTiledMaxLevels + 1];
  float threshold = choice.startThreshold;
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
  stopAlpha[top] = 0;  // every climb ends at the top level

  const VRect& r = job->grid.jobRect;
  if (r.right <= r.left) return;
  if (ShowsAreaPixelForPixel(mapping, r, edges)) {
    RenderRowsByLevels<Px>(job, dither, edges, baseLevel, stopAlpha, mapping, output);
    return;
  }
  // The area column of each of the job's columns and, per level, the pixel column it
  // falls on, worked out once per job. Columns only grow from left to right, so a
  // level's columns lie in one tile when the first and the last do (always in a final
  // render, whose 128-pixel jobs never straddle a 512-pixel tile).
  int32_t columns[kJobTileSize][kTiledMaxLevels];  // a pixel's levels side by side
  const int32_t jobWidth = r.right - r.left < kJobTileSize ? r.right - r.left : kJobTileSize;
  if (jobWidth <= 0) return;
  for (int32_t i = 0; i < jobWidth; ++i) {
    const int64_t xs0 = AreaX(mapping, r.left + i);
    for (int32_t k = baseLevel; k <= top; ++k)
      columns[i][k] = ClampInt(xs0 >> k, 0, edges->levels[k].lastX);
  }
  bool oneTile = true;
  int32_t tileColumn[kTiledMaxLevels];
  for (int32_t k = baseLevel; k <= top; ++k) {
    tileColumn[k] = columns[0][k] / kImageTileSide;
    oneTile = oneTile && columns[jobWidth - 1][k] / kImageTileSide == tileColumn[k];
  }
  if (oneTile) {
    for (int32_t k = baseLevel; k <= top; ++k)
      for (int32_t i = 0; i < jobWidth; ++i) columns[i][k] -= tileColumn[k] * kImageTileSide;
  }
  LevelRows rows;
  const size_t colourBytes = dither->format == kTiledPalette8 ? 1 : Px::kBytes;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t k = baseLevel; k <= top; ++k) {
      const TiledLevel& l = edges->levels[k];
      const int32_t ys = ClampInt(AreaY(mapping, y) >> k, 0, l.lastY);
      const int32_t first = l.firstTile + (ys / kImageTileSide) * l.tilesPerRow;
      rows.edgeTiles[k] = edges->tiles + first;
      rows.colourTiles[k] = dither->tiles + first;
      rows.rowOffset[k] = size_t(ys % kImageTileSide) * kImageTileSide;
      if (oneTile) {
        rows.edgeRow[k] =
            static_cast<const uint8_t*>(rows.edgeTiles[k][tileColumn[k]].buffer.memory) +
            rows.rowOffset[k] * Px::kBytes;
        rows.colourRow[k] =
            static_cast<const uint8_t*>(rows.colourTiles[k][tileColumn[k]].buffer.memory) +
            rows.rowOffset[k] * colourBytes;
      }
    }
    output.StartRow(y);
    if (oneTile) {
      for (int32_t i = 0; i < jobWidth; ++i)
        output.Pixel(i, ClimbAlongRows<Px>(rows, columns[i], stopAlpha, baseLevel, colourBytes));
    } else {
      for (int32_t i = 0; i < jobWidth; ++i)
        output.Pixel(i, ClimbThroughTiles<Px>(rows, columns, stopAlpha, baseLevel, colourBytes, i));
    }
  }
}

// Each palette entry as the floats of a cell, as an image of colours gives them
// (sample x 1 / full range).
struct EntryColours {
  float rgb[kTiledPaletteMax][3];
  explicit EntryColours(const TiledImage* dither) : rgb{} {
    for (int32_t e = 0; e < dither->paletteCount && e < kTiledPaletteMax; ++e)
      for (int c = 0; c < 3; ++c)
        rgb[e][c] = float(dither->palette[e][c]) * dither->inverseFullRange;
  }
  const float* Of(uint8_t entry) const { return rgb[entry < kTiledPaletteMax ? entry : 0]; }
};

// The chosen colours into the job's cells; the alpha stays the source's: the edge
// strength only steers the choice.
template <class Px>
struct CellOutput {
  RenderJob* job;
  bool palette;
  float inverse;
  EntryColours entries;
  float* cells;
  void StartRow(int32_t y) { cells = JobCell(job, job->grid.jobRect.left, y); }
  void Pixel(int32_t i, const uint8_t* colour) {
    float* cell = cells + i * kCellFloats;
    if (palette) {
      const float* c = entries.Of(*colour);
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
};

// The chosen palette entries themselves, one byte a pixel.
struct EntryOutput {
  uint8_t* entries;
  int32_t width, top;
  uint8_t* row;
  void StartRow(int32_t y) { row = entries + int64_t(y - top) * width; }
  void Pixel(int32_t i, const uint8_t* entry) { row[i] = *entry < kTiledPaletteMax ? *entry : 0; }
};

}  // namespace

void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                const RenderContext& mapping) {
  if (!TiledLevelExists(dither, 0)) return;
  const TiledImage* edges = dither->format == kTiledPalette8 ? dither->paletteAlpha : dither;
  if (!TiledLevelExists(edges, dither->highestLevel)) return;
  const LevelChoice choice = ChoiceOf(edges, coarseness, range);
  const bool palette = dither->format == kTiledPalette8;
  if (edges->format == kTiledRgba8) {
    CellOutput<PackedRgba8> out{job, palette, edges->inverseFullRange, EntryColours(dither),
                                nullptr};
    RenderRows<PackedRgba8>(job, dither, edges, choice, mapping, out);
  } else {
    CellOutput<Rgba15> out{job, palette, edges->inverseFullRange, EntryColours(dither), nullptr};
    RenderRows<Rgba15>(job, dither, edges, choice, mapping, out);
  }
}

void RenderTile(RenderJob* job, const TiledImage* dither, int32_t coarseness, int32_t range,
                int32_t previewScale, int32_t panX, int32_t panY) {
  RenderContext view{};
  view.target = kTargetPreview;
  view.view = {previewScale, panX, panY};
  RenderTile(job, dither, coarseness, range, view);
}

// The palette image's entries are the table: each entry's filtered colour is what a
// cell gets for it, with the alpha of 1 that every plain-normal pixel has.
int32_t RunProductJobEntries(RenderJob* job, uint8_t* entries, Colour* colours) {
  if (!job || !job->context || job->kind != kJobKindRender) return 0;
  const RenderContext& context = *job->context;
  const TiledImage* dither = &job->state->ditherImage;
  if (!TiledLevelExists(dither, 0) || dither->format != kTiledPalette8) return 0;
  const TiledImage* edges = dither->paletteAlpha;
  if (!TiledLevelExists(edges, dither->highestLevel)) return 0;
  static_assert(kTiledPaletteMax <= kProductColourMax, "a palette fits the table");
  const EntryColours table(dither);
  for (int32_t e = 0; e < kTiledPaletteMax; ++e)
    colours[e] = {table.rgb[e][0], table.rgb[e][1], table.rgb[e][2], 1.0f};
  const LevelChoice choice = ChoiceOf(edges, context.settings.coarseness, context.settings.range);
  const VRect& r = job->grid.jobRect;
  EntryOutput out{entries, RectWidth(r), r.top, entries};
  if (edges->format == kTiledRgba8)
    RenderRows<PackedRgba8>(job, dither, edges, choice, context, out);
  else
    RenderRows<Rgba15>(job, dither, edges, choice, context, out);
  return kTiledPaletteMax;
}

RenderJob* RunProductJob(RenderJob* job, int32_t kind) {
  if (job && kind == kJobKindRender && job->context) {
    const RenderContext& context = *job->context;
    RenderTile(job, &job->state->ditherImage, context.settings.coarseness,
               context.settings.range, context);
  }
  return job;
}

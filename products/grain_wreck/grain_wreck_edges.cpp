// Grain Wreck's edge strength: the Laplacian of each level's luma, written into that
// level's alpha, in row bands of every level on the worker pool.
#include <new>

#include "host/plugin_globals.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/worker_pool.h"
#include "products/grain_wreck/grain_wreck_pixels.h"

namespace {

// The luma of columns x0 - 1 .. x1 of row y (limited to the level) into out[0 ..
// x1 - x0 + 1], from the image or, when `saved` is given, from that row's saved lumas.
template <class Px>
void LumaSegment(const TiledImage* image, int32_t level, int32_t y, const int32_t* saved,
                 int32_t x0, int32_t x1, int32_t* out) {
  const TiledLevel& l = image->levels[level];
  if (saved) {
    for (int32_t x = x0 - 1; x <= x1; ++x) out[x - x0 + 1] = saved[ClampIndex(x, l.lastX)];
    return;
  }
  // Columns x0 .. x1 - 1 lie in one tile (x0 starts one); the two neighbours may not.
  const uint8_t* p = TiledPixelAt(image, level, x0, y);
  for (int32_t x = x0; x < x1; ++x, p += Px::kBytes) out[x - x0 + 1] = Px::Luma(p);
  out[0] = Px::Luma(TiledPixelAt(image, level, ClampIndex(x0 - 1, l.lastX), y));
  out[x1 - x0 + 1] = Px::Luma(TiledPixelAt(image, level, ClampIndex(x1, l.lastX), y));
}

// The edge strength of rows y0 .. y1 - 1. The row above y0 and the row below y1 - 1 come
// from `above` and `below` when given (lumas saved before any alpha of theirs changed),
// else from the image; rows of the band itself are read only by this band.
template <class Px>
void EdgeRows(TiledImage* image, int32_t level, int32_t y0, int32_t y1, const int32_t* above,
              const int32_t* below) {
  const TiledLevel& l = image->levels[level];
  constexpr int32_t kChunk = kImageTileSide;
  int32_t rows[3][kChunk + 2];
  for (int32_t x0 = 0; x0 < l.width; x0 += kChunk) {
    const int32_t x1 = x0 + kChunk < l.width ? x0 + kChunk : l.width;
    int32_t* up = rows[0];
    int32_t* here = rows[1];
    int32_t* down = rows[2];
    const int32_t yUp = ClampIndex(y0 - 1, l.lastY);
    LumaSegment<Px>(image, level, yUp, yUp < y0 ? above : nullptr, x0, x1, up);
    LumaSegment<Px>(image, level, y0, nullptr, x0, x1, here);
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t yDown = ClampIndex(y + 1, l.lastY);
      LumaSegment<Px>(image, level, yDown, yDown >= y1 ? below : nullptr, x0, x1, down);
      uint8_t* p = TiledPixelAt(image, level, x0, y);
      for (int32_t x = x0; x < x1; ++x, p += Px::kBytes) {
        const int32_t i = x - x0 + 1;
        const int32_t e = up[i] + down[i] + here[i - 1] + here[i + 1] - 4 * here[i];
        const int32_t magnitude = e < 0 ? -e : e;
        int32_t s[4];
        Px::Load(p, s);
        Px::Store(p, s[0], s[1], s[2], magnitude < Px::kCeiling ? magnitude : Px::kCeiling);
      }
      int32_t* spare = up;
      up = here;
      here = down;
      down = spare;
    }
  }
}

// The bands of every level in one list: the band's level and first row, and its two
// saved rows (its own first and last row's lumas) in `saved`.
struct EdgeBand {
  int32_t level, y0, y1;
  int32_t* first;
  int32_t* last;
};

struct EdgePlan {
  TiledImage* image;
  EdgeBand* bands;
  int32_t count;
};

template <class Px>
void SaveRowLumas(const TiledImage* image, int32_t level, int32_t y, int32_t* out) {
  const TiledLevel& l = image->levels[level];
  for (int32_t x0 = 0; x0 < l.width; x0 += kImageTileSide) {
    const int32_t x1 = x0 + kImageTileSide < l.width ? x0 + kImageTileSide : l.width;
    const uint8_t* p = TiledPixelAt(image, level, x0, y);
    for (int32_t x = x0; x < x1; ++x, p += Px::kBytes) out[x] = Px::Luma(p);
  }
}

void SaveBandTask(void* context, int32_t index, const PoolStop&) {
  const EdgePlan& plan = *static_cast<const EdgePlan*>(context);
  const EdgeBand& band = plan.bands[index];
  if (plan.image->format == kTiledRgba8) {
    SaveRowLumas<PackedRgba8>(plan.image, band.level, band.y0, band.first);
    SaveRowLumas<PackedRgba8>(plan.image, band.level, band.y1 - 1, band.last);
  } else {
    SaveRowLumas<Rgba15>(plan.image, band.level, band.y0, band.first);
    SaveRowLumas<Rgba15>(plan.image, band.level, band.y1 - 1, band.last);
  }
}

void EdgeBandTask(void* context, int32_t index, const PoolStop&) {
  const EdgePlan& plan = *static_cast<const EdgePlan*>(context);
  const EdgeBand& band = plan.bands[index];
  // The neighbours' saved rows: the band above's last, the band below's first.
  const bool hasAbove = index > 0 && plan.bands[index - 1].level == band.level;
  const bool hasBelow = index + 1 < plan.count && plan.bands[index + 1].level == band.level;
  const int32_t* above = hasAbove ? plan.bands[index - 1].last : nullptr;
  const int32_t* below = hasBelow ? plan.bands[index + 1].first : nullptr;
  if (plan.image->format == kTiledRgba8)
    EdgeRows<PackedRgba8>(plan.image, band.level, band.y0, band.y1, above, below);
  else
    EdgeRows<Rgba15>(plan.image, band.level, band.y0, band.y1, above, below);
}

}  // namespace

// The luma reads only red, green and blue, but a band's neighbours sit in the same words
// as their alpha, so each band's outer rows are saved first and bands then read only
// their own rows and the saved ones.
bool WriteEdgeStrengthAllLevels(TiledImage* image, StateRecord* state, RenderContext* context) {
  return WriteEdgeStrengthLevels(image, 0, image->highestLevel, state, context);
}

void WriteEdgeStrengthHere(TiledImage* image, int32_t level) {
  if (!TiledLevelExists(image, level)) return;
  // One band of the whole level: its outer rows' neighbours are its own edge rows.
  if (image->format == kTiledRgba8)
    EdgeRows<PackedRgba8>(image, level, 0, image->levels[level].height, nullptr, nullptr);
  else
    EdgeRows<Rgba15>(image, level, 0, image->levels[level].height, nullptr, nullptr);
}

bool WriteEdgeStrengthLevels(TiledImage* image, int32_t firstLevel, int32_t lastLevel,
                             StateRecord* state, RenderContext* context) {
  if (lastLevel > image->highestLevel) lastLevel = image->highestLevel;
  if (firstLevel < 0) firstLevel = 0;
  int32_t count = 0;
  int64_t savedValues = 0;
  for (int32_t k = firstLevel; k <= lastLevel; ++k) {
    const TiledLevel& l = image->levels[k];
    count += BandCount(l.height);
    savedValues += int64_t(BandCount(l.height)) * 2 * l.width;
  }
  EdgeBand* bands = new (std::nothrow) EdgeBand[size_t(count)];
  int32_t* saved = new (std::nothrow) int32_t[size_t(savedValues)];
  if (!bands || !saved) {
    delete[] bands;
    delete[] saved;
    SetResult(memFullErr);
    return false;
  }
  int32_t index = 0;
  int32_t* next = saved;
  for (int32_t k = firstLevel; k <= lastLevel; ++k) {
    const TiledLevel& l = image->levels[k];
    for (int32_t y0 = 0; y0 < l.height; y0 += kBandRows, ++index) {
      EdgeBand& band = bands[index];
      band.level = k;
      band.y0 = y0;
      band.y1 = y0 + kBandRows < l.height ? y0 + kBandRows : l.height;
      band.first = next;
      band.last = next + l.width;
      next += 2 * int64_t(l.width);
    }
  }
  EdgePlan plan = {image, bands, count};
  const bool done = RunTasks(count, PoolTask{SaveBandTask, &plan}, state, context) &&
                    RunTasks(count, PoolTask{EdgeBandTask, &plan}, state, context);
  delete[] bands;
  delete[] saved;
  return done;
}

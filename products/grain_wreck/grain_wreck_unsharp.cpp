// Grain Wreck's unsharp mask: level 0 pushed away from a trilinear blur taken from the
// source's pyramid, in row bands on the worker pool.
#include <atomic>
#include <cmath>
#include <new>

#include "glue/colour_convert.h"
#include "host/plugin_globals.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/worker_pool.h"
#include "products/grain_wreck/grain_wreck_pixels.h"

namespace {

// A float limited to 0..ceiling and truncated; NaN gives 0.
inline int32_t TruncateInto(double v, int32_t ceiling) {
  if (!(v > 0.0)) return 0;
  if (v >= double(ceiling)) return ceiling;
  return int32_t(v);
}

// One axis of a bilinear tap: the two neighbours (already limited to the level) and the
// fraction between them, worked out exactly as the bilinear sampler does.
struct BlurTaps {
  int32_t a, b;
  float f;
};

BlurTaps TapsAt(float p, int32_t last, float lastF) {
  if (!(p >= -1.0f)) p = -1.0f;
  if (p > lastF + 1.0f) p = lastF + 1.0f;
  const float whole = std::floor(p);
  const int32_t i = int32_t(whole);
  return {ClampIndex(i, last), ClampIndex(i + 1, last), p - whole};
}

struct UnsharpPlan {
  const TiledImage* from;  // the pixels to sharpen
  const TiledImage* blur;  // the blur source
  TiledImage* to;          // where the sharpened pixels go (may be `from`)
  double amount;
  int32_t level;  // the blur's finer level
  float f;        // toward level + 1
  bool second;    // whether level + 1 is blended in
  BlurTaps* columns[2];  // per level-0 column, for the two blur levels
  std::atomic<int32_t> failed{0};  // a band could not get its memory
};

// One blur row blended horizontally for every level-0 column: per column and channel,
// top = p0 + fx (p1 - p0), exactly the bilinear sampler's first step. Neighbouring
// level-0 rows share blur rows, so each is worked out once per band and reused.
struct BlurRow {
  int32_t row;  // the blur level's row it holds, -1 for none
  float* values;  // 3 per level-0 column
};

template <class Px>
void BlendBlurRow(const UnsharpPlan& plan, int32_t level, const BlurTaps* columns, int32_t row,
                  int32_t width, BlurRow* out) {
  out->row = row;
  for (int32_t x = 0; x < width; ++x) {
    const BlurTaps& tx = columns[x];
    int32_t p0[4], p1[4];
    Px::Load(TiledPixelAt(plan.blur, level, tx.a, row), p0);
    Px::Load(TiledPixelAt(plan.blur, level, tx.b, row), p1);
    float* v = out->values + 3 * int64_t(x);
    for (int i = 0; i < 3; ++i) v[i] = float(p0[i]) + tx.f * float(p1[i] - p0[i]);
  }
}

// Makes `upper` hold blur row ty.a and `lower` row ty.b, reusing what they hold.
template <class Px>
void FetchBlurRows(const UnsharpPlan& plan, int32_t level, const BlurTaps* columns,
                   const BlurTaps& ty, int32_t width, BlurRow* upper, BlurRow* lower) {
  if (upper->row == ty.a && lower->row == ty.b) return;
  if (lower->row == ty.a) {
    const BlurRow spare = *upper;
    *upper = *lower;
    *lower = spare;
  }
  if (upper->row != ty.a) BlendBlurRow<Px>(plan, level, columns, ty.a, width, upper);
  if (lower->row != ty.b) BlendBlurRow<Px>(plan, level, columns, ty.b, width, lower);
}

template <class Px>
bool UnsharpRows(const UnsharpPlan& plan, int32_t y0, int32_t y1) {
  const TiledLevel& l = plan.to->levels[0];
  const TiledLevel& b0 = plan.blur->levels[plan.level];
  const TiledLevel& b1 = plan.blur->levels[plan.second ? plan.level + 1 : plan.level];
  const int32_t width = l.width;
  // This runs on a worker: no throwing.
  float* cache = new (std::nothrow) float[size_t(4) * 3 * size_t(width)];
  if (!cache) return false;
  BlurRow rows[4];
  for (int i = 0; i < 4; ++i) rows[i] = {-1, cache + size_t(i) * 3 * size_t(width)};
  for (int32_t y = y0; y < y1; ++y) {
    const float v = (float(y) + 0.5f) / float(l.height);
    const BlurTaps ty0 = TapsAt(v * float(b0.height) - 0.5f, b0.lastY, b0.lastYf);
    const BlurTaps ty1 = TapsAt(v * float(b1.height) - 0.5f, b1.lastY, b1.lastYf);
    FetchBlurRows<Px>(plan, plan.level, plan.columns[0], ty0, width, &rows[0], &rows[1]);
    if (plan.second)
      FetchBlurRows<Px>(plan, plan.level + 1, plan.columns[1], ty1, width, &rows[2], &rows[3]);
    const float* top0 = rows[0].values;
    const float* bottom0 = rows[1].values;
    const float* top1 = rows[2].values;
    const float* bottom1 = rows[3].values;
    const int32_t tileRow = l.firstTile + (y / kImageTileSide) * l.tilesPerRow;
    const size_t rowOffset = size_t(y % kImageTileSide) * kImageTileSide;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t tile = tileRow + x / kImageTileSide;
      const size_t offset = (rowOffset + size_t(x % kImageTileSide)) * Px::kBytes;
      int32_t blur[3];
      for (int i = 0; i < 3; ++i) {
        const float top = top0[3 * x + i], bottom = bottom0[3 * x + i];
        blur[i] = int32_t(top + ty0.f * (bottom - top));
      }
      if (plan.second) {
        for (int i = 0; i < 3; ++i) {
          const float top = top1[3 * x + i], bottom = bottom1[3 * x + i];
          const int32_t s1 = int32_t(top + ty1.f * (bottom - top));
          blur[i] = int32_t(float(blur[i]) + plan.f * float(s1 - blur[i]));
        }
      }
      int32_t p[4];
      Px::Load(static_cast<const uint8_t*>(plan.from->tiles[tile].buffer.memory) + offset, p);
      int32_t out[3];
      for (int i = 0; i < 3; ++i) {
        const int32_t difference = blur[i] - p[i];
        out[i] = difference == 0
                     ? p[i]  // also for an unbounded amount, where inf x 0 is no number
                     : TruncateInto(double(p[i]) - plan.amount * double(difference), Px::kCeiling);
      }
      Px::Store(static_cast<uint8_t*>(plan.to->tiles[tile].buffer.memory) + offset, out[0],
                out[1], out[2], p[3]);
    }
  }
  delete[] cache;
  return true;
}

void UnsharpBandTask(void* context, int32_t band) {
  UnsharpPlan& plan = *static_cast<UnsharpPlan*>(context);
  const int32_t height = plan.to->levels[0].height;
  const int32_t y0 = band * kBandRows;
  const int32_t y1 = y0 + kBandRows < height ? y0 + kBandRows : height;
  const bool done = plan.to->format == kTiledRgba8 ? UnsharpRows<PackedRgba8>(plan, y0, y1)
                                                   : UnsharpRows<Rgba15>(plan, y0, y1);
  if (!done) plan.failed.store(1, std::memory_order_relaxed);
}

}  // namespace

float UnsharpAmount(int32_t radius, int32_t sharpen) {
  const float root = float(std::sqrt(PortableExp2(double(radius) * 0.01 * 9.0) + 1.0));
  return float(double(root) * (double(sharpen) * 0.1));
}

float UnsharpBlurLevel(int32_t n) { return float(PortableLog(double(n)) * 1.442695); }

bool UnsharpLevel0(const TiledImage* from, const TiledImage* blurSource, TiledImage* to,
                   float amount, int32_t n, StateRecord* state, RenderContext* context) {
  const TiledLevel& l = to->levels[0];
  // The blur level, limited to the source's last level: its whole part and fraction.
  const int32_t highest = blurSource->highestLevel;
  float t = UnsharpBlurLevel(n);
  if (t > float(highest)) t = float(highest);
  const int32_t blurLevel = int32_t(t);
  const float f = t - float(blurLevel);
  // The trilinear sampler's choice of levels.
  int32_t k = blurLevel < highest - 1 ? blurLevel : highest - 1;
  if (k < 0) k = 0;

  BlurTaps* columns = new (std::nothrow) BlurTaps[2 * size_t(l.width)];
  if (!columns) {
    SetResult(memFullErr);
    return false;
  }
  UnsharpPlan plan;
  plan.from = from;
  plan.blur = blurSource;
  plan.to = to;
  plan.amount = double(amount);
  plan.level = k;
  plan.f = f;
  plan.second = f != 0.0f && k + 1 <= highest;
  plan.columns[0] = columns;
  plan.columns[1] = columns + l.width;
  const TiledLevel& b0 = blurSource->levels[k];
  const TiledLevel& b1 = blurSource->levels[plan.second ? k + 1 : k];
  for (int32_t x = 0; x < l.width; ++x) {
    const float u = (float(x) + 0.5f) / float(l.width);
    plan.columns[0][x] = TapsAt(u * float(b0.width) - 0.5f, b0.lastX, b0.lastXf);
    plan.columns[1][x] = TapsAt(u * float(b1.width) - 0.5f, b1.lastX, b1.lastXf);
  }
  const bool done =
      RunTasks(BandCount(l.height), PoolTask{UnsharpBandTask, &plan}, state, context);
  delete[] columns;
  if (done && plan.failed.load(std::memory_order_relaxed)) {
    SetResult(memFullErr);
    return false;
  }
  return done;
}

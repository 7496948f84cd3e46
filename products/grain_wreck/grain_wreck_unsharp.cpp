// Grain Wreck's unsharp mask: level 0 pushed away from a trilinear blur taken from the
// source's pyramid, in row bands on the worker pool.
#include <cmath>
#include <new>

#include "glue/colour_convert.h"
#include "host/plugin_globals.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/worker_pool.h"
#include "products/grain_wreck/grain_wreck_pixels.h"

namespace {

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
};

// Columns are done a tile's width at a time, so every buffer of a band fits on the
// worker's stack (a fresh heap block costs the first touch of its pages).
constexpr int32_t kStrip = kImageTileSide;

// One blur row blended horizontally for the strip's level-0 columns: per column and
// channel, top = p0 + fx (p1 - p0), exactly the bilinear sampler's first step.
// Neighbouring level-0 rows share blur rows, so each is worked out once per strip and
// reused.
struct BlurRow {
  int32_t row;  // the blur level's row it holds, -1 for none
  float values[3 * kStrip];
};

template <class Px>
void BlendBlurRow(const UnsharpPlan& plan, int32_t level, const BlurTaps* columns, int32_t row,
                  int32_t x0, int32_t count, BlurRow* out) {
  out->row = row;
  for (int32_t i = 0; i < count; ++i) {
    const BlurTaps& tx = columns[x0 + i];
    int32_t p0[4], p1[4];
    Px::Load(TiledPixelAt(plan.blur, level, tx.a, row), p0);
    Px::Load(TiledPixelAt(plan.blur, level, tx.b, row), p1);
    float* v = out->values + 3 * i;
    for (int c = 0; c < 3; ++c) v[c] = float(p0[c]) + tx.f * float(p1[c] - p0[c]);
  }
}

// Makes `upper` hold blur row ty.a and `lower` row ty.b, reusing what they hold.
template <class Px>
void FetchBlurRows(const UnsharpPlan& plan, int32_t level, const BlurTaps* columns,
                   const BlurTaps& ty, int32_t x0, int32_t count, BlurRow** upper,
                   BlurRow** lower) {
  if ((*upper)->row == ty.a && (*lower)->row == ty.b) return;
  if ((*lower)->row == ty.a) {
    BlurRow* spare = *upper;
    *upper = *lower;
    *lower = spare;
  }
  if ((*upper)->row != ty.a) BlendBlurRow<Px>(plan, level, columns, ty.a, x0, count, *upper);
  if ((*lower)->row != ty.b) BlendBlurRow<Px>(plan, level, columns, ty.b, x0, count, *lower);
}

// The second bilinear step down the rows, truncated: plain loops over the strip's
// samples, which the compiler turns into the same operations four at a time.
void BlendDown(const float* top, const float* bottom, float fy, int32_t samples, int32_t* out) {
  for (int32_t j = 0; j < samples; ++j) out[j] = int32_t(top[j] + fy * (bottom[j] - top[j]));
}

template <class Px>
void UnsharpStrip(const UnsharpPlan& plan, int32_t y0, int32_t y1, int32_t x0, int32_t count) {
  const TiledLevel& l = plan.to->levels[0];
  const TiledLevel& b0 = plan.blur->levels[plan.level];
  const TiledLevel& b1 = plan.blur->levels[plan.second ? plan.level + 1 : plan.level];
  BlurRow rows[4];
  for (BlurRow& row : rows) row.row = -1;
  BlurRow* cached[4] = {&rows[0], &rows[1], &rows[2], &rows[3]};
  const int32_t samples = 3 * count;
  int32_t blur[3 * kStrip], next[3 * kStrip], source[3 * kStrip];
  for (int32_t y = y0; y < y1; ++y) {
    const float v = (float(y) + 0.5f) / float(l.height);
    const BlurTaps ty0 = TapsAt(v * float(b0.height) - 0.5f, b0.lastY, b0.lastYf);
    FetchBlurRows<Px>(plan, plan.level, plan.columns[0], ty0, x0, count, &cached[0], &cached[1]);
    BlendDown(cached[0]->values, cached[1]->values, ty0.f, samples, blur);
    if (plan.second) {
      const BlurTaps ty1 = TapsAt(v * float(b1.height) - 0.5f, b1.lastY, b1.lastYf);
      FetchBlurRows<Px>(plan, plan.level + 1, plan.columns[1], ty1, x0, count, &cached[2],
                        &cached[3]);
      BlendDown(cached[2]->values, cached[3]->values, ty1.f, samples, next);
      const float f = plan.f;
      for (int32_t j = 0; j < samples; ++j)
        blur[j] = int32_t(float(blur[j]) + f * float(next[j] - blur[j]));
    }
    const uint8_t* in = TiledPixelAt(plan.from, 0, x0, y);
    int32_t alpha[kStrip];
    for (int32_t i = 0; i < count; ++i) {
      int32_t p[4];
      Px::Load(in + i * Px::kBytes, p);
      source[3 * i] = p[0];
      source[3 * i + 1] = p[1];
      source[3 * i + 2] = p[2];
      alpha[i] = p[3];
    }
    const double amount = plan.amount;
    const double ceiling = double(Px::kCeiling);
    for (int32_t j = 0; j < samples; ++j) {
      // Limited to 0..ceiling and truncated (no number gives 0), as selections, so that
      // the compiler does two samples at a time.
      const int32_t difference = blur[j] - source[j];
      const double v = double(source[j]) - amount * double(difference);
      const double limited = v > 0.0 ? (v < ceiling ? v : ceiling) : 0.0;
      // Also for an unbounded amount, where inf x 0 is no number, a sample without a
      // difference stays.
      next[j] = difference == 0 ? source[j] : int32_t(limited);
    }
    uint8_t* out = TiledPixelAt(plan.to, 0, x0, y);
    for (int32_t i = 0; i < count; ++i)
      Px::Store(out + i * Px::kBytes, next[3 * i], next[3 * i + 1], next[3 * i + 2], alpha[i]);
  }
}

template <class Px>
void UnsharpRows(const UnsharpPlan& plan, int32_t y0, int32_t y1) {
  const int32_t width = plan.to->levels[0].width;
  for (int32_t x0 = 0; x0 < width; x0 += kStrip)
    UnsharpStrip<Px>(plan, y0, y1, x0, width - x0 < kStrip ? width - x0 : kStrip);
}

void UnsharpBandTask(void* context, int32_t band, const PoolStop&) {
  UnsharpPlan& plan = *static_cast<UnsharpPlan*>(context);
  const int32_t height = plan.to->levels[0].height;
  const int32_t y0 = band * kBandRows;
  const int32_t y1 = y0 + kBandRows < height ? y0 + kBandRows : height;
  if (plan.to->format == kTiledRgba8)
    UnsharpRows<PackedRgba8>(plan, y0, y1);
  else
    UnsharpRows<Rgba15>(plan, y0, y1);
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
  return done;
}

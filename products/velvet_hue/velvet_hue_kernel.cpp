// Velvet Hue's pixel work: a per-channel gamma curve, then a hue turn, a saturation
// factor and a luma change in the hue / saturation / perceptual-luma space, so that a
// hue turn keeps the perceived brightness.
//
// The work depends on each pixel's own colour alone, so it runs on planar rows: the
// render driver hands it rows of a final render or preview straight from the decoded
// samples (PointwiseRow), and an image render's tile cells go through the same rows.
#include "products/velvet_hue/velvet_hue_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "glue/colour_convert.h"
#include "glue/colour_convert_wide.h"
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/worker_pool.h"

namespace {

// The adjustment factors of one render, read from the settings.
struct Adjustments {
  float hueShift;    // -0.5 .. +0.5 of a turn
  float saturation;  // 0 .. 3
  float luma;        // 0 .. 2
};

Adjustments AdjustmentsOf(const SettingsRecord& settings) {
  Adjustments a;
  a.hueShift = float(settings.hue) * 0.01f - 0.5f;
  float k = float(settings.saturation) * 0.02f;
  if (k > 1.0f) k = 2.0f * (k - 1.0f) + 1.0f;
  a.saturation = k;
  a.luma = float(settings.luminance) * 0.02f;
  return a;
}

inline float GammaLookup(const float* table, float value) {
  // Truncation toward zero, then the table's range: above 1 gives 1, negative gives 0.
  float scaled = value * 1500.0f;
  int i = scaled >= 1500.0f ? 1500 : scaled > 0.0f ? int(scaled) : 0;
  return table[i];
}

// One pixel: its colour in, the adjusted colour out. The reference of AdjustPixels.
inline void AdjustPixel(const Adjustments& a, const float* gamma, float& red, float& green,
                        float& blue) {
  const float r = GammaLookup(gamma, red);
  const float g = GammaLookup(gamma, green);
  const float b = GammaLookup(gamma, blue);
  float h, s, luma;
  RgbToHsy(r, g, b, h, s, luma);
  h = h + a.hueShift + 1.0f;
  const float whole = h >= 0.0f ? float(int(h)) : float(int(h - 1.0f));
  h = h - whole;
  s = s * a.saturation;
  if (s > 1.0f) s = 1.0f;
  if (a.luma < 1.0f)
    luma = luma * a.luma;
  else
    luma = luma + (1.0f - luma) * (a.luma - 1.0f);
  HsyToRgb(h, s, luma, red, green, blue);
}

// GammaLookup's table index, lane by lane.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I GammaIndexWide(typename Lanes<N>::F value) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  const F scaled = value * 1500.0f;
  const I above = scaled > 0.0f;
  const I truncated = __builtin_convertvector(Pick<N>(above, scaled, F{}), I);
  return PickInt<N>(scaled >= 1500.0f, I{} + 1500, PickInt<N>(above, truncated, I{}));
}

// GammaLookup over the first `count` values of a row (a multiple of N), in place.
template <int N>
struct GammaRow {
  static void Apply(const float* table, float* values, int32_t count) {
    for (int32_t x = 0; x < count; x += N) {
      typename Lanes<N>::F v;
      __builtin_memcpy(&v, values + x, sizeof v);
      const typename Lanes<N>::I index = GammaIndexWide<N>(v);
      for (int k = 0; k < N; ++k) values[x + k] = table[index[k]];
    }
  }
};
#if defined(__x86_64__) || defined(__i386__)
// The table indices of eight values. The AVX2 function below hands it pointers only:
// a vector passed from AVX2 code to a function compiled without AVX would change the
// calling convention, which clang refuses; inlined, the indices never leave registers.
TALLOW_LANES_INLINE void GammaIndicesOfEight(const float* values, int32_t* indices) {
  Lanes<8>::F v;
  __builtin_memcpy(&v, values, sizeof v);
  const Lanes<8>::I index = GammaIndexWide<8>(v);
  __builtin_memcpy(indices, &index, sizeof index);
}

// Eight lanes run in AVX2 code only, which loads eight table entries in one instruction.
__attribute__((target("avx2"))) void GammaRowEightLanes(const float* table, float* values,
                                                        int32_t count) {
  for (int32_t x = 0; x < count; x += 8) {
    int32_t indices[8];
    GammaIndicesOfEight(values + x, indices);
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices));
    _mm256_storeu_ps(values + x, _mm256_i32gather_ps(table, index, 4));
  }
}
template <>
struct GammaRow<8> {
  static void Apply(const float* table, float* values, int32_t count) {
    GammaRowEightLanes(table, values, count);
  }
};
#endif

// N neighbouring pixels at once, their gamma curve already applied: the rest of
// AdjustPixel lane by lane, with the same bits.
template <int N>
TALLOW_LANES_INLINE void AdjustPixels(const Adjustments& a, typename Lanes<N>::F& red,
                                      typename Lanes<N>::F& green, typename Lanes<N>::F& blue) {
  typedef typename Lanes<N>::F F;
  F h, s, luma;
  RgbToHsyWide<N>(red, green, blue, h, s, luma);
  h = h + a.hueShift + 1.0f;
  h = h - Pick<N>(h >= 0.0f, Truncated<N>(h), Truncated<N>(h - 1.0f));
  s = s * a.saturation;
  s = Pick<N>(s > 1.0f, F{} + 1.0f, s);
  if (a.luma < 1.0f)
    luma = luma * a.luma;
  else
    luma = luma + (1.0f - luma) * (a.luma - 1.0f);
  HsyToRgbWide<N>(h, s, luma, red, green, blue);
}

// AdjustPixel over a row: the gamma curve over whole groups of N first, then the rest
// N at a time; a last partial group pixel by pixel.
template <int N>
TALLOW_LANES_INLINE void AdjustRowLanes(const Adjustments& a, const float* gamma, float* red,
                                        float* green, float* blue, int32_t count) {
  typedef typename Lanes<N>::F F;
  const int32_t whole = count - count % N;
  GammaRow<N>::Apply(gamma, red, whole);
  GammaRow<N>::Apply(gamma, green, whole);
  GammaRow<N>::Apply(gamma, blue, whole);
  for (int32_t x = 0; x < whole; x += N) {
    F r, g, b;
    __builtin_memcpy(&r, red + x, sizeof r);
    __builtin_memcpy(&g, green + x, sizeof g);
    __builtin_memcpy(&b, blue + x, sizeof b);
    AdjustPixels<N>(a, r, g, b);
    __builtin_memcpy(red + x, &r, sizeof r);
    __builtin_memcpy(green + x, &g, sizeof g);
    __builtin_memcpy(blue + x, &b, sizeof b);
  }
  for (int32_t x = whole; x < count; ++x) AdjustPixel(a, gamma, red[x], green[x], blue[x]);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void AdjustRowEightLanes(const Adjustments& a, const float* gamma, float* red, float* green,
                         float* blue, int32_t count) {
  AdjustRowLanes<8>(a, gamma, red, green, blue, count);
}

void AdjustRow(const RenderContext& context, float* red, float* green, float* blue,
               int32_t count) {
  const Adjustments a = AdjustmentsOf(context.settings);
  const float* gamma = context.state->gammaTable;
  if (context.eightLanes)
    AdjustRowEightLanes(a, gamma, red, green, blue, count);
  else
    AdjustRowLanes<4>(a, gamma, red, green, blue, count);
}

}  // namespace

void VelvetHueAdjustRow(const SettingsRecord& settings, const float* gamma, float* red,
                        float* green, float* blue, int32_t count, int lanes) {
  const Adjustments a = AdjustmentsOf(settings);
  if (lanes == 8 && EightLanesUsable()) {
    AdjustRowEightLanes(a, gamma, red, green, blue, count);
  } else if (lanes == 4) {
    AdjustRowLanes<4>(a, gamma, red, green, blue, count);
  } else {
    for (int32_t x = 0; x < count; ++x) AdjustPixel(a, gamma, red[x], green[x], blue[x]);
  }
}

namespace {

// An image render's tile: its cells' rows through the planar rows and back.
void RenderTile(RenderJob* job) {
  const VRect& r = job->grid.jobRect;
  float red[kJobTileSize], green[kJobTileSize], blue[kJobTileSize];
  const int32_t width = r.right - r.left;
  if (width <= 0 || width > kJobTileSize) return;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    float* cells = JobCell(job, r.left, y);
    if (!cells) continue;  // the job's rows always lie in its buffer; the analyzer cannot tell
    for (int32_t i = 0; i < width; ++i) {
      red[i] = cells[kCellFloats * i];
      green[i] = cells[kCellFloats * i + 1];
      blue[i] = cells[kCellFloats * i + 2];
    }
    AdjustRow(*job->context, red, green, blue, width);
    for (int32_t i = 0; i < width; ++i) {
      cells[kCellFloats * i] = red[i];
      cells[kCellFloats * i + 1] = green[i];
      cells[kCellFloats * i + 2] = blue[i];
    }
  }
}

}  // namespace

bool PrepareRender(StateRecord* state, RenderContext* context) {
  const float b = float(double(context->settings.gamma) * 0.008 + 0.1);
  for (int i = 0; i < kGammaTableSize; ++i) {
    const float t = float(i) / 1500.0f;
    state->gammaTable[i] = Bias(t, b);
  }
  context->pointwiseRow = AdjustRow;
  return true;
}

RenderJob* RunProductJob(RenderJob* job, int32_t kind) {
  if (job && kind == kJobKindRender) RenderTile(job);
  return job;
}

// Velvet Hue's colour depends on each input pixel: it always takes the whole way.
int32_t RunProductJobEntries(RenderJob*, uint8_t*, Colour*) { return 0; }

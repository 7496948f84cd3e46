// Velvet Hue's pixel work: a per-channel gamma curve, then a hue turn, a saturation
// factor and a luma change in the hue / saturation / perceptual-luma space, so that a
// hue turn keeps the perceived brightness.
#include "glue/colour_convert.h"
#include "glue/colour_convert_wide.h"
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/worker_pool.h"

namespace {

// Whether the tiles run eight lanes at a time (set before the workers start).
bool gEightLanes = false;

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

// One pixel's cell: its colour in, the adjusted colour out.
inline void AdjustPixel(const Adjustments& a, const float* gamma, float* cell) {
  const float red = GammaLookup(gamma, cell[0]);
  const float green = GammaLookup(gamma, cell[1]);
  const float blue = GammaLookup(gamma, cell[2]);
  float h, s, luma;
  RgbToHsy(red, green, blue, h, s, luma);
  h = h + a.hueShift + 1.0f;
  const float whole = h >= 0.0f ? float(int(h)) : float(int(h - 1.0f));
  h = h - whole;
  s = s * a.saturation;
  if (s > 1.0f) s = 1.0f;
  if (a.luma < 1.0f)
    luma = luma * a.luma;
  else
    luma = luma + (1.0f - luma) * (a.luma - 1.0f);
  HsyToRgb(h, s, luma, cell[0], cell[1], cell[2]);
}

// N neighbouring cells at once: AdjustPixel lane by lane, with the same bits.
template <int N>
TALLOW_LANES_INLINE void AdjustPixels(const Adjustments& a, const float* gamma, float* cell) {
  typedef typename Lanes<N>::F F;
  F red, green, blue;
  for (int k = 0; k < N; ++k) {
    red[k] = GammaLookup(gamma, cell[kCellFloats * k]);
    green[k] = GammaLookup(gamma, cell[kCellFloats * k + 1]);
    blue[k] = GammaLookup(gamma, cell[kCellFloats * k + 2]);
  }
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
  for (int k = 0; k < N; ++k) {
    cell[kCellFloats * k] = red[k];
    cell[kCellFloats * k + 1] = green[k];
    cell[kCellFloats * k + 2] = blue[k];
  }
}

template <int N>
TALLOW_LANES_INLINE void RenderTileLanes(RenderJob* job) {
  const Adjustments a = AdjustmentsOf(job->context->settings);
  const float* gamma = job->state->gammaTable;
  const VRect& r = job->grid.jobRect;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    float* cell = JobCell(job, r.left, y);
    if (!cell) continue;  // the job's rows always lie in its buffer; the analyzer cannot tell
    int32_t x = r.left;
    for (; x + N <= r.right; x += N, cell += N * kCellFloats) AdjustPixels<N>(a, gamma, cell);
    for (; x < r.right; ++x, cell += kCellFloats) AdjustPixel(a, gamma, cell);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RenderTileEightLanes(RenderJob* job) {
  RenderTileLanes<8>(job);
}
#else
void RenderTileEightLanes(RenderJob* job) { RenderTileLanes<8>(job); }
#endif

void RenderTile(RenderJob* job) {
  if (gEightLanes)
    RenderTileEightLanes(job);
  else
    RenderTileLanes<4>(job);
}

}  // namespace

bool PrepareRender(StateRecord* state, RenderContext* context) {
  const float b = float(double(context->settings.gamma) * 0.008 + 0.1);
  for (int i = 0; i < kGammaTableSize; ++i) {
    const float t = float(i) / 1500.0f;
    state->gammaTable[i] = Bias(t, b);
  }
  const VRect& w = context->workingRect;
  const int32_t width = w.right - w.left, height = w.bottom - w.top;
  state->bandCount = width > 0 && height > 0
                         ? ((width + 127) / 128) * ((height + 127) / 128)
                         : 0;
  state->bandsFinished = 0;
  gEightLanes = EightLanesUsable();
  return true;
}

RenderJob* RunProductJob(RenderJob* job, int32_t kind) {
  if (job && kind == kJobKindRender) RenderTile(job);
  return job;
}

// Velvet Hue's colour depends on each input pixel: it always takes the whole way.
int32_t RunProductJobEntries(RenderJob*, uint8_t*, Colour*) { return 0; }

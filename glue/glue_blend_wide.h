// The compose step's common cases on N pixels at once (N = 4 or 8), for the render
// loops: glue "normal" and the HSY glue modes color and luminance, of opaque, fully
// selected colour pixels within range, as the 8-bit or 16-bit samples they are stored
// as. Each lane gives the samples that ComposePixel and FloatToSample give
// (tests/glue/glue_blend_wide_test.cpp holds them to it); change both together.
#pragma once

#include "glue/colour_convert_wide.h"
#include "glue/glue_blend.h"
#include "glue/glue_catalogue.h"

// Whether a render's settings let ComposeWide take its pixels at all (the pixel half of
// the test is PlainLanes).
inline bool ComposeMayBeWide(const ComposeSettings& settings) {
  const int m = settings.glueMode;
  return (m == kGlueNormal || m == kGlueColor || m == kGlueLuminance) && !settings.checkerboard && !settings.targetIsFloat &&
         !settings.grey;
}

// The lanes whose compose reduces to the glue alone: ComposeIsPlainNormal's pixel test.
// Then no highlight spills, nothing is flattened or masked, and the alpha stays 1.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I PlainLanes(typename Lanes<N>::F red,
                                                    typename Lanes<N>::F green,
                                                    typename Lanes<N>::F blue,
                                                    typename Lanes<N>::F alpha,
                                                    typename Lanes<N>::F mask) {
  return (mask >= 1.0f) & (alpha >= 1.0f) & (red <= 1.0f) & (green <= 1.0f) & (blue <= 1.0f);
}

// The glue's 15-bit forms (glue_blend.cpp's ToFixed, TruncFixed, FromFixed, Luma).
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I FixedWide(typename Lanes<N>::F v) {
  typedef typename Lanes<N>::I I;
  const I above = v > 0.0f;
  const I steps = __builtin_convertvector(Pick<N>(above, v, typename Lanes<N>::F{}) * 32768.0f, I);
  return PickInt<N>(v >= 1.0f, I{} + kGlueOne, PickInt<N>(above, steps, I{}));
}
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I TruncFixedWide(typename Lanes<N>::F v) {
  typedef typename Lanes<N>::I I;
  const I inside = (v > -4.0f) & (v <= 4.0f);
  const I steps =
      __builtin_convertvector(Pick<N>(inside, v, typename Lanes<N>::F{}) * 32768.0f, I);
  const I outside = PickInt<N>(v > 4.0f, I{} + 4 * kGlueOne,
                               PickInt<N>(v < 0.0f, I{} - 4 * kGlueOne, I{}));
  return PickInt<N>(inside, steps, outside);
}
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F FromFixedWide(typename Lanes<N>::I v) {
  return __builtin_convertvector(v, typename Lanes<N>::F) * (1.0f / 32768.0f);
}
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I LumaFixedWide(typename Lanes<N>::I r,
                                                       typename Lanes<N>::I g,
                                                       typename Lanes<N>::I b) {
  return (150 * g + 77 * r + 28 * b) >> 8;
}

// The hue and saturation of one colour at the luma of another, back in 15 bits: color
// takes them from the filtered colour, luminance from the original.
template <int N>
TALLOW_LANES_INLINE void HueAtLumaWide(typename Lanes<N>::I hueR, typename Lanes<N>::I hueG,
                                       typename Lanes<N>::I hueB, typename Lanes<N>::I lumaR,
                                       typename Lanes<N>::I lumaG, typename Lanes<N>::I lumaB,
                                       typename Lanes<N>::I& r, typename Lanes<N>::I& g,
                                       typename Lanes<N>::I& b) {
  typedef typename Lanes<N>::F F;
  F h, s, l, fr, fg, fb;
  RgbToHslWide<N>(FromFixedWide<N>(hueR), FromFixedWide<N>(hueG), FromFixedWide<N>(hueB), h, s,
                  l);
  HsyToRgbWide<N>(h, s, FromFixedWide<N>(LumaFixedWide<N>(lumaR, lumaG, lumaB)), fr, fg, fb);
  r = TruncFixedWide<N>(fr);
  g = TruncFixedWide<N>(fg);
  b = TruncFixedWide<N>(fb);
}

// The same for a preview's render over the checkerboard, which ComposeRowWide finishes.
inline bool ComposeMayBeWideOverBoard(const ComposeSettings& settings) {
  const int m = settings.glueMode;
  return (m == kGlueNormal || m == kGlueColor || m == kGlueLuminance) && settings.checkerboard && !settings.grey;
}

// The glue of plain lanes (filtered f over original o, mode as ComposeMayBeWide allows)
// as 15-bit channels, limited to kGlueOne as the composed colour is to 1.
template <int N>
TALLOW_LANES_INLINE void ComposeWide(int mode, typename Lanes<N>::F fr, typename Lanes<N>::F fg,
                                     typename Lanes<N>::F fb, typename Lanes<N>::F orr,
                                     typename Lanes<N>::F og, typename Lanes<N>::F ob,
                                     typename Lanes<N>::I& r, typename Lanes<N>::I& g,
                                     typename Lanes<N>::I& b) {
  typedef typename Lanes<N>::I I;
  r = FixedWide<N>(fr);
  g = FixedWide<N>(fg);
  b = FixedWide<N>(fb);
  if (mode == kGlueColor) {
    HueAtLumaWide<N>(r, g, b, FixedWide<N>(orr), FixedWide<N>(og), FixedWide<N>(ob), r, g, b);
  } else if (mode == kGlueLuminance) {
    HueAtLumaWide<N>(FixedWide<N>(orr), FixedWide<N>(og), FixedWide<N>(ob), r, g, b, r, g, b);
  }
  const I one = I{} + kGlueOne;
  r = PickInt<N>(r > one, one, r);
  g = PickInt<N>(g > one, one, g);
  b = PickInt<N>(b > one, one, b);
}

// A composed 15-bit channel k (at most kGlueOne) as the sample FloatToSample(k / 32768,
// 255) gives: (k * 255 + 16384) >> 15 in integers, 0 below 0.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I FixedSample8Wide(typename Lanes<N>::I k) {
  k = PickInt<N>(k < 0, typename Lanes<N>::I{}, k);
  return ((k << 8) - k + 16384) >> 15;
}
// The same as a 16-bit sample (full range 32768): k itself, 0 below 0.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I FixedSample15Wide(typename Lanes<N>::I k) {
  return PickInt<N>(k < 0, typename Lanes<N>::I{}, k);
}

// FloatToSample(v, 255) lane by lane, in its double arithmetic.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I FloatSample8Wide(typename Lanes<N>::F v) {
  typedef typename Lanes<N>::D D;
  typedef typename Lanes<N>::I I;
  const D d = __builtin_convertvector(v, D) * 255.0 + 0.5;
  const auto inside = (d > 0.0) & (d < 255.0);  // not NaN either
  typedef decltype(inside) L;
  const I kept = __builtin_convertvector((D)((L)d & inside), I);
  return PickInt<N>(__builtin_convertvector(d >= 255.0, I), I{} + 255, kept);
}

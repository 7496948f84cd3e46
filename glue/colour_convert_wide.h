// The HSL and HSY conversions of colour_convert.h on N colours at once (N = 4 or 8), for
// kernels that run them on every pixel.
//
// Each lane performs the scalar form's operations on its own values, in the same order
// and precision; where the scalar form branches, both sides are computed and a mask
// picks one. A lane therefore gives the same bits as the scalar call, on every build
// (tests/glue/colour_convert_wide_test.cpp holds them to it). Change both together.
//
// The vectors are the compiler's generic ones: SSE2 code by default, and wider code
// inside a function compiled for a wider instruction set, which is why every function
// here is forced inline.
#pragma once

#include <cstdint>

template <int N>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  typedef double D __attribute__((vector_size(32)));
};
template <>
struct Lanes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));
  typedef double D __attribute__((vector_size(64)));
};

#define TALLOW_LANES_INLINE __attribute__((always_inline)) inline

// a where the mask is set, b elsewhere.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F Pick(typename Lanes<N>::I mask, typename Lanes<N>::F a,
                                              typename Lanes<N>::F b) {
  typedef typename Lanes<N>::I I;
  typedef typename Lanes<N>::F F;
  return (F)((mask & (I)a) | (~mask & (I)b));
}
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::I PickInt(typename Lanes<N>::I mask, typename Lanes<N>::I a,
                                                 typename Lanes<N>::I b) {
  return (mask & a) | (~mask & b);
}
// Truncation toward zero, as float(int32_t(x)); x must fit.
template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F Truncated(typename Lanes<N>::F x) {
  return __builtin_convertvector(__builtin_convertvector(x, typename Lanes<N>::I),
                                 typename Lanes<N>::F);
}

template <int N>
TALLOW_LANES_INLINE void RgbToHslWide(typename Lanes<N>::F r, typename Lanes<N>::F g,
                                      typename Lanes<N>::F b, typename Lanes<N>::F& h,
                                      typename Lanes<N>::F& s, typename Lanes<N>::F& l) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  const F zero = F{};
  F v = Pick<N>(r > g, r, g);
  v = Pick<N>(b > v, b, v);
  F m = Pick<N>(r < g, r, g);
  m = Pick<N>(b < m, b, m);
  l = (v + m) * 0.5f;
  const F delta = v - m;
  // The scalar form's two early returns, which leave hue and saturation 0.
  const I coloured = ~(l <= zero) & (delta > zero);
  s = Pick<N>(coloured, delta / Pick<N>(l <= 0.5f, v + m, 2.0f - v - m), zero);
  // The hue's six cases: which channel is the largest (red first, then green), and
  // whether the next one round is the smallest.
  const I redTop = r == v;
  const I greenTop = ~redTop & (g == v);
  const I rising = PickInt<N>(redTop, g == m, PickInt<N>(greenTop, b == m, r == m));
  const F other = Pick<N>(redTop, Pick<N>(rising, b, g),
                          Pick<N>(greenTop, Pick<N>(rising, r, b), Pick<N>(rising, g, r)));
  const F base = Pick<N>(redTop, Pick<N>(rising, zero + 5.0f, zero + 1.0f),
                         Pick<N>(greenTop, Pick<N>(rising, zero + 1.0f, zero + 3.0f),
                                 Pick<N>(rising, zero + 3.0f, zero + 5.0f)));
  const F q = (v - other) / delta;
  h = Pick<N>(coloured, Pick<N>(rising, base + q, base - q) * 0.16666667f, zero);
}

template <int N>
TALLOW_LANES_INLINE void HslToRgbWide(typename Lanes<N>::F h, typename Lanes<N>::F s,
                                      typename Lanes<N>::F l, typename Lanes<N>::F& r,
                                      typename Lanes<N>::F& g, typename Lanes<N>::F& b) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  const F zero = F{};
  const F v = Pick<N>(l <= 0.5f, l * (1.0f + s), l + s - l * s);
  const I lit = ~(v <= zero);
  const F m = l + l - v;
  const F sv = (v - m) / v;
  const F x = h * 6.0f;
  const typename Lanes<N>::I small = (x > -8388608.0f) & (x < 8388608.0f);
  const F whole = Pick<N>(small, Truncated<N>(Pick<N>(small, x, zero)), x);
  const F fract = x - whole;
  // Sextant 0..5; 0 from 6 on, 5 below 0 and for NaN.
  const I inRange = (whole >= zero) & (whole < 6.0f);
  const I sextant =
      PickInt<N>(inRange, __builtin_convertvector(Pick<N>(inRange, whole, zero), I),
                 PickInt<N>(whole >= 6.0f, I{}, I{} + 5));
  const F vsf = v * sv * fract;
  // Even sextants rise from m, odd ones fall from v; (r, g, b) is (v t m), (t v m),
  // (m v t), (m t v), (t m v), (v m t) in sextants 0 to 5.
  const F t = Pick<N>((sextant & 1) == 0, m + vsf, v - vsf);
  const I s0 = sextant == 0, s1 = sextant == 1, s2 = sextant == 2;
  const I s3 = sextant == 3, s4 = sextant == 4, s5 = sextant == 5;
  r = Pick<N>(lit, Pick<N>(s0 | s5, v, Pick<N>(s1 | s4, t, m)), zero);
  g = Pick<N>(lit, Pick<N>(s1 | s2, v, Pick<N>(s0 | s3, t, m)), zero);
  b = Pick<N>(lit, Pick<N>(s3 | s4, v, Pick<N>(s2 | s5, t, m)), zero);
}

template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F HueBrightnessWide(typename Lanes<N>::F h,
                                                           typename Lanes<N>::F s) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::D D;
  F r, g, b;
  HslToRgbWide<N>(h, s, F{} + 0.5f, r, g, b);
  const D weighted = 0.28 * __builtin_convertvector(r, D) + 0.52 * __builtin_convertvector(g, D) +
                     0.20 * __builtin_convertvector(b, D);
  return __builtin_convertvector(weighted, F);
}

template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F LightnessToLumaWide(typename Lanes<N>::F d,
                                                             typename Lanes<N>::F l) {
  return Pick<N>(l > 0.5f, d + (l - 0.5f) * 2.0f * (1.0f - d), l * 2.0f * d);
}

template <int N>
TALLOW_LANES_INLINE typename Lanes<N>::F LumaToLightnessWide(typename Lanes<N>::F d,
                                                             typename Lanes<N>::F y) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  const F zero = F{}, one = zero + 1.0f;
  d = Pick<N>(d < zero, zero, d);
  d = Pick<N>(d > one, one, d);
  const I upper = d < y;
  const F q = Pick<N>(upper, y - d, y) / Pick<N>(upper, one - d, d);
  const F lightness = Pick<N>(upper, q * 0.5f + 0.5f, q * 0.5f);
  return Pick<N>(y >= one, one, Pick<N>(y <= zero, zero, lightness));
}

template <int N>
TALLOW_LANES_INLINE void RgbToHsyWide(typename Lanes<N>::F r, typename Lanes<N>::F g,
                                      typename Lanes<N>::F b, typename Lanes<N>::F& h,
                                      typename Lanes<N>::F& s, typename Lanes<N>::F& y) {
  typename Lanes<N>::F l;
  RgbToHslWide<N>(r, g, b, h, s, l);
  y = LightnessToLumaWide<N>(HueBrightnessWide<N>(h, s), l);
}

template <int N>
TALLOW_LANES_INLINE void HsyToRgbWide(typename Lanes<N>::F h, typename Lanes<N>::F s,
                                      typename Lanes<N>::F y, typename Lanes<N>::F& r,
                                      typename Lanes<N>::F& g, typename Lanes<N>::F& b) {
  const typename Lanes<N>::F l = LumaToLightnessWide<N>(HueBrightnessWide<N>(h, s), y);
  HslToRgbWide<N>(h, s, l, r, g, b);
}

// Whether this processor (and its system) runs 8-lane AVX2 code. The calling thread asks
// once before the workers start.
inline bool EightLanesUsable() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

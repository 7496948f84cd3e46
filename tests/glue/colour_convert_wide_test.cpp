// The 4- and 8-lane conversions against the scalar ones, bit for bit: every lane of a
// wide call must give what the scalar call gives on the same values. The values cover
// the nominal range densely and its edges, and go past it (negative, above 1, huge,
// infinite, NaN), in every lane position.
#include "glue/colour_convert_wide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "glue/colour_convert.h"

namespace {

// The same bits, or both NaN: where two NaNs meet, which one comes out depends on the
// order the compiler gives the operands, in the scalar code as much as in the wide (the
// kernels never meet a NaN: their inputs come out of tables).
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Values that choose a branch of the scalar forms, and a few that no picture holds.
std::vector<float> EdgeValues() {
  const float inf = std::numeric_limits<float>::infinity();
  return {0.0f,   -0.0f, std::numeric_limits<float>::denorm_min(), 1.0f / 255, 0.25f,
          0.5f,   std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f), 0.75f,
          std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, 2.0f), 1.5f, 6.0f, -0.25f,
          -1.0f, 1e30f, -1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
}

// Triples: every combination of the edge values, 8-bit steps with ties between the
// channels (which decide the hue's case), and random values in and around 0..1.
std::vector<float> Triples() {
  std::vector<float> t;
  const std::vector<float> edges = EdgeValues();
  for (float a : edges)
    for (float b : edges)
      for (float c : edges) t.insert(t.end(), {a, b, c});
  for (int a = 0; a <= 255; a += 17)
    for (int b = 0; b <= 255; b += 15)
      for (int c = 0; c <= 255; c += 51)
        t.insert(t.end(), {float(a) / 255, float(b) / 255, float(c) / 255});
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> around(-0.25f, 1.25f);
  for (int i = 0; i < 60000; ++i)
    t.insert(t.end(), {around(random), around(random), around(random)});
  return t;
}

// Runs `wide` on groups of N triples and `scalar` on each, comparing the three outputs.
template <int N, typename Wide, typename Scalar>
void ExpectSameBits(const char* what, const std::vector<float>& triples, Wide wide,
                    Scalar scalar) {
  typedef typename Lanes<N>::F F;
  const size_t count = triples.size() / 3;
  int reported = 0;
  for (size_t start = 0; start + N <= count; start += N) {
    float lanes[3][N];
    for (int k = 0; k < N; ++k)
      for (int c = 0; c < 3; ++c) lanes[c][k] = triples[3 * (start + k) + c];
    F in[3], out[3];
    std::memcpy(in, lanes, sizeof in);
    wide(in, out);
    for (int k = 0; k < N; ++k) {
      const float* x = &triples[3 * (start + k)];
      float want[3];
      scalar(x, want);
      for (int c = 0; c < 3; ++c) {
        if (SameBits(out[c][k], want[c])) continue;
        ADD_FAILURE() << what << " (" << N << " lanes) of (" << x[0] << ", " << x[1] << ", "
                      << x[2] << "), output " << c << ": " << out[c][k] << " instead of "
                      << want[c];
        if (++reported == 5) return;
      }
    }
  }
}

template <int N>
void ExpectEveryConversion() {
  typedef typename Lanes<N>::F F;
  const std::vector<float> triples = Triples();
  ExpectSameBits<N>(
      "RgbToHsl", triples,
      [](const F* i, F* o) { RgbToHslWide<N>(i[0], i[1], i[2], o[0], o[1], o[2]); },
      [](const float* i, float* o) { RgbToHsl(i[0], i[1], i[2], o[0], o[1], o[2]); });
  ExpectSameBits<N>(
      "HslToRgb", triples,
      [](const F* i, F* o) { HslToRgbWide<N>(i[0], i[1], i[2], o[0], o[1], o[2]); },
      [](const float* i, float* o) { HslToRgb(i[0], i[1], i[2], o[0], o[1], o[2]); });
  ExpectSameBits<N>(
      "RgbToHsy", triples,
      [](const F* i, F* o) { RgbToHsyWide<N>(i[0], i[1], i[2], o[0], o[1], o[2]); },
      [](const float* i, float* o) { RgbToHsy(i[0], i[1], i[2], o[0], o[1], o[2]); });
  ExpectSameBits<N>(
      "HsyToRgb", triples,
      [](const F* i, F* o) { HsyToRgbWide<N>(i[0], i[1], i[2], o[0], o[1], o[2]); },
      [](const float* i, float* o) { HsyToRgb(i[0], i[1], i[2], o[0], o[1], o[2]); });
  ExpectSameBits<N>(
      "HueBrightness, LightnessToLuma, LumaToLightness", triples,
      [](const F* i, F* o) {
        o[0] = HueBrightnessWide<N>(i[0], i[1]);
        o[1] = LightnessToLumaWide<N>(i[1], i[2]);
        o[2] = LumaToLightnessWide<N>(i[1], i[2]);
      },
      [](const float* i, float* o) {
        o[0] = HueBrightness(i[0], i[1]);
        o[1] = LightnessToLuma(i[1], i[2]);
        o[2] = LumaToLightness(i[1], i[2]);
      });
}

TEST(WideConversions, FourLanesGiveTheScalarBits) { ExpectEveryConversion<4>(); }
TEST(WideConversions, EightLanesGiveTheScalarBits) { ExpectEveryConversion<8>(); }

#if defined(__x86_64__) || defined(__i386__)
// The kernels run eight lanes in AVX2 code where the processor has it: the same source
// compiled that way, here RgbToHsy and HsyToRgb, must give the scalar bits as well.
__attribute__((target("avx2"))) void HsyBothWaysInAvx2(const Lanes<8>::F* in,
                                                      Lanes<8>::F* out) {
  Lanes<8>::F h, s, y;
  RgbToHsyWide<8>(in[0], in[1], in[2], h, s, y);
  HsyToRgbWide<8>(h + 0.37f, s * 0.8f, y, out[0], out[1], out[2]);
}

TEST(WideConversions, EightLanesInAvx2CodeGiveTheScalarBits) {
  if (!EightLanesUsable()) GTEST_SKIP() << "no AVX2 here";
  ExpectSameBits<8>("RgbToHsy and back in AVX2", Triples(), HsyBothWaysInAvx2,
                    [](const float* i, float* o) {
                      float h, s, y;
                      RgbToHsy(i[0], i[1], i[2], h, s, y);
                      HsyToRgb(h + 0.37f, s * 0.8f, y, o[0], o[1], o[2]);
                    });
}
#endif

}  // namespace

// Velvet Hue against a plain reference of its pixel formula: the real module, through
// the test host, over a table of colours and settings, compared with the formula
// written out below on its own (hexcone HSL, the luma-weighted HSY space, the bias
// curve, the kernel's steps and the plain "normal" compose), in double precision.
// A stored picture of our own output cannot catch a wrong formula; this can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/filter_host.h"
#include "tests/support/test_support.h"

namespace {

// ---- the reference, written from the formulas, sharing no code with the plug-in -------

struct Rgb {
  double r, g, b;
};

void RefRgbToHsl(double r, double g, double b, double& h, double& s, double& l) {
  const double v = std::max({r, g, b}), m = std::min({r, g, b});
  h = 0;
  s = 0;
  l = (v + m) * 0.5;
  if (l <= 0) return;
  const double delta = v - m;
  if (!(delta > 0)) return;
  s = l <= 0.5 ? delta / (v + m) : delta / (2 - v - m);
  const double rc = (v - r) / delta, gc = (v - g) / delta, bc = (v - b) / delta;
  if (r == v)
    h = g == m ? 5 + bc : 1 - gc;
  else if (g == v)
    h = b == m ? 1 + rc : 3 - bc;
  else
    h = r == m ? 3 + gc : 5 - rc;
  h /= 6;
}

Rgb RefHslToRgb(double h, double s, double l) {
  const double v = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  if (v <= 0) return {0, 0, 0};
  const double m = 2 * l - v, sv = (v - m) / v;
  const double x = h * 6;
  const int n = int(x);
  const double fract = x - n;
  const int sextant = n >= 6 ? 0 : n;
  const double vsf = v * sv * fract, mid1 = m + vsf, mid2 = v - vsf;
  switch (sextant) {
    case 0: return {v, mid1, m};
    case 1: return {mid2, v, m};
    case 2: return {m, v, mid1};
    case 3: return {m, mid2, v};
    case 4: return {mid1, m, v};
    default: return {v, m, mid2};
  }
}

double RefHueBrightness(double h, double s) {
  const Rgb c = RefHslToRgb(h, s, 0.5);
  return 0.28 * c.r + 0.52 * c.g + 0.20 * c.b;
}

void RefRgbToHsy(const Rgb& c, double& h, double& s, double& y) {
  double l;
  RefRgbToHsl(c.r, c.g, c.b, h, s, l);
  const double d = RefHueBrightness(h, s);
  y = l > 0.5 ? d + (l - 0.5) * 2 * (1 - d) : l * 2 * d;
}

Rgb RefHsyToRgb(double h, double s, double y) {
  const double d = std::min(std::max(RefHueBrightness(h, s), 0.0), 1.0);
  double l;
  if (y >= 1)
    l = 1;
  else if (y <= 0)
    l = 0;
  else
    l = d < y ? (y - d) / (1 - d) * 0.5 + 0.5 : y / d * 0.5;
  return RefHslToRgb(h, s, l);
}

double RefBias(double t, double b) { return t == 0 ? 0 : std::pow(t, -std::log2(b)); }

struct Params {
  int gamma, hue, saturation, luminance;
};

// The kernel's steps for one pixel. The gamma curve is a table of 1501 entries indexed
// by truncation; its argument i / 1500 and the curve's b are single-precision values.
Rgb RefKernel(Rgb c, const Params& p) {
  const double shift = p.hue * 0.01 - 0.5;
  double k = p.saturation * 0.02;
  if (k > 1) k = 2 * (k - 1) + 1;
  const double m = p.luminance * 0.02;
  const float b = float(p.gamma * 0.008 + 0.1);
  for (double* v : {&c.r, &c.g, &c.b}) {
    const int i = std::min(std::max(int(*v * 1500), 0), 1500);
    *v = RefBias(float(i) / 1500.0f, b);
  }
  double h, s, y;
  RefRgbToHsy(c, h, s, y);
  h = h + shift + 1;
  h -= h >= 0 ? std::trunc(h) : std::trunc(h - 1);
  s = std::min(s * k, 1.0);
  y = m < 1 ? y * m : y + (1 - y) * (m - 1);
  return RefHsyToRgb(h, s, y);
}

// The compose step of a final render with glue "normal" for an opaque, selected pixel:
// into an integer image each channel is raised to 0, quantised to 1/32768 by truncation
// and lowered to 1, so a 16-bit sample is that 15-bit value itself; a float image takes
// the colour raised to 0 and nothing else.
double RefStore16(double v) { return std::min(std::trunc(std::max(v, 0.0) * 32768), 32768.0); }
double RefStoreFloat(double v) { return std::max(v, 0.0); }

// ---- the module through the test host --------------------------------------------------

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }

std::vector<DescriptorItem> Action(const Params& p) {
  return {EnumeratedItem(K("GLUE"), K("GLty"), K("GL01")), IntegerItem(K("0001"), p.gamma),
          IntegerItem(K("0002"), p.hue), IntegerItem(K("0003"), p.saturation),
          IntegerItem(K("0004"), p.luminance)};
}

// Colours as 16-bit samples (32768 = 1): the corners of the cube, greys, saturated and
// muted colours in every sextant, near-greys, and colours with one channel at an end.
const int kColours[][3] = {
    {0, 0, 0},          {32768, 32768, 32768}, {16384, 16384, 16384}, {1, 1, 1},
    {32767, 32767, 32767}, {32768, 0, 0},      {0, 32768, 0},         {0, 0, 32768},
    {32768, 32768, 0},  {0, 32768, 32768},     {32768, 0, 32768},     {29000, 9000, 3000},
    {26000, 24000, 5000}, {8000, 27000, 12000}, {4000, 20000, 30000}, {12000, 6000, 28000},
    {30000, 4000, 22000}, {20000, 18000, 17000}, {17000, 17100, 17200}, {3000, 2000, 2500},
    {31000, 30500, 29000}, {32768, 12000, 6000}, {500, 32768, 700},    {10000, 0, 32768},
    {22222, 11111, 5555}, {7777, 15555, 23333}, {1234, 5678, 9012},    {27000, 27000, 9000},
    {9000, 9000, 27000},  {16000, 30000, 30000},
};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// Neutral settings, each parameter alone at its ends and between, and mixtures.
const Params kSettings[] = {
    {50, 50, 50, 50},  {50, 20, 50, 50},  {50, 80, 50, 50}, {50, 0, 50, 50},
    {50, 100, 50, 50}, {0, 50, 50, 50},   {100, 50, 50, 50}, {25, 50, 50, 50},
    {50, 50, 0, 50},   {50, 50, 25, 50},  {50, 50, 75, 50}, {50, 50, 100, 50},
    {50, 50, 50, 0},   {50, 50, 50, 30},  {50, 50, 50, 70}, {50, 50, 50, 100},
    {30, 35, 85, 65},  {70, 95, 20, 40},  {15, 3, 60, 55},  {85, 62, 40, 30},
};

std::string ModulePath() { return ShippedModulePath(TALLOW_MODULE_DIR, true); }

class VelvetHueFormula : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadModule(host, ModulePath(), &error)) << error;
  }
  void TearDown() override {
    ForgetPluginState(host);
    UnloadModule(host);
  }
  TestHost host;

  // Runs the module on one row holding the given colours and checks every channel of
  // the result against the reference; `store` maps a reference channel to the sample
  // the image holds. Reports the count and the first sample beyond the tolerance.
  void Check(const std::vector<Rgb>& colours, int16_t depth, double tolerance,
             double (*store)(double)) {
    for (const Params& p : kSettings) {
      host.image = MakeHostImage(int32_t(colours.size()), 1, 3, depth);
      for (size_t x = 0; x < colours.size(); ++x) {
        const double full = depth == 16 ? 32768 : 1;
        WriteSample(host.image, int32_t(x), 0, 0, colours[x].r * full);
        WriteSample(host.image, int32_t(x), 0, 1, colours[x].g * full);
        WriteSample(host.image, int32_t(x), 0, 2, colours[x].b * full);
      }
      ASSERT_EQ(RunRecordedAction(host, Action(p)).result, noErr);
      int beyond = 0;
      std::string first;
      for (size_t x = 0; x < colours.size(); ++x) {
        const Rgb expected = RefKernel(colours[x], p);
        const double want[3] = {store(expected.r), store(expected.g), store(expected.b)};
        for (int16_t plane = 0; plane < 3; ++plane) {
          const double got = ReadSample(host.image, int32_t(x), 0, plane);
          const double off = std::fabs(got - want[plane]);
          if (off <= tolerance) continue;
          if (beyond++ == 0) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "first: colour (%.6g, %.6g, %.6g) plane %d: expected %.9g, got %.9g",
                          colours[x].r, colours[x].g, colours[x].b, plane, want[plane], got);
            first = text;
          }
        }
      }
      EXPECT_EQ(beyond, 0) << "gamma " << p.gamma << ", hue " << p.hue << ", saturation "
                           << p.saturation << ", luminance " << p.luminance << ": " << beyond
                           << " samples beyond " << tolerance << "; " << first;
    }
  }
};

std::vector<Rgb> TableColours() {
  std::vector<Rgb> colours;
  for (const auto& c : kColours)
    colours.push_back({c[0] / 32768.0, c[1] / 32768.0, c[2] / 32768.0});
  return colours;
}

// 16-bit samples are exact in the kernel's floats and i / 1500 is then exact too, so the
// gamma table's index is never in doubt; what remains is single-precision rounding in
// the colour conversions, which can flip the final truncation to 15 bits (by one step
// here). Allowed: 2 steps of 32768, where a wrong formula is off by tens or hundreds
// (a hue weight, the saturation curve above 1 or the gamma's b changed by 1% all fail).
TEST_F(VelvetHueFormula, SixteenBitImagesWithPlainNormalGlue) {
  Check(TableColours(), 16, 2, RefStore16);
}

// Float images take the kernel's colour without the glue; they may also hold channels
// beyond 0..1, which the gamma lookup treats as its ends. The single-precision kernel
// stays within 1e-6 of the reference here; allowed: 1e-5.
TEST_F(VelvetHueFormula, FloatImagesIncludingChannelsOutOfRange) {
  std::vector<Rgb> colours = TableColours();
  for (const Rgb& c : std::vector<Rgb>{{1.25, 0.5, 0.25}, {-0.1, 0.4, 0.8}, {2.0, -1.0, 0.6},
                                       {1.5, 1.5, 1.5}, {-0.5, -0.5, -0.5}})
    colours.push_back(c);
  Check(colours, 32, 1e-5, RefStoreFloat);
}

// The kernel runs neighbouring pixels of a row through its vector lanes, 4 or 8 at a
// time, and the rest of the row one by one. A pixel must come out with the same bits
// either way: in a float image 9 pixels wide, each row holds one colour 9 times, so the
// last pixel takes the one-by-one path and the others the lanes.
TEST_F(VelvetHueFormula, LanesAndSinglePixelsGiveTheSameBits) {
  std::vector<Rgb> colours = TableColours();
  for (int i = 0; i < 200; ++i)  // a spread of hues, saturations and lightnesses
    colours.push_back({(i * 37 % 101) / 100.0, (i * 59 % 103) / 102.0, (i * 83 % 107) / 106.0});
  colours.push_back({1.25, 0.5, 0.25});
  colours.push_back({-0.1, 0.4, 0.8});
  const int32_t width = 9, height = int32_t(colours.size());
  for (const Params& p : kSettings) {
    host.image = MakeHostImage(width, height, 3, 32);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        WriteSample(host.image, x, y, 0, colours[size_t(y)].r);
        WriteSample(host.image, x, y, 1, colours[size_t(y)].g);
        WriteSample(host.image, x, y, 2, colours[size_t(y)].b);
      }
    ASSERT_EQ(RunRecordedAction(host, Action(p)).result, noErr);
    int differing = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width - 1; ++x)
        for (int16_t plane = 0; plane < 3; ++plane) {
          const double alone = ReadSample(host.image, width - 1, y, plane);
          differing += ReadSample(host.image, x, y, plane) != alone;
        }
    EXPECT_EQ(differing, 0) << "gamma " << p.gamma << ", hue " << p.hue << ", saturation "
                            << p.saturation << ", luminance " << p.luminance;
  }
}

}  // namespace

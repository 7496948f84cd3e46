// The compose shortcuts against the full compose step: the plain-normal colour
// (ComposeIsPlainNormal / ComposePlainNormal) and the 8-bit and 16-bit samples the render
// loops write from it (PlainNormalSample8, PlainNormalSample15) must give the bits of
// ComposePixelInFull, and the shortcut must refuse every pixel whose full compose comes
// out otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "glue/glue_blend.h"

namespace {

// A final render into an 8-bit or 16-bit RGB image, glue "normal".
ComposeSettings FinalNormal() {
  ComposeSettings s = {};
  s.glueMode = 1;
  s.flattenTransparency = true;  // a flat layer
  return s;
}

// An original the glue "normal" must not look at; odd values so a leak shows.
const Colour kOriginal = {0.61f, 0.13f, 0.87f, 1.0f};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Text(const Colour& c) {
  char text[128];
  std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g, %.9g)", c.red, c.green, c.blue, c.alpha);
  return text;
}

// The 8-bit and 16-bit samples the general path writes for an opaque pixel, and the
// ones the render loops' shortcuts write, for a filtered colour the shortcut accepts.
void ExpectSameEightBitSamples(const Colour& filtered) {
  const ComposeSettings s = FinalNormal();
  ASSERT_TRUE(ComposeIsPlainNormal(s, filtered, 1.0f)) << Text(filtered);
  const Colour full = ComposePixelInFull(s, 5, 9, filtered, kOriginal, 1.0f);
  EXPECT_EQ(PlainNormalSample8(filtered.red), FloatToSample(full.red, 255)) << Text(filtered);
  EXPECT_EQ(PlainNormalSample8(filtered.green), FloatToSample(full.green, 255)) << Text(filtered);
  EXPECT_EQ(PlainNormalSample8(filtered.blue), FloatToSample(full.blue, 255)) << Text(filtered);
  EXPECT_EQ(FloatToSample(full.alpha, 255), 255) << Text(filtered);  // what the loop writes
  EXPECT_EQ(PlainNormalSample15(filtered.red), FloatToSample(full.red, 32768)) << Text(filtered);
  EXPECT_EQ(PlainNormalSample15(filtered.green), FloatToSample(full.green, 32768))
      << Text(filtered);
  EXPECT_EQ(PlainNormalSample15(filtered.blue), FloatToSample(full.blue, 32768)) << Text(filtered);
  EXPECT_EQ(FloatToSample(full.alpha, 32768), 32768) << Text(filtered);
}

// Every 8-bit value as the decoder reads it, v * (1 / 255): what a kernel that leaves a
// pixel alone hands back.
float EightBit(int v) { return float(v) * (1.0f / 255.0f); }

TEST(PlainNormalSample8, EveryEightBitValueInEachChannel) {
  for (int channel = 0; channel < 3; ++channel)
    for (int v = 0; v <= 255; ++v) {
      Colour c = {EightBit(37), EightBit(200), EightBit(121), 1.0f};
      (channel == 0 ? c.red : channel == 1 ? c.green : c.blue) = EightBit(v);
      ExpectSameEightBitSamples(c);
      // The neutral case: an untouched 8-bit sample comes back as itself.
      const float value = channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
      EXPECT_EQ(PlainNormalSample8(value), v);
    }
}

TEST(PlainNormalSample8, GridOfColours) {
  for (int r = 0; r <= 255; r += 15)
    for (int g = 0; g <= 255; g += 17)
      for (int b = 0; b <= 255; b += 15)
        ExpectSameEightBitSamples({EightBit(r), EightBit(g), EightBit(b), 1.0f});
}

// The shortcut's integer rounding holds for every 15-bit step a kernel can land on, and
// for the floats just either side of each, where the truncation to 15 bits decides;
// also either side of every 8-bit half step, where the rounding to 8 bits decides.
TEST(PlainNormalSample8, EveryFifteenBitStepAndItsNeighbours) {
  for (int k = 0; k <= 32768; ++k) {
    const float v = float(k) / 32768.0f;
    for (float x : {v, std::nextafter(v, 0.0f), std::nextafter(v, 2.0f)}) {
      if (x > 1.0f) continue;  // refused; see the refusal table
      ExpectSameEightBitSamples({x, 1.0f - x, x * 0.5f, 1.0f});
    }
  }
  for (int v = 0; v < 255; ++v) {
    const float half = (float(v) + 0.5f) / 255.0f;
    for (float x : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f)})
      ExpectSameEightBitSamples({x, x, x, 1.0f});
  }
}

// ComposePlainNormal against the full steps, all four channels bit for bit, at the ends
// of the range and around them. Channels above 1 are outside the shortcut: there the
// full step lets one over-bright channel spill into the others.
TEST(ComposePlainNormal, SameBitsAsTheFullComposeStep) {
  const float belowOne = std::nextafter(1.0f, 0.0f);
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float values[] = {0.0f,  -0.0f, tiny,  -tiny,      1.0f / 32768, 0.5f / 32768,
                          0.3f,  0.5f,  0.75f, 32767.0f / 32768, 32767.5f / 32768,
                          belowOne, 1.0f, -0.25f, -3.0f, -1e30f,
                          -std::numeric_limits<float>::infinity()};
  const ComposeSettings s = FinalNormal();
  for (float r : values)
    for (float g : values)
      for (float b : {0.0f, 0.3f, belowOne, 1.0f, -0.5f}) {
        for (float alpha : {1.0f, 1.25f}) {
          const Colour f = {r, g, b, alpha};
          ASSERT_TRUE(ComposeIsPlainNormal(s, f, 1.0f)) << Text(f);
          const Colour shortcut = ComposePlainNormal(f);
          const Colour full = ComposePixelInFull(s, 3, 4, f, kOriginal, 1.0f);
          EXPECT_TRUE(SameBits(shortcut.red, full.red) && SameBits(shortcut.green, full.green) &&
                      SameBits(shortcut.blue, full.blue) && SameBits(shortcut.alpha, full.alpha))
              << Text(f) << ": shortcut " << Text(shortcut) << ", full " << Text(full);
        }
      }
}

// The preview's shortcut against the full steps with the checkerboard, on both checker
// greys, bit for bit; and it refuses what the full steps treat otherwise.
TEST(ComposePreviewPlainNormal, SameBitsAsTheFullComposeStepOverTheCheckerboard) {
  ComposeSettings s = {};
  s.glueMode = 1;
  s.checkerboard = true;
  const float belowOne = std::nextafter(1.0f, 0.0f);
  const float values[] = {0.0f, -0.0f, 1.0f / 32768, 0.1f, 0.3f, 0.5f, 0.75f, 0.8f,
                          32767.0f / 32768, belowOne, 1.0f, -0.25f};
  for (float r : values)
    for (float g : values)
      for (float b : {0.0f, 0.2f, 0.8f, belowOne, 1.0f})
        for (const auto& at : {std::pair<int, int>{0, 0}, {8, 0}, {3, 13}, {21, 30}}) {
          const Colour f = {r, g, b, 1.0f};
          ASSERT_TRUE(ComposeIsPreviewPlainNormal(s, f, 1.0f)) << Text(f);
          const Colour shortcut = ComposePreviewPlainNormal(f, at.first, at.second);
          const Colour full = ComposePixelInFull(s, at.first, at.second, f, kOriginal, 1.0f);
          EXPECT_TRUE(SameBits(shortcut.red, full.red) && SameBits(shortcut.green, full.green) &&
                      SameBits(shortcut.blue, full.blue) && SameBits(shortcut.alpha, full.alpha))
              << Text(f) << " at " << at.first << "," << at.second << ": shortcut "
              << Text(shortcut) << ", full " << Text(full);
        }
  const Colour colour = {0.9f, 0.1f, 0.4f, 1.0f};
  EXPECT_FALSE(ComposeIsPreviewPlainNormal(s, colour, 0.5f));
  EXPECT_FALSE(ComposeIsPreviewPlainNormal(s, {0.9f, 0.1f, 0.4f, 0.25f}, 1.0f));
  EXPECT_FALSE(ComposeIsPreviewPlainNormal(s, {1.5f, 0.1f, 0.4f, 1.0f}, 1.0f));
  ComposeSettings final = s;
  final.checkerboard = false;
  EXPECT_FALSE(ComposeIsPreviewPlainNormal(final, colour, 1.0f));
  ComposeSettings multiply = s;
  multiply.glueMode = 9;
  EXPECT_FALSE(ComposeIsPreviewPlainNormal(multiply, colour, 1.0f));
}

TEST(ComposeIsPlainNormal, RefusesWhatTheShortcutWouldGetWrong) {
  struct Case {
    const char* what;
    ComposeSettings settings;
    Colour filtered;
    float mask;
  };
  auto with = [](void (*change)(ComposeSettings&)) {
    ComposeSettings s = FinalNormal();
    change(s);
    return s;
  };
  const Colour colour = {0.9f, 0.1f, 0.4f, 1.0f};
  const Case cases[] = {
      {"half selected", FinalNormal(), colour, 0.5f},
      {"unselected", FinalNormal(), colour, 0.0f},
      {"half transparent", FinalNormal(), {0.9f, 0.1f, 0.4f, 0.5f}, 1.0f},
      {"transparent", FinalNormal(), {0.9f, 0.1f, 0.4f, 0.0f}, 1.0f},
      {"grey image", with([](ComposeSettings& s) { s.grey = true; }), colour, 1.0f},
      {"float target", with([](ComposeSettings& s) { s.targetIsFloat = true; }),
       {0.3f, 0.1f, 0.4f, 1.0f}, 1.0f},
      {"preview of a half-selected pixel", with([](ComposeSettings& s) { s.checkerboard = true; }),
       colour, 0.5f},
      {"preview of a transparent pixel", with([](ComposeSettings& s) { s.checkerboard = true; }),
       {0.9f, 0.1f, 0.4f, 0.25f}, 1.0f},
      {"glue multiply", with([](ComposeSettings& s) { s.glueMode = 9; }), colour, 1.0f},
      {"red above 1", FinalNormal(), {1.5f, 0.1f, 0.4f, 1.0f}, 1.0f},
      {"blue above 1", FinalNormal(), {0.2f, 0.1f, 1.25f, 1.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ComposeIsPlainNormal(c.settings, c.filtered, c.mask)) << c.what;
    // Each refusal matters: the full step gives another colour than the shortcut would.
    const Colour full = ComposePixelInFull(c.settings, 9, 2, c.filtered, kOriginal, c.mask);
    const Colour shortcut = ComposePlainNormal(c.filtered);
    EXPECT_FALSE(full.red == shortcut.red && full.green == shortcut.green &&
                 full.blue == shortcut.blue && full.alpha == shortcut.alpha)
        << c.what << ": both give " << Text(full);
  }
  // The preview goes its own way to its 8-bit buffer, even where an opaque, selected
  // pixel's colour would be the same.
  ComposeSettings preview = FinalNormal();
  preview.checkerboard = true;
  EXPECT_FALSE(ComposeIsPlainNormal(preview, colour, 1.0f));
  // An internal image (no flattening: it holds transparency) takes the shortcut, and
  // gets the same colour as the full step.
  ComposeSettings image = FinalNormal();
  image.flattenTransparency = false;
  EXPECT_TRUE(ComposeIsPlainNormal(image, colour, 1.0f));
  const Colour full = ComposePixelInFull(image, 9, 2, colour, kOriginal, 1.0f);
  const Colour shortcut = ComposePlainNormal(colour);
  EXPECT_TRUE(full.red == shortcut.red && full.green == shortcut.green &&
              full.blue == shortcut.blue && full.alpha == shortcut.alpha);
}

}  // namespace

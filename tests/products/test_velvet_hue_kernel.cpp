// Velvet Hue's row work four and eight lanes wide against its pixel-by-pixel reference,
// bit for bit: every 8-bit colour under settings that take each branch of the
// adjustment, and 16-bit steps with values a little outside 0..1.
#include "products/velvet_hue/velvet_hue_kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "glue/colour_convert.h"
#include "glue/colour_convert_wide.h"
#include "render/state_record.h"

namespace {

struct Setting {
  int32_t hue, saturation, luminance, gamma;
};
// Saturation above 50 scales up (and clips), luminance below 50 darkens, above it
// lightens; the gamma values bend the curve both ways and leave it straight.
const Setting kSettings[] = {
    {62, 40, 55, 58}, {13, 100, 20, 90}, {97, 0, 100, 5}, {50, 50, 50, 50}};

std::vector<float> GammaTable(int32_t gamma) {
  std::vector<float> table(kGammaTableSize);
  const float b = float(double(gamma) * 0.008 + 0.1);
  for (int i = 0; i < kGammaTableSize; ++i) table[i] = Bias(float(i) / 1500.0f, b);
  return table;
}

// Runs the rows of `colours` (r, g, b triples) through the reference and the wide
// forms, in rows of an odd length so that every row ends in a partial group.
void ExpectSameBits(const std::vector<float>& colours, const char* what) {
  constexpr int32_t kRow = 125;
  const size_t count = colours.size() / 3;
  for (const Setting& set : kSettings) {
    SettingsRecord settings{};
    settings.hue = set.hue;
    settings.saturation = set.saturation;
    settings.luminance = set.luminance;
    settings.gamma = set.gamma;
    const std::vector<float> gamma = GammaTable(set.gamma);
    int reported = 0;
    for (size_t start = 0; start < count && reported < 5; start += kRow) {
      const int32_t n = int32_t(count - start < size_t(kRow) ? count - start : kRow);
      float planes[3][3][kRow];  // reference, 4 lanes, 8 lanes
      for (int form = 0; form < 3; ++form)
        for (int32_t i = 0; i < n; ++i)
          for (int c = 0; c < 3; ++c) planes[form][c][i] = colours[3 * (start + i) + c];
      const int lanes[3] = {1, 4, 8};
      for (int form = 0; form < 3; ++form)
        VelvetHueAdjustRow(settings, gamma.data(), planes[form][0], planes[form][1],
                           planes[form][2], n, lanes[form]);
      for (int form = 1; form < 3; ++form)
        for (int32_t i = 0; i < n && reported < 5; ++i)
          for (int c = 0; c < 3; ++c) {
            if (std::memcmp(&planes[form][c][i], &planes[0][c][i], sizeof(float)) == 0) continue;
            const float* in = &colours[3 * (start + i)];
            ADD_FAILURE() << what << ", " << lanes[form] << " lanes, settings " << set.hue << "/"
                          << set.saturation << "/" << set.luminance << "/" << set.gamma << ": ("
                          << in[0] << ", " << in[1] << ", " << in[2] << ") channel " << c
                          << " gives " << planes[form][c][i] << " instead of "
                          << planes[0][c][i];
            ++reported;
          }
    }
  }
}

TEST(VelvetHueKernel, WideRowsGiveTheReferenceBitsForEvery8BitColour) {
  if (!EightLanesUsable()) std::printf("no AVX2 here: the 8-lane form runs pixel by pixel\n");
  std::vector<float> colours;
  colours.reserve(size_t(3) << 24);
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b)
        colours.insert(colours.end(), {float(r) * (1.0f / 255.0f), float(g) * (1.0f / 255.0f),
                                       float(b) * (1.0f / 255.0f)});
  ExpectSameBits(colours, "8-bit colour");
}

TEST(VelvetHueKernel, WideRowsGiveTheReferenceBitsFor16BitStepsAndBeyond) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> step(0, 32768);
  std::uniform_real_distribution<float> around(-0.25f, 1.25f);
  std::vector<float> colours;
  for (int i = 0; i < 300000; ++i)
    colours.push_back(i % 4 == 3 ? around(random) : float(step(random)) * (1.0f / 32768.0f));
  ExpectSameBits(colours, "16-bit step or out of range");
}

}  // namespace

// The compose step's wide forms (glue_blend_wide.h) against ComposePixel and
// FloatToSample, sample for sample: 8-bit filtered colours (all of them eight lanes wide
// in a final render, every 13th group otherwise), each over an original that walks
// through every luma, in glue normal, color and luminance, as 8-bit and 16-bit samples
// of a final render and as 8-bit values over the preview's checkerboard.
#include "glue/glue_blend_wide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "glue/glue_blend.h"

namespace {

constexpr int kModes[] = {1, 15, 16};

float Unit8(uint32_t v) { return float(v & 255) * (1.0f / 255.0f); }

// The original under filtered colour c: the colour turned and stepped on, so that the
// originals of neighbouring colours differ and every luma comes up.
uint32_t OriginalOf(uint32_t c) { return ((c * 2654435761u) >> 8) & 0xffffff; }

// Every `step`-th group of N colours (1: every colour).
template <int N>
void ExpectSameSamples(bool preview, uint32_t step) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  ComposeSettings settings = {};
  settings.checkerboard = preview;
  settings.flattenTransparency = !preview;
  for (int mode : kModes) {
    settings.glueMode = mode;
    ASSERT_TRUE(preview ? ComposeMayBeWideOverBoard(settings) : ComposeMayBeWide(settings));
    int reported = 0;
    for (uint32_t start = 0; start < (1u << 24) && reported < 5; start += N * step) {
      F fr, fg, fb, orr, og, ob;
      for (int k = 0; k < N; ++k) {
        const uint32_t c = start + k, o = OriginalOf(c);
        fr[k] = Unit8(c >> 16), fg[k] = Unit8(c >> 8), fb[k] = Unit8(c);
        orr[k] = Unit8(o >> 16), og[k] = Unit8(o >> 8), ob[k] = Unit8(o);
      }
      I r, g, b;
      ComposeWide<N>(mode, fr, fg, fb, orr, og, ob, r, g, b);
      I wide[3];
      const int32_t x = int32_t(start % 4096), y = int32_t(start / 4096);
      if (preview) {
        I column;
        for (int k = 0; k < N; ++k) column[k] = x + k;
        const F board = Pick<N>(((column ^ y) & 8) == 0, F{} + 1.0f, F{} + 0.8f);
        wide[0] = FloatSample8Wide<N>(board + (FromFixedWide<N>(r) - board));
        wide[1] = FloatSample8Wide<N>(board + (FromFixedWide<N>(g) - board));
        wide[2] = FloatSample8Wide<N>(board + (FromFixedWide<N>(b) - board));
      } else {
        wide[0] = FixedSample8Wide<N>(r), wide[1] = FixedSample8Wide<N>(g),
        wide[2] = FixedSample8Wide<N>(b);
      }
      for (int k = 0; k < N && reported < 5; ++k) {
        const Colour f = {fr[k], fg[k], fb[k], 1.0f}, o = {orr[k], og[k], ob[k], 1.0f};
        const Colour c = ComposePixel(settings, x + k, y, f, o, 1.0f);
        const float channels[3] = {c.red, c.green, c.blue};
        const I fixed[3] = {r, g, b};
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t want8 = FloatToSample(channels[ch], 255);
          const int32_t want16 = FloatToSample(channels[ch], 32768);
          const int32_t got16 = FixedSample15Wide<N>(fixed[ch])[k];
          if (wide[ch][k] == want8 && (preview || got16 == want16)) continue;
          ADD_FAILURE() << N << " lanes, glue " << mode << (preview ? " over the board" : "")
                        << ", filtered " << std::hex << start + k << " over " << OriginalOf(start + k)
                        << std::dec << ", channel " << ch << ": " << wide[ch][k] << " / " << got16
                        << " instead of " << want8 << " / " << want16;
          ++reported;
        }
      }
    }
  }
}

TEST(WideCompose, FourLanesGiveTheSamplesOfAFinalRender) { ExpectSameSamples<4>(false, 13); }
TEST(WideCompose, EightLanesGiveTheSamplesOfAFinalRender) { ExpectSameSamples<8>(false, 1); }
TEST(WideCompose, FourLanesGiveThePreviewValues) { ExpectSameSamples<4>(true, 13); }
TEST(WideCompose, EightLanesGiveThePreviewValues) { ExpectSameSamples<8>(true, 13); }

}  // namespace

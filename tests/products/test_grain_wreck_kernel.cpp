// Grain Wreck's image operations against plain references written from their
// definitions (unsharp mask, edge strength, dither, the per-pixel level choice) on both
// working formats, and the unsharp mask's amount and blur level, which every build must
// compute to the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/image_access.h"
#include "render/image_sampling.h"
#include "render/render_driver.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/worker_pool.h"
#include "tests/support/test_support.h"

namespace {

// ---- amount and blur level ---------------------------------------------------------------

// sqrt(2^(radius x 0.09) + 1) rounded to float, for radius 0..100: the amount at sharpen
// 10. Worked out with an independent series for 2^x, not the product's function.
constexpr float kRootOfRadius[101] = {
    0x1.6a09e6p+0f, 0x1.6fd194p+0f, 0x1.75df5ep+0f, 0x1.7c35d2p+0f, 0x1.82d782p+0f,
    0x1.89c712p+0f, 0x1.910732p+0f, 0x1.989a9ep+0f, 0x1.a08424p+0f, 0x1.a8c69ap+0f,
    0x1.b164e8p+0f, 0x1.ba6204p+0f, 0x1.c3c0f8p+0f, 0x1.cd84d4p+0f, 0x1.d7b0c4p+0f,
    0x1.e248p+0f, 0x1.ed4dd4p+0f, 0x1.f8c59cp+0f, 0x1.025968p+1f, 0x1.088c7ap+1f,
    0x1.0efdd4p+1f, 0x1.15af52p+1f, 0x1.1ca2dcp+1f, 0x1.23da64p+1f, 0x1.2b57fp+1f,
    0x1.331d8cp+1f, 0x1.3b2d58p+1f, 0x1.438984p+1f, 0x1.4c344cp+1f, 0x1.553002p+1f,
    0x1.5e7f04p+1f, 0x1.6823c6p+1f, 0x1.7220cep+1f, 0x1.7c78b6p+1f, 0x1.872e2cp+1f,
    0x1.9243f4p+1f, 0x1.9dbce8p+1f, 0x1.a99bfap+1f, 0x1.b5e43p+1f, 0x1.c298aep+1f,
    0x1.cfbcacp+1f, 0x1.dd5382p+1f, 0x1.eb60ap+1f, 0x1.f9e792p+1f, 0x1.047602p+2f,
    0x1.0c38dep+2f, 0x1.143e54p+2f, 0x1.1c8866p+2f, 0x1.251928p+2f, 0x1.2df2c2p+2f,
    0x1.37176ap+2f, 0x1.40896cp+2f, 0x1.4a4b26p+2f, 0x1.545f08p+2f, 0x1.5ec796p+2f,
    0x1.69876cp+2f, 0x1.74a138p+2f, 0x1.8017cp+2f, 0x1.8bede2p+2f, 0x1.982692p+2f,
    0x1.a4c4dcp+2f, 0x1.b1cbe8p+2f, 0x1.bf3ef2p+2f, 0x1.cd2158p+2f, 0x1.db769p+2f,
    0x1.ea422ep+2f, 0x1.f987dep+2f, 0x1.04a5bap+3f, 0x1.0cc86ep+3f, 0x1.152e1p+3f,
    0x1.1dd8bap+3f, 0x1.26ca96p+3f, 0x1.3005dcp+3f, 0x1.398cdap+3f, 0x1.4361fp+3f,
    0x1.4d8792p+3f, 0x1.580046p+3f, 0x1.62cea6p+3f, 0x1.6df566p+3f, 0x1.79774ep+3f,
    0x1.855738p+3f, 0x1.91981ep+3f, 0x1.9e3d0ap+3f, 0x1.ab4924p+3f, 0x1.b8bfaap+3f,
    0x1.c6a3fap+3f, 0x1.d4f988p+3f, 0x1.e3c3e4p+3f, 0x1.f306c2p+3f, 0x1.0162f6p+4f,
    0x1.0982a6p+4f, 0x1.11e47ap+4f, 0x1.1a8a86p+4f, 0x1.2376f2p+4f, 0x1.2cabf8p+4f,
    0x1.362be4p+4f, 0x1.3ff91p+4f, 0x1.4a15fp+4f, 0x1.54850ap+4f, 0x1.5f48f4p+4f,
    0x1.6a645ep+4f,
};

// log2(n) as float(ln(n) x 1.442695), for n = radius + 1 = 1..101, from an independent
// series for ln. That series gave 2^-52 x 1.44 for n = 1 where the exact value is 0; a
// blend toward the next level by such a fraction rounds away, so either is the same
// picture, and 0 is what is kept.
constexpr float kBlurLevelOfN[101] = {
    0.0f, 0x1p+0f, 0x1.95c01ap+0f, 0x1p+1f, 0x1.2934fp+1f,
    0x1.4ae00cp+1f, 0x1.675768p+1f, 0x1.8p+1f, 0x1.95c01ap+1f, 0x1.a934fp+1f,
    0x1.bacea6p+1f, 0x1.cae00cp+1f, 0x1.d9a802p+1f, 0x1.e75768p+1f, 0x1.f414fcp+1f,
    0x1p+2f, 0x1.0598fep+2f, 0x1.0ae00cp+2f, 0x1.0fde0ap+2f, 0x1.149a78p+2f,
    0x1.191bbap+2f, 0x1.1d6754p+2f, 0x1.21820ap+2f, 0x1.257006p+2f, 0x1.2934fp+2f,
    0x1.2cd4p+2f, 0x1.305014p+2f, 0x1.33abb4p+2f, 0x1.36e928p+2f, 0x1.3a0a7ep+2f,
    0x1.3d118cp+2f, 0x1.4p+2f, 0x1.42d75ap+2f, 0x1.4598fep+2f, 0x1.48462cp+2f,
    0x1.4ae00cp+2f, 0x1.4d67aep+2f, 0x1.4fde0ap+2f, 0x1.524408p+2f, 0x1.549a78p+2f,
    0x1.56e222p+2f, 0x1.591bbap+2f, 0x1.5b47ecp+2f, 0x1.5d6754p+2f, 0x1.5f7a84p+2f,
    0x1.61820ap+2f, 0x1.637e62p+2f, 0x1.657006p+2f, 0x1.675768p+2f, 0x1.6934fp+2f,
    0x1.6b0904p+2f, 0x1.6cd4p+2f, 0x1.6e963ep+2f, 0x1.705012p+2f, 0x1.7201ccp+2f,
    0x1.73abb4p+2f, 0x1.754e12p+2f, 0x1.76e928p+2f, 0x1.787d38p+2f, 0x1.7a0a7ep+2f,
    0x1.7b9132p+2f, 0x1.7d118cp+2f, 0x1.7e8bcp+2f, 0x1.8p+2f, 0x1.816e78p+2f,
    0x1.82d75ap+2f, 0x1.843acep+2f, 0x1.8598fep+2f, 0x1.86f21p+2f, 0x1.88462cp+2f,
    0x1.899574p+2f, 0x1.8ae00cp+2f, 0x1.8c2616p+2f, 0x1.8d67aep+2f, 0x1.8ea4f6p+2f,
    0x1.8fde0ap+2f, 0x1.911308p+2f, 0x1.924406p+2f, 0x1.937124p+2f, 0x1.949a78p+2f,
    0x1.95c01ap+2f, 0x1.96e222p+2f, 0x1.9800a4p+2f, 0x1.991bbap+2f, 0x1.9a3376p+2f,
    0x1.9b47ecp+2f, 0x1.9c592ep+2f, 0x1.9d6754p+2f, 0x1.9e726ap+2f, 0x1.9f7a84p+2f,
    0x1.a07fb4p+2f, 0x1.a1820ap+2f, 0x1.a28194p+2f, 0x1.a37e62p+2f, 0x1.a47882p+2f,
    0x1.a57006p+2f, 0x1.a664f8p+2f, 0x1.a75768p+2f, 0x1.a8476p+2f, 0x1.a934fp+2f,
    0x1.aa2022p+2f,
};

std::string Bits(float v) {
  char text[48];
  std::snprintf(text, sizeof text, "%a", double(v));
  return text;
}

TEST(GrainWreckUnsharpNumbers, AmountIsTheRootTimesATenthOfSharpenForEveryParameter) {
  int wrong = 0;
  for (int32_t radius = 0; radius <= 100; ++radius) {
    EXPECT_EQ(Bits(UnsharpAmount(radius, 10)), Bits(kRootOfRadius[radius])) << "radius " << radius;
    for (int32_t sharpen = 0; sharpen <= 100; ++sharpen) {
      // The root is rounded to float, the product with sharpen x 0.1 formed in double.
      const float expected = float(double(kRootOfRadius[radius]) * (double(sharpen) * 0.1));
      const float got = UnsharpAmount(radius, sharpen);
      if (std::memcmp(&expected, &got, sizeof got) != 0 && ++wrong <= 5)
        ADD_FAILURE() << "radius " << radius << " sharpen " << sharpen << ": " << Bits(got)
                      << " instead of " << Bits(expected);
    }
  }
  EXPECT_EQ(wrong, 0);
  // A few amounts written out in full.
  struct Case {
    int32_t radius, sharpen;
    float amount;
  };
  for (const Case& c : {
           Case{30, 25, 0x1.b61ec4p+2f},
           Case{0, 100, 0x1.c48c6p+3f},
           Case{100, 100, 0x1.c4fd76p+7f},
           Case{55, 70, 0x1.3c567ep+5f},
           Case{85, 3, 0x1.10c8cap+2f},
           Case{15, 99, 0x1.2a695ap+4f},
           Case{47, 1, 0x1.c740a4p-2f},
           Case{100, 7, 0x1.fb595p+3f},
       }) {
    EXPECT_EQ(Bits(UnsharpAmount(c.radius, c.sharpen)), Bits(c.amount))
        << "radius " << c.radius << " sharpen " << c.sharpen;
  }
  EXPECT_EQ(UnsharpAmount(30, 0), 0.0f);
}

TEST(GrainWreckUnsharpNumbers, BlurLevelIsLog2OfRadiusPlusOne) {
  for (int32_t n = 1; n <= 101; ++n)
    EXPECT_EQ(Bits(UnsharpBlurLevel(n)), Bits(kBlurLevelOfN[n - 1])) << "n " << n;
  // Powers of two land on whole levels, so no second level is blended in.
  for (int32_t level = 0; level <= 6; ++level)
    EXPECT_EQ(UnsharpBlurLevel(1 << level), float(level)) << "n " << (1 << level);
}

// ---- images ------------------------------------------------------------------------------

uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// A working image of the pool's own making, released with the test.
struct ScratchImage {
  TiledImage image;
  ScratchImage(int32_t width, int32_t height, int32_t format) {
    std::memset(&image, 0, sizeof image);
    made = NewTiledImage(&image, width, height, format, 0);
  }
  ~ScratchImage() { FreeTiledImage(&image); }
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;
  bool made = false;
};

int32_t FullScale(const TiledImage& image) { return image.format == kTiledRgba8 ? 255 : 32768; }

// Every level filled on its own (the operations do not care whether the levels are
// reductions): ramps with a little noise for flat stretches, runs of black and of full
// scale, and plain noise, with red and blue running different ways. Alpha spreads over
// every order of magnitude, so that each of the level choice's halving thresholds has
// pixels on both sides.
void FillLevels(TiledImage* image, uint32_t seed) {
  const int32_t full = FullScale(*image);
  for (int32_t k = 0; k <= image->highestLevel; ++k) {
    const TiledLevel& l = image->levels[k];
    for (int32_t y = 0; y < l.height; ++y)
      for (int32_t x = 0; x < l.width; ++x) {
        const uint32_t at = Hash(uint32_t(y) * 65537u + uint32_t(x));
        const uint32_t h = Hash(seed ^ Hash(uint32_t(k) * 7919u + at));
        const uint32_t kind = Hash(seed + uint32_t((x / 5) * 31 + (y / 3) * 131 + k)) % 8;
        int32_t s[4];
        for (int c = 0; c < 3; ++c) {
          const uint32_t noise = Hash(h + uint32_t(c));
          const int32_t ramp = c == 0 ? int32_t(int64_t(x) * full / l.width)
                             : c == 2 ? int32_t(int64_t(y) * full / l.height)
                                      : int32_t(int64_t(x + y) * full / (l.width + l.height));
          if (kind == 0)
            s[c] = 0;
          else if (kind == 1)
            s[c] = full;
          else if (kind < 5)
            s[c] = std::min(full, std::max(0, ramp + int32_t(noise % 9) - 4));
          else
            s[c] = int32_t(noise % uint32_t(full + 1));
        }
        s[3] = int32_t((h % uint32_t(full + 1)) >> (Hash(h) % 13));
        WriteSamples(image, k, x, y, s[0], s[1], s[2], s[3]);
      }
  }
}

// The four samples of every pixel of a level.
std::vector<int32_t> LevelSamples(const TiledImage* image, int32_t k) {
  const TiledLevel& l = image->levels[k];
  std::vector<int32_t> samples(size_t(l.width) * l.height * 4);
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x)
      ReadSamples(image, k, x, y, &samples[(size_t(y) * l.width + x) * 4]);
  return samples;
}

// The number of samples that differ, the first few reported.
int CountDifferences(const std::vector<int32_t>& got, const std::vector<int32_t>& expected,
                     int32_t width, const std::string& what) {
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (got[i] == expected[i]) continue;
    if (++wrong <= 5) {
      const size_t pixel = i / 4;
      ADD_FAILURE() << what << ": pixel (" << pixel % size_t(width) << ", "
                    << pixel / size_t(width) << ") sample " << i % 4 << " is " << got[i]
                    << ", expected " << expected[i];
    }
  }
  return wrong;
}

// The plug-in with a run open, for its work buffers and its worker pool.
HostImage SmallHostImage() { return MakeHostImage(8, 8, 3, 8); }

struct Shape {
  int32_t width, height, format;
};

std::string Describe(const Shape& s) {
  return std::to_string(s.width) + " x " + std::to_string(s.height) + " format " +
         std::to_string(s.format);
}

// Wider and taller than a 512-pixel tile, several 64-row bands, and single rows and
// columns, in both formats.
const Shape kShapes[] = {{530, 520, kTiledRgba8}, {97, 203, kTiledRgba16},
                         {700, 1, kTiledRgba16}, {1, 300, kTiledRgba8}, {13, 9, kTiledRgba16}};

// ---- unsharp mask ------------------------------------------------------------------------

// Bilinear sample of level k at (px, py): the four neighbours with coordinates limited to
// the level, blended across and then down in float, truncated.
void BilinearReference(const TiledImage* image, int32_t k, float px, float py, int32_t out[3]) {
  const float x0 = std::floor(px), y0 = std::floor(py);
  const float fx = px - x0, fy = py - y0;
  const int32_t ix = int32_t(x0), iy = int32_t(y0);
  int32_t p00[4], p10[4], p01[4], p11[4];
  ReadSamples(image, k, ix, iy, p00);
  ReadSamples(image, k, ix + 1, iy, p10);
  ReadSamples(image, k, ix, iy + 1, p01);
  ReadSamples(image, k, ix + 1, iy + 1, p11);
  for (int c = 0; c < 3; ++c) {
    const float top = float(p00[c]) + fx * float(p10[c] - p00[c]);
    const float bottom = float(p01[c]) + fx * float(p11[c] - p01[c]);
    out[c] = int32_t(top + fy * (bottom - top));
  }
}

// Trilinear sample at level L with fraction f at (u, v): level k = min(L, N - 1), and
// when f is not 0 the next level blended in by f, truncated.
void TrilinearReference(const TiledImage* image, int32_t level, float f, float u, float v,
                        int32_t out[3]) {
  const int32_t last = image->highestLevel;
  const int32_t k = std::max(0, std::min(level, last - 1));
  const TiledLevel& lk = image->levels[k];
  BilinearReference(image, k, u * float(lk.width) - 0.5f, v * float(lk.height) - 0.5f, out);
  if (f == 0.0f || k + 1 > last) return;
  const TiledLevel& l1 = image->levels[k + 1];
  int32_t s1[3];
  BilinearReference(image, k + 1, u * float(l1.width) - 0.5f, v * float(l1.height) - 0.5f, s1);
  for (int c = 0; c < 3; ++c) out[c] = int32_t(float(out[c]) + f * float(s1[c] - out[c]));
}

// Level 0 pushed away from the blur of the same image: p - a (blur - p), truncated and
// limited to the sample ceiling; alpha kept.
std::vector<int32_t> UnsharpReference(const TiledImage* image, float amount, int32_t n) {
  const int32_t ceiling = FullScale(*image);
  float t = UnsharpBlurLevel(n);
  if (t > float(image->highestLevel)) t = float(image->highestLevel);
  const int32_t level = int32_t(t);
  const float f = t - float(level);
  const TiledLevel& l = image->levels[0];
  std::vector<int32_t> out(size_t(l.width) * l.height * 4);
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      const float u = (float(x) + 0.5f) / float(l.width);
      const float v = (float(y) + 0.5f) / float(l.height);
      int32_t blur[3], p[4];
      TrilinearReference(image, level, f, u, v, blur);
      ReadSamples(image, 0, x, y, p);
      int32_t* q = &out[(size_t(y) * l.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double sharpened = double(p[c]) - double(amount) * double(blur[c] - p[c]);
        q[c] = int32_t(std::min(double(ceiling), std::max(0.0, std::trunc(sharpened))));
      }
      q[3] = p[3];
    }
  return out;
}

TEST(GrainWreckKernel, UnsharpMaskMatchesItsDefinition) {
  InsidePlugin inside(SmallHostImage());
  struct Case {
    Shape shape;
    int32_t radius, sharpen;
  };
  // Blur levels with and without a fraction (radius 0 and 1 give whole levels 0 and 1),
  // levels past the image's last (the small images), amounts small and large enough to
  // push most samples to 0 or the ceiling.
  const Case cases[] = {
      {kShapes[0], 30, 25}, {kShapes[0], 0, 100}, {kShapes[0], 100, 100},
      {kShapes[1], 1, 50},  {kShapes[1], 55, 70}, {kShapes[1], 100, 7},
      {kShapes[2], 30, 25}, {kShapes[3], 85, 40}, {kShapes[4], 15, 99},
      {kShapes[4], 85, 3},
  };
  for (const Case& c : cases) {
    const std::string what = Describe(c.shape) + ", radius " + std::to_string(c.radius) +
                             ", sharpen " + std::to_string(c.sharpen);
    ScratchImage source(c.shape.width, c.shape.height, c.shape.format);
    ScratchImage sharp(c.shape.width, c.shape.height, c.shape.format);
    ASSERT_TRUE(source.made && sharp.made) << what;
    FillLevels(&source.image, uint32_t(c.radius * 101 + c.sharpen));
    const float amount = UnsharpAmount(c.radius, c.sharpen);
    ASSERT_TRUE(UnsharpLevel0(&source.image, &source.image, &sharp.image, amount, c.radius + 1,
                              gState))
        << what;
    EXPECT_EQ(CountDifferences(LevelSamples(&sharp.image, 0),
                               UnsharpReference(&source.image, amount, c.radius + 1),
                               c.shape.width, what),
              0);
  }
}

// ---- edge strength -----------------------------------------------------------------------

int32_t LumaReference(const TiledImage* image, int32_t k, int32_t x, int32_t y) {
  int32_t s[4];
  ReadSamples(image, k, x, y, s);  // limits the coordinates to the level
  return (77 * s[0] + 150 * s[1] + 28 * s[2]) >> 8;
}

// Colours kept; alpha = |Laplacian of the luma| limited to the ceiling.
std::vector<int32_t> EdgeReference(const TiledImage* image, int32_t k) {
  const int32_t ceiling = FullScale(*image);
  std::vector<int32_t> out = LevelSamples(image, k);
  const TiledLevel& l = image->levels[k];
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      const int32_t e = LumaReference(image, k, x, y - 1) + LumaReference(image, k, x, y + 1) +
                        LumaReference(image, k, x - 1, y) + LumaReference(image, k, x + 1, y) -
                        4 * LumaReference(image, k, x, y);
      out[(size_t(y) * l.width + x) * 4 + 3] = std::min(std::abs(e), ceiling);
    }
  return out;
}

TEST(GrainWreckKernel, EdgeStrengthOfEveryLevelMatchesItsDefinition) {
  InsidePlugin inside(SmallHostImage());
  for (const Shape& shape : kShapes) {
    ScratchImage original(shape.width, shape.height, shape.format);
    ScratchImage edges(shape.width, shape.height, shape.format);
    ASSERT_TRUE(original.made && edges.made) << Describe(shape);
    FillLevels(&original.image, 17);
    FillLevels(&edges.image, 17);
    ASSERT_TRUE(WriteEdgeStrengthAllLevels(&edges.image, gState)) << Describe(shape);
    for (int32_t k = 0; k <= edges.image.highestLevel; ++k) {
      const std::string what = Describe(shape) + ", level " + std::to_string(k);
      EXPECT_EQ(CountDifferences(LevelSamples(&edges.image, k), EdgeReference(&original.image, k),
                                 edges.image.levels[k].width, what),
                0);
    }
  }
}

// ---- dither ------------------------------------------------------------------------------

struct Weights {
  int32_t right, downBehind, down;
};
// The diffusion weights by t = min(v, 255 - v).
constexpr Weights kWeights[128] = {
    {13, 0, 5}, {13, 0, 5}, {21, 0, 10}, {7, 0, 4},
    {8, 0, 5}, {47, 3, 28}, {23, 3, 13}, {15, 3, 8},
    {22, 6, 11}, {43, 15, 20}, {7, 3, 3}, {501, 224, 211},
    {249, 116, 103}, {165, 80, 67}, {123, 62, 49}, {489, 256, 191},
    {81, 44, 31}, {483, 272, 181}, {60, 35, 22}, {53, 32, 19},
    {237, 148, 83}, {471, 304, 161}, {3, 2, 1}, {481, 314, 185},
    {354, 226, 155}, {1389, 866, 685}, {227, 138, 125}, {267, 158, 163},
    {327, 188, 220}, {61, 34, 45}, {627, 338, 505}, {1227, 638, 1075},
    {20, 10, 19}, {1937, 1000, 1767}, {977, 520, 855}, {657, 360, 551},
    {71, 40, 57}, {2005, 1160, 1539}, {337, 200, 247}, {2039, 1240, 1425},
    {257, 160, 171}, {691, 440, 437}, {1045, 680, 627}, {301, 200, 171},
    {177, 120, 95}, {2141, 1480, 1083}, {1079, 760, 513}, {725, 520, 323},
    {137, 100, 57}, {2209, 1640, 855}, {53, 40, 19}, {2243, 1720, 741},
    {565, 440, 171}, {759, 600, 209}, {1147, 920, 285}, {2311, 1880, 513},
    {97, 80, 19}, {335, 280, 57}, {1181, 1000, 171}, {793, 680, 95},
    {599, 520, 57}, {2413, 2120, 171}, {405, 360, 19}, {2447, 2200, 57},
    {11, 10, 0}, {158, 151, 3}, {178, 179, 7}, {1030, 1091, 63},
    {248, 277, 21}, {318, 375, 35}, {458, 571, 63}, {878, 1159, 147},
    {5, 7, 1}, {172, 181, 37}, {97, 76, 22}, {72, 41, 17},
    {119, 47, 29}, {4, 1, 1}, {4, 1, 1}, {4, 1, 1},
    {4, 1, 1}, {4, 1, 1}, {4, 1, 1}, {4, 1, 1},
    {4, 1, 1}, {4, 1, 1}, {65, 18, 17}, {95, 29, 26},
    {185, 62, 53}, {30, 11, 9}, {35, 14, 11}, {85, 37, 28},
    {55, 26, 19}, {80, 41, 29}, {155, 86, 59}, {5, 3, 2},
    {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2},
    {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2},
    {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2},
    {305, 176, 119}, {155, 86, 59}, {105, 56, 39}, {80, 41, 29},
    {65, 32, 23}, {55, 26, 19}, {335, 152, 113}, {85, 37, 28},
    {115, 48, 37}, {35, 14, 11}, {355, 136, 109}, {30, 11, 9},
    {365, 128, 107}, {185, 62, 53}, {25, 8, 7}, {95, 29, 26},
    {385, 112, 103}, {65, 18, 17}, {395, 104, 101}, {4, 1, 1},
};

std::vector<std::vector<int32_t>> PaletteReference(int32_t colors) {
  if (colors == 2)
    return {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},
            {0, 0, 255},     {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
  if (colors == 3)
    return {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {64, 64, 64}, {192, 192, 192}};
  return {{255, 255, 255}, {0, 0, 0}};
}

// Serpentine error diffusion of one level on 8-bit values, one error row of 16-bit
// errors with a spare entry past the right end.
std::vector<int32_t> DitherReference(const TiledImage* image, int32_t k, int32_t colors) {
  const bool fifteen = image->format == kTiledRgba16;
  const std::vector<std::vector<int32_t>> palette = PaletteReference(colors);
  const TiledLevel& l = image->levels[k];
  const int32_t width = l.width;
  std::vector<int32_t> out(size_t(width) * l.height * 4);
  std::vector<int16_t> errors(size_t(width + 1) * 3, 0);
  for (int32_t y = 0; y < l.height; ++y) {
    const bool leftToRight = y % 2 == 0;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t c = leftToRight ? i : width - 1 - i;
      const int32_t ahead = std::max(0, leftToRight ? c + 1 : c - 1);
      const int32_t behind = std::max(0, leftToRight ? c - 1 : c + 1);
      int32_t s[4], input[3], value[3];
      ReadSamples(image, k, c, y, s);
      for (int ch = 0; ch < 3; ++ch) {
        input[ch] = s[ch];
        if (fifteen)
          input[ch] = ((s[ch] + 1) & 0x8000) ? 255 : std::min(255, ((s[ch] + 1) >> 7) & 511);
        value[ch] = std::min(255, std::max(0, input[ch] + errors[size_t(c) * 3 + ch]));
      }
      int32_t best = 70000;
      size_t chosen = 0;
      for (size_t e = 0; e < palette.size(); ++e) {
        int32_t distance = 0;
        for (int ch = 0; ch < 3; ++ch)
          distance += (value[ch] - palette[e][ch]) * (value[ch] - palette[e][ch]);
        if (distance < best) {
          best = distance;
          chosen = e;
        }
      }
      const std::vector<int32_t>& q = palette[chosen];
      int32_t* o = &out[(size_t(y) * width + c) * 4];
      for (int ch = 0; ch < 3; ++ch)
        o[ch] = fifteen ? (q[ch] == 255 ? 32768 : (q[ch] << 7) | (q[ch] >> 1)) : q[ch];
      o[3] = s[3];
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t err = value[ch] - q[ch];
        const Weights& w = kWeights[std::min(input[ch], 255 - input[ch])];
        const int32_t sum = w.right + w.downBehind + w.down;
        int16_t& toAhead = errors[size_t(ahead) * 3 + ch];
        toAhead = int16_t(toAhead + err * w.right / sum);
        errors[size_t(c) * 3 + ch] = int16_t(err * w.down / sum);
        int16_t& toBehind = errors[size_t(behind) * 3 + ch];
        toBehind = int16_t(toBehind + err - err * w.right / sum - err * w.down / sum);
      }
    }
  }
  return out;
}

TEST(GrainWreckKernel, DitherOfEveryLevelMatchesItsDefinition) {
  InsidePlugin inside(SmallHostImage());
  for (const Shape& shape : kShapes) {
    ScratchImage sharp(shape.width, shape.height, shape.format);
    ScratchImage dither(shape.width, shape.height, shape.format);
    ASSERT_TRUE(sharp.made && dither.made) << Describe(shape);
    FillLevels(&sharp.image, 29);
    // 1, 3 and any other value search their palette; 2 is the colour cube's corners.
    for (int32_t colors : {1, 2, 3, 7}) {
      ASSERT_TRUE(DitherAllLevels(&sharp.image, &dither.image, colors, gState)) << Describe(shape);
      for (int32_t k = 0; k <= dither.image.highestLevel; ++k) {
        const std::string what = Describe(shape) + ", colors " + std::to_string(colors) +
                                 ", level " + std::to_string(k);
        EXPECT_EQ(CountDifferences(LevelSamples(&dither.image, k),
                                   DitherReference(&sharp.image, k, colors),
                                   dither.image.levels[k].width, what),
                  0);
      }
    }
  }
}

// The working dither is a palette image (one byte a pixel) whose alpha is the sharpened
// image's: it reads as the same colours and edge strengths as a dither into an image of
// the sharpened image's format, and the level choice renders the same cells from it.
TEST(GrainWreckKernel, PaletteDitherReadsAndRendersAsTheColourDither) {
  InsidePlugin inside(SmallHostImage());
  for (const Shape& shape : kShapes) {
    ScratchImage sharp(shape.width, shape.height, shape.format);
    ScratchImage colours(shape.width, shape.height, shape.format);
    ScratchImage entries(shape.width, shape.height, kTiledPalette8);
    ASSERT_TRUE(sharp.made && colours.made && entries.made) << Describe(shape);
    FillLevels(&sharp.image, 53);
    for (int32_t colors : {1, 2, 3}) {
      const std::string what = Describe(shape) + ", colors " + std::to_string(colors);
      ASSERT_TRUE(DitherAllLevels(&sharp.image, &colours.image, colors, gState)) << what;
      ASSERT_TRUE(DitherAllLevels(&sharp.image, &entries.image, colors, gState)) << what;
      for (int32_t k = 0; k <= sharp.image.highestLevel; ++k)
        EXPECT_EQ(CountDifferences(LevelSamples(&entries.image, k), LevelSamples(&colours.image, k),
                                   sharp.image.levels[k].width, what + ", level " + std::to_string(k)),
                  0);
      const VRect jobRect = {0, 0, std::min(shape.height, 40), std::min(shape.width, 70)};
      struct View {
        int32_t coarseness, range, scale;
      };
      for (const View& v : {View{0, 45, 1}, View{30, 10, 3}, View{0, 0, 2}}) {
        std::vector<float> cells[2];
        const TiledImage* dithers[2] = {&colours.image, &entries.image};
        for (int i = 0; i < 2; ++i) {
          RenderJob job;
          std::memset(&job, 0, sizeof job);
          job.grid.jobRect = jobRect;
          job.grid.bufferColumns = jobRect.right + 2;
          job.grid.bufferRows = jobRect.bottom + 2;
          cells[i].assign(size_t(job.grid.bufferColumns) * job.grid.bufferRows * kCellFloats, 0.0f);
          job.tileBuffer.memory = cells[i].data();
          RenderTile(&job, dithers[i], v.coarseness, v.range, v.scale, 0, 0);
        }
        EXPECT_TRUE(cells[0] == cells[1]) << what << ", coarseness " << v.coarseness << ", range "
                                          << v.range << ", scale " << v.scale;
      }
    }
  }
}

// ---- the per-pixel level choice ----------------------------------------------------------

struct View {
  int32_t coarseness, range, previewScale, panX, panY;
};

// From the base level of coarseness, up through coarser levels while the threshold,
// halved at every step, is not below the level's edge strength; the colour of the level
// where the climb stops, or of the last level.
void LevelChoiceReference(const TiledImage* dither, const View& view, int32_t x, int32_t y,
                          float rgb[3]) {
  const int32_t last = dither->highestLevel;
  const double base = std::trunc(double(view.coarseness) * 0.01 * double(last));
  int32_t k = int32_t(std::min(double(last), std::max(0.0, base)));
  float w = float(0.01 * double(view.range));
  int64_t xs = (int64_t(view.previewScale) * x + view.panX) >> k;
  int64_t ys = (int64_t(view.previewScale) * y + view.panY) >> k;
  Colour d = {0, 0, 0, 0};
  while (k <= last) {
    const TiledLevel& l = dither->levels[k];
    d = ReadColour(dither, k, int32_t(std::min<int64_t>(std::max<int64_t>(xs, 0), l.lastX)),
                   int32_t(std::min<int64_t>(std::max<int64_t>(ys, 0), l.lastY)));
    w *= 0.5f;
    ++k;
    xs >>= 1;
    ys >>= 1;
    if (w < d.alpha) break;
  }
  rgb[0] = d.red;
  rgb[1] = d.green;
  rgb[2] = d.blue;
}

TEST(GrainWreckKernel, LevelChoiceMatchesItsDefinition) {
  InsidePlugin inside(SmallHostImage());
  // Coarseness and range at and past their ends, preview scales with pans, a pan past
  // the image (every read limited to the edge) and a job away from the origin.
  struct Case {
    View view;
    VRect job;
  };
  const Case cases[] = {
      {{0, 45, 1, 0, 0}, {0, 0, 60, 70}},       {{0, 0, 1, 0, 0}, {3, 5, 40, 50}},
      {{30, 100, 1, 0, 0}, {0, 0, 64, 64}},     {{100, 45, 1, 0, 0}, {0, 0, 33, 47}},
      {{150, 250, 1, 0, 0}, {0, 0, 20, 20}},    {{-20, 60, 1, 0, 0}, {0, 0, 20, 30}},
      {{20, 60, 3, 17, 5}, {100, 200, 140, 260}}, {{10, 30, 2, 400, 900}, {0, 0, 50, 60}},
      {{55, 1, 4, 1, 3}, {7, 9, 31, 40}},
      // Pixel for pixel with a pan, across a tile's edge, from level 0 and from higher.
      {{0, 60, 1, 500, 3}, {0, 0, 20, 25}},     {{25, 30, 1, 37, 11}, {5, 7, 60, 90}},
  };
  for (const Shape& shape : kShapes) {
    ScratchImage dither(shape.width, shape.height, shape.format);
    ASSERT_TRUE(dither.made) << Describe(shape);
    FillLevels(&dither.image, 41);
    for (const Case& c : cases) {
      const int32_t width = c.job.right - c.job.left, height = c.job.bottom - c.job.top;
      RenderJob job;
      std::memset(&job, 0, sizeof job);
      job.grid.jobRect = c.job;
      job.grid.bufferColumns = width + 2;
      job.grid.bufferRows = height + 2;
      // Every float of the buffer distinct, so a write to the wrong place shows.
      std::vector<float> cells(size_t(width + 2) * (height + 2) * kCellFloats);
      for (size_t i = 0; i < cells.size(); ++i) cells[i] = -1.0f - float(i);
      const std::vector<float> before = cells;
      job.tileBuffer.memory = cells.data();
      RenderTile(&job, &dither.image, c.view.coarseness, c.view.range, c.view.previewScale,
                 c.view.panX, c.view.panY);
      int wrong = 0;
      for (int32_t y = c.job.top - 1; y <= c.job.bottom; ++y)
        for (int32_t x = c.job.left - 1; x <= c.job.right; ++x) {
          const float* cell = JobCell(&job, x, y);
          const float* old = before.data() + (cell - cells.data());
          float expected[kCellFloats];
          std::memcpy(expected, old, sizeof expected);  // margin, alpha and spare stay
          if (y >= c.job.top && y < c.job.bottom && x >= c.job.left && x < c.job.right)
            LevelChoiceReference(&dither.image, c.view, x, y, expected);
          if (std::memcmp(cell, expected, sizeof expected) != 0 && ++wrong <= 5)
            ADD_FAILURE() << Describe(shape) << ", coarseness " << c.view.coarseness
                          << ", range " << c.view.range << ", scale " << c.view.previewScale
                          << ": cell (" << x << ", " << y << ") is " << cell[0] << " "
                          << cell[1] << " " << cell[2] << " " << cell[3] << ", expected "
                          << expected[0] << " " << expected[1] << " " << expected[2] << " "
                          << expected[3];
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// An export renders into an internal image that need not have the host's size. Grain
// Wreck's pixels come from its pyramids of the whole filtered area, so an image of
// another size shows the whole area stretched over it: each of its pixels is the final
// render's pixel at the corresponding place (glue "normal" and an opaque picture, where
// the result does not depend on the pixel the image held).
TEST(GrainWreckInternalImage, AnImageOfAnotherSizeShowsTheWholeArea) {
  HostImage picture = MakeHostImage(150, 90, 3, 8);
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 150; ++x)
      for (int16_t p = 0; p < 3; ++p)
        WriteSample(picture, x, y, p, ((x / 7) * 37 + (y / 5) * 53 + p * 71) % 256);
  InsidePlugin inside(picture);
  gSettings->colors = 2;
  gSettings->coarseness = 20;
  gSettings->range = 30;
  ASSERT_EQ(RenderFinal({gSettings, gState}), noErr);
  ClearHostRects();
  HostAdvance();  // the host takes the last output back
  const HostImage final = inside.host.image;

  for (const auto& size : {std::pair<int32_t, int32_t>{100, 60}, {300, 181}, {150, 90}}) {
    TiledImage image{};
    ASSERT_TRUE(NewTiledImage(&image, size.first, size.second, kTiledRgba8, kTiledNoPyramid));
    for (int32_t y = 0; y < size.second; ++y)
      for (int32_t x = 0; x < size.first; ++x) WriteSamples(&image, 0, x, y, x % 256, 7, y % 256, 255);
    ASSERT_EQ(RenderIntoImage({gSettings, gState}, &image), noErr);
    int differing = 0;
    std::string first;
    for (int32_t y = 0; y < size.second; ++y)
      for (int32_t x = 0; x < size.first; ++x) {
        const int32_t ax = int32_t((int64_t(x) * 150 + 75) / size.first);
        const int32_t ay = int32_t((int64_t(y) * 90 + 45) / size.second);
        int32_t got[4];
        ReadSamples(&image, 0, x, y, got);
        for (int16_t p = 0; p < 3; ++p)
          if (got[p] != int32_t(ReadSample(final, ax, ay, p)) && differing++ == 0)
            first = std::to_string(x) + "," + std::to_string(y) + " plane " +
                    std::to_string(p) + ": " + std::to_string(got[p]) + " against " +
                    std::to_string(int(ReadSample(final, ax, ay, p)));
        EXPECT_EQ(got[3], 255);
      }
    EXPECT_EQ(differing, 0) << size.first << " x " << size.second << ", first at " << first;
    FreeTiledImage(&image);
  }
}

// In the preview a selection fades the result into the checkerboard, once, by the
// mask's value.
TEST(PreviewSelection, TheResultIsBlendedOverTheCheckerboardByTheMask) {
  HostImage picture = MakeHostImage(131, 77, 3, 8);
  std::vector<uint8_t> mask(size_t(131) * 77);
  const uint8_t levels[] = {0, 64, 128, 160, 255};
  for (int32_t y = 0; y < 77; ++y)
    for (int32_t x = 0; x < 131; ++x) {
      for (int16_t p = 0; p < 3; ++p) WriteSample(picture, x, y, p, (x * (p + 3) + y * 5) % 256);
      mask[size_t(y) * 131 + x] = levels[(x / 9 + y / 7) % 5];
    }
  EXPECT_EQ(PreviewSelectionMismatches(picture, mask, [](SettingsRecord* s) {
    s->colors = 2;
    s->coarseness = 15;
    s->glueMode = 12;
  }), "");
}

}  // namespace

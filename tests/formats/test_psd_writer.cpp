// The PSD writer on small pictures held in memory: section layout at each depth, the
// raw layer against the checkerboard composite, metadata blocks and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/byte_sink.h"
#include "formats/psd_writer.h"
#include "tests/formats/psd_layout.h"

namespace {

// An interleaved RGBA picture in the writer's sample type. It hands its rows out in
// pieces of at most kPiece pixels, as a tiled image does, so runs meet mid-row and
// mid-square.
template <typename T>
struct Picture {
  // Each call to PixelsAt hands out at most this many pixels, so every row is delivered in several
  // pieces.
  static constexpr int32_t kPiece = 5;
  int32_t width, height;
  std::vector<T> pixels;
  PsdSampleOrder order = kPsdRgbaOrder;
  Picture(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * h * 4) {}
  // Pixels are interleaved with four samples each, so pixel (x, y) starts at sample (y * width +
  // x) * 4. For example, (2, 1) in a 3-wide picture starts at sample 20.
  T* at(int32_t x, int32_t y) { return &pixels[(size_t(y) * width + x) * 4]; }
  // Matches the writer's pixelsAt callback. It returns the samples at (x, y) and stores in run how
  // many pixels can be read from there before the piece or row ends.
  static const void* PixelsAt(void* context, int32_t x, int32_t y, int32_t* run) {
    Picture* p = static_cast<Picture*>(context);
    // Runs end at the next multiple of kPiece, cut short at the row's end. At x = 7 the piece ends
    // at 10, so the run is 3. At x = 15 in a 17-wide row the piece would end at 20, so the run is
    // 2.
    const int32_t pieceEnd = (x / kPiece + 1) * kPiece;
    *run = (pieceEnd < p->width ? pieceEnd : p->width) - x;
    // The returned pointer is into the picture's own vector, so the picture must outlive the
    // write.
    return p->at(x, y);
  }
};

// Writes the picture at the given depth with fixed metadata into a memory sink and returns every
// byte the sink received, even when the write fails. If status is given, the write's result is
// stored there.
template <typename T>
std::vector<uint8_t> Write(Picture<T>& picture, int32_t bits, IoStatus* status = nullptr,
                           size_t limit = 0) {
  // Small metadata blobs that the writer copies as they are. The 7-byte IPTC blob is why resource
  // 1028 comes back with an odd size of 7.
  static const uint8_t kIptc[] = {0x1C, 2, 0, 0, 2, 0, 2};
  static const uint8_t kExif[] = {'M', 'M', 0, 42};
  // Value-initialising the document leaves every field not set below zero or null, so these writes
  // carry no ICC profile.
  PsdDocument d = {};
  d.width = picture.width;
  d.height = picture.height;
  d.bitsPerChannel = bits;
  d.pixelsAt = Picture<T>::PixelsAt;
  d.pixelContext = &picture;
  d.order = picture.order;
  d.url = "https://maker.example/";
  d.iptc = kIptc;
  d.iptcSize = sizeof kIptc;
  d.exif = kExif;
  d.exifSize = sizeof kExif;
  MemorySink memory;
  // Writes expected to succeed use a limit of 0. The failure test passes limits smaller than the
  // full output to make the sink run out.
  MemorySinkInit(&memory, limit);
  const IoStatus result = WritePsd(&memory.sink, d);
  if (status) *status = result;
  // The bytes belong to the sink, so they are copied out before MemorySinkFree releases them.
  std::vector<uint8_t> bytes(memory.bytes, memory.bytes + memory.size);
  MemorySinkFree(&memory);
  return bytes;
}

// Uses EXPECT rather than ASSERT, so a bad layout is reported with the reader's problem text while
// the test goes on checking fields.
PsdLayout Layout(const std::vector<uint8_t>& bytes) {
  PsdLayout p = ReadPsdLayout(bytes.data(), bytes.size());
  EXPECT_TRUE(p.ok) << p.problem;
  return p;
}

// Reads a big-endian 16-bit value from two bytes.
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

TEST(PsdWriter, ThreeByTwoEightBitDocument) {
  Picture<uint8_t> picture(3, 2);
  // Fills the samples with i * 7, wrapped to 8 bits. The loop below then sets every alpha to 255,
  // so the composite must equal the layer exactly.
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 7);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) picture.at(x, y)[3] = 255;
  const std::vector<uint8_t> bytes = Write(picture, 8);
  const PsdLayout p = Layout(bytes);
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.channels, 3);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.depth, 8);
  EXPECT_EQ(p.mode, 3);
  EXPECT_TRUE(p.colourModeData.empty());
  EXPECT_EQ(p.resourceOrder, (std::vector<uint16_t>{1001, 1005, 1011, 1016, 1035, 1028, 1058, 1024, 1026}));
  EXPECT_TRUE(p.taggedBlocks.empty());
  EXPECT_EQ(p.layerBottom, 2);
  EXPECT_EQ(p.layerRight, 3);
  // The layer's channels come alpha first (-1), then the three colours. So layerChannels[0] is
  // alpha and layerChannels[1..3] are red, green and blue.
  EXPECT_EQ(p.channelIds, (std::vector<int16_t>{-1, 0, 1, 2}));
  // Each channel is 6 one-byte samples plus 2 bytes before them, the same pattern as 2 * 27 + 2 in
  // the 16-bit test.
  EXPECT_EQ(p.channelLengths, (std::vector<uint32_t>{8, 8, 8, 8}));
  EXPECT_EQ(p.blendKey, "norm");
  EXPECT_EQ(p.opacity, 255);
  EXPECT_EQ(p.flags, 40);
  EXPECT_EQ(p.layerName, "layer 1");
  EXPECT_EQ(p.imageCompression, 0);
  // The header says three channels, yet the composite holds four planes: alpha follows the
  // colours.
  ASSERT_EQ(p.imageData.size(), 4u * 6u);  // four planes of 6 bytes and nothing after
  // Opaque pixels: layer and composite both hold the colours, planes in their order.
  for (int c = 0; c < 4; ++c) {
    // Maps RGBA sample c to its layer channel: alpha (3) goes to 0 and each colour moves up by
    // one.
    const int layerIndex = c == 3 ? 0 : c + 1;
    for (int i = 0; i < 6; ++i) {
      // Pixel i's sample c sits at i * 4 + c in the interleaved picture. The composite plane for c
      // starts at c * 6.
      EXPECT_EQ(p.layerChannels[layerIndex][i], picture.pixels[i * 4 + c]) << c << " " << i;
      EXPECT_EQ(p.imageData[c * 6 + i], picture.pixels[i * 4 + c]) << c << " " << i;
    }
  }
  // Fixed resources.
  EXPECT_EQ(p.resources.at(1001).size(), 120u);
  EXPECT_EQ(BE16(&p.resources.at(1001)[0]), 0x0028);
  EXPECT_EQ(p.resources.at(1005), (std::vector<uint8_t>{0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(p.resources.at(1011), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(p.resources.at(1016).size(), 112u);
  EXPECT_EQ(BE16(&p.resources.at(1016)[2]), 0xFFFF);
  EXPECT_EQ(BE16(&p.resources.at(1016)[24]), 1000);
  EXPECT_EQ(BE16(&p.resources.at(1016)[26]), 0);
  EXPECT_EQ(std::string(p.resources.at(1035).begin(), p.resources.at(1035).end()), "https://maker.example/");
  EXPECT_EQ(p.resources.at(1028).size(), 7u);  // odd: the reader stepped over its pad byte
  EXPECT_EQ(p.resources.at(1024), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(p.resources.at(1026), (std::vector<uint8_t>{0, 0}));
}

// Transparent and half-transparent pixels: the layer keeps them raw, the composite
// lays them over light (255) and dark (204) squares of 8 pixels.
TEST(PsdWriter, CompositeIsTheLayerOverTheCheckerboard) {
  Picture<uint8_t> picture(17, 10);  // odd: squares end mid-row and mid-column
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 17; ++x) {
      uint8_t* px = picture.at(x, y);
      px[0] = uint8_t(10 * x);
      px[1] = uint8_t(20 * y);
      px[2] = 77;
      // Alpha varies from pixel to pixel and wraps at 256. For example, (1, 0) gets 15 and (0, 1)
      // gets 9.
      px[3] = uint8_t((x * 15 + y * 9) % 256);
    }
  picture.at(0, 0)[3] = 0;
  picture.at(8, 0)[3] = 0;
  picture.at(16, 9)[3] = 0;  // dark: 16 ^ 9 has bit 3
  picture.at(3, 8)[3] = 0;   // dark
  picture.at(8, 8)[3] = 0;   // light again
  // Pixel (5, 5) is made fully opaque, so its composite keeps red 50 and green 100.
  picture.at(5, 5)[3] = 255;
  const PsdLayout p = Layout(Write(picture, 8));
  const size_t plane = 17 * 10;
  ASSERT_EQ(p.imageData.size(), 4 * plane);
  // The composite is planar: plane c, then row y, then column x, one byte each.
  auto composite = [&](int c, int32_t x, int32_t y) { return p.imageData[c * plane + y * 17 + x]; };
  struct Case {
    int32_t x, y;
    uint8_t expected;
  };
  // Clear pixels come out as the background in all four planes, alpha included, because the same
  // blend runs on the alpha sample.
  for (const Case& k : {Case{0, 0, 255}, Case{8, 0, 204}, Case{16, 9, 204}, Case{3, 8, 204},
                        Case{8, 8, 255}})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(composite(c, k.x, k.y), k.expected) << k.x << "," << k.y;
  EXPECT_EQ(composite(0, 5, 5), 50);
  EXPECT_EQ(composite(1, 5, 5), 100);
  // Every pixel, worked out apart from the writer's loop.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 17; ++x) {
      const uint8_t* px = picture.at(x, y);
      const int a = px[3];
      // Squares are 8 pixels wide and alternate light and dark. (8, 0) gives 1 + 0, which is dark.
      // (8, 8) gives 1 + 1 = 2, which is light.
      const int bg = (x / 8 + y / 8) % 2 ? 204 : 255;
      for (int c = 0; c < 4; ++c) {
        // The blend divides by 255 and truncates. With a = 255 it yields px[c] unchanged, and with
        // a = 0 it yields bg.
        ASSERT_EQ(composite(c, x, y), ((255 - a) * bg + px[c] * a) / 255) << x << "," << y;
        const int layerIndex = c == 3 ? 0 : c + 1;
        ASSERT_EQ(p.layerChannels[layerIndex][y * 17 + x], px[c]);
      }
    }
}

// Every sample of every plane against the plain formulas, for pictures whose samples
// lie in another order than RGBA, with opaque rows among the others, and for planes
// longer than the writer's chunk.
template <typename T>
void CheckEverySample(int32_t bits, int32_t width, int32_t height, PsdSampleOrder order) {
  SCOPED_TRACE(testing::Message() << bits << " bits, " << width << " x " << height);
  Picture<T> picture(width, height);
  picture.order = order;
  // Full intensity in memory is 255 for 8 bits and 32768 for 16 bits, so 16-bit samples span
  // 0..32768.
  const int32_t full = bits == 8 ? 255 : 32768;
  // sampleOf[c] is the position in the pixel where channel c (red, green, blue, alpha) is stored.
  const int sampleOf[4] = {order.red, order.green, order.blue, order.alpha};
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        // A linear congruential step. The low 8 bits are dropped before the value is reduced to
        // 0..full.
        seed = seed * 1103515245u + 12345u;
        int32_t v = int32_t((seed >> 8) % uint32_t(full + 1));
        // Every third column gets an extreme alpha: odd x is opaque and even x is clear. For
        // example, x = 3 is opaque and x = 6 is clear.
        if (c == 3 && x % 3 == 0) v = x % 2 ? full : 0;  // clear and opaque pixels too
        if (c == 3 && y % 4 == 1) v = full;             // and opaque rows
        picture.at(x, y)[sampleOf[c]] = T(v);
      }
  const PsdLayout p = Layout(Write(picture, bits));
  const size_t bytes = size_t(bits / 8), plane = size_t(width) * height * bytes;
  // 16-bit output carries a fifth composite plane; 8-bit output carries four.
  ASSERT_EQ(p.imageData.size(), (bits == 16 ? 5 : 4) * plane);
  auto sampleAt = [&](const uint8_t* b) { return bits == 8 ? int32_t(b[0]) : int32_t(BE16(b)); };
  // Maps the in-memory 0..32768 scale to the file's 0..65535. A value v becomes 2v, for example
  // 16384 becomes 32768, and 32768 becomes 65535.
  auto file16 = [](int32_t v) { return v >= 32768 ? 65535 : 2 * v; };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      const T* px = picture.at(x, y);
      const bool dark = (x / 8 + y / 8) % 2;
      for (int c = 0; c < 4; ++c) {
        const int32_t k = px[sampleOf[c]], a = px[sampleOf[3]];
        int32_t layer = k, composite;
        if (bits == 8) {
          composite = ((255 - a) * (dark ? 204 : 255) + k * a) / 255;
        } else {
          // Caps colour and alpha at 32768 before blending.
          const int32_t ka = k < 32768 ? k : 32768, aa = a < 32768 ? a : 32768;
          // 32640 and 26112 are 255 * 128 and 204 * 128 on the 32768 scale, and >> 15 divides by
          // 32768. A clear light pixel gives 32640, which file16 turns into 65280.
          composite = file16(((32768 - aa) * (dark ? 26112 : 32640) + ka * aa) >> 15);
          // At 16 bits the layer is converted to the file scale too, not written raw.
          layer = file16(k);
        }
        ASSERT_EQ(sampleAt(&p.layerChannels[c == 3 ? 0 : c + 1][i * bytes]), layer)
            << x << "," << y << " channel " << c;
        ASSERT_EQ(sampleAt(&p.imageData[c * plane + i * bytes]), composite)
            << x << "," << y << " channel " << c;
      }
    }
}

TEST(PsdWriter, EverySampleInAnyOrderAndPastTheChunk) {
  // Red is stored last and alpha first in each pixel here.
  CheckEverySample<uint8_t>(8, 17, 10, {3, 2, 1, 0});
  // 1500 * 700 one-byte samples come to 1,050,000 bytes per plane, past 1,048,576.
  CheckEverySample<uint8_t>(8, 1500, 700, kPsdRgbaOrder);  // a plane above 1 MiB
  CheckEverySample<uint16_t>(16, 9, 3, {1, 2, 3, 0});
  // 1100 * 500 two-byte samples come to 1,100,000 bytes per plane.
  CheckEverySample<uint16_t>(16, 1100, 500, {2, 1, 0, 3});
}

TEST(PsdWriter, SixteenBitDocumentHasFivePlanesAndTaggedLayers) {
  Picture<uint16_t> picture(9, 3);
  const uint16_t values[] = {0, 1, 16384, 32767, 32768};
  // Cycling five values across four samples per pixel lets every channel meet every value,
  // including 32767 and 32768.
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = values[i % 5];
  picture.at(0, 0)[3] = 0;
  // (0, 0) lies on a light square and (8, 0) on a dark one.
  picture.at(8, 0)[3] = 0;
  // Pixel (4, 1) is opaque and has index 1 * 9 + 4 = 13, which is checked below.
  picture.at(4, 1)[3] = 32768;
  const PsdLayout p = Layout(Write(picture, 16));
  EXPECT_EQ(p.depth, 16);
  EXPECT_EQ(p.channels, 4);
  EXPECT_EQ(p.taggedBlocks, (std::vector<std::string>{"Mt16", "Lr16"}));
  // Alpha comes first, like the colours at 2 * 27 samples plus 2 bytes.
  EXPECT_EQ(p.channelLengths, (std::vector<uint32_t>{2 * 27 + 2, 56, 56, 56}));
  EXPECT_EQ(p.flags, 40);
  const size_t plane = 2 * 27;
  ASSERT_EQ(p.imageData.size(), 5 * plane);
  // Raw layer samples: 2v, and 65535 for 1.0.
  const std::vector<uint8_t>& red = p.layerChannels[1];
  for (int i = 0; i < 27; ++i) {
    const uint16_t v = picture.pixels[i * 4];
    // For example, 32767 becomes 65534, while 32768 becomes 65535.
    EXPECT_EQ(BE16(&red[2 * i]), v == 32768 ? 65535 : 2 * v) << i;
  }
  auto composite = [&](int planeIndex, int i) { return BE16(&p.imageData[planeIndex * plane + 2 * i]); };
  for (int c = 0; c < 5; ++c) {
    // A clear pixel's composite is the background in every plane, doubled to the file scale.
    EXPECT_EQ(composite(c, 0), 2 * 32640) << c;  // light square
    EXPECT_EQ(composite(c, 8), 2 * 26112) << c;  // dark square
  }
  // An opaque pixel keeps its colour; the two alpha planes are the same.
  const uint16_t* px = picture.at(4, 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(composite(c, 13), px[c] == 32768 ? 65535 : 2 * px[c]);
  // Planes 3 and 4 both hold alpha, sample for sample.
  for (int i = 0; i < 27; ++i) EXPECT_EQ(composite(3, i), composite(4, i)) << i;
}

TEST(PsdWriter, FloatDocumentKeepsTheFloats) {
  Picture<float> picture(5, 3);
  // Samples start at -1 and rise by 0.25, so many lie outside 0..1. Both layer and composite must
  // still hold them unchanged, with no checkerboard blend.
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = float(i) * 0.25f - 1.0f;
  const PsdLayout p = Layout(Write(picture, 32));
  EXPECT_EQ(p.depth, 32);
  EXPECT_EQ(p.channels, 3);
  ASSERT_EQ(p.colourModeData.size(), 74u);
  EXPECT_EQ(BE16(&p.colourModeData[0]), 0x6864);
  EXPECT_EQ(BE16(&p.colourModeData[72]), 0x0000);
  EXPECT_EQ(p.resourceOrder, (std::vector<uint16_t>{1001, 1005, 1011, 1016, 1035, 1028, 1058, 1069,
                                                     1072, 1024, 1026}));
  EXPECT_EQ(p.resources.at(1069), (std::vector<uint8_t>{0, 1, 0, 0, 0, 12}));
  EXPECT_EQ(p.resources.at(1072), (std::vector<uint8_t>{1}));
  EXPECT_EQ(p.taggedBlocks, (std::vector<std::string>{"Mt32", "Lr32", "LMsk", "Pat3"}));
  EXPECT_EQ(p.flags, 8);
  // Four planes of 15 pixels, 4 bytes per float.
  ASSERT_EQ(p.imageData.size(), 4u * 15u * 4u);
  auto floatAt = [](const uint8_t* b) {
    // Samples are big-endian. The bytes are assembled into a word and copied into a float to keep
    // the exact bits.
    const uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 15; ++i) {
      const int layerIndex = c == 3 ? 0 : c + 1;
      EXPECT_EQ(floatAt(&p.imageData[(c * 15 + i) * 4]), picture.pixels[i * 4 + c]);
      EXPECT_EQ(floatAt(&p.layerChannels[layerIndex][i * 4]), picture.pixels[i * 4 + c]);
    }
}

TEST(PsdWriter, ProfileResourceOnlyWhenGiven) {
  Picture<uint8_t> picture(2, 2);
  const uint8_t profile[5] = {1, 2, 3, 4, 5};
  PsdDocument d = {};
  d.width = d.height = 2;
  d.bitsPerChannel = 8;
  d.pixelsAt = Picture<uint8_t>::PixelsAt;
  d.pixelContext = &picture;
  d.order = kPsdRgbaOrder;
  // The only test that sets a profile; Write leaves it null.
  d.icc = profile;
  d.iccSize = sizeof profile;
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  ASSERT_EQ(WritePsd(&memory.sink, d), kIoOk);
  const PsdLayout p = Layout(std::vector<uint8_t>(memory.bytes, memory.bytes + memory.size));
  MemorySinkFree(&memory);
  EXPECT_EQ(p.resources.at(1039), std::vector<uint8_t>(profile, profile + 5));
  // The profile resource takes position 5 in the resource order.
  EXPECT_EQ(p.resourceOrder[5], 1039);
}

TEST(PsdWriter, FailuresReportAndBadDocumentsWriteNothing) {
  Picture<uint8_t> picture(40, 30);
  IoStatus status;
  // The full size of a successful write sets the limits used below.
  const std::vector<uint8_t> whole = Write(picture, 8, &status);
  ASSERT_EQ(status, kIoOk);
  // A sink that fills up anywhere fails the write.
  for (size_t limit : {size_t(10), size_t(400), whole.size() - 1}) {
    Write(picture, 8, &status, limit);
    EXPECT_EQ(status, kIoWriteFailed) << limit;
  }
  // Depths it does not know, empty pictures and lengths past 32 bits: nothing at all.
  // Nor does a sample order that names a sample twice or one past the pixel.
  struct Case {
    int32_t width, height, bits;
    PsdSampleOrder order;
  };
  // Cases in order: unknown depth 24, zero width, zero height, 70000 * 70000 = 4.9e9 pixels (past
  // 32 bits), alpha sharing the blue sample, and an alpha position of 4, one past the pixel.
  for (const Case& c : {Case{40, 30, 24, kPsdRgbaOrder}, Case{0, 30, 8, kPsdRgbaOrder},
                        Case{40, 0, 8, kPsdRgbaOrder}, Case{70000, 70000, 8, kPsdRgbaOrder},
                        Case{40, 30, 8, {0, 1, 2, 2}}, Case{40, 30, 8, {0, 1, 2, 4}}}) {
    PsdDocument d = {};
    d.width = c.width;
    d.height = c.height;
    d.bitsPerChannel = c.bits;
    d.pixelsAt = Picture<uint8_t>::PixelsAt;
    d.pixelContext = &picture;
    d.order = c.order;
    MemorySink memory;
    MemorySinkInit(&memory, 0);
    EXPECT_EQ(WritePsd(&memory.sink, d), kIoWriteFailed) << c.width << " " << c.bits;
    // These documents are refused before a single byte reaches the sink.
    EXPECT_EQ(memory.size, 0u);
    MemorySinkFree(&memory);
  }
}

// One parsed IPTC dataset: its record byte, its number byte and its data.
struct Dataset {
  uint8_t record, number;
  std::string text;
};

// Parses datasets in the form 0x1C, record, number, big-endian length, data. It stops at the first
// byte that is not 0x1C or when fewer than 5 bytes remain. end receives the stop offset, so a
// trailing pad byte is left outside it.
std::vector<Dataset> Datasets(const std::vector<uint8_t>& b, size_t* end) {
  std::vector<Dataset> out;
  size_t i = 0;
  while (i + 5 <= b.size() && b[i] == 0x1C) {
    const size_t length = BE16(&b[i + 3]);
    out.push_back({b[i + 1], b[i + 2], std::string(b.begin() + i + 5, b.begin() + i + 5 + length)});
    i += 5 + length;
  }
  *end = i;
  return out;
}

TEST(PsdMetadata, IptcRecordWithAndWithoutKeywords) {
  // Starts empty, so the first record has only the five fixed datasets.
  PsdKeywords keywords = {};
  PsdIptcFields fields = {"https://maker.example/", "20240229", "Made with Velvet Hue", "Velvet Hue",
                          &keywords};
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  WritePsdIptc(&memory.sink, fields);
  std::vector<uint8_t> bytes(memory.bytes, memory.bytes + memory.size);
  MemorySinkFree(&memory);
  size_t end = 0;
  std::vector<Dataset> sets = Datasets(bytes, &end);
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(sets[0].number, 0);
  // The first dataset's data is the two bytes 0 and 2.
  EXPECT_EQ(sets[0].text, std::string("\0\2", 2));
  EXPECT_EQ(sets[1].number, 115);
  EXPECT_EQ(sets[2].number, 55);
  EXPECT_EQ(sets[2].text, "20240229");
  EXPECT_EQ(sets[3].number, 120);
  EXPECT_EQ(sets[4].number, 25);
  EXPECT_EQ(sets[4].text, "Velvet Hue");
  for (const Dataset& d : sets) EXPECT_EQ(d.record, 2);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // With an odd end, exactly one pad byte follows; with an even end, none does.
  EXPECT_EQ(bytes.size() - end, end % 2);  // one pad byte after an odd record

  // Keywords: case-blind duplicates, empty and too long ones are refused; 19 at most.
  EXPECT_TRUE(AddPsdKeyword(&keywords, "HDR"));
  // Refused because it differs from "HDR" only in case.
  EXPECT_FALSE(AddPsdKeyword(&keywords, "hdr"));
  EXPECT_FALSE(AddPsdKeyword(&keywords, ""));
  EXPECT_FALSE(AddPsdKeyword(&keywords, std::string(50, 'x').c_str()));
  // 49 characters is accepted; the 50 above is refused.
  EXPECT_TRUE(AddPsdKeyword(&keywords, std::string(49, 'x').c_str()));
  // A prefix of an existing keyword is not a duplicate.
  EXPECT_TRUE(AddPsdKeyword(&keywords, "HD"));
  // Adds well past the cap; the return value is ignored, as once the list is full further keywords
  // are refused.
  for (int i = 0; i < 30; ++i) AddPsdKeyword(&keywords, ("k" + std::to_string(i)).c_str());
  EXPECT_EQ(keywords.count, kPsdMaxKeywords);
  MemorySinkInit(&memory, 0);
  WritePsdIptc(&memory.sink, fields);
  bytes.assign(memory.bytes, memory.bytes + memory.size);
  MemorySinkFree(&memory);
  sets = Datasets(bytes, &end);
  // Keywords follow the five fixed datasets in the order they were added, so sets[6] is the
  // 49-character one.
  ASSERT_EQ(sets.size(), 5u + kPsdMaxKeywords);
  EXPECT_EQ(sets[5].text, "HDR");
  EXPECT_EQ(sets[7].text, "HD");
  EXPECT_EQ(bytes.size() % 2, 0u);
}

TEST(PsdMetadata, ExifBlockNamesTheSoftware) {
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  WritePsdExif(&memory.sink, "Grain Wreck");
  const std::vector<uint8_t> bytes(memory.bytes, memory.bytes + memory.size);
  MemorySinkFree(&memory);
  // The text entry's offset of 26 is 8 header bytes, plus a 2-byte count, a 12-byte entry and 4
  // bytes for the next-directory link. Its count of 12 is eleven characters plus the terminating
  // zero.
  const std::vector<uint8_t> expected = {
      'M', 'M', 0, 42, 0, 0, 0, 8,                       // header, directory at 8
      0, 1, 0x01, 0x31, 0, 2, 0, 0, 0, 12, 0, 0, 0, 26,  // one entry: 305, text, 12, at 26
      0, 0, 0, 0,                                        // no next directory
      'G', 'r', 'a', 'i', 'n', ' ', 'W', 'r', 'e', 'c', 'k', 0};
  EXPECT_EQ(bytes, expected);
}

}  // namespace

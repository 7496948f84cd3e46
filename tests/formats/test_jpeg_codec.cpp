// Tests of the JPEG codec: the streams it writes are read back with libjpeg directly
// (tables, sampling, size, pixels) and walked byte by byte (marker order); the reader is
// fed libjpeg's own streams, damaged streams and odd targets.
#include "formats/jpeg_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

const char kMakerComment[] = "https://tallowmere.example/";  // stored with its zero byte

// ---- pictures ----------------------------------------------------------------------------

struct Picture {
  // Pixels are stored row by row, each pixel taking channels bytes side by side.
  int32_t width;
  int32_t height;
  int32_t channels;
  Bytes pixels;

  // The view points into this picture's own vector, so the picture has to outlive every call that
  // uses it.
  JpegPixels View() { return JpegPixels{pixels.data(), width, height, channels}; }
  // Offset of the first channel of pixel (x, y); for width 40 and 3 channels, (2, 1) is at (40 +
  // 2) * 3 = 126. The size_t cast makes the product unsigned and as wide as size_t before it can
  // overflow int.
  uint8_t* At(int32_t x, int32_t y) { return &pixels[(size_t(y) * width + x) * channels]; }
};

// The size_t cast keeps width * height * channels from overflowing int.
Picture Blank(int32_t width, int32_t height, int32_t channels, uint8_t fill = 0) {
  return Picture{width, height, channels, Bytes(size_t(width) * height * channels, fill)};
}

// Gentle ramps, different per channel and direction, so flips and channel swaps show
// while JPEG keeps its error small. Grey pictures take the first channel's ramp.
uint8_t SmoothValue(int32_t x, int32_t y, int32_t c, int32_t width, int32_t height) {
  // Raising the divisors to at least 1 avoids dividing by zero when a side is one pixel; a
  // 1-pixel-wide picture gets 30 in every first channel.
  int32_t w = std::max(width - 1, 1), h = std::max(height - 1, 1);
  switch (c) {
    // Red rises from 30 to 200 across the width.
    case 0: return uint8_t(30 + 170 * x / w);
    // Green rises from 40 to 190 down the height.
    case 1: return uint8_t(40 + 150 * y / h);
    // Blue falls from 210 at the top left to 70 at the bottom right.
    default: return uint8_t(210 - 80 * x / w - 60 * y / h);
  }
}

Picture Smooth(int32_t width, int32_t height, int32_t channels) {
  Picture picture = Blank(width, height, channels);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < channels; ++c)
        picture.At(x, y)[c] = c == 3 ? uint8_t(x * 37 + y * 11) : SmoothValue(x, y, c, width, height);
  return picture;
}

// ---- writing -----------------------------------------------------------------------------

// Room for the picture plus any markers, so only the tests of the capacity hit it.
Bytes Compress(Picture& picture, int quality, const JpegMarkers* markers = nullptr) {
  // The 300000 extra bytes hold the largest markers these tests pass: three ICC parts of just over
  // 131000 bytes, or two 70000-byte blocks.
  size_t capacity = JpegStreamCapacity(picture.width, picture.height) + 300000;
  Bytes stream(capacity);
  size_t length = CompressJpeg(picture.View(), quality, markers, stream.data(), stream.size());
  // A length of 0 is the codec's failure result.
  EXPECT_GT(length, 0u);
  // Cut the buffer down to the bytes actually written.
  stream.resize(length);
  return stream;
}

// ---- reading back with libjpeg -----------------------------------------------------------

struct Trap {
  // The libjpeg error manager comes first, so the pointer libjpeg keeps in codec->err is also the
  // address of the Trap holding the jump buffer.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's error_exit, which by default ends the program, with a jump back to the setjmp
// in ReadWithLibjpeg.
void TrapExit(j_common_ptr codec) { longjmp(reinterpret_cast<Trap*>(codec->err)->jump, 1); }

// What libjpeg itself finds in a stream: size, sampling, the quantisation tables in
// natural order, how many symbols its AC Huffman tables hold, and the pixels as RGB (or
// grey for a one-component stream).
struct StreamFacts {
  // False when libjpeg raised an error anywhere while reading.
  bool ok;
  int32_t width, height, components;
  // Per component, for the first three components only; quantSlot is the table each component
  // uses.
  int hSampling[3], vSampling[3], quantSlot[3];
  // Tables 0 and 1 as libjpeg holds them; an absent table reads as zeros.
  uint16_t quant[2][64];
  // Number of symbols in AC Huffman tables 0 and 1.
  int acSymbols[2];
  // Decoded samples, 3 per pixel for colour and 1 for grey, row by row.
  Bytes pixels;
};

void ReadWithLibjpeg(const Bytes& stream, StreamFacts* facts) {
  // Zeroed first so a stream that fails early leaves no stray sampling values behind.
  memset(facts->hSampling, 0, sizeof(facts->hSampling));
  facts->ok = false;
  jpeg_decompress_struct codec;
  Trap trap;
  codec.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = TrapExit;
  // setjmp returns nonzero only when TrapExit has jumped here after an error; the codec is
  // destroyed and ok stays false.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&codec);
    return;
  }
  jpeg_create_decompress(&codec);
  jpeg_mem_src(&codec, stream.data(), (unsigned long)stream.size());
  jpeg_read_header(&codec, TRUE);
  facts->width = int32_t(codec.image_width);
  facts->height = int32_t(codec.image_height);
  facts->components = codec.num_components;
  // At most three components are kept, as the arrays have room for three.
  for (int c = 0; c < codec.num_components && c < 3; ++c) {
    facts->hSampling[c] = codec.comp_info[c].h_samp_factor;
    facts->vSampling[c] = codec.comp_info[c].v_samp_factor;
    facts->quantSlot[c] = codec.comp_info[c].quant_tbl_no;
  }
  for (int slot = 0; slot < 2; ++slot)
    for (int i = 0; i < 64; ++i)
      facts->quant[slot][i] = codec.quant_tbl_ptrs[slot] ? codec.quant_tbl_ptrs[slot]->quantval[i] : 0;
  for (int slot = 0; slot < 2; ++slot) {
    facts->acSymbols[slot] = 0;
    // bits[length] counts the codes of each length from 1 to 16, so their sum is the number of
    // symbols the table holds; the null check in the condition skips tables the stream lacks.
    for (int length = 1; length <= 16 && codec.ac_huff_tbl_ptrs[slot]; ++length)
      facts->acSymbols[slot] += codec.ac_huff_tbl_ptrs[slot]->bits[length];
  }
  jpeg_start_decompress(&codec);
  // output_components is 3 for a colour stream and 1 for a grey one, with the default output
  // colour space.
  size_t rowSize = size_t(codec.output_width) * codec.output_components;
  facts->pixels.assign(rowSize * codec.output_height, 0);
  while (codec.output_scanline < codec.output_height) {
    // Each scanline goes straight into its own row of the result.
    JSAMPROW row = &facts->pixels[codec.output_scanline * rowSize];
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  facts->ok = true;
}

// Wraps ReadWithLibjpeg so that an unreadable stream fails the calling test.
StreamFacts Inspect(const Bytes& stream) {
  StreamFacts facts;
  ReadWithLibjpeg(stream, &facts);
  EXPECT_TRUE(facts.ok) << "libjpeg could not read the stream";
  return facts;
}

// A grey JPEG as another program would write it.
Bytes GreyStreamFromLibjpeg(Picture& grey) {
  jpeg_compress_struct codec;
  jpeg_error_mgr errors;
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&codec, &out, &size);
  codec.image_width = JDIMENSION(grey.width);
  codec.image_height = JDIMENSION(grey.height);
  codec.input_components = 1;
  codec.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, 95, TRUE);
  jpeg_start_compress(&codec, TRUE);
  while (codec.next_scanline < codec.image_height) {
    // With one channel, the pixel at (0, y) is the start of row y.
    JSAMPROW row = grey.At(0, int32_t(codec.next_scanline));
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  Bytes stream(out, out + size);
  // jpeg_mem_dest allocated the output with malloc because it was handed a null pointer, so the
  // caller frees it after copying.
  free(out);
  return stream;
}

// ---- marker walk -------------------------------------------------------------------------

struct Segment {
  uint8_t marker;
  // The marker and the two length bytes are left out.
  Bytes payload;  // without the length field
};

// The segments between SOI and the first scan, as they stand in the bytes.
std::vector<Segment> HeaderSegments(const Bytes& stream) {
  std::vector<Segment> segments;
  EXPECT_TRUE(stream.size() >= 2 && stream[0] == 0xFF && stream[1] == 0xD8) << "no SOI";
  size_t at = 2;
  // Four bytes are needed to read a marker and its length.
  while (at + 4 <= stream.size()) {
    EXPECT_EQ(stream[at], 0xFF) << "no marker at " << at;
    if (stream[at] != 0xFF) break;
    uint8_t marker = stream[at + 1];
    // Length bytes 0x00 0x10 give 16, of which 14 are payload.
    size_t length = size_t(stream[at + 2]) << 8 | stream[at + 3];
    EXPECT_GE(length, 2u);
    // A length below 2 or past the end of the bytes ends the walk instead of reading beyond the
    // stream.
    if (length < 2 || at + 2 + length > stream.size()) break;
    segments.push_back(Segment{marker, Bytes(stream.begin() + at + 4, stream.begin() + at + 2 + length)});
    if (marker == 0xDA) break;  // SOS: entropy-coded data follows
    at += 2 + length;
  }
  return segments;
}

const uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp13 = 0xED, kCom = 0xFE;

// The markers the codec writes itself: JFIF, the comment and the three kinds of block; the rest of
// the header must not use them.
bool IsOurMarker(uint8_t marker) {
  return marker == kApp0 || marker == kApp1 || marker == kApp2 || marker == kApp13 || marker == kCom;
}

// Fills the block with a pattern seeded per kind, so blocks of different kinds differ, then lays
// the prefix over its start. The min lets a block be shorter than its prefix.
Bytes Prefixed(const char* prefix, size_t prefixSize, size_t totalSize, uint8_t seed) {
  Bytes block(totalSize);
  for (size_t i = 0; i < totalSize; ++i) block[i] = uint8_t(i * 7 + seed + (i >> 8));
  std::copy(prefix, prefix + std::min(prefixSize, totalSize), block.begin());
  return block;
}
// The prefix sizes are given explicitly because the literals contain zero bytes that a string
// length would stop at.
Bytes ExifBlock(size_t size) { return Prefixed("Exif\0\0MM", 8, size, 1); }
Bytes IptcBlock(size_t size) { return Prefixed("Photoshop 3.0\0" "8BIM\x04\x04", 20, size, 2); }
Bytes IccProfile(size_t size) { return Prefixed("", 0, size, 3); }

// Copies exactly size bytes, so Text("JFIF", 5) keeps the terminating zero.
Bytes Text(const char* text, size_t size) { return Bytes(text, text + size); }

// ---- tables ------------------------------------------------------------------------------

TEST(JpegTablesTest, DecileEightInFullAndTheFirstRowsOfOthers) {
  const uint8_t kLuminance8[64] = {
      2, 2, 2, 2, 3, 4,  5,  6,  2, 2, 2, 2, 3,  4,  5,  6,  2, 2, 2, 2, 4,  5,  7,  9,
      2, 2, 2, 4, 5, 7,  9,  12, 3, 3, 4, 5, 8,  13, 12, 12, 4, 4, 5, 7, 13, 12, 12, 12,
      5, 5, 7, 9, 12, 12, 12, 12, 6, 6, 9, 12, 12, 12, 12, 12};
  const uint8_t kChrominance8[64] = {
      3,  3,  5,  9,  10, 15, 15, 15, 3,  4,  6,  13, 14, 12, 12, 12, 5,  6,  9,  14, 12, 12,
      12, 12, 9,  13, 14, 12, 12, 12, 12, 12, 10, 14, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12,
      12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12};
  // The full tables of decile 8 are compared entry by entry.
  EXPECT_EQ(Bytes(JpegLuminanceTable(8), JpegLuminanceTable(8) + 64), Bytes(kLuminance8, kLuminance8 + 64));
  EXPECT_EQ(Bytes(JpegChrominanceTable(8), JpegChrominanceTable(8) + 64),
            Bytes(kChrominance8, kChrominance8 + 64));

  struct FirstRows {
    int decile;
    Bytes luminance, chrominance;  // the first 16 entries
  };
  const FirstRows kRows[] = {
      {0, {20, 17, 26, 41, 51, 39, 34, 17, 17, 18, 24, 39, 28, 23, 12, 12},
       {21, 26, 33, 34, 20, 20, 17, 17, 26, 29, 24, 14, 14, 12, 12, 12}},
      {4, {8, 6, 6, 8, 12, 14, 16, 17, 6, 6, 6, 8, 13, 10, 12, 12},
       {9, 8, 9, 11, 14, 17, 17, 17, 8, 13, 9, 11, 14, 12, 12, 12}},
      {9, {1, 1, 1, 1, 2, 2, 2, 3, 1, 1, 1, 1, 1, 2, 2, 3}, {1, 1, 2, 4, 7, 8, 8, 8, 1, 2, 3, 5, 8, 8, 8, 8}},
      {10, Bytes(16, 1), {1, 1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 3}},
  };
  // The other deciles are checked on their first 16 entries only.
  for (const FirstRows& rows : kRows) {
    SCOPED_TRACE(rows.decile);
    EXPECT_EQ(Bytes(JpegLuminanceTable(rows.decile), JpegLuminanceTable(rows.decile) + 16), rows.luminance);
    EXPECT_EQ(Bytes(JpegChrominanceTable(rows.decile), JpegChrominanceTable(rows.decile) + 16),
              rows.chrominance);
  }

  // Coarse to fine: every decile quantises less in total than the one below it, and no
  // entry is 0 (libjpeg would refuse it).
  auto total = [](const uint8_t* table) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += table[i];
    return sum;
  };
  // Deciles 0 to 4 sample luma 2x2 against each chroma sample; from 5 on, every component has full
  // resolution.
  for (int decile = 0; decile <= 10; ++decile) {
    SCOPED_TRACE(decile);
    EXPECT_EQ(JpegLumaSampling(decile), decile <= 4 ? 2 : 1);
    EXPECT_GT(*std::min_element(JpegLuminanceTable(decile), JpegLuminanceTable(decile) + 64), 0);
    EXPECT_GT(*std::min_element(JpegChrominanceTable(decile), JpegChrominanceTable(decile) + 64), 0);
    // Decile 0 has no coarser table to compare with.
    if (decile == 0) continue;
    EXPECT_LT(total(JpegLuminanceTable(decile)), total(JpegLuminanceTable(decile - 1)));
    EXPECT_LT(total(JpegChrominanceTable(decile)), total(JpegChrominanceTable(decile - 1)));
  }
}

TEST(JpegTablesTest, QualityDecileAndStreamCapacity) {
  // Quality maps to quality / 10, clamped to 0..9: 45 and 49 give 4, 50 gives 5, and both 100 and
  // 150 give 9, not 10.
  const int kQualityDecile[][2] = {{-20, 0}, {0, 0}, {9, 0}, {10, 1}, {45, 4}, {49, 4},
                                   {50, 5}, {80, 8}, {99, 9}, {100, 9}, {150, 9}};
  for (const auto& c : kQualityDecile) EXPECT_EQ(JpegQualityDecile(c[0]), c[1]) << "quality " << c[0];

  struct CapacityCase {
    int32_t width, height;
    size_t bytes;
  };
  // In each case the capacity is each side raised to at least 16, times 6 bytes per pixel; 10x10
  // gives 16 * 16 * 6 = 1536, the same as 0x0.
  const CapacityCase kCapacity[] = {{128, 128, 128 * 128 * 6}, {10, 10, 16 * 16 * 6}, {100, 3, 100 * 16 * 6},
                                    {5, 40, 16 * 40 * 6},       {0, 0, 16 * 16 * 6}};
  for (const CapacityCase& c : kCapacity)
    EXPECT_EQ(JpegStreamCapacity(c.width, c.height), c.bytes) << c.width << "x" << c.height;
}

// ---- compression ---------------------------------------------------------------------

TEST(JpegCompressTest, StreamCarriesTheDecileTablesAndSampling) {
  struct QualityCase {
    int quality, decile, lumaSampling;
  };
  // The cases run out of order and include out-of-range qualities, so a result carried over from
  // the previous case would show.
  const QualityCase kCases[] = {{80, 8, 1}, {45, 4, 2}, {150, 9, 1}, {-20, 0, 2},
                                {49, 4, 2}, {50, 5, 1}, {0, 0, 2},   {99, 9, 1}};
  Picture picture = Smooth(40, 24, 3);
  for (const QualityCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality);
    StreamFacts facts = Inspect(Compress(picture, c.quality));
    // An ASSERT failure here ends the whole test, not just this case.
    ASSERT_EQ(facts.components, 3);
    // Luma sampling 2 means 2x2 luma blocks per chroma block, chroma staying at 1x1.
    EXPECT_EQ(facts.hSampling[0], c.lumaSampling);
    EXPECT_EQ(facts.vSampling[0], c.lumaSampling);
    for (int component = 1; component < 3; ++component) {
      EXPECT_EQ(facts.hSampling[component], 1);
      EXPECT_EQ(facts.vSampling[component], 1);
    }
    // Luma uses table slot 0 and both chroma components share slot 1.
    EXPECT_EQ(facts.quantSlot[0], 0);
    EXPECT_EQ(facts.quantSlot[1], 1);
    EXPECT_EQ(facts.quantSlot[2], 1);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(facts.quant[0][i], JpegLuminanceTable(c.decile)[i]) << "luminance entry " << i;
      EXPECT_EQ(facts.quant[1][i], JpegChrominanceTable(c.decile)[i]) << "chrominance entry " << i;
    }
    // Optimised Huffman tables hold only the symbols the picture uses; libjpeg's standard
    // AC tables hold all 162.
    EXPECT_LT(facts.acSymbols[0], 162);
    EXPECT_LT(facts.acSymbols[1], 162);
  }
}

TEST(JpegCompressTest, GreyAndRgbaInputAreCompressedAsRgb) {
  // Grey input gives the stream of the same picture with R = G = B; RGBA input gives the
  // stream of its RGB, whatever the alpha.
  Picture grey = Smooth(21, 17, 1);
  Picture greyAsRgb = Blank(21, 17, 3);
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) greyAsRgb.pixels[3 * i + c] = grey.pixels[i];
  Bytes greyStream = Compress(grey, 80);
  // The streams must be identical byte for byte, not just decode alike.
  EXPECT_EQ(greyStream, Compress(greyAsRgb, 80));
  EXPECT_EQ(Inspect(greyStream).components, 3);

  Picture rgba = Smooth(21, 17, 4);
  Picture rgb = Blank(21, 17, 3);
  for (size_t i = 0; i < size_t(21 * 17); ++i)
    for (int c = 0; c < 3; ++c) rgb.pixels[3 * i + c] = rgba.pixels[4 * i + c];
  // The alpha pattern from Smooth must leave no trace in the compressed bytes.
  EXPECT_EQ(Compress(rgba, 45), Compress(rgb, 45));
}

TEST(JpegCompressTest, SidesUnderSixteenRepeatTheEdge) {
  struct SizeCase {
    int32_t width, height;
  };
  // 16x16 is the control that needs no padding.
  const SizeCase kSizes[] = {{10, 10}, {10, 23}, {24, 5}, {1, 1}, {16, 16}};
  // Quality 99 (decile 9, no subsampling) keeps every sample of these ramps within 5 of
  // the padded picture; zeros or a mirrored edge would be off by tens.
  const int kTolerance = 8;
  // Sides below 16 are padded up to 16 by repeating the last row and column.
  for (const SizeCase& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Picture picture = Smooth(size.width, size.height, 3);
    Bytes stream = Compress(picture, 99);
    int32_t width = 0, height = 0, components = 0;
    ASSERT_TRUE(ReadJpegHeader(stream.data(), stream.size(), &width, &height, &components));
    // Each side of the stream is at least 16.
    const int32_t expectedWidth = std::max(size.width, 16), expectedHeight = std::max(size.height, 16);
    EXPECT_EQ(width, expectedWidth);
    EXPECT_EQ(height, expectedHeight);
    EXPECT_EQ(components, 3);

    StreamFacts facts = Inspect(stream);
    ASSERT_EQ(facts.pixels.size(), size_t(expectedWidth) * expectedHeight * 3);
    int worst = 0;
    for (int32_t y = 0; y < expectedHeight; ++y)
      for (int32_t x = 0; x < expectedWidth; ++x) {
        // The clamped coordinates give the repeated edge: for a 10x10 picture, output pixel (15,
        // 3) is compared with source pixel (9, 3).
        const uint8_t* source = picture.At(std::min(x, size.width - 1), std::min(y, size.height - 1));
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(facts.pixels[(size_t(y) * expectedWidth + x) * 3 + c] - source[c]));
      }
    EXPECT_LE(worst, kTolerance);
  }
}

TEST(JpegCompressTest, BufferTooSmallOrBadImageGivesZero) {
  Picture picture = Smooth(64, 48, 3);
  // The length of the complete stream when there is plenty of room.
  const size_t length = Compress(picture, 80).size();
  ASSERT_GT(length, 200u);

  // Each capacity gets guard bytes after it that must stay untouched.
  const size_t kGuard = 64;
  const struct {
    size_t capacity, expected;
  } kCapacities[] = {{length, length}, {length - 1, 0}, {100, 0}, {1, 0}};
  for (const auto& c : kCapacities) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
    // The 0xC3 guard bytes after the capacity show whether the writer ever wrote past the end,
    // even on a failing call.
    Bytes buffer(c.capacity + kGuard, 0xC3);
    EXPECT_EQ(CompressJpeg(picture.View(), 80, nullptr, buffer.data(), c.capacity), c.expected);
    EXPECT_EQ(Bytes(buffer.begin() + c.capacity, buffer.end()), Bytes(kGuard, 0xC3));
  }

  Bytes buffer(JpegStreamCapacity(64, 48));
  // A null output buffer gives 0 whatever the capacity.
  EXPECT_EQ(CompressJpeg(picture.View(), 80, nullptr, nullptr, buffer.size()), 0u);
  // Zero capacity gives 0 even with a real buffer.
  EXPECT_EQ(CompressJpeg(picture.View(), 80, nullptr, buffer.data(), 0), 0u);
  // Null pixels, a zero width, a negative height, 2 channels and 0 channels are each refused.
  const JpegPixels kBadImages[] = {
      {nullptr, 64, 48, 3},
      {picture.pixels.data(), 0, 48, 3},
      {picture.pixels.data(), 64, -1, 3},
      {picture.pixels.data(), 32, 48, 2},
      {picture.pixels.data(), 16, 16, 0},
  };
  for (const JpegPixels& image : kBadImages)
    EXPECT_EQ(CompressJpeg(image, 80, nullptr, buffer.data(), buffer.size()), 0u)
        << image.width << "x" << image.height << "x" << image.channels;
}

// ---- markers -------------------------------------------------------------------------

TEST(JpegMarkersTest, FollowJfifInOrder) {
  // The 70000-byte profile is too big for one segment, so it takes two APP2 segments.
  Bytes exif = ExifBlock(300), iptc = IptcBlock(120), icc = IccProfile(70000);
  JpegMarkers markers = {exif.data(), exif.size(), icc.data(), icc.size(), iptc.data(), iptc.size()};
  Picture picture = Smooth(20, 20, 3);
  Bytes stream = Compress(picture, 80, &markers);

  std::vector<Segment> segments = HeaderSegments(stream);
  // At least APP0, COM, APP1, two APP2 and APP13, plus the stream's own segments that follow.
  ASSERT_GE(segments.size(), 7u);
  EXPECT_EQ(segments[0].marker, kApp0);
  // Compares the first 5 bytes, the four letters with their zero.
  EXPECT_EQ(Bytes(segments[0].payload.begin(), segments[0].payload.begin() + 5), Text("JFIF", 5));
  EXPECT_EQ(segments[1].marker, kCom);
  // The comment's payload includes its terminating zero.
  EXPECT_EQ(segments[1].payload, Text(kMakerComment, sizeof(kMakerComment)));
  EXPECT_EQ(segments[2].marker, kApp1);
  EXPECT_EQ(segments[2].payload, exif);
  EXPECT_EQ(segments[3].marker, kApp2);
  EXPECT_EQ(segments[4].marker, kApp2);
  EXPECT_EQ(segments[5].marker, kApp13);
  EXPECT_EQ(segments[5].payload, iptc);
  // Everything after the blocks, the tables, frame and scan headers, uses other markers.
  for (size_t i = 6; i < segments.size(); ++i) EXPECT_FALSE(IsOurMarker(segments[i].marker)) << i;
  EXPECT_TRUE(Inspect(stream).ok);

  // Without marker blocks only the comment follows the JFIF marker.
  segments = HeaderSegments(Compress(picture, 80));
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments[0].marker, kApp0);
  EXPECT_EQ(segments[1].marker, kCom);
  for (size_t i = 2; i < segments.size(); ++i) EXPECT_FALSE(IsOurMarker(segments[i].marker)) << i;
}

TEST(JpegMarkersTest, IccProfileSplitsIntoNumberedParts) {
  // 65533 payload bytes fit in one segment, minus the 14-byte part header: 12 bytes of signature,
  // a sequence number and a count, leaving 65519.
  const size_t kPart = 65519;
  // One part, exactly one full part, one byte over, and three parts.
  const size_t kSizes[] = {1, kPart, kPart + 1, 2 * kPart + 7};
  Picture picture = Smooth(16, 16, 3);
  const Bytes signature = Text("ICC_PROFILE", 12);
  for (size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << "profile of " << size << " bytes");
    Bytes icc = IccProfile(size);
    JpegMarkers markers = {nullptr, 0, icc.data(), icc.size(), nullptr, 0};
    std::vector<Segment> parts;
    for (Segment& segment : HeaderSegments(Compress(picture, 80, &markers)))
      if (segment.marker == kApp2) parts.push_back(segment);

    // Rounded-up division: 2 * 65519 + 7 bytes needs 3 parts.
    const size_t expectedParts = (size + kPart - 1) / kPart;
    ASSERT_EQ(parts.size(), expectedParts);
    Bytes joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Bytes& payload = parts[i].payload;
      ASSERT_GT(payload.size(), 14u);
      EXPECT_LE(payload.size(), 14 + kPart);
      EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12), signature);
      // Sequence numbers start at 1.
      EXPECT_EQ(payload[12], i + 1) << "sequence number";
      EXPECT_EQ(payload[13], expectedParts) << "count";
      // Dropping each part's 14-byte header and joining the rest must give back the profile.
      joined.insert(joined.end(), payload.begin() + 14, payload.end());
    }
    EXPECT_EQ(joined, icc);
  }
}

TEST(JpegMarkersTest, MarkerTooLargeForOneSegmentIsLeftOut) {
  // 65533 payload bytes are the most a segment holds.
  struct SizeCase {
    size_t exifSize, iptcSize;
    bool exifKept, iptcKept;
  };
  // A segment's length field holds at most 65535, the 2 length bytes included, so 65533 payload
  // bytes fit and 65534 do not.
  const SizeCase kCases[] = {
      {65533, 100, true, true},
      {65534, 100, false, true},
      {100, 65533, true, true},
      {100, 65534, true, false},
      {70000, 70000, false, false},
  };
  Picture picture = Smooth(16, 16, 3);
  Bytes icc = IccProfile(500);
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "EXIF " << c.exifSize << ", IPTC " << c.iptcSize);
    Bytes exif = ExifBlock(c.exifSize), iptc = IptcBlock(c.iptcSize);
    JpegMarkers markers = {exif.data(), exif.size(), icc.data(), icc.size(), iptc.data(), iptc.size()};
    Bytes stream = Compress(picture, 80, &markers);
    std::vector<uint8_t> order;
    for (Segment& segment : HeaderSegments(stream)) {
      if (!IsOurMarker(segment.marker)) continue;
      order.push_back(segment.marker);
      if (segment.marker == kApp1) {
        EXPECT_EQ(segment.payload, exif);
      } else if (segment.marker == kApp13) {
        EXPECT_EQ(segment.payload, iptc);
      }
    }
    std::vector<uint8_t> expected = {kApp0, kCom};
    if (c.exifKept) expected.push_back(kApp1);
    // The 500-byte profile always fits, so its APP2 segment is always there.
    expected.push_back(kApp2);
    if (c.iptcKept) expected.push_back(kApp13);
    EXPECT_EQ(order, expected);
    // Leaving a block out must not break the stream.
    EXPECT_TRUE(Inspect(stream).ok);
  }
}

// ---- decompression -------------------------------------------------------------------

TEST(JpegDecompressTest, SmoothPictureRoundTripsWithinTolerance) {
  // Largest difference per sample on these ramps is 5, 6 and 3 (in case order); the
  // limits leave a little room.
  const struct {
    int quality, tolerance;
  } kCases[] = {{80, 7}, {45, 9}, {99, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality);
    Picture picture = Smooth(61, 37, 3);
    Bytes stream = Compress(picture, c.quality);
    // A four-channel target pre-filled with 0x11, so an alpha channel that was never written would
    // show.
    Picture decoded = Blank(61, 37, 4, 0x11);
    ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), decoded.View()));
    int worst = 0;
    for (int32_t y = 0; y < 37; ++y)
      for (int32_t x = 0; x < 61; ++x) {
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(decoded.At(x, y)[ch] - picture.At(x, y)[ch]));
        // The reader sets alpha to 255 in every pixel.
        ASSERT_EQ(decoded.At(x, y)[3], 255) << x << "," << y;
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(JpegDecompressTest, GreyStreamIntoRgbaAndGrey) {
  Picture grey = Smooth(33, 19, 1);
  Bytes stream = GreyStreamFromLibjpeg(grey);
  int32_t width = 0, height = 0, components = 0;
  ASSERT_TRUE(ReadJpegHeader(stream.data(), stream.size(), &width, &height, &components));
  // libjpeg's own stream has one component.
  EXPECT_EQ(components, 1);

  Picture rgba = Blank(33, 19, 4);
  Picture intoGrey = Blank(33, 19, 1);
  ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), rgba.View()));
  ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), intoGrey.View()));
  int worst = 0;
  for (int32_t y = 0; y < 19; ++y)
    for (int32_t x = 0; x < 33; ++x) {
      const uint8_t* pixel = rgba.At(x, y);
      // A grey stream fills red, green and blue with the same value and sets alpha to 255.
      ASSERT_EQ(pixel[1], pixel[0]) << x << "," << y;
      ASSERT_EQ(pixel[2], pixel[0]) << x << "," << y;
      ASSERT_EQ(pixel[3], 255) << x << "," << y;
      // The grey target receives exactly the value the RGBA target got.
      ASSERT_EQ(intoGrey.At(x, y)[0], pixel[0]) << x << "," << y;
      worst = std::max(worst, std::abs(pixel[0] - grey.At(x, y)[0]));
    }
  EXPECT_LE(worst, 3);  // libjpeg's quality 95 on a ramp: 1
}

TEST(JpegDecompressTest, ColourIntoGreyWeighsTheChannels) {
  // Strong, separate colours so a wrong weight or channel order shows.
  Picture picture = Blank(32, 16, 3);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* pixel = picture.At(x, y);
      pixel[0] = uint8_t(x < 16 ? 230 : 20);
      pixel[1] = uint8_t(y < 8 ? 40 : 200);
      pixel[2] = uint8_t(x * 8);
    }
  // Quality 99 avoids chroma subsampling.
  Bytes stream = Compress(picture, 99);
  Picture rgba = Blank(32, 16, 4), grey = Blank(32, 16, 1);
  ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), rgba.View()));
  ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), grey.View()));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const uint8_t* pixel = rgba.At(x, y);
      // The weights add up to 255 and the sum is shifted down by 8. Worked: (230, 40, 0) gives
      // (17710 + 6000) >> 8 = 92. It compares with the decoded colour pixel, so only the
      // conversion is checked, not JPEG loss.
      ASSERT_EQ(grey.At(x, y)[0], (77 * pixel[0] + 150 * pixel[1] + 28 * pixel[2]) >> 8) << x << "," << y;
    }
}

TEST(JpegDecompressTest, OnlyTheOverlapWithTheTargetIsWritten) {
  Picture picture = Smooth(16, 16, 3);
  Bytes stream = Compress(picture, 80);
  // Decoding into a target of exactly the stream's size gives the reference for the other targets.
  Picture full = Blank(16, 16, 4);
  ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), full.View()));

  const struct {
    int32_t width, height, channels;
  } kTargets[] = {{10, 23, 4}, {23, 10, 4}, {7, 30, 1}, {16, 16, 4}};
  const uint8_t kUntouched = 0x5A;
  for (const auto& t : kTargets) {
    SCOPED_TRACE(testing::Message() << t.width << "x" << t.height << "x" << t.channels);
    Picture target = Blank(t.width, t.height, t.channels, kUntouched);
    ASSERT_TRUE(DecompressJpeg(stream.data(), stream.size(), target.View()));
    for (int32_t y = 0; y < t.height; ++y)
      for (int32_t x = 0; x < t.width; ++x) {
        const uint8_t* got = target.At(x, y);
        for (int c = 0; c < t.channels; ++c) {
          int expected = kUntouched;
          // Only pixels inside the 16x16 stream are written; the rest keep 0x5A.
          if (x < 16 && y < 16) {
            const uint8_t* p = full.At(x, y);
            // A grey target gets the same weighted sum as in the colour-to-grey test.
            expected = t.channels == 4 ? p[c] : (77 * p[0] + 150 * p[1] + 28 * p[2]) >> 8;
          }
          ASSERT_EQ(got[c], expected) << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST(JpegDecompressTest, DamagedStreamsAndBadTargetsFailCleanly) {
  Picture picture = Smooth(40, 30, 3);
  Bytes stream = Compress(picture, 45);
  Picture target = Blank(40, 30, 4);

  // Cut anywhere, from inside the header to just before the end-of-image marker's last
  // byte: the reader must stop at the end of the bytes and say so.
  const size_t n = stream.size();
  // From one byte up to a single byte short of the end.
  const size_t kLengths[] = {1, 2, 3, 20, 100, 300, n / 2, n - 10, n - 2, n - 1};
  for (size_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "cut to " << length << " of " << n);
    Bytes cut(stream.begin(), stream.begin() + length);  // exact size, so ASan sees overreads
    EXPECT_FALSE(DecompressJpeg(cut.data(), cut.size(), target.View()));
  }
  Bytes header(stream.begin(), stream.begin() + 100);
  // 100 bytes end inside the header, since the two quantisation tables alone take 134 bytes.
  EXPECT_FALSE(ReadJpegHeader(header.data(), header.size(), nullptr, nullptr, nullptr));

  // Bytes that are no JPEG at all, with and without a start-of-image marker in front.
  Bytes garbage(2000);
  uint32_t state = 12345;
  for (uint8_t& byte : garbage) {
    // A linear congruential step from a fixed seed, so the same garbage is produced on every run;
    // the top byte is taken because its bits vary most.
    state = state * 1664525u + 1013904223u;
    byte = uint8_t(state >> 24);
  }
  Bytes soiGarbage = garbage;
  // A start-of-image marker in front gets the garbage past the first check.
  soiGarbage[0] = 0xFF;
  soiGarbage[1] = 0xD8;
  for (const Bytes* bytes : {&garbage, &soiGarbage}) {
    EXPECT_FALSE(DecompressJpeg(bytes->data(), bytes->size(), target.View()));
    EXPECT_FALSE(ReadJpegHeader(bytes->data(), bytes->size(), nullptr, nullptr, nullptr));
  }

  // Damage inside the stream may still decode to something; it must not crash or read
  // outside the bytes (the sanitizer build checks), whatever the result.
  for (size_t at = 2; at < n; at += 37) {
    Bytes damaged = stream;
    damaged[at] ^= 0xA5;
    // The results are ignored; only a crash or an overread fails here.
    DecompressJpeg(damaged.data(), damaged.size(), target.View());
    ReadJpegHeader(damaged.data(), damaged.size(), nullptr, nullptr, nullptr);
  }

  // Targets the reader cannot fill.
  Picture rgb = Blank(40, 30, 3);
  // A three-channel target is refused; the reader fills four channels or one.
  EXPECT_FALSE(DecompressJpeg(stream.data(), stream.size(), rgb.View()));
  EXPECT_FALSE(DecompressJpeg(stream.data(), stream.size(), JpegPixels{nullptr, 40, 30, 4}));
  EXPECT_FALSE(DecompressJpeg(stream.data(), stream.size(), JpegPixels{target.pixels.data(), 0, 30, 4}));
  EXPECT_FALSE(DecompressJpeg(nullptr, 100, target.View()));
  EXPECT_FALSE(DecompressJpeg(stream.data(), 0, target.View()));
  // Only copies were damaged, so the original stream still decodes into the same target.
  EXPECT_TRUE(DecompressJpeg(stream.data(), stream.size(), target.View()));
}

}  // namespace

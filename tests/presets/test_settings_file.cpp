// The settings-file layout of both products: every version's fields at their byte
// offsets, read and written; damaged files (truncated anywhere, lengths that are
// negative or run past the end, odd sizes and kinds) fail or are stepped over as the
// format says, never reading outside the bytes; the spare reals and words as stored.
#include "presets/settings_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/presets/settings_file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Short names for the two products, used by every table and call below.
constexpr SettingsProduct kVH = SettingsProduct::kVelvetHue;
constexpr SettingsProduct kGW = SettingsProduct::kGrainWreck;

// Parses a heap copy of exactly these bytes, so that a read past the end is a fault
// the sanitizer sees.
bool Parse(const Bytes& bytes, SettingsProduct product, SettingsFileContents* contents,
           bool rawPixelsWanted = true) {
  const Bytes exact(bytes.begin(), bytes.end());
  ByteSource source = MemorySource(exact.data(), exact.size());
  // By default the raw thumbnail pixels are asked for; the block tests pass false to see them
  // skipped instead.
  return ParseSettingsFile(&source, product, rawPixelsWanted, contents);
}

Bytes Written(SettingsProduct product, const SettingsFileFields& fields, const uint8_t* jpeg,
              size_t length, int32_t width, int32_t height) {
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  WriteSettingsFile(&memory.sink, product, fields, jpeg, length, width, height);
  // A sink that failed still gives back its bytes, so the comparison that follows shows what was
  // written.
  EXPECT_TRUE(SinkOk(&memory.sink));
  Bytes bytes(memory.bytes, memory.bytes + memory.size);
  MemorySinkFree(&memory);
  return bytes;
}

// ---- every version's layout ----------------------------------------------------------------

struct LayoutCase {
  const char* name;
  SettingsProduct product;
  int32_t version;
  // Files of version 190 end before any JPEG block; later versions always have the block, as a
  // single 0 field when there is no thumbnail.
  int32_t jpegLength;  // -1: the version has no JPEG block; 0: the block is the value 0
  bool hasVibrance;
  // The total file length, counted from the fields LayoutFile appends.
  size_t size;
  // The offset of the vibrance field, or 0 when the version has none.
  size_t vibranceOffset;
};

// Offsets: the fixed head ends at 92, the raw block field is at 92 and spareInt9 at 96. A JPEG
// block starts at 100, with its four header fields up to 115 and its stream from 116. So 193
// without a thumbnail is 104 + 4 = 108 bytes, and with a 5-byte JPEG it is 116 + 5 + 4 = 125.
const LayoutCase kLayouts[] = {
    {"Velvet Hue 193 without thumbnail", kVH, 193, 0, true, 108, 104},
    {"Velvet Hue 193 with a 5-byte JPEG", kVH, 193, 5, true, 125, 121},  // vibrance at 116 + L
    {"Velvet Hue 192 without thumbnail", kVH, 192, 0, false, 104, 0},
    {"Velvet Hue 192 with a 7-byte JPEG", kVH, 192, 7, false, 123, 0},
    {"Velvet Hue 191 without thumbnail", kVH, 191, 0, false, 104, 0},
    {"Velvet Hue 190", kVH, 190, -1, false, 100, 0},
    {"Grain Wreck 200 without thumbnail", kGW, 200, 0, false, 104, 0},
    {"Grain Wreck 200 with a 3-byte JPEG", kGW, 200, 3, false, 119, 0},
};

Bytes LayoutFile(const LayoutCase& c) {
  // The head fills its fields from ValueAtOffset, so each value tells which offset it came from.
  SettingsBytes file = FixedHead(c.version);
  file.Field(0);                   // raw block: none
  file.Field(ValueAtOffset(96));   // spareInt9
  if (c.jpegLength == 0) file.Field(0);
  // A JPEG block is kind 1, width 16, height 16, the stream length L, then L stream bytes.
  if (c.jpegLength > 0) file.Field(1).Field(16).Field(16).Field(c.jpegLength).Filler(size_t(c.jpegLength));
  // Size() before the append is the offset where vibrance lands, which kLayouts records as
  // vibranceOffset.
  if (c.hasVibrance) file.Field(ValueAtOffset(file.Size()));
  return file.bytes;
}

struct FieldAtOffset {
  size_t offset;
  // A member pointer, so that one loop can check every plain int field against its offset.
  int32_t SettingsFileFields::*field;
};

const FieldAtOffset kFixedFields[] = {
    {4, &SettingsFileFields::glueMode},   {8, &SettingsFileFields::spareInt1},
    {12, &SettingsFileFields::spareInt2}, {16, &SettingsFileFields::spareInt3},
    {20, &SettingsFileFields::spareInt4}, {24, &SettingsFileFields::spareInt5},
    {44, &SettingsFileFields::spareInt6}, {84, &SettingsFileFields::spareInt7},
    {88, &SettingsFileFields::spareInt8}, {96, &SettingsFileFields::spareInt9},
};

TEST(SettingsFileLayout, EveryVersionReadsEachFieldFromItsOffset) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = LayoutFile(c);
    ASSERT_EQ(bytes.size(), c.size);
    SettingsFileContents contents;
    ASSERT_TRUE(Parse(bytes, c.product, &contents));
    const SettingsFileFields& f = contents.fields;
    EXPECT_EQ(f.formatVersion, c.version);
    // Every field must equal the value built for its own offset, so a field read from a
    // neighbouring slot fails here.
    for (const FieldAtOffset& at : kFixedFields) EXPECT_EQ(f.*at.field, ValueAtOffset(at.offset)) << at.offset;
    // The four parameters sit at 28 to 40, the spare reals at 48 to 56 and the spare words at 60
    // to 80, 4 bytes apart.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.parameters[i], ValueAtOffset(28 + 4 * i)) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.spareRealHundredths[i], ValueAtOffset(48 + 4 * i)) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.spareWords[i], ValueAtOffset(60 + 4 * i)) << i;
    EXPECT_FALSE(contents.raw.present);
    EXPECT_EQ(contents.hasJpegBlock, c.jpegLength >= 0);
    EXPECT_EQ(contents.jpeg.present, c.jpegLength > 0);
    if (c.jpegLength > 0) {
      EXPECT_EQ(contents.jpeg.kind, 1);
      EXPECT_EQ(contents.jpeg.length, c.jpegLength);
      EXPECT_EQ(contents.jpeg.side, 16);
      // With height 16 inside the 0 to 128 range, the clamped height equals the stored one.
      EXPECT_EQ(contents.jpeg.clampedHeight, 16);
    }
    EXPECT_EQ(f.hasVibrance, c.hasVibrance);
    if (c.hasVibrance) {
      EXPECT_EQ(f.vibrance, ValueAtOffset(c.vibranceOffset));
    }
  }
}

TEST(SettingsFileLayout, JpegStreamIsTakenFromOffset116InPlace) {
  const Bytes bytes = LayoutFile(kLayouts[1]);
  // This parses the vector itself, not a copy, so the pointer comparison shows the stream is left
  // in the source at 100 + 16 = 116 rather than copied out.
  ByteSource source = MemorySource(bytes.data(), bytes.size());
  SettingsFileContents contents;
  ASSERT_TRUE(ParseSettingsFile(&source, kVH, true, &contents));
  EXPECT_EQ(contents.jpeg.bytes, bytes.data() + 116);
}

TEST(SettingsFileLayout, WriterProducesTheHandBuiltBytesOfEveryVersion) {
  // The expected bytes are spelled out field by field, so the writer's output cannot
  // depend on the word size or byte order of the machine that runs it.
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const Bytes expected = LayoutFile(c);
    SettingsFileContents contents;
    ASSERT_TRUE(Parse(expected, c.product, &contents));
    // The stream has the JPEG's length, and the sizes 16 by 16 match the hand-built header.
    // Because the whole byte vector is compared, the stream bytes must also equal the filler
    // LayoutFile wrote.
    const Bytes stream(size_t(c.jpegLength > 0 ? c.jpegLength : 0), 0x5A);
    EXPECT_EQ(Written(c.product, contents.fields, c.jpegLength > 0 ? stream.data() : nullptr,
                      stream.size(), 16, 16),
              expected);
  }
}

TEST(SettingsFileLayout, EveryTruncationFailsAndExtraBytesAreIgnored) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    Bytes bytes = LayoutFile(c);
    SettingsFileContents contents;
    // Every prefix fails, the empty one included, so no version accepts a file that stops inside
    // any field or stream.
    for (size_t length = 0; length < bytes.size(); ++length)
      EXPECT_FALSE(Parse(Bytes(bytes.begin(), bytes.begin() + length), c.product, &contents))
          << "cut at " << length;
    // Bytes after the last field are ignored, and the fields still come from their own offsets.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    ASSERT_TRUE(Parse(bytes, c.product, &contents));
    EXPECT_EQ(contents.fields.spareInt9, ValueAtOffset(96));
    if (c.hasVibrance) {
      EXPECT_EQ(contents.fields.vibrance, ValueAtOffset(c.vibranceOffset));
    }
  }
}

// ---- versions ---------------------------------------------------------------------------------

TEST(SettingsFileVersions, EachVersionBelongsToOneProduct) {
  struct Case {
    int32_t version;
    bool known;
    SettingsProduct product;
  };
  const Case cases[] = {{0, false, kVH},    {-193, false, kVH}, {189, false, kVH}, {190, true, kVH},
                        {191, true, kVH},   {192, true, kVH},   {193, true, kVH},  {194, false, kVH},
                        {199, false, kVH},  {200, true, kGW},   {201, false, kVH}};
  for (const Case& c : cases) {
    // The product starts as the wrong one, so a known version only passes if the call writes the
    // right product.
    SettingsProduct product = c.product == kVH ? kGW : kVH;
    EXPECT_EQ(SettingsProductOfVersion(c.version, &product), c.known) << c.version;
    if (c.known) {
      EXPECT_EQ(product, c.product) << c.version;
    }
  }
}

TEST(SettingsFileVersions, UnknownAndForeignVersionsFailTheParse) {
  // A well-formed 108-byte file in every other respect.
  const int32_t versions[] = {189, 194, 199, 201, 0, -1};
  SettingsFileContents contents;
  for (int32_t version : versions) {
    Bytes bytes = LayoutFile(kLayouts[0]);
    // The version is stored big-endian in the first four bytes.
    bytes[0] = uint8_t(uint32_t(version) >> 24);
    bytes[1] = uint8_t(uint32_t(version) >> 16);
    bytes[2] = uint8_t(uint32_t(version) >> 8);
    bytes[3] = uint8_t(version);
    EXPECT_FALSE(Parse(bytes, kVH, &contents)) << version;
    EXPECT_FALSE(Parse(bytes, kGW, &contents)) << version;
  }
  // A known version still fails when it belongs to the other product.
  EXPECT_FALSE(Parse(LayoutFile(kLayouts[0]), kGW, &contents));  // Velvet Hue's 193
  EXPECT_FALSE(Parse(LayoutFile(kLayouts[6]), kVH, &contents));  // Grain Wreck's 200

  int32_t version = 0;
  const Bytes bytes = LayoutFile(kLayouts[6]);
  // Three bytes are one short of the 4-byte version, so the peek fails.
  ByteSource source = MemorySource(bytes.data(), 3);
  EXPECT_FALSE(PeekSettingsVersion(source, &version));
  source = MemorySource(bytes.data(), bytes.size());
  EXPECT_TRUE(PeekSettingsVersion(source, &version));
  EXPECT_EQ(version, 200);
  // The peek leaves the position at 0, so a full parse can still start at the beginning.
  EXPECT_EQ(source.position, 0u);
}

// ---- thumbnail blocks -------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  // The tail is appended after FixedHead(193), so the raw block field lands at offset 92.
  SettingsBytes tail;  // from the raw block on, after a Velvet Hue 193 head
  bool rawPixelsWanted;
  bool parses;
  // When it parses:
  int32_t rawSide;      // -1: no raw block
  bool rawBytesKept;
  int32_t jpegKind;
  int32_t jpegSide, jpegHeight;
  bool jpegBytesKept;
};

// A value no other field holds, so reading it back shows the JPEG block was passed by exactly its
// length.
constexpr int32_t kVibrance = 77;

// No raw block, and spareInt9 = 9 as the test checks.
SettingsBytes NoRaw() { return SettingsBytes().Field(0).Field(9); }

std::vector<BlockCase> BlockCases() {
  // One more than INT32_MAX, so the length field cannot be read as a valid positive 32-bit length.
  const int64_t kTwoTo31 = int64_t(1) << 31;
  // Lengths that are negative, too large or that run past the end fail the parse. Unknown kinds
  // and JPEGs over kJpegBlockLimit are passed over by their length, with their bytes not kept. Raw
  // blocks are read as side * side * 3 bytes, the side being the width clamped to 0 to 128. When
  // the pixels are not wanted, or the side is 0, kRawThumbnailFallbackBytes (12288, as the fillers
  // show) are skipped instead, so a 2 x 2 block with only 12 bytes then runs past the end.
  return {
      {"JPEG length -1", NoRaw().Field(1).Field(16).Field(16).Field(-1).Filler(8).Field(kVibrance),
       true, false},
      {"JPEG length 2^31", NoRaw().Field(1).Field(16).Field(16).Field(kTwoTo31).Filler(8).Field(kVibrance),
       true, false},
      {"JPEG length past the end of the file", NoRaw().Field(1).Field(16).Field(16).Field(100).Filler(10),
       true, false},
      {"kind 2 with L = 10 is stepped over", NoRaw().Field(2).Field(20).Field(30).Field(10).Filler(10).Field(kVibrance),
       true, true, -1, false, 2, 20, 30, false},
      {"a negative kind is unknown too", NoRaw().Field(-7).Field(16).Field(16).Field(4).Filler(4).Field(kVibrance),
       true, true, -1, false, -7, 16, 16, false},
      {"JPEG longer than the reader's buffer is stepped over",
       NoRaw().Field(1).Field(128).Field(128).Field(kJpegBlockLimit + 1).Filler(kJpegBlockLimit + 1).Field(kVibrance),
       true, true, -1, false, 1, 128, 128, false},
      {"JPEG exactly the reader's buffer is kept",
       NoRaw().Field(1).Field(128).Field(128).Field(kJpegBlockLimit).Filler(kJpegBlockLimit).Field(kVibrance),
       true, true, -1, false, 1, 128, 128, true},
      {"width 500 and height -3 clamp to 128 and 0",
       NoRaw().Field(1).Field(500).Field(-3).Field(2).Filler(2).Field(kVibrance),
       true, true, -1, false, 1, 128, 0, true},
      {"width -3 clamps to 0", NoRaw().Field(1).Field(-3).Field(16).Field(0).Field(kVibrance),
       true, true, -1, false, 1, 0, 16, true},
      {"raw 2 x 2 block read as declared",
       SettingsBytes().Field(1).Field(2).Field(9).Filler(12).Field(9).Field(0).Field(kVibrance),
       true, true, 2, true, 0, 0, 0, false},
      {"raw block skips 12288 bytes when the reader has no thumbnail",
       SettingsBytes().Field(1).Field(2).Field(2).Filler(12288).Field(9).Field(0).Field(kVibrance),
       false, true, 2, false, 0, 0, 0, false},
      {"raw block of side 0 skips 12288 bytes",
       SettingsBytes().Field(1).Field(-5).Field(2).Filler(12288).Field(9).Field(0).Field(kVibrance),
       true, true, 0, false, 0, 0, 0, false},
      {"raw width 500 reads 128 x 128 x 3 bytes",
       SettingsBytes().Field(1).Field(500).Field(1).Filler(49152).Field(9).Field(0).Field(kVibrance),
       true, true, 128, true, 0, 0, 0, false},
      {"raw 2 x 2 block when the reader skips 12288 runs past the end",
       SettingsBytes().Field(1).Field(2).Field(2).Filler(12).Field(9).Field(0).Field(kVibrance),
       false, false},
      {"raw pixels past the end", SettingsBytes().Field(1).Field(64).Field(64).Filler(100), true, false},
  };
}

TEST(SettingsFileBlocks, DamagedAndUnusualBlocks) {
  for (const BlockCase& c : BlockCases()) {
    SCOPED_TRACE(c.name);
    SettingsBytes file = FixedHead(193);
    file.bytes.insert(file.bytes.end(), c.tail.bytes.begin(), c.tail.bytes.end());
    SettingsFileContents contents;
    // rawPixelsWanted decides whether a raw block is read as declared or skipped by the fallback
    // length.
    ASSERT_EQ(Parse(file.bytes, kVH, &contents, c.rawPixelsWanted), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(contents.raw.present, c.rawSide >= 0);
    if (c.rawSide >= 0) {
      EXPECT_EQ(contents.raw.side, c.rawSide);
      EXPECT_EQ(contents.raw.bytes != nullptr, c.rawBytesKept);
      // Worked lengths: side 2 keeps 2 * 2 * 3 = 12 bytes and side 128 keeps 49152. A skipped
      // block reports the fallback length instead.
      EXPECT_EQ(contents.raw.length, c.rawBytesKept ? int64_t(c.rawSide) * c.rawSide * 3
                                                    : int64_t(kRawThumbnailFallbackBytes));
    }
    // spareInt9 follows the raw block, so reading 9 here shows the raw block took exactly the
    // bytes it should.
    EXPECT_EQ(contents.fields.spareInt9, 9);
    EXPECT_EQ(contents.jpeg.present, c.jpegKind != 0);
    EXPECT_EQ(contents.jpeg.kind, c.jpegKind);
    if (c.jpegKind != 0) {
      EXPECT_EQ(contents.jpeg.side, c.jpegSide);
      EXPECT_EQ(contents.jpeg.clampedHeight, c.jpegHeight);
      EXPECT_EQ(contents.jpeg.bytes != nullptr, c.jpegBytesKept);
    }
    // Vibrance is the last field, so reading it back shows every block before it was passed by its
    // exact length.
    EXPECT_EQ(contents.fields.vibrance, kVibrance);
  }
}

// ---- spare reals and words ---------------------------------------------------------------

TEST(SettingsFileSpares, RealsTravelAsTruncatedHundredths) {
  struct Case {
    float real;
    int32_t hundredths;
    float back;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Reals are stored as hundredths cut toward zero: 1.239 gives 123 and -0.009 gives 0. Values
  // beyond int32 saturate to INT32_MAX or INT32_MIN, and NaN gives 0.
  const Case cases[] = {
      {1.239f, 123, 1.23f},     {-0.5f, -50, -0.5f},       {-1.239f, -123, -1.23f},
      {0.0f, 0, 0.0f},          {0.999f, 99, 0.99f},       {-0.009f, 0, 0.0f},
      {1e10f, INT32_MAX, 21474836.47f}, {-1e10f, INT32_MIN, -21474836.48f}, {nan, 0, 0.0f},
      // Floats a hair below a whole hundredth keep it: 0.29f is 0.28999999...
      {0.29f, 29, 0.29f},       {-0.29f, -29, -0.29f},     {0.57f, 57, 0.57f},
  };
  for (const Case& c : cases) {
    // Reading back divides by 100, so 123 gives 1.23 and INT32_MAX gives 21474836.47.
    EXPECT_EQ(SettingsRealToHundredths(c.real), c.hundredths) << c.real;
    EXPECT_FLOAT_EQ(SettingsHundredthsToReal(c.hundredths), c.back) << c.hundredths;
  }
  // So a value read from a file survives any number of saves.
  for (int32_t n = -10000; n <= 10000; ++n)
    ASSERT_EQ(SettingsRealToHundredths(SettingsHundredthsToReal(n)), n);
}

TEST(SettingsFileSpares, WordsAreZeroExtendedAndReadBackFromTheLowBits) {
  SettingsFileFields fields = {};
  fields.formatVersion = 200;
  const uint16_t words[6] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234};
  std::memcpy(fields.spareWords, words, sizeof words);
  // A Grain Wreck 200 file without a thumbnail is 104 bytes: the head, the raw, spareInt9 and JPEG
  // fields, and no vibrance.
  Bytes bytes = Written(kGW, fields, nullptr, 0, 0, 0);
  ASSERT_EQ(bytes.size(), 104u);
  // Word i is stored at 60 + 4 * i, so the fifth word (index 4) is at 76 to 79.
  const Bytes fifth(bytes.begin() + 76, bytes.begin() + 80);
  // Each word fills the low two bytes of a big-endian 32-bit field, so 0xFFFF becomes 00 00 FF FF.
  EXPECT_EQ(fifth, Bytes({0, 0, 0xFF, 0xFF}));
  const Bytes fourth(bytes.begin() + 72, bytes.begin() + 76);
  // 0x8000 is not sign-extended: its high bytes stay 0.
  EXPECT_EQ(fourth, Bytes({0, 0, 0x80, 0}));

  bytes[60] = 0xAB;  // high bits a foreign writer left in the first word
  bytes[61] = 0xCD;
  SettingsFileContents contents;
  ASSERT_TRUE(Parse(bytes, kGW, &contents));
  // Only the low 16 bits of a stored field are read, so the 0xABCD above bytes 62 and 63 leaves
  // word 0 at 0.
  EXPECT_EQ(contents.fields.spareWords[0], 0);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(contents.fields.spareWords[i], words[i]) << i;
}

}  // namespace

// Settings files from inside the product: the record's fields at their offsets, round
// trips, older versions, damaged files that must change nothing, the thumbnail's blank
// look, capture from the preview, raw and JPEG blocks, and the atomic replace of an
// existing file. Built once per product.
#include "presets/settings_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_globals.h"
#include "presets/settings_file.h"
#include "product_info/parameter_table.h"
#include "render/image_sampling.h"
#include "render/tiled_image.h"
#include "tests/presets/settings_file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

#if defined(TALLOW_PRODUCT_VELVET_HUE)
constexpr int32_t kVersion = 193;
constexpr bool kHasVibrance = true;
constexpr const char* kProductTag = "vh";
#else
constexpr int32_t kVersion = 200;
constexpr bool kHasVibrance = false;
constexpr const char* kProductTag = "gw";
#endif

// The host's advanceState callback; it does nothing and reports success. The capture test swaps it
// for null.
OSErr HOSTCALL AdvanceNothing() { return noErr; }

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read as binary; a missing file gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The record's persisted fields, each with the file offset it is stored at.
struct RecordField {
  size_t offset;
  // A member pointer, so one loop can set or compare every persisted int field.
  int32_t SettingsFields::*field;
};

// The offsets match the file layout: 20 holds spareInt4 for Velvet Hue but colors for Grain Wreck,
// and 28 to 40 hold each product's four parameters.
const RecordField kRecordFields[] = {
    {4, &SettingsFields::glueMode},   {8, &SettingsFields::spareInt1},
    {12, &SettingsFields::spareInt2}, {16, &SettingsFields::spareInt3},
#if defined(TALLOW_PRODUCT_VELVET_HUE)
    {20, &SettingsFields::spareInt4}, {24, &SettingsFields::spareInt5},
    {28, &SettingsFields::gamma},     {32, &SettingsFields::hue},
    {36, &SettingsFields::saturation}, {40, &SettingsFields::luminance},
#else
    {20, &SettingsFields::colors},    {24, &SettingsFields::spareInt5},
    {28, &SettingsFields::radius},    {32, &SettingsFields::coarseness},
    {36, &SettingsFields::range},     {40, &SettingsFields::sharpen},
#endif
    {44, &SettingsFields::spareInt6}, {84, &SettingsFields::spareInt7},
    {88, &SettingsFields::spareInt8}, {96, &SettingsFields::spareInt9},
};

// The product's row stored at a file offset when its values have a range (glue, colors,
// the four parameters), or null.
// Where the file keeps each slot that has a range (the file layout, written out here
// apart from the reader).
int16_t FileOffsetOf(SettingsSlot slot) {
  // Slots that have no place of their own in the file return -1, which never equals an offset cast
  // to int16_t.
  switch (slot) {
    case SettingsSlot::glueMode: return 4;
    case SettingsSlot::productChoice: return 20;
    case SettingsSlot::parameter1: return 28;
    case SettingsSlot::parameter2: return 32;
    case SettingsSlot::parameter3: return 36;
    case SettingsSlot::parameter4: return 40;
    default: return -1;
  }
}

// Returns the first row of this product stored at `offset` whose range is narrower than the whole
// int32 range. A row stored at 84, 88 or 96 never matches, because FileOffsetOf gives no slot
// those offsets.
const ParameterDef* RangedRowAt(size_t offset) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    if (FileOffsetOf(row.slot) == int16_t(offset) &&
        (row.minimum != INT32_MIN || row.maximum != INT32_MAX))
      return &row;
  }
  return nullptr;
}

// `value` brought into the range of the field at `offset`, where it has one.
int32_t InRange(size_t offset, int32_t value) {
  const ParameterDef* row = RangedRowAt(offset);
  if (!row) return value;
  // Folds any value into [minimum, maximum] with unsigned modulo. For a range 0 to 3, 101 gives
  // 101 % 4 = 1, and -1 (4294967295 as unsigned) gives 3.
  return row->minimum + int32_t(uint32_t(value) % uint32_t(row->maximum - row->minimum + 1));
}

// What the hand-built files hold at an offset: ValueAtOffset, in the field's range.
int32_t StoredAt(size_t offset) { return InRange(offset, ValueAtOffset(offset)); }

void PutField(Bytes* bytes, size_t offset, int32_t value) {
  // Writes the value big-endian: byte i takes bits 24 - 8 * i, so 0x01020304 becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i) (*bytes)[offset + size_t(i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
}

// A file of this product whose every fixed field holds StoredAt, followed by the given
// tail from the raw block on (the JPEG block and vibrance included).
Bytes FileWithTail(const SettingsBytes& tail, int32_t version = kVersion) {
  SettingsBytes file = FixedHead(version);
  // Every field from offset 4 on gets an in-range value, so the reader keeps it instead of
  // replacing it with a default. The version at offset 0 stays as FixedHead wrote it.
  for (size_t offset = 4; offset < file.Size(); offset += 4)
    PutField(&file.bytes, offset, StoredAt(offset));
  file.bytes.insert(file.bytes.end(), tail.bytes.begin(), tail.bytes.end());
  return file.bytes;
}

// Raw block absent and spareInt9, as every tail below begins.
SettingsBytes NoRawBlock() { return SettingsBytes().Field(0).Field(ValueAtOffset(96)); }

SettingsBytes& WithVibrance(SettingsBytes& tail, int32_t vibrance) {
  // Only Velvet Hue files end with vibrance, so the same tails make valid files for both products.
  // The reference is returned so the call can be nested in FileWithTail.
  if (kHasVibrance) tail.Field(vibrance);
  return tail;
}

struct Rgba {
  int32_t r, g, b, a;
};

Rgba PixelOf(const TiledImage& image, int32_t x, int32_t y) {
  int32_t s[4];
  // Reads the four samples of level 0, the full-size level.
  ReadSamples(&image, 0, x, y, s);
  return {s[0], s[1], s[2], s[3]};
}

void FillImage(TiledImage* image, Rgba c) {
  const TiledLevel& l = image->levels[0];
  // Writes every pixel of level 0 only; the test reads back from that level alone.
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) WriteSamples(image, 0, x, y, c.r, c.g, c.b, c.a);
}

// Every pixel of the thumbnail is the blank look: row r grey 255 - r, opaque.
::testing::AssertionResult IsBlank(const TiledImage& image) {
  // The thumbnail is 128 by 128, so row 0 is grey 255 and row 127 is grey 128.
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 128; ++x) {
      const Rgba p = PixelOf(image, x, y);
      if (p.r != 255 - y || p.g != 255 - y || p.b != 255 - y || p.a != 255)
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is " << p.r
                                             << " " << p.g << " " << p.b << " " << p.a;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsUniform(const TiledImage& image, Rgba c, int32_t tolerance) {
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 128; ++x) {
      const Rgba p = PixelOf(image, x, y);
      // Colour may differ by `tolerance`, but alpha must match exactly.
      if (std::abs(p.r - c.r) > tolerance || std::abs(p.g - c.g) > tolerance ||
          std::abs(p.b - c.b) > tolerance || p.a != c.a)
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is " << p.r
                                             << " " << p.g << " " << p.b << " " << p.a;
    }
  return ::testing::AssertionSuccess();
}

struct SettingsIoTest : ::testing::Test {
  void SetUp() override {
    // The code under test reaches the host through gFilterRecord, so the fixture's host must be
    // installed before any call.
    host.advanceState = AdvanceNothing;
    gFilterRecord = &host;
    // The folder name carries the product and the test name, so the two product builds and the
    // separate tests each use their own folder. remove_all first clears what an earlier run left
    // behind.
    const std::string name = std::string("tallow-settings-") + kProductTag + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // Frees any thumbnail the test allocated and clears the global, so the next test starts
    // without a host. Errors while removing the folder are ignored.
    FreeThumbnail(state.get());
    gFilterRecord = nullptr;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Distinct values in every persisted field.
  void FillRecord(SettingsRecord* s, int32_t base) {
    int32_t value = base;
    // Fields get base + 1, base + 2 and so on in table order, each folded into its range. With
    // base 100, offsets 84, 88 and 96 get 112, 113 and 114.
    for (const RecordField& f : kRecordFields) s->*f.field = InRange(f.offset, ++value);
    // These are saved as hundredths 123, -50 and 1200, which the byte test expects.
    s->spareReal1 = 1.239f;
    s->spareReal2 = -0.5f;
    s->spareReal3 = 12.0f;
    const uint16_t words[6] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, uint16_t(0x1234 + base)};
    std::memcpy(s->spareWords, words, sizeof words);
#if defined(TALLOW_PRODUCT_VELVET_HUE)
    // 40 + 100 % 50 = 40, the vibrance the byte test expects for base 100.
    s->vibrance = 40 + base % 50;
#endif
  }

  SettingsLoadResult ReadBytes(const Bytes& bytes, SettingsLoadMode mode) {
    const Bytes exact(bytes.begin(), bytes.end());  // a read past the end is a heap fault
    ByteSource source = MemorySource(exact.data(), exact.size());
    // The records the fixture owns are the ones read into.
    return ReadSettingsRecord(&source, mode, settings.get(), state.get());
  }

  // A path in the test's folder, kept alive until the test ends.
  const char* PathOf(const char* name) {
    // A deque keeps every string at the same address as more are added, so earlier `c_str()`
    // pointers stay valid until the test ends.
    paths.push_back((folder / name).string());
    return paths.back().c_str();
  }

  FilterRecord host{};
  std::unique_ptr<SettingsRecord> settings{new SettingsRecord()};
  std::unique_ptr<StateRecord> state{new StateRecord()};
  fs::path folder;
  std::deque<std::string> paths;
};

// ---- layout and round trip ------------------------------------------------------------------

TEST_F(SettingsIoTest, RecordWithoutThumbnailIsWrittenAsTheHandBuiltFile) {
  FillRecord(settings.get(), 100);
  // The save must write its own version into the record, whatever the record held before.
  settings->formatVersion = 0;
  ASSERT_EQ(SaveSettingsFile(PathOf("plain"), settings.get(), state.get()), kIoOk);
  EXPECT_EQ(settings->formatVersion, kVersion);

  // Spelled out field by field: the same bytes from every word size.
  SettingsBytes expected;
  expected.Field(kVersion);
  // Offsets 4 to 24 hold values 101 to 106, and offsets 28 to 44 hold 107 to 111, each folded into
  // its field's range as FillRecord did.
  for (int i = 1; i <= 6; ++i) expected.Field(InRange(size_t(4 * i), 100 + i));  // glueMode .. spareInt5
  for (int i = 7; i <= 11; ++i) expected.Field(InRange(size_t(4 * i), 100 + i));  // parameters, spareInt6
  expected.Field(123).Field(-50).Field(1200);
  // The six words, each written into the low 16 bits of its 32-bit field.
  for (uint32_t word : {0u, 1u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x1234u + 100u}) expected.Field(word);
  expected.Field(112).Field(113);  // spareInt7, spareInt8
  expected.Field(0);               // raw block
  expected.Field(114);             // spareInt9
  // With no thumbnail allocated, the JPEG block is written as the single value 0.
  expected.Field(0);               // JPEG block
  if (kHasVibrance) expected.Field(40);
  EXPECT_EQ(expected.Size(), kHasVibrance ? 108u : 104u);
  EXPECT_EQ(ReadFile(folder / "plain"), expected.bytes);
}

TEST_F(SettingsIoTest, FieldsComeFromTheirOffsets) {
  SettingsBytes tail = NoRawBlock().Field(0);
  const Bytes file = FileWithTail(WithVibrance(tail, 43));
  ASSERT_EQ(ReadBytes(file, kLoadAll).status, kIoOk);
  for (const RecordField& f : kRecordFields)
    EXPECT_EQ(settings.get()->*f.field, StoredAt(f.offset)) << f.offset;
  // Spare reals come back as the stored hundredths divided by 100.
  EXPECT_FLOAT_EQ(settings->spareReal1, ValueAtOffset(48) / 100.0f);
  EXPECT_FLOAT_EQ(settings->spareReal3, ValueAtOffset(56) / 100.0f);
  EXPECT_EQ(settings->spareWords[0], ValueAtOffset(60));
  EXPECT_EQ(settings->spareWords[5], ValueAtOffset(80));
#if defined(TALLOW_PRODUCT_VELVET_HUE)
  EXPECT_EQ(settings->vibrance, 43);
#endif
}

// A damaged or foreign file can hold anything in a field with a range: each value
// outside it takes the field's default (the ends themselves are kept), and the other
// fields load as stored.
TEST_F(SettingsIoTest, FieldsOutsideTheirRangeTakeTheirDefaults) {
  const ProductInfo& product = ThisProduct();
  int ranged = 0;
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    const int16_t offset = FileOffsetOf(row.slot);
    // Only rows with a file offset and a narrower range are tried; everything else is skipped.
    if (offset < 0 || !RangedRowAt(size_t(offset))) continue;
    ++ranged;
    const struct {
      int32_t stored;
      int32_t loaded;
    } cases[] = {{INT32_MIN, row.resetValue}, {row.minimum - 1, row.resetValue},
                 {row.minimum, row.minimum},   {row.maximum, row.maximum},
                 {row.maximum + 1, row.resetValue}, {1000, row.resetValue},
                 {INT32_MAX, row.resetValue}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(c.stored));
      SettingsBytes tail = NoRawBlock().Field(0);
      Bytes file = FileWithTail(WithVibrance(tail, 12));
      // Only the field under test is overwritten; every other field keeps its in-range value.
      PutField(&file, size_t(offset), c.stored);
      ASSERT_EQ(ReadBytes(file, kLoadAll).status, kIoOk);
      EXPECT_EQ(*SettingsSlotField(settings.get(), row.slot), c.loaded);
      for (const RecordField& f : kRecordFields) {
        if (f.offset == size_t(offset)) continue;
        // Every other field must load as stored, so a default applied to the wrong field also
        // fails.
        EXPECT_EQ(settings.get()->*f.field, StoredAt(f.offset)) << f.offset;
      }
    }
  }
  // Glue and the four parameters must be found ranged at least, so a broken lookup cannot pass by
  // checking nothing.
  EXPECT_GE(ranged, 5);  // glue and the four parameters at least
#if defined(TALLOW_PRODUCT_VELVET_HUE)
  for (int32_t vibrance : {-1, 101, INT32_MIN}) {
    SettingsBytes tail = NoRawBlock().Field(0);
    ASSERT_EQ(ReadBytes(FileWithTail(WithVibrance(tail, vibrance)), kLoadAll).status, kIoOk);
    // -1, 101 and INT32_MIN all fall outside vibrance's range and load as 0.
    EXPECT_EQ(settings->vibrance, 0) << vibrance;
  }
#endif
}

TEST_F(SettingsIoTest, RoundTripBringsBackEveryPersistedFieldAndNothingElse) {
  FillRecord(settings.get(), 100);
  ASSERT_EQ(SaveSettingsFile(PathOf("trip"), settings.get(), state.get()), kIoOk);
  const SettingsRecord saved = *settings;

  // Filling every byte with 0x3C makes any field the load writes, but should not, show up in the
  // final memcmp.
  std::memset(static_cast<void*>(settings.get()), 0x3C, sizeof(SettingsRecord));
  settings->formatVersion = 77;
  SettingsRecord expected = *settings;
  for (const RecordField& f : kRecordFields) expected.*f.field = saved.*f.field;
  // 1.239 was saved as 123 hundredths, so 1.23 comes back.
  expected.spareReal1 = 1.23f;  // hundredths, truncated
  expected.spareReal2 = -0.5f;
  expected.spareReal3 = 12.0f;
  std::memcpy(expected.spareWords, saved.spareWords, sizeof expected.spareWords);
#if defined(TALLOW_PRODUCT_VELVET_HUE)
  expected.vibrance = saved.vibrance;
#endif

  const SettingsLoadResult loaded = LoadSettingsFile(PathOf("trip"), kLoadAll, settings.get(), state.get());
  EXPECT_EQ(loaded.status, kIoOk);
  // No thumbnail was allocated when saving, so the file has none to load.
  EXPECT_FALSE(loaded.thumbnailLoaded);
  EXPECT_FLOAT_EQ(settings->spareReal1, 1.23f);
  EXPECT_FLOAT_EQ(settings->spareReal2, -0.5f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(settings->spareWords[i], saved.spareWords[i]) << i;
  // Reading never sets formatVersion; fields outside the file keep their bytes.
  EXPECT_EQ(settings->formatVersion, 77);
  EXPECT_EQ(std::memcmp(&expected, settings.get(), sizeof expected), 0);
}

#if defined(TALLOW_PRODUCT_VELVET_HUE)
TEST_F(SettingsIoTest, OlderVersionsLoadTheirParametersAndLeaveVibranceAtItsReset) {
  struct Case {
    int32_t version;
    SettingsBytes tail;
    int32_t vibrance;  // after a reset and the load
  };
  const Case cases[] = {
      {190, NoRawBlock(), 0},                                                  // no JPEG block
      {191, NoRawBlock().Field(0), 0},                                         // JPEG block, no vibrance
      {192, NoRawBlock().Field(1).Field(16).Field(16).Field(3).Filler(3), 0},  // a JPEG block
      {193, NoRawBlock().Field(0).Field(64), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // 55 is set first so the check after it shows that the reset, not the load, produced 0.
    settings->vibrance = 55;
    ResetParameters(settings.get());  // what opening a preset does first
    ASSERT_EQ(settings->vibrance, 0);
    ASSERT_EQ(ReadBytes(FileWithTail(c.tail, c.version), kLoadAll).status, kIoOk);
    EXPECT_EQ(settings->gamma, StoredAt(28));
    EXPECT_EQ(settings->luminance, StoredAt(40));
    EXPECT_EQ(settings->spareInt9, ValueAtOffset(96));
    // Versions before 193 leave vibrance at the reset's 0.
    EXPECT_EQ(settings->vibrance, c.vibrance);
  }
}
#endif

// ---- damaged files --------------------------------------------------------------------------

TEST_F(SettingsIoTest, DamagedFilesChangeNothing) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  // A fill colour and sizes of 99 that no load would produce, so any write to the thumbnail or its
  // sizes is caught.
  FillImage(&state->thumbnail, {10, 20, 30, 255});
  state->thumbnailWidth = state->thumbnailHeight = 99;
  FillRecord(settings.get(), 500);

  // A small valid file that has a block to cut through, and damaged lengths.
  SettingsBytes valid = NoRawBlock().Field(2).Field(16).Field(16).Field(10).Filler(10);
  const Bytes whole = FileWithTail(WithVibrance(valid, 7));
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (size_t length = 0; length < whole.size(); ++length)
    damaged.push_back({"cut at " + std::to_string(length), Bytes(whole.begin(), whole.begin() + length)});
  // -1 and 2^31 are invalid as lengths. 11 and 1000 run past the 10 bytes that follow, since these
  // tails end without vibrance.
  const int64_t lengths[] = {-1, int64_t(1) << 31, 11, 1000};  // 11 and 1000: past the end
  for (int64_t length : lengths) {
    // These files are built for the product under test, so only the JPEG length is wrong.
    SettingsBytes tail = NoRawBlock().Field(1).Field(16).Field(16).Field(length).Filler(10);
    damaged.push_back({"JPEG length " + std::to_string(length), FileWithTail(tail)});
  }

  const SettingsRecord settingsBefore = *settings;
  std::vector<uint8_t> stateBefore(sizeof(StateRecord));
  std::memcpy(stateBefore.data(), state.get(), sizeof(StateRecord));
  for (const auto& file : damaged) {
    for (SettingsLoadMode mode : {kLoadAll, kLoadThumbnailOnly}) {
      SCOPED_TRACE(file.first + (mode == kLoadAll ? ", all" : ", thumbnail only"));
      const SettingsLoadResult result = ReadBytes(file.second, mode);
      // A failure found anywhere, even in the last block, must leave the record, the state bytes
      // and the thumbnail pixels exactly as they were, in both load modes.
      EXPECT_EQ(result.status, kIoReadFailed);
      EXPECT_FALSE(result.thumbnailLoaded);
      EXPECT_EQ(std::memcmp(&settingsBefore, settings.get(), sizeof settingsBefore), 0);
      EXPECT_EQ(std::memcmp(stateBefore.data(), state.get(), sizeof(StateRecord)), 0);
      EXPECT_TRUE(IsUniform(state->thumbnail, {10, 20, 30, 255}, 0));
    }
  }
  // The whole file loads, so the failures above come from the damage alone.
  ASSERT_EQ(ReadBytes(whole, kLoadAll).status, kIoOk);  // the uncut file is fine
}

TEST_F(SettingsIoTest, FilesThatCannotBeReadChangeNothing) {
  FillRecord(settings.get(), 500);
  const SettingsRecord before = *settings;
  SettingsLoadResult result = LoadSettingsFile(PathOf("missing"), kLoadAll, settings.get(), state.get());
  // A missing file is reported as kIoCannotOpen, which is distinct from a read failure.
  EXPECT_EQ(result.status, kIoCannotOpen);
  // Far longer than any settings file; not read at all.
  SettingsBytes tail = NoRawBlock().Field(0);
  Bytes huge = FileWithTail(WithVibrance(tail, 1));
  // The resize pads with zeros past kSettingsFileMaxBytes. The start is still a valid file, so
  // only the size makes the load fail.
  huge.resize(kSettingsFileMaxBytes + 1);
  WriteFile(folder / "huge", huge);
  result = LoadSettingsFile(PathOf("huge"), kLoadAll, settings.get(), state.get());
  EXPECT_EQ(result.status, kIoReadFailed);
  EXPECT_EQ(std::memcmp(&before, settings.get(), sizeof before), 0);
}

// ---- thumbnail blocks ------------------------------------------------------------------------

TEST_F(SettingsIoTest, UnknownKindIsSteppedOverAndSizesAreClamped) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  FillImage(&state->thumbnail, {10, 20, 30, 255});
  struct Case {
    // The case's fields are the block kind, width, height and stream length, and the side expected
    // for both stored sizes.
    int32_t kind, width, height, length;
    int32_t expectedSide;
  };
  const Case cases[] = {
      {2, 20, 30, 10, 20},    // the 10 bytes are passed over; what follows is read
      {2, 500, 16, 0, 128},   // width 500 is kept as 128 in both sizes
      {2, -3, 16, 4, 0},      // a negative width as 0
      {1, 500, 16, 1, 128},   // also for a JPEG block, whose stream is then garbage
      {1, -3, 16, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " width " << c.width);
    SettingsBytes tail = NoRawBlock().Field(c.kind).Field(c.width).Field(c.height).Field(c.length);
    // The stream bytes are 0x11, which is not a valid JPEG, for the kind-1 cases.
    tail.Filler(size_t(c.length), 0x11);
    const SettingsLoadResult result = ReadBytes(FileWithTail(WithVibrance(tail, 88)), kLoadAll);
    ASSERT_EQ(result.status, kIoOk);
    EXPECT_EQ(state->thumbnailWidth, c.expectedSide);
    EXPECT_EQ(state->thumbnailHeight, c.expectedSide);
    EXPECT_EQ(settings->glueMode, StoredAt(4));
#if defined(TALLOW_PRODUCT_VELVET_HUE)
    // Vibrance after the block shows the block was passed by exactly its length.
    EXPECT_EQ(settings->vibrance, 88);
#endif
    if (c.kind == 2) {
      // An unknown kind loads no thumbnail and leaves the pixels as they were.
      EXPECT_FALSE(result.thumbnailLoaded);
      EXPECT_TRUE(IsUniform(state->thumbnail, {10, 20, 30, 255}, 0));
    }
  }
}

TEST_F(SettingsIoTest, CorruptJpegLeavesTheBlankLookWhileTheSettingsLoad) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  FillImage(&state->thumbnail, {10, 20, 30, 255});
  SettingsBytes tail = NoRawBlock().Field(1).Field(128).Field(128).Field(20);
  // The stream starts with JPEG's start-of-image and APP0 marker bytes, and 16 zero bytes follow.
  tail.Bytes({0xFF, 0xD8, 0xFF, 0xE0}).Filler(16, 0x00);
  const SettingsLoadResult result = ReadBytes(FileWithTail(WithVibrance(tail, 5)), kLoadAll);
  EXPECT_EQ(result.status, kIoOk);
  // The load reports a thumbnail even though the stream does not decode; the pixels show the blank
  // look rather than the earlier fill.
  EXPECT_TRUE(result.thumbnailLoaded);
  EXPECT_EQ(settings->glueMode, StoredAt(4));
  EXPECT_EQ(state->thumbnailWidth, 128);
  EXPECT_TRUE(IsBlank(state->thumbnail));
}

TEST_F(SettingsIoTest, RawBlockIsResampledIntoTheThumbnail) {
  struct Case {
    int32_t version;
    bool hasJpegBlock;
  };
#if defined(TALLOW_PRODUCT_VELVET_HUE)
  const Case cases[] = {{190, false}, {193, true}};
#else
  const Case cases[] = {{200, true}};
#endif
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // 2 x 2: red, green / blue, white. The declared height goes unused.
    SettingsBytes tail = SettingsBytes().Field(1).Field(2).Field(77);
    // The 12 bytes are the 2 x 2 pixels in RGB order, followed by spareInt9.
    tail.Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}).Field(ValueAtOffset(96));
    if (c.hasJpegBlock) tail.Field(0);
    // Only version 193 ends with vibrance.
    if (c.version == 193) tail.Field(1);
    // Thumbnail-only loading still has to pass every field to reach the blocks.
    const SettingsLoadResult result = ReadBytes(FileWithTail(tail, c.version), kLoadThumbnailOnly);
    ASSERT_EQ(result.status, kIoOk);
    EXPECT_TRUE(result.thumbnailLoaded);
    // The sizes follow the last block read: a JPEG block without thumbnail clears them.
    EXPECT_EQ(state->thumbnailWidth, c.hasJpegBlock ? 0 : 2);
    const Rgba corners[4] = {PixelOf(state->thumbnail, 0, 0), PixelOf(state->thumbnail, 127, 0),
                             PixelOf(state->thumbnail, 0, 127), PixelOf(state->thumbnail, 127, 127)};
    const Rgba wanted[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // Each corner of the 128 by 128 thumbnail must show the raw pixel it was scaled from, within
    // 8, and be opaque.
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(corners[i].r, wanted[i].r, 8) << i;
      EXPECT_NEAR(corners[i].g, wanted[i].g, 8) << i;
      EXPECT_NEAR(corners[i].b, wanted[i].b, 8) << i;
      EXPECT_EQ(corners[i].a, 255) << i;
    }
  }
}

TEST_F(SettingsIoTest, ThumbnailOnlyChangesNoFieldOfTheRecord) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  // Every byte is 0x5C, so the memcmp below catches a write to any field.
  std::memset(static_cast<void*>(settings.get()), 0x5C, sizeof(SettingsRecord));
  const SettingsRecord before = *settings;
  SettingsBytes tail = NoRawBlock().Field(1).Field(64).Field(64).Field(4).Filler(4);
  const SettingsLoadResult result = ReadBytes(FileWithTail(WithVibrance(tail, 3)), kLoadThumbnailOnly);
  EXPECT_EQ(result.status, kIoOk);
  EXPECT_TRUE(result.thumbnailLoaded);
  EXPECT_EQ(state->thumbnailWidth, 64);
  EXPECT_EQ(std::memcmp(&before, settings.get(), sizeof before), 0);
}

TEST_F(SettingsIoTest, WithoutThumbnailTheFileStillLoadsAndItsThumbnailIsSkipped) {
  // The first allocation from now on fails, so AllocateThumbnail returns false. -1 is passed next
  // so that later allocations work again.
  TiledImageFailAllocationsAfter(0);
  EXPECT_FALSE(AllocateThumbnail(state.get()));
  TiledImageFailAllocationsAfter(-1);
  SettingsBytes tail = NoRawBlock().Field(1).Field(128).Field(128).Field(4).Filler(4);
  const SettingsLoadResult result = ReadBytes(FileWithTail(WithVibrance(tail, 3)), kLoadAll);
  EXPECT_EQ(result.status, kIoOk);
  EXPECT_FALSE(result.thumbnailLoaded);
  // Without pixels the block's declared size is still recorded.
  EXPECT_EQ(state->thumbnailWidth, 128);
  EXPECT_EQ(settings->glueMode, StoredAt(4));
}

TEST_F(SettingsIoTest, AllocatedThumbnailIsBlankAndFreedOnce) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  EXPECT_EQ(state->thumbnail.levels[0].width, 128);
  EXPECT_EQ(state->thumbnail.levels[0].height, 128);
  EXPECT_EQ(state->thumbnail.format, kTiledRgba8);
  EXPECT_EQ(state->thumbnailWidth, 0);
  EXPECT_TRUE(IsBlank(state->thumbnail));
  std::vector<uint8_t> rgba(128 * 128 * 4);
  ASSERT_TRUE(ReadThumbnailPixels(state.get(), rgba.data()));
  // Index 4 * (128 * 127 + 5) is pixel (5, 127). Row 127 of the blank look is 255 - 127 = 128, and
  // alpha is 255.
  EXPECT_EQ(rgba[4 * (128 * 127 + 5) + 0], 128);  // row 127: grey 128
  EXPECT_EQ(rgba[4 * (128 * 127 + 5) + 3], 255);
  FreeThumbnail(state.get());
  EXPECT_FALSE(state->thumbnail.valid);
  EXPECT_FALSE(ReadThumbnailPixels(state.get(), rgba.data()));
  // The second call, and the one in TearDown, run on a thumbnail that is already freed.
  FreeThumbnail(state.get());
}

TEST_F(SettingsIoTest, ThumbnailSurvivesSaveAndLoadAsJpeg) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 128; ++x) WriteSamples(&state->thumbnail, 0, x, y, 2 * x, 2 * y, 160, 255);
  ASSERT_EQ(SaveSettingsFile(PathOf("jpeg"), settings.get(), state.get()), kIoOk);
  const Bytes file = ReadFile(folder / "jpeg");
  ASSERT_GT(file.size(), 116u);
  const Bytes header(file.begin() + 100, file.begin() + 112);
  // Bytes 100 to 111 are the JPEG block header in big-endian order: kind 1, width 128 and height
  // 128.
  EXPECT_EQ(header, Bytes({0, 0, 0, 1, 0, 0, 0, 128, 0, 0, 0, 128}));
  const uint32_t length = uint32_t(file[112]) << 24 | uint32_t(file[113]) << 16 |
                          uint32_t(file[114]) << 8 | file[115];
  EXPECT_LE(length, uint32_t(kJpegBlockLimit));
  // The file ends after the stream, plus 4 bytes of vibrance for Velvet Hue.
  EXPECT_EQ(file.size(), 116 + length + (kHasVibrance ? 4 : 0));

  // Blanking the thumbnail first means only the load can bring the gradient back.
  BlankThumbnail(state.get());
  const SettingsLoadResult result = LoadSettingsFile(PathOf("jpeg"), kLoadThumbnailOnly, settings.get(), state.get());
  EXPECT_EQ(result.status, kIoOk);
  EXPECT_TRUE(result.thumbnailLoaded);
  EXPECT_EQ(state->thumbnailWidth, 128);
  // Samples every 9th row and 7th column; the tolerance of 12 allows for JPEG loss.
  for (int32_t y = 0; y < 128; y += 9)
    for (int32_t x = 0; x < 128; x += 7) {
      const Rgba p = PixelOf(state->thumbnail, x, y);
      EXPECT_NEAR(p.r, 2 * x, 12) << x << ", " << y;
      EXPECT_NEAR(p.g, 2 * y, 12) << x << ", " << y;
      EXPECT_NEAR(p.b, 160, 12) << x << ", " << y;
    }
}

// ---- atomic replace ------------------------------------------------------------------------

TEST_F(SettingsIoTest, FailedSaveLeavesTheOldFileAsItWas) {
  FillRecord(settings.get(), 100);
  ASSERT_EQ(SaveSettingsFile(PathOf("keep.q"), settings.get(), state.get()), kIoOk);
  const Bytes old = ReadFile(folder / "keep.q");

  FillRecord(settings.get(), 500);
  FileSink sink;
  ASSERT_EQ(OpenFileSink(&sink, PathOf("keep.q")), kIoOk);
  // The sink accepts only 50 bytes, so the write fails partway through the record.
  sink.limit = 50;  // the disk fills up halfway
  WriteSettingsRecord(&sink.sink, settings.get(), state.get());
  EXPECT_EQ(CommitFileSink(&sink), kIoWriteFailed);
  EXPECT_EQ(ReadFile(folder / "keep.q"), old);
  // After the failed commit the folder holds only the old file, so nothing written on the way is
  // left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  EXPECT_EQ(SaveSettingsFile(PathOf("no such folder/x.q"), settings.get(), state.get()), kIoCannotOpen);
  // The save creates no folder for a path whose folder does not exist.
  EXPECT_FALSE(fs::exists(folder / "no such folder"));
}

// ---- capture from the preview ----------------------------------------------------------------

struct FakePreview {
  int32_t width, height, planes;
  std::vector<uint8_t> pixels;
  void Put(int32_t x, int32_t y, int32_t plane, uint8_t v) {
    // Planes are stored one after another, each width * height bytes. In a 6 by 4 preview, plane 1
    // at (3, 2) is 24 + 12 + 3 = 39.
    pixels[size_t(plane) * width * height + size_t(y) * width + x] = v;
  }
  void InstallIn(StateRecord* state) {
    PreviewBuffer& p = state->previewBuffer;
    // hostId is null because the memory is the test's own, not the host's.
    p.buffer.memory = pixels.data();  // borrowed; the test owns it
    p.buffer.hostId = nullptr;
    p.width = width;
    p.height = height;
    p.planeSize = width * height;
    p.totalSize = int32_t(pixels.size());
    p.planes = planes;
  }
};

// Inside the centred square one colour, outside it another, so a square read from the
// wrong place shows at the thumbnail's edges.
FakePreview TwoColourPreview(int32_t width, int32_t height, int32_t planes, Rgba inside, Rgba outside) {
  FakePreview preview{width, height, planes, std::vector<uint8_t>(size_t(width) * height * planes)};
  const int32_t side = std::min(width, height);
  // For 6 by 4 the square's side is 4, with left 1 and top 0. Odd differences are split with the
  // extra column or row on the right or bottom.
  const int32_t left = (width - side) / 2, top = (height - side) / 2;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const bool in = x >= left && x < left + side && y >= top && y < top + side;
      const Rgba c = in ? inside : outside;
      // A fourth plane holds 0, yet the expected thumbnail is opaque, so capture makes alpha 255
      // whatever the preview's alpha is.
      const int32_t values[4] = {c.r, c.g, c.b, 0};
      for (int32_t p = 0; p < planes; ++p) preview.Put(x, y, p, uint8_t(values[p]));
    }
  return preview;
}

TEST_F(SettingsIoTest, CaptureTakesTheCentredSquareOfThePreview) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  struct Case {
    const char* name;
    int32_t width, height, planes;
    Rgba inside, outside, expected;
    int32_t tolerance;
  };
  const Case cases[] = {
      // One or two planes are grey (the second plane is not colour).
      {"grey, wider than high", 6, 4, 1, {90, 0, 0, 0}, {255, 0, 0, 0}, {90, 90, 90, 255}, 0},
      {"grey and alpha", 5, 3, 2, {40, 200, 0, 0}, {250, 0, 0, 0}, {40, 40, 40, 255}, 0},
      {"RGB, higher than wide", 5, 7, 3, {200, 100, 30, 0}, {0, 0, 255, 0}, {200, 100, 30, 255}, 0},
      {"RGB and alpha", 4, 6, 4, {17, 34, 51, 0}, {255, 255, 255, 0}, {17, 34, 51, 255}, 0},
      // Larger than the thumbnail: shrunk through the square's smaller levels.
      {"RGB, shrunk", 301, 260, 3, {10, 200, 60, 0}, {255, 0, 255, 0}, {10, 200, 60, 255}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePreview preview = TwoColourPreview(c.width, c.height, c.planes, c.inside, c.outside);
    preview.InstallIn(state.get());
    CaptureThumbnail(state.get());
    EXPECT_TRUE(IsUniform(state->thumbnail, c.expected, c.tolerance));
  }
  // The state would otherwise still point at the last preview's vector, which is gone once the
  // loop ends.
  state->previewBuffer = PreviewBuffer{};
}

TEST_F(SettingsIoTest, CaptureNeedsAdvanceStateAndShowsBlankWithoutPreview) {
  ASSERT_TRUE(AllocateThumbnail(state.get()));
  FakePreview preview = TwoColourPreview(4, 4, 3, {1, 2, 3, 0}, {1, 2, 3, 0});
  preview.InstallIn(state.get());
  FillImage(&state->thumbnail, {10, 20, 30, 255});
  host.advanceState = nullptr;
  // Without an advanceState callback, capture leaves the thumbnail as it was.
  CaptureThumbnail(state.get());
  EXPECT_TRUE(IsUniform(state->thumbnail, {10, 20, 30, 255}, 0));

  host.advanceState = AdvanceNothing;
  state->previewBuffer = PreviewBuffer{};
  // With the callback but no preview, capture shows the blank look.
  CaptureThumbnail(state.get());
  EXPECT_TRUE(IsBlank(state->thumbnail));
}

}  // namespace

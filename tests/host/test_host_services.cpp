// Host services, scripting codes and the settings reset, tested against a filter
// record filled in by the test itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "host/scripting.h"
#include "product_info/parameter_table.h"
#include "settings/settings_record.h"

namespace {

// Collects each (done, total) pair the host progress procedure receives. It is global because the
// procedure's signature has no context argument it could write into.
std::vector<std::pair<int32_t, int32_t>> gProgressCalls;
void HOSTCALL RecordProgress(int32_t done, int32_t total) {
  gProgressCalls.push_back({done, total});
}

// Each test starts from an all-zero FilterRecord installed as gFilterRecord, with gResult pointing
// at a local result. Null procedure slots and zero counts are therefore the default, and a test
// sets only the fields it relies on. TearDown nulls both pointers so no later test reaches into a
// destroyed fixture.
struct RecordFixture : ::testing::Test {
  void SetUp() override {
    std::memset(&record, 0, sizeof record);
    gFilterRecord = &record;
    gResult = &result;
  }
  void TearDown() override {
    gFilterRecord = nullptr;
    gResult = nullptr;
  }
  FilterRecord record;
  int16_t result = 0;
};

using HostServices = RecordFixture;

// The expectations match taking the high byte of each 16-bit channel over 255. Green 0x80FF gives
// 128/255, background green 0x0100 gives 1/255 and blue 0xFF00 gives 1.0. The 0x11 and 0x22 bytes
// planted in the 4-byte fields would give other values if they were read.
TEST_F(HostServices, ColoursComeFromTheSixteenBitFields) {
  record.foreground = {0xFFFF, 0x80FF, 0x00FF};
  record.background = {0x0000, 0x0100, 0xFF00};
  // The 4-byte colour fields must not be read for this.
  std::memset(record.foreColor, 0x11, 4);
  std::memset(record.backColor, 0x22, 4);
  Colour fore = HostForeColor();
  EXPECT_FLOAT_EQ(fore.red, 1.0f);
  EXPECT_FLOAT_EQ(fore.green, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(fore.blue, 0.0f);
  EXPECT_FLOAT_EQ(fore.alpha, 1.0f);
  Colour back = HostBackColor();
  EXPECT_FLOAT_EQ(back.red, 0.0f);
  EXPECT_FLOAT_EQ(back.green, 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(back.blue, 1.0f);
}

TEST_F(HostServices, ModeClassification) {
  struct Case {
    int16_t mode;
    int32_t depth;
    int16_t planes;
    bool is8, is16, isFloat, isGray;
    int depthCode;
    float fullRange;
  };
  // The last row carries the RGB mode constant but depth 32 and four planes, and still classifies
  // as float with range 1, so depth decides over the mode. The grey row with depth 0 still counts
  // as 8-bit.
  const Case cases[] = {
      {plugInModeRGBColor, 8, 3, true, false, false, false, 3, 255.0f},
      {plugInModeGrayScale, 0, 1, true, false, false, true, 3, 255.0f},
      {plugInModeRGB48, 16, 3, false, true, false, false, 4, 32768.0f},
      {plugInModeGray16, 16, 1, false, true, false, true, 4, 32768.0f},
      {plugInModeRGB96, 32, 3, false, false, true, false, 9, 1.0f},
      {plugInModeGray32, 32, 1, false, false, true, true, 9, 1.0f},
      {plugInModeRGBColor, 32, 4, false, false, true, false, 9, 1.0f},
  };
  for (const Case& c : cases) {
    record.imageMode = c.mode;
    record.depth = c.depth;
    record.planes = c.planes;
    EXPECT_EQ(ModeIs8Bit(), c.is8) << c.mode;
    EXPECT_EQ(ModeIs16Bit(), c.is16) << c.mode;
    EXPECT_EQ(ModeIsFloat(), c.isFloat) << c.mode;
    EXPECT_EQ(ModeIsGray(), c.isGray) << c.mode;
    EXPECT_EQ(DepthCode(), c.depthCode) << c.mode;
    EXPECT_EQ(FullRange(), c.fullRange) << c.mode;
  }
  // Pairs of a mode number and the base mode BaseModeOf folds it to. 10 and 17 fold to 1, 11 and
  // 16 to 3, and so on, while 3, 7 and the unknown 99 come back unchanged.
  const int folded[][2] = {{10, 1}, {17, 1}, {11, 3}, {16, 3}, {12, 9}, {13, 4},
                           {14, 7}, {15, 8}, {3, 3},  {7, 7},  {99, 99}};
  for (const auto& f : folded) EXPECT_EQ(BaseModeOf(f[0]), f[1]) << f[0];
  // Across filter cases 0 to 7, only 4 and 5 count as editable transparency.
  for (int16_t filterCase = 0; filterCase <= 7; ++filterCase) {
    record.filterCase = filterCase;
    EXPECT_EQ(EditableTransparency(), filterCase == 4 || filterCase == 5) << filterCase;
  }
}

TEST_F(HostServices, ProgressCountsFromOne) {
  gProgressCalls.clear();
  record.progressProc = RecordProgress;
  // HostProgress adds one to done before calling the host, so 0 of 100 reports 1 and 99 of 100
  // reports 100, the finished state.
  HostProgress(0, 100);
  HostProgress(99, 100);
  ASSERT_EQ(gProgressCalls.size(), 2u);
  EXPECT_EQ(gProgressCalls[0], std::make_pair(1, 100));
  EXPECT_EQ(gProgressCalls[1], std::make_pair(100, 100));
  record.progressProc = nullptr;
  HostProgress(1, 2);  // a host without progress is not called
  EXPECT_EQ(gProgressCalls.size(), 2u);
}

TEST_F(HostServices, WorkBuffersWithoutHostBuffersAreZeroedSystemMemory) {
  // The zeroed record has no buffer procedures, so the block comes from system memory: hostId
  // stays null and all 4096 bytes read as zero.
  WorkBuffer buffer = WorkBufferAlloc(4096);
  ASSERT_NE(buffer.memory, nullptr);
  EXPECT_EQ(buffer.hostId, nullptr);
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer.memory);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Release nulls memory, which is what lets the second call below do nothing.
  WorkBufferFree(&buffer);
  EXPECT_EQ(buffer.memory, nullptr);
  WorkBufferFree(&buffer);  // a second release does nothing
}

// HostHasDescriptors needs a non-null parameter block, version 0, a read table counting 18 and all
// 18 of its slots non-null; the write table may hold null procedures. The steps below break one of
// those conditions at a time.
TEST_F(HostServices, DescriptorsNeedTheWholeReadTable) {
  ReadDescriptorProcs read{};
  WriteDescriptorProcs write{};
  PIDescriptorParameters params{};
  params.readDescriptorProcs = &read;
  params.writeDescriptorProcs = &write;
  record.descriptorParameters = &params;
  read.numReadDescriptorProcs = 18;
  write.numWriteDescriptorProcs = 16;
  // Fill every read slot with some non-null procedure.
  auto fill = [&read] {
    // Treats the 18 procedure slots from openReadDescriptorProc on as one array of function
    // pointers; for this check the values only need to be non-null.
    void (**slots)() = reinterpret_cast<void (**)()>(&read.openReadDescriptorProc);
    for (int i = 0; i < 18; ++i) slots[i] = reinterpret_cast<void (*)()>(&RecordProgress);
  };
  fill();
  EXPECT_TRUE(HostHasDescriptors());  // write procedures missing: still offered
  read.getPinnedUnitFloatProc = nullptr;
  EXPECT_FALSE(HostHasDescriptors());
  fill();
  read.numReadDescriptorProcs = 17;
  EXPECT_FALSE(HostHasDescriptors());
  read.numReadDescriptorProcs = 18;
  params.descriptorParametersVersion = 1;
  EXPECT_FALSE(HostHasDescriptors());
  params.descriptorParametersVersion = 0;
  record.descriptorParameters = nullptr;
  EXPECT_FALSE(HostHasDescriptors());
}

// EnumCodeOf turns a number into its code within the product's enumeration and answers "<NO>"
// outside it: GLty takes 62 but not 0 or 70, and GWty takes 3 but not 4.
TEST(ScriptingCodes, EnumeratedValuesConvertBothWays) {
  const ProductInfo& gw = kGrainWreckInfo;
  EXPECT_EQ(EnumCodeOf(gw, FourCC("GLty"), 62), FourCC("GL62"));
  EXPECT_EQ(EnumCodeOf(gw, FourCC("GLty"), 70), FourCC("<NO>"));
  EXPECT_EQ(EnumCodeOf(gw, FourCC("GLty"), 0), FourCC("<NO>"));
  EXPECT_EQ(EnumCodeOf(gw, FourCC("GWty"), 3), FourCC("GW03"));
  EXPECT_EQ(EnumCodeOf(gw, FourCC("GWty"), 4), FourCC("<NO>"));
  // Velvet Hue has no colors enumeration.
  EXPECT_EQ(EnumCodeOf(kVelvetHueInfo, FourCC("GWty"), 1), FourCC("<NO>"));

  struct Case {
    const ProductInfo* product;
    uint32_t type;
    uint32_t code;
    bool known;
    int32_t value;
  };
  const ProductInfo* vh = &kVelvetHueInfo;
  // EnumValueOf runs the other way and also rejects a code from another enumeration, as GW01 under
  // GLty and GL01 under GWty show.
  const Case cases[] = {
      {&gw, FourCC("GLty"), FourCC("GL64"), true, 64},  // a catalogue mode the dictionary lacks
      {&gw, FourCC("GLty"), FourCC("GL70"), false, 0},
      {&gw, FourCC("GLty"), FourCC("GL00"), false, 0},
      {&gw, FourCC("GLty"), FourCC("GW01"), false, 0},
      {&gw, FourCC("GWty"), FourCC("GW02"), true, 2},
      {&gw, FourCC("GWty"), FourCC("GW04"), false, 0},
      {&gw, FourCC("GWty"), FourCC("GL01"), false, 0},
      {vh, FourCC("GWty"), FourCC("GW02"), false, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that EnumValueOf writes 0 into the value even when it answers false.
    int32_t value = -1;
    EXPECT_EQ(EnumValueOf(*c.product, c.type, c.code, &value), c.known) << c.code;
    EXPECT_EQ(value, c.value) << c.code;
  }
}

// A read table that counts its calls and would hand out a reader for anything.
int gOpenCalls = 0;
// Opening any handle yields the address of a local static, a non-null reader, and counts the call
// so the test can tell whether a reader was opened at all.
PIReadDescriptor HOSTCALL CountingOpen(Handle, DescriptorKeyID*) {
  ++gOpenCalls;
  static int token;
  return reinterpret_cast<PIReadDescriptor>(&token);
}
OSErr HOSTCALL CountingClose(PIReadDescriptor) { return noErr; }
// Answering 0 ends a reader's key loop at once, so no value is ever read through it.
HostBoolean HOSTCALL NoKeys(PIReadDescriptor, DescriptorKeyID*, DescriptorTypeID*, int32_t*) {
  return 0;
}

TEST_F(HostServices, NullDescriptorIsNoRecordedAction) {
  ReadDescriptorProcs read{};
  WriteDescriptorProcs write{};
  PIDescriptorParameters params{};
  params.readDescriptorProcs = &read;
  params.writeDescriptorProcs = &write;
  params.playInfo = plugInDialogDontDisplay;
  record.descriptorParameters = &params;
  read.numReadDescriptorProcs = 18;
  write.numWriteDescriptorProcs = 16;
  void (**slots)() = reinterpret_cast<void (**)()>(&read.openReadDescriptorProc);
  for (int i = 0; i < 18; ++i) slots[i] = reinterpret_cast<void (*)()>(&RecordProgress);
  read.openReadDescriptorProc = CountingOpen;
  read.closeReadDescriptorProc = CountingClose;
  read.getKeyProc = NoKeys;
  ASSERT_TRUE(HostHasDescriptors());

  // A hue of 77 lies away from the reset value 50, so a reset done by ReadScriptParams would show
  // here.
  SettingsRecord settings;
  std::memset(&settings, 0, sizeof settings);
  settings.hue = 77;
  gSettings = &settings;
  gOpenCalls = 0;
  EXPECT_FALSE(HasRecordedParams());
  // With no descriptor nothing is opened and no setting changes.
  ReadScriptParams(nullptr);
  EXPECT_EQ(gOpenCalls, 0);
  EXPECT_EQ(settings.hue, 77);  // no reset: there was nothing to apply

  // With a descriptor attached the same host counts as holding one.
  char bytes[4] = {};
  char* master = bytes;
  params.descriptor = &master;
  // HasRecordedParams opens a reader on the attached descriptor to decide, hence the one open call
  // counted.
  EXPECT_TRUE(HasRecordedParams());
  EXPECT_EQ(gOpenCalls, 1);
  // Both globals are cleared so nothing after this test reaches the stack bytes or the local
  // settings.
  params.descriptor = nullptr;
  gSettings = nullptr;
}

TEST(SettingsReset, PrepareResetsRunStateButKeepsSpares) {
  SettingsRecord settings;
  // Filling with 0x5A makes any field ResetSettingsForRun leaves alone show up as a stray value.
  // The two spare fields get known values to prove they survive the reset.
  std::memset(&settings, 0x5A, sizeof settings);
  settings.spareInt1 = 1234;
  settings.spareReal2 = 0.5f;
  ResetSettingsForRun(&settings);
  EXPECT_EQ(settings.glueMode, 1);
  EXPECT_EQ(settings.previewScale, 1);
  EXPECT_EQ(settings.renderMode, 0);
  EXPECT_EQ(settings.hostCanPreview, 0);
  EXPECT_STREQ(settings.settingsName, "Velvet Hue settings");
  EXPECT_EQ(settings.gamma, 50);
  EXPECT_EQ(settings.hue, 50);
  EXPECT_EQ(settings.saturation, 50);
  EXPECT_EQ(settings.luminance, 50);
  EXPECT_EQ(settings.vibrance, 0);
  EXPECT_EQ(settings.spareInt1, 1234);
  EXPECT_EQ(settings.spareReal2, 0.5f);
}

}  // namespace

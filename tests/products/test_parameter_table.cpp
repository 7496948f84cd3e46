// The product's parameter table against the product's published parameters, and what
// the framework derives from it: field slots, reset, randomiser draws, settings copy.
// Built once per product, each build checking the product it is linked with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glue/glue_catalogue.h"
#include "host/host_abi.h"
#include "product_info/parameter_table.h"
#include "render/product_hooks.h"
#include "settings/random_draw.h"
#include "settings/settings_record.h"

namespace {

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }
constexpr uint8_t kScripted = kParamNamed | kParamReadBack | kParamWritten | kParamReset;

struct ExpectedRow {
  const char* name;
  uint32_t key;
  uint32_t type;
  uint16_t aeteFlags;
  int32_t SettingsFields::*field;
  int32_t minimum, maximum, reset;
  uint8_t flags;
  int16_t fileOffset;
  int16_t controlId;
  int16_t labelIndex;
  const char* label;
};

// Rows in the descriptor writer's order.
#if defined(TALLOW_PRODUCT_VELVET_HUE)
const ExpectedRow kExpected[] = {
    {"glue", K("GLUE"), K("GLty"), 0xA000, &SettingsFields::glueMode, 1, 69, 1, kScripted, 4, 26, 9, "Glue"},
    {"spareInt1", K("0007"), K("long"), 0, &SettingsFields::spareInt1, INT32_MIN, INT32_MAX, 0, kParamWritten, 8, 0, -1, nullptr},
    {"spareInt3", K("0006"), K("long"), 0, &SettingsFields::spareInt3, INT32_MIN, INT32_MAX, 0, kParamWritten, 16, 0, -1, nullptr},
    {"spareInt4", K("0008"), K("long"), 0, &SettingsFields::spareInt4, INT32_MIN, INT32_MAX, 0, kParamWritten, 20, 0, -1, nullptr},
    {"spareInt5", K("0005"), K("long"), 0, &SettingsFields::spareInt5, INT32_MIN, INT32_MAX, 0, kParamWritten, 24, 0, -1, nullptr},
    {"gamma", K("0001"), K("long"), 0x8000, &SettingsFields::gamma, 0, 100, 50, kScripted, 28, 12, 13, "Gamma"},
    {"hue", K("0002"), K("long"), 0x8000, &SettingsFields::hue, 0, 100, 50, kScripted, 32, 31, 14, "Hue"},
    {"saturation", K("0003"), K("long"), 0x8000, &SettingsFields::saturation, 0, 100, 50, kScripted, 36, 45, 15, "Saturation"},
    {"luminance", K("0004"), K("long"), 0x8000, &SettingsFields::luminance, 0, 100, 50, kScripted, 40, 46, 16, "Lightness"},
    {"vibrance", K("0009"), K("long"), 0x8000, &SettingsFields::vibrance, 0, 100, 0,
     kParamNamed | kParamWritten | kParamReset, kFileTrailingField, 0, -1, nullptr},
};
const std::vector<uint32_t> kReadKeys = {K("GLUE"), K("0001"), K("0002"), K("0003"), K("0004"), K("0009")};
#else
const ExpectedRow kExpected[] = {
    {"glue", K("GLUE"), K("GLty"), 0xA000, &SettingsFields::glueMode, 1, 69, 1, kScripted, 4, 26, 9, "Glue"},
    {"colors", K("GWky"), K("GWty"), 0xA000, &SettingsFields::colors, 1, 3, 1, kScripted, 20, 13, 18, "Colors"},
    {"radius", K("0003"), K("long"), 0x8000, &SettingsFields::radius, 0, 100, 30, kScripted, 28, 12, 13, "Radius"},
    {"coarseness", K("0004"), K("long"), 0x8000, &SettingsFields::coarseness, 0, 100, 0, kScripted, 32, 31, 14, "Coarseness"},
    {"range", K("0005"), K("long"), 0x8000, &SettingsFields::range, 0, 100, 45, kScripted, 36, 45, 15, "Range"},
    {"sharpen", K("0006"), K("long"), 0x8000, &SettingsFields::sharpen, 0, 100, 25, kScripted, 40, 46, 16, "Sharpen"},
};
const std::vector<uint32_t> kReadKeys = {K("GLUE"), K("GWky"), K("0003"), K("0004"), K("0005"), K("0006")};
#endif
constexpr int kExpectedCount = int(sizeof kExpected / sizeof kExpected[0]);

TEST(ParameterTable, RowsAreThePublishedParameters) {
  const ProductInfo& product = ThisProduct();
  ASSERT_EQ(product.parameterCount, kExpectedCount);
  SettingsRecord settings;
  for (int i = 0; i < kExpectedCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    const ExpectedRow& want = kExpected[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(row.name, want.name);
    EXPECT_EQ(row.key, want.key);
    EXPECT_EQ(row.type, want.type);
    EXPECT_EQ(row.aeteFlags, want.aeteFlags);
    // The slot resolves, and to the field the product keeps this parameter in.
    EXPECT_EQ(SettingsSlotField(&settings, row.slot), &(settings.*want.field));
    EXPECT_EQ(row.minimum, want.minimum);
    EXPECT_EQ(row.maximum, want.maximum);
    EXPECT_EQ(row.resetValue, want.reset);
    EXPECT_EQ(row.flags, want.flags);
    EXPECT_EQ(row.settingsFileOffset, want.fileOffset);
    EXPECT_EQ(row.controlId, want.controlId);
    EXPECT_EQ(row.labelIndex, want.labelIndex);
    if (want.label) {
      EXPECT_STREQ(row.labelText, want.label);
    } else {
      EXPECT_EQ(row.labelText, nullptr);
    }
    if (row.type != kTypeLong && row.type != kGlueEnumType) {
      // The product's own enumeration numbers its enumerators 1..n.
      EXPECT_EQ(row.type, product.ownEnumType);
      EXPECT_EQ(row.maximum, product.ownEnumeratorCount);
    }
  }

  uint32_t keys[16];
  const int count = DescriptorReadKeys(product, keys, 16);
  EXPECT_EQ(std::vector<uint32_t>(keys, keys + count), kReadKeys);
  EXPECT_EQ(keys[count], 0u);
  EXPECT_EQ(FindProductBySuiteCode(product.suiteCode), &product);
  EXPECT_EQ(FindProductBySuiteCode(K("none")), nullptr);
}

TEST(ParameterTable, ResetWritesDefaultsAndKeepsSpares) {
  SettingsRecord settings;
  std::memset(&settings, 0x5A, sizeof settings);
  const SettingsRecord before = settings;
  ResetParameters(&settings);
  for (const ExpectedRow& want : kExpected) {
    const int32_t expected = (want.flags & kParamReset) ? want.reset : before.*want.field;
    EXPECT_EQ(settings.*want.field, expected) << want.name;
  }
  for (int32_t SettingsFields::*spare :
       {&SettingsFields::spareInt1, &SettingsFields::spareInt2, &SettingsFields::spareInt9})
    EXPECT_EQ(settings.*spare, before.*spare);
  EXPECT_EQ(settings.previewScale, before.previewScale);
}

// The randomiser's draws, written out in the product's order, so that a change of
// order or range in the table shows.
void ReferenceDraws(SettingsRecord* s) {
#if defined(TALLOW_PRODUCT_VELVET_HUE)
  s->hue = RandomInt(0, 100);
  s->saturation = RandomInt(0, 100);
  s->luminance = RandomInt(15, 85);
  s->gamma = RandomInt(15, 85);
  s->vibrance = 50;
  if (RandomInt(0, 100) > 80) s->vibrance = RandomInt(40, 90);
#else
  const int a = RandomInt(0, 100);
  const int b = RandomInt(0, 50);
  s->coarseness = a * b / 100;
  s->range = RandomInt(0, 100);
  s->sharpen = RandomInt(0, 100);
  s->radius = RandomInt(15, 85);
  if (RandomInt(0, 100) > 50) s->colors = RandomInt(1, 3);
  s->glueMode = 1;
  if (RandomInt(0, 100) > 20) s->glueMode = RandomInt(1, 69);
#endif
}

TEST(ParameterTable, RandomizeKeepsItsDrawSequence) {
  for (unsigned seed : {1u, 7u, 12345u, 99991u}) {
    SettingsRecord drawn, reference;
    std::memset(&drawn, 0, sizeof drawn);
    std::memset(&reference, 0, sizeof reference);
    RandomSeed(seed);
    for (int i = 0; i < 40; ++i) RandomizeParameters(&drawn);
    const int next = RandomDraw();
    RandomSeed(seed);
    for (int i = 0; i < 40; ++i) ReferenceDraws(&reference);
    EXPECT_EQ(RandomDraw(), next) << "a different number of draws, seed " << seed;
    for (const ExpectedRow& want : kExpected)
      EXPECT_EQ(drawn.*want.field, reference.*want.field) << want.name << ", seed " << seed;
  }
}

TEST(ParameterTable, CopyTakesParametersAndSparesButNotRenderState) {
  SettingsRecord from, to;
  std::memset(&from, 0x11, sizeof from);
  std::memset(&to, 0x22, sizeof to);
  std::strcpy(from.settingsName, "copied");
  CopyParameterFields(&to, from);
  for (const ExpectedRow& want : kExpected) EXPECT_EQ(to.*want.field, from.*want.field) << want.name;
  for (int32_t SettingsFields::*spare :
       {&SettingsFields::spareInt1, &SettingsFields::spareInt2, &SettingsFields::spareInt3,
        &SettingsFields::spareInt5, &SettingsFields::spareInt6, &SettingsFields::spareInt7,
        &SettingsFields::spareInt8, &SettingsFields::spareInt9})
    EXPECT_EQ(to.*spare, from.*spare);
  EXPECT_EQ(std::memcmp(to.spareWords, from.spareWords, sizeof to.spareWords), 0);
  EXPECT_EQ(to.spareReal3, from.spareReal3);
  EXPECT_STREQ(to.settingsName, "copied");
  EXPECT_NE(to.previewScale, from.previewScale);
  EXPECT_NE(to.panX, from.panX);
  EXPECT_NE(to.formatVersion, from.formatVersion);
}

}  // namespace

// The product's parameter table: the properties every row must have, its bindings to
// the dialog's controls, and what the framework derives from it: reset, randomiser
// draws, settings copy.
// Built once per product, each build checking the product it is linked with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "glue/glue_catalogue.h"
#include "host/host_abi.h"
#include "product_info/parameter_table.h"
#include "render/product_hooks.h"
#include "render/state_record.h"
#include "settings/random_draw.h"
#include "settings/settings_record.h"
#include "ui/dialog_table.h"

namespace {

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }

// The product's rows as a list, for the loops below.
std::vector<const ParameterDef*> Rows() {
  const ProductInfo& product = ThisProduct();
  std::vector<const ParameterDef*> rows;
  for (int i = 0; i < product.parameterCount; ++i) rows.push_back(&product.parameters[i]);
  return rows;
}

// What every row must hold whatever the product: a range that holds its reset value and
// its random draw, a field of its own in the settings record, a key and a name of its
// own, and enumerations numbered 1..n.
TEST(ParameterTable, EveryRowHoldsTogether) {
  const ProductInfo& product = ThisProduct();
  ASSERT_GT(product.parameterCount, 0);
  SettingsRecord settings;
  std::set<uint32_t> keys;
  std::set<std::string> names;
  std::set<const int32_t*> fields;
  for (const ParameterDef* row : Rows()) {
    SCOPED_TRACE(row->name);
    ASSERT_NE(row->name, nullptr);
    EXPECT_TRUE(names.insert(row->name).second) << "a second row of this name";
    EXPECT_TRUE(keys.insert(row->key).second) << "a second row under this key";
    const int32_t* field = SettingsSlotField(&settings, row->slot);
    EXPECT_NE(field, nullptr) << "the slot has no field in this product's record";
    EXPECT_TRUE(fields.insert(field).second) << "a second row in the same field";
    EXPECT_LE(row->minimum, row->resetValue);
    EXPECT_LE(row->resetValue, row->maximum);
    if (row->randomLow != 0 || row->randomHigh != 0) {
      EXPECT_LE(row->minimum, row->randomLow);
      EXPECT_LE(row->randomLow, row->randomHigh);
      EXPECT_LE(row->randomHigh, row->maximum);
    }
    if (row->type == kGlueEnumType) {
      EXPECT_EQ(row->minimum, 1);
      EXPECT_EQ(row->maximum, kGlueModeCount);
    } else if (row->type != kTypeLong) {
      // The product's own enumeration numbers its enumerators 1..n.
      EXPECT_EQ(row->type, product.ownEnumType);
      EXPECT_EQ(row->minimum, 1);
      EXPECT_EQ(row->maximum, product.ownEnumeratorCount);
    }
    // A label comes with its text, and only a named parameter is read back.
    EXPECT_EQ(row->labelIndex >= 0, row->labelText != nullptr);
    EXPECT_TRUE(!(row->flags & kParamReadBack) || (row->flags & kParamNamed));
  }
}

// Each slider and choice list of the dialog shows one parameter, and each parameter
// with a control is bound to a slider or a choice list of the product's dialog.
TEST(ParameterTable, EveryControlIsBoundOnce) {
  std::map<int, int> bindings;
  for (const ParameterDef* row : Rows()) {
    if (row->controlId <= 0) continue;
    SCOPED_TRACE(row->name);
    ++bindings[row->controlId];
    const int kind = KindOf(row->controlId);
    EXPECT_TRUE(kind == kKindSlider || kind == kKindChoiceList) << "control " << row->controlId;
  }
  int controls = 0;
  for (int id = 0; id < kDialogControlCount; ++id) {
    const int kind = KindOf(id);
    if (kind != kKindSlider && kind != kKindChoiceList) continue;
    ++controls;
    EXPECT_EQ(bindings[id], 1) << "control " << id;
  }
  EXPECT_GT(controls, 0);
  for (const auto& binding : bindings) EXPECT_EQ(binding.second, 1) << "control " << binding.first;
}

// The reader's key list is the named rows' keys in table order, zero-terminated.
TEST(ParameterTable, ReadKeysAreTheNamedRows) {
  const ProductInfo& product = ThisProduct();
  std::vector<uint32_t> named;
  for (const ParameterDef* row : Rows())
    if (row->flags & kParamNamed) named.push_back(row->key);
  uint32_t keys[16];
  const int count = DescriptorReadKeys(product, keys, 16);
  EXPECT_EQ(std::vector<uint32_t>(keys, keys + count), named);
  EXPECT_EQ(keys[count], 0u);
  EXPECT_EQ(FindProductBySuiteCode(product.suiteCode), &product);
  EXPECT_EQ(FindProductBySuiteCode(K("none")), nullptr);
}

TEST(ParameterTable, ResetWritesDefaultsAndKeepsSpares) {
  SettingsRecord settings;
  std::memset(&settings, 0x5A, sizeof settings);
  const SettingsRecord before = settings;
  ResetParameters(&settings);
  for (const ParameterDef* row : Rows()) {
    const int32_t expected =
        (row->flags & kParamReset) ? row->resetValue : *SettingsSlotField(before, row->slot);
    EXPECT_EQ(*SettingsSlotField(settings, row->slot), expected) << row->name;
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
    for (const ParameterDef* row : Rows())
      EXPECT_EQ(*SettingsSlotField(drawn, row->slot), *SettingsSlotField(reference, row->slot))
          << row->name << ", seed " << seed;
  }
}

TEST(ParameterTable, CopyTakesParametersAndSparesButNotRenderState) {
  SettingsRecord from, to;
  std::memset(&from, 0x11, sizeof from);
  std::memset(&to, 0x22, sizeof to);
  std::strcpy(from.settingsName, "copied");
  CopyParameterFields(&to, from);
  for (const ParameterDef* row : Rows())
    EXPECT_EQ(*SettingsSlotField(to, row->slot), *SettingsSlotField(from, row->slot)) << row->name;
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

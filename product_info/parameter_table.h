// The parameter table: one row of plain data per settings field that a product scripts,
// from which the scripting dictionary, the descriptor key list, reader and writer, the
// reset, the randomiser's ranges, the settings copy and the command-line host all take
// their lists. Built once for both products, so it names record fields by position.
#pragma once

#include <cstdint>

#include "product_info/product_info.h"

// A field of the SettingsRecord by its place in the record. The record's layout differs
// per product; settings/ resolves a slot to the field of the product it is built for.
enum class SettingsSlot : uint8_t {
  glueMode,
  spareInt1,
  spareInt2,
  spareInt3,
  spareInt4,  // taken by productChoice in a product that has one
  spareInt5,
  spareInt6,
  spareInt7,
  spareInt8,
  spareInt9,
  productChoice,  // spareInt4's place: Grain Wreck's colors
  parameter1,     // gamma / radius
  parameter2,     // hue / coarseness
  parameter3,     // saturation / range
  parameter4,     // luminance / sharpen
  vibrance,       // Velvet Hue only
};

// ParameterDef::flags.
constexpr uint8_t kParamNamed = 1;     // in the scripting dictionary and the reader's key list
constexpr uint8_t kParamReadBack = 2;  // taken from a replayed descriptor
constexpr uint8_t kParamWritten = 4;   // recorded in the descriptor at Finish
constexpr uint8_t kParamReset = 8;     // ResetParameters writes resetValue (spares keep theirs)

struct ParameterDef {
  const char* name;    // scripting name: the dictionary's name and description, the CLI's name
  uint32_t key;        // descriptor key
  uint32_t type;       // kTypeLong or an enumeration type
  uint16_t aeteFlags;  // the dictionary's parameter flags
  SettingsSlot slot;
  // Integers: the range a replayed value is clamped to. Enumerations: the numbers 1..n.
  int32_t minimum;
  int32_t maximum;
  int32_t resetValue;
  // The randomiser's plain uniform draw; both 0 where the product draws the value its
  // own way or leaves it alone.
  int32_t randomLow;
  int32_t randomHigh;
  uint8_t flags;               // kParam*
  int16_t controlId;           // the dialog's slider or list; 0 for none
  int16_t labelIndex;          // the dialog's label name index; -1 for none
  const char* labelText;       // that label's text; null for none
};

// The products built from this source tree, for tools that meet a module by its codes.
const ProductInfo* FindProductBySuiteCode(uint32_t suiteCode);
// The product's row under a descriptor key, or null.
const ParameterDef* FindParameterByKey(const ProductInfo& product, uint32_t key);
// The product's row living in a slot, or null.
const ParameterDef* FindParameterBySlot(const ProductInfo& product, SettingsSlot slot);

// The keys of the dictionary's parameters, in table order, zero-terminated; the list
// handed to the host when a descriptor is opened for reading. Returns the key count
// (the list is cut to capacity - 1 keys).
int DescriptorReadKeys(const ProductInfo& product, uint32_t* keys, int capacity);

// Enumerated values, number <-> code, for the glue modes ('GLty', every catalogue mode)
// and the product's own enumeration. A number without a code gives '<NO>'.
uint32_t EnumCodeOf(const ProductInfo& product, uint32_t enumType, int32_t value);
// False (value 0) for a code outside the enumeration or an enumeration the product lacks.
bool EnumValueOf(const ProductInfo& product, uint32_t enumType, uint32_t code, int32_t* value);

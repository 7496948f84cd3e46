// Look-ups over the products' parameter tables and enumerations.
#include "product_info/parameter_table.h"

#include <initializer_list>

#include "glue/glue_catalogue.h"

// A linear search over both products; an unknown code gives null.
const ProductInfo* FindProductBySuiteCode(uint32_t suiteCode) {
  for (const ProductInfo* product : {&kVelvetHueInfo, &kGrainWreckInfo})
    if (product->suiteCode == suiteCode) return product;
  return nullptr;
}

// The first matching row wins, so a duplicate key later in the table is never found.
const ParameterDef* FindParameterByKey(const ProductInfo& product, uint32_t key) {
  for (int i = 0; i < product.parameterCount; ++i)
    if (product.parameters[i].key == key) return &product.parameters[i];
  return nullptr;
}

const ParameterDef* FindParameterBySlot(const ProductInfo& product, SettingsSlot slot) {
  for (int i = 0; i < product.parameterCount; ++i)
    if (product.parameters[i].slot == slot) return &product.parameters[i];
  return nullptr;
}

// The loop stops at capacity - 1 keys, which leaves room for the terminating zero. With capacity 3
// and four named rows, two keys are written, keys[2] becomes 0, and 2 is returned. Capacity 0
// writes nothing.
int DescriptorReadKeys(const ProductInfo& product, uint32_t* keys, int capacity) {
  int count = 0;
  for (int i = 0; i < product.parameterCount && count < capacity - 1; ++i)
    if (product.parameters[i].flags & kParamNamed) keys[count++] = product.parameters[i].key;
  if (capacity > 0) keys[count] = 0;
  return count;
}

uint32_t EnumCodeOf(const ProductInfo& product, uint32_t enumType, int32_t value) {
  // Glue codes always come from the catalogue, whichever product is asked.
  if (enumType == kGlueEnumType) return GlueCodeOf(value, enumType);
  // Values count from 1, so Grain Wreck's colors value 2 gives the second enumerator. Values of 0
  // or below, or above the count, fall through to kNoCode.
  if (enumType == product.ownEnumType && product.ownEnumerators && value >= 1 &&
      value <= product.ownEnumeratorCount)
    return product.ownEnumerators[value - 1].code;
  return kNoCode;
}

bool EnumValueOf(const ProductInfo& product, uint32_t enumType, uint32_t code, int32_t* value) {
  *value = 0;
  if (enumType == kGlueEnumType) {
    int mode = 0;
    if (!GlueModeOfCode(enumType, code, &mode)) return false;
    *value = mode;
    return true;
  }
  if (enumType != product.ownEnumType || !product.ownEnumerators) return false;
  // This is the reverse of EnumCodeOf: the first matching enumerator at index i gives i + 1, so
  // the third code gives 3.
  for (int i = 0; i < product.ownEnumeratorCount; ++i) {
    if (product.ownEnumerators[i].code == code) {
      *value = i + 1;
      return true;
    }
  }
  return false;
}

// What a product declares to the host: names, menu, supported modes, filter cases,
// its parameter table and its own enumeration. Plain data, shared by the modules, the
// command-line host and the build-time tool that turns it into the PiPL and AETE.
#pragma once

#include <cstdint>

struct ParameterDef;  // product_info/parameter_table.h

struct ScriptEnumerator {
  const char* name;  // also its description
  uint32_t code;
};

struct FilterCaseEntry {
  uint8_t inputHandling;
  uint8_t outputHandling;
  uint8_t flags1;
  uint8_t flags2;
};

struct ProductInfo {
  const char* productName;  // "Velvet Hue"
  const char* menuName;     // "Velvet Hue..."
  const char* category;     // submenu
  const char* description;  // the scripting event's description
  const char* suiteName;
  uint32_t suiteCode;  // suite, event class and event code
  const char* scope;
  uint16_t versionMajor;
  uint16_t versionMinor;
  uint8_t modeFlags[2];  // one bit per image mode, most significant bit = mode 0
  const char* enableRules[2];
  FilterCaseEntry filterCases[7];
  // The parameter table, rows in the descriptor writer's order.
  const ParameterDef* parameters;
  int parameterCount;
  // The product's own enumeration, listed before the glue modes; null when none.
  uint32_t ownEnumType;
  const ScriptEnumerator* ownEnumerators;
  int ownEnumeratorCount;
};

extern const ProductInfo kVelvetHueInfo;
extern const ProductInfo kGrainWreckInfo;

// The product a module is built for (each product's hooks define it).
const ProductInfo& ThisProduct();

// Scripting codes shared by the dictionary and the descriptor code.
constexpr uint32_t kTypeLong = 0x6C6F6E67;         // 'long'
constexpr uint32_t kColorsKey = 0x47576B79;        // 'GWky'
constexpr uint32_t kColorsEnumType = 0x47577479;   // 'GWty'
constexpr uint32_t kParamKey(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
         (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

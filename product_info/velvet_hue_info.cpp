// Velvet Hue's declaration to the host: menu entry, modes and parameter table.
#include <cstdint>

#include "glue/glue_catalogue.h"
#include "product_info/parameter_table.h"

namespace {
constexpr uint8_t kScripted = kParamNamed | kParamReadBack | kParamWritten | kParamReset;
// Spare slots recorded for actions that carry them; they keep their values on reset.
constexpr uint8_t kSpare = kParamWritten;
constexpr int32_t kAny = INT32_MIN, kAll = INT32_MAX;

// Columns: name, key, type, dictionary flags, slot; minimum, maximum, reset, random
// low and high, flags, control, label index and text.
const ParameterDef kVelvetHueParameters[] = {
    {"glue", kGlueKey, kGlueEnumType, 0xA000, SettingsSlot::glueMode,
     1, kGlueModeCount, kGlueModeNormal, 0, 0, kScripted, 26, 9, "Glue"},
    {"spareInt1", kParamKey('0', '0', '0', '7'), kTypeLong, 0, SettingsSlot::spareInt1,
     kAny, kAll, 0, 0, 0, kSpare, 0, -1, nullptr},
    {"spareInt3", kParamKey('0', '0', '0', '6'), kTypeLong, 0, SettingsSlot::spareInt3,
     kAny, kAll, 0, 0, 0, kSpare, 0, -1, nullptr},
    {"spareInt4", kParamKey('0', '0', '0', '8'), kTypeLong, 0, SettingsSlot::spareInt4,
     kAny, kAll, 0, 0, 0, kSpare, 0, -1, nullptr},
    {"spareInt5", kParamKey('0', '0', '0', '5'), kTypeLong, 0, SettingsSlot::spareInt5,
     kAny, kAll, 0, 0, 0, kSpare, 0, -1, nullptr},
    {"gamma", kParamKey('0', '0', '0', '1'), kTypeLong, 0x8000, SettingsSlot::parameter1,
     0, 100, 50, 15, 85, kScripted, 12, 13, "Gamma"},
    {"hue", kParamKey('0', '0', '0', '2'), kTypeLong, 0x8000, SettingsSlot::parameter2,
     0, 100, 50, 0, 100, kScripted, 31, 14, "Hue"},
    {"saturation", kParamKey('0', '0', '0', '3'), kTypeLong, 0x8000, SettingsSlot::parameter3,
     0, 100, 50, 0, 100, kScripted, 45, 15, "Saturation"},
    {"luminance", kParamKey('0', '0', '0', '4'), kTypeLong, 0x8000, SettingsSlot::parameter4,
     0, 100, 50, 15, 85, kScripted, 46, 16, "Lightness"},
    // Named in the dictionary (so it is in the reader's key list) and recorded, but
    // deliberately not read back: it changes nothing in the picture, and an action
    // carrying '0009' leaves it at its reset value. Randomised only now and then (the
    // product draws whether), and it has no control in the dialog.
    {"vibrance", kParamKey('0', '0', '0', '9'), kTypeLong, 0x8000, SettingsSlot::vibrance,
     0, 100, 0, 40, 90, kParamNamed | kParamWritten | kParamReset, 0, -1,
     nullptr},
};
}  // namespace

const ProductInfo kVelvetHueInfo = {
    "Velvet Hue",
    "Velvet Hue...",
    "Tallowmere",
    "Changes HSB color with realistic results",
    "Tallowmere",
    kParamKey('T', 'M', 'V', 'H'),
    "Tallowmere Velvet Hue",
    4,
    0,
    {0x10, 0x00},  // RGB only
    {"in (PSHOP_ImageMode, RGBMode,  RGB48Mode) ",
     "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, "
     "RGB96Mode) ) && (PSHOP_ImageMode !=  MultichannelMode) "},
    {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0},
     {1, 1, 1, 0}},
    kVelvetHueParameters,
    int(sizeof kVelvetHueParameters / sizeof kVelvetHueParameters[0]),
    0,
    nullptr,
    0,
};

// Grain Wreck's declaration to the host: menu entry, modes, parameter table and its
// colors enumeration.
#include <cstdint>

#include "glue/glue_catalogue.h"
#include "product_info/parameter_table.h"

namespace {
constexpr uint8_t kScripted = kParamNamed | kParamReadBack | kParamWritten | kParamReset;

// Columns: name, key, type, dictionary flags, slot; minimum, maximum, reset, random
// low and high, flags, control, label index and text.
const ParameterDef kGrainWreckParameters[] = {
    // Randomised only now and then; the product draws whether.
    {"glue", kGlueKey, kGlueEnumType, 0xA000, SettingsSlot::glueMode,
     1, kGlueModeCount, kGlueModeNormal, 1, kGlueModeCount, kScripted, 26, 9, "Glue"},
    {"colors", kColorsKey, kColorsEnumType, 0xA000, SettingsSlot::productChoice,
     1, 3, 1, 1, 3, kScripted, 13, 18, "Colors"},
    {"radius", kParamKey('0', '0', '0', '3'), kTypeLong, 0x8000, SettingsSlot::parameter1,
     0, 100, 30, 15, 85, kScripted, 12, 13, "Radius"},
    // The product's own draw: the product of two draws keeps most pictures fine-grained.
    {"coarseness", kParamKey('0', '0', '0', '4'), kTypeLong, 0x8000, SettingsSlot::parameter2,
     0, 100, 0, 0, 0, kScripted, 31, 14, "Coarseness"},
    {"range", kParamKey('0', '0', '0', '5'), kTypeLong, 0x8000, SettingsSlot::parameter3,
     0, 100, 45, 0, 100, kScripted, 45, 15, "Range"},
    {"sharpen", kParamKey('0', '0', '0', '6'), kTypeLong, 0x8000, SettingsSlot::parameter4,
     0, 100, 25, 0, 100, kScripted, 46, 16, "Sharpen"},
};
const ScriptEnumerator kColorsEnumerators[] = {
    {"black/white", kParamKey('G', 'W', '0', '1')},
    {"8 colors", kParamKey('G', 'W', '0', '2')},
    {"greys", kParamKey('G', 'W', '0', '3')},
};
}  // namespace

const ProductInfo kGrainWreckInfo = {
    "Grain Wreck",
    "Grain Wreck...",
    "Tallowmere",
    "Degrades images straight back to the 1980s",
    "Tallowmere",
    kParamKey('T', 'm', 'g', 'w'),
    "Tallowmere Grain Wreck",
    4,
    0,
    {0x50, 0x00},  // greyscale and RGB
    {"in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode) ",
     "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, "
     "RGB96Mode) ) && (PSHOP_ImageMode !=  MultichannelMode) "},
    {{2, 1, 1, 0}, {2, 1, 3, 0}, {2, 1, 3, 0}, {2, 1, 3, 0}, {2, 1, 3, 0}, {2, 1, 3, 0},
     {2, 1, 3, 0}},
    kGrainWreckParameters,
    int(sizeof kGrainWreckParameters / sizeof kGrainWreckParameters[0]),
    kColorsEnumType,
    kColorsEnumerators,
    int(sizeof kColorsEnumerators / sizeof kColorsEnumerators[0]),
};

// The catalogue of the 69 glue modes: numbers, names and the scripting codes under
// which a recorded action stores the mode.
#pragma once

#include <cstdint>

constexpr int kGlueModeCount = 69;

// The glue modes by the names the glue list shows, numbered as the list, the settings
// and the scripting codes number them (1 to 69).
enum GlueMode : int {
  kGlueNormal = 1,  // "normal"
  kGlueProceduralPlus = 2,  // "procedural +"
  kGlueProceduralMinus = 3,  // "procedural -"
  kGlueDifference = 4,  // "difference"
  kGlueLighten = 5,  // "lighten"
  kGlueDarken = 6,  // "darken"
  kGlueAdd = 7,  // "add"
  kGlueSubtract = 8,  // "subtract"
  kGlueMultiply = 9,  // "multiply"
  kGlueScreen = 10,  // "screen"
  kGlueHardLight = 11,  // "hard light"
  kGlueOverlay = 12,  // "overlay"
  kGlueSuperlay = 13,  // "superlay"
  kGlueExclusion = 14,  // "exclusion"
  kGlueColor = 15,  // "color"
  kGlueLuminance = 16,  // "luminance"
  kGlueLinearLight = 17,  // "linear light"
  kGluePinLight = 18,  // "pin light"
  kGlueSpinLight = 19,  // "spin light"
  kGlueVividA = 20,  // "vivid a"
  kGlueVividB = 21,  // "vivid b"
  kGlueSaturation = 22,  // "saturation"
  kGlueHue = 23,  // "hue"
  kGlueSimilarity = 24,  // "similarity"
  kGlueCross = 25,  // "cross"
  kGlueHardDiff = 26,  // "hard diff"
  kGlueSoftLight = 27,  // "soft light"
  kGlueBright = 28,  // "bright"
  kGlueDim = 29,  // "dim"
  kGlueDodge = 30,  // "dodge"
  kGlueBurn = 31,  // "burn"
  kGlueAce = 32,  // "ace"
  kGlueKing = 33,  // "king"
  kGlueQueen = 34,  // "queen"
  kGlueJack = 35,  // "jack"
  kGlueAnd = 36,  // "and"
  kGlueOr = 37,  // "or"
  kGlueXor = 38,  // "xor"
  kGlueMultibright = 39,  // "multibright"
  kGlueHot = 40,  // "hot"
  kGlueCold = 41,  // "cold"
  kGlueWet = 42,  // "wet"
  kGlueDry = 43,  // "dry"
  kGlueUp = 44,  // "up"
  kGlueDown = 45,  // "down"
  kGlueWax = 46,  // "wax"
  kGlueWane = 47,  // "wane"
  kGlueNorth = 48,  // "north"
  kGlueSouth = 49,  // "south"
  kGlueEast = 50,  // "east"
  kGlueWest = 51,  // "west"
  kGlueHardMix = 52,  // "hard mix"
  kGlueFrontal = 53,  // "frontal"
  kGlueParietal = 54,  // "parietal"
  kGlueTemporal = 55,  // "temporal"
  kGlueOccipital = 56,  // "occipital"
  kGlueLimbic = 57,  // "limbic"
  kGlueDextrous = 58,  // "dextrous"
  kGlueSinister = 59,  // "sinister"
  kGlueAnterior = 60,  // "anterior"
  kGluePosterior = 61,  // "posterior"
  kGlueScreendim = 62,  // "screendim"
  kGlueStarbright = 63,  // "starbright"
  kGlueGlow = 64,  // "glow"
  kGlueReflect = 65,  // "reflect"
  kGlueShimmer = 66,  // "shimmer"
  kGlueLustre = 67,  // "lustre"
  kGlueNegation = 68,  // "negation"
  kGlueContrastNegate = 69,  // "contrast negate"
};
constexpr int kGlueModeNormal = kGlueNormal;

// Scripting enumeration type and the code written for a number outside 1..69.
constexpr uint32_t kGlueEnumType = 0x474C7479;  // 'GLty'
constexpr uint32_t kGlueKey = 0x474C5545;       // 'GLUE'
constexpr uint32_t kNoCode = 0x3C4E4F3E;        // '<NO>'

// The catalogue name of mode n; "" for any n outside 1..69.
const char* GlueModeName(int n);
// 'GLnn' for type 'GLty' and n in 1..69, otherwise '<NO>'.
uint32_t GlueCodeOf(int n, uint32_t enumType);
// Sets n = 0, then for type 'GLty' and a code 'GL01'..'GL69' sets n and returns true.
bool GlueModeOfCode(uint32_t enumType, uint32_t code, int* n);
// The next-glue button: 69 wraps to 1.
int NextGlueMode(int n);

// The scripting dictionary lists 61 of the modes: 1..59 (26 under "harsh diff"), 62, 63.
struct GlueDictionaryEntry {
  const char* name;
  int mode;
};
constexpr int kGlueDictionaryCount = 61;
const GlueDictionaryEntry* GlueDictionary();

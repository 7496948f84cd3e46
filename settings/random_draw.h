// The framework's random source and its uniform integer draw for the randomise command.
// The source is our own 32-bit linear congruential generator (x = x * 214013 + 2531011,
// results bits 16..30), the step of the classic C runtime, so that every build and
// platform draws the same values from the same seed. It is seeded with the calendar
// time at every Prepare and drawn from the dialog's thread only.
#pragma once

#include <cstdint>

#include "product_info/parameter_table.h"

struct SettingsRecord;

void RandomSeed(uint32_t seed);
// The next value 0..32767.
int RandomDraw();

// A value in low..high inclusive (the bounds may come in either order). Draws are
// rejection-sampled under the smallest all-ones mask that covers the span, from bits
// 4..14 of each 15-bit draw, so spans wider than 2047 cannot reach their upper values.
int RandomInt(int low, int high);

// Draws the parameter in the slot uniformly over its table row's random range, so the
// product's randomiser keeps only its draw order and its special draws.
void DrawParameter(SettingsRecord* settings, SettingsSlot slot);

// Each product supplies its randomiser: a random set of its parameters in a fixed order,
// the plain draws with DrawParameter over the table's ranges, the special ones with
// RandomInt.
void RandomizeParameters(SettingsRecord* settings);

// The framework's uniform integer draw for the randomise command, over the process's
// pseudo-random generator (seeded with the calendar time at every Prepare).
#pragma once

#include "products/parameter_table.h"

struct SettingsRecord;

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

// The uniform integer draw behind Randomize.
#include "settings/random_draw.h"

#include <cstdint>

#include "product_info/product_info.h"
#include "settings/settings_record.h"

namespace {
// Starts at 1, so draws before any RandomSeed call form a fixed sequence.
uint32_t gRandomState = 1;  // the C runtime's state before any seed
}  // namespace

void RandomSeed(uint32_t seed) { gRandomState = seed; }

int RandomDraw() {
  // The state is unsigned, so the step wraps modulo 2^32 the same way on every platform.
  gRandomState = gRandomState * 214013u + 2531011u;
  return int((gRandomState >> 16) & 32767u);
}

int RandomInt(int low, int high) {
  if (low > high) {
    const int swap = low;
    low = high;
    high = swap;
  }
  const int64_t span = int64_t(high) - int64_t(low);
  // Example: 1..10 gives span 9, so the mask grows 1, 3, 7, 15 and stops at 15. Each draw gives r
  // in 1..16, and values above 10 are drawn again.
  int64_t mask = 1;
  while (mask < span && mask < 0x7fffffff) mask = mask * 2 + 1;
  for (;;) {
    const int64_t draw = RandomDraw();
    const int64_t r = int64_t(low) + ((draw >> 4) & mask);
    if (r <= high) return int(r);
  }
}

void DrawParameter(SettingsRecord* settings, SettingsSlot slot) {
  const ParameterDef* row = FindParameterBySlot(ThisProduct(), slot);
  int32_t* field = SettingsSlotField(settings, slot);
  // A slot with no table row, or with no field in this product's record, is left unchanged.
  if (row && field) *field = RandomInt(row->randomLow, row->randomHigh);
}

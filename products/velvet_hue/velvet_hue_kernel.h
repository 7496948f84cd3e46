// Velvet Hue's pixel work on a planar row, for tests that hold its wide forms to the
// pixel-by-pixel reference.
#pragma once

#include <cstdint>

#include "settings/settings_record.h"

// Adjusts count pixels in place with the settings' factors and the gamma table
// (kGammaTableSize entries): `lanes` 8 (where the processor has AVX2; else pixel by
// pixel), 4, or 1 for the reference.
void VelvetHueAdjustRow(const SettingsRecord& settings, const float* gamma, float* red,
                        float* green, float* blue, int32_t count, int lanes);

// Grain Wreck's randomiser and run hooks; its parameters are in its parameter table.
#include <cstring>

#include "glue/glue_catalogue.h"
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "settings/random_draw.h"

const ProductInfo& ThisProduct() { return kGrainWreckInfo; }

// The draw order is part of the product: a known seed gives known settings.
void RandomizeParameters(SettingsRecord* settings) {
  // Two draws multiplied keep most random pictures fine-grained.
  const int a = RandomInt(0, 100);
  const int b = RandomInt(0, 50);
  settings->coarseness = a * b / 100;
  DrawParameter(settings, SettingsSlot::parameter3);  // range
  DrawParameter(settings, SettingsSlot::parameter4);  // sharpen
  DrawParameter(settings, SettingsSlot::parameter1);  // radius
  if (RandomInt(0, 100) > 50) DrawParameter(settings, SettingsSlot::productChoice);  // colors
  settings->glueMode = kGlueNormal;
  if (RandomInt(0, 100) > 20) DrawParameter(settings, SettingsSlot::glueMode);
}

void ProductStartOfRun(SettingsRecord* settings, StateRecord* state) {
  for (int32_t& value : state->cachedValues) value = kStaleValue;
  // The cached images of an earlier run are gone: nothing matches these values.
  settings->builtRadius = kStaleValue;
  settings->builtSharpen = kStaleValue;
  settings->builtColors = kStaleValue;
  // Every run ends with a tear-down that empties the image records, but the state
  // handle of a first run (or of a run a host abandoned) holds whatever bytes it came
  // with: forget them rather than release them.
  std::memset(&state->sourceImage, 0, sizeof state->sourceImage);
  std::memset(&state->sharpImage, 0, sizeof state->sharpImage);
  std::memset(&state->ditherImage, 0, sizeof state->ditherImage);
  state->sourceReady = state->sharpReady = state->ditherReady = 0;
  state->sourceLoads = state->sharpBuilds = state->ditherBuilds = 0;
}

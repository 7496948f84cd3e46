// Velvet Hue's randomiser and run hooks; its parameters are in its parameter table.
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "settings/random_draw.h"

const ProductInfo& ThisProduct() { return kVelvetHueInfo; }

// The draw order is part of the product: a known seed gives known settings.
void RandomizeParameters(SettingsRecord* settings) {
  DrawParameter(settings, SettingsSlot::parameter2);  // hue
  DrawParameter(settings, SettingsSlot::parameter3);  // saturation
  DrawParameter(settings, SettingsSlot::parameter4);  // luminance
  DrawParameter(settings, SettingsSlot::parameter1);  // gamma
  settings->vibrance = 50;
  if (RandomInt(0, 100) > 80) DrawParameter(settings, SettingsSlot::vibrance);
}

void ProductStartOfRun(SettingsRecord* settings, StateRecord* state) {
  for (int32_t& value : state->cachedValues) value = kStaleValue;
}

// Velvet Hue works on the host's pixels job by job and keeps no whole-image copies.
OSErr PrepareSource(StateRecord*, RenderContext*) { return noErr; }
void ProductTearDown(StateRecord*) {}

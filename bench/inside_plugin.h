// What the in-process latency benchmarks share: a generated 24-megapixel 8-bit RGB test
// picture, the in-process test host after Parameters and Prepare with the plug-in's
// globals pointing into it as during a call, and the "fastest repetition" statistic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "hostkit/filter_host.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

extern "C" void PluginMain(int16_t selector, void* parameterBlock, intptr_t* data,
                           int16_t* result);

namespace bench_support {

constexpr int32_t kImageWidth = 6000;
constexpr int32_t kImageHeight = 4000;

inline uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// How a test picture varies: diagonal colour gradients, blocks of 2^blockShift pixels
// moved by up to +-blockSpread, and per-pixel noise of up to +-noiseSpread.
struct PictureRecipe {
  int32_t blockShift;
  int32_t blockSpread;
  int32_t noiseSpread;
};

inline HostImage MakeTestPicture(const PictureRecipe& recipe) {
  HostImage image = MakeHostImage(kImageWidth, kImageHeight, 3, 8);
  uint8_t* p = image.pixels.data();
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x, p += 3) {
      const int32_t u = x * 255 / image.width, v = y * 255 / image.height;
      const uint32_t block = uint32_t((x >> recipe.blockShift) + (y >> recipe.blockShift) * 4096);
      const int32_t shift =
          int32_t(Hash(block) % uint32_t(2 * recipe.blockSpread + 1)) - recipe.blockSpread;
      const int32_t noise = int32_t(Hash(uint32_t(y) * 6007U + uint32_t(x)) %
                                    uint32_t(2 * recipe.noiseSpread + 1)) -
                            recipe.noiseSpread;
      const int32_t rgb[3] = {u + shift + noise, v - shift / 2 + noise,
                              255 - (u + v) / 2 + noise};
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(rgb[c] < 0 ? 0 : rgb[c] > 255 ? 255 : rgb[c]);
    }
  }
  return image;
}

// The host after Parameters and Prepare, with the plug-in's globals pointing into it
// as they do during a call; taken down in reverse. `error` says why it could not be set
// up.
struct InsidePlugin {
  TestHost host;
  int16_t result = 0;
  Handle settingsHandle = nullptr;
  Handle stateHandle = nullptr;
  std::unique_ptr<HostCallScope> scope;
  const char* error = nullptr;

  explicit InsidePlugin(const HostImage& picture) {
    host.image = picture;
    host.entry = PluginMain;
    if (CallSelector(host, filterSelectorParameters) != noErr ||
        CallSelector(host, filterSelectorPrepare) != noErr) {
      error = "Parameters or Prepare failed";
      return;
    }
    scope = std::make_unique<HostCallScope>(host);
    FilterRecord* record = CurrentRecord(host);
    gFilterRecord = record;
    gDataSlot = &host.dataSlot;
    gResult = &result;
    settingsHandle = record->parameters;
    stateHandle = reinterpret_cast<Handle>(host.dataSlot);
    gSettings = reinterpret_cast<SettingsRecord*>(record->handleProcs->lockProc(settingsHandle, 0));
    gState = reinterpret_cast<StateRecord*>(record->handleProcs->lockProc(stateHandle, 0));
    if (!gSettings || !gState) error = "cannot lock the plug-in's handles";
  }

  ~InsidePlugin() {
    if (gState) WorkBufferFree(&gState->previewBuffer.buffer);
    FilterRecord* record = CurrentRecord(host);
    if (record && settingsHandle && gSettings) record->handleProcs->unlockProc(settingsHandle);
    if (record && stateHandle && gState) record->handleProcs->unlockProc(stateHandle);
    gSettings = nullptr;
    gState = nullptr;
    gFilterRecord = nullptr;
    gDataSlot = nullptr;
    gResult = nullptr;
    scope.reset();
    EndRun(host);
  }
  InsidePlugin(const InsidePlugin&) = delete;
  InsidePlugin& operator=(const InsidePlugin&) = delete;
};

// The fastest of the repetitions counts: the machine is shared, and a busy neighbour
// only ever makes a run slower.
inline double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

}  // namespace bench_support

// Helpers shared by the tests that drive the real modules: where a build puts them,
// and a way into the plug-in between selector calls.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/filter_host.h"
#include "platform/platform.h"

// The shipped file name of a product's module in this build (a .8bf of this word size on
// Windows, reached through drive Z: under Wine; a .so on Linux).
inline std::string ShippedModulePath(const std::string& folder, bool velvetHue) {
#if defined(_WIN32)
  const bool is32 = sizeof(void*) == 4;
  const char* name = velvetHue ? (is32 ? "Velvet Hue-168 32bit.8bf" : "Velvet Hue-168 64bit.8bf")
                               : (is32 ? "GrainWreck-168 32bit.8bf" : "Grain Wreck-168 64bit.8bf");
  std::string path = folder + "/" + name;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
#else
  return folder + (velvetHue ? "/Velvet Hue-168.so" : "/Grain Wreck-168.so");
#endif
}

// Smooth ramps with a sharp-edged square and a little noise: flat parts, edges and
// texture, odd sizes, distinct red and blue. Alpha varies where there is an alpha plane;
// float colours are scaled by `floatScale` (above 1 reaches past white, as float images
// may).
inline HostImage RampsPicture(int32_t width, int32_t height, int16_t planes, int16_t depth,
                              uint32_t seed, double floatScale = 1.0) {
  HostImage image = MakeHostImage(width, height, planes, depth);
  const double full = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const bool inSquare = x > width / 4 && x < width / 2 && y > height / 3 && y < height * 2 / 3;
      for (int16_t p = 0; p < planes; ++p) {
        seed = seed * 1664525u + 1013904223u;
        double v = p == 0 ? double(x) / width : p == 2 ? double(y) / height : 0.5 * (x + y) / (width + height);
        v = 0.85 * v + 0.15 * ((seed >> 8) & 0xFF) / 255.0;
        if (inSquare && p < 3) v = 1.0 - v;
        const bool alpha = p == planes - 1 && (planes == 2 || planes == 4);
        if (alpha) v = 0.3 + 0.7 * ((x * 3 + y) % 7) / 6.0;
        WriteSample(image, x, y, p,
                    depth == 32 ? (alpha ? v : v * floatScale) : std::floor(v * full + 0.5));
      }
    }
  return image;
}

// Replays a recorded action as a host does when it plays one: the items become the
// descriptor attached at Start, the dialog is off, Parameters is not called.
inline RunResult RunRecordedAction(TestHost& host, std::vector<DescriptorItem> items,
                                   int16_t playInfo = plugInDialogSilent) {
  return RunWithDescriptor(host, std::move(items), playInfo);
}

// Removes both products' cached settings from the temporary folder, so that a run
// without recorded values starts from the defaults whatever an earlier run left there.
inline void ForgetCachedSettings() {
  char folder[kPathMax];
  if (PlatformTempFolder(folder, sizeof folder) == 0) return;
  for (const char* product : {"Velvet Hue", "Grain Wreck"})
    PlatformFileDelete((std::string(folder) + product + " cached settings D").c_str());
}

#if defined(TALLOW_PRODUCT_VELVET_HUE) || defined(TALLOW_PRODUCT_GRAIN_WRECK)
#include <gtest/gtest.h>

#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "glue/glue_blend.h"
#include "render/preview_geometry.h"
#include "render/product_hooks.h"
#include "render/render_driver.h"
#include "settings/settings_record.h"

extern "C" void PluginMain(int16_t selector, void* parameterBlock, intptr_t* data,
                           int16_t* result);

// For tests linked with a product's framework objects: the test host with a run opened
// (Parameters and Prepare called), the host active, the plug-in's two blocks locked into
// the per-call globals and the product's run state set up as Start sets it up, so a test
// can call the framework directly as the dialog would between messages.
struct InsidePlugin {
  TestHost host;
  int16_t result = 0;
  std::unique_ptr<HostCallScope> scope;

  explicit InsidePlugin(HostImage image) {
    host.image = std::move(image);
    host.entry = PluginMain;
    EXPECT_EQ(CallSelector(host, filterSelectorParameters), noErr);
    EXPECT_EQ(CallSelector(host, filterSelectorPrepare), noErr);
    scope = std::make_unique<HostCallScope>(host);
    FilterRecord* record = CurrentRecord(host);
    gFilterRecord = record;
    gDataSlot = &host.dataSlot;
    gResult = &result;
    gSettings = reinterpret_cast<SettingsRecord*>(
        record->handleProcs->lockProc(record->parameters, 0));
    gState = reinterpret_cast<StateRecord*>(
        record->handleProcs->lockProc(reinterpret_cast<Handle>(host.dataSlot), 0));
    ProductStartOfRun(gSettings, gState);
  }
  ~InsidePlugin() {
    if (gState) {
      ProductTearDown(gState);
      WorkBufferFree(&gState->previewBuffer.buffer);
    }
    FilterRecord* record = CurrentRecord(host);
    record->handleProcs->unlockProc(record->parameters);
    record->handleProcs->unlockProc(reinterpret_cast<Handle>(host.dataSlot));
    gSettings = nullptr;
    gState = nullptr;
    gFilterRecord = nullptr;
    gResult = nullptr;
    scope.reset();
    EndRun(host);
    ForgetPluginState(host);
  }
  InsidePlugin(const InsidePlugin&) = delete;
  InsidePlugin& operator=(const InsidePlugin&) = delete;
};

// The preview of `picture` at 1:1 with the feathered selection `mask`, against the
// preview without it: every preview byte must be the checkerboard plus mask x (the
// unselected result - the checkerboard), within one step. Empty when it is; else how
// many bytes are not, and the first of them.
inline std::string PreviewSelectionMismatches(HostImage picture, const std::vector<uint8_t>& mask,
                                              void (*setSettings)(SettingsRecord*)) {
  auto preview = [&](bool selected) {
    HostImage image = picture;
    if (selected) SetSelectionMask(image, mask);
    InsidePlugin inside(std::move(image));
    setSettings(gSettings);
    SetUpPreviewGeometry({0, 0, picture.height + 4, picture.width + 4});
    std::vector<uint8_t> bytes;
    if (RenderDialogPreview() != noErr || gSettings->previewScale != 1) return bytes;
    const PreviewBuffer& buffer = gState->previewBuffer;
    const uint8_t* start = static_cast<const uint8_t*>(buffer.buffer.memory);
    bytes.assign(start, start + buffer.totalSize);
    return bytes;
  };
  const std::vector<uint8_t> plain = preview(false), selected = preview(true);
  const size_t plane = size_t(picture.width) * size_t(picture.height);
  if (plain.empty() || plain.size() != selected.size() || plain.size() % plane != 0)
    return "the previews could not be rendered at 1:1";
  int count = 0;
  std::string first;
  for (size_t i = 0; i < plain.size(); ++i) {
    const int32_t x = int32_t(i % plane) % picture.width, y = int32_t(i % plane) / picture.width;
    const double board = FloatToSample(CheckerColour(x, y).red, 255);
    const double expected = board + mask[i % plane] / 255.0 * (plain[i] - board);
    if (std::fabs(selected[i] - expected) > 1.0 && count++ == 0)
      first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") plane " +
              std::to_string(i / plane) + ": " + std::to_string(selected[i]) + ", expected " +
              std::to_string(expected);
  }
  return count ? std::to_string(count) + " preview bytes differ, first at " + first : "";
}
#endif

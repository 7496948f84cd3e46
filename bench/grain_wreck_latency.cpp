// Times, inside one process on a 24-megapixel 8-bit RGB image with the in-process test
// host: a Grain Wreck final render after only `range` changed (the cached images are
// reused, nothing is rebuilt), and BuildPyramid alone on a 24-megapixel tiled image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "filterhost/test_host.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "render/product_hooks.h"
#include "render/render_driver.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"

extern "C" void PluginMain(int16_t selector, void* parameterBlock, intptr_t* data,
                           int16_t* result);

namespace {

constexpr int32_t kImageWidth = 6000;
constexpr int32_t kImageHeight = 4000;

uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// Colour gradients, coarse blotches and fine noise: flat stretches and edges, so that
// pixels stop at every level of the pyramid.
void FillTestPicture(HostImage& image) {
  uint8_t* p = image.pixels.data();
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x, p += 3) {
      const int32_t u = x * 255 / image.width, v = y * 255 / image.height;
      const int32_t blotch = int32_t(Hash(uint32_t((x >> 6) + (y >> 6) * 4096)) % 81) - 40;
      const int32_t noise = int32_t(Hash(uint32_t(y) * 6007U + uint32_t(x)) % 13) - 6;
      const int32_t rgb[3] = {u + blotch + noise, v - blotch / 2 + noise,
                              255 - (u + v) / 2 + noise};
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(rgb[c] < 0 ? 0 : rgb[c] > 255 ? 255 : rgb[c]);
    }
  }
}

const HostImage& TestPicture() {
  static const HostImage picture = [] {
    HostImage image = MakeHostImage(kImageWidth, kImageHeight, 3, 8);
    FillTestPicture(image);
    return image;
  }();
  return picture;
}

// The host after Parameters and Prepare, with the plug-in's globals pointing into it as
// during a call and the product's run state set up as Start sets it; taken down in
// reverse.
struct InsideFixture {
  TestHost host;
  int16_t result = 0;
  Handle settingsHandle = nullptr;
  Handle stateHandle = nullptr;
  std::unique_ptr<HostCallScope> scope;
  const char* error = nullptr;

  InsideFixture() {
    host.image = TestPicture();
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
    if (!gSettings || !gState) {
      error = "cannot lock the plug-in's handles";
      return;
    }
    ProductStartOfRun(gSettings, gState);
  }

  ~InsideFixture() {
    if (gState) ProductTearDown(gState);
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
};

// A final render after changing only `range`: the first render (outside the timing)
// builds every cached image; the timed ones must rebuild none.
void RerenderAfterRange(benchmark::State& bench) {
  InsideFixture fixture;
  if (fixture.error) {
    bench.SkipWithError(fixture.error);
    return;
  }
  gSettings->colors = 2;
  if (RenderFinal() != noErr) {
    bench.SkipWithError("the first render failed");
    return;
  }
  const int32_t builds = gState->sourceLoads + gState->sharpBuilds + gState->ditherBuilds;
  int32_t range = 45;
  for (auto _ : bench) {
    range = range == 45 ? 60 : 45;
    gSettings->range = range;
    fixture.result = noErr;
    if (RenderFinal() != noErr) {
      bench.SkipWithError("RenderFinal failed");
      break;
    }
  }
  if (gState->sourceLoads + gState->sharpBuilds + gState->ditherBuilds != builds)
    bench.SkipWithError("changing range rebuilt a cached image");
  bench.counters["megapixels"] = double(kImageWidth) * kImageHeight / 1e6;
}

// The reduced levels of a 24-megapixel 8-bit RGBA image from its level 0, on the pool.
void PyramidBuild(benchmark::State& bench) {
  InsideFixture fixture;
  if (fixture.error) {
    bench.SkipWithError(fixture.error);
    return;
  }
  TiledImage image{};
  if (!NewTiledImage(&image, kImageWidth, kImageHeight, kTiledRgba8, 0) ||
      LoadFromHost(&image) != noErr) {
    FreeTiledImage(&image);
    bench.SkipWithError("cannot make the tiled image");
    return;
  }
  image.state = gState;
  for (auto _ : bench) {
    if (!BuildPyramid(&image)) {
      bench.SkipWithError("BuildPyramid failed");
      break;
    }
  }
  FreeTiledImage(&image);
  bench.counters["megapixels"] = double(kImageWidth) * kImageHeight / 1e6;
}

double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

// The fastest of three repetitions counts: the machine is shared, and a busy neighbour
// only ever makes a run slower.
BENCHMARK(RerenderAfterRange)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(PyramidBuild)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();

// Times, inside one process on a 24-megapixel 8-bit RGB image with the in-process test
// host: a Grain Wreck final render after only `range` or only `coarseness` changed (the
// cached images are reused, nothing is rebuilt), one render of the dialog's 474 x 308
// preview pane at the fit reduction and at 100 % once the images are cached, and
// BuildPyramid alone on a 24-megapixel tiled image.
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
#include "render/preview_geometry.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "ui/dialog_table.h"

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

// A final render after changing only `range` (argument 0) or only `coarseness` (1):
// the first render (outside the timing) builds every cached image; the timed ones must
// rebuild none.
void RerenderAfterChange(benchmark::State& bench) {
  InsideFixture fixture;
  if (fixture.error) {
    bench.SkipWithError(fixture.error);
    return;
  }
  gSettings->colors = 2;
  if (RenderFinal({gSettings, gState}) != noErr) {
    bench.SkipWithError("the first render failed");
    return;
  }
  const int32_t builds = gState->sourceLoads + gState->sharpBuilds + gState->ditherBuilds;
  const bool coarseness = bench.range(0) == 1;
  int32_t value = coarseness ? 0 : 45;
  for (auto _ : bench) {
    if (coarseness) {
      value = value == 0 ? 20 : 0;
      gSettings->coarseness = value;
    } else {
      value = value == 45 ? 60 : 45;
      gSettings->range = value;
    }
    fixture.result = noErr;
    if (RenderFinal({gSettings, gState}) != noErr) {
      bench.SkipWithError("RenderFinal failed");
      break;
    }
  }
  if (gState->sourceLoads + gState->sharpBuilds + gState->ditherBuilds != builds)
    bench.SkipWithError("the change rebuilt a cached image");
  bench.counters["megapixels"] = double(kImageWidth) * kImageHeight / 1e6;
  bench.SetLabel(coarseness ? "coarseness" : "range");
}

// One render of the preview pane at the fit reduction (argument 0) or at 100 % (1),
// after a first render that builds the cached images.
void PreviewRender(benchmark::State& bench) {
  InsideFixture fixture;
  if (fixture.error) {
    bench.SkipWithError(fixture.error);
    return;
  }
  gSettings->colors = 2;
  SetUpPreviewGeometry(PreviewPlaceholder());
  if (!CanScalePreview() || gSettings->previewScale < 2) {
    bench.SkipWithError("the host cannot scale the preview");
    return;
  }
  const bool actualSize = bench.range(0) == 1;
  // The 1:1 button keeps the centre of the fit view: the middle of the picture.
  if (actualSize && !ZoomActualSize()) {
    bench.SkipWithError("no zoom to 100 %");
    return;
  }
  if (RenderDialogPreview() != noErr) {
    bench.SkipWithError("the first preview render failed");
    return;
  }
  for (auto _ : bench) {
    fixture.result = noErr;
    if (RenderDialogPreview() != noErr) {
      bench.SkipWithError("RenderPreview failed");
      break;
    }
  }
  const PreviewBuffer& preview = gState->previewBuffer;
  bench.counters["scale"] = double(gSettings->previewScale);
  bench.counters["width"] = double(preview.width);
  bench.counters["height"] = double(preview.height);
  bench.SetLabel(actualSize ? "100 %" : "fit");
  WorkBufferFree(&gState->previewBuffer.buffer);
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
BENCHMARK(RerenderAfterChange)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(PreviewRender)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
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

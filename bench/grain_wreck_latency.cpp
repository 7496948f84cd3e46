// Times, inside one process on a 24-megapixel 8-bit RGB image with the in-process test
// host: a Grain Wreck final render after only `range` or only `coarseness` changed (the
// cached images are reused, nothing is rebuilt), one render of the dialog's 474 x 308
// preview pane at the fit reduction and at 100 % once the images are cached, and
// BuildPyramid alone on a 24-megapixel tiled image.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/inside_plugin.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "render/preview_geometry.h"
#include "render/product_hooks.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "ui/dialog_table.h"

namespace {

using bench_support::Fastest;
using bench_support::kImageHeight;
using bench_support::kImageWidth;

// Colour gradients, coarse blotches and fine noise: flat stretches and edges, so that
// pixels stop at every level of the pyramid.
const HostImage& TestPicture() {
  static const HostImage picture = bench_support::MakeTestPicture({6, 40, 6});
  return picture;
}

// The plug-in with the product's run state set up as Start sets it, and torn down as
// the run's end does.
struct InsideFixture : bench_support::InsidePlugin {
  InsideFixture() : InsidePlugin(TestPicture()) {
    if (!error) ProductStartOfRun(gSettings, gState);
  }
  ~InsideFixture() {
    if (gState) ProductTearDown(gState);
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

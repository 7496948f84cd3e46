// Times one Velvet Hue preview render of the dialog's 474 x 308 pane of a 24-megapixel
// RGB image, at the fit reduction and at 100 %, with the plug-in's code linked in and
// the in-process test host answering its calls.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/inside_plugin.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "render/preview_geometry.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/dialog_table.h"

namespace {

using bench_support::Fastest;

constexpr int32_t kGlueNormalMode = 1;
constexpr int32_t kGlueColorMode = 15;

// Diagonal colour gradients with a coarse ripple and fine noise, so that every hue,
// saturation and luma branch of the pixel work is taken. Made once: Google Benchmark
// sets the fixture up again for each of its trial runs.
const HostImage& TestPicture() {
  static const HostImage picture = bench_support::MakeTestPicture({5, 24, 8});
  return picture;
}

// The plug-in with the benchmark's settings and the preview at the fit reduction or at
// 100 %.
struct PreviewFixture : bench_support::InsidePlugin {
  PreviewFixture(int32_t glueMode, bool actualSize) : InsidePlugin(TestPicture()) {
    if (error) return;
    gSettings->hue = 62;
    gSettings->saturation = 40;
    gSettings->luminance = 55;
    gSettings->gamma = 58;
    gSettings->glueMode = glueMode;
    SetUpPreviewGeometry(PreviewPlaceholder());
    if (!CanScalePreview() || gSettings->previewScale < 2) error = "the host cannot scale the preview";
    if (actualSize && (!ZoomActualSize() || gSettings->previewScale != 1))
      error = "the preview cannot show 100 %";
  }
};

void PreviewRender(benchmark::State& bench) {
  PreviewFixture fixture(int32_t(bench.range(0)), bench.range(1) == 1);
  if (fixture.error) {
    bench.SkipWithError(fixture.error);
    return;
  }
  for (auto _ : bench) {
    fixture.result = noErr;
    const OSErr err = RenderDialogPreview();
    if (err != noErr) {
      bench.SkipWithError("RenderPreview failed");
      break;
    }
  }
  const PreviewBuffer& preview = gState->previewBuffer;
  bench.counters["scale"] = double(gSettings->previewScale);
  bench.counters["width"] = double(preview.width);
  bench.counters["height"] = double(preview.height);
  bench.SetLabel(bench.range(0) == kGlueNormalMode ? "glue normal" : "glue color");
}

// Three repetitions of half a second each; the fastest counts, as in the file timings,
// since the machine is shared and a busy neighbour only ever makes a render slower.
// Arguments: the glue mode, and 0 for the fit reduction or 1 for 100 %.
BENCHMARK(PreviewRender)
    ->Args({kGlueNormalMode, 0})
    ->Args({kGlueColorMode, 0})
    ->Args({kGlueNormalMode, 1})
    ->Args({kGlueColorMode, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();

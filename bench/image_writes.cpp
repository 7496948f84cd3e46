// Times filterhost's image writers alone, inside one process: the picture named by
// BENCH_PICTURE (any format filterhost reads) written as TIFF uncompressed, with deflate
// and with LZW, and as PAM, into $TMPDIR (or /tmp), each replaced whole and flushed to
// the disk as the command does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filterhost/image_files.h"

namespace {

struct Picture {
  FileImage image;
  std::string error;  // why there is no picture
  std::string folder;
  Picture() {
    const char* path = std::getenv("BENCH_PICTURE");
    if (!path || !*path)
      error = "set BENCH_PICTURE to a picture file";
    else
      ReadImageFile(path, &image, &error);
    const char* temporary = std::getenv("TMPDIR");
    folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/";
  }
};

const Picture& Shared() {
  static Picture picture;
  return picture;
}

void Write(benchmark::State& run, const char* name, TiffCompression compression) {
  const Picture& picture = Shared();
  if (!picture.error.empty()) {
    run.SkipWithError(picture.error.c_str());
    return;
  }
  const std::string path = picture.folder + "tallowmere-bench-" + name;
  ImageWriteOptions options;
  options.tiffCompression = compression;
  std::string error;
  for (auto _ : run) {
    if (!WriteImageFile(path, picture.image, &error, options)) {
      run.SkipWithError(error.c_str());
      break;
    }
  }
  run.counters["megapixels"] =
      double(picture.image.width) * double(picture.image.height) / 1e6;
  std::remove(path.c_str());
}

void TiffUncompressed(benchmark::State& run) { Write(run, "none.tif", TiffCompression::kNone); }
void TiffDeflate(benchmark::State& run) { Write(run, "deflate.tif", TiffCompression::kDeflate); }
void TiffLzw(benchmark::State& run) { Write(run, "lzw.tif", TiffCompression::kLzw); }
void Pam(benchmark::State& run) { Write(run, "picture.pam", TiffCompression::kNone); }

double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

// One write per repetition (a 24-megapixel picture takes a tenth of a second or more);
// the fastest of three counts: the machine is shared, and a busy neighbour only ever
// makes a run slower.
#define WRITE_BENCHMARK(name)                                                       \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->    \
      Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics("min", Fastest)
WRITE_BENCHMARK(TiffUncompressed);
WRITE_BENCHMARK(TiffDeflate);
WRITE_BENCHMARK(TiffLzw);
WRITE_BENCHMARK(Pam);

}  // namespace

BENCHMARK_MAIN();

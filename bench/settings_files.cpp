// Times saving and loading a settings file with its 128 x 128 JPEG thumbnail, the way
// a preset, an undo state or a memory dot is written and read, against a plain peer in
// the same process: libjpeg's own quality-80 compression of the same picture written
// with stdio, and read back and decoded.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "presets/settings_io.h"
#include "render/image_sampling.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

namespace {

struct Scratch {
  std::unique_ptr<SettingsRecord> settings{new SettingsRecord()};
  std::unique_ptr<StateRecord> state{new StateRecord()};
  std::string path;
  std::vector<uint8_t> rgb;
  Scratch() {
    const char* folder = std::getenv("TMPDIR");
    path = std::string(folder && *folder ? folder : "/tmp") + "/tallowmere-bench.q04";
    ResetSettingsForRun(settings.get());
    AllocateThumbnail(state.get());
    rgb.resize(128 * 128 * 3);
    // A photograph-like thumbnail: gradients with texture, so the stream has real length.
    for (int32_t y = 0; y < 128; ++y)
      for (int32_t x = 0; x < 128; ++x) {
        const int32_t n = int32_t((x * 7919 + y * 104729) % 23) - 11;
        const int32_t r = 2 * x + n, g = 2 * y - n, b = 255 - x - y / 2 + n;
        uint8_t* p = &rgb[size_t(y * 128 + x) * 3];
        p[0] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        p[1] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
        p[2] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
        WriteSamples(&state->thumbnail, 0, x, y, p[0], p[1], p[2], 255);
      }
  }
  ~Scratch() {
    FreeThumbnail(state.get());
    std::remove(path.c_str());
    std::remove((path + ".peer").c_str());
  }
};

Scratch& Shared() {
  static Scratch scratch;
  return scratch;
}

void SaveWithThumbnail(benchmark::State& run) {
  Scratch& s = Shared();
  for (auto _ : run)
    if (SaveSettingsFile(s.path.c_str(), s.settings.get(), s.state.get()) != kIoOk)
      run.SkipWithError("save failed");
}

void LoadWithThumbnail(benchmark::State& run) {
  Scratch& s = Shared();
  SaveSettingsFile(s.path.c_str(), s.settings.get(), s.state.get());
  for (auto _ : run) {
    const SettingsLoadResult loaded = LoadSettingsFile(s.path.c_str(), kLoadAll, s.settings.get(), s.state.get());
    if (loaded.status != kIoOk || !loaded.thumbnailLoaded) run.SkipWithError("load failed");
  }
}

// The peer: libjpeg with its own quality scaling, into memory, written with stdio.
void PeerSave(benchmark::State& run) {
  Scratch& s = Shared();
  for (auto _ : run) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* stream = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &stream, &length);
    c.image_width = c.image_height = 128;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < 128) {
      JSAMPROW row = &s.rgb[c.next_scanline * 128 * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::FILE* file = std::fopen((s.path + ".peer").c_str(), "wb");
    if (file) {
      std::fwrite(stream, 1, length, file);
      std::fclose(file);
    }
    std::free(stream);
  }
}

void PeerLoad(benchmark::State& run) {
  Scratch& s = Shared();
  std::vector<uint8_t> pixels(128 * 128 * 3);
  for (auto _ : run) {
    std::FILE* file = std::fopen((s.path + ".peer").c_str(), "rb");
    if (!file) {
      run.SkipWithError("no peer file: run PeerSave first");
      break;
    }
    std::vector<uint8_t> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &pixels[size_t(d.output_scanline) * 128 * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
}

double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

// The fastest of five repetitions counts: the machine is shared, and a busy neighbour
// only ever makes a run slower.
#define SETTINGS_BENCHMARK(name)                                                      \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->     \
      ReportAggregatesOnly(true)->ComputeStatistics("min", Fastest)
SETTINGS_BENCHMARK(SaveWithThumbnail);
SETTINGS_BENCHMARK(PeerSave);
SETTINGS_BENCHMARK(LoadWithThumbnail);
SETTINGS_BENCHMARK(PeerLoad);

}  // namespace

BENCHMARK_MAIN();

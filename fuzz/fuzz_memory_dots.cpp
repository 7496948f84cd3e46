// The memory-dot map as the module reads it at Start from the temporary folder: any
// bytes a crash, another program or another version left under the map's name.
// Whatever it reads, every dot must come out either kept or not (the dialog fills kept
// dots and parks the opening settings in the first dot that is not kept, so any other
// value loses the dot), and what it writes back must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"
#include "presets/memory_dots.h"
#include "presets/temp_files.h"

namespace {

char gFolder[] = "/tmp/fuzz_memory_dots.XXXXXX";
char gMapPath[kPathMax];

void RemoveFolder() {
  std::remove(gMapPath);
  rmdir(gFolder);
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool whole = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && whole;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of its own, so the campaign never reads or replaces a real map.
  if (!mkdtemp(gFolder) || setenv("TALLOW_STATE_DIR", gFolder, 1) != 0) std::abort();
  if (!DotMapPath(gMapPath, sizeof gMapPath)) std::abort();
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteFile(gMapPath, data, size)) std::abort();
  for (int32_t& kept : gMemoryDots.kept) kept = 7;  // what a previous run left
  ReadDotMap();
  int32_t read[kMemoryDotCount];
  for (int i = 0; i < kMemoryDotCount; ++i) {
    read[i] = gMemoryDots.kept[i];
    if (read[i] != 0 && read[i] != 1) __builtin_trap();
  }
  WriteDotMap();
  for (int32_t& kept : gMemoryDots.kept) kept = 7;
  ReadDotMap();
  if (std::memcmp(read, gMemoryDots.kept, sizeof read) != 0) __builtin_trap();
  std::remove(gMapPath);
  return 0;
}

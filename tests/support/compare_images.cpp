// compare_images: tells where two image files differ, for scripts that compare outputs.
//
//   compare_images EXPECTED ACTUAL [--limit L] [--fraction F] [--hard H]
//
// Reads both files (PNG, PAM/PGM/PPM, PFM, TIFF) as the filterhost tool reads an input,
// compares them sample by sample in the host's scale (0..255, 0..32768 or float) and
// prints the counts and the first differing pixel with both values. Without options
// every sample must be equal. Exit codes: 0 match, 1 differ, 2 usage or unreadable file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"
#include "tests/support/image_compare.h"

namespace {

bool Load(const std::string& path, HostImage* image) {
  FileImage file;
  std::string error;
  if (ReadImageFile(path, &file, &error) && FileImageToHostImage(std::move(file), image, &error))
    return true;
  std::fprintf(stderr, "compare_images: %s\n", error.c_str());
  return false;
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && *value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string paths[2];
  int pathCount = 0;
  PixelTolerance tolerance = kSameSamples;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    double* target = arg == "--limit" ? &tolerance.limit
                     : arg == "--fraction" ? &tolerance.fraction
                     : arg == "--hard" ? &tolerance.hardLimit
                                       : nullptr;
    if (target) {
      if (i + 1 >= argc || !ParseNumber(argv[++i], target)) {
        std::fprintf(stderr, "compare_images: %s needs a number of 0 or more\n", arg.c_str());
        return 2;
      }
    } else if (pathCount < 2 && !(arg.size() > 1 && arg[0] == '-')) {
      paths[pathCount++] = arg;
    } else {
      std::fprintf(stderr,
                   "usage: compare_images EXPECTED ACTUAL [--limit L] [--fraction F] [--hard H]\n");
      return 2;
    }
  }
  if (pathCount != 2) {
    std::fprintf(stderr, "usage: compare_images EXPECTED ACTUAL [--limit L] [--fraction F] [--hard H]\n");
    return 2;
  }
  // A hard limit below the counting limit would fail samples the limit lets through.
  if (tolerance.hardLimit < tolerance.limit) tolerance.hardLimit = tolerance.limit;
  HostImage expected, actual;
  if (!Load(paths[0], &expected) || !Load(paths[1], &actual)) return 2;
  const ImageComparison result = CompareImages(expected, actual, tolerance);
  if (result.sameShape && result.changed == 0) {
    std::printf("same pixels\n");
    return 0;
  }
  std::fputs(DescribeComparison(expected, actual, tolerance, result).c_str(), stdout);
  return result.matches ? 0 : 1;
}

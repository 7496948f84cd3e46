// JPEG streams as settings-file thumbnails bring them: header and whole decode into a
// grey and an RGBA target.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t width = 0, height = 0, components = 0;
  ReadJpegHeader(data, size, &width, &height, &components);
  std::vector<uint8_t> rgba(64 * 48 * 4), grey(64 * 48);
  DecompressJpeg(data, size, JpegPixels{rgba.data(), 64, 48, 4});
  DecompressJpeg(data, size, JpegPixels{grey.data(), 64, 48, 1});
  return 0;
}

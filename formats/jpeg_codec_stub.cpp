// TEMP stub: stands in for the JPEG codec until it lands; drop this file (and its line
// in formats/CMakeLists.txt) at the merge. It compresses and decodes nothing.
#include "formats/jpeg_codec.h"

int JpegQualityDecile(int quality) {
  if (quality < 0) quality = 0;
  if (quality > 99) quality = 99;
  return quality / 10;
}

const uint8_t* JpegLuminanceTable(int) { return nullptr; }
const uint8_t* JpegChrominanceTable(int) { return nullptr; }
int JpegLumaSampling(int decile) { return decile <= 4 ? 2 : 1; }

size_t JpegStreamCapacity(int32_t width, int32_t height) {
  const size_t w = width < 16 ? 16 : size_t(width);
  const size_t h = height < 16 ? 16 : size_t(height);
  return w * h * 6;
}

size_t CompressJpeg(const JpegPixels&, int, const JpegMarkers*, uint8_t*, size_t) { return 0; }
bool DecompressJpeg(const uint8_t*, size_t, const JpegPixels&) { return false; }
bool ReadJpegHeader(const uint8_t*, size_t, int32_t*, int32_t*, int32_t*) { return false; }

// Turning stored pixels into the picture as it is meant to be seen: cameras store turned
// pictures and say so with an orientation (TIFF tag 274, the same value in EXIF).
#include <cstring>
#include <utility>

#include "filterhost/image_codecs.h"

FileImage OrientedImage(const FileImage& stored, int orientation) {
  const int32_t w = stored.width, h = stored.height;
  const bool turned = orientation >= 5;  // rows become columns
  FileImage shown;
  shown.width = turned ? h : w;
  shown.height = turned ? w : h;
  shown.channels = stored.channels;
  shown.bitsPerSample = stored.bitsPerSample;
  shown.note = stored.note;
  shown.tiffCompression = stored.tiffCompression;
  shown.jpegQuality = stored.jpegQuality;
  shown.metadata = stored.metadata;
  if (turned) std::swap(shown.metadata.resolution.x, shown.metadata.resolution.y);
  const size_t pixel = size_t(stored.channels) * size_t(stored.bitsPerSample / 8);
  shown.samples.resize(stored.samples.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;                      // top right: mirrored
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;      // bottom right: half turn
        case 4: dy = h - 1 - y; break;                      // bottom left: upside down
        case 5: dx = y; dy = x; break;                      // left top: transposed
        case 6: dx = h - 1 - y; dy = x; break;              // right top: turned right
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;      // right bottom: transversed
        case 8: dx = y; dy = w - 1 - x; break;              // left bottom: turned left
        default: break;
      }
      std::memcpy(&shown.samples[(size_t(dy) * size_t(shown.width) + size_t(dx)) * pixel],
                  &stored.samples[(size_t(y) * size_t(w) + size_t(x)) * pixel], pixel);
    }
  return shown;
}

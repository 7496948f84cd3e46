// The bitmap rows of displayed pixels (see display_drawing.h).
#include "hostkit/display_drawing.h"

bool DisplayCaptureToBgrRows(const DisplayCapture& capture, std::vector<uint8_t>* rows, int32_t* rowBytes) {
  const int32_t width = capture.srcRect.right - capture.srcRect.left;
  const int32_t height = capture.srcRect.bottom - capture.srcRect.top;
  const int32_t planes = capture.planes;
  if (capture.depth != 8 || (planes != 1 && planes != 3) || width <= 0 || height <= 0 ||
      capture.pixels.size() != size_t(width) * size_t(height) * size_t(planes))
    return false;
  *rowBytes = (width * 3 + 3) & ~3;
  rows->assign(size_t(*rowBytes) * size_t(height), 0);
  const uint8_t* from = capture.pixels.data();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* to = rows->data() + size_t(y) * size_t(*rowBytes);
    for (int32_t x = 0; x < width; ++x, from += planes, to += 3) {
      // Grey repeats its one sample; colour turns red, green, blue around.
      to[0] = from[planes - 1];
      to[1] = from[planes / 2];
      to[2] = from[0];
    }
  }
  return true;
}

// Drawing displayed pixels into the plug-in's device context (see display_drawing.h).
#include <windows.h>

#include "filterhost/display_drawing.h"

// Returns false when there is no device context or the capture cannot be turned into BGR rows.
// Otherwise the result is whether SetDIBitsToDevice drew any scan lines.
bool DrawDisplayCapture(const DisplayCapture& capture) {
  std::vector<uint8_t> rows;
  int32_t rowBytes = 0;
  if (!capture.platformContext || !DisplayCaptureToBgrRows(capture, &rows, &rowBytes)) return false;
  const int32_t width = capture.srcRect.right - capture.srcRect.left;
  const int32_t height = capture.srcRect.bottom - capture.srcRect.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the rows are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // The capture's platformContext is used directly as the HDC to draw into.
  HDC context = reinterpret_cast<HDC>(capture.platformContext);
  return SetDIBitsToDevice(context, capture.dstCol, capture.dstRow, DWORD(width), DWORD(height), 0, 0, 0,
                           UINT(height), rows.data(), &info, DIB_RGB_COLORS) != 0;
}

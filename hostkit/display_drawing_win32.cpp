// Drawing displayed pixels into the plug-in's device context (see display_drawing.h).
#include <windows.h>

#include "hostkit/display_drawing.h"
#include "platform/win32_bitmaps.h"

// Converts the capture to top-down 24-bit rows and hands them to SetDIBitsToDevice at (dstCol,
// dstRow). A missing context or an unconvertible capture returns false before any drawing; a zero
// scan-line count from the system also gives false.
bool DrawDisplayCapture(const DisplayCapture& capture) {
  std::vector<uint8_t> rows;
  int32_t rowBytes = 0;
  if (!capture.platformContext || !DisplayCaptureToBgrRows(capture, &rows, &rowBytes)) return false;
  const int32_t width = capture.srcRect.right - capture.srcRect.left;
  const int32_t height = capture.srcRect.bottom - capture.srcRect.top;
  BITMAPINFO info = TopDownBitmapInfo(width, height, 24);
  HDC context = reinterpret_cast<HDC>(capture.platformContext);
  return SetDIBitsToDevice(context, capture.dstCol, capture.dstRow, DWORD(width), DWORD(height), 0, 0, 0,
                           UINT(height), rows.data(), &info, DIB_RGB_COLORS) != 0;
}

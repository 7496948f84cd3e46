// The one bitmap layout our Win32 code draws and captures with: uncompressed rows,
// top-down (the first row is the top one), 24 or 32 bits a pixel, blue first.
#pragma once

#include <windows.h>

inline BITMAPINFO TopDownBitmapInfo(int width, int height, int bitsPerPixel) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = WORD(bitsPerPixel);
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

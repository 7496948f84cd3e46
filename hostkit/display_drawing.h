// What a plug-in shows through displayPixels, drawn as a paint program on Windows draws
// it: into the device context the plug-in passes, at its destination point. The
// conversion to a device-independent bitmap is portable, so it is tested everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_abi.h"

// What one displayPixels call showed: the pixel map's header and a compact copy of the
// pixels of srcRect (interleaved, `planes` samples per pixel, depth / 8 bytes each).
struct DisplayCapture {
  int32_t version = 0;
  VRect bounds{};
  int32_t imageMode = 0;
  int16_t depth = 8;  // from the map when version >= 3, else 8
  int32_t rowBytes = 0, colBytes = 0, planeBytes = 0;
  bool hasMasks = false;
  VRect srcRect{};
  int32_t dstRow = 0, dstCol = 0;
  intptr_t platformContext = 0;
  int32_t planes = 0;
  std::vector<uint8_t> pixels;
};

// The rows of a 24-bit top-down device-independent bitmap (blue, green, red; each row
// padded to four bytes) showing an 8-bit capture of 1 plane (grey) or 3 (red, green,
// blue). False, with nothing written, for any other capture.
bool DisplayCaptureToBgrRows(const DisplayCapture& capture, std::vector<uint8_t>* rows, int32_t* rowBytes);

#ifdef _WIN32
// Draws the capture into capture.platformContext (an HDC) at (dstCol, dstRow). False
// when the capture cannot be shown or the system refused to draw.
bool DrawDisplayCapture(const DisplayCapture& capture);
#endif

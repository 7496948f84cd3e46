// Rectangles exchanged with the host: the filter, input, output and mask rectangles
// in 16-bit or, when the host offers big documents and the plug-in opted in, 32-bit
// coordinates.
#pragma once

#include "glue/colour.h"
#include "host/host_abi.h"

// The host has handed the plug-in a filter record to work with.
bool HostImageAvailable();
bool UsesBigDocument();
VRect HostFilterRect();
VRect HostInRect();
VRect HostOutRect();
VRect HostMaskRect();
VPoint HostFloatCoord();
void SetHostInRect(const VRect& r);
void SetHostOutRect(const VRect& r);
void SetHostMaskRect(const VRect& r);
// Empty input, output and mask rectangles: the host requests nothing more.
void ClearHostRects();

// What a region request changes in the host record (rectangles in both widths, plane
// ranges, rates, paddings, dummy planes), so that a render or a load can put the record
// back as it found it. autoMask is deliberately not part of it: see the put-back.
struct HostRequestSnapshot {
  HostRect inRect, outRect, maskRect;
  VRect inRect32, outRect32, maskRect32;
  int16_t inLoPlane, inHiPlane, outLoPlane, outHiPlane;
  Fixed inputRate, maskRate;
  int16_t inputPadding, outputPadding, maskPadding;
  int16_t inPreDummyPlanes, inPostDummyPlanes, outPreDummyPlanes, outPostDummyPlanes;
};
HostRequestSnapshot TakeHostRequestSnapshot();
void PutBackHostRequestSnapshot(const HostRequestSnapshot& snapshot);

inline int32_t RectWidth(const VRect& r) { return r.right - r.left; }
inline int32_t RectHeight(const VRect& r) { return r.bottom - r.top; }

// ---- pixel exchange --------------------------------------------------------------
// Pixels are exchanged as float colours: 0..1 for 8-bit (full range 255) and 16-bit
// (full range 32768) images, unbounded for float images. Integer samples are produced
// by rounding to nearest, so that an unchanged colour gives back the sample it came
// from. `tile` is the rectangle passed to HostRequestRegion, before its offsets.

struct Colour;

// Where a region request's rectangles lie in the host's image: reduced by `scale` (the
// host samples every scale-th pixel) and moved by the pan, given in full-size pixels.
// A final render and a load from the host use the full-size view.
struct RegionView {
  int32_t scale;
  int32_t panX, panY;
};
constexpr RegionView kFullSizeView = {1, 0, 0};

// Asks the host for a region given in the view's coordinates: offsets by the floating
// selection and the pan, sets the input, output and (with a mask) mask rectangles, all
// planes, rate view.scale, edge replication, autoMask off (the plug-in applies the
// selection itself). The caller then calls HostAdvance. Returns the rectangle asked
// for, in host coordinates.
VRect HostRequestRegion(const VRect& rect, const RegionView& view);
// The same for the output alone (empty input and mask rectangles): for writing results
// whose originals were read before.
VRect HostRequestOutput(const VRect& rect, const RegionView& view);

// Before a render's first request: input and output rectangles the whole area, the
// mask rectangle its corner, every plane, the view's rate, edge replication, autoMask
// off.
void SetUpHostForArea(const VRect& area, const RegionView& view);

// How the host lays out a pixel's samples in the current request, so that samples can
// be converted away from the host (on worker threads) once they were copied out.
struct HostPixelLayout {
  int32_t kind;            // 0 8-bit, 1 16-bit (0..32768), 2 float
  int32_t bytesPerSample;
  int32_t inSamples;       // samples per input pixel
  int32_t outSamples;      // samples per output pixel: the image's planes
  bool grey;
  int32_t inAlpha;         // index of alpha in an input pixel; -1 without transparency
  int32_t outAlpha;        // the same in an output pixel
};
HostPixelLayout CurrentPixelLayout();
// Input samples to colours, and colours to output samples (rounded to nearest). Encoding
// writes the colour planes and alpha only; other planes keep what the buffer held.
void DecodeHostPixels(const HostPixelLayout& layout, const uint8_t* samples, int32_t count,
                      Colour* colours);
void EncodeHostPixels(const HostPixelLayout& layout, const Colour* colours, int32_t count,
                      uint8_t* samples);

// Pixels x0..x0+count-1 of row y of the granted input as colours; all zero without
// input data, untouched outside the tile.
void HostReadRow(int32_t x0, int32_t y, int32_t count, const VRect& tile,
                 const RegionView& view, Colour* colours);

// Whole-tile copies for the render loops, laid out as `tile` (row after row, the
// request's samples per pixel): the input samples (false without input), the selection
// bytes (0 outside what was granted; false without a mask), and the output samples back
// into the host's buffer (false without output). `view` is the one the region was
// requested with.
bool CopyRegionInput(const VRect& tile, const RegionView& view, uint8_t* samples);
bool CopyRegionMask(const VRect& tile, const RegionView& view, uint8_t* values);
bool StoreRegionOutput(const VRect& tile, const RegionView& view, const uint8_t* samples);

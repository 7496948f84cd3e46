// The exchange with the host image: rectangles in either coordinate width, region
// requests, and pixels converted between host samples and float colours.
#include "host/image_access.h"

#include <cstring>

#include "glue/colour.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"

// The functions below dereference gFilterRecord without checking it, so callers test this first.
bool HostImageAvailable() { return gFilterRecord != nullptr; }

bool UsesBigDocument() {
  // Every rectangle getter and setter below switches on this: 32-bit coordinates only when the
  // host supplied the big-document block and the plug-in flagged that it uses it.
  return gFilterRecord->bigDocumentData &&
         gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

static VRect Widen(const HostRect& r) { return {r.top, r.left, r.bottom, r.right}; }
// Each coordinate is cast to int16_t, so rectangles given to the setters must fit in 16 bits when
// the big-document block is not in use.
static HostRect Narrow(const VRect& r) {
  return {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}

VRect HostFilterRect() {
  return UsesBigDocument() ? gFilterRecord->bigDocumentData->filterRect32
                           : Widen(gFilterRecord->filterRect);
}
VRect HostInRect() {
  return UsesBigDocument() ? gFilterRecord->bigDocumentData->inRect32
                           : Widen(gFilterRecord->inRect);
}
VRect HostOutRect() {
  return UsesBigDocument() ? gFilterRecord->bigDocumentData->outRect32
                           : Widen(gFilterRecord->outRect);
}
VRect HostMaskRect() {
  return UsesBigDocument() ? gFilterRecord->bigDocumentData->maskRect32
                           : Widen(gFilterRecord->maskRect);
}
VPoint HostFloatCoord() {
  if (UsesBigDocument()) return gFilterRecord->bigDocumentData->floatCoord32;
  // The 16-bit floating origin is widened into the VPoint in its v, h order.
  return {gFilterRecord->floatCoord.v, gFilterRecord->floatCoord.h};
}

void SetHostInRect(const VRect& r) {
  // Each setter writes only the width in use; ClearHostRects is the one place that writes both.
  if (UsesBigDocument()) gFilterRecord->bigDocumentData->inRect32 = r;
  else gFilterRecord->inRect = Narrow(r);
}
void SetHostOutRect(const VRect& r) {
  if (UsesBigDocument()) gFilterRecord->bigDocumentData->outRect32 = r;
  else gFilterRecord->outRect = Narrow(r);
}
void SetHostMaskRect(const VRect& r) {
  if (UsesBigDocument()) gFilterRecord->bigDocumentData->maskRect32 = r;
  else gFilterRecord->maskRect = Narrow(r);
}

// Both coordinate widths are cleared: a host may look at either to decide that the
// plug-in wants nothing more.
void ClearHostRects() {
  const HostRect empty16 = {0, 0, 0, 0};
  gFilterRecord->inRect = empty16;
  gFilterRecord->outRect = empty16;
  gFilterRecord->maskRect = empty16;
  if (BigDocumentStruct* big = gFilterRecord->bigDocumentData) {
    const VRect empty = {0, 0, 0, 0};
    big->inRect32 = empty;
    big->outRect32 = empty;
    big->maskRect32 = empty;
  }
}

// Captures every request field that SetRequestDetails and SetUpHostForArea overwrite except
// autoMask, so a request made for a view can be undone with PutBackHostRequestSnapshot.
HostRequestSnapshot TakeHostRequestSnapshot() {
  const FilterRecord* r = gFilterRecord;
  HostRequestSnapshot s{};
  s.inRect = r->inRect;
  s.outRect = r->outRect;
  s.maskRect = r->maskRect;
  // Without a big-document block the 32-bit rectangles stay zero from value-initialisation, and
  // PutBackHostRequestSnapshot does not write them back either.
  if (r->bigDocumentData) {
    s.inRect32 = r->bigDocumentData->inRect32;
    s.outRect32 = r->bigDocumentData->outRect32;
    s.maskRect32 = r->bigDocumentData->maskRect32;
  }
  s.inLoPlane = r->inLoPlane;
  s.inHiPlane = r->inHiPlane;
  s.outLoPlane = r->outLoPlane;
  s.outHiPlane = r->outHiPlane;
  s.inputRate = r->inputRate;
  s.maskRate = r->maskRate;
  s.inputPadding = r->inputPadding;
  s.outputPadding = r->outputPadding;
  s.maskPadding = r->maskPadding;
  s.inPreDummyPlanes = r->inPreDummyPlanes;
  s.inPostDummyPlanes = r->inPostDummyPlanes;
  s.outPreDummyPlanes = r->outPreDummyPlanes;
  s.outPostDummyPlanes = r->outPostDummyPlanes;
  return s;
}

void PutBackHostRequestSnapshot(const HostRequestSnapshot& s) {
  FilterRecord* r = gFilterRecord;
  r->inRect = s.inRect;
  r->outRect = s.outRect;
  r->maskRect = s.maskRect;
  if (r->bigDocumentData) {
    r->bigDocumentData->inRect32 = s.inRect32;
    r->bigDocumentData->outRect32 = s.outRect32;
    r->bigDocumentData->maskRect32 = s.maskRect32;
  }
  r->inLoPlane = s.inLoPlane;
  r->inHiPlane = s.inHiPlane;
  r->outLoPlane = s.outLoPlane;
  r->outHiPlane = s.outHiPlane;
  r->inputRate = s.inputRate;
  r->maskRate = s.maskRate;
  r->inputPadding = s.inputPadding;
  r->outputPadding = s.outputPadding;
  r->maskPadding = s.maskPadding;
  r->inPreDummyPlanes = s.inPreDummyPlanes;
  r->inPostDummyPlanes = s.inPostDummyPlanes;
  r->outPreDummyPlanes = s.outPreDummyPlanes;
  r->outPostDummyPlanes = s.outPostDummyPlanes;
  // autoMask is not put back: once the plug-in has asked for regions with autoMask
  // false it has applied the selection itself, and a host that still found it true
  // when it takes the last output back would apply the selection a second time.
}

// ---- pixel exchange --------------------------------------------------------------

namespace {

// The host rectangle a rectangle of the view stands for: moved by the floating
// selection's origin and the pan, both reduced by the view's scale.
VRect HostRegionOf(const VRect& rect, const RegionView& view) {
  // A scale of 0 or below is treated as 1. Each offset is divided on its own, so truncation
  // happens twice: origin.h 7 and panX 5 at scale 2 give 3 + 2 = 5, not 12 / 2 = 6.
  const int32_t s = view.scale > 0 ? view.scale : 1;
  const VPoint origin = HostFloatCoord();
  const int32_t dx = origin.h / s + view.panX / s;
  const int32_t dy = origin.v / s + view.panY / s;
  return {rect.top + dy, rect.left + dx, rect.bottom + dy, rect.right + dx};
}

void SetRequestDetails(const RegionView& view) {
  const int32_t s = view.scale > 0 ? view.scale : 1;
  // All planes are requested, 0 to planes - 1: with 4 planes, 0 to 3, which CurrentPixelLayout
  // then reads back as 4 samples per pixel.
  gFilterRecord->inLoPlane = gFilterRecord->outLoPlane = 0;
  gFilterRecord->inHiPlane = gFilterRecord->outHiPlane = int16_t(gFilterRecord->planes - 1);
  // The view's scale as a 16.16 fixed value: scale 2 gives 0x20000.
  gFilterRecord->inputRate = gFilterRecord->maskRate = Fixed(s) << 16;
  gFilterRecord->inputPadding = gFilterRecord->outputPadding = gFilterRecord->maskPadding =
      plugInWantsEdgeReplication;
  gFilterRecord->inPreDummyPlanes = gFilterRecord->inPostDummyPlanes = 0;
  gFilterRecord->outPreDummyPlanes = gFilterRecord->outPostDummyPlanes = 0;
  // The plug-in applies the selection itself; see PutBackHostRequestSnapshot.
  gFilterRecord->autoMask = 0;
}

}  // namespace

// Output only: the input and mask rectangles are emptied. The returned rectangle is what was asked
// for; the host may grant less, which GrantedAreaOf reads back later.
VRect HostRequestOutput(const VRect& rect, const RegionView& view) {
  const VRect empty = {0, 0, 0, 0};
  const VRect region = HostRegionOf(rect, view);
  SetHostInRect(empty);
  SetHostMaskRect(empty);
  SetHostOutRect(region);
  SetRequestDetails(view);
  return region;
}

VRect HostRequestRegion(const VRect& rect, const RegionView& view) {
  const VRect region = HostRegionOf(rect, view);
  SetHostInRect(region);
  SetHostOutRect(region);
  // The mask rectangle is set only when the host has a mask; otherwise it keeps whatever it held
  // before.
  if (gFilterRecord->haveMask) SetHostMaskRect(region);
  SetRequestDetails(view);
  return region;
}

// Unlike HostRequestRegion, the area is taken as host coordinates with no floating-origin or pan
// shift, and the dummy-plane fields are left as they were.
void SetUpHostForArea(const VRect& area, const RegionView& view) {
  SetHostInRect(area);
  SetHostOutRect(area);
  // The mask is reduced to the area's top-left pixel: top 10, left 20 gives {10, 20, 11, 21}.
  const VRect corner = {area.top, area.left, area.top + 1, area.left + 1};
  SetHostMaskRect(corner);
  const int32_t s = view.scale > 0 ? view.scale : 1;
  gFilterRecord->inputRate = gFilterRecord->maskRate = Fixed(s) << 16;
  gFilterRecord->inputPadding = gFilterRecord->outputPadding = gFilterRecord->maskPadding =
      plugInWantsEdgeReplication;
  gFilterRecord->inLoPlane = gFilterRecord->outLoPlane = 0;
  gFilterRecord->inHiPlane = gFilterRecord->outHiPlane = int16_t(gFilterRecord->planes - 1);
  // The plug-in applies the selection itself; see PutBackHostRequestSnapshot.
  gFilterRecord->autoMask = 0;
}

namespace {

// Where the host's buffer puts a requested pixel: the host may grant less than was
// asked (it reports what it granted in the record's rectangle), and nothing outside
// what it granted may be read or written.
struct GrantedArea {
  VRect requested;  // host coordinates
  VRect granted;
  bool usable;      // the granted area has pixels
};

// The getter passed in (HostInRect, HostMaskRect or HostOutRect) reads back what the host granted
// for that buffer, so one routine serves input, mask and output.
GrantedArea GrantedAreaOf(const VRect& tile, const RegionView& view, VRect (*grantedRect)()) {
  GrantedArea a;
  a.requested = HostRegionOf(tile, view);
  a.granted = grantedRect();
  // An empty or inverted granted rectangle is not usable; the clamps to granted.right - 1 and
  // granted.bottom - 1 below rely on this test having passed.
  a.usable = a.granted.right > a.granted.left && a.granted.bottom > a.granted.top;
  return a;
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

namespace {

enum SampleKind { kSample8, kSample16, kSampleFloat };

// Float is tested first, as in DepthCode, so depth 32 wins over the 16-bit test.
SampleKind HostSampleKind() {
  if (ModeIsFloat()) return kSampleFloat;
  if (ModeIs16Bit()) return kSample16;
  return kSample8;
}

// Reads sample i of a pixel as 0..1 (float samples unscaled).
inline float LoadSample(const uint8_t* pixel, int i, SampleKind kind) {
  switch (kind) {
    case kSample8:
      return float(pixel[i]) * (1.0f / 255.0f);
    case kSample16:
      // On the 0..32768 scale a stored 32768 reads 1.0 and 65535 reads nearly 2.0.
      return float(reinterpret_cast<const uint16_t*>(pixel)[i]) * (1.0f / 32768.0f);
    default:
      // Float samples are passed through with neither scaling nor limiting.
      return reinterpret_cast<const float*>(pixel)[i];
  }
}

inline void StoreSample(uint8_t* pixel, int i, SampleKind kind, float value) {
  switch (kind) {
    case kSample8:
      // Rounding and limiting to the sample range are left to FloatToSample.
      pixel[i] = uint8_t(FloatToSample(value, 255));
      break;
    case kSample16:
      reinterpret_cast<uint16_t*>(pixel)[i] = uint16_t(FloatToSample(value, 32768));
      break;
    default:
      reinterpret_cast<float*>(pixel)[i] = value;
      break;
  }
}

int SampleSize(SampleKind kind) { return kind == kSample8 ? 1 : kind == kSample16 ? 2 : 4; }

}  // namespace

HostPixelLayout CurrentPixelLayout() {
  HostPixelLayout layout{};
  const SampleKind kind = HostSampleKind();
  layout.kind = kind;
  layout.bytesPerSample = SampleSize(kind);
  // One sample per requested plane, at least 1: planes 0 to 3 give 4. The output side counts the
  // document's planes instead.
  layout.inSamples = gFilterRecord->inHiPlane - gFilterRecord->inLoPlane + 1;
  if (layout.inSamples < 1) layout.inSamples = 1;
  layout.outSamples = gFilterRecord->planes > 0 ? gFilterRecord->planes : 1;
  // With fewer than 3 planes, or fewer than 3 samples requested, only sample 0 is read and copied
  // into red, green and blue.
  layout.grey = gFilterRecord->planes < 3 || layout.inSamples < 3;
  const bool transparency = EditableTransparency();
  const int alpha = gFilterRecord->inLayerPlanes;
  // A host that misstates the layer planes must not make us read past the pixel.
  layout.inAlpha = transparency && alpha >= 0 && alpha < layout.inSamples ? alpha : -1;
  layout.outAlpha = transparency && alpha >= 0 && alpha < layout.outSamples ? alpha : -1;
  return layout;
}

namespace {

// The per-pixel loops with the sample kind fixed at compile time.
template <SampleKind kind>
void DecodeAs(const HostPixelLayout& layout, const uint8_t* samples, int32_t count,
              Colour* colours) {
  // Pixels are packed with no padding: 4 samples of 16 bits give a stride of 8 bytes.
  const int stride = layout.inSamples * layout.bytesPerSample;
  for (int32_t i = 0; i < count; ++i, samples += stride) {
    Colour& c = colours[i];
    if (layout.grey) {
      c.red = c.green = c.blue = LoadSample(samples, 0, kind);
    } else {
      c.red = LoadSample(samples, 0, kind);
      c.green = LoadSample(samples, 1, kind);
      c.blue = LoadSample(samples, 2, kind);
    }
    // Without an alpha sample every pixel decodes as opaque, alpha 1.
    c.alpha = layout.inAlpha >= 0 ? LoadSample(samples, layout.inAlpha, kind) : 1.0f;
  }
}

template <SampleKind kind>
void EncodeAs(const HostPixelLayout& layout, const Colour* colours, int32_t count,
              uint8_t* samples) {
  const int stride = layout.outSamples * layout.bytesPerSample;
  // Grey output is decided by the output sample count alone, and then only the green channel is
  // written to sample 0.
  const bool grey = layout.outSamples < 3;
  for (int32_t i = 0; i < count; ++i, samples += stride) {
    const Colour& c = colours[i];
    if (grey) {
      StoreSample(samples, 0, kind, c.green);
    } else {
      StoreSample(samples, 0, kind, c.red);
      StoreSample(samples, 1, kind, c.green);
      StoreSample(samples, 2, kind, c.blue);
    }
    // Alpha is written only when the output has an alpha plane; otherwise c.alpha is dropped.
    if (layout.outAlpha >= 0) StoreSample(samples, layout.outAlpha, kind, c.alpha);
  }
}

}  // namespace

void DecodeHostPixels(const HostPixelLayout& layout, const uint8_t* samples, int32_t count,
                      Colour* colours) {
  // Switching once per call fixes the sample kind for the whole inner loop; any kind other than 8
  // or 16 bits is treated as float.
  switch (layout.kind) {
    case kSample8: DecodeAs<kSample8>(layout, samples, count, colours); break;
    case kSample16: DecodeAs<kSample16>(layout, samples, count, colours); break;
    default: DecodeAs<kSampleFloat>(layout, samples, count, colours); break;
  }
}

void EncodeHostPixels(const HostPixelLayout& layout, const Colour* colours, int32_t count,
                      uint8_t* samples) {
  switch (layout.kind) {
    case kSample8: EncodeAs<kSample8>(layout, colours, count, samples); break;
    case kSample16: EncodeAs<kSample16>(layout, colours, count, samples); break;
    default: EncodeAs<kSampleFloat>(layout, colours, count, samples); break;
  }
}

void HostReadRow(int32_t x0, int32_t y, int32_t count, const VRect& tile,
                 const RegionView& view, Colour* colours) {
  // Without input data every one of count colours becomes transparent black, unlike the early
  // returns below, which leave colours untouched.
  if (!gFilterRecord->inData) {
    for (int32_t i = 0; i < count; ++i) colours[i] = {0, 0, 0, 0};
    return;
  }
  // A row outside the tile, or a grant with no pixels, leaves colours exactly as the caller passed
  // it.
  if (y < tile.top || y >= tile.bottom) return;
  const GrantedArea area = GrantedAreaOf(tile, view, HostInRect);
  if (!area.usable) return;
  const HostPixelLayout layout = CurrentPixelLayout();
  const int stride = layout.inSamples * layout.bytesPerSample;
  // Pixels of the tile that the host did not grant repeat the nearest granted one, as
  // the edge replication asked for would have.
  const int32_t dx = area.requested.left - tile.left, dy = area.requested.top - tile.top;
  // A row beyond the granted rows reads the nearest granted one: with rows 10 to 19 granted, a
  // host row of 25 reads row 19.
  const int32_t hostY = Clamp(y + dy, area.granted.top, area.granted.bottom - 1);
  const uint8_t* row = static_cast<const uint8_t*>(gFilterRecord->inData) +
                       int64_t(hostY - area.granted.top) * gFilterRecord->inRowBytes;
  // Only the columns inside both the requested span and the tile are decoded; entries of colours
  // outside the tile are left untouched.
  const int32_t first = x0 < tile.left ? tile.left : x0;
  const int32_t end = x0 + count > tile.right ? tile.right : x0 + count;
  for (int32_t x = first; x < end;) {
    const int32_t hostX = x + dx;
    if (hostX >= area.granted.left && hostX < area.granted.right) {
      // The run stops at the granted right edge or at the end, whichever comes first. With
      // granted.right 100, hostX 90 and 30 pixels left, 10 are decoded at once and the other 20
      // come one by one from column 99.
      const int32_t run = (area.granted.right - hostX) < (end - x) ? area.granted.right - hostX
                                                                   : end - x;
      DecodeHostPixels(layout, row + int64_t(hostX - area.granted.left) * stride, run,
                       colours + (x - x0));
      x += run;
    } else {
      const int32_t nearest = Clamp(hostX, area.granted.left, area.granted.right - 1);
      DecodeHostPixels(layout, row + int64_t(nearest - area.granted.left) * stride, 1,
                       colours + (x - x0));
      ++x;
    }
  }
}

// The tile buffer holds width times height pixels, packed with no row padding, in the host's own
// sample format; nothing is converted.
bool CopyRegionInput(const VRect& tile, const RegionView& view, uint8_t* samples) {
  const uint8_t* in = static_cast<const uint8_t*>(gFilterRecord->inData);
  // Returns false without input data or with an empty grant, leaving the buffer untouched.
  if (!in) return false;
  const GrantedArea area = GrantedAreaOf(tile, view, HostInRect);
  if (!area.usable) return false;
  const HostPixelLayout layout = CurrentPixelLayout();
  const int32_t pixelBytes = layout.inSamples * layout.bytesPerSample;
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  const VRect& g = area.granted;
  const VRect& q = area.requested;
  // The columns granted of each row, and the replicated edges around them.
  const int32_t left = Clamp(g.left, q.left, q.right), right = Clamp(g.right, q.left, q.right);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t hostY = Clamp(q.top + y, g.top, g.bottom - 1);
    const uint8_t* row = in + int64_t(hostY - g.top) * gFilterRecord->inRowBytes;
    // Buffer rows are width pixels apart; width is also the requested width, because HostRegionOf
    // shifts the tile without resizing it.
    uint8_t* out = samples + int64_t(y) * width * pixelBytes;
    if (right > left)
      std::memcpy(out + int64_t(left - q.left) * pixelBytes,
                  row + int64_t(left - g.left) * pixelBytes, size_t(right - left) * pixelBytes);
    // The replicated edges, left and right of the granted columns (the whole row when
    // none is granted).
    auto replicate = [&](int32_t from, int32_t to) {
      for (int32_t x = from; x < to; ++x) {
        const int32_t nearest = Clamp(x, g.left, g.right - 1);
        std::memcpy(out + int64_t(x - q.left) * pixelBytes,
                    row + int64_t(nearest - g.left) * pixelBytes, size_t(pixelBytes));
      }
    };
    if (right > left) {
      replicate(q.left, left);
      replicate(right, q.right);
    } else {
      // When no granted column falls inside the request, each pixel is clamped separately to the
      // nearest granted column.
      replicate(q.left, q.right);
    }
  }
  return true;
}

// Unlike CopyRegionInput, usable is not checked here: an empty grant simply leaves the whole tile
// at 0. The mask holds one byte per pixel.
bool CopyRegionMask(const VRect& tile, const RegionView& view, uint8_t* values) {
  const uint8_t* mask = static_cast<const uint8_t*>(gFilterRecord->maskData);
  if (!mask) return false;
  const GrantedArea area = GrantedAreaOf(tile, view, HostMaskRect);
  const int32_t width = RectWidth(tile), height = RectHeight(tile);
  // Pixels the host did not grant stay 0; they are not replicated from the edge as input pixels
  // are.
  std::memset(values, 0, size_t(width) * size_t(height));
  const VRect& g = area.granted;
  const VRect& q = area.requested;
  const int32_t left = Clamp(g.left, q.left, q.right), right = Clamp(g.right, q.left, q.right);
  // Only the overlap of the granted and requested rectangles is copied; when they do not overlap,
  // the loop does not run.
  const int32_t top = Clamp(g.top, q.top, q.bottom), bottom = Clamp(g.bottom, q.top, q.bottom);
  for (int32_t y = top; y < bottom && right > left; ++y)
    std::memcpy(values + int64_t(y - q.top) * width + (left - q.left),
                mask + int64_t(y - g.top) * gFilterRecord->maskRowBytes + (left - g.left),
                size_t(right - left));
  return true;
}

// The tile buffer is laid out like CopyRegionInput's, but with the output's samples per pixel.
// Only the overlap with the granted output is written, and the rest of the tile is dropped; false
// only when there is no output data.
bool StoreRegionOutput(const VRect& tile, const RegionView& view, const uint8_t* samples) {
  uint8_t* out = static_cast<uint8_t*>(gFilterRecord->outData);
  if (!out) return false;
  const GrantedArea area = GrantedAreaOf(tile, view, HostOutRect);
  const HostPixelLayout layout = CurrentPixelLayout();
  const int32_t pixelBytes = layout.outSamples * layout.bytesPerSample;
  const int32_t width = RectWidth(tile);
  const VRect& g = area.granted;
  const VRect& q = area.requested;
  const int32_t left = Clamp(g.left, q.left, q.right), right = Clamp(g.right, q.left, q.right);
  const int32_t top = Clamp(g.top, q.top, q.bottom), bottom = Clamp(g.bottom, q.top, q.bottom);
  // Host rows are counted from the granted top and columns from the granted left, because outData
  // begins at the granted rectangle's corner.
  for (int32_t y = top; y < bottom && right > left; ++y)
    std::memcpy(out + int64_t(y - g.top) * gFilterRecord->outRowBytes +
                    int64_t(left - g.left) * pixelBytes,
                samples + (int64_t(y - q.top) * width + (left - q.left)) * pixelBytes,
                size_t(right - left) * pixelBytes);
  return true;
}

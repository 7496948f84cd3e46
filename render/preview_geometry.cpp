// Preview geometry: fit reduction, preview region and pan limits.
#include "render/preview_geometry.h"

#include <cstring>
#include <vector>

#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

namespace {
int32_t CeilDiv(int32_t a, int32_t b) { return b > 0 ? (a + b - 1) / b : 1; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
VRect Divide(const VRect& r, int32_t s) { return {r.top / s, r.left / s, r.bottom / s, r.right / s}; }
}  // namespace

// Scaling needs all three of the host's advanceState and displayPixels hooks and a non-zero
// samplingSupport; every zoom call and the geometry fall back to reduction 1 without them.
bool CanScalePreview() {
  return gFilterRecord->advanceState && gFilterRecord->displayPixels &&
         gFilterRecord->samplingSupport != 0;
}

void SetUpPreviewGeometry(const VRect& placeholder) {
  const VRect filter = HostFilterRect();
  const int32_t fh = RectHeight(filter), fw = RectWidth(filter);
  // The pane is the placeholder inset by 2 on each side, then clipped so it is never larger than
  // the filtered area.
  VRect pane = {placeholder.top + 2, placeholder.left + 2, placeholder.bottom - 2,
                placeholder.right - 2};
  pane.bottom = Min(pane.bottom, pane.top + fh);
  pane.right = Min(pane.right, pane.left + fw);
  gState->previewPane = pane;

  const int32_t h = Max(1, Min(fh, RectHeight(placeholder)));
  const int32_t w = Max(1, Min(fw, RectWidth(placeholder)));
  // The fit is the smallest reduction at which the whole area fits the placeholder, e.g. a 4000 x
  // 3000 area in a 500 x 400 placeholder gives max(ceil(3000 / 400), ceil(4000 / 500)) = 8.
  int32_t fit = Max(1, Max(CeilDiv(fh, h), CeilDiv(fw, w)));
  // The natural fit is kept even when the host cannot scale and the used fit drops to 1.
  gState->naturalFitScale = fit;
  if (!CanScalePreview()) fit = 1;
  gSettings->previewScale = fit;
  gState->fitScale = fit;
  ComputePreviewGeometry(fit);
  gSettings->panX = 0;
  gSettings->panY = 0;
  ComputePreviewGeometry(fit);
}

void ComputePreviewGeometry(int32_t s) {
  if (!CanScalePreview()) {
    gSettings->previewScale = 1;
    s = 1;
  } else if (s < 1) {
    s = 1;
  }
  const VRect reduced = Divide(HostFilterRect(), s);
  const VRect& pane = gState->previewPane;
  // The region starts at the reduced area's corner and is no larger than the pane or the reduced
  // area; the pan is not applied here.
  const VRect region = {reduced.top, reduced.left,
                        Min(reduced.top + RectHeight(pane), reduced.bottom),
                        Min(reduced.left + RectWidth(pane), reduced.right)};
  // After a host error the state's region and buffer sizes keep their earlier values.
  if (CurrentResult() != noErr) return;
  gSettings->previewScale = s;
  gState->viewRect = region;
  PreviewBuffer& preview = gState->previewBuffer;
  preview.width = Max(0, RectWidth(region));
  preview.height = Max(0, RectHeight(region));
  preview.planeSize = preview.width * preview.height;
}

void ClampPan(int32_t s) {
  if (s < 1) s = 1;
  if (gSettings->panX < 0) gSettings->panX = 0;
  if (gSettings->panY < 0) gSettings->panY = 0;
  const VRect reduced = Divide(HostFilterRect(), s);
  const VRect& pane = gState->previewPane;
  // Pan limits are in full-size pixels, so the reduced overhang is scaled back by s: a 4000-wide
  // area at s = 2 in a 496-wide pane allows panX up to 2 * (2000 - 496) = 3008.
  const int32_t maxX = Max(0, s * (RectWidth(reduced) - RectWidth(pane)));
  const int32_t maxY = Max(0, s * (RectHeight(reduced) - RectHeight(pane)));
  gSettings->panX = Min(gSettings->panX, maxX);
  gSettings->panY = Min(gSettings->panY, maxY);
}

void CopyRegionToPreview() {
  const int32_t s = gSettings->previewScale > 0 ? gSettings->previewScale : 1;
  ComputePreviewGeometry(s);
  PreviewBuffer& preview = gState->previewBuffer;
  preview.planes = gFilterRecord->planes;
  const int64_t needed = int64_t(preview.planes) * preview.planeSize;
  if (needed <= 0) return;
  // The buffer is reallocated only when absent or too small; totalSize then records the size in
  // use, not the allocation's size.
  if (!preview.buffer.memory || needed > preview.totalSize) {
    WorkBufferFree(&preview.buffer);
    preview.buffer = WorkBufferAlloc(size_t(needed));
    if (!preview.buffer.memory) {
      preview.totalSize = 0;
      return;
    }
  }
  preview.totalSize = int32_t(needed);

  // The region the preview shows, in reduced coordinates, as the preview render asks
  // for it, so that the unfiltered and the filtered picture cover the same area.
  const VRect region = gState->viewRect;
  const RegionView view = CurrentPreviewView();
  HostRequestRegion(region, view);
  uint8_t* pixels = static_cast<uint8_t*>(preview.buffer.memory);
  std::vector<uint8_t> row;
  for (int32_t p = 0; p < preview.planes; ++p) {
    gFilterRecord->inLoPlane = gFilterRecord->inHiPlane = int16_t(p);
    if (HostAdvance() != noErr) return;
    const HostPixelLayout layout = CurrentPixelLayout();
    const int32_t width = RectWidth(region), height = RectHeight(region);
    // One plane of the whole region at a time: width * height samples of bytesPerSample bytes.
    row.resize(size_t(width) * size_t(height) * size_t(layout.bytesPerSample));
    if (width != preview.width || height != preview.height) return;
    if (!CopyRegionInput(region, view, row.data())) return;
    for (int32_t y = 0; y < preview.height; ++y) {
      const uint8_t* in = row.data() + int64_t(y) * width * layout.bytesPerSample;
      uint8_t* out = pixels + int64_t(p) * preview.planeSize + int64_t(y) * preview.width;
      for (int32_t x = 0; x < preview.width; ++x) {
        switch (layout.kind) {
          case 0:
            out[x] = in[x];
            break;
          case 1: {
            uint16_t v;
            std::memcpy(&v, in + 2 * x, 2);
            // 16-bit samples are scaled by 10 / 1285: 32768 gives 255 and 16384 gives 127.
            out[x] = uint8_t((10 * int32_t(v)) / 1285);
            break;
          }
          default: {
            float v;
            std::memcpy(&v, in + 4 * x, 4);
            out[x] = uint8_t(FloatToSample(v, 255));
            break;
          }
        }
      }
    }
  }
}

namespace {

// Moves the pan so that the centre of the view stays where it was when the reduction
// changes from a to b.
void Recentre(int32_t a, int32_t b) {
  const PreviewBuffer& preview = gState->previewBuffer;
  const int32_t h = preview.height, w = preview.width;
  // The old view starts at the pan rounded down to a multiple of a and spans the preview buffer's
  // size at reduction a; the new one spans the pane's size at reduction b. With panX 1000, width
  // 300, a = 2 and b = 3 the centres are 1300 and 1449, so panX becomes 851 before clamping.
  const int32_t oldTop = (gSettings->panY / a) * a, oldLeft = (gSettings->panX / a) * a;
  const int32_t oldBottom = (gSettings->panY / a + h) * a, oldRight = (gSettings->panX / a + w) * a;
  const VRect& pane = gState->previewPane;
  const int32_t newTop = (gSettings->panY / b) * b, newLeft = (gSettings->panX / b) * b;
  const int32_t newBottom = (gSettings->panY / b + RectHeight(pane)) * b;
  const int32_t newRight = (gSettings->panX / b + RectWidth(pane)) * b;
  gSettings->panX += int32_t((oldLeft + oldRight) * 0.5) - (newLeft + newRight) / 2;
  gSettings->panY += int32_t((oldTop + oldBottom) * 0.5) - (newTop + newBottom) / 2;
  ClampPan(b);
}

}  // namespace

bool ZoomOut() {
  if (!CanScalePreview()) return false;
  const int32_t s = Max(1, gSettings->previewScale);
  if (s >= gState->fitScale) return false;
  Recentre(s, s + 1);
  gSettings->previewScale = s + 1;
  // Reaching the fit reduction shows the whole image, so the pan goes back to the corner.
  if (gSettings->previewScale == gState->fitScale) gSettings->panX = gSettings->panY = 0;
  ComputePreviewGeometry(gSettings->previewScale);
  return true;
}

bool ZoomIn() {
  if (!CanScalePreview()) return false;
  const int32_t s = Max(1, gSettings->previewScale);
  if (s < 2) return false;
  Recentre(s, s - 1);
  gSettings->previewScale = s - 1;
  ComputePreviewGeometry(gSettings->previewScale);
  return true;
}

bool ZoomActualSize() {
  if (!CanScalePreview()) return false;
  const int32_t s = Max(1, gSettings->previewScale);
  // This recentres and returns true even when the reduction is already 1.
  Recentre(s, 1);
  gSettings->previewScale = 1;
  ComputePreviewGeometry(1);
  return true;
}

RegionView CurrentPreviewView() {
  return {gSettings->previewScale, gSettings->panX, gSettings->panY};
}

OSErr RenderDialogPreview() {
  if (!gFilterRecord || !gSettings || !gState) return filterBadParameters;
  ComputePreviewGeometry(gSettings->previewScale);
  PreviewBuffer& preview = gState->previewBuffer;
  // The old buffer is always freed and a new one of exactly planes * planeSize bytes allocated; a
  // zero size leaves no buffer.
  WorkBufferFree(&preview.buffer);
  preview.planes = gFilterRecord->planes;
  preview.totalSize = preview.planes * preview.planeSize;
  if (preview.totalSize > 0) {
    preview.buffer = WorkBufferAlloc(size_t(preview.totalSize));
    if (!preview.buffer.memory) return memFullErr;
  }
  return RenderPreview({gSettings, gState}, CurrentPreviewView());
}

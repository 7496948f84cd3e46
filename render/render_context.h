// One render's context: its target (where rows come from and go to), a snapshot of the
// settings, the view and working rectangle, and how it reports progress and learns of
// cancel. The driver builds it once per render on the calling thread from what its
// caller passes and hands it to the pool; every job reads it through job->context and
// nothing else, so a worker sees exactly the values the render started with.
//
// Progress is one monotonic fraction over the whole render: a product that prepares
// whole-image data first (a pyramid, a dither) reports into the first part of the span,
// the pool's jobs into the rest, and the reported value never goes back.
#pragma once

#include <cstdint>

#include "glue/glue_blend.h"
#include "host/host_abi.h"
#include "host/image_access.h"
#include "settings/settings_record.h"

struct StateRecord;
struct TiledImage;

enum RenderTargetKind : int32_t {
  kTargetHost = 0,     // the host's output buffer: the final render
  kTargetPreview = 1,  // the dialog's 8-bit preview buffer
  kTargetImage = 2,    // an internal tiled image (exports), rendered in place
};

// Where a render's progress goes and where it learns that the user cancelled. Calling
// thread only; both hooks may be null.
struct RenderProgress {
  void (*report)(void* context, double fraction);  // 0..1, at most once per clock second
  bool (*cancelRequested)(void* context);          // asked between jobs
  void* context;
  double spanStart, spanEnd;  // the part of the whole render the current step fills
  double reported;            // the last fraction reported; it never goes back
  int32_t pacingSecond;       // the clock second of the last report
};

// What a target stores and how: set once per render.
struct RenderContext {
  RenderTargetKind target;
  SettingsRecord settings;  // the settings as the render started
  // The caller's settings record, which outlives the render: a product that keeps
  // working images remembers in it what it built them for. Calling thread only.
  SettingsRecord* record;
  VRect workingRect;        // the area rendered, in the target's coordinates
  // Coordinate mapping: pixel (x, y) of the working rectangle (counted from its corner)
  // shows image pixel (view.scale * x + view.panX, view.scale * y + view.panY) of the
  // host's filtered area; host requests go through the same view. An internal image of
  // another size than that area shows all of it: its pixels stand for the area's
  // pixels scaled by areaWidth / imageWidth (and the same for heights).
  RegionView view;
  int32_t areaWidth, areaHeight;    // the host's filtered area
  int32_t imageWidth, imageHeight;  // the working rectangle's size for image targets
  ComposeSettings compose;
  HostPixelLayout layout;  // host targets: the sample layout of every request
  TiledImage* image;       // image target: the source and destination
  StateRecord* state;
  RenderProgress progress;
  bool failed;     // a host request failed: nothing more is asked of the host
  bool cancelled;  // the user cancelled: nothing more runs
  bool eightLanes;  // row loops run eight lanes at a time (the processor has AVX2)
  // Set by a product's PrepareRender when its pixel work depends on each pixel's colour
  // alone: the driver then runs it on planar rows (red, green, blue in place) between
  // decoding and composing, and a host or preview job never goes through its cells.
  void (*pointwiseRow)(const RenderContext& context, float* red, float* green, float* blue,
                       int32_t count);
};

// The pixel of the host's filtered area that pixel x (or y) of the working rectangle
// shows.
inline int64_t AreaX(const RenderContext& c, int32_t x) {
  if (c.target == kTargetImage && c.imageWidth > 0 && c.imageWidth != c.areaWidth)
    return (int64_t(x) * c.areaWidth + c.areaWidth / 2) / c.imageWidth;
  return int64_t(c.view.scale) * x + c.view.panX;
}
inline int64_t AreaY(const RenderContext& c, int32_t y) {
  if (c.target == kTargetImage && c.imageHeight > 0 && c.imageHeight != c.areaHeight)
    return (int64_t(y) * c.areaHeight + c.areaHeight / 2) / c.imageHeight;
  return int64_t(c.view.scale) * y + c.view.panY;
}

// Moves progress to `fraction` of the current span (monotonic, paced by the clock
// unless `force`).
void ReportRenderProgress(RenderContext* context, double fraction, bool force = false);
// The part of the whole render (0..1) that later reports fill; it starts no lower than
// what was already reported.
void SetProgressSpan(RenderContext* context, double start, double end);
// True once the render must stop: cancelled by the user, or a host request failed.
bool RenderShouldStop(const RenderContext* context);

// For tests: replace the clock that paces progress (null puts back ClockSeconds).
void RenderSetProgressClock(int32_t (*clock)());

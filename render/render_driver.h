// The render driver: renders the filter for the final image, for the preview buffer or
// into an internal image. It sets the host's rectangles up for the working rectangle,
// lets the product prepare its tables, runs the worker pool, and puts back every host
// field it changed. Everything it needs comes from its caller: the records, and for a
// preview the view.
#pragma once

#include "host/host_abi.h"
#include "host/image_access.h"

struct SettingsRecord;
struct StateRecord;
struct TiledImage;
struct RenderProgress;

// The records a render reads, as the plug-in's entry point holds them: the settings
// (copied when the render starts; a product may remember in them what it built its
// working images for) and the state record (the preview buffer and view rectangle, the
// product's tables and images).
struct RenderRecords {
  SettingsRecord* settings;
  StateRecord* state;
};

// Renders the whole filter rectangle into the host's image; returns the result for the
// host (0, -128 on cancel, or the host's error). Each render starts from a clean result;
// a preview or an image render leaves the plug-in's result as it found it and returns
// its own.
OSErr RenderFinal(const RenderRecords& records);
// Renders an internal image (formats 3, 4 or 9) in place: each pixel is read from level
// 0 and the result written back. Used by the exports, and in tests against RenderFinal.
// `progress` (may be null) receives the render's progress and is asked between jobs
// whether the user cancelled; a cancel returns userCanceledErr.
OSErr RenderIntoImage(const RenderRecords& records, TiledImage* image,
                      const RenderProgress* progress = nullptr);

// Renders the state record's view rectangle, seen through `view`, into its preview
// buffer (allocated for the region by the caller). Returns the render's result.
OSErr RenderPreview(const RenderRecords& records, const RegionView& view);

// For tests: whether the host and preview jobs of a pointwise product (one that sets
// RenderContext::pointwiseRow) run on planar rows, as they do by default, or through the
// tile cells as every other product's jobs do, so that the two can be compared.
void RenderSetPointwiseRows(bool rows);

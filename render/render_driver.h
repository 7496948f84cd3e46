// The render driver: renders the filter for the final image (renderMode 0), for the
// preview buffer (renderMode 1) or into an internal image (renderMode 2). It
// sets up the working rectangle and the host's rectangles, lets the product prepare its
// tables, runs the worker pool, and puts back every host field and setting it changed.
#pragma once

#include "host/host_abi.h"

// The area the current render covers; saved and restored around every render.
extern VRect gWorkingRect;

// Renders the whole filter rectangle into the host's image; returns the result for the
// host (0, -128 on cancel, or the host's error). Each render starts from a clean result;
// a preview or an image render leaves the plug-in's result as it found it and returns
// its own.
OSErr RenderFinal();
struct TiledImage;
struct RenderProgress;
// Renders an internal image (formats 3, 4 or 9) in place: each pixel is read from level
// 0 and the result written back. Used by the exports, and in tests against RenderFinal.
// `progress` (may be null) receives the render's progress and is asked between jobs
// whether the user cancelled; a cancel returns userCanceledErr.
OSErr RenderIntoImage(TiledImage* image, const RenderProgress* progress = nullptr);

// Renders the state record's view rectangle into the preview buffer at previewScale
// (the buffer is allocated anew for the region). Returns the plug-in's result.
OSErr RenderPreview();

// For tests: whether the host and preview jobs of a pointwise product (one that sets
// RenderContext::pointwiseRow) run on planar rows, as they do by default, or through the
// tile cells as every other product's jobs do, so that the two can be compared.
void RenderSetPointwiseRows(bool rows);

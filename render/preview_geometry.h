// Which part of the image the preview shows, at which integer reduction: the fit
// reduction, the preview region in reduced coordinates and the pan limits. The dialog
// paints what the render driver puts into the preview buffer for this region.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "host/image_access.h"

// The host can sample at a reduced rate and show pixels.
bool CanScalePreview();
// Sets the pane from the dialog's placeholder rectangle (client coordinates), finds the
// fit reduction, sets previewScale to it and clears the pan.
void SetUpPreviewGeometry(const VRect& placeholder);
// The preview region (the state's view rectangle) and its sizes for reduction s.
void ComputePreviewGeometry(int32_t s);
// Limits panX and panY to the image at reduction s.
void ClampPan(int32_t s);

// The zoom buttons: one step in, one step out (back to no pan at the fit reduction),
// and 1:1, each keeping the centre of the view. True when the preview must be rendered
// again; all do nothing when the host cannot scale.
bool ZoomIn();
bool ZoomOut();
bool ZoomActualSize();

// Fills the preview buffer with the unfiltered pixels of the preview region at the
// current previewScale, one plane per host request (used while the view is dragged).
// A host error is left in the plug-in's result and ends the copy.
void CopyRegionToPreview();

// The view the dialog's settings ask for: their reduction and pan.
RegionView CurrentPreviewView();
// The dialog's request for a preview: makes the preview region current for the
// settings' reduction, gives the preview buffer room for it and renders the filter
// into it through the settings' view. Returns the render's result.
OSErr RenderDialogPreview();

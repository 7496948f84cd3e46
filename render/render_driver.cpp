// The render driver: one render context per render, built from what the caller passes;
// the target's table of job steps chosen once; the product's preparation, the worker
// pool, and the put-back of every host field a render changes.
#include "render/render_driver.h"

#include <cstring>

#include "glue/colour_convert_wide.h"
#include "glue/glue_blend.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/job_rows.h"
#include "render/product_hooks.h"
#include "render/render_context.h"
#include "render/render_targets.h"
#include "render/state_record.h"
#include "render/tiled_image.h"
#include "render/worker_pool.h"
#include "settings/settings_record.h"

namespace {

// Final renders: progress to the host's progress bar, cancel from its abort check.
void HostProgressReport(void*, double fraction) { HostProgress(int32_t(fraction * 1000.0), 1000); }
bool HostCancelRequested(void*) {
  if (!HostAbortRequested()) return false;
  SetResult(userCanceledErr);
  return true;
}

// What a render is asked to do: its target and, for a preview, the view it shows.
struct RenderRequest {
  RenderTargetKind target;
  RegionView view;      // previews; the others render at full size
  VRect workingRect;    // the area rendered, in the target's coordinates
  TiledImage* image;    // image renders
  const RenderProgress* progress;  // image renders: the caller's hooks (may be null)
};

OSErr RunRender(const RenderRecords& records, const RenderRequest& request) {
  if (!records.settings || !records.state || !HostImageAvailable()) return filterBadParameters;
  const RenderTargetKind target = request.target;
  // Each render starts from a clean result and reports its own: an earlier failed
  // preview must not cancel the final render, and a preview's failure is the preview's.
  const int16_t resultBefore = CurrentResult();
  SetResult(noErr);

  RenderContext context{};
  context.target = target;
  context.record = records.settings;
  context.state = records.state;
  context.image = request.image;
  if (request.progress) context.progress = *request.progress;
  if (target == kTargetHost) {
    context.progress.report = HostProgressReport;
    context.progress.cancelRequested = HostCancelRequested;
  }
  context.progress.spanStart = 0.0;
  context.progress.spanEnd = 1.0;
  context.progress.reported = 0.0;
  context.progress.pacingSecond = ClockSeconds();

  // The host's progress bar starts before the product's preparation reports into it.
  if (target == kTargetHost) HostProgress(1, 100);

  const HostRequestSnapshot hostSnapshot = TakeHostRequestSnapshot();

  context.workingRect = request.workingRect;
  context.view = request.view;
  if (context.view.scale < 1) context.view.scale = 1;
  const VRect area = HostFilterRect();
  context.areaWidth = RectWidth(area);
  context.areaHeight = RectHeight(area);
  context.imageWidth = RectWidth(context.workingRect);
  context.imageHeight = RectHeight(context.workingRect);

  // The product's whole-image sources come first; without them it renders nothing.
  OSErr prepared = PrepareSource(records.state, &context);

  if (target != kTargetImage) SetUpHostForArea(context.workingRect, context.view);

  TiledImage* image = request.image;
  context.compose.glueMode = records.settings->glueMode;
  context.compose.checkerboard = target == kTargetPreview;
  context.compose.flattenTransparency = target == kTargetHost && !EditableTransparency();
  context.compose.targetIsFloat =
      (target == kTargetHost && ModeIsFloat()) ||
      (target == kTargetImage &&
       (image->format == kTiledGreyFloat || image->format == kTiledRgbaFloat));
  context.compose.grey = ModeIsGray();
  // Every plane is requested, so input and output pixels have the same samples and the
  // output can be written over the input in place.
  context.layout = CurrentPixelLayout();
  // The target's job steps, chosen once for the whole render.
  const JobKindOps renderOps = target == kTargetHost      ? HostTargetOps(context)
                               : target == kTargetPreview ? PreviewTargetOps(context)
                                                          : ImageTargetOps(context);

  if (prepared == noErr) {
    // The settings as they are now, after the product's preparation: the jobs read this
    // copy only.
    std::memcpy(static_cast<void*>(&context.settings), records.settings, sizeof(SettingsRecord));
    context.eightLanes = EightLanesUsable();
    if (PrepareRender(records.state, &context)) {
      SetProgressSpan(&context, context.progress.reported, 1.0);
      RunJobs(kJobKindRender, DefaultJobParams(), context.workingRect, renderOps, records.state,
              &context);
    }
  }

  PutBackHostRequestSnapshot(hostSnapshot);
  const OSErr result = prepared != noErr && CurrentResult() == noErr ? prepared : CurrentResult();
  if (target != kTargetHost) SetResult(resultBefore);
  return result;
}

}  // namespace

OSErr RenderFinal(const RenderRecords& records) {
  RenderRequest request{};
  request.target = kTargetHost;
  request.view = kFullSizeView;
  request.workingRect = HostFilterRect();
  return RunRender(records, request);
}

OSErr RenderIntoImage(const RenderRecords& records, TiledImage* image,
                      const RenderProgress* progress) {
  if (!image || !image->valid || image->levels[0].width <= 0) return filterBadParameters;
  RenderRequest request{};
  request.target = kTargetImage;
  request.view = kFullSizeView;
  request.workingRect = {0, 0, image->levels[0].height, image->levels[0].width};
  request.image = image;
  request.progress = progress;
  return RunRender(records, request);
}

OSErr RenderPreview(const RenderRecords& records, const RegionView& view) {
  if (!records.state) return filterBadParameters;
  RenderRequest request{};
  request.target = kTargetPreview;
  request.view = view;
  request.workingRect = records.state->viewRect;
  return RunRender(records, request);
}

void RenderSetPointwiseRows(bool rows) { SetPointwiseRows(rows); }

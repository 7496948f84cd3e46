// Progress and stop decisions of one render.
#include "render/render_context.h"

#include "host/host_services.h"

namespace {
int32_t (*gProgressClock)() = ClockSeconds;
}

// A null clock restores ClockSeconds.
void RenderSetProgressClock(int32_t (*clock)()) { gProgressClock = clock ? clock : ClockSeconds; }

void ReportRenderProgress(RenderContext* context, double fraction, bool force) {
  if (!context) return;
  RenderProgress& p = context->progress;
  if (!p.report) return;
  // A negative or NaN fraction counts as 0; the result maps into the span, e.g. 0.5 of 0.2..1.0
  // reports 0.6.
  if (!(fraction > 0.0)) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const double value = p.spanStart + fraction * (p.spanEnd - p.spanStart);
  if (value < p.reported) return;
  // Unforced reports go out at most once per distinct clock second; anything below the last
  // reported value is dropped.
  if (!force) {
    const int32_t now = gProgressClock();
    if (now == p.pacingSecond) return;
    p.pacingSecond = now;
  }
  p.reported = value;
  p.report(p.context, value);
}

void SetProgressSpan(RenderContext* context, double start, double end) {
  if (!context) return;
  RenderProgress& p = context->progress;
  // The new span never starts before what was already reported, and never ends before it starts.
  p.spanStart = start < p.reported ? p.reported : start;
  p.spanEnd = end < p.spanStart ? p.spanStart : end;
}

bool RenderShouldStop(const RenderContext* context) {
  return context && (context->failed || context->cancelled);
}

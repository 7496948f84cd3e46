// The mouse protocol of the painted controls.
#include "ui/dialog_mouse.h"

#include <cstdio>

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "presets/memory_dots.h"
#include "render/preview_geometry.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"

namespace {

// The value trackingControlId holds while nothing is captured, and what HitTestControl returns for
// a point over no control.
constexpr int kNoControl = -1;
constexpr int kFreshPress = -999;  // a last x no move can have: the first move always counts
// SliderDrag subtracts this from x before turning it into a value, and SliderPressX adds it back,
// so a press at SliderPressX's x lands exactly on the offset that value needs.
constexpr int kThumbGrip = 4;      // where on the thumb the pointer holds it
// ORed into a memory dot's value while the button is held with the pointer inside the dot;
// DotPressedLook and DialogMouseUp clear it again.
constexpr int32_t kPressedBit = 2;

// The painted kinds that take the mouse through the dialog; the preview is not listed because
// whether it can be grabbed depends on the zoom, which DialogMouseDown checks.
bool Capturable(int kind) {
  return kind == kKindSlider || kind == kKindLogo || kind == kKindMemoryDot || kind == kKindDotWell;
}

bool IsDot(int id) { return id >= kIdFirstDot && id <= kIdLastDot; }

// The capture lives in the settings record, so it is the one state that DialogMouseDown,
// DialogMouseMove and DialogMouseUp share between calls.
int32_t& Captured() { return gSettings->trackingControlId; }

void SetLast(int x, int y) {
  gSettings->trackingDragX = int16_t(x);
  gSettings->trackingDragY = int16_t(y);
}

// At least 1, so a slider whose maximum does not exceed its minimum still gives a value, which the
// clamps in SliderDrag then pin.
int SliderRange(const ControlDescriptor& d) {
  const int range = d.maxValue - d.minValue;
  return range < 1 ? 1 : range;
}

// Turns the pointer's x into a value. Example: track left 10 and width 114 (travel 100), range
// 0..200, pointer at 65: 65-4=61, (61-10-1)*200/100+0 = 100.
void SliderDrag(DialogView* view, int id, int x, int y) {
  x -= kThumbGrip;
  if (x == gSettings->trackingDragX && y == gSettings->trackingDragY) return;
  const ControlDescriptor d = DescribeControl(id);
  const ClientRect r = LayoutRect(id);
  // The track width less 14 pixels, floored at 1 so that a narrow track never divides by zero.
  const int travel = r.Width() - 14 > 0 ? r.Width() - 14 : 1;
  int value = (x - r.left - 1) * SliderRange(d) / travel + d.minValue;
  if (value < d.minValue) value = d.minValue;
  if (value > d.maxValue) value = d.maxValue;
  // Writes the number into the edit box too, which stops the settle timer.
  SetControlValue(view, id, value);
  SetLast(x, y);
}

// While a dot is held, its pressed bit follows whether the pointer is inside it; it repaints only
// when the bit or the position changed.
void DotPressedLook(DialogView* view, int id, int x, int y) {
  const bool inside = LayoutRect(id).Contains(x, y);
  int32_t& value = gDialogControls.value[id];
  const int32_t pressed = inside ? (value | kPressedBit) : (value & ~kPressedBit);
  if (x == gSettings->trackingDragX && y == gSettings->trackingDragY && pressed == value) return;
  value = pressed;
  view->PaintControl(id);
  SetLast(x, y);
}

// Pointer distance is multiplied by the preview scale. Example: scale 4 and a move of 10 pixels
// right lowers panX by 40.
void PanStep(DialogView* view, int x, int y) {
  const int32_t s = gSettings->previewScale < 1 ? 1 : gSettings->previewScale;
  const int32_t dx = (x - gSettings->trackingDragX) * s;
  const int32_t dy = (y - gSettings->trackingDragY) * s;
  if (dx != 0 || dy != 0) {
    // The picture follows the hand; no filter runs until the release.
    gSettings->panX -= dx;
    gSettings->panY -= dy;
    ClampPan(s);
    // The preview buffer is refilled only when the last render succeeded; the paint happens either
    // way.
    if (CurrentResult() == noErr) CopyRegionToPreview();
    view->PaintPreview();
  }
  SetLast(x, y);
}

}  // namespace

// Controls are tried in id order and the first hit wins; disabled controls are skipped.
int HitTestControl(int x, int y) {
  for (int id = 0; id < kDialogControlCount; ++id) {
    if (!gState->controlEnabled[id]) continue;
    if (id != kIdPreview && !Capturable(KindOf(id))) continue;
    if (LayoutRect(id).Contains(x, y)) return id;
  }
  return kNoControl;
}

// Example: track left 10, width 115, range 0..100, value 50: 10+1+50*100/100 = 61.
int SliderThumbLeft(const ClientRect& track, int value, int minimum, int maximum) {
  const int range = maximum - minimum < 1 ? 1 : maximum - minimum;
  return track.left + 1 + (value - minimum) * (track.Width() - 15) / range;
}

int SliderPressX(const ClientRect& track, int value, int minimum, int maximum) {
  const int range = maximum - minimum < 1 ? 1 : maximum - minimum;
  const int travel = track.Width() - 14;
  // The smallest offset whose truncated value reaches `value`.
  const int offset = ((value - minimum) * travel + range - 1) / range;
  return track.left + 1 + offset + kThumbGrip;
}

void DialogMouseDown(DialogView* view, int x, int y, bool rightButton, bool control) {
  // Recorded before the hit test, so the dot commands read the right button and Control state when
  // the release posts them.
  DialogSetPress(rightButton, control);
  const int id = HitTestControl(x, y);
  if (id == kIdPreview) {
    // Only a view that does not show the whole picture can be moved.
    if (!gSettings->hostCanPreview || gSettings->previewScale == gState->naturalFitScale) return;
    Captured() = kIdPreview;
    view->CaptureMouse(true);
    SetLast(x, y);
    view->SetCursor(kCursorClosedHand);
    return;
  }
  if (id < 0 || !Capturable(KindOf(id))) return;
  view->CaptureMouse(true);
  Captured() = id;
  // The posted move at the press point goes through the drag path at once: a slider jumps to the
  // pressed value, and a dot shows as pressed.
  gSettings->trackingDragX = kFreshPress;
  view->PostMouseMove(x, y);
}

void DialogMouseMove(DialogView* view, int x, int y) {
  const int captured = Captured();
  int cursor = kCursorArrow;
  if (captured == kNoControl) {
    if (gSettings->hostCanPreview && LayoutRect(kIdPreview).Contains(x, y) &&
        gSettings->previewScale != gState->fitScale)
      cursor = kCursorOpenHand;
    for (int id = kIdFirstDot; id <= kIdLastDot; ++id)
      if (LayoutRect(id).Contains(x, y)) DialogHoverDot(view, id - kIdFirstDot);
  } else if (captured == kIdPreview) {
    cursor = kCursorClosedHand;
  }
  view->SetCursor(cursor);

  if (captured == kIdPreview) {
    PanStep(view, x, y);
  } else if (captured >= 0) {
    const int kind = KindOf(captured);
    if (kind == kKindSlider) SliderDrag(view, captured, x, y);
    if (kind == kKindMemoryDot) DotPressedLook(view, captured, x, y);
  }
}

void DialogMouseUp(DialogView* view, int, int) {
  int captured = Captured();
  bool needsRender = true;
  // Capture is released before the early return, so a release with nothing captured still frees
  // the mouse.
  view->CaptureMouse(false);
  if (captured == kNoControl) return;
  if (IsDot(captured) && (gDialogControls.value[captured] & kPressedBit)) {
    gDialogControls.value[captured] &= ~kPressedBit;
    view->PaintControl(captured);
    needsRender = false;
  }
  const int kind = KindOf(captured);
  // These kinds act through PostCommand. Clearing the capture here makes the commit and render
  // below apply only to sliders.
  if (kind == kKindLogo || kind == kKindMemoryDot || kind == kKindDotWell) {
    // Handled as a click by the command routing, wherever the mouse was released.
    view->PostCommand(captured);
    captured = kNoControl;
    Captured() = kNoControl;
  }
  if (captured != kNoControl) {
    // Puts the dragged value into the settings and leaves this command's undo state.
    DialogCommitCommand(view, captured);
    if (kind == kKindSlider) {
      // A dragged value, like a typed one, no longer belongs to the selected dot.
      DeselectDots();
      for (int id = kIdFirstDot; id <= kIdLastDot; ++id) view->PaintControl(id);
      view->PaintControl(kIdDotWell);
    }
    if (needsRender) {
      // The edit box already shows the dragged number, so the timer must not commit it a second
      // time.
      StopSettleTimer(view);
      RenderAndShow(view);
    }
  }
  Captured() = kNoControl;
}

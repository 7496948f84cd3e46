// The user's actions for each step of a dialog script (see dialog_player.h).
#include "filterhost/dialog_player.h"

#include <cstring>

namespace {

// Builds one mouse action. The control key is held only for a ctrlclick. A step aimed at a
// numbered control sends to that control; any other step goes to the dialog at client coordinates.
PlayerAction Pointer(const DialogScriptStep& step, PointerEvent event, PointerButton button,
                     PointerButton held, int32_t x, int32_t y) {
  PlayerAction action;
  action.kind = PlayerActionKind::kPointer;
  action.line = step.line;
  action.event = event;
  action.button = button;
  action.held = held;
  action.controlKey = step.verb == kStepControlClick;
  action.toControl = step.target == kTargetControl;
  action.control = step.control;
  action.x = x;
  action.y = y;
  return action;
}

// Copies the fields that non-pointer actions read. strnlen bounds each copy by its array's size,
// so a text filling the whole array is kept without needing a NUL.
PlayerAction Simple(const DialogScriptStep& step, PlayerActionKind kind) {
  PlayerAction action;
  action.kind = kind;
  action.line = step.line;
  action.control = step.control;
  action.count = step.count;
  action.seconds = step.seconds;
  action.text.assign(step.text, strnlen(step.text, sizeof step.text));
  action.window.assign(step.window, strnlen(step.window, sizeof step.window));
  return action;
}

// The pointer arrives first, then the button goes down and up where it rests.
void Click(const DialogScriptStep& step, PointerButton button, std::vector<PlayerAction>* plan) {
  plan->push_back(Pointer(step, PointerEvent::kMove, PointerButton::kNone, PointerButton::kNone, step.x, step.y));
  plan->push_back(Pointer(step, PointerEvent::kPress, button, button, step.x, step.y));
  plan->push_back(Pointer(step, PointerEvent::kRelease, button, PointerButton::kNone, step.x, step.y));
}

// Each intermediate move is computed from the start point rather than added step by step, so the
// last one lands exactly on the end point. With x 10, dx 20 and four moves, the thumb passes 15,
// 20, 25 and 30 and is released at 30. Integer division truncates, so odd deltas give uneven
// steps.
void Drag(const DialogScriptStep& step, std::vector<PlayerAction>* plan) {
  const PointerButton left = PointerButton::kLeft;
  plan->push_back(Pointer(step, PointerEvent::kMove, PointerButton::kNone, PointerButton::kNone, step.x, step.y));
  plan->push_back(Pointer(step, PointerEvent::kPress, left, left, step.x, step.y));
  for (int i = 1; i <= kDragMoves; ++i)
    plan->push_back(Pointer(step, PointerEvent::kMove, PointerButton::kNone, left,
                            step.x + step.dx * i / kDragMoves, step.y + step.dy * i / kDragMoves));
  plan->push_back(Pointer(step, PointerEvent::kRelease, left, PointerButton::kNone, step.x + step.dx,
                          step.y + step.dy));
}

}  // namespace

// A ctrlclick plans the same actions as a click; only the control-key flag set in Pointer tells
// them apart.
std::vector<PlayerAction> PlanDialogStep(const DialogScriptStep& step) {
  std::vector<PlayerAction> plan;
  switch (step.verb) {
    case kStepClick:
    case kStepControlClick:
      Click(step, PointerButton::kLeft, &plan);
      break;
    case kStepRightClick:
      Click(step, PointerButton::kRight, &plan);
      break;
    case kStepHover:
      plan.push_back(Pointer(step, PointerEvent::kMove, PointerButton::kNone, PointerButton::kNone, step.x, step.y));
      // A hover is a single move that also places the screen's cursor there, as a resting pointer
      // does.
      plan.back().rests = true;
      break;
    case kStepDrag:
      Drag(step, &plan);
      break;
    case kStepType:
      plan.push_back(Simple(step, PlayerActionKind::kType));
      // Typing targets the step's edit box, not the step's `control`.
      plan.back().control = step.editControl;
      break;
    case kStepSet:
      // The step's list entry counts from 1, and 0 means the value is typed instead. The action
      // counts from 0, so entry 3 becomes 2.
      if (step.listEntry > 0) {
        plan.push_back(Simple(step, PlayerActionKind::kChooseEntry));
        plan.back().entry = step.listEntry - 1;
      } else {
        plan.push_back(Simple(step, PlayerActionKind::kType));
        plan.back().control = step.editControl;
      }
      // The module's settle time: the dialog commits what was typed once it passed.
      if (step.seconds > 0) plan.push_back(Simple(step, PlayerActionKind::kWait));
      break;
    case kStepWait:
      plan.push_back(Simple(step, PlayerActionKind::kWait));
      break;
    case kStepFile:
      plan.push_back(Simple(step, PlayerActionKind::kQueueFile));
      break;
    // The paint and the capture are separate actions, so the player does them on separate idle
    // turns.
    case kStepScreenshot:
      // Painting first, in a turn of its own, so the capture shows the finished window.
      plan.push_back(Simple(step, PlayerActionKind::kPaint));
      plan.push_back(Simple(step, PlayerActionKind::kCapture));
      break;
    case kStepRepaint:
      plan.push_back(Simple(step, PlayerActionKind::kRepaint));
      break;
    case kStepKey:
      plan.push_back(Simple(step, PlayerActionKind::kKey));
      break;
  }
  return plan;
}

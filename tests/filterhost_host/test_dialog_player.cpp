// The dialog player's actions for each kind of script step, and the bitmap rows the host
// draws displayed pixels from.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filterhost/dialog_player.h"
#include "hostkit/display_drawing.h"

namespace {

// Empty for kNone; Describe calls it only for a real button.
const char* ButtonName(PointerButton button) {
  return button == PointerButton::kLeft ? "left" : button == PointerButton::kRight ? "right" : "";
}

// Writes an action in the short text form the expected plans are compared with. Unset fields (no
// button, no held button, no ctrl, no control target) are left out.
std::string Describe(const PlayerAction& a) {
  char text[200];
  switch (a.kind) {
    case PlayerActionKind::kPointer: {
      // Indexed by the event's numeric value, in the order move, press, release.
      static const char* const kEvents[] = {"move", "press", "release"};
      std::string d = kEvents[int(a.event)];
      if (a.button != PointerButton::kNone) d += std::string(" ") + ButtonName(a.button);
      d += " " + std::to_string(a.x) + "," + std::to_string(a.y);
      if (a.held != PointerButton::kNone) d += std::string(" held ") + ButtonName(a.held);
      if (a.controlKey) d += " ctrl";
      if (a.toControl) d += " to " + std::to_string(a.control);
      return d;
    }
    case PlayerActionKind::kType:
      return "type " + std::to_string(a.control) + " '" + a.text + "'";
    case PlayerActionKind::kChooseEntry:
      return "choose " + std::to_string(a.control) + " entry " + std::to_string(a.entry);
    case PlayerActionKind::kWait:
      std::snprintf(text, sizeof text, "wait %g", a.seconds);
      return text;
    case PlayerActionKind::kQueueFile:
      return "file '" + a.text + "'";
    case PlayerActionKind::kPaint:
      return "paint";
    case PlayerActionKind::kCapture:
      return "capture '" + a.text + "'";
    case PlayerActionKind::kRepaint:
      return "repaint " + std::to_string(a.count);
    case PlayerActionKind::kKey:
      return "key " + a.text;
  }
  return "?";
}

// Joins the plan's actions with ' | ' and checks that each action carries the step's script line.
std::string DescribePlan(const DialogScriptStep& step) {
  std::string d;
  for (const PlayerAction& action : PlanDialogStep(step)) {
    d += (d.empty() ? "" : " | ") + Describe(action);
    EXPECT_EQ(action.line, step.line);
  }
  return d;
}

DialogScriptStep Step(int32_t verb, int32_t target, int32_t control, int32_t x, int32_t y) {
  DialogScriptStep step{};
  step.verb = verb;
  step.line = 7;
  step.target = target;
  step.control = control;
  step.editControl = -1;
  step.x = x;
  step.y = y;
  return step;
}

// text is cut to fit the step's buffer.
DialogScriptStep WithText(DialogScriptStep step, const char* text, int32_t edit = -1, double seconds = 0) {
  std::snprintf(step.text, sizeof step.text, "%s", text);
  step.editControl = edit;
  step.seconds = seconds;
  return step;
}

TEST(DialogPlayerPlan, EachStepBecomesTheUsersActions) {
  // From 10,20 with dx 8 and dy -4 the pointer moves in four equal steps of 2,-1 with the left
  // button held, then releases at 18,16.
  DialogScriptStep drag = Step(kStepDrag, kTargetDialog, 30, 10, 20);
  drag.dx = 8;
  drag.dy = -4;
  // A set step with no edit control and listEntry 3 becomes a list choice of entry 2: the step
  // counts entries from 1, the action from 0.
  DialogScriptStep list = Step(kStepSet, kTargetDialog, 7, 0, 0);
  list.listEntry = 3;
  // repaint passes its count through unchanged.
  DialogScriptStep repaint = Step(kStepRepaint, kTargetDialog, -1, 0, 0);
  repaint.count = 5;
  // Typing goes to editControl, not control, and a set adds a wait of the step's seconds. A file
  // step without text gives an empty answer, a screenshot is preceded by a paint action, and an
  // unknown verb plans nothing.
  const struct {
    const char* name;
    DialogScriptStep step;
    const char* plan;
  } cases[] = {
      {"click on the dialog", Step(kStepClick, kTargetDialog, 30, 3, 4),
       "move 3,4 | press left 3,4 held left | release left 3,4"},
      {"right click on a button", Step(kStepRightClick, kTargetControl, 9, 50, 60),
       "move 50,60 to 9 | press right 50,60 held right to 9 | release right 50,60 to 9"},
      {"control click", Step(kStepControlClick, kTargetDialog, 30, 5, 6),
       "move 5,6 ctrl | press left 5,6 held left ctrl | release left 5,6 ctrl"},
      {"hover", Step(kStepHover, kTargetDialog, 30, 7, 8), "move 7,8"},
      {"drag travels in steps with the button held", drag,
       "move 10,20 | press left 10,20 held left | move 12,19 held left | move 14,18 held left | "
       "move 16,17 held left | move 18,16 held left | release left 18,16"},
      {"type", WithText(Step(kStepType, kTargetDialog, 11, 0, 0), "42", 12), "type 12 '42'"},
      {"set types into the box and lets it settle",
       WithText(Step(kStepSet, kTargetDialog, 11, 0, 0), "-7.5", 12, 1.5), "type 12 '-7.5' | wait 1.5"},
      {"set on a list picks the entry (from 0)", list, "choose 7 entry 2"},
      {"wait", WithText(Step(kStepWait, kTargetDialog, -1, 0, 0), "", -1, 2.5), "wait 2.5"},
      {"file answer", WithText(Step(kStepFile, kTargetDialog, -1, 0, 0), "C:\\a b.set"), "file 'C:\\a b.set'"},
      {"file cancel", Step(kStepFile, kTargetDialog, -1, 0, 0), "file ''"},
      {"screenshot paints in a turn of its own first",
       WithText(Step(kStepScreenshot, kTargetDialog, -1, 0, 0), "shot.png"), "paint | capture 'shot.png'"},
      {"repaint", repaint, "repaint 5"},
      {"key", WithText(Step(kStepKey, kTargetDialog, -1, 0, 0), "escape"), "key escape"},
      {"unknown verb", Step(99, kTargetDialog, -1, 0, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribePlan(c.step), c.plan) << c.name;
}

// srcRect sits at top 5, left 9, so the expected rows depend only on the rectangle's size, not its
// origin.
DisplayCapture Capture(int32_t width, int32_t height, int32_t planes, std::vector<uint8_t> pixels,
                       int16_t depth = 8) {
  DisplayCapture capture;
  capture.srcRect = VRect{5, 9, 5 + height, 9 + width};
  capture.planes = planes;
  capture.depth = depth;
  capture.pixels = std::move(pixels);
  return capture;
}

// Rows come out blue, green, red, each zero-padded to a multiple of 4 bytes. A grey pixel is
// repeated three times, so width 3 takes 9 bytes plus 3 of padding (rowBytes 12). An RGB pixel
// 10,20,30 becomes 30,20,10, and width 1 pads 3 bytes to 4.
TEST(DisplayDrawing, RowsAreBlueGreenRedPaddedToFourBytes) {
  const struct {
    const char* name;
    DisplayCapture capture;
    bool drawn;
    int32_t rowBytes;
    std::vector<uint8_t> rows;
  } cases[] = {
      {"grey, odd width", Capture(3, 2, 1, {1, 2, 3, 4, 5, 6}), true, 12,
       {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0, 4, 4, 4, 5, 5, 5, 6, 6, 6, 0, 0, 0}},
      {"colour turned around", Capture(1, 2, 3, {10, 20, 30, 40, 50, 60}), true, 4,
       {30, 20, 10, 0, 60, 50, 40, 0}},
      {"colour, width four needs no padding", Capture(4, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), true, 12,
       {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {"16-bit is not drawn", Capture(1, 1, 3, {0, 0, 0, 0, 0, 0}, 16), false, 0, {}},
      {"four planes are not drawn", Capture(1, 1, 4, {1, 2, 3, 4}), false, 0, {}},
      {"pixels short of the rectangle", Capture(2, 2, 1, {1, 2, 3}), false, 0, {}},
  };
  // A refused capture leaves rowBytes at 0 and rows empty. This covers 16-bit depth, four planes,
  // or fewer pixels than width x height x planes.
  for (const auto& c : cases) {
    std::vector<uint8_t> rows;
    int32_t rowBytes = 0;
    EXPECT_EQ(DisplayCaptureToBgrRows(c.capture, &rows, &rowBytes), c.drawn) << c.name;
    EXPECT_EQ(rowBytes, c.rowBytes) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

}  // namespace

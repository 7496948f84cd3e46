// The steps of a dialog script as our modules hand them to our host program: the
// module parses the script (it knows its controls, parameters and lists) and the host
// plays each step against the real window, as a user would, with mouse messages at
// the points given here. Plain data: the host and the module are built apart.
#pragma once

#include <cstddef>
#include <cstdint>

enum DialogStepVerb : int32_t {
  kStepSet = 0,        // type `text` into `editControl` (or choose `listEntry` in `control`),
                       // then let the settle timer fire
  kStepType = 1,       // type `text` into `editControl`; nothing is committed
  kStepWait = 2,       // `seconds` pass
  kStepClick = 3,      // left click at (x, y)
  kStepRightClick = 4,
  kStepControlClick = 5,  // left click with Control held
  kStepHover = 6,         // the pointer rests at (x, y), no button held
  kStepFile = 7,          // `text` answers the next file dialog ("" cancels it)
  kStepDrag = 8,          // press at (x, y), move by (dx, dy), release
  kStepScreenshot = 9,    // capture the dialog into the PNG file `text`
  kStepRepaint = 10,      // repaint the whole dialog `count` times
  kStepKey = 11,          // press the key `text`: "enter" or "escape"
};

// Where a step's mouse messages go: a standard control takes them itself; the painted
// controls (sliders, dots, the well, the logo, the preview) are the dialog's own.
enum DialogStepTarget : int32_t { kTargetDialog = 0, kTargetControl = 1 };

struct DialogScriptStep {
  int32_t verb;
  int32_t line;         // the script line, for messages
  int32_t control;      // the control acted on, -1 for none
  int32_t editControl;  // set/type on a slider: its edit box; else -1
  int32_t listEntry;    // set on a list: the entry number from 1; else 0
  int32_t target;       // DialogStepTarget of the mouse messages
  int32_t x, y;         // dialog client coordinates of the press or pointer
  int32_t dx, dy;       // a drag's movement
  int32_t count;        // repaints
  double seconds;       // wait, and the settle time after a set
  char text[1024];      // typed text, a file path or a screenshot path
  char window[64];      // a screenshot's window by its caption; empty for the dialog
};

// Exported by the Windows modules beside TallowDialogScript: step `index` of the script
// handed in last. Returns 1 when the step was filled, 0 past the end.
constexpr const char* kDialogStepEntryName = "TallowDialogStep";
typedef int (*DialogStepEntry)(int index, DialogScriptStep* step);

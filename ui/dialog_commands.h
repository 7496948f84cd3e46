// The main dialog's behaviour without a window system: the controls' values and ranges,
// the bindings between controls and settings, the routing of every command to the code
// that does the work, the undo push after each command, the edit-settle timer, and OK
// and Cancel. A view (dialog_view.h) paints and asks; everything here runs on the
// host's thread inside the modal dialog, using the call's gSettings and gState.
#pragma once

#include <cstdint>

#include "ui/dialog_view.h"

enum UndoKind { kUndoNone, kUndoMemory, kUndoMemoryAndFile };

// How the view reports a command: a click (buttons, and statics on release), an edit
// box whose text the user changed, or a list whose selection the user changed.
enum DialogNotification { kNotifyClick = 0, kNotifyEditChanged, kNotifyListChanged };

// The controls' value table by control id (module-wide, as the view's painting reads
// it); ranges come from the control table (DescribeControl).
struct DialogControls {
  int32_t value[200];
  bool batchBusy;  // OK and Cancel are ignored meanwhile
  bool editPending;  // typed text that the settle timer has not committed yet
  int commandDepth;  // a command is running (its modal boxes too): the timer waits
};
extern DialogControls gDialogControls;

// Everything the dialog does when it opens, after the view made its controls: enable
// flags, the Cancel backup, lists and ranges, values from the settings, the memory
// dots, the float-image rule for glue, the preview set-up and first render, and the
// automatic store of the opening settings in a dot.
void DialogInitialise(DialogView* view);
void DialogNotify(DialogView* view, int id, DialogNotification notification);
// The settle timer fired: commit what was typed and render it. While a command runs
// (a file dialog, the About or Info box is open inside it) the timer waits.
void DialogSettleTimerFired(DialogView* view);
// Stops the settle timer: whatever was typed is read with the other controls now.
void StopSettleTimer(DialogView* view);
// Typed text the timer has not committed yet is committed now, as the timer would
// (undo push, dots deselected), so that the command that follows acts on it. Returns
// whether there was any; the caller renders.
bool CommitPendingEdit(DialogView* view);
// The pointer is over dot `index` (0..24) with no button held.
void DialogHoverDot(DialogView* view, int index);
// The last press: which button, and whether Control was held with the left one. The
// view sets this before it reports the click of a dot or the dot well.
void DialogSetPress(bool rightButton, bool control);

// After a command ran: the controls' values into the settings, and the undo state the
// command leaves.
void DialogCommitCommand(DialogView* view, int id);

// The undo a command leaves, decided after the command ran.
UndoKind UndoKindOf(int command);

// Between the controls and the settings record, through the product's bindings.
void ControlsToSettings(DialogView* view);
void SettingsToControls(DialogView* view);
// The value reader and writer: a slider pair reads its edit box's leading number,
// clamped to the slider's range (the text is rewritten only when clamping changed it).
double GetControlValue(DialogView* view, int id);
void SetControlValue(DialogView* view, int id, double value);

// The preview render behind a wait cursor, then painted.
void RenderAndShow(DialogView* view);

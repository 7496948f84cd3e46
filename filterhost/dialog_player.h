// Playing a module's dialog script against its real window, as a user would: the steps
// the module resolved (ui/dialog_script_steps.h) become the user's actions, and the
// player does one action each time the dialog's message loop is idle. Planning the
// actions is portable; doing them (dialog_player_win32.cpp) exists on Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialog_script_steps.h"

enum class PlayerActionKind {
  kPointer,      // one mouse message at (x, y)
  kType,         // focus the edit box `control`, select all of it and type `text`
  kChooseEntry,  // choose entry `entry` (from 0) of the list `control`, as a user's pick
  kWait,         // `seconds` of real time pass
  kQueueFile,    // `text` answers the next file dialog ("" cancels it)
  kPaint,        // the dialog paints whatever is pending (before a capture)
  kCapture,      // the dialog window into the PNG file `text`
  kRepaint,      // the whole dialog is invalidated and painted `count` times
  kKey,          // the key `text` ("enter" or "escape") pressed where the focus is
};

enum class PointerEvent { kMove, kPress, kRelease };
enum class PointerButton { kNone, kLeft, kRight };

struct PlayerAction {
  PlayerActionKind kind = PlayerActionKind::kWait;
  int32_t line = 0;  // the script line, for messages
  // kPointer: `button` is the one pressed or released (none for a move); `held` the one
  // down while the message is handled, as the message's key flags and the key state
  // tell it (a press includes its button, a release no longer does).
  PointerEvent event = PointerEvent::kMove;
  PointerButton button = PointerButton::kNone;
  PointerButton held = PointerButton::kNone;
  bool controlKey = false;
  bool toControl = false;  // to the standard control `control`, else to the dialog
  bool rests = false;      // a hover: the screen's cursor goes there too (tooltips follow it)
  int32_t control = -1;
  int32_t x = 0, y = 0;  // dialog client coordinates
  int32_t entry = 0;
  int32_t count = 0;
  double seconds = 0;
  std::string text;
  std::string window;  // kPaint, kCapture: the window by its caption; empty for the dialog
};

// The moves a drag makes between its press and its release, so the dialog sees it
// travel rather than jump.
constexpr int kDragMoves = 4;

// The user's actions for one step, in order. An unknown verb plans nothing.
std::vector<PlayerAction> PlanDialogStep(const DialogScriptStep& step);

// Options of the Windows player.
struct DialogPlayerOptions {
  // Print the process's GDI object count before and after every repaint step.
  bool gdiReport = false;
  // Capture the first message box the player answers (a refusal, say) into this PNG
  // file before answering it; empty for none.
  std::string boxScreenshot;
};

// Windows only: creates the host's main window, starts the player on this thread and
// calls `run` with the window (to hand to the module as the owner of its dialog); the
// module's dialog loop then lets the player act. After `run` the window is destroyed.
// False with a message when the player failed: the dialog did not open, a step made no
// progress (the dialog is then cancelled), a step named a control the dialog lacks,
// or a screenshot could not be written.
bool PlayDialogStepsWhile(DialogStepEntry steps, const DialogPlayerOptions& options,
                          const std::function<void(intptr_t hostWindow)>& run,
                          std::string* error);

// Windows only: calls `run` (which makes the module show a box of its own, as its About
// selector does) while a thread timer waits for the first dialog box of this thread,
// captures it into the PNG file `path` once it has painted (no file when `path` is
// empty), and closes it as a user would. `caption` gets the box's caption. False with a
// message when no box showed within ten seconds or the capture failed.
bool CaptureFirstBoxWhile(const std::string& path, const std::function<void()>& run, std::string* caption,
                          std::string* error);

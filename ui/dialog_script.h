// Dialog scripts: a host program hands a module a script that plays the user in the
// module's main dialog, and receives a report when the dialog closes. The Linux modules
// play it against a headless view of the dialog's command layer; the Windows modules
// show the real dialog and hand the host the script's steps (dialog_script_steps.h),
// which the host plays against the window with mouse and keyboard messages.
//
// The script, one command a line, '#' starting a comment:
//   set NAME VALUE     a parameter by its scripting name (or glue by number or name) is
//                      typed into its box, or chosen in its list, and committed
//   type NAME TEXT     typing only: the settle timer starts, nothing is committed
//   drag NAME VALUE    a slider's thumb is dragged to the value
//   pan DX DY          the preview is dragged by the hand, DX DY pixels
//   wait SECONDS       time passes for the settle timer
//   click C, rclick C, ctrlclick C, hover C    C: ok, cancel, randomize, reset, undo,
//                      next-glue, save, load, psd, catalogue, info, logo, zoom-in,
//                      zoom-out, zoom-100, well, preview, dot N (1..25), or a control number
//   file PATH | file cancel    the answer to the next file dialog
//   file peek NAME SHOT [NAME SHOT ...]    the next open dialog: each file selected in
//                      turn and the dialog captured as PNG, then cancelled
//   screenshot PATH [of CAPTION]   the dialog (or its About, Info or progress window) as
//                      the screen shows it, as PNG
//   repaint N          the whole dialog painted N times
// The last three need the real window: a Linux module refuses them as script errors.
//   key enter | key escape    the keys that close the dialog as OK and Cancel do
//   ok | cancel        press the button; the script ends there (no ending presses OK)
#pragma once

#include <cstddef>
#include <vector>

#include "ui/dialog_script_steps.h"

// Receives the dialog's report as JSON when the dialog closes: the settings record,
// the memory dots, the undo slots, and what the view saw.
typedef void (*DialogReportProc)(const char* json, void* context);

// Checks and keeps a script for the next dialog. Returns 0, or the number of the first
// line that is not understood with a message in `error`. A null script forgets the
// one kept.
extern "C" int TallowDialogScript(const char* script, DialogReportProc report, void* context,
                                  char* error, size_t errorCapacity);
constexpr const char* kDialogScriptEntryName = "TallowDialogScript";
typedef int (*DialogScriptEntry)(const char* script, DialogReportProc report, void* context,
                                 char* error, size_t errorCapacity);

extern "C" int TallowDialogStep(int index, DialogScriptStep* step);

// The script the next dialog plays (module side).
struct DialogScript {
  bool present = false;
  std::vector<DialogScriptStep> steps;
  DialogReportProc report = nullptr;
  void* context = nullptr;
};
// The script kept for the next dialog (`present` false when none). It stays readable
// while the dialog runs, for the host's TallowDialogStep calls; the dialog forgets it
// when it closes.
const DialogScript& PendingDialogScript();
void ForgetDialogScript();
// A step as it applies now: a drag starts where the slider's thumb is.
DialogScriptStep ResolveStep(const DialogScriptStep& parsed);

// The settle time a `set` lets pass after typing: the timer's second and a margin for
// a real window's message queue.
constexpr double kSetSettleSeconds = 1.5;

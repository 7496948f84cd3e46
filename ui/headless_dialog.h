// The Linux modules' main dialog: no window, but the same command layer as the Windows
// dialog, driven by a script that plays the user. A host program hands the script to
// the module before it calls Start; without a script the dialog is answered with OK at
// once. The Windows modules have no such entry and never read a script.
//
// The script, one command a line, '#' starting a comment:
//   set NAME VALUE     a parameter by its scripting name (or glue by number or name) is
//                      typed into its box, or chosen in its list, and committed
//   type NAME TEXT     typing only: the settle timer starts, nothing is committed
//   wait SECONDS       time passes for the settle timer (nothing sleeps)
//   click C, rclick C, ctrlclick C, hover C    C: ok, cancel, randomize, reset, undo,
//                      next-glue, save, load, psd, catalogue, info, logo, zoom-in,
//                      zoom-out, zoom-100, well, dot N (1..25), or a control number
//   file PATH | file cancel    the answer to the next file dialog
//   ok | cancel        press the button; the script ends there (no ending presses OK)
#pragma once

#include <cstddef>

// Receives the dialog's report as JSON when the dialog closes: the settings record,
// the memory dots, the undo slots, and what the view saw.
typedef void (*DialogReportProc)(const char* json, void* context);

// Checks and keeps a script for the next dialog. Returns 0, or the number of the first
// line that is not understood with a message in `error`.
extern "C" int TallowDialogScript(const char* script, DialogReportProc report, void* context,
                                  char* error, size_t errorCapacity);
constexpr const char* kDialogScriptEntryName = "TallowDialogScript";
typedef int (*DialogScriptEntry)(const char* script, DialogReportProc report, void* context,
                                 char* error, size_t errorCapacity);

// `filterhost dialog`: runs a module as a paint program does when the user opens the
// filter from its menu, with a script playing the user in the module's dialog.
#pragma once

#include <string>
#include <vector>

#include "filterhost/dialog_player.h"
#include "hostkit/filter_host.h"

extern const char* const kDialogUsage;
int RunDialogCommand(const std::vector<std::string>& args);

// Runs the loaded module's filter while its dialog plays the script handed to it: on
// Windows the player acts in the real window (false with a message when it failed), a
// Linux module plays the script itself.
bool RunFilterPlayingDialog(TestHost& host, const RunOptions& runOptions,
                            const DialogPlayerOptions& options, RunResult* run, std::string* error);

// Loads the module, hands it the script and runs the filter as opened from the menu.
// False with a message when the module cannot run a script, or with the script's bad
// line in `badLine`; otherwise `run` holds the run's result and `report` the dialog's
// JSON report.
// On Windows the module's real dialog opens and the player acts in it (dialog_player.h).
bool PlayDialogScript(TestHost& host, const std::string& plugin, const std::string& script,
                      RunResult* run, std::string* report, int* badLine, std::string* error,
                      const DialogPlayerOptions& options = DialogPlayerOptions());

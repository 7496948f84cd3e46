// `filterhost dialog`: runs a module as a paint program does when the user opens the
// filter from its menu, with a script playing the user in the module's dialog.
#pragma once

#include <string>
#include <vector>

extern const char* const kDialogUsage;
int RunDialogCommand(const std::vector<std::string>& args);

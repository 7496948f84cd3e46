// `filterhost apply`: a filter module over an image file.
#pragma once

#include <string>
#include <vector>

// The sub-command's help, listing our products' parameters from their tables.
const char* ApplyUsage();
// Runs the sub-command with its arguments (after "apply"); returns the exit status.
int RunApplyCommand(const std::vector<std::string>& args);
// True when `args` would start a run (no usage error); `message` says what is wrong.
bool CheckApplyArguments(const std::vector<std::string>& args, std::string* message);
// Whether an apply option is followed by a value (--plugin MODULE) or stands alone.
bool ApplyOptionTakesValue(const std::string& option);

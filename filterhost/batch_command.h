// `filterhost batch`: a filter module over many image files, several at once (POSIX only).
#pragma once

#include <string>
#include <vector>

extern const char* const kBatchUsage;
// Runs the sub-command with its arguments (after "batch"); returns the exit status.
int RunBatchCommand(const std::vector<std::string>& args);

// `filterhost catalogue`: the presets page of a folder, written as a user writes it
// from the module's dialog (the catalogue button, then the two file dialogs).
#pragma once

#include <string>
#include <vector>

extern const char* const kCatalogueUsage;
int RunCatalogueCommand(const std::vector<std::string>& args);

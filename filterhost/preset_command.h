// `filterhost preset`: what a settings file (a preset, the cached settings, an undo file
// or a memory dot) holds, and its thumbnail as a picture; and the values `apply
// --preset` takes from one.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProductInfo;

const char* PresetUsage();
// Runs the sub-command with its arguments (after "preset"); returns the exit status.
int RunPresetCommand(const std::vector<std::string>& args);

// The values opening the preset in `product` would load, as NAME=VALUE pairs under the
// product's scripting names: the glue mode, the product's parameters and, for Velvet
// Hue, vibrance. A field the file's version lacks is left out, so it keeps its default
// as after the reset that comes before an Open. False with a message when the file is
// not a whole settings file of `product`.
bool PresetParameters(const std::string& path, const ProductInfo& product,
                      std::vector<std::pair<std::string, std::string>>* params,
                      std::string* error);

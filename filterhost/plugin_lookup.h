// Finding a filter module by its product's name ("velvet-hue", "Grain Wreck") instead of
// its path.
#pragma once

#include <string>

// A name that is a path (holds a slash) or an existing file is returned as it is.
// Otherwise the module is looked up, in this order, in the folders of TALLOW_PLUGIN_PATH
// (separated by ':' or, on Windows, ';'), beside the running program and in its
// ../lib/tallowmere folder (an installed tree), and in ../modules (the build tree): the
// first module file (.so, or .8bf on Windows) whose name, in lower case with spaces as
// hyphens, is the name given the same way followed by "-" and a build number, or by the
// extension. False with a message when none is.
bool ResolvePluginPath(const std::string& name, std::string* path, std::string* error);

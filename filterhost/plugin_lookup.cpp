// Looking up a filter module by product name in the plug-in path, the installed tree and
// the build tree.
#include "filterhost/plugin_lookup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// The list separator and module extension follow each platform: ';' and .8bf on Windows, ':' and
// .so elsewhere.
constexpr char kPathSeparator = ';';
constexpr const char* kModuleExtension = ".8bf";
#else
constexpr char kPathSeparator = ':';
constexpr const char* kModuleExtension = ".so";
#endif

// "Velvet Hue" and "velvet_hue" both become "velvet-hue".
std::string Normalised(const std::string& name) {
  // Space and underscore become '-', and every other byte is lower-cased; other punctuation is
  // kept. Each byte goes through unsigned char so that bytes above 127 never reach tolower as
  // negative values.
  std::string out;
  for (char c : name)
    out += (c == ' ' || c == '_') ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns an empty path when the program's own location is unknown. On Windows, a length of 0
// (failure) or MAX_PATH (a truncated name) gives empty; elsewhere, an unreadable /proc/self/exe
// link does.
fs::path ProgramFolder() {
  std::error_code failed;
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return fs::path(std::string(buffer, length)).parent_path();
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", failed);
  return failed ? fs::path() : self.parent_path();
#endif
}

// Folders come in lookup order. Empty entries of the environment list, from doubled or trailing
// separators, are dropped, so "a:b::c:" gives a, b and c. The three program-relative folders are
// added only together, and only when the program folder is known.
std::vector<fs::path> SearchFolders() {
  std::vector<fs::path> folders;
  if (const char* list = std::getenv("TALLOW_PLUGIN_PATH")) {
    std::string rest = list;
    while (!rest.empty()) {
      const size_t end = rest.find(kPathSeparator);
      const std::string folder = rest.substr(0, end);
      if (!folder.empty()) folders.push_back(folder);
      rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
  }
  const fs::path program = ProgramFolder();
  if (!program.empty()) {
    folders.push_back(program);
    folders.push_back(program / ".." / "lib" / "tallowmere");
    folders.push_back(program / ".." / "modules");
  }
  return folders;
}

}  // namespace

bool ResolvePluginPath(const std::string& name, std::string* path, std::string* error) {
  std::error_code failed;
  // A name holding either kind of slash, or naming any existing file system entry, is returned
  // untouched before any search.
  if (name.find_first_of("/\\") != std::string::npos || fs::exists(name, failed)) {
    *path = name;
    return true;
  }
  const std::string wanted = Normalised(name);
  for (const fs::path& folder : SearchFolders()) {
    std::vector<fs::path> matches;
    for (auto it = fs::directory_iterator(folder, failed);
         !failed && it != fs::directory_iterator(); it.increment(failed)) {
      const std::string file = Normalised(it->path().filename().string());
      if (file.rfind(wanted, 0) != 0 || it->path().extension() != kModuleExtension) continue;
      // "velvet-hue" matches "velvet-hue-168.so" (the name, then the build number or the
      // extension), but "velvet" alone names nothing.
      const size_t at = wanted.size();
      // With wanted "abc" (3 characters), the file "abc-7.so" has '-' at index 3 and a digit at 4,
      // so it matches. "abc.so" matches by its '.'. "abcd.so" and "abc-x.so" do not, though both
      // start with "abc".
      const char after = file.size() > at ? file[at] : 0;
      const bool number = after == '-' && file.size() > at + 1 &&
                          std::isdigit(static_cast<unsigned char>(file[at + 1]));
      if (number || after == '.') matches.push_back(it->path());
    }
    // A folder that cannot be opened or read sets failed, which ends its scan. It is cleared here
    // so the next folder's scan is not stopped at once.
    failed.clear();
    if (!matches.empty()) {
      *path = std::min_element(matches.begin(), matches.end())->string();
      return true;
    }
  }
  *error = "no module named '" + name + "' (a file path, or a product name looked up in "
           "TALLOW_PLUGIN_PATH, beside filterhost and in the build tree)";
  return false;
}

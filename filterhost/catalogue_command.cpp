// `filterhost catalogue`: a dialog script that presses the catalogue button.
#include "filterhost/catalogue_command.h"

#include <cstdio>
#include <string>

#include "filterhost/dialog_command.h"
#include "filterhost/host_image.h"
#include "filterhost/test_host.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "filterhost catalogue: %s\n", message.c_str());
  return kExitFailed;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "filterhost catalogue: %s\n%s", message.c_str(), kCatalogueUsage);
  return kExitUsage;
}

// A script line cannot carry a line break or a '#' (a comment), and its ends are trimmed.
bool ScriptSafe(const std::string& path) {
  if (path.empty() || path.find_first_of("\r\n#") != std::string::npos) return false;
  return path.front() != ' ' && path.front() != '\t' && path.back() != ' ' && path.back() != '\t';
}

// The texts of the report's events that start with `prefix` (quotes and backslashes
// unescaped; other escapes are kept).
std::vector<std::string> EventsStartingWith(const std::string& report, const std::string& prefix) {
  std::vector<std::string> found;
  const std::string needle = "\"" + prefix;
  for (size_t at = report.find(needle); at != std::string::npos; at = report.find(needle, at + 1)) {
    size_t end = at + 1;
    while (end < report.size() && !(report[end] == '"' && report[end - 1] != '\\')) ++end;
    const std::string escaped = report.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
    std::string text;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 1 < escaped.size() && (escaped[i + 1] == '"' || escaped[i + 1] == '\\')) ++i;
      text += escaped[i];
    }
    found.push_back(text);
  }
  return found;
}

}  // namespace

const char* const kCatalogueUsage =
    "usage: filterhost catalogue --plugin MODULE --presets FOLDER --out PAGE.html [--json]\n"
    "\n"
    "Writes the presets page of a folder as the catalogue button of a Linux module's\n"
    "dialog does: the open dialog is answered with the folder, the save dialog with\n"
    "PAGE (\".html\" is added to a name without extension), and the dialog is then\n"
    "cancelled, so nothing is filtered. Beside PAGE the folder web_images receives\n"
    "each preset's thumbnail as a JPEG file and the four frame pictures.\n"
    "The module keeps its state files in the user's state folder, as in\n"
    "`filterhost dialog`.\n"
    "\n"
    "  --json   print the dialog's report (the file dialogs and what was shown)\n"
    "\n"
    "Exit status: 0 page written, 1 failed (no page: the folder or the page could not\n"
    "be read or written), 2 usage error.\n";

int RunCatalogueCommand(const std::vector<std::string>& args) {
  std::string plugin, folder, out;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= args.size()) return false;
      *target = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kCatalogueUsage, stdout);
      return kExitOk;
    } else if (arg == "--plugin") {
      if (!value(&plugin)) return Usage("--plugin needs a module");
    } else if (arg == "--presets") {
      if (!value(&folder)) return Usage("--presets needs a folder");
    } else if (arg == "--out") {
      if (!value(&out)) return Usage("--out needs a page");
    } else if (arg == "--json") {
      json = true;
    } else {
      return Usage("unknown argument '" + arg + "'");
    }
  }
  if (plugin.empty()) return Usage("no --plugin given");
  if (folder.empty()) return Usage("no --presets folder given");
  if (out.empty()) return Usage("no --out page given");
  if (!ScriptSafe(folder) || !ScriptSafe(out))
    return Usage("a path with '#', a line break or spaces at its ends cannot be given to the dialog");

  // "Any file in the source folder": the folder itself, as "FOLDER/.".
  if (folder.back() != '/') folder += '/';
  const std::string script = "file " + folder + ".\nfile " + out + "\nclick catalogue\ncancel\n";

  TestHost host;
  host.image = MakeHostImage(64, 64, 3, 8);
  RunResult run;
  std::string report, error;
  int badLine = 0;
  if (!PlayDialogScript(host, plugin, script, &run, &report, &badLine, &error)) return Fail(error);
  if (json) std::fputs(report.c_str(), stdout);
  for (const std::string& problem : EventsStartingWith(report, "problem: ")) Fail(problem);
  const std::vector<std::string> shown = EventsStartingWith(report, "show ");
  if (shown.empty()) return Fail("no page was written");
  if (!json) std::printf("wrote %s\n", shown.front().c_str());
  return kExitOk;
}

// `filterhost catalogue`: a dialog script that presses the catalogue button.
#include "filterhost/catalogue_command.h"

#ifndef _WIN32
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "filterhost/dialog_command.h"
#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"
#include "hostkit/filter_host.h"
#include "hostkit/host_image.h"
#include "hostkit/module_info.h"
#include "platform/platform.h"
#include "product_info/parameter_table.h"
#include "product_info/product_info.h"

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

#ifndef _WIN32
// --in is a Linux feature: the Windows build is the tests' host under Wine.
bool HasEndingIgnoringCase(const std::string& name, const std::string& ending) {
  return name.size() > ending.size() &&
         strcasecmp(name.c_str() + name.size() - ending.size(), ending.c_str()) == 0;
}

// Sets an environment variable for as long as it lives, then puts the old value back.
struct ScopedEnvironment {
  std::string name;
  std::optional<std::string> old;
  ScopedEnvironment(const char* variable, const std::string& value) : name(variable) {
    if (const char* was = std::getenv(variable)) old = was;
    setenv(variable, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Removes a scratch folder of ours and everything in it (links are removed, not followed).
void RemoveFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      struct stat info;
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) RemoveFolder(path);
      else unlink(path.c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

// Owns a scratch folder: removed, with what is in it, on every way out of the command.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (!path.empty()) RemoveFolder(path);
  }
};

// The presets page shown on the user's own picture: every preset of `folder` is opened in
// the dialog over `photo` and saved again into `scratch`, so its thumbnail shows the
// photo filtered with it. The user's presets stay as they are; a preset that cannot be
// opened (or named in a script) is copied with the thumbnail it has. The runs keep their
// cached settings, undo files and memory dots in `scratch` too, so the user's memory dots
// are not filled with the presets.
bool ResavePresetsOnPhoto(const std::string& plugin, const std::string& folder,
                          const std::string& photo, const std::string& scratch,
                          std::string* error) {
  ModuleInfo info;
  if (!DescribeModuleFile(plugin, &info, error)) return false;
  const ProductInfo* product = nullptr;
  if (info.hasAete && !info.aete.suites.empty())
    product = FindProductBySuiteCode(info.aete.suites[0].code);
  if (!product) {
    *error = plugin + " is neither a Velvet Hue nor a Grain Wreck module";
    return false;
  }
  const std::string extension = product == &kVelvetHueInfo ? ".q04" : ".q06";

  FileImage file;
  HostImage picture;
  if (!ReadImageFile(photo, &file, error) || !FileImageToHostImage(std::move(file), &picture, error))
    return false;

  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = "cannot read the folder " + folder;
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info;
    if (HasEndingIgnoringCase(name, extension) && stat((folder + name).c_str(), &info) == 0 &&
        S_ISREG(info.st_mode))
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  const std::string state = scratch + "/state";
  mkdir(state.c_str(), 0700);
  ScopedEnvironment tmp("TMPDIR", state), stateDir("TALLOW_STATE_DIR", state);
  const std::string pages = scratch + "/presets/";
  for (const std::string& name : names) {
    const std::string source = folder + name, target = pages + name;
    bool resaved = false;
    if (ScriptSafe(source) && ScriptSafe(target)) {
      TestHost host;
      host.image = picture;
      RunResult run;
      std::string report, runError;
      int badLine = 0;
      const std::string script = "file " + source + "\nclick load\nfile " + target +
                                 "\nclick save\ncancel\n";
      resaved = PlayDialogScript(host, plugin, script, &run, &report, &badLine, &runError) &&
                EventsStartingWith(report, "problem: ").empty() && access(target.c_str(), F_OK) == 0;
    }
    if (!resaved) {
      // As it is: the page shows its stored thumbnail (or the blank one).
      std::FILE* in = std::fopen(source.c_str(), "rb");
      std::FILE* out = in ? std::fopen(target.c_str(), "wb") : nullptr;
      char buffer[65536];
      size_t got;
      while (in && out && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        std::fwrite(buffer, 1, got, out);
      if (in) std::fclose(in);
      if (out) std::fclose(out);
    }
  }
  return true;
}
#endif

#ifdef _WIN32
constexpr char kFolderSeparator = '\\';
#else
constexpr char kFolderSeparator = '/';
#endif

// The first regular file of a folder, in name order, so the answer is the same every run.
bool FirstFile(const char* name, bool isFolder, void* context) {
  std::string& first = *static_cast<std::string*>(context);
  if (!isFolder && (first.empty() || std::string(name) < first)) first = name;
  return true;
}

}  // namespace

const char* const kCatalogueUsage =
    "usage: filterhost catalogue --plugin MODULE --presets FOLDER --out PAGE.html\n"
    "                           [--in PHOTO] [--json]\n"
    "\n"
    "Writes the presets page of a folder as the catalogue button of a module's dialog\n"
    "does (a Windows module's real dialog under filterhost.exe): the open dialog is\n"
    "answered with the folder's first file, the save dialog with\n"
    "PAGE (\".html\" is added to a name without extension), and the dialog is then\n"
    "cancelled, so nothing is filtered. Beside PAGE the folder web_images receives\n"
    "each preset's thumbnail as a JPEG file and the four frame pictures.\n"
    "The module keeps its state files in the user's state folder, as in\n"
    "`filterhost dialog`.\n"
    "\n"
    "  --in PHOTO  show each preset on PHOTO instead of its stored thumbnail: the\n"
    "              presets are opened over PHOTO and saved again into a scratch\n"
    "              folder (the folder's own files are not touched)\n"
    "  --json      print the dialog's report (the file dialogs and what was shown)\n"
    "\n"
    "Exit status: 0 page written, 1 failed (no page: the folder or the page could not\n"
    "be read or written), 2 usage error.\n";

int RunCatalogueCommand(const std::vector<std::string>& args) {
  std::string plugin, folder, out, photo;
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
    } else if (arg == "--in") {
      if (!value(&photo)) return Usage("--in needs a picture");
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

  const char last = folder.back();
  if (last != '/' && last != '\\') folder += kFolderSeparator;
#ifdef _WIN32
  if (!photo.empty()) return Usage("--in needs the Linux build of filterhost");
#else
  ScratchFolder scratch;
  if (!photo.empty()) {
    std::string templ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/filterhost-catalogue.XXXXXX";
    if (!mkdtemp(templ.data())) return Fail("cannot make a scratch folder in " + templ);
    scratch.path = templ;
    mkdir((scratch.path + "/presets").c_str(), 0700);
    std::string error;
    const bool resaved = ResavePresetsOnPhoto(plugin, folder, photo, scratch.path, &error);
    if (!resaved) return Fail(error);
    folder = scratch.path + "/presets/";
  }
#endif
  // "Any file in the source folder": the first one there (a Windows open dialog takes
  // existing files only); a folder without files is named as "FOLDER/.", which finds
  // nothing either way.
  std::string anyFile;
  if (!PlatformFolderList(folder.c_str(), FirstFile, &anyFile))
    return Fail("the folder " + folder + " cannot be read");
  const std::string chosen = folder + (anyFile.empty() ? "." : anyFile);
  if (!ScriptSafe(chosen)) return Usage("a file name in the folder cannot be given to the dialog");
  const std::string script = "file " + chosen + "\nfile " + out + "\nclick catalogue\ncancel\n";

  TestHost host;
  host.image = MakeHostImage(64, 64, 3, 8);
  RunResult run;
  std::string report, error;
  int badLine = 0;
  const bool played = PlayDialogScript(host, plugin, script, &run, &report, &badLine, &error);
  if (!played) return Fail(error);
  if (json) std::fputs(report.c_str(), stdout);
  for (const std::string& problem : EventsStartingWith(report, "problem: ")) Fail(problem);
  const std::vector<std::string> shown = EventsStartingWith(report, "show ");
  if (shown.empty()) return Fail("no page was written");
  if (!json) std::printf("wrote %s\n", shown.front().c_str());
  return kExitOk;
}

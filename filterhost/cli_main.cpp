// The `filterhost` command-line tool: one sub-command per job, each with its own help.
//
// Exit codes: 0 success, 1 bad input (missing, foreign or corrupt module), 2 usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filterhost/apply_command.h"
#ifndef _WIN32
#include "filterhost/batch_command.h"
#endif
#include "filterhost/catalogue_command.h"
#include "filterhost/dialog_command.h"
#include "filterhost/dialog_player.h"
#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"
#include "filterhost/preset_command.h"
#include "hostkit/filter_host.h"
#include "hostkit/module_info.h"

namespace {

// The three exit statuses of main and the handlers here. A handler's own return value reaches the
// shell unchanged through main.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// One row of the dispatch table. main finds a row by name, prints its usage for a help request,
// and otherwise calls run with the row itself.
struct SubCommand {
  const char* name;
  const char* summary;
  const char* usage;  // full help text of the sub-command
  // run receives its own row so shared helpers such as UsageError can name the command and print
  // its help. Wrappers that forward to another command's own parser ignore the row.
  int (*run)(const SubCommand& command, const std::vector<std::string>& args);
};

// Handlers check this on every argument they scan. main checks it only on the argument that
// directly follows the command name.
bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Prints the message to stderr followed by the whole usage text and returns 2, so a handler can
// end with a single `return UsageError(...)`.
int UsageError(const SubCommand& command, const std::string& message) {
  std::fprintf(stderr, "filterhost %s: %s\n%s", command.name, message.c_str(), command.usage);
  return kExitUsage;
}

// Takes --json, --help and exactly one path, in any order. A lone "-" counts as a path, because
// only arguments longer than one character that start with '-' are treated as options.
int RunInfo(const SubCommand& command, const std::vector<std::string>& args) {
  std::string modulePath;
  bool json = false;
  for (const std::string& arg : args) {
    if (IsHelpOption(arg)) {
      std::fputs(command.usage, stdout);
      return kExitOk;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(command, "unknown option '" + arg + "'");
    } else if (modulePath.empty()) {
      modulePath = arg;
    } else {
      return UsageError(command, "more than one module given");
    }
  }
  if (modulePath.empty()) return UsageError(command, "no module given");

  ModuleInfo info;
  std::string error;
  if (!DescribeModuleFile(modulePath, &info, &error)) {
    std::fprintf(stderr, "filterhost info: %s\n", error.c_str());
    return kExitBadInput;
  }
  // The version line is inserted as the object's first member only when the JSON begins with
  // exactly "{\n". For example, "{\n  \"machine\"..." becomes "{\n  \"filterhostVersion\": ...,\n
  // \"machine\"...". JSON of any other shape is printed without it, while the text form gets a
  // closing line instead.
  std::string report = json ? FormatModuleInfoJson(info) : FormatModuleInfoText(info);
  // Which reader described the module, for reports people send.
  if (json && report.rfind("{\n", 0) == 0)
    report.insert(2, "  \"filterhostVersion\": \"" TALLOW_VERSION "\",\n");
  else if (!json)
    report += "Read by filterhost " TALLOW_VERSION "\n";
  // fwrite takes the length from the string itself, so the whole report is written byte for byte.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return kExitOk;
}

// Loads an image into the host's in-memory image and saves it again: the same path an
// image takes around a filter, without the filter.
int RunConvert(const SubCommand& command, const std::vector<std::string>& args) {
  // Every argument that is not an option lands here. Exactly two are required: the first is read
  // and the second is written.
  std::vector<std::string> paths;
  // 0 keeps the input's depth. The value is compared against "8", "16" and "32" before stoi sees
  // it, so stoi cannot throw here.
  int16_t depth = 0;
  bool grey = false, rgb = false, strip = false;
  int quality = 0;  // 0: as the input JPEG was written, else the default
  std::optional<TiffCompression> compression;  // unset: as the input was stored
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelpOption(arg)) {
      std::fputs(command.usage, stdout);
      return kExitOk;
    }
    if (arg == "--depth") {
      // True when --depth is the last argument and no value follows it.
      if (i + 1 == args.size()) return UsageError(command, "--depth needs 8, 16 or 32");
      const std::string& value = args[++i];
      if (value != "8" && value != "16" && value != "32") {
        return UsageError(command, "--depth must be 8, 16 or 32, not '" + value + "'");
      }
      depth = int16_t(std::stoi(value));
    } else if (arg == "--gray" || arg == "--grey") {
      grey = true;
    } else if (arg == "--rgb") {
      rgb = true;
    } else if (arg == "--compress") {
      if (i + 1 == args.size())
        return UsageError(command, std::string("--compress needs ") + kTiffCompressionChoices);
      const std::string& value = args[++i];
      TiffCompression parsed;
      if (!ParseTiffCompression(value, &parsed)) {
        return UsageError(command, std::string("--compress must be ") + kTiffCompressionChoices +
                                       ", not '" + value + "'");
      }
      compression = parsed;
    } else if (arg == "--uncompressed") {
      // --compress and --uncompressed set the same optional, so whichever comes later on the
      // command line wins.
      compression = TiffCompression::kNone;
    } else if (arg == "--strip") {
      strip = true;
    } else if (arg == "--quality") {
      char* end = nullptr;
      // When no value follows, end stays null and the check fails. Trailing text leaves *end
      // nonzero, so "90x" is refused, and "0" and "101" fail the range check. i moves past the
      // value only once it is accepted.
      const long value = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : 0;
      if (!end || *end || value < 1 || value > 100)
        return UsageError(command, "--quality needs a whole number from 1 to 100");
      quality = int(value);
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(command, "unknown option '" + arg + "'");
    } else {
      paths.push_back(arg);
    }
  }
  // Both of these checks run before the input is opened, so a bad output name exits with 2 and
  // nothing is read.
  if (paths.size() != 2) return UsageError(command, "needs an input and an output file");
  if (grey && rgb) return UsageError(command, "--gray and --rgb exclude each other");
  if (ImageFormatFromPath(paths[1]) == ImageFileFormat::kUnknown) {
    return UsageError(command, "unknown output extension in '" + paths[1] + "'");
  }

  FileImage file;
  HostImage host;
  std::string error;
  ImageWriteOptions options;
  // Each later step runs only while ok is still true, so the first failure's message stays in
  // error and reaches the single report at the end.
  bool ok = ReadImageFileNoted("convert", paths[0], &file, &error);
  // Compression, quality and metadata are read from file before it is moved into the host image.
  // For quality, --quality 80 gives 80. Without the flag, a JPEG input recorded at 75 gives 75,
  // and an input recording 0 gets kDefaultJpegQuality.
  options.tiffCompression = compression.value_or(file.tiffCompression);
  options.jpegQuality = quality ? quality : file.jpegQuality ? file.jpegQuality : kDefaultJpegQuality;
  ImageMetadata metadata;
  // The metadata is held aside while the pixels travel through the host image, then attached to
  // the new FileImage before writing. With --strip it stays empty.
  if (!strip) metadata = std::move(file.metadata);
  ok = ok && FileImageToHostImage(std::move(file), &host, &error);
  file = FileImage();  // the host image holds the pixels from here on
  // The depth is converted before any colour change. --gray and --rgb were already refused
  // together, so at most one of the next two lines runs.
  if (ok && depth) ok = ConvertHostImageDepth(&host, depth, &error);
  if (ok && grey) ok = ConvertHostImageToGrey(&host, &error);
  if (ok && rgb) ok = ConvertHostImageToRgb(&host, &error);
  if (ok) ok = HostImageToFileImage(std::move(host), &file, &error);
  if (ok) {
    // Resets the host image after it was moved from, so it is in a known empty state during the
    // write.
    host = HostImage();
    file.metadata = std::move(metadata);
    ok = WriteImageFile(paths[1], file, &error, options);
  }
  // Any failure, whether reading, converting or writing, is reported once here with exit status 1.
  if (!ok) {
    std::fprintf(stderr, "filterhost convert: %s\n", error.c_str());
    return kExitBadInput;
  }
  return kExitOk;
}

// The About selector's one call. With a screenshot file (Windows only; the usage check
// refuses it elsewhere) the box it shows is captured and closed; false, with `error`,
// when that failed.
bool CallAbout(TestHost& host, const std::string& screenshot, OSErr* result, std::string* error) {
#ifdef _WIN32
  // The selector call is passed in as a callback, so it runs while the capture is active. The
  // caption is printed only when the capture succeeded.
  if (!screenshot.empty()) {
    std::string caption;
    const bool captured = CaptureFirstBoxWhile(
        screenshot, [&] { *result = CallSelector(host, filterSelectorAbout); }, &caption, error);
    if (captured) std::printf("%s: %s\n", caption.c_str(), screenshot.c_str());
    return captured;
  }
#endif
  *result = CallSelector(host, filterSelectorAbout);
  // True here only means the call was made; the module's answer is left in *result.
  return true;
}

// Calls the module's About selector, as a host's About menu does; the module shows its
// About box (Windows) and returns when it is closed. With --screenshot the box is
// captured and closed as a user would close it.
int RunAbout(const SubCommand& command, const std::vector<std::string>& args) {
  // Apart from --help and --screenshot, every argument is taken as the module, including one that
  // starts with '-'. A second one is refused.
  std::string module, screenshot;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelpOption(args[i])) {
      std::fputs(command.usage, stdout);
      return kExitOk;
    } else if (args[i] == "--screenshot") {
      if (i + 1 >= args.size()) return UsageError(command, "--screenshot needs a PNG file");
      screenshot = args[++i];
    } else if (module.empty()) {
      module = args[i];
    } else {
      return UsageError(command, "needs exactly one module");
    }
  }
  if (module.empty()) return UsageError(command, "needs exactly one module");
#ifndef _WIN32
  // This is refused before the module file is even read.
  if (!screenshot.empty())
    return UsageError(command, "--screenshot needs a Windows module (the Linux modules show no About box)");
#endif
  // Read from the file first: only a filter plug-in gets loaded and its code run.
  ModuleInfo info;
  std::string error;
  // The file is described before anything is loaded, so a file that fails here exits with 1 and
  // its code never runs.
  if (!DescribeModuleFile(module, &info, &error)) {
    std::fprintf(stderr, "filterhost about: %s\n", error.c_str());
    return kExitBadInput;
  }
  TestHost host;
  if (!LoadModule(host, module, &error)) {
    std::fprintf(stderr, "filterhost about: %s\n", error.c_str());
    return kExitBadInput;
  }
  OSErr result = noErr;
  const bool captured = CallAbout(host, screenshot, &result, &error);
  // Unloading comes before the results are checked, so the module is unloaded on every path after
  // a successful load, including a failed capture.
  UnloadModule(host);
  if (!captured) {
    std::fprintf(stderr, "filterhost about: %s\n", error.c_str());
    return kExitBadInput;
  }
  // Any answer other than noErr is printed as a number and exits with 1.
  if (result != noErr) {
    std::fprintf(stderr, "filterhost about: the module answered %d\n", result);
    return kExitBadInput;
  }
  return kExitOk;
}

// Forwards to the apply command's own parser; the table row is not used.
int RunApply(const SubCommand& command, const std::vector<std::string>& args) {
  return RunApplyCommand(args);
}

#ifndef _WIN32
// Exists only in non-Windows builds, as do the batch header include and the batch table row.
int RunBatch(const SubCommand&, const std::vector<std::string>& args) {
  return RunBatchCommand(args);
}
#endif

int RunPreset(const SubCommand& command, const std::vector<std::string>& args) {
  return RunPresetCommand(args);
}

int RunDialog(const SubCommand&, const std::vector<std::string>& args) {
  return RunDialogCommand(args);
}

int RunCatalogue(const SubCommand&, const std::vector<std::string>& args) {
  return RunCatalogueCommand(args);
}

// The table's order is the order of the global help listing. The batch row is compiled in only
// outside Windows, so "batch" is an unknown command there.
const SubCommand kSubCommands[] = {
    {"info", "show what a plug-in module declares (PiPL, AETE, exports)",
     "usage: filterhost info MODULE [--json]\n"
     "\n"
     "Reads a filter module (.8bf, 32- or 64-bit) straight from the file, without\n"
     "loading it, and prints its machine type, exported and imported names, resources,\n"
     "the decoded plug-in property list (PiPL) and scripting dictionary (AETE).\n"
     "\n"
     "  --json     print the same information as JSON\n"
     "  --help     show this help\n"
     "\n"
     "Exit status: 0 success, 1 missing, foreign or corrupt module, 2 usage error.\n",
     RunInfo},
    {"apply", "run a filter module over an image", ApplyUsage(), RunApply},
#ifndef _WIN32
    {"batch", "run a filter module over many images, several at once", kBatchUsage, RunBatch},
#endif
    {"preset", "show what a settings file holds, or extract its thumbnail", PresetUsage(),
     RunPreset},
    {"dialog", "run a module's dialog, played by a script", kDialogUsage, RunDialog},
    {"catalogue", "write the presets page of a folder through a module's dialog", kCatalogueUsage,
     RunCatalogue},
    {"about", "show a module's About box (its About selector)",
     "usage: filterhost about MODULE [--screenshot PNG]\n"
     "\n"
     "Loads the module and calls its About selector, as a paint program's About menu\n"
     "does. The Windows modules show their About box; the Linux modules have no user\n"
     "interface and return at once.\n"
     "\n"
     "  --screenshot PNG  (Windows) capture the box into PNG once it has painted and\n"
     "                    close it as a user would; prints the box's caption\n",
     RunAbout},
    {"convert", "convert an image file to another format, depth or colour",
     "usage: filterhost convert IN OUT [--depth 8|16|32] [--gray | --rgb]\n"
     "                          [--compress none|deflate|lzw] [--quality 1..100] [--strip]\n"
     "\n"
     "Loads IN into the host's in-memory image and saves it as OUT, the same way `apply`\n"
     "loads and saves around a filter, metadata included (see `apply --help`). IN is\n"
     "recognised by its content (- reads it from standard input), OUT's format by its\n"
     "extension: .png (8/16-bit), .jpg/.jpeg (8-bit, no alpha), .tif/.tiff\n"
     "(8/16-bit, float; not in the Windows build), .pam (8/16-bit, with alpha), .pgm/.ppm\n"
     "(8/16-bit), .pfm (float, no alpha).\n"
     "16-bit samples pass through the host's 0..32768 range, so a value may move by one.\n"
     "\n"
     "  --depth N       convert to 8-bit, 16-bit or 32-bit float samples\n"
     "  --gray          convert to grey (luma 0.299 R + 0.587 G + 0.114 B), keeping alpha\n"
     "  --rgb           convert grey to RGB, keeping alpha\n"
     "  --compress C    how a TIFF OUT is compressed: none, deflate or lzw (default: as\n"
     "                  IN was, when IN is a TIFF; deflate otherwise)\n"
     "  --uncompressed  the same as --compress none\n"
     "  --quality Q     quality of a JPEG OUT, 1..100 (default: as IN was, when IN is a\n"
     "                  JPEG; 92 otherwise)\n"
     "  --strip         write no metadata\n"
     "  --help          show this help\n"
     "\n"
     "Exit status: 0 success, 1 unreadable input or failed conversion or write, 2 usage error.\n",
     RunConvert},
};

// %-10s pads each name to ten columns, so the summaries line up.
void PrintGlobalHelp(std::FILE* out) {
  std::fputs(
      "usage: filterhost COMMAND [ARGS...]\n"
      "       filterhost help [COMMAND]\n"
      "       filterhost COMMAND --help\n"
      "       filterhost --version\n"
      "\n"
      "Commands:\n",
      out);
  for (const SubCommand& c : kSubCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

// A linear search by exact name. It returns a pointer into the static table, or null when there is
// no match.
const SubCommand* FindSubCommand(const std::string& name) {
  for (const SubCommand& c : kSubCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops argv[0] when it is present. An argc of 0 gives an empty list and the usage error below.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    PrintGlobalHelp(stderr);
    return kExitUsage;
  }
  // Version is checked before help and lookup. "version" is not a table row, so "help version"
  // reports an unknown command.
  if (args[0] == "--version" || args[0] == "version") {
    std::puts("filterhost " TALLOW_VERSION);
    return kExitOk;
  }
  if (IsHelpOption(args[0]) || args[0] == "help") {
    // "help X" prints X's usage to stdout with status 0. "--help" or "-h" followed by anything,
    // and "help" alone, print the global help.
    if (args[0] == "help" && args.size() > 1) {
      const SubCommand* command = FindSubCommand(args[1]);
      if (!command) {
        std::fprintf(stderr, "filterhost: unknown command '%s'\n", args[1].c_str());
        return kExitUsage;
      }
      std::fputs(command->usage, stdout);
      return kExitOk;
    }
    PrintGlobalHelp(stdout);
    return kExitOk;
  }
  const SubCommand* command = FindSubCommand(args[0]);
  if (!command) {
    std::fprintf(stderr, "filterhost: unknown command '%s'\n\n", args[0].c_str());
    PrintGlobalHelp(stderr);
    return kExitUsage;
  }
  // Only the argument right after the command name is checked here; a later --help is left to the
  // handler.
  if (args.size() > 1 && IsHelpOption(args[1])) {
    std::fputs(command->usage, stdout);
    return kExitOk;
  }
  // --opt=value is --opt value for every command.
  std::vector<std::string> commandArgs;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t equals = args[i].find('=');
    // Splits at the first '=', so "--out=a=b.html" becomes "--out" and "a=b.html". equals > 2
    // requires a name after "--", so "--=x" and single-dash forms like "-h=1" pass through
    // unchanged.
    if (args[i].rfind("--", 0) == 0 && equals != std::string::npos && equals > 2) {
      commandArgs.push_back(args[i].substr(0, equals));
      commandArgs.push_back(args[i].substr(equals + 1));
    } else {
      commandArgs.push_back(args[i]);
    }
  }
  try {
    // A std::exception thrown by a handler is printed with the command's name and becomes exit
    // status 1 instead of ending the program.
    return command->run(*command, commandArgs);
  } catch (const std::exception& e) {
    // Only allocation failure can get here; report it rather than abort.
    std::fprintf(stderr, "filterhost %s: %s\n", command->name, e.what());
    return kExitBadInput;
  }
}

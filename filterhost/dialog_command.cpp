// `filterhost dialog`: the module's dialog, played by a script.
#include "filterhost/dialog_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "filterhost/dialog_player.h"
#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"
#include "hostkit/filter_host.h"
#include "ui/dialog_script.h"
#include "ui/dialog_script_steps.h"

namespace {

// Exit statuses as the help text lists them: 0 OK pressed and filtered, 1 failed, 2 usage or
// script error, 3 cancelled.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

// Prints a runtime failure under the command's prefix and yields status 1, so a caller can end
// with `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "filterhost dialog: %s\n", message.c_str());
  return kExitFailed;
}

// Prints a command-line error followed by the whole usage text and yields status 2.
int Usage(const std::string& message) {
  std::fprintf(stderr, "filterhost dialog: %s\n%s", message.c_str(), kDialogUsage);
  return kExitUsage;
}

// The script's text, at most 1 MiB. A NUL byte is an error at its line: the module reads
// the text up to the first one, and the lines after it would silently not be played.
bool ReadScript(const std::string& path, std::string* text, std::string* error) {
  // "-" means standard input, which is read but never closed here. Any other path opens in binary
  // mode, so every byte reaches the NUL check unchanged.
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open the script " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, got);
    // Reading stops once the text passes 1 MiB (1048576 bytes). The text then holds at most one
    // buffer beyond the limit, and the size check below turns that into an error rather than
    // playing a cut-off script.
    if (text->size() > (1u << 20)) break;
  }
  // errno is taken before fclose can change it. A read error is reported ahead of the size and NUL
  // checks.
  const int readError = std::ferror(file) ? errno : 0;
  if (file != stdin) std::fclose(file);
  if (readError) {
    *error = "cannot read the script " + path + ": " + std::strerror(readError);
    return false;
  }
  if (text->size() > (1u << 20)) {
    *error = "the script " + path + " is over 1 MiB";
    return false;
  }
  const size_t nul = text->find('\0');
  if (nul != std::string::npos) {
    const size_t line = size_t(std::count(text->begin(), text->begin() + std::ptrdiff_t(nul), '\n')) + 1;
    *error = path + ", line " + std::to_string(line) + ": a NUL byte (the script is not text)";
    return false;
  }
  return true;
}

// Handed to the module with the report string as context. Each call overwrites the string with the
// given JSON, so the last report wins.
void KeepReport(const char* json, void* context) { *static_cast<std::string*>(context) = json; }

}  // namespace

bool RunFilterPlayingDialog(TestHost& host, const RunOptions& runOptions,
                            const DialogPlayerOptions& options, RunResult* run, std::string* error) {
#ifdef _WIN32
  // A Windows module shows its real dialog, owned by our main window, and hands us the
  // script's steps; the player acts in the dialog while the filter runs.
  if (const auto steps = reinterpret_cast<DialogStepEntry>(ModuleSymbol(host, kDialogStepEntryName))) {
    // The module owns its dialog by our window only for this run. Zeroing the handle afterwards
    // keeps the settings from pointing at a window the player destroys once `run` returns.
    return PlayDialogStepsWhile(steps, options, [&](intptr_t hostWindow) {
      host.settings.hwnd = hostWindow;
      *run = RunFilter(host, runOptions);
      host.settings.hwnd = 0;
    }, error);
  }
#else
  (void)options;
  (void)error;
#endif
  // A Linux module plays the script against its headless view by itself.
  *run = RunFilter(host, runOptions);
  // Here the run itself never makes this return false; the filter's outcome travels in
  // `run->result`.
  return true;
}

bool PlayDialogScript(TestHost& host, const std::string& plugin, const std::string& script,
                      RunResult* run, std::string* report, int* badLine, std::string* error,
                      const DialogPlayerOptions& options) {
  *badLine = 0;
  // From here on, every return unloads the module first, so a failed script does not leave it
  // loaded.
  if (!LoadModule(host, plugin, error)) return false;
  const auto entry = reinterpret_cast<DialogScriptEntry>(ModuleSymbol(host, kDialogScriptEntryName));
  if (!entry) {
    UnloadModule(host);
    *error = plugin + " takes no dialog script";
    return false;
  }
  // The module writes its message for a rejected script here, bounded by the buffer's size.
  char message[512];
  *badLine = entry(script.c_str(), KeepReport, report, message, sizeof message);
  if (*badLine) {
    UnloadModule(host);
    *error = message;
    return false;
  }
  // Opened from the menu: Parameters first, no recorded values, the dialog wanted.
  host.hasRecordedDescriptor = false;
  host.settings.replayDescriptor = false;
  host.settings.playInfo = plugInDialogDisplay;
  const bool played = RunFilterPlayingDialog(host, {true}, options, run, error);
  entry(nullptr, nullptr, nullptr, nullptr, 0);  // the module keeps no pointer to us
  // The plugin state is forgotten and the module unloaded whether or not the player succeeded.
  ForgetPluginState(host);
  UnloadModule(host);
  return played;
}

// Printed after every usage error and, alone, for --help.
const char* const kDialogUsage =
    "usage: filterhost dialog --plugin MODULE --in IMAGE --script FILE|- [--out IMAGE]\n"
    "                         [--gray] [--depth 8|16|32] [--json] [--gdi-report]\n"
    "                         [--host-lacks display|sampling|advance]\n"
    "                         [--box-screenshot PNG]\n"
    "\n"
    "Runs a module the way a paint program runs it when the user opens the filter from\n"
    "its menu: no recorded values, so the module's dialog opens (after the cached\n"
    "settings of its last applied run were loaded), and the script plays the user.\n"
    "A Linux module plays it against its dialog's commands without a window. On Windows\n"
    "the real dialog opens over a main window of ours and the script's clicks, typing\n"
    "and waits happen in it as a user's would; file dialogs get the script's answers,\n"
    "and other message boxes are closed with their text on standard error.\n"
    "The module keeps its cached settings, undo files and memory dots in the user's\n"
    "state folder: $TALLOW_STATE_DIR, else $XDG_STATE_HOME/tallowmere, else\n"
    "~/.local/state/tallowmere (Windows: the temporary folder).\n"
    "\n"
    "Script: one command a line, '#' starts a comment.\n"
    "  set NAME VALUE    type VALUE into a parameter's box and let the settle timer\n"
    "                    commit it; glue and colors take an entry number or name\n"
    "  type NAME TEXT    type only: nothing is committed until time passes or a click\n"
    "  drag NAME VALUE   drag a slider's thumb to VALUE (committed on release)\n"
    "  pan DX DY         drag the zoomed preview by the hand DX, DY pixels\n"
    "  wait SECONDS      let time pass (Linux: a script clock, nothing sleeps)\n"
    "  click C | rclick C | ctrlclick C | hover C\n"
    "                    C: ok, cancel, randomize, reset, undo, next-glue, save, load,\n"
    "                    psd, catalogue, info, logo, zoom-in, zoom-out, zoom-100, well,\n"
    "                    preview, dot N (1..25), or a control number\n"
    "  file PATH | file cancel   the answer to the next save or open dialog\n"
    "  key enter | key escape    press Enter (OK) or Escape (Cancel)\n"
    "  ok | cancel       close the dialog (a script without either ends with ok)\n"
    "The real window only (Windows modules; a Linux module refuses them, exit 2):\n"
    "  screenshot PNG [of CAPTION]   capture the dialog, or its About, Info or\n"
    "                    progress window by its caption (or the caption's start)\n"
    "  file peek NAME SHOT [NAME SHOT ...]   in the next open dialog select each file\n"
    "                    and capture the dialog as SHOT, then cancel it\n"
    "  repaint N         paint the whole dialog N times\n"
    "\n"
    "  --out IMAGE  write the image as the host holds it afterwards\n"
    "  --json       print the settings, memory dots and undo slots after the dialog,\n"
    "               what the dialog showed, and the result code\n"
    "  --gdi-report (Windows) print the count of GDI objects before and after every\n"
    "               repaint of the script on standard error\n"
    "  --host-lacks display   play a host that cannot show pixels: no preview\n"
    "  --host-lacks sampling  a host that cannot sample at a reduced rate: the\n"
    "               preview runs at 100 % and the zoom buttons do nothing\n"
    "  --host-lacks advance   a host without advanceState: the module refuses to run\n"
    "  --box-screenshot PNG   (Windows) capture the first message box the script meets\n"
    "               (a refusal, a problem) before it is closed\n"
    "\n"
    "Exit status: 0 OK pressed and filtered, 1 failed, 2 usage or script error,\n"
    "3 cancelled.\n";

// Checks run in a fixed order. All arguments are checked before any file is touched. The script is
// read before the image, so a bad script exits with 2 before any image work. The output image is
// written only after the filter succeeded.
int RunDialogCommand(const std::vector<std::string>& args) {
  std::string plugin, in, out, scriptPath;
  bool json = false, grey = false, noDisplay = false, noSampling = false, noAdvance = false;
  DialogPlayerOptions playerOptions;
  int16_t depth = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the option's value from the next argument and moves `i` past it. It returns false when
    // the option is the last argument.
    auto value = [&](std::string* target) {
      if (i + 1 >= args.size()) return false;
      *target = args[++i];
      return true;
    };
    // Scratch for options whose value is one of a fixed set.
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kDialogUsage, stdout);
      return kExitOk;
    } else if (arg == "--plugin") {
      if (!value(&plugin)) return Usage("--plugin needs a module");
    } else if (arg == "--in") {
      if (!value(&in)) return Usage("--in needs an image");
    } else if (arg == "--out") {
      if (!value(&out)) return Usage("--out needs an image");
    } else if (arg == "--script") {
      if (!value(&scriptPath)) return Usage("--script needs a file or -");
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--host-lacks") {
      if (!value(&v) || (v != "display" && v != "sampling" && v != "advance"))
        return Usage("--host-lacks needs display, sampling or advance");
      (v == "display" ? noDisplay : v == "sampling" ? noSampling : noAdvance) = true;
    } else if (arg == "--box-screenshot") {
      if (!value(&playerOptions.boxScreenshot)) return Usage("--box-screenshot needs a PNG file");
    } else if (arg == "--gdi-report") {
      playerOptions.gdiReport = true;
    } else if (arg == "--gray" || arg == "--grey") {
      grey = true;
    } else if (arg == "--depth") {
      if (!value(&v) || (v != "8" && v != "16" && v != "32")) return Usage("--depth needs 8, 16 or 32");
      // A `depth` of 0 means no --depth was given, and the image keeps its own depth.
      depth = v == "8" ? 8 : v == "16" ? 16 : 32;
    } else {
      return Usage("unknown argument '" + arg + "'");
    }
  }
  if (plugin.empty()) return Usage("no --plugin given");
  if (in.empty()) return Usage("no --in image given");
  if (scriptPath.empty()) return Usage("no --script given (a file, or - for standard input)");
  // The image and the script would both have to be read from the same stream.
  if (in == kStandardInputPath && scriptPath == "-")
    return Usage("--in and --script cannot both come from standard input");
  // Checked up front, so a bad extension fails as a usage error before the filter runs.
  if (!out.empty() && ImageFormatFromPath(out) == ImageFileFormat::kUnknown)
    return Usage("unknown output extension in '" + out + "'");

  std::string error, script;
  // Whatever keeps the script from being played is a script error, as the help says.
  if (!ReadScript(scriptPath, &script, &error)) {
    std::fprintf(stderr, "filterhost dialog: %s\n", error.c_str());
    return kExitUsage;
  }

  TestHost host;
  host.settings.faults.noDisplayPixels = noDisplay;
  host.settings.faults.noAdvanceState = noAdvance;
  // A sampling support of 0 plays a host that cannot sample at a reduced rate.
  if (noSampling) host.settings.samplingSupport = 0;
  ImageWriteOptions writeOptions;
  {
    // The block ends `file` right after its pixels have been moved into the host image.
    FileImage file;
    if (!ReadImageFileNoted("dialog", in, &file, &error)) return Fail(error);
    writeOptions.tiffCompression = file.tiffCompression;  // a TIFF goes out as it came in
    if (!FileImageToHostImage(std::move(file), &host.image, &error)) return Fail(error);
  }
  // Grey conversion comes before depth conversion, so --gray with --depth yields a grey image at
  // the asked depth.
  if (grey && !ConvertHostImageToGrey(&host.image, &error)) return Fail(error);
  if (depth && !ConvertHostImageDepth(&host.image, depth, &error)) return Fail(error);
  std::string report;
  int badLine = 0;
  RunResult run;
  if (!PlayDialogScript(host, plugin, script, &run, &report, &badLine, &error, playerOptions)) {
    // A zero `badLine` means the module or the run failed (status 1). Otherwise the script was
    // rejected, and the message names the script's path and line (status 2).
    if (!badLine) return Fail(error);
    std::fprintf(stderr, "filterhost dialog: %s, line %d: %s\n", scriptPath.c_str(), badLine, error.c_str());
    return kExitUsage;
  }

  if (json) {
    std::string combined = "{\n  \"result\": " + std::to_string(run.result);
    // The module's report is merged into one JSON object. Its first two characters are dropped,
    // and the rest follows the result field. With result 0 and report "{\n  \"a\": 1\n}\n", this
    // prints "{\n  \"result\": 0,\n  \"a\": 1\n}\n". A missing or too-short report leaves the
    // result alone in the object.
    if (report.size() > 2 && report[0] == '{')
      combined += ",\n" + report.substr(2);
    else
      combined += "\n}\n";
    std::fputs(combined.c_str(), stdout);
  }
  // The JSON is printed before this check, so a cancelled or failed run still reports. Cancel gets
  // its own status ahead of the generic failure.
  if (run.result == userCanceledErr) {
    if (!out.empty()) std::fprintf(stderr, "filterhost dialog: cancelled; %s was not written\n", out.c_str());
    return kExitCancelled;
  }
  if (run.result != noErr)
    return Fail("the filter failed with result " + std::to_string(run.result));
  if (!out.empty()) {
    FileImage image;
    // The host image is moved out here; the host is not used again.
    if (!HostImageToFileImage(std::move(host.image), &image, &error)) return Fail(error);
    if (!WriteImageFile(out, image, &error, writeOptions)) return Fail(error);
  }
  return kExitOk;
}

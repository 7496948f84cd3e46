// `filterhost apply`: runs a filter module over an image file the way a paint program
// replays a recorded action: the parameters go to the plug-in as a scripting descriptor
// at Start, with the dialog switched off.
#include "filterhost/apply_command.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define FILTERHOST_ISATTY(fd) _isatty(fd)
#else
#include <sys/stat.h>
#include <unistd.h>
#define FILTERHOST_ISATTY(fd) isatty(fd)
#endif

#include "filterhost/dialog_command.h"
#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"
#include "filterhost/plugin_lookup.h"
#include "filterhost/preset_command.h"
#include "formats/byte_sink.h"
#include "formats/json_text.h"
#include "glue/glue_catalogue.h"
#include "hostkit/filter_host.h"
#include "hostkit/module_info.h"
#include "platform/platform.h"
#include "product_info/parameter_table.h"
#include "ui/dialog_script.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

std::atomic<bool> gInterrupted{false};
void OnInterrupt(int) { gInterrupted = true; }

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Tells a file apart from the one that held its name before: the exports rename a new
// file over their target, which gives it a new identity. 0 for no file.
uint64_t FileIdentity(const std::string& path) {
#if defined(_WIN32)
  return PlatformFileExists(path.c_str()) ? 1 : 0;  // no PSD from the command line there
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return (uint64_t(info.st_ino) << 20) ^ uint64_t(info.st_mtim.tv_nsec) ^ uint64_t(info.st_mtime) ^ 1;
#endif
}

bool IsPsdPath(const std::string& path) {
  return path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".psd";
}

void KeepDialogReport(const char* json, void* context) { *static_cast<std::string*>(context) = json; }

// The texts of the dialog report's "problem: ..." events.
std::vector<std::string> ReportedProblems(const std::string& report) {
  std::vector<std::string> problems;
  const std::string marker = "\"problem: ";
  for (size_t at = report.find(marker); at != std::string::npos; at = report.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    size_t end = start;
    while (end < report.size() && !(report[end] == '"' && report[end - 1] != '\\')) ++end;
    std::string text = report.substr(start, end - start);
    for (size_t q = text.find("\\\""); q != std::string::npos; q = text.find("\\\"", q + 1))
      text.erase(q, 1);
    problems.push_back(text);
  }
  return problems;
}

bool ParseInteger(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0) return false;
  *value = v;
  return true;
}

struct ApplyOptions {
  std::string plugin, in, out, mask, preset;
  std::vector<std::pair<std::string, std::string>> params;  // name, value
  bool grey = false;
  int16_t depth = 0;
  bool json = false;
  bool progress = true;
  bool last = false;  // no recorded values: the module's cached settings of its last run
  bool force = false;  // run even when the picture looks too large for the memory
  std::optional<TiffCompression> compression;  // unset: as the input was stored
  int quality = 0;  // of a JPEG output; 0: the input JPEG's, else kDefaultJpegQuality
  bool strip = false;  // write no metadata
  std::string format;  // of --out -
};

// What a run of one of our products over the picture needs at its peak, roughly: the
// host's copy and the file's, and Grain Wreck's whole-image working images (about 12
// bytes a pixel at 8 bits, measured by bench/run.sh, twice that from 16 bits on).
uint64_t EstimatedRunBytes(const ProductInfo* product, const HostImage& image) {
  const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
  const uint64_t hostBytes = pixels * uint64_t(image.planes) * uint64_t(image.depth / 8);
  uint64_t bytes = 2 * hostBytes;
  if (product == &kGrainWreckInfo) bytes += pixels * (image.depth == 8 ? 12 : 24);
  return bytes;
}

std::string Gigabytes(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
  else
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  return text;
}

// The dictionary's parameters of the module's one event, and its enumerations; and,
// for a module of ours (known by its suite code), its parameter table.
struct Dictionary {
  std::vector<AeteParameter> parameters;
  std::vector<AeteEnumeration> enumerations;
  const ProductInfo* product = nullptr;
};

// Our table's row for a dictionary parameter; null for a module we do not know.
const ParameterDef* TableRow(const Dictionary& d, uint32_t key) {
  return d.product ? FindParameterByKey(*d.product, key) : nullptr;
}

const AeteEnumeration* FindEnumeration(const Dictionary& d, uint32_t type) {
  for (const AeteEnumeration& e : d.enumerations)
    if (e.type == type) return &e;
  return nullptr;
}

std::string ParameterNames(const Dictionary& d) {
  std::string names;
  for (const AeteParameter& p : d.parameters) names += (names.empty() ? "" : ", ") + p.name;
  return names;
}

// Turns NAME=VALUE into a descriptor item; false with a message for unknown names and
// values out of range.
bool ResolveParameter(const Dictionary& d, const std::string& name, const std::string& value,
                      DescriptorItem* item, std::string* error) {
  const AeteParameter* parameter = nullptr;
  for (const AeteParameter& p : d.parameters)
    if (Lower(p.name) == Lower(name)) parameter = &p;
  if (!parameter) {
    *error = "unknown parameter '" + name + "' (this module has: " + ParameterNames(d) + ")";
    return false;
  }
  long number = 0;
  const bool isNumber = ParseInteger(value, &number);
  const ParameterDef* row = TableRow(d, parameter->key);
  if (parameter->type == typeInteger) {
    if (!isNumber) {
      *error = parameter->name + " needs a whole number, not '" + value + "'";
      return false;
    }
    // An unknown module's range is its own business; a descriptor integer is 32 bits.
    const long low = row ? row->minimum : INT32_MIN;
    const long high = row ? row->maximum : INT32_MAX;
    if (number < low || number > high) {
      *error = parameter->name + " must be between " + std::to_string(low) + " and " +
               std::to_string(high) + ", not " + value;
      return false;
    }
    *item = IntegerItem(parameter->key, int32_t(number));
    return true;
  }

  // An enumeration: by number or by name.
  const AeteEnumeration* enumeration = FindEnumeration(d, parameter->type);
  uint32_t code = 0;
  if (parameter->type == kGlueEnumType) {
    // Every catalogue mode, also those the dictionary does not list.
    if (isNumber) {
      const long low = row ? row->minimum : 1;
      const long high = row ? row->maximum : kGlueModeCount;
      if (number < low || number > high) {
        *error = parameter->name + " must be a mode number from " + std::to_string(low) +
                 " to " + std::to_string(high) + " or a mode name, not " + value;
        return false;
      }
      code = GlueCodeOf(int(number), kGlueEnumType);
    } else {
      for (int n = 1; n <= kGlueModeCount && !code; ++n)
        if (Lower(GlueModeName(n)) == Lower(value)) code = GlueCodeOf(n, kGlueEnumType);
    }
  }
  if (!code && enumeration) {
    const auto& items = enumeration->enumerators;
    if (isNumber && number >= 1 && size_t(number) <= items.size()) code = items[number - 1].code;
    for (const AeteEnumerator& e : items)
      if (!isNumber && Lower(e.name) == Lower(value)) code = e.code;
  }
  if (!code) {
    std::string choices;
    if (enumeration)
      for (const AeteEnumerator& e : enumeration->enumerators)
        choices += (choices.empty() ? "" : ", ") + e.name;
    *error = "'" + value + "' is not a value of " + parameter->name +
             (choices.empty() ? "" : " (" + choices + ", or their numbers from 1)");
    return false;
  }
  *item = EnumeratedItem(parameter->key, parameter->type, code);
  return true;
}

// The progress line on a terminal: the phase by name and a bar over the whole run, in
// which filtering takes 10 % to 90 %; loading and writing have no steps to count.
bool gProgressShown = false;  // a line is up, to be cleared before a message

void ShowProgress(const char* phase, int percent) {
  gProgressShown = true;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  const int width = 40;
  const int filled = percent * width / 100;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% %-10s", filled, "########################################",
               width - filled, "", percent, phase);
  std::fflush(stderr);
}

void DrawProgress(void*, int32_t done, int32_t total) {
  if (total > 0) ShowProgress("filtering", 10 + int(int64_t(done) * 80 / total));
}

bool Interrupted(void*) { return gInterrupted.load(); }


std::string RecordedJson(const Dictionary& d, const TestHost& host, OSErr result) {
  std::string json = "{\n  \"result\": " + std::to_string(result) + ",\n  \"recorded\": [";
  bool first = true;
  for (const DescriptorItem& item : host.recordedDescriptor) {
    std::string name;
    for (const AeteParameter& p : d.parameters)
      if (p.key == item.key) name = p.name;
    // Keys the dictionary does not name are the settings record's spare slots, which the
    // plug-in records so that a later version can give them a meaning.
    if (name.empty()) name = "spare";
    json += first ? "\n" : ",\n";
    first = false;
    json += "    {\"key\": \"" + JsonEscaped(FourCCText(item.key)) + "\", \"name\": \"" +
            JsonEscaped(name) + "\", ";
    if (item.type == typeEnumerated) {
      std::string label;
      if (item.enumType == kGlueEnumType) {
        int mode = 0;
        if (GlueModeOfCode(item.enumType, item.enumValue, &mode)) label = GlueModeName(mode);
      } else if (const AeteEnumeration* e = FindEnumeration(d, item.enumType)) {
        for (const AeteEnumerator& en : e->enumerators)
          if (en.code == item.enumValue) label = en.name;
      }
      json += "\"type\": \"enum\", \"enumType\": \"" + JsonEscaped(FourCCText(item.enumType)) +
              "\", \"value\": \"" + JsonEscaped(FourCCText(item.enumValue)) + "\", \"label\": \"" +
              JsonEscaped(label) + "\"}";
    } else if (item.type == typeInteger) {
      json += "\"type\": \"integer\", \"value\": " + std::to_string(item.integer) + "}";
    } else {
      json += "\"type\": \"" + JsonEscaped(FourCCText(item.type)) + "\"}";
    }
  }
  json += first ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

int Fail(const std::string& message) {
  if (gProgressShown) std::fputs("\r\033[K", stderr), gProgressShown = false;
  std::fprintf(stderr, "filterhost apply: %s\n", message.c_str());
  return kExitFailed;
}

// "  Velvet Hue: gamma 0..100 (50), ..." for each of our products, wrapped under the
// option's column: the dictionary's parameters but glue, with range and default.
std::string ProductParameterLines() {
  const std::string indent(22, ' ');
  std::string lines;
  for (const ProductInfo* info : {&kVelvetHueInfo, &kGrainWreckInfo}) {
    const ProductInfo& product = *info;
    std::string line = indent + product.productName + ":";
    bool first = true;
    for (int i = 0; i < product.parameterCount; ++i) {
      const ParameterDef& row = product.parameters[i];
      if (!(row.flags & kParamNamed) || row.key == kGlueKey) continue;
      std::string entry = std::string(first ? " " : ", ") + row.name + " " +
                          std::to_string(row.minimum) + ".." + std::to_string(row.maximum) +
                          " (" + std::to_string(row.resetValue) +
                          ((row.flags & kParamReadBack) ? "" : "; recorded, not read back") + ")";
      first = false;
      if (line.size() + entry.size() > 79) {
        lines += line + (entry[0] == ',' ? ",\n" : "\n");
        line = indent + "  " + entry.substr(2);
      } else {
        line += entry;
      }
    }
    lines += line + "\n";
  }
  return lines;
}

}  // namespace

const char* ApplyUsage() {
  static const std::string usage =
      "usage: filterhost apply --plugin MODULE --in IMAGE --out IMAGE\n"
      "                        [--preset FILE] [--param NAME=VALUE ...] [--glue N|NAME]\n"
      "                        [--mask IMAGE] [--gray] [--depth 8|16|32] [--json]\n"
      "                        [--compress none|deflate|lzw] [--quality 1..100]\n"
      "                        [--strip] [--format FMT] [--no-progress]\n"
      "       filterhost apply --plugin MODULE --in IMAGE --out IMAGE --last [...]\n"
      "\n"
      "Runs a filter module (.8bf on Windows, .so on Linux) over an image, as a paint\n"
      "program replays a recorded action: the parameters reach the plug-in as a scripting\n"
      "descriptor with the dialog switched off; parameters not named keep their defaults.\n"
      "MODULE is a path or a product's name (velvet-hue, grain-wreck), looked up in\n"
      "TALLOW_PLUGIN_PATH, beside filterhost and in the build tree.\n"
      "\n"
      "  --param NAME=VALUE  a parameter by its scripting name (see `filterhost info`);\n"
      "                      our modules' parameters, with ranges and (defaults):\n" +
      ProductParameterLines() +
      "                      An enumeration takes its number (from 1) or its name, e.g.\n"
      "                      colors=2 or colors=\"8 colors\". Other modules' numbers are\n"
      "                      passed on unchecked.\n"
      "  --glue N|NAME       the glue mode, 1..69 or its name (\"multiply\", \"hue\", ...)\n"
      "  --preset FILE       a settings file of the module's product (.q04 Velvet Hue,\n"
      "                      .q06 Grain Wreck): its glue mode and parameters are used as\n"
      "                      opening it in the dialog loads them (fields an older file\n"
      "                      lacks keep their defaults); --param and --glue override them\n"
      "  --mask IMAGE        a selection: a grey image of the same size, white = selected\n"
      "  --gray              filter a greyscale copy of the input\n"
      "  --depth 8|16|32     filter at this depth (16-bit files map 0..65535 to the\n"
      "                      host's 0..32768 and back)\n"
      "  --last              the values of the module's last applied run (its cached\n"
      "                      settings), as a paint program's \"repeat last filter\" without\n"
      "                      a recorded action; no --param, --glue or --preset with it\n"
      "  --force             run even when the picture looks too large for the memory\n"
      "                      available (refused otherwise, before anything is filtered;\n"
      "                      FILTERHOST_AVAILABLE_MEMORY=BYTES assumes a smaller machine),\n"
      "                      and replace a read-only --out (which stays read-only)\n"
      "  --compress C        how a TIFF --out is compressed: none, deflate or lzw\n"
      "                      (default: as the --in TIFF was; deflate for other inputs);\n"
      "                      --uncompressed is the same as --compress none\n"
      "  --quality Q         quality of a JPEG --out, 1..100 (default: the quality the\n"
      "                      --in JPEG was written with, estimated from its tables; 92\n"
      "                      for other inputs)\n"
      "  --strip             write no metadata (see below)\n"
      "  --format FMT        png, jpg, tif, pam, pgm, ppm or pfm: what --out - writes to\n"
      "                      standard output\n"
      "  --json              print what the plug-in recorded at Finish, as JSON\n"
      "  --no-progress       no progress bar (it is off anyway when stderr is no terminal);\n"
      "                      --quiet is the same\n"
      "\n"
      "Images: PNG (8/16-bit, grey, grey+alpha, RGB, RGBA), JPEG (8-bit grey and RGB;\n"
      "written without alpha), PAM/PGM/PPM, PFM, and TIFF (8/16-bit, float) in the Linux\n"
      "build. An alpha channel becomes editable\n"
      "transparency. --in - reads the image from standard input (its format from its\n"
      "bytes); --out - writes it to standard output in the --format given.\n"
      "\n"
      "Metadata (Linux build): a PNG, TIFF or JPEG --out keeps what a PNG, TIFF or JPEG\n"
      "--in carries: the ICC colour profile, EXIF (camera, lens, exposure, dates, GPS,\n"
      "maker notes), XMP, IPTC and the resolution. The picture is turned upright on\n"
      "loading by its EXIF or TIFF orientation, and the output says orientation 1; the\n"
      "EXIF thumbnail is dropped, as it would show the unfiltered picture. --strip keeps\n"
      "none of it.\n"
      "\n"
      "An --out ending in .psd is written by the module's own PSD export, as its dialog's\n"
      "PSD button does: one layer \"layer 1\" with the filtered result over the composite\n"
      "against a checkerboard (Linux modules only); --json then prints the dialog report.\n"
      "\n"
      "Exit status: 0 done, 1 failed (bad input or the filter reported an error),\n"
      "2 usage error, 3 cancelled (Ctrl-C).\n";
  return usage.c_str();
}

namespace {

constexpr int kAskedForHelp = -1;

// The command line into options: kExitOk, kAskedForHelp, or kExitUsage with the problem
// in `message`. Checks everything that needs no file.
int ParseApplyArguments(const std::vector<std::string>& args, ApplyOptions* parsed,
                        std::string* message) {
  ApplyOptions& options = *parsed;
  auto usage = [&](const std::string& text) {
    *message = text;
    return kExitUsage;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      return kAskedForHelp;
    } else if ((arg == "--plugin" && !options.plugin.empty()) ||
               (arg == "--in" && !options.in.empty()) || (arg == "--out" && !options.out.empty()) ||
               (arg == "--mask" && !options.mask.empty()) ||
               (arg == "--preset" && !options.preset.empty())) {
      return usage(arg + " given twice");
    } else if (arg == "--plugin") {
      if (!value(&options.plugin)) return usage("--plugin needs a module");
    } else if (arg == "--in") {
      if (!value(&options.in)) return usage("--in needs an image");
    } else if (arg == "--out") {
      if (!value(&options.out)) return usage("--out needs an image");
    } else if (arg == "--mask") {
      if (!value(&options.mask)) return usage("--mask needs an image");
    } else if (arg == "--param") {
      if (!value(&v)) return usage("--param needs NAME=VALUE");
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return usage("--param needs NAME=VALUE, not '" + v + "'");
      options.params.push_back({v.substr(0, eq), v.substr(eq + 1)});
    } else if (arg == "--preset") {
      if (!value(&options.preset)) return usage("--preset needs a settings file");
    } else if (arg == "--glue") {
      if (!value(&v)) return usage("--glue needs a mode number or name");
      options.params.push_back({"glue", v});
    } else if (arg == "--gray" || arg == "--grey") {
      options.grey = true;
    } else if (arg == "--depth") {
      if (!value(&v) || (v != "8" && v != "16" && v != "32"))
        return usage("--depth needs 8, 16 or 32");
      options.depth = v == "8" ? 8 : v == "16" ? 16 : 32;
    } else if (arg == "--compress") {
      if (!value(&v)) return usage(std::string("--compress needs ") + kTiffCompressionChoices);
      TiffCompression parsed;
      if (!ParseTiffCompression(v, &parsed))
        return usage(std::string("--compress must be ") + kTiffCompressionChoices + ", not '" + v +
                     "'");
      options.compression = parsed;
    } else if (arg == "--uncompressed") {
      options.compression = TiffCompression::kNone;
    } else if (arg == "--quality") {
      long quality = 0;
      if (!value(&v) || !ParseInteger(v, &quality) || quality < 1 || quality > 100)
        return usage("--quality needs a whole number from 1 to 100");
      options.quality = int(quality);
    } else if (arg == "--strip") {
      options.strip = true;
    } else if (arg == "--format") {
      if (!value(&options.format) || ImageFormatFromName(options.format) == ImageFileFormat::kUnknown)
        return usage(std::string("--format needs ") + kImageFormatNames);
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--no-progress" || arg == "--quiet") {
      options.progress = false;
    } else if (arg == "--last") {
      options.last = true;
    } else if (arg == "--force") {
      options.force = true;
    } else {
      return usage("unknown argument '" + arg + "'");
    }
  }
  if (options.plugin.empty()) return usage("no --plugin given");
  if (options.in.empty()) return usage("no --in image given");
  if (options.out.empty()) return usage("no --out image given");
  if (options.in == kStandardInputPath && options.mask == kStandardInputPath)
    return usage("--in and --mask cannot both come from standard input");
  const bool psd = IsPsdPath(options.out);
  const bool toStandardOutput = options.out == kStandardInputPath;
  if (toStandardOutput && options.format.empty())
    return usage(std::string("--out - needs --format ") + kImageFormatNames);
  if (toStandardOutput && options.json)
    return usage("--json and --out - would both write to standard output");
  if (!toStandardOutput && !options.format.empty() &&
      ImageFormatFromName(options.format) != ImageFormatFromPath(options.out))
    return usage("--format " + options.format + " does not match '" + options.out + "'");
  if (!psd && !toStandardOutput && ImageFormatFromPath(options.out) == ImageFileFormat::kUnknown)
    return usage("unknown output extension in '" + options.out + "'");
  // Refused now rather than after minutes of filtering.
  const ImageFileFormat outFormat =
      toStandardOutput ? ImageFormatFromName(options.format) : ImageFormatFromPath(options.out);
  if (options.depth == 32 &&
      (outFormat == ImageFileFormat::kPng || outFormat == ImageFileFormat::kJpeg ||
       outFormat == ImageFileFormat::kPam || outFormat == ImageFileFormat::kPgm ||
       outFormat == ImageFileFormat::kPpm))
    return usage(std::string("--depth 32 cannot be written to ") + ImageFormatName(outFormat) +
                 " (it holds 8 or 16-bit samples); write .tif or .pfm, or use --depth 8 or 16");
  if (psd && options.out.find_first_of("#\r\n") != std::string::npos)
    return usage("a PSD path cannot hold '#' or a line break (it travels in a dialog script)");
  // A script line loses blanks at its ends: " x.psd" would quietly become "x.psd".
  if (psd && (std::isspace(static_cast<unsigned char>(options.out.front())) ||
              std::isspace(static_cast<unsigned char>(options.out.back()))))
    return usage("a PSD path cannot start or end with a blank or tab (it travels in a dialog "
                 "script): '" + options.out + "'");
  if (options.last && (!options.params.empty() || !options.preset.empty()))
    return usage("--last takes the last run's values: no --param, --glue or --preset with it");
  return kExitOk;
}

}  // namespace

namespace {

// Step 1 after parsing: the values the plug-in gets, as descriptor items named by the
// module's dictionary (a preset's first, the command line's over them). A bad name or
// value on the command line is a usage error (kExitUsage); a bad preset fails the run.
int ResolveRecordedValues(const ApplyOptions& options, Dictionary* dictionaryOut,
                          std::vector<DescriptorItem>* itemsOut, std::string* errorOut) {
  Dictionary& dictionary = *dictionaryOut;
  std::vector<DescriptorItem>& items = *itemsOut;
  std::string& error = *errorOut;
  // What the module calls its parameters.
  ModuleInfo info;
  if (!DescribeModuleFile(options.plugin, &info, &error)) return kExitFailed;
  if (info.hasAete && !info.aete.suites.empty() && !info.aete.suites[0].events.empty()) {
    dictionary.parameters = info.aete.suites[0].events[0].parameters;
    dictionary.enumerations = info.aete.enumerations;
    dictionary.product = FindProductBySuiteCode(info.aete.suites[0].code);
  }
  // The preset's values first, so that the command line's override them.
  std::vector<std::pair<std::string, std::string>> presetParams;
  if (!options.preset.empty()) {
    if (!dictionary.product)
      return error = "--preset needs a Velvet Hue or Grain Wreck module; " + options.plugin +
                     " is neither", kExitFailed;
    if (!PresetParameters(options.preset, *dictionary.product, &presetParams, &error))
      return kExitFailed;
  }
  auto addItem = [&](const std::pair<std::string, std::string>& p, bool fromPreset) {
    DescriptorItem item;
    if (!ResolveParameter(dictionary, p.first, p.second, &item, &error)) {
      if (fromPreset) error = options.preset + ": " + error;
      return false;
    }
    const ParameterDef* row = TableRow(dictionary, item.key);
    // A preset carries every value; only one that would have mattered is worth a note.
    if (row && !(row->flags & kParamReadBack) &&
        (!fromPreset || item.integer != row->resetValue))
      std::fprintf(stderr, "filterhost apply: note: %s%s is recorded but not read back; it keeps "
                   "its default %d\n", fromPreset ? "the preset's " : "", row->name,
                   int(row->resetValue));
    for (DescriptorItem& existing : items)
      if (existing.key == item.key) existing = item, item.key = 0;
    if (item.key) items.push_back(item);
    return true;
  };
  for (const auto& p : presetParams)
    if (!addItem(p, true)) return kExitFailed;
  for (const auto& p : options.params)
    if (!addItem(p, false)) return kExitUsage;
  return kExitOk;
}

// Step 2: the picture as the host holds it, with the selection of --mask; how it is
// written back and the metadata it keeps.
bool LoadPicture(const ApplyOptions& options, TestHost& host, ImageWriteOptions* writeOptions,
                 ImageMetadata* metadata, std::string* errorOut) {
  std::string& error = *errorOut;
  {
    FileImage file;
    if (!ReadImageFileNoted("apply", options.in, &file, &error)) return false;
    writeOptions->tiffCompression = options.compression.value_or(file.tiffCompression);
    writeOptions->jpegQuality = options.quality ? options.quality
                               : file.jpegQuality ? file.jpegQuality
                                                  : kDefaultJpegQuality;
    writeOptions->standardOutputFormat = ImageFormatFromName(options.format);
    if (!options.strip) *metadata = std::move(file.metadata);
    if (!FileImageToHostImage(std::move(file), &host.image, &error)) return false;
  }
  if (options.grey && !ConvertHostImageToGrey(&host.image, &error)) return false;
  if (options.depth && !ConvertHostImageDepth(&host.image, options.depth, &error))
    return false;
  if (!options.mask.empty()) {
    FileImage maskFile;
    HostImage mask;
    if (!ReadImageFile(options.mask, &maskFile, &error) ||
        !FileImageToHostImage(maskFile, &mask, &error) ||
        !ConvertHostImageDepth(&mask, 8, &error) || !ConvertHostImageToGrey(&mask, &error))
      return error = "mask: " + error, false;
    if (mask.width != host.image.width || mask.height != host.image.height)
      return error = "the mask is " + std::to_string(mask.width) + " x " +
                     std::to_string(mask.height) + " but the image is " +
                     std::to_string(host.image.width) + " x " +
                     std::to_string(host.image.height), false;
    std::vector<uint8_t> selection(size_t(mask.width) * mask.height);
    const int planes = mask.planes;
    for (size_t i = 0; i < selection.size(); ++i) selection[i] = mask.pixels[i * planes];
    SetSelectionMask(host.image, std::move(selection));
  }
  return true;
}

// Last step: the filtered picture into its file (or standard output) with the input's
// metadata, and the recorded values with --json.
int WritePicture(const ApplyOptions& options, TestHost& host, const ImageWriteOptions& writeOptions,
                 ImageMetadata metadata, const std::string& recorded) {
  std::string error;
  FileImage out;
  if (!HostImageToFileImage(std::move(host.image), &out, &error)) return Fail(error);
  host.image = HostImage();
  out.metadata = std::move(metadata);
  const bool written = WriteImageFile(options.out, out, &error, writeOptions);
  std::signal(SIGINT, SIG_DFL);
  if (!written) return Fail(error);
  if (gInterrupted) {
    std::fprintf(stderr, "filterhost apply: cancelled while writing; %s was written whole\n",
                 options.out.c_str());
    return kExitCancelled;
  }
  if (options.json) std::fputs(recorded.c_str(), stdout);
  return kExitOk;
}

}  // namespace

bool CheckApplyArguments(const std::vector<std::string>& args, std::string* message) {
  ApplyOptions options;
  return ParseApplyArguments(args, &options, message) == kExitOk;
}

bool ApplyOptionTakesValue(const std::string& option) {
  for (const char* name : {"--plugin", "--in", "--out", "--mask", "--param", "--preset", "--glue",
                           "--depth", "--compress", "--quality", "--format"})
    if (option == name) return true;
  return false;
}

int RunApplyCommand(const std::vector<std::string>& args) {
  ApplyOptions options;
  {
    std::string message;
    const int parsed = ParseApplyArguments(args, &options, &message);
    if (parsed == kAskedForHelp) {
      std::fputs(ApplyUsage(), stdout);
      return kExitOk;
    }
    if (parsed != kExitOk) {
      std::fprintf(stderr, "filterhost apply: %s\ntry 'filterhost apply --help'\n", message.c_str());
      return kExitUsage;
    }
  }
  const bool psd = IsPsdPath(options.out);
  {
    std::string error;
    if (!ResolvePluginPath(options.plugin, &options.plugin, &error)) return Fail(error);
  }
  // A read-only output is replaced only when asked for (and stays read-only).
  FileSinkReplaceReadOnly(options.force);
  if (options.out != kStandardInputPath && !options.force &&
      FileSinkTargetStatus(options.out.c_str()) == kIoReadOnly)
    return Fail(options.out + " is read-only; --force replaces it");

  // Ctrl-C is ours from here to the end: while a large picture loads it cancels as it does
  // during the filter, with exit status 3 and nothing written.
  std::signal(SIGINT, OnInterrupt);

  std::string error;
  Dictionary dictionary;
  std::vector<DescriptorItem> items;
  const int resolved = ResolveRecordedValues(options, &dictionary, &items, &error);
  if (resolved == kExitUsage) {
    std::fprintf(stderr, "filterhost apply: %s\ntry 'filterhost apply --help'\n", error.c_str());
    return kExitUsage;
  }
  if (resolved != kExitOk) return Fail(error);

  TestHost host;
  ImageWriteOptions writeOptions;
  ImageMetadata metadata;  // the input's, for the output
  const bool drawProgress = options.progress && FILTERHOST_ISATTY(2);
  if (drawProgress) ShowProgress("loading", 0);
  const bool loaded = LoadPicture(options, host, &writeOptions, &metadata, &error);
  if (!loaded) return Fail(error);

  // A picture that cannot fit is refused before the filter spends minutes finding out.
  const uint64_t needed = EstimatedRunBytes(dictionary.product, host.image);
  const int32_t inputWidth = host.image.width, inputHeight = host.image.height;
  // FILTERHOST_AVAILABLE_MEMORY (bytes) plans for a smaller machine than this one.
  const char* assumed = std::getenv("FILTERHOST_AVAILABLE_MEMORY");
  const uint64_t available =
      assumed && *assumed ? std::strtoull(assumed, nullptr, 10) : PlatformAvailableMemory();
  if (!options.force && available > 0 && needed > available)
    return Fail("filtering this " + std::to_string(host.image.width) + " x " +
                std::to_string(host.image.height) + " picture needs about " + Gigabytes(needed) +
                " of memory, but only " + Gigabytes(available) +
                " are available; use --force to try anyway");
  if (gInterrupted) {
    std::fprintf(stderr, "filterhost apply: cancelled; %s was not written\n", options.out.c_str());
    return kExitCancelled;
  }
  if (!LoadModule(host, options.plugin, &error)) return Fail(error);
  // A PSD is the module's own export: the dialog opens with these values, a script
  // clicks its PSD button with the path as the save dialog's answer, and cancels, so the
  // host's image stays as it was.
  DialogScriptEntry scriptEntry = nullptr;
  std::string dialogReport;
  if (psd) {
    scriptEntry = reinterpret_cast<DialogScriptEntry>(ModuleSymbol(host, kDialogScriptEntryName));
    if (!scriptEntry) {
      UnloadModule(host);
      return Fail(options.plugin + " cannot write a PSD from the command line: it takes no "
                  "dialog script to press its PSD button");
    }
    const std::string script = "file " + options.out + "\nclick psd\ncancel\n";
    char message[256];
    if (scriptEntry(script.c_str(), KeepDialogReport, &dialogReport, message, sizeof message)) {
      UnloadModule(host);
      return Fail(std::string("the PSD script was refused: ") + message);
    }
  }
  host.recordedDescriptor = items;
  // Without a descriptor the module starts from the cached settings of its last run.
  host.hasRecordedDescriptor = !options.last;
  host.settings.replayDescriptor = !options.last;
  host.settings.playInfo = psd ? plugInDialogDisplay : plugInDialogSilent;
  if (drawProgress) host.settings.progressObserver = DrawProgress;
  host.settings.abortObserver = Interrupted;

  const uint64_t outputBefore = psd ? FileIdentity(options.out) : 0;
  // The module's export refuses a read-only file of its own accord; forced, it meets a
  // writable one and the file is made read-only again afterwards.
  char resolvedOut[kPathMax];
  const bool unlockedOut = psd && options.force &&
                           PlatformResolveLinks(options.out.c_str(), resolvedOut, sizeof resolvedOut) &&
                           PlatformFileIsReadOnly(resolvedOut) && PlatformSetReadOnly(resolvedOut, false);
  struct RelockOutput {
    bool active;
    const char* path;
    ~RelockOutput() { if (active) PlatformSetReadOnly(path, true); }
  } relock{unlockedOut, resolvedOut};
  RunResult run;
  std::string played;
  if (psd && !RunFilterPlayingDialog(host, {false}, DialogPlayerOptions(), &run, &played)) {
    if (scriptEntry) scriptEntry(nullptr, nullptr, nullptr, nullptr, 0);
    ForgetPluginState(host);
    UnloadModule(host);
    return Fail(played);
  }
  if (!psd) run = RunFilter(host, {false});
  if (drawProgress) ShowProgress("writing", 90);
  // Ctrl-C stays ours until the output is in place: a killed write would leave only the
  // temporary file, but a handled one finishes the replace and then says so.
  const std::string recorded = RecordedJson(dictionary, host, run.result);
  if (scriptEntry) scriptEntry(nullptr, nullptr, nullptr, nullptr, 0);  // it keeps no pointer to us
  ForgetPluginState(host);
  UnloadModule(host);

  if (psd) {
    if (gInterrupted) {
      // Ctrl-C may come after the export finished: then the file is there, and whole.
      const uint64_t outputAfter = FileIdentity(options.out);
      const bool written = outputAfter != 0 && outputAfter != outputBefore;
      std::fprintf(stderr, "filterhost apply: cancelled; %s %s\n", options.out.c_str(),
                   written ? "had been written whole already" : "was not written");
      return kExitCancelled;
    }
    // The dialog was cancelled on purpose; the export says in its report how it went.
    const std::vector<std::string> problems = ReportedProblems(dialogReport);
    if (!problems.empty()) return Fail(problems.front());
    if (dialogReport.find("progress: PSD file progress") == std::string::npos)
      return Fail("the module did not export " + options.out + " (result " +
                  std::to_string(run.result) + ")");
    if (options.json) std::fputs(dialogReport.c_str(), stdout);
    return kExitOk;
  }

  if (run.result == userCanceledErr || gInterrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::fprintf(stderr, "filterhost apply: cancelled; %s was not written\n", options.out.c_str());
    return kExitCancelled;
  }
  if (run.result == memFullErr)
    return Fail("not enough memory to filter this " + std::to_string(inputWidth) + " x " +
                std::to_string(inputHeight) + " picture (about " + Gigabytes(needed) +
                " needed); " + options.out + " was not written");
  if (run.result != noErr)
    return Fail("the filter failed with result " + std::to_string(run.result) + "; " +
                options.out + " was not written");
  const int status = WritePicture(options, host, writeOptions, std::move(metadata), recorded);
  if (drawProgress && status == kExitOk) {
    ShowProgress("done", 100);
    std::fputs("\n", stderr);
  }
  return status;
}

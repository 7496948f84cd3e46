// `filterhost preset show` and `filterhost preset thumbnail`, and the preset values for
// `apply --preset`. Files are read with the modules' own parser, so a file the tool
// calls whole is one the plug-ins load.
#include "filterhost/preset_command.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filterhost/image_files.h"
#include "formats/byte_sink.h"
#include "formats/jpeg_codec.h"
#include "formats/json_text.h"
#include "glue/glue_catalogue.h"
#include "platform/platform.h"
#include "presets/settings_file.h"
#include "product_info/parameter_table.h"

namespace {

// These exit statuses are the ones PresetUsage lists: 0 done, 1 a read, check or write that
// failed, and 2 a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Thumbnails are 128 x 128; a stream that claims far more is not one.
constexpr int32_t kLargestThumbnailSide = 4096;

// Any SettingsProduct other than kVelvetHue maps to kGrainWreckInfo.
const ProductInfo& InfoOf(SettingsProduct product) {
  return product == SettingsProduct::kVelvetHue ? kVelvetHueInfo : kGrainWreckInfo;
}

// A whole settings file in memory and what it holds; the thumbnail blocks point into
// the file's bytes, so both live and go together.
struct PresetFile {
  // file owns the bytes and contents points into them. Copying is deleted so that two objects
  // never close the same source. The destructor calls CloseFileSource on every way out, including
  // after a failed open, so callers need no cleanup on early returns.
  FileSource file{};
  SettingsFileContents contents{};
  PresetFile() = default;
  PresetFile(const PresetFile&) = delete;
  PresetFile& operator=(const PresetFile&) = delete;
  ~PresetFile() { CloseFileSource(&file); }
};

// The checks run from shallow to deep: open (capped at kSettingsFileMaxBytes), the version field
// alone, the product that version implies, then a full parse. The first failure leaves one message
// in *error and returns false; on success both members of *preset are filled.
bool LoadPreset(const std::string& path, PresetFile* preset, std::string* error) {
  const IoStatus opened = OpenFileSource(&preset->file, path.c_str(), kSettingsFileMaxBytes);
  // errno is saved at once, before PlatformFileExists and the string building below can change it.
  const int openError = errno;
  if (opened == kIoCannotOpen) {
    // Pipes, devices and folders are refused at once rather than waited on.
    if (PlatformFileExists(path.c_str()) && !PlatformIsRegularFile(path.c_str()))
      *error = path + " is not a regular file";
    else
      *error = "cannot open " + path + ": " + std::strerror(openError);
    return false;
  }
  // Any other status than kIoOk or kIoCannotOpen is reported as unreadable or over the size cap.
  if (opened != kIoOk) {
    *error = path + " is not a settings file: it cannot be read or is longer than " +
             std::to_string(kSettingsFileMaxBytes) + " bytes";
    return false;
  }
  int32_t version = 0;
  SettingsProduct product;
  // The version is peeked before parsing because the product, and so the layout ParseSettingsFile
  // must be told, follows from it.
  if (!PeekSettingsVersion(preset->file.source, &version)) {
    *error = path + " is not a settings file: it is shorter than its version field";
    return false;
  }
  if (!SettingsProductOfVersion(version, &product)) {
    *error = path + " is not a settings file: unknown format version " + std::to_string(version) +
             " (Velvet Hue writes 190 to 193, Grain Wreck 200)";
    return false;
  }
  // The side of a raw block is read as declared, as a plug-in with its thumbnail does.
  if (!ParseSettingsFile(&preset->file.source, product, true, &preset->contents)) {
    *error = path + " is not a whole " + InfoOf(product).productName +
             " settings file (format version " + std::to_string(version) +
             "): it ends before its last field or a thumbnail block runs past its end";
    return false;
  }
  return true;
}

// The file field behind a slot of the parameter table; false for a slot the file has no
// value for (vibrance before version 193).
bool FileValueOfSlot(const SettingsFileFields& f, SettingsSlot slot, int32_t* value) {
  // spareInt4 and productChoice read the same file field: a product that gives that spare its own
  // choice names it through productChoice. Vibrance is the only slot that can be absent. The final
  // false is reached only by a value outside the listed enumerators.
  switch (slot) {
    case SettingsSlot::glueMode: *value = f.glueMode; return true;
    case SettingsSlot::spareInt1: *value = f.spareInt1; return true;
    case SettingsSlot::spareInt2: *value = f.spareInt2; return true;
    case SettingsSlot::spareInt3: *value = f.spareInt3; return true;
    case SettingsSlot::spareInt4:
    case SettingsSlot::productChoice: *value = f.spareInt4; return true;
    case SettingsSlot::spareInt5: *value = f.spareInt5; return true;
    case SettingsSlot::spareInt6: *value = f.spareInt6; return true;
    case SettingsSlot::spareInt7: *value = f.spareInt7; return true;
    case SettingsSlot::spareInt8: *value = f.spareInt8; return true;
    case SettingsSlot::spareInt9: *value = f.spareInt9; return true;
    case SettingsSlot::parameter1: *value = f.parameters[0]; return true;
    case SettingsSlot::parameter2: *value = f.parameters[1]; return true;
    case SettingsSlot::parameter3: *value = f.parameters[2]; return true;
    case SettingsSlot::parameter4: *value = f.parameters[3]; return true;
    case SettingsSlot::vibrance: *value = f.vibrance; return f.hasVibrance;
  }
  return false;
}

// ---- show ----------------------------------------------------------------------------------

std::string Hundredths(int32_t hundredths) {
  // The value is widened to 64 bits before negation, so -2147483648 cannot overflow. The sign is
  // printed apart from the digits, so -5 gives "-0.05" (5 / 100 = 0, 5 % 100 = 5), where printing
  // quotient and remainder directly would give "0.-5"; 12345 gives "123.45".
  const bool negative = hundredths < 0;
  const int64_t magnitude = negative ? -int64_t(hundredths) : int64_t(hundredths);
  char text[32];
  std::snprintf(text, sizeof text, "%s%" PRId64 ".%02" PRId64, negative ? "-" : "",
                magnitude / 100, magnitude % 100);
  return text;
}


// One line of the report: a field's name, its value as JSON, and a label for
// enumerated values (empty for none).
struct ShownField {
  std::string name;
  std::string value;
  std::string label;
};

// A slot found in the product's parameter table shows under that row's name; any other slot shows
// under the spare name given.
std::string NameOfSlot(const ProductInfo& product, SettingsSlot slot, const char* spareName) {
  const ParameterDef* row = FindParameterBySlot(product, slot);
  return row ? row->name : spareName;
}

std::string LabelOf(const ProductInfo& product, SettingsSlot slot, int32_t value) {
  // Only the glue mode and, for a product with its own enumerators, the product choice get labels.
  // Both are 1-based, so value 1 names enumerator 0. Values out of range get a fixed text instead
  // of being used as an index.
  if (slot == SettingsSlot::glueMode)
    return value >= 1 && value <= kGlueModeCount ? GlueModeName(value) : "not a glue mode";
  if (slot == SettingsSlot::productChoice && product.ownEnumerators)
    return value >= 1 && value <= product.ownEnumeratorCount ? product.ownEnumerators[value - 1].name
                                                            : "not a choice";
  return "";
}

// Every field in file order, under the product's scripting names where the product has
// them (the parameters, glue, colors, vibrance) and the spare names otherwise.
std::vector<ShownField> FieldsInFileOrder(const ProductInfo& product, const SettingsFileFields& f) {
  std::vector<ShownField> shown;
  // The result of FileValueOfSlot is ignored here, so a slot the file lacks would show 0. That is
  // why vibrance is asked for only when hasVibrance is set.
  auto slotField = [&](SettingsSlot slot, const char* spareName) {
    int32_t value = 0;
    FileValueOfSlot(f, slot, &value);
    shown.push_back({NameOfSlot(product, slot, spareName), std::to_string(value),
                     LabelOf(product, slot, value)});
  };
  slotField(SettingsSlot::glueMode, "glueMode");
  slotField(SettingsSlot::spareInt1, "spareInt1");
  slotField(SettingsSlot::spareInt2, "spareInt2");
  slotField(SettingsSlot::spareInt3, "spareInt3");
  // The fourth spare field is shown once: under the product choice's name when the table has that
  // slot, and as spareInt4 otherwise.
  if (FindParameterBySlot(product, SettingsSlot::productChoice))
    slotField(SettingsSlot::productChoice, "spareInt4");
  else
    slotField(SettingsSlot::spareInt4, "spareInt4");
  slotField(SettingsSlot::spareInt5, "spareInt5");
  slotField(SettingsSlot::parameter1, "parameter1");
  slotField(SettingsSlot::parameter2, "parameter2");
  slotField(SettingsSlot::parameter3, "parameter3");
  slotField(SettingsSlot::parameter4, "parameter4");
  slotField(SettingsSlot::spareInt6, "spareInt6");
  // The spare reals are stored as hundredths and are shown with two decimals through Hundredths.
  for (int i = 0; i < 3; ++i)
    shown.push_back({"spareReal" + std::to_string(i + 1), Hundredths(f.spareRealHundredths[i]), ""});
  std::string words;
  // The words become a JSON array: words 3 and 40 give "[3, 40]", and no words give "[]".
  for (uint16_t word : f.spareWords) words += (words.empty() ? "" : ", ") + std::to_string(word);
  shown.push_back({"spareWords", "[" + words + "]", ""});
  slotField(SettingsSlot::spareInt7, "spareInt7");
  slotField(SettingsSlot::spareInt8, "spareInt8");
  slotField(SettingsSlot::spareInt9, "spareInt9");
  if (f.hasVibrance) slotField(SettingsSlot::vibrance, "vibrance");
  return shown;
}

// Kind 0 means no picture and kind 1 a JPEG stream. Any other kind is shown with its number.
std::string KindName(int32_t kind) {
  return kind == 0 ? "none" : kind == 1 ? "JPEG" : "unknown kind " + std::to_string(kind);
}

std::string SizeText(const SettingsThumbnailBlock& b) {
  std::string text = std::to_string(b.declaredWidth) + " x " + std::to_string(b.declaredHeight);
  // The read size is added only where it differs from the declared one. A block declared 128 x 150
  // with side 128 and clampedHeight 100 shows as "128 x 150 (read as 128 x 100)".
  if (b.side != b.declaredWidth || b.clampedHeight != b.declaredHeight)
    text += " (read as " + std::to_string(b.side) + " x " + std::to_string(b.clampedHeight) + ")";
  return text;
}

std::string RawThumbnailText(const SettingsThumbnailBlock& raw) {
  if (!raw.present) return "none";
  return "square of side " + std::to_string(raw.side) + ", declared " + SizeText(raw) + ", " +
         std::to_string(raw.length) + " bytes";
}

std::string JpegThumbnailText(const SettingsFileContents& c) {
  if (!c.hasJpegBlock) return "no JPEG block in this version";
  const SettingsThumbnailBlock& jpeg = c.jpeg;
  if (!jpeg.present) return "none";
  std::string text = KindName(jpeg.kind) + ", " + SizeText(jpeg) + ", " +
                     std::to_string(jpeg.length) + " bytes";
  // A JPEG block is marked skipped when its kind is not 1. A null bytes pointer is reported as a
  // stream over kJpegBlockLimit.
  if (jpeg.kind != 1)
    text += " (skipped)";
  else if (!jpeg.bytes)
    text += " (longer than " + std::to_string(kJpegBlockLimit) + " bytes: skipped)";
  return text;
}

std::string BlockJson(const SettingsThumbnailBlock& b, bool jpeg) {
  // An absent block is written as kind 0 in the JPEG shape, matching KindName's "none", and as
  // present false in the raw shape. The skipped flag is emitted only for the JPEG block and is
  // true whenever bytes is null.
  if (!b.present) return jpeg ? "{\"kind\": 0}" : "{\"present\": false}";
  std::string json = jpeg ? "{\"kind\": " + std::to_string(b.kind) + ", \"kindName\": " +
                                JsonQuoted(KindName(b.kind)) + ", "
                          : "{\"present\": true, ";
  json += "\"width\": " + std::to_string(b.declaredWidth) +
          ", \"height\": " + std::to_string(b.declaredHeight) +
          ", \"readWidth\": " + std::to_string(b.side) +
          ", \"readHeight\": " + std::to_string(b.clampedHeight) +
          ", \"length\": " + std::to_string(b.length);
  if (jpeg) json += std::string(", \"skipped\": ") + (b.bytes ? "false" : "true");
  return json + "}";
}

std::string ShowText(const std::string& path, const PresetFile& preset) {
  const SettingsFileContents& c = preset.contents;
  const ProductInfo& product = InfoOf(c.product);
  std::string text = path + ": " + product.productName + " settings, format version " +
                     std::to_string(c.fields.formatVersion) + "\n";
  // Names are left-aligned in 15 columns after two spaces. The 24-byte buffer holds at most 23
  // characters, so a name longer than 20 is cut short by snprintf rather than overflowing.
  auto line = [&text](const std::string& name, const std::string& value) {
    char padded[24];
    std::snprintf(padded, sizeof padded, "  %-15s ", name.c_str());
    text += padded + value + "\n";
  };
  for (const ShownField& field : FieldsInFileOrder(product, c.fields)) {
    // The raw thumbnail line goes just before the field shown as spareInt9 and the JPEG line just
    // after it; both depend on that exact shown name.
    if (field.name == "spareInt9") line("raw thumbnail", RawThumbnailText(c.raw));
    std::string value = field.value;
    // The brackets of the JSON array are dropped for the plain-text report, so "[3, 40]" prints as
    // "3, 40".
    if (field.name == "spareWords") value = value.substr(1, value.size() - 2);
    line(field.name, value + (field.label.empty() ? "" : " (" + field.label + ")"));
    if (field.name == "spareInt9") line("thumbnail", JpegThumbnailText(c));
  }
  // Only the text report carries this note; the JSON report simply has no vibrance field.
  if (c.product == SettingsProduct::kVelvetHue && !c.fields.hasVibrance)
    line("vibrance", "not in this version (an Open keeps its default)");
  return text;
}

std::string ShowJson(const std::string& path, const PresetFile& preset) {
  const SettingsFileContents& c = preset.contents;
  const ProductInfo& product = InfoOf(c.product);
  std::string json = "{\n  \"file\": " + JsonQuoted(path) + ",\n  \"product\": " +
                     JsonQuoted(product.productName) + ",\n  \"formatVersion\": " +
                     std::to_string(c.fields.formatVersion) + ",\n  \"fields\": {";
  std::string labels;
  bool first = true;
  for (const ShownField& field : FieldsInFileOrder(product, c.fields)) {
    // Field values are already JSON (an integer, a two-decimal number or an array), so only the
    // names are quoted. Labels are collected into a separate object keyed by the same names.
    json += std::string(first ? "\n" : ",\n") + "    " + JsonQuoted(field.name) + ": " + field.value;
    first = false;
    if (!field.label.empty())
      labels += std::string(labels.empty() ? "" : ", ") + JsonQuoted(field.name) + ": " +
                JsonQuoted(field.label);
  }
  json += "\n  },\n  \"labels\": {" + labels + "},\n";
  json += "  \"rawThumbnail\": " + BlockJson(c.raw, false) + ",\n";
  // thumbnail is null when the format version has no JPEG block at all. This is distinct from a
  // block that is present but absent, which is written as kind 0.
  json += "  \"thumbnail\": " + (c.hasJpegBlock ? BlockJson(c.jpeg, true) : std::string("null")) + "\n}\n";
  return json;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "filterhost preset: %s\n", message.c_str());
  return kExitFailed;
}

// Unlike Fail, this also prints the full usage text after the message and returns status 2.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "filterhost preset: %s\n%s", message.c_str(), PresetUsage());
  return kExitUsage;
}

int RunShow(const std::vector<std::string>& args) {
  std::string path;
  bool json = false;
  for (const std::string& arg : args) {
    // Any argument longer than one character that starts with '-' is an option, so a lone "-" is
    // taken as a file name. A second file name is a usage error.
    if (arg == "--json")
      json = true;
    else if (arg.size() > 1 && arg[0] == '-')
      return UsageError("unknown option '" + arg + "'");
    else if (path.empty())
      path = arg;
    else
      return UsageError("more than one file given");
  }
  if (path.empty()) return UsageError("show needs a settings file");
  PresetFile preset;
  std::string error;
  if (!LoadPreset(path, &preset, &error)) return Fail(error);
  const std::string report = json ? ShowJson(path, preset) : ShowText(path, preset);
  // The report is written in full only after the file has loaded, so a failed load prints nothing
  // to stdout.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return kExitOk;
}

int RunThumbnail(const std::vector<std::string>& args) {
  // There must be exactly two positional arguments. The output extension is checked before the
  // settings file is read, so a bad output name fails with status 2 without opening anything.
  if (args.size() != 2) return UsageError("thumbnail needs a settings file and an output image");
  const std::string& path = args[0];
  const std::string& out = args[1];
  if (ImageFormatFromPath(out) == ImageFileFormat::kUnknown)
    return UsageError("unknown output extension in '" + out + "'");
  PresetFile preset;
  std::string error;
  if (!LoadPreset(path, &preset, &error)) return Fail(error);
  const SettingsFileContents& c = preset.contents;
  if (!c.hasJpegBlock || !c.jpeg.present || c.jpeg.kind != 1)
    return Fail(path + " has no JPEG thumbnail");
  // A JPEG block with a null bytes pointer is one the plug-ins do not read, and it is refused the
  // same way here.
  if (!c.jpeg.bytes)
    return Fail(path + ": the thumbnail is longer than " + std::to_string(kJpegBlockLimit) +
                " bytes; the plug-ins skip it");

  const uint8_t* stream = c.jpeg.bytes;
  const size_t length = size_t(c.jpeg.length);
  int32_t width = 0, height = 0, components = 0;
  // The header is read first so the buffer can be sized. Sides outside 1..kLargestThumbnailSide
  // are refused before allocation, which bounds the RGBA buffer at 4096 x 4096 x 4 bytes.
  if (!ReadJpegHeader(stream, length, &width, &height, &components))
    return Fail(path + ": the thumbnail is not a JPEG stream that can be read");
  if (width < 1 || height < 1 || width > kLargestThumbnailSide || height > kLargestThumbnailSide)
    return Fail(path + ": the thumbnail claims " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels, which no thumbnail has");
  FileImage rgba;
  if (!AllocateFileImage(&rgba, width, height, 4, 8, &error)) return Fail(error);
  const JpegPixels pixels = {rgba.samples.data(), width, height, 4};
  if (!DecompressJpeg(stream, length, pixels))
    return Fail(path + ": the thumbnail could not be decoded");

  // A JPEG has no alpha: the picture is written as RGB.
  FileImage rgb;
  if (!AllocateFileImage(&rgb, width, height, 3, 8, &error)) return Fail(error);
  // pixelCount is at most 4096 x 4096, so it fits a size_t. Each RGBA pixel's first three samples
  // are copied in order and the fourth is dropped: pixel 2 reads samples 8 to 10 and writes 6 to
  // 8.
  for (size_t i = 0, pixelCount = size_t(width) * size_t(height); i < pixelCount; ++i)
    for (int channel = 0; channel < 3; ++channel) rgb.samples[3 * i + channel] = rgba.samples[4 * i + channel];
  if (!WriteImageFile(out, rgb, &error)) return Fail(error);
  return kExitOk;
}

}  // namespace

const char* PresetUsage() {
  return "usage: filterhost preset show FILE [--json]\n"
         "       filterhost preset thumbnail FILE OUT.png\n"
         "\n"
         "Reads a settings file of Velvet Hue (.q04; format versions 190 to 193) or Grain\n"
         "Wreck (.q06; version 200): a preset, the cached last-used settings, an undo file\n"
         "or a memory dot. The product is known from the format version.\n"
         "\n"
         "  show       every field by name in file order: the glue mode, the product's\n"
         "             parameters by their scripting names, the spare fields (spare reals\n"
         "             with two decimals), and the thumbnail blocks' kind, size and length\n"
         "  --json     the same as JSON\n"
         "  thumbnail  decodes the JPEG thumbnail and writes it as an RGB image (.png, or\n"
         "             any output format `convert` knows)\n"
         "\n"
         "Exit status: 0 done, 1 not a whole settings file (unknown version, truncated, a\n"
         "block past its end), no thumbnail, or a write failed; 2 usage error.\n";
}

int RunPresetCommand(const std::vector<std::string>& args) {
  // Only the arguments after the sub-command are searched for a help flag. A help flag there
  // prints the usage with status 0, even when the sub-command name is unknown.
  if (args.empty()) return UsageError("needs show or thumbnail");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& arg : rest)
    if (arg == "--help" || arg == "-h") {
      std::fputs(PresetUsage(), stdout);
      return kExitOk;
    }
  if (args[0] == "show") return RunShow(rest);
  if (args[0] == "thumbnail") return RunThumbnail(rest);
  return UsageError("unknown preset command '" + args[0] + "'");
}

bool PresetParameters(const std::string& path, const ProductInfo& product,
                      std::vector<std::pair<std::string, std::string>>* params,
                      std::string* error) {
  PresetFile preset;
  if (!LoadPreset(path, &preset, error)) return false;
  const ProductInfo& fileProduct = InfoOf(preset.contents.product);
  // Products are compared by table address, since InfoOf returns one of the two shared tables.
  if (&fileProduct != &product) {
    *error = path + " is a " + fileProduct.productName + " settings file, but the module is " +
             product.productName;
    return false;
  }
  // Pairs come out in the order of the parameter table. Only rows flagged kParamNamed, and whose
  // slot the file's version holds, are emitted.
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    int32_t value = 0;
    if (!(row.flags & kParamNamed) || !FileValueOfSlot(preset.contents.fields, row.slot, &value))
      continue;
    // As the modules load a file: a value outside its range takes the default.
    if (value < row.minimum || value > row.maximum) {
      std::fprintf(stderr, "filterhost: note: %s holds %s %" PRId32 ", outside %" PRId32
                   "..%" PRId32 "; it takes its default %" PRId32 "\n", path.c_str(), row.name,
                   value, row.minimum, row.maximum, row.resetValue);
      // With a range of 0..100 and a reset value of 50, a stored 150 prints the note and is passed
      // on as 50.
      value = row.resetValue;
    }
    params->push_back({row.name, std::to_string(value)});
  }
  return true;
}

// Preset save and open, and the one-file-dialog-at-a-time rule.
#include "ui/preset_commands.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "presets/settings_io.h"
#include "presets/temp_files.h"
#include "product_info/product_info.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_table.h"

namespace {

bool gFileDialogOpen = false;

void SetName(const char* name) {
  std::memset(gSettings->settingsName, 0, sizeof gSettings->settingsName);
  std::snprintf(gSettings->settingsName, sizeof gSettings->settingsName, "%s", name);
}

FileRequest PresetFileRequest(bool save, const char* title, const char* folder) {
  static char description[64], pattern[16];
  std::snprintf(description, sizeof description, "%s presets (*%s)", ThisProduct().productName,
                SettingsFileExtension());
  std::snprintf(pattern, sizeof pattern, "*%s", SettingsFileExtension());
  FileRequest request = {};
  request.save = save;
  request.title = title;
  request.filterDescription = description;
  request.filterPattern = pattern;
  request.folder = folder;
  request.proposedName = "";
  request.withPresetPreview = !save;
  return request;
}

}  // namespace

bool ChooseFileOnce(DialogView* view, const FileRequest& request, char* path, size_t capacity) {
  if (gFileDialogOpen || capacity == 0) return false;
  gFileDialogOpen = true;
  const bool chosen = view->ChooseFile(request, path, capacity);
  gFileDialogOpen = false;
  if (!chosen) path[0] = 0;
  return chosen && path[0] != 0;
}

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void RememberFolder(const char* path, char* folder) {
  const size_t length = size_t(FileNameOf(path) - path);
  if (length >= size_t(kSettingsTextSize)) return;
  std::memset(folder, 0, kSettingsTextSize);
  std::memcpy(folder, path, length);
}

namespace {

bool EndsWithExtension(const char* name, const char* extension) {
  const size_t n = std::strlen(name), e = std::strlen(extension);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - e + i])) !=
        std::tolower(static_cast<unsigned char>(extension[i])))
      return false;
  return true;
}

}  // namespace

void NormalisePresetName(const char* name, char* normalised, size_t capacity) {
  char base[kSettingsTextSize];
  if (name[0] == 0)
    std::snprintf(base, sizeof base, "%s settings", ThisProduct().productName);
  else
    std::snprintf(base, sizeof base, "%s", name);
  // Only the product's own extension comes off: "my.look" is a name, not "my" with an
  // extension, and must not lose its ".look".
  const char* extension = SettingsFileExtension();
  if (EndsWithExtension(base, extension)) base[std::strlen(base) - std::strlen(extension)] = 0;
  // A name too long for the extension is cut so that the extension always fits.
  const size_t room = capacity > std::strlen(extension) ? capacity - std::strlen(extension) - 1 : 0;
  if (std::strlen(base) > room) base[room] = 0;
  std::snprintf(normalised, capacity, "%s%s", base, extension);
}

void SavePreset(DialogView* view) {
  CaptureThumbnail(gState);
  const char* extension = SettingsFileExtension();
  char name[kSettingsTextSize];
  NormalisePresetName(gSettings->settingsName, name, sizeof name);
  // The save dialog adds the extension to a name typed without one; a name with a dot
  // of its own is proposed whole, since the dialog would take its dot for an extension.
  char proposed[kSettingsTextSize];
  std::snprintf(proposed, sizeof proposed, "%s", name);
  proposed[std::strlen(proposed) - std::strlen(extension)] = 0;
  if (std::strchr(proposed, '.')) std::snprintf(proposed, sizeof proposed, "%s", name);

  char path[kPathMax];
  FileRequest request = PresetFileRequest(true, "Save a settings file", gSettings->settingsFolder);
  request.proposedName = proposed;
  // A cancelled dialog changes nothing, the name line included.
  if (ChooseFileOnce(view, request, path, sizeof path)) {
    // Whatever the user typed, a preset ends in the product's extension, or Open and the
    // presets page would never see it.
    if (!EndsWithExtension(path, extension)) {
      if (std::strlen(path) + std::strlen(extension) >= sizeof path) {
        view->ReportProblem("The settings file name is too long.");
        return;
      }
      std::strcat(path, extension);
    }
    RememberFolder(path, gSettings->settingsFolder);
    SetName(FileNameOf(path));
    const IoStatus saved = SaveSettingsFile(path, gSettings, gState);
    if (saved != kIoOk) {
      char problem[kPathMax + 64];
      std::snprintf(problem, sizeof problem, "The settings could not be saved as \"%s\"%s", path,
                    saved == kIoReadOnly ? ": the file is read-only." : ".");
      view->ReportProblem(problem);
    }
  }
  view->PaintControl(kIdSettingsName);
}

// Reset values first, so that fields an older file lacks keep their defaults; the file
// is read into a copy, so one that cannot be read changes nothing.
bool OpenPreset(DialogView* view) {
  BlankThumbnail(gState);
  char path[kPathMax];
  const FileRequest request = PresetFileRequest(false, "Open a settings file", gSettings->settingsFolder);
  if (!ChooseFileOnce(view, request, path, sizeof path)) return false;
  RememberFolder(path, gSettings->settingsFolder);
  SettingsRecord loaded;
  std::memcpy(static_cast<void*>(&loaded), gSettings, sizeof loaded);
  ResetParameters(&loaded);
  const SettingsLoadResult result = LoadSettingsFile(path, kLoadAll, &loaded, gState);
  if (result.status != kIoOk) {
    char problem[kPathMax + 64];
    std::snprintf(problem, sizeof problem, "\"%s\" could not be read as %s settings.", path,
                  ThisProduct().productName);
    view->ReportProblem(problem);
    return false;
  }
  CopyParameterFields(gSettings, loaded);
  SetName(FileNameOf(path));
  SettingsToControls(view);
  view->PaintControl(kIdSettingsName);
  return true;
}

bool ChoosePresetFile(DialogView* view, const char* title, char* folderField, char* path,
                      size_t capacity) {
  const FileRequest request = PresetFileRequest(false, title, folderField);
  if (!ChooseFileOnce(view, request, path, capacity)) return false;
  RememberFolder(path, folderField);
  return true;
}

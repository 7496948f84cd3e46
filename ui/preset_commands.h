// Saving and opening presets from the dialog, and the file dialogs every export asks
// through: one file dialog at a time, the folders remembered in the settings record.
#pragma once

#include <cstddef>

#include "ui/dialog_view.h"

// Asks the view for a file unless a file dialog is open already (a second request then
// returns false at once, as if cancelled).
bool ChooseFileOnce(DialogView* view, const FileRequest& request, char* path, size_t capacity);

// The Save button: a fresh thumbnail, the name normalised to carry the product's
// extension, the save dialog proposing it without the extension, then the file written
// into the chosen folder, which is remembered.
void SavePreset(DialogView* view);
// The Load button: the previewing open dialog; the chosen preset's values over reset
// values. True when settings were loaded (the dialog then renders them).
bool OpenPreset(DialogView* view);
// The previewing open dialog on its own: true with the chosen path, whose folder (with
// its separator) goes into `folderField` (kSettingsTextSize bytes). Nothing is loaded.
bool ChoosePresetFile(DialogView* view, const char* title, char* folderField, char* path,
                      size_t capacity);

// Text helpers shared by the file commands.
const char* FileNameOf(const char* path);
// `folder` (kSettingsTextSize bytes) = the path up to and including its last separator.
void RememberFolder(const char* path, char* folder);
// The preset name the save dialog proposes: empty becomes "<product> settings", the
// extension (from the last ".") is removed and the product's extension appended.
void NormalisePresetName(const char* name, char* normalised, size_t capacity);

// Saving and opening presets from the dialog, and the file dialogs every export asks
// through: one file dialog at a time, the folders remembered in the settings record.
#pragma once

#include <cstddef>

#include "ui/dialog_view.h"

// Asks the view for a file unless a file dialog is open already (a second request then
// returns false at once, as if cancelled).
bool ChooseFileOnce(DialogView* view, const FileRequest& request, char* path, size_t capacity);

// The Save button: a fresh thumbnail, the save dialog proposing the settings name
// without the product's extension (whole when the name has a dot of its own), then the
// file written into the chosen folder, which is remembered, always with the product's
// extension. The name line takes the file's name; a cancelled dialog changes nothing.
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
// A preset's file name from a settings name: empty becomes "<product> settings", and the
// product's extension is appended unless the name ends in it already.
void NormalisePresetName(const char* name, char* normalised, size_t capacity);

// The system's file dialogs for the dialog's file requests.
#pragma once

#include <windows.h>

#include <cstddef>

#include "ui/dialog_view.h"

enum FileDialogAnswer { kFileCancelled, kFileChosen, kFilePathTooLong };

// Shows the open or save dialog the request asks for, owned by `owner` and centred over
// it; an open dialog for presets carries the thumbnail panel when the module has its
// template. The chosen path goes into `path`.
FileDialogAnswer RunFileDialog(HWND owner, const FileRequest& request, char* path, size_t capacity);

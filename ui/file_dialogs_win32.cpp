// The system's open and save dialogs as the dialog asks for them: centred over their
// owner, and for presets an open dialog with a panel that shows the thumbnail of the
// preset under the selection, so that a folder of presets can be browsed by eye.
#include "ui/file_dialogs_win32.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "platform/win32_bitmaps.h"
#include "presets/settings_io.h"
#include "presets/temp_files.h"
#include "render/image_sampling.h"
#include "render/state_record.h"
#include "render/tiled_image.h"

namespace {

constexpr int kPreviewPanel = 123;
constexpr size_t kPathLimit = 260;

HINSTANCE Instance() { return static_cast<HINSTANCE>(HostDllInstance()); }

// The panel's picture: the thumbnail stretched to the panel (not letterboxed).
void PaintPresetPreview(HWND window, const RECT& panel) {
  const StateRecord* state = gState;
  if (!state || !state->thumbnail.valid || !state->thumbnailWidth || !state->thumbnailHeight) return;
  const int width = panel.right - panel.left, height = panel.bottom - panel.top;
  if (width <= 0 || height <= 0) return;
  TiledImage stretched{};
  if (!NewTiledImage(&stretched, width, height, kTiledRgba8, kTiledNoPyramid)) return;
  CopyImage(&state->thumbnail, &stretched);
  std::vector<uint32_t> rows(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, TiledPixelAt(&stretched, 0, x, y), 4);
      // Red in the top byte of the image's word; the bitmap wants blue in the lowest.
      rows[size_t(y) * width + x] = ((word >> 24) & 0xFF) << 16 | ((word >> 16) & 0xFF) << 8 | ((word >> 8) & 0xFF);
    }
  FreeTiledImage(&stretched);
  BITMAPINFO info = TopDownBitmapInfo(width, height, 32);
  HDC dc = GetDC(window);
  SetDIBitsToDevice(dc, panel.left, panel.top, DWORD(width), DWORD(height), 0, 0, 0, UINT(height),
                    rows.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(window, dc);
}

RECT PanelRect(HWND hookDialog) {
  RECT panel = {0, 0, 0, 0};
  HWND control = GetDlgItem(hookDialog, kPreviewPanel);
  if (!control) return panel;
  GetWindowRect(control, &panel);
  MapWindowPoints(nullptr, hookDialog, reinterpret_cast<POINT*>(&panel), 2);
  InflateRect(&panel, -1, -1);  // inside its frame
  return panel;
}

bool NamesAPreset(const char* path) {
  // The product's extension anywhere in the path, in any letter case.
  const char* extension = SettingsFileExtension();  // ".q04" or ".q06"
  const size_t length = std::strlen(extension);
  for (const char* at = path; *at; ++at) {
    size_t i = 0;
    while (i < length && at[i] && (at[i] | 0x20) == (extension[i] | 0x20)) ++i;
    if (i == length) return true;
  }
  return false;
}

// The file dialog over its owner (the desktop without one), its top-left corner kept
// on the screen.
void CentreOverOwner(HWND fileDialog) {
  HWND owner = GetWindow(fileDialog, GW_OWNER);
  RECT area, box;
  if (owner)
    GetWindowRect(owner, &area);
  else
    GetWindowRect(GetDesktopWindow(), &area);
  GetWindowRect(fileDialog, &box);
  int x = area.left + ((area.right - area.left) - (box.right - box.left)) / 2;
  int y = area.top + ((area.bottom - area.top) - (box.bottom - box.top)) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(fileDialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT_PTR CALLBACK FileDialogHook(HWND hookDialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_NOTIFY: {
      const OFNOTIFYA* notice = reinterpret_cast<const OFNOTIFYA*>(lParam);
      if (notice->hdr.code == CDN_INITDONE) {
        CentreOverOwner(GetParent(hookDialog));
      } else if (notice->hdr.code == CDN_SELCHANGE && GetDlgItem(hookDialog, kPreviewPanel)) {
        char path[kPathLimit + 1] = {};
        const LRESULT length = SendMessageA(GetParent(hookDialog), CDM_GETFILEPATH, kPathLimit,
                                            reinterpret_cast<LPARAM>(path));
        if (length <= 0 || length > LRESULT(kPathLimit)) return 0;  // a longer path is ignored
        const RECT panel = PanelRect(hookDialog);
        BlankThumbnail(gState);
        PaintPresetPreview(hookDialog, panel);
        if (NamesAPreset(path)) {
          LoadSettingsFile(path, kLoadThumbnailOnly, gSettings, gState);
          PaintPresetPreview(hookDialog, panel);
        }
      }
      return 0;
    }
    case WM_PAINT:
      if (GetDlgItem(hookDialog, kPreviewPanel)) {
        // The dialog paints its own controls first; the picture goes over the panel.
        DefWindowProcA(hookDialog, message, 0, 0);
        PaintPresetPreview(hookDialog, PanelRect(hookDialog));
        return 1;
      }
      return 0;
  }
  return 0;
}

}  // namespace

FileDialogAnswer RunFileDialog(HWND owner, const FileRequest& request, char* path, size_t capacity) {
  char filter[512] = {};
  const int described = std::snprintf(filter, sizeof filter - 2, "%s%c%s", request.filterDescription, 0,
                                       request.filterPattern);
  if (described < 0 || described >= int(sizeof filter - 2)) return kFileCancelled;
  const char* pattern = request.filterPattern ? request.filterPattern : "";
  const char* extension =
      std::strncmp(pattern, "*.", 2) == 0 && std::strcmp(pattern, "*.*") != 0 ? pattern + 2 : nullptr;
  char chosen[MAX_PATH * 4] = {};
  std::snprintf(chosen, sizeof chosen, "%s", request.proposedName ? request.proposedName : "");
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.hInstance = Instance();
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = chosen;
  dialog.nMaxFile = sizeof chosen;
  dialog.lpstrInitialDir = request.folder && request.folder[0] ? request.folder : nullptr;
  dialog.lpstrTitle = request.title;
  dialog.lpstrDefExt = extension;
  dialog.lpfnHook = FileDialogHook;
  dialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                 OFN_NOCHANGEDIR | (request.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  // Without the panel's template the open dialog still works, without the panel.
  if (request.withPresetPreview && FindResourceA(Instance(), "FANCY_OPEN4", MAKEINTRESOURCEA(5))) {
    dialog.Flags |= OFN_ENABLETEMPLATE;
    dialog.lpTemplateName = "FANCY_OPEN4";
  }
  const BOOL confirmed = request.save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
  if (!confirmed) return kFileCancelled;
  if (std::strlen(chosen) + 1 > capacity) return kFilePathTooLong;
  std::memcpy(path, chosen, std::strlen(chosen) + 1);
  return kFileChosen;
}

// The Win32 dialogs of the shell: the About box and the refusal boxes, and where every
// dialog is placed.
#include <windows.h>

#include "host/host_services.h"
#include "ui/dialogs.h"
#include "ui/dialogs_win32.h"

void PlaceDialog(HWND dialog) {
  // Over the owner's client area (the desktop without one): centred across, a third
  // down, and kept on the screen.
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT area;
  if (owner) {
    GetClientRect(owner, &area);
    MapWindowPoints(owner, nullptr, reinterpret_cast<POINT*>(&area), 2);
  } else {
    GetClientRect(GetDesktopWindow(), &area);
  }
  RECT box;
  GetWindowRect(dialog, &box);
  const int width = box.right - box.left, height = box.bottom - box.top;
  int captionButton = GetSystemMetrics(SM_CXSIZE);
  if (!(GetWindowLongPtrA(dialog, GWL_STYLE) & WS_SYSMENU)) captionButton -= captionButton / 3;
  const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  int x = area.left + (areaWidth > width ? areaWidth - width : 0) / 2 - captionButton;
  int y = area.top + (areaHeight > height ? areaHeight - height : 0) / 3;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  if (x + width > screenWidth) x = screenWidth - width > 0 ? screenWidth - width : 0;
  if (y + height > screenHeight) y = screenHeight - height > 0 ? screenHeight - height : 0;
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

bool gAboutOpen = false;

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      PlaceDialog(dialog);
      gAboutOpen = true;
      return TRUE;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(dialog, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client,
               static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_COMMAND:
      if (HIWORD(wParam) == 0) {
        int id = LOWORD(wParam);
        if (id == 5)
          ShellExecuteA(nullptr, "open", "https://tallowmere.example/", nullptr, nullptr,
                        SW_SHOWNORMAL);
        gAboutOpen = false;
        EndDialog(dialog, id);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      gAboutOpen = false;
      EndDialog(dialog, IDOK);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK RefusalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      PlaceDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == 0) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void ShowAbout() {
  if (gAboutOpen) return;
  DialogBoxParamA(static_cast<HINSTANCE>(HostDllInstance()), "ABOUTBOX", nullptr, AboutProc, 0);
  gAboutOpen = false;
}

void ShowRefusal(const char* resourceName) {
  DialogBoxParamA(static_cast<HINSTANCE>(HostDllInstance()), resourceName, nullptr,
                  RefusalProc, 0);
}

void ResetDialogTransientState() {}

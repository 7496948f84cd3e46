// The Win32 dialogs beside the main one: the About box, the info box with the
// quick-reference picture, the refusal boxes, the PSD progress window, and where every
// dialog is placed.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "host/host_services.h"
#include "product_info/product_info.h"
#include "ui/dialog_report.h"
#include "ui/dialog_view.h"
#include "ui/dialogs.h"
#include "ui/dialogs_win32.h"

namespace {

constexpr int kEmblemBitmap = 136;
constexpr int kMakerNameBitmap = 127;
constexpr int kRefusalIcon = 148;
constexpr int kWebSiteButton = 5;
constexpr int kInfoTimer = 997;
constexpr int kInfoTimerMs = 1000;
constexpr int kProgressPercent = 2;
constexpr char kWebSite[] = "https://tallowmere.example/";

#if defined(TALLOW_PRODUCT_VELVET_HUE)
constexpr int kBannerBitmap = 169;
constexpr int kQuickReferenceBitmap = 174;
#else
constexpr int kBannerBitmap = 174;
constexpr int kQuickReferenceBitmap = 179;
#endif

HINSTANCE Instance() { return static_cast<HINSTANCE>(HostDllInstance()); }

// The open marks and windows of the boxes the main dialog closes when it ends.
bool gAboutOpen = false;
HWND gAboutWindow = nullptr;
bool gInfoOpen = false;
HWND gInfoWindow = nullptr;
HWND gMainDialog = nullptr;  // watched by the info box
DialogView* gUrlOpener = nullptr;

// A picture static shows a bitmap resource; the static does not free what it is given,
// so the picture goes when the dialog does.
void ShowPicture(HWND dialog, int control, int bitmap) {
  HWND picture = GetDlgItem(dialog, control);
  if (!picture) return;
  HBITMAP loaded = LoadBitmapA(Instance(), MAKEINTRESOURCEA(bitmap));
  if (!loaded) return;
  HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
      SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(loaded)));
  if (previous) DeleteObject(previous);
}

void ReleasePicture(HWND dialog, int control) {
  HWND picture = GetDlgItem(dialog, control);
  if (!picture) return;
  HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, 0));
  if (previous) DeleteObject(previous);
}

BOOL FillWhite(HWND dialog, WPARAM wParam) {
  RECT client;
  GetClientRect(dialog, &client);
  FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  return TRUE;
}

// The box grows to hold its picture with the same margin all round: dialog units
// become pixels by the font the system has, and a font other than the one the
// template was drawn for would cut the picture off.
void FitAroundPicture(HWND dialog, int control) {
  HWND picture = GetDlgItem(dialog, control);
  if (!picture) return;
  RECT placed;
  GetWindowRect(picture, &placed);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
  RECT client;
  GetClientRect(dialog, &client);
  RECT wanted = {0, 0, placed.right + placed.left, placed.bottom + placed.top};
  if (wanted.right <= client.right && wanted.bottom <= client.bottom) return;
  if (wanted.right < client.right) wanted.right = client.right;
  if (wanted.bottom < client.bottom) wanted.bottom = client.bottom;
  AdjustWindowRectEx(&wanted, DWORD(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  SetWindowPos(dialog, nullptr, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The About box's picture controls, by their ids in the template.
constexpr int kAboutEmblem = 10, kAboutMakerName = 11, kAboutBanner = 12;

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      // The caption tells which product and version this is; the template says "About".
      char caption[128];
      std::snprintf(caption, sizeof caption, "About %s %s", ThisProduct().productName,
                    TALLOW_VERSION);
      SetWindowTextA(dialog, caption);
      PlaceDialog(dialog);
      ShowPicture(dialog, kAboutEmblem, kEmblemBitmap);
      ShowPicture(dialog, kAboutMakerName, kMakerNameBitmap);
      ShowPicture(dialog, kAboutBanner, kBannerBitmap);
      FitAroundPicture(dialog, kAboutBanner);
      gAboutWindow = dialog;
      gAboutOpen = true;
      return TRUE;
    }
    case WM_ERASEBKGND:
      return FillWhite(dialog, wParam);
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_COMMAND:
      if (HIWORD(wParam) != 0) return FALSE;
      if (LOWORD(wParam) == kWebSiteButton) {
        if (gUrlOpener)
          gUrlOpener->OpenUrl(kWebSite);
        else
          ShellExecuteA(nullptr, "open", kWebSite, nullptr, nullptr, SW_SHOWNORMAL);
      }
      gAboutOpen = false;
      EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      gAboutOpen = false;
      EndDialog(dialog, IDOK);
      return TRUE;
    case WM_DESTROY:
      for (int control : {kAboutEmblem, kAboutMakerName, kAboutBanner}) ReleasePicture(dialog, control);
      gAboutWindow = nullptr;
      return FALSE;
  }
  return FALSE;
}

constexpr int kInfoPicture = 10;


INT_PTR CALLBACK InfoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      gInfoWindow = dialog;
      ShowPicture(dialog, kInfoPicture, kQuickReferenceBitmap);
      FitAroundPicture(dialog, kInfoPicture);
      SetTimer(dialog, kInfoTimer, kInfoTimerMs, nullptr);
      PlaceDialog(dialog);
      return TRUE;
    case WM_ERASEBKGND:
      return FillWhite(dialog, wParam);
    case WM_COMMAND:
      if (HIWORD(wParam) != 0) return FALSE;
      gInfoOpen = false;
      EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_TIMER:
      // The box outlives the main dialog by a second at most.
      KillTimer(dialog, kInfoTimer);
      if (gMainDialog) {
        SetTimer(dialog, kInfoTimer, kInfoTimerMs, nullptr);
      } else {
        gInfoOpen = false;
        EndDialog(dialog, IDOK);
      }
      return TRUE;
    case WM_CLOSE:
      gInfoOpen = false;
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_DESTROY:
      ReleasePicture(dialog, kInfoPicture);
      gInfoWindow = nullptr;
      return FALSE;
  }
  return FALSE;
}

constexpr int kRefusalPicture = 10;

INT_PTR CALLBACK RefusalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      PlaceDialog(dialog);
      // The box comes up before any dialog of ours: its title says which filter refused.
      char caption[96];
      std::snprintf(caption, sizeof caption, "%s: plug-in error", ThisProduct().productName);
      SetWindowTextA(dialog, caption);
      if (HWND icon = GetDlgItem(dialog, kRefusalPicture))
        SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(Instance(), MAKEINTRESOURCEA(kRefusalIcon))), 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == 0) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// ---- the progress window (PSD export, folder walks) ---------------------------------------

HWND gProgressWindow = nullptr;
bool gProgressStopped = false;

INT_PTR CALLBACK ProgressWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      PlaceDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      // Escape (and the close command) ask the export to stop.
      if (LOWORD(wParam) == IDCANCEL) gProgressStopped = true;
      return TRUE;
    case WM_CLOSE:
      gProgressStopped = true;
      return TRUE;
    case WM_SETCURSOR:
      SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
  }
  return FALSE;
}

// Lets the progress window see its messages while the export runs on this thread;
// other windows only repaint. What else arrives stays queued for the dialog's loop.
void PumpProgressMessages() {
  MSG message;
  if (gProgressWindow) {
    while (PeekMessageA(&message, gProgressWindow, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageA(gProgressWindow, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    // Escape goes to whichever of its controls has the focus.
    HWND focus = GetFocus();
    if (focus && IsChild(gProgressWindow, focus)) {
      while (PeekMessageA(&message, focus, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(gProgressWindow, &message)) DispatchMessageA(&message);
    }
  }
  while (PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&message);
  // Timers go on as in any modal loop (the thread's own, a host's among them, and the
  // system's controls'), except the main dialog's: its settle timer would start a
  // preview render inside the export's.
  while (PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) &&
         (!gMainDialog || (message.hwnd != gMainDialog && !IsChild(gMainDialog, message.hwnd))) &&
         PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE))
    DispatchMessageA(&message);
  while (PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

}  // namespace

void PlaceDialog(HWND dialog) {
  // Over the owner's client area (the desktop without one): centred across less a
  // caption button's width, a third of the way down, and kept on the screen.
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

void ShowAbout() {
  if (gAboutOpen) return;
  // The mark is set before the box exists, so that a second request while it opens
  // returns at once too.
  gAboutOpen = true;
  DialogBoxParamA(Instance(), "ABOUTBOX", nullptr, AboutProc, 0);
  gAboutOpen = false;
}

void ShowInfo() {
  if (gInfoOpen) return;
  gInfoOpen = true;
  DialogBoxParamA(Instance(), "GLIMO_INFO_BOX", nullptr, InfoProc, 0);
  gInfoOpen = false;
}

void ShowRefusal(const char* resourceName) {
  DialogBoxParamA(Instance(), resourceName, nullptr, RefusalProc, 0);
}

void SetMainDialogWindow(HWND dialog) { gMainDialog = dialog; }

void SetUrlOpener(DialogView* view) { gUrlOpener = view; }

void CloseAuxWindows() {
  if (gAboutOpen && gAboutWindow) PostMessageA(gAboutWindow, WM_CLOSE, 0, 0);
  if (gInfoOpen && gInfoWindow) PostMessageA(gInfoWindow, WM_CLOSE, 0, 0);
  gAboutOpen = gInfoOpen = false;
}

bool BeginProgressWindow(HWND owner, const char* title) {
  if (gProgressWindow) {
    SetForegroundWindow(gProgressWindow);
    return false;
  }
  gProgressStopped = false;
  gProgressWindow = CreateDialogParamA(Instance(), "MONDO_PROGRESS", owner, ProgressWindowProc, 0);
  if (!gProgressWindow) return true;  // the export runs without a window to show it
  if (title && title[0]) SetWindowTextA(gProgressWindow, title);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(gProgressWindow, SW_SHOW);
  UpdateWindow(gProgressWindow);
  SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
  return true;
}

bool UpdateProgressWindow(double fraction) {
  if (gProgressWindow) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", ProgressPercent(fraction));
    SetDlgItemTextA(gProgressWindow, kProgressPercent, text);
    UpdateWindow(gProgressWindow);
  }
  PumpProgressMessages();
  return !gProgressStopped;
}

void EndProgressWindow() {
  if (!gProgressWindow) return;
  HWND owner = GetWindow(gProgressWindow, GW_OWNER);
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(gProgressWindow);
  gProgressWindow = nullptr;
  if (owner) SetForegroundWindow(owner);
}

bool ProgressWindowOpen() { return gProgressWindow != nullptr; }

void ResetDialogTransientState() {
  gAboutOpen = gInfoOpen = false;
  gAboutWindow = gInfoWindow = nullptr;
}

// The dialog player's Windows side: the host's main window, and a thread timer that
// acts for the user whenever the dialog's message loop is idle, answering the file
// dialogs and message boxes that get in the way.
//
// Everything happens on the thread that runs the module: the timer's WM_TIMER is the
// lowest-priority message, so a tick runs only when nothing posted, no input and no
// painting is pending, that is when the dialog has handled everything the player did
// before. The modal loops of the dialog, of the system's file dialogs and of message
// boxes all dispatch it. A tick does at most one action and posts its messages: a sent
// one could open a modal loop inside the tick. Only what opens no window is sent
// (choosing a list entry, filling in a file name, painting).
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "filterhost/dialog_player.h"
#include "filterhost/image_files.h"
#include "platform/win32_bitmaps.h"

namespace {

constexpr UINT kTickMilliseconds = 15;
constexpr ULONGLONG kDialogOpensWithin = 10000;
constexpr ULONGLONG kStepProgressWithin = 30000;
constexpr ULONGLONG kCancelGivesUpAfter = 10000;
constexpr ULONGLONG kCancelRepeatsAfter = 500;
// A window that was answered gets that long to close before it is answered again.
constexpr ULONGLONG kAnswerRepeatsAfter = 1000;
constexpr int kFileNameCombo = 0x47C;  // cmb13 of Explorer-style file dialogs
constexpr int kFileNameEdit = 0x480;   // edt1 of old-style file dialogs
constexpr char kHostWindowClass[] = "FilterhostMainWindow";

struct Player {
  DialogStepEntry steps = nullptr;
  DialogPlayerOptions options;
  HWND hostWindow = nullptr;
  HWND dialog = nullptr;  // the module's dialog once it showed
  int nextStep = 0;
  bool stepsDone = false;
  bool okPressed = false;
  int32_t line = 0;  // of the step being played
  std::deque<PlayerAction> pending;
  std::deque<std::string> fileAnswers;
  // A file dialog being peeked into: the names to select and the screenshots to take,
  // one action a turn, then it is cancelled.
  HWND peekDialog = nullptr;
  std::deque<std::string> peeks;
  bool peekCapturePending = false;
  bool pointerRests = false;  // a hover moved the screen's pointer onto the dialog
  ULONGLONG startedAt = 0;
  ULONGLONG lastProgressAt = 0;
  ULONGLONG waitUntil = 0;
  ULONGLONG windowAwaitedSince = 0;  // a screenshot's window has not appeared since then
  HWND lastAnswered = nullptr;
  ULONGLONG answeredAt = 0;
  bool cancelling = false;
  ULONGLONG cancellingSince = 0, cancelledAt = 0;
  HWND working = nullptr;  // a window that works by itself (a progress window) is open
  int boxesAnswered = 0;
  std::string firstBoxCaption;
  bool inTick = false;
  bool stopped = false;
  UINT_PTR timer = 0;
  std::string failure;  // the first
};

// The thread timer's procedure gets no context.
Player* gPlayer = nullptr;

std::string Where(const Player& p) {
  return p.line > 0 ? "line " + std::to_string(p.line) + ": " : "";
}

std::string WindowText(HWND window) {
  char text[512];
  GetWindowTextA(window, text, sizeof text);
  std::string result = text;
  for (char& c : result)
    if (c == '\r' || c == '\n') c = ' ';
  return result;
}

bool HasClass(HWND window, const char* name) {
  char found[64];
  return GetClassNameA(window, found, sizeof found) && lstrcmpiA(found, name) == 0;
}

void Stop(Player& p) {
  if (p.timer) KillTimer(nullptr, p.timer);
  p.timer = 0;
  p.stopped = true;
}

// Stops the script and cancels whatever is open, so the module's dialog ends.
void Fail(Player& p, const std::string& message, ULONGLONG now) {
  if (p.failure.empty()) p.failure = message;
  p.pending.clear();
  p.waitUntil = 0;
  if (!p.cancelling) {
    p.cancelling = true;
    p.cancellingSince = now;
  }
}

void CheckProgress(Player& p, ULONGLONG now, const std::string& situation) {
  if (now - p.lastProgressAt > kStepProgressWithin)
    Fail(p, Where(p) + "no progress for " + std::to_string(kStepProgressWithin / 1000) + " s: " + situation, now);
}

BOOL CALLBACK CollectVisibleDialog(HWND window, LPARAM list) {
  if (IsWindowVisible(window) && HasClass(window, "#32770"))
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The visible dialog-class windows of this thread, top of the z-order first.
std::vector<HWND> VisibleThreadDialogs() {
  std::vector<HWND> found;
  EnumThreadWindows(GetCurrentThreadId(), CollectVisibleDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool IsFileDialog(HWND window) {
  return window && GetDlgItem(window, IDOK) &&
         (GetDlgItem(window, kFileNameCombo) || GetDlgItem(window, kFileNameEdit));
}

BOOL CALLBACK CollectMessageText(HWND child, LPARAM list) {
  std::string* texts = reinterpret_cast<std::string*>(list);
  const std::string text = WindowText(child);
  if (HasClass(child, "Static") && (GetDlgCtrlID(child) & 0xFFFF) == 0xFFFF && !text.empty())
    *texts += (texts->empty() ? "" : " ") + text;
  return TRUE;
}

// The texts of a message box: static controls without an id of their own (0xFFFF, as
// the system's message boxes and resource scripts give them). Empty for any other window.
std::string MessageBoxText(HWND window) {
  std::string texts;
  EnumChildWindows(window, CollectMessageText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// As the button would, so that dialogs with or without the button close alike.
void PressButton(HWND window, int id) {
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

// The key state the dialog reads with GetKeyState while it handles a posted mouse
// message: posted messages do not change it as real input does.
void SetHeldKeys(PointerButton held, bool controlKey) {
  BYTE keys[256];
  if (!GetKeyboardState(keys)) return;
  keys[VK_LBUTTON] = held == PointerButton::kLeft ? 0x80 : 0;
  keys[VK_RBUTTON] = held == PointerButton::kRight ? 0x80 : 0;
  keys[VK_CONTROL] = keys[VK_LCONTROL] = controlKey ? 0x80 : 0;
  SetKeyboardState(keys);
}

constexpr ULONGLONG kWindowAppearsWithin = 5000;  // ms a screenshot waits for its window

BOOL CALLBACK FindFileList(HWND child, LPARAM found) {
  if (HasClass(child, "SysListView32")) {
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
  }
  return TRUE;
}

bool CaptureWindowToPng(HWND window, const std::string& path, std::string* error);

// One turn of peeking: select the next name in the file list (the dialog then tells its
// hook the selection changed), or capture the dialog after a selection, or cancel it
// when all is done.
bool PeekStep(Player& p, HWND window, ULONGLONG now) {
  if (p.peekCapturePending) {
    p.peekCapturePending = false;
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::string error;
    if (!CaptureWindowToPng(window, p.peeks.front(), &error)) Fail(p, Where(p) + error, now);
    p.peeks.pop_front();
    return true;
  }
  if (p.peeks.empty()) {
    p.peekDialog = nullptr;
    PressButton(window, IDCANCEL);
    return true;
  }
  const std::string name = p.peeks.front();
  p.peeks.pop_front();
  HWND list = nullptr;
  EnumChildWindows(window, FindFileList, reinterpret_cast<LPARAM>(&list));
  LVFINDINFOA find = {};
  find.flags = LVFI_STRING;
  find.psz = name.c_str();
  const int index = list ? int(SendMessageA(list, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&find))) : -1;
  if (index < 0) {
    std::fprintf(stderr, "filterhost dialog: %sthe file dialog lists no \"%s\"\n", Where(p).c_str(), name.c_str());
    p.peeks.clear();
    return true;
  }
  LVITEMA state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = 0;
  SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&state));
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&state));
  p.peekCapturePending = true;
  return true;
}

// The boxes a user may leave open beside the dialog.
bool LeftOpen(HWND window) {
  const std::string caption = WindowText(window);
  return caption.compare(0, 5, "About") == 0 || caption == "Info";
}

// This thread's visible top-level window whose caption begins with `caption`, or null
// ("About" finds "About Velvet Hue 1.0.0").
struct CaptionSearch {
  const std::string* caption;
  HWND found;
};
BOOL CALLBACK FindCaption(HWND window, LPARAM search) {
  CaptionSearch* s = reinterpret_cast<CaptionSearch*>(search);
  if (IsWindowVisible(window) && WindowText(window).compare(0, s->caption->size(), *s->caption) == 0) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}
HWND ThreadWindowCalled(const std::string& caption) {
  CaptionSearch search = {&caption, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), FindCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A window that goes away by itself when its work is done: a progress window. It has
// neither the texts of a message box nor a file dialog's controls.
bool WorksByItself(HWND window) { return !IsFileDialog(window) && MessageBoxText(window).empty(); }

// What a user can do while a progress window works: press a key in it, look at it
// (screenshots), wait, or get ready for a file dialog.
bool ActsBesideWork(const PlayerAction& action) {
  switch (action.kind) {
    case PlayerActionKind::kKey:
    case PlayerActionKind::kCapture:
    case PlayerActionKind::kPaint:
    case PlayerActionKind::kWait:
    case PlayerActionKind::kQueueFile:
      return true;
    default:
      return false;
  }
}

// A window in the script's way: a file dialog gets the queued answer, a file dialog's
// overwrite question is confirmed, any other message box is shown on standard error and
// closed. Other windows (progress, say) are left to close by themselves. False when
// nothing was done.
bool AnswerWindowInTheWay(Player& p, HWND window, ULONGLONG now) {
  if (window == p.lastAnswered && now - p.answeredAt < kAnswerRepeatsAfter) return false;
  const std::string caption = WindowText(window);
  if (window == p.peekDialog) return PeekStep(p, window, now);
  if (IsFileDialog(window)) {
    if (!p.fileAnswers.empty() && p.fileAnswers.front().compare(0, 5, "peek:") == 0) {
      p.peeks.clear();
      const std::string list = p.fileAnswers.front().substr(5);
      p.fileAnswers.pop_front();
      size_t at = 0;
      while (at <= list.size()) {
        const size_t tab = list.find('\t', at);
        p.peeks.push_back(list.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      p.peekDialog = window;
      p.peekCapturePending = false;
      return true;
    }
    if (p.fileAnswers.empty()) {
      std::fprintf(stderr, "filterhost dialog: %sthe file dialog \"%s\" came with no file answer queued: cancelled\n",
                   Where(p).c_str(), caption.c_str());
      PressButton(window, IDCANCEL);
    } else {
      const std::string answer = p.fileAnswers.front();
      p.fileAnswers.pop_front();
      if (answer.empty()) {
        PressButton(window, IDCANCEL);
      } else {
        HWND name = GetDlgItem(window, kFileNameCombo);
        if (!name) name = GetDlgItem(window, kFileNameEdit);
        SetWindowTextA(name, answer.c_str());
        PressButton(window, IDOK);
      }
    }
  } else if (MessageBoxText(window).empty()) {
    return false;
  } else if (IsFileDialog(GetWindow(window, GW_OWNER)) && GetDlgItem(window, IDYES)) {
    PressButton(window, IDYES);  // the file exists: replace it, as the answer said
  } else {
    if (p.boxesAnswered++ == 0) {
      p.firstBoxCaption = caption;
      std::string error;
      if (!p.options.boxScreenshot.empty() && !CaptureWindowToPng(window, p.options.boxScreenshot, &error))
        Fail(p, Where(p) + error, now);
    }
    int button = 0;
    for (int id : {IDOK, IDCANCEL, IDNO})
      if (!button && GetDlgItem(window, id)) button = id;
    std::fprintf(stderr, "filterhost dialog: %smessage \"%s\": %s\n", Where(p).c_str(), caption.c_str(),
                 MessageBoxText(window).c_str());
    if (button)
      PressButton(window, button);
    else
      PostMessageA(window, WM_CLOSE, 0, 0);
  }
  p.lastAnswered = window;
  p.answeredAt = now;
  return true;
}

// Cancels the topmost window that takes input until the module's dialog is gone, more
// firmly as time passes: its Cancel button, then its close box, then ending its modal
// loop from outside. A dialog that outlives all of it would keep the process for ever,
// so the process ends there.
void KeepCancelling(Player& p, const std::vector<HWND>& dialogs, ULONGLONG now) {
  const ULONGLONG since = now - p.cancellingSince;
  if (since > kCancelGivesUpAfter) {
    std::fprintf(stderr, "filterhost dialog: %s; the dialog does not close: stopping\n", p.failure.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (now - p.cancelledAt < kCancelRepeatsAfter) return;
  for (HWND window : dialogs) {
    if (!IsWindowEnabled(window)) continue;
    if (since < kCancelGivesUpAfter / 3)
      PressButton(window, IDCANCEL);
    else if (since < kCancelGivesUpAfter * 2 / 3)
      PostMessageA(window, WM_CLOSE, 0, 0);
    else
      EndDialog(window, IDCANCEL);
    p.cancelledAt = now;
    return;
  }
}

// The tooltips shown over a window: a window's own device context holds only what it
// painted itself, while the screen shows a tooltip above it.
struct PopupSearch {
  RECT box;
  std::vector<HWND> found;
};

BOOL CALLBACK FindTooltip(HWND window, LPARAM context) {
  PopupSearch& search = *reinterpret_cast<PopupSearch*>(context);
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  RECT r, overlap;
  if (IsWindowVisible(window) && lstrcmpiA(className, "tooltips_class32") == 0 && GetWindowRect(window, &r) &&
      IntersectRect(&overlap, &r, &search.box))
    search.found.push_back(window);
  return TRUE;
}

void PastePopupsOver(const RECT& box, HDC memoryDc, const void* bits, uint8_t* rgb) {
  PopupSearch search{box, {}};
  EnumThreadWindows(GetCurrentThreadId(), FindTooltip, reinterpret_cast<LPARAM>(&search));
  if (search.found.empty()) return;
  for (HWND popup : search.found) {
    RECT r;
    GetWindowRect(popup, &r);
    HDC popupDc = GetWindowDC(popup);
    BitBlt(memoryDc, r.left - box.left, r.top - box.top, r.right - r.left, r.bottom - r.top, popupDc, 0, 0, SRCCOPY);
    ReleaseDC(popup, popupDc);
  }
  GdiFlush();
  const int width = box.right - box.left, height = box.bottom - box.top;
  const uint8_t* from = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i, from += 4, rgb += 3) {
    rgb[0] = from[2];
    rgb[1] = from[1];
    rgb[2] = from[0];
  }
}

bool CaptureWindowToPng(HWND window, const std::string& path, std::string* error) {
  RECT box;
  GetWindowRect(window, &box);
  const int width = box.right - box.left, height = box.bottom - box.top;
  FileImage image;
  if (!AllocateFileImage(&image, width, height, 3, 8, error)) return false;
  BITMAPINFO info = TopDownBitmapInfo(width, height, 32);
  // The window's own device context: under Wine PrintWindow paints only the background.
  HDC windowDc = GetWindowDC(window);
  HDC memoryDc = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (memoryDc && bitmap) {
    HGDIOBJ previous = SelectObject(memoryDc, bitmap);
    copied = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
    GdiFlush();
    if (copied) {
      const uint8_t* from = static_cast<const uint8_t*>(bits);
      uint8_t* to = image.samples.data();
      for (size_t i = 0; i < size_t(width) * size_t(height); ++i, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    if (copied) PastePopupsOver(box, memoryDc, bits, image.samples.data());
    SelectObject(memoryDc, previous);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memoryDc) DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  if (!copied) {
    *error = "cannot capture the dialog for " + path;
    return false;
  }
  return WriteImageFile(path, image, error);
}

void Repaint(Player& p, int32_t count) {
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int32_t i = 0; i < count; ++i) {
    InvalidateRect(p.dialog, nullptr, TRUE);
    UpdateWindow(p.dialog);
  }
  const DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (p.options.gdiReport)
    std::fprintf(stderr, "filterhost dialog: %sGDI objects before %d repaints: %lu, after: %lu%s\n", Where(p).c_str(),
                 int(count), static_cast<unsigned long>(before), static_cast<unsigned long>(after),
                 before == 0 && after == 0 ? " (this system does not count them)" : "");
}

// A control a user can reach: one that is shown and enabled.
bool TakesInput(HWND control) {
  return IsWindowVisible(control) && IsWindowEnabled(control);
}

void DoPointer(Player& p, const PlayerAction& action, ULONGLONG now) {
  HWND target = action.toControl ? GetDlgItem(p.dialog, action.control) : p.dialog;
  if (!target) {
    Fail(p, Where(p) + "the dialog has no control " + std::to_string(action.control), now);
    return;
  }
  // The system gives the mouse over a disabled or hidden control to the dialog beneath:
  // a click there must not reach the control (a button handles a posted press anyway).
  if (!TakesInput(target)) target = p.dialog;
  POINT at{action.x, action.y};
  if (target != p.dialog) MapWindowPoints(p.dialog, target, &at, 1);
  UINT message = WM_MOUSEMOVE;
  if (action.event != PointerEvent::kMove) {
    const bool left = action.button == PointerButton::kLeft, press = action.event == PointerEvent::kPress;
    message = left ? (press ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (press ? WM_RBUTTONDOWN : WM_RBUTTONUP);
  }
  WPARAM keys = 0;
  if (action.held == PointerButton::kLeft) keys |= MK_LBUTTON;
  if (action.held == PointerButton::kRight) keys |= MK_RBUTTON;
  if (action.controlKey) keys |= MK_CONTROL;
  SetHeldKeys(action.held, action.controlKey);
  // A pointer that rests (a hover) is where the screen shows it: a tooltip checks the
  // real cursor before it shows and while it is shown.
  if (action.rests) {
    POINT screen{action.x, action.y};
    ClientToScreen(p.dialog, &screen);
    SetCursorPos(screen.x, screen.y);
    p.pointerRests = true;
  } else if (p.pointerRests) {
    // Back to the corner while the dialog is still ours, so that no later window (of
    // this run or the next) finds the pointer over it.
    SetCursorPos(0, 0);
    p.pointerRests = false;
  }
  PostMessageA(target, message, keys, MAKELPARAM(WORD(SHORT(at.x)), WORD(SHORT(at.y))));
}

void DoAction(Player& p, const PlayerAction& action, ULONGLONG now) {
  if (action.kind != PlayerActionKind::kPointer) SetHeldKeys(PointerButton::kNone, false);
  HWND control = action.control >= 0 ? GetDlgItem(p.dialog, action.control) : nullptr;
  const bool needsControl = action.kind == PlayerActionKind::kType || action.kind == PlayerActionKind::kChooseEntry;
  if (needsControl && !control) {
    Fail(p, Where(p) + "the dialog has no control " + std::to_string(action.control), now);
    return;
  }
  if (needsControl && !TakesInput(control)) {
    std::fprintf(stderr, "filterhost dialog: %scontrol %d is disabled or hidden: nothing %s\n", Where(p).c_str(),
                 int(action.control), action.kind == PlayerActionKind::kType ? "typed" : "chosen");
    return;
  }
  std::string error;
  switch (action.kind) {
    case PlayerActionKind::kPointer:
      DoPointer(p, action, now);
      break;
    case PlayerActionKind::kType:
      // Into the box as a user does: it takes the focus (selecting its text, as tabbing
      // there does), everything is selected and the new text replaces it.
      PostMessageA(p.dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
      PostMessageA(control, EM_SETSEL, 0, -1);
      if (action.text.empty()) PostMessageA(control, WM_CHAR, VK_BACK, 1);
      for (unsigned char c : action.text) PostMessageA(control, WM_CHAR, c, 1);
      break;
    case PlayerActionKind::kChooseEntry:
      // A user's pick selects the entry and tells the dialog; setting the selection
      // notifies nobody, so the notification is posted as the list would send it.
      if (SendMessageA(control, CB_SETCURSEL, WPARAM(action.entry), 0) == CB_ERR) {
        Fail(p, Where(p) + "the list " + std::to_string(action.control) + " has no entry " +
                    std::to_string(action.entry + 1), now);
        return;
      }
      PostMessageA(p.dialog, WM_COMMAND, MAKEWPARAM(action.control, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
      break;
    case PlayerActionKind::kWait:
      p.waitUntil = now + ULONGLONG(action.seconds * 1000 + 0.5);
      break;
    case PlayerActionKind::kQueueFile:
      p.fileAnswers.push_back(action.text);
      break;
    case PlayerActionKind::kPaint:
    case PlayerActionKind::kCapture: {
      HWND window = action.window.empty() ? p.dialog : ThreadWindowCalled(action.window);
      if (!window) {
        // A dialog box shows itself once its loop first goes idle: give it a moment.
        if (p.windowAwaitedSince == 0) p.windowAwaitedSince = now;
        if (now - p.windowAwaitedSince < kWindowAppearsWithin) {
          p.pending.push_front(action);
          p.waitUntil = now + 50;
          break;
        }
        Fail(p, Where(p) + "no window \"" + action.window + "\" is open to capture", now);
        break;
      }
      p.windowAwaitedSince = 0;
      if (action.kind == PlayerActionKind::kPaint)
        RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      else if (!CaptureWindowToPng(window, action.text, &error))
        Fail(p, Where(p) + error, now);
      break;
    }
    case PlayerActionKind::kRepaint:
      Repaint(p, action.count);
      break;
    case PlayerActionKind::kKey: {
      // To the control with the focus, as the keyboard delivers it; the dialog's loop
      // turns Enter and Escape into its default button and Cancel.
      // While a progress window works the keyboard is its own.
      const WPARAM key = action.text == "enter" ? VK_RETURN : VK_ESCAPE;
      HWND window = p.working ? p.working : p.dialog;
      HWND focus = GetFocus();
      if (!focus || (focus != window && !IsChild(window, focus))) focus = window;
      PostMessageA(focus, WM_KEYDOWN, key, 1);
      PostMessageA(focus, WM_KEYUP, key, LPARAM(0xC0000001u));
      break;
    }
  }
}

// Queues the next step's actions; after the last step, OK is clicked as the script
// ends. False when there is nothing left to do.
bool PlanNextStep(Player& p, ULONGLONG now) {
  while (!p.stepsDone && p.pending.empty()) {
    DialogScriptStep step{};
    if (!p.steps(p.nextStep, &step)) {
      p.stepsDone = true;
      break;
    }
    ++p.nextStep;
    p.line = step.line;
    const std::vector<PlayerAction> plan = PlanDialogStep(step);
    if (plan.empty()) {
      Fail(p, Where(p) + "the player knows no step " + std::to_string(step.verb), now);
      return false;
    }
    p.pending.insert(p.pending.end(), plan.begin(), plan.end());
  }
  if (!p.pending.empty()) return true;
  if (p.okPressed) return false;
  p.okPressed = true;
  // The script ends as a user would end it: boxes left open are closed before OK.
  for (HWND window : VisibleThreadDialogs())
    if (window != p.dialog && LeftOpen(window)) PostMessageA(window, WM_CLOSE, 0, 0);
  HWND ok = GetDlgItem(p.dialog, IDOK);
  if (!ok) {
    PressButton(p.dialog, IDOK);
    return false;
  }
  RECT box;
  GetWindowRect(ok, &box);
  POINT centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
  ScreenToClient(p.dialog, &centre);
  DialogScriptStep click{};
  click.verb = kStepClick;
  click.line = 0;
  click.control = IDOK;
  click.target = kTargetControl;
  click.x = centre.x;
  click.y = centre.y;
  p.line = 0;
  const std::vector<PlayerAction> plan = PlanDialogStep(click);
  p.pending.insert(p.pending.end(), plan.begin(), plan.end());
  return true;
}

// The script line of what is still to come; 0 when everything was played.
int32_t NextLine(Player& p) {
  DialogScriptStep step{};
  if (!p.pending.empty()) return p.pending.front().line;
  return !p.stepsDone && p.steps(p.nextStep, &step) ? step.line : 0;
}

void Tick(Player& p) {
  const ULONGLONG now = GetTickCount64();
  if (p.dialog && !IsWindow(p.dialog)) {
    Stop(p);
    return;
  }
  const std::vector<HWND> dialogs = VisibleThreadDialogs();
  if (!p.dialog) {
    for (HWND window : dialogs)
      if (GetWindow(window, GW_OWNER) == p.hostWindow) p.dialog = window;
  }
  if (!p.dialog && !p.cancelling && now - p.startedAt > kDialogOpensWithin)
    Fail(p, "the module's dialog did not open within " + std::to_string(kDialogOpensWithin / 1000) + " s", now);
  if (p.cancelling) {
    KeepCancelling(p, dialogs, now);
    return;
  }
  p.working = nullptr;
  for (HWND window : dialogs) {
    if (window == p.dialog || !IsWindowEnabled(window)) continue;
    // The About and info boxes leave the dialog usable; the script goes on, and OK
    // closes them with the dialog.
    if (LeftOpen(window)) continue;
    if (p.dialog && WorksByItself(window) && GetWindow(window, GW_OWNER) == p.dialog) {
      p.working = window;
      break;
    }
    if (AnswerWindowInTheWay(p, window, now))
      p.lastProgressAt = now;
    else
      CheckProgress(p, now, "\"" + WindowText(window) + "\" stays open");
    return;
  }
  if (!p.dialog) return;
  if (!p.working && !IsWindowEnabled(p.dialog)) {
    CheckProgress(p, now, "the dialog is disabled by a window the player does not know");
    return;
  }
  if (p.waitUntil) {
    if (now < p.waitUntil) {
      p.lastProgressAt = now;
      return;
    }
    p.waitUntil = 0;
  }
  if (p.working && (p.pending.empty() || !ActsBesideWork(p.pending.front()))) {
    // The next step waits for the work to end; what it needs is planned already.
    if (p.pending.empty() && !p.stepsDone) PlanNextStep(p, now);
    if (p.pending.empty() || !ActsBesideWork(p.pending.front())) {
      CheckProgress(p, now, "\"" + WindowText(p.working) + "\" stays open");
      return;
    }
  }
  if (p.pending.empty() && !PlanNextStep(p, now)) {
    if (!p.cancelling) CheckProgress(p, now, "the dialog stays open after OK");
    return;
  }
  const PlayerAction action = p.pending.front();
  p.pending.pop_front();
  DoAction(p, action, now);
  p.lastProgressAt = now;
}

void CALLBACK PlayerTick(HWND, UINT, UINT_PTR, DWORD) {
  // A tick posts only, yet a module's message hook or a sent notification could pump
  // messages inside it; the next tick then waits.
  if (!gPlayer || gPlayer->inTick || gPlayer->stopped) return;
  gPlayer->inTick = true;
  Tick(*gPlayer);
  gPlayer->inTick = false;
}

// The paint program's main window: the owner of the module's dialog.
HWND CreateHostWindow(std::string* error) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  windowClass.lpszClassName = kHostWindowClass;
  if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    *error = "cannot register the host window's class (system error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  HWND window = CreateWindowA(kHostWindowClass, "filterhost", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768, nullptr,
                              nullptr, instance, nullptr);
  if (!window) {
    *error = "cannot create the host window (system error " + std::to_string(GetLastError()) +
             "; is there a display?)";
    return nullptr;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return window;
}

// The box being waited for by CaptureFirstBoxWhile.
struct BoxCapture {
  std::string path, caption, error;
  HWND box = nullptr;
  bool captured = false;
  ULONGLONG startedAt = 0, capturedAt = 0;
};
BoxCapture* gBoxCapture = nullptr;

void CALLBACK BoxCaptureTick(HWND, UINT, UINT_PTR, DWORD) {
  if (!gBoxCapture) return;
  BoxCapture& c = *gBoxCapture;
  const ULONGLONG now = GetTickCount64();
  if (c.captured) {
    // A box that ignores its OK is ended from outside: it would keep the process.
    if (IsWindow(c.box) && now - c.capturedAt > kCancelGivesUpAfter) EndDialog(c.box, IDCANCEL);
    return;
  }
  const std::vector<HWND> dialogs = VisibleThreadDialogs();
  if (dialogs.empty()) {
    if (now - c.startedAt > kDialogOpensWithin && c.error.empty())
      c.error = "no box opened within " + std::to_string(kDialogOpensWithin / 1000) + " s";
    return;
  }
  // The tick after the box showed: a timer's tick comes once its painting is done.
  if (dialogs.front() != c.box) {
    c.box = dialogs.front();
    return;
  }
  c.caption = WindowText(c.box);
  RedrawWindow(c.box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (!c.path.empty()) CaptureWindowToPng(c.box, c.path, &c.error);
  PressButton(c.box, IDOK);
  c.captured = true;
  c.capturedAt = now;
}

}  // namespace

bool CaptureFirstBoxWhile(const std::string& path, const std::function<void()>& run, std::string* caption,
                          std::string* error) {
  BoxCapture capture;
  capture.path = path;
  capture.startedAt = GetTickCount64();
  gBoxCapture = &capture;
  const UINT_PTR timer = SetTimer(nullptr, 0, kTickMilliseconds, BoxCaptureTick);
  if (!timer) {
    gBoxCapture = nullptr;
    *error = "cannot start the box's timer (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  run();
  KillTimer(nullptr, timer);
  gBoxCapture = nullptr;
  *caption = capture.caption;
  if (capture.error.empty() && !capture.captured) capture.error = "the module showed no box";
  *error = capture.error;
  return error->empty();
}

bool PlayDialogStepsWhile(DialogStepEntry steps, const DialogPlayerOptions& options,
                          const std::function<void(intptr_t hostWindow)>& run, std::string* error) {
  HWND window = CreateHostWindow(error);
  if (!window) return false;
  // The real pointer rests in the screen's corner, over no dialog, so that the pointer
  // input the system makes (as windows appear under it) never reaches the dialog.
  SetCursorPos(0, 0);
  Player player;
  player.steps = steps;
  player.options = options;
  player.hostWindow = window;
  player.startedAt = player.lastProgressAt = GetTickCount64();
  gPlayer = &player;
  player.timer = SetTimer(nullptr, 0, kTickMilliseconds, PlayerTick);
  if (!player.timer) {
    *error = "cannot start the player's timer (system error " + std::to_string(GetLastError()) + ")";
  } else {
    run(reinterpret_cast<intptr_t>(window));
    Stop(player);
    if (!player.dialog && player.failure.empty())
      player.failure = player.boxesAnswered ? "the module showed \"" + player.firstBoxCaption + "\" instead of its dialog"
                                            : "the module's dialog never opened";
    const int32_t left = player.failure.empty() ? NextLine(player) : 0;
    if (left > 0) std::fprintf(stderr, "filterhost dialog: the dialog closed before line %d was played\n", int(left));
    *error = player.failure;
  }
  gPlayer = nullptr;
  SetHeldKeys(PointerButton::kNone, false);
  DestroyWindow(window);
  return error->empty();
}

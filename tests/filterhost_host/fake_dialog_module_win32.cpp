// A Windows filter module with a small real dialog, for the dialog player's test: it
// resolves a script of its own into steps as our modules do, logs what the dialog
// receives (mouse messages with their key flags, button commands, list picks, file
// dialog results) and reports the log as JSON when the dialog ends.
//
// Script, one step a line (coordinates are dialog client pixels):
//   click X Y | rclick X Y | ctrlclick X Y | hover X Y | drag X Y DX DY
//   press ID            click the centre of the standard control ID
//   type ID TEXT | set ID TEXT | choose ID ENTRY | wait SECONDS
//   file [PATH] | screenshot PATH | repaint COUNT
// Controls: 1 OK, 2 Cancel, 101 edit box, 102 list, 103 Save... (a save dialog),
// 104 a message box, 105 an About box, 106 a disabled button.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "ui/dialog_script_steps.h"
#include "ui/dialog_script.h"

// The linker places this symbol at the start of this module, so its address serves as the module's
// HINSTANCE for the in-memory dialog templates.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Where one child control goes, in client pixels. The controls are made with CreateWindowA in
// WM_INITDIALOG rather than from the template, so dialog units do not apply.
struct ControlPlace {
  int id;
  const char* windowClass;
  const char* text;
  DWORD style;
  int x, y, width, height;
};

// The ids match the control list in the comment at the top. CentreX and CentreY look up press
// targets in this table, so a control missing here cannot be pressed by id.
const ControlPlace kControls[] = {
    {IDOK, "BUTTON", "OK", BS_DEFPUSHBUTTON, 300, 200, 80, 26},
    {IDCANCEL, "BUTTON", "Cancel", BS_PUSHBUTTON, 390, 200, 80, 26},
    {101, "EDIT", "", WS_BORDER | ES_AUTOHSCROLL, 20, 20, 100, 22},
    {102, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 20, 60, 100, 120},
    {103, "BUTTON", "Save...", BS_PUSHBUTTON, 20, 100, 80, 26},
    {104, "BUTTON", "Message", BS_PUSHBUTTON, 110, 100, 80, 26},
    {105, "BUTTON", "About", BS_PUSHBUTTON, 200, 100, 80, 26},
    {106, "BUTTON", "Disabled", BS_PUSHBUTTON | WS_DISABLED, 290, 100, 80, 26},
};
// Client area size. WM_INITDIALOG grows the window frame around it so script coordinates land on
// the same client pixels whatever the frame.
constexpr int kClientWidth = 480, kClientHeight = 240;
// Painted by the dialog itself, and shown through the host's displayPixels.
constexpr RECT kRedSquare{200, 20, 260, 80};
// Preview rectangle in client pixels, passed to displayPixels as the destination row and column.
constexpr int kPreviewLeft = 300, kPreviewTop = 20, kPreviewWidth = 40, kPreviewHeight = 30;

// State shared by the exported calls and the dialog callbacks. The script and report callback come
// from TallowDialogScript, and gRecord is set only while PluginMain runs the dialog. The event
// log, edit text and list entry are filled during the dialog and read by Report.
std::string gScript;
DialogReportProc gReport = nullptr;
void* gReportContext = nullptr;
FilterRecord* gRecord = nullptr;
std::vector<std::string> gEvents;
std::string gEditText;
// -1 until an OK or Cancel press reads the list's selection.
int gListEntry = -1;

// Splits the script anew on every call. Empty lines and lines starting with # are dropped, so step
// indexes count real steps only. For '# note', 'click 1 2', '', 'hover 3 4', index 0 is the click
// and index 1 the hover.
std::vector<std::string> ScriptSteps() {
  std::vector<std::string> lines;
  std::istringstream in(gScript);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The pointer's key flags, and whether GetKeyState tells the same while handling it.
std::string PointerEvent(const char* what, WPARAM keys, LPARAM at) {
  // Coordinates are read as signed 16-bit values, so a point left of or above the client area logs
  // as negative rather than near 65535; an entry reads like 'ldown 12,34 +left'.
  std::string event = std::string(what) + " " + std::to_string(short(LOWORD(at))) + "," +
                      std::to_string(short(HIWORD(at)));
  // These flags are the ones the message carries in wParam.
  const bool left = keys & MK_LBUTTON, right = keys & MK_RBUTTON, control = keys & MK_CONTROL;
  if (left) event += " +left";
  if (right) event += " +right";
  if (control) event += " +ctrl";
  // A negative GetKeyState result means the key is down as this thread sees it. The note marks a
  // message whose wParam flags disagree with that state.
  if (left != (GetKeyState(VK_LBUTTON) < 0) || right != (GetKeyState(VK_RBUTTON) < 0) ||
      control != (GetKeyState(VK_CONTROL) < 0))
    event += " (key state differs)";
  return event;
}

// Lays out a controlless dialog template in words: the header, the menu and class words, then the
// title with its terminating zero. The vector starts zeroed, so the control count, position and
// terminator need no writes. Without DS_SETFONT no font words follow.
std::vector<WORD> DialogTemplate(const wchar_t* title) {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / 2 + 2 + wcslen(title) + 1, 0);
  DLGTEMPLATE* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  header->style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Size in dialog units. The main dialog resizes itself in WM_INITDIALOG, while the About box
  // keeps this size.
  header->cx = 200;
  header->cy = 100;
  // The menu and class words stay 0; the title follows them.
  wcscpy(reinterpret_cast<wchar_t*>(words.data() + sizeof(DLGTEMPLATE) / 2 + 2), title);
  return words;
}

// Ends the About box with IDOK on OK or on close, so the log reads 'about 1' either way.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDOK)) {
    EndDialog(dialog, IDOK);
    return TRUE;
  }
  return FALSE;
}

// Paints a red square with GDI and a green block through the host's displayPixels, so both drawing
// paths show in the client area.
void Paint(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &kRedSquare, red);
  DeleteObject(red);
  // Green through the host, as a preview shows its pixels: planar RGB.
  std::vector<uint8_t> planes(size_t(kPreviewWidth) * kPreviewHeight * 3, 0);
  // Three planes of width x height bytes follow one another: red, green, blue. Only the second is
  // set to 200, so each pixel reads 0, 200, 0.
  std::memset(planes.data() + kPreviewWidth * kPreviewHeight, 200, size_t(kPreviewWidth) * kPreviewHeight);
  PSPixelMap map{};
  map.version = 1;
  // Bounds are top, left, bottom, right, so 0, 0, 30, 40 covers the whole 40x30 buffer. rowBytes
  // 40 and planeBytes 1200 step from row to row and from plane to plane.
  map.bounds = VRect{0, 0, kPreviewHeight, kPreviewWidth};
  map.imageMode = plugInModeRGBColor;
  map.rowBytes = kPreviewWidth;
  map.colBytes = 1;
  map.planeBytes = kPreviewWidth * kPreviewHeight;
  map.baseAddr = planes.data();
  // Outside PluginMain gRecord is null, and the green block is left out.
  if (gRecord && gRecord->displayPixels)
    gRecord->displayPixels(&map, &map.bounds, kPreviewTop, kPreviewLeft, reinterpret_cast<intptr_t>(dc));
  EndPaint(dialog, &paint);
}

// Turns control notifications into log entries; only list selection changes and button clicks are
// logged.
void Command(HWND dialog, int id, int code) {
  if (id == 102 && code == CBN_SELCHANGE) {
    gEvents.push_back("list " + std::to_string(SendDlgItemMessageA(dialog, 102, CB_GETCURSEL, 0, 0)));
    return;
  }
  if (code != BN_CLICKED) return;
  // The edit text and list selection are read before EndDialog, while the controls still exist, so
  // Report can include them after the dialog is gone.
  if (id == IDOK || id == IDCANCEL) {
    char text[256];
    GetDlgItemTextA(dialog, 101, text, sizeof text);
    gEditText = text;
    gListEntry = int(SendDlgItemMessageA(dialog, 102, CB_GETCURSEL, 0, 0));
    gEvents.push_back(id == IDOK ? "ok" : "cancel");
    EndDialog(dialog, id);
  } else if (id == 103) {
    // Starts with an empty name. Logs 'saved' with the chosen path, or 'save cancelled' when the
    // save dialog returns false.
    char name[MAX_PATH] = "";
    OPENFILENAMEA file{};
    file.lStructSize = sizeof file;
    file.hwndOwner = dialog;
    file.lpstrFile = name;
    file.nMaxFile = MAX_PATH;
    file.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT;
    gEvents.push_back(GetSaveFileNameA(&file) ? std::string("saved ") + name : "save cancelled");
  } else if (id == 104) {
    // Logs the message box's return value, 1 (IDOK) when it is closed with OK.
    gEvents.push_back("message " + std::to_string(MessageBoxA(dialog, "Nothing to see here", "Fake Dialog", MB_OK)));
  } else if (id == 106) {
    // A disabled button does not report clicks from real input, so this entry shows that a command
    // reached it some other way.
    gEvents.push_back("disabled button pressed");
  } else if (id == 105) {
    // A second modal dialog nested inside this one, built by the same template code with no
    // controls.
    const std::vector<WORD> about = DialogTemplate(L"About Fake Dialog");
    gEvents.push_back("about " + std::to_string(DialogBoxIndirectParamW(
                                     reinterpret_cast<HINSTANCE>(&__ImageBase),
                                     reinterpret_cast<const DLGTEMPLATE*>(about.data()), nullptr, AboutProc, 0)));
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Grows the client rectangle by the frame the dialog's own styles add, then sizes the window
      // to it. This leaves a client area of exactly 480x240 at screen position 200,150.
      RECT frame{0, 0, kClientWidth, kClientHeight};
      AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                         DWORD(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
      SetWindowPos(dialog, nullptr, 200, 150, frame.right - frame.left, frame.bottom - frame.top, SWP_NOZORDER);
      // Each control gets its id through the HMENU argument, which is how a child window carries a
      // control id.
      for (const ControlPlace& c : kControls)
        CreateWindowA(c.windowClass, c.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | c.style, c.x, c.y, c.width,
                      c.height, dialog, reinterpret_cast<HMENU>(INT_PTR(c.id)), nullptr, nullptr);
      for (const char* entry : {"one", "two", "three"})
        SendDlgItemMessageA(dialog, 102, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
      // Selects 'one' (index 0), so the reported list entry is 0 unless the selection changes.
      SendDlgItemMessageA(dialog, 102, CB_SETCURSEL, 0, 0);
      // TRUE lets the dialog manager set the initial focus.
      return TRUE;
    }
    case WM_PAINT:
      Paint(dialog);
      return TRUE;
    // Mouse messages reach this procedure only where no child control covers the point; each is
    // logged and marked handled.
    case WM_MOUSEMOVE:
      gEvents.push_back(PointerEvent("move", wParam, lParam));
      return TRUE;
    case WM_LBUTTONDOWN:
      gEvents.push_back(PointerEvent("ldown", wParam, lParam));
      return TRUE;
    case WM_LBUTTONUP:
      gEvents.push_back(PointerEvent("lup", wParam, lParam));
      return TRUE;
    case WM_RBUTTONDOWN:
      gEvents.push_back(PointerEvent("rdown", wParam, lParam));
      return TRUE;
    case WM_RBUTTONUP:
      gEvents.push_back(PointerEvent("rup", wParam, lParam));
      return TRUE;
    case WM_COMMAND:
      Command(dialog, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
  }
  return FALSE;
}

// Wraps text in double quotes and puts a backslash before each quote and backslash, so C:\a
// becomes "C:\\a".
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Sends one JSON object holding the events in order, the last edit text and the list index;
// nothing is sent when no callback was given.
void Report() {
  std::string json = "{\n  \"events\": [";
  for (size_t i = 0; i < gEvents.size(); ++i) json += (i ? ", " : "") + JsonString(gEvents[i]);
  json += "],\n  \"edit\": " + JsonString(gEditText) + ",\n  \"list\": " + std::to_string(gListEntry) + "\n}\n";
  if (gReport) gReport(json.c_str(), gReportContext);
}

// Centre of a control's rectangle, e.g. 340 for OK (300 + 80/2); -1 for an id not in kControls.
int CentreX(int id) {
  for (const ControlPlace& c : kControls)
    if (c.id == id) return c.x + c.width / 2;
  return -1;
}

// Same lookup for the vertical centre, e.g. 213 for OK (200 + 26/2).
int CentreY(int id) {
  for (const ControlPlace& c : kControls)
    if (c.id == id) return c.y + c.height / 2;
  return -1;
}

}  // namespace

// Keeps a copy of the script and the report callback for later calls; a null script becomes empty,
// which yields no steps. Returns 0 and writes nothing to error.
extern "C" __declspec(dllexport) int TallowDialogScript(const char* script, DialogReportProc report,
                                                         void* context, char* error, size_t capacity) {
  gScript = script ? script : "";
  gReport = report;
  gReportContext = context;
  return 0;
}

// Builds step index from a fresh split of the script. Returns 0 once index is past the last step
// and 1 otherwise, even for an unknown verb, which is passed on as -1.
extern "C" __declspec(dllexport) int TallowDialogStep(int index, DialogScriptStep* step) {
  const std::vector<std::string> lines = ScriptSteps();
  if (index < 0 || size_t(index) >= lines.size()) return 0;
  *step = DialogScriptStep{};
  // line numbers steps from 1 in the filtered list, not lines of the script text.
  step->line = index + 1;
  // -1 marks no control and no edit box.
  step->control = step->editControl = -1;
  std::istringstream in(lines[size_t(index)]);
  std::string verb, text;
  in >> verb;
  const struct {
    const char* name;
    DialogStepVerb verb;
  } kPointerVerbs[] = {{"click", kStepClick}, {"rclick", kStepRightClick}, {"ctrlclick", kStepControlClick},
                       {"hover", kStepHover}, {"drag", kStepDrag}};
  step->verb = -1;
  // Pointer verbs read X Y DX DY. A click gives only X Y, so the DX read fails and dx, dy keep the
  // 0 from the reset above. The failed stream also leaves the text read at the end empty.
  for (const auto& v : kPointerVerbs)
    if (verb == v.name) {
      step->verb = v.verb;
      in >> step->x >> step->y >> step->dx >> step->dy;
    }
  // press clicks the centre of control ID with the control as target, e.g. 'press 1' clicks
  // 340,213.
  if (verb == "press") {
    step->verb = kStepClick;
    step->target = kTargetControl;
    in >> step->control;
    step->x = CentreX(step->control);
    step->y = CentreY(step->control);
  } else if (verb == "type" || verb == "set") {
    step->verb = verb == "type" ? kStepType : kStepSet;
    in >> step->editControl;
    step->seconds = verb == "set" ? 0.3 : 0;
  } else if (verb == "choose") {
    step->verb = kStepSet;
    in >> step->control >> step->listEntry;
  } else if (verb == "wait") {
    step->verb = kStepWait;
    in >> step->seconds;
  } else if (verb == "file") {
    step->verb = kStepFile;
  } else if (verb == "screenshot") {
    step->verb = kStepScreenshot;
  } else if (verb == "repaint") {
    step->verb = kStepRepaint;
    in >> step->count;
  }
  // Whatever follows the fields read so far, leading spaces dropped, becomes the text, cut to fit
  // the step's buffer.
  std::getline(in >> std::ws, text);
  std::snprintf(step->text, sizeof step->text, "%s", text.c_str());
  return 1;
}

extern "C" __declspec(dllexport) void HOSTCALL PluginMain(int16_t selector, void* block, intptr_t* data,
                                                          int16_t* result) {
  *result = noErr;
  // Only the parameters selector shows the dialog; every other selector returns noErr at once.
  if (selector != filterSelectorParameters) return;
  // gRecord lets Paint reach displayPixels while the dialog is up, and is cleared afterwards.
  gRecord = static_cast<FilterRecord*>(block);
  gEvents.clear();
  const std::vector<WORD> words = DialogTemplate(L"Fake Dialog");
  // When the host gives a window, that window owns the dialog.
  const HWND owner = reinterpret_cast<HWND>(gRecord->platformData ? gRecord->platformData->hwnd : 0);
  const INT_PTR pressed = DialogBoxIndirectParamW(reinterpret_cast<HINSTANCE>(&__ImageBase),
                                                  reinterpret_cast<const DLGTEMPLATE*>(words.data()), owner,
                                                  DialogProc, 0);
  // The report goes out however the dialog ended. Only an OK press counts as success; Cancel or a
  // failed dialog box gives userCanceledErr.
  Report();
  gRecord = nullptr;
  if (pressed != IDOK) *result = userCanceledErr;
}

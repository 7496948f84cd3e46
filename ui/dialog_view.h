// What the dialog's portable command layer needs from a window system: painting,
// the edit boxes' texts and the lists' selections, file dialogs, the settle timer, the
// cursor and closing. The Win32 dialog is one view; the Linux modules drive the same
// commands from a script through a headless view.
#pragma once

#include <cstddef>

enum FileDialogKind { kChooseSettingsToSave, kChooseSettingsToOpen };
enum CursorState { kCursorArrow = 0, kCursorOpenHand = 1, kCursorClosedHand = 2, kCursorWait = 4 };

constexpr int kEditSettleTimer = 8064;
constexpr int kEditSettlePeriodMs = 1000;

struct DialogView {
  virtual ~DialogView() = default;
  virtual void PaintControl(int id) = 0;  // repaint one control (slider, dot, well, label)
  virtual void PaintPreview() = 0;
  virtual void EnableControl(int id, bool enabled) = 0;  // standard buttons and lists
  virtual void SetButtonText(int id, const char* text) = 0;
  // Setting an edit text must not count as the user typing: a view whose system reports
  // the change anyway has the command layer kill the settle timer right after.
  virtual void ReadEditText(int id, char* text, size_t capacity) = 0;
  virtual void WriteEditText(int id, const char* text) = 0;
  virtual void FillList(int id, const char* const* entries, int count) = 0;
  virtual void SelectListEntry(int id, int index) = 0;
  virtual int SelectedListEntry(int id) = 0;  // -1 for none
  // Asks for a file; false when the user cancelled. `proposedName` is the file name
  // offered (saving) and `folder` where to start (may be empty).
  virtual bool ChooseFile(FileDialogKind kind, const char* folder, const char* proposedName,
                          char* path, size_t capacity) = 0;
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void SetCursor(int state) = 0;
  virtual void OpenUrl(const char* url) = 0;  // the maker's pages, from the About and info boxes
  virtual void ShowAboutBox() = 0;
  virtual void ShowInfoBox() = 0;
  // A problem the user must hear about (a preset that could not be saved or read).
  virtual void ReportProblem(const char* text) = 0;
  virtual void EndDialog(int result) = 0;
};

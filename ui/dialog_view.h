// What the dialog's portable command layer needs from a window system: painting,
// the edit boxes' texts and the lists' selections, file dialogs, the settle timer, the
// cursor and closing. The Win32 dialog is one view; the Linux modules drive the same
// commands from a script through a headless view.
#pragma once

#include <cstddef>

// What a file dialog is asked for: the title, the file-type filter and its default
// extension, where to start and what to propose.
struct FileRequest {
  bool save;                      // a save dialog (else an open dialog)
  const char* title;              // "Save a settings file"
  const char* filterDescription;  // "Velvet Hue presets (*.q04)"
  const char* filterPattern;      // "*.q04"; the text after "*." is the default extension
  const char* folder;             // where the dialog starts; may be empty
  const char* proposedName;       // the file-name box's text; may be empty
  bool withPresetPreview;         // the open dialog's thumbnail panel
};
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
  // Asks for a file; false when the user cancelled. A save dialog asks before it
  // overwrites and adds the filter's extension to a name typed without one; an open
  // dialog accepts existing files only.
  virtual bool ChooseFile(const FileRequest& request, char* path, size_t capacity) = 0;
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void SetCursor(int state) = 0;
  // The mouse protocol: keep receiving the mouse while a control is dragged, and
  // deliver a move or a click after the current message, as a posted message would be.
  virtual void CaptureMouse(bool capture) = 0;
  virtual void PostMouseMove(int x, int y) = 0;
  virtual void PostCommand(int id) = 0;
  virtual void OpenUrl(const char* url) = 0;  // the maker's pages, from the About and info boxes
  virtual void OpenDocument(const char* path) = 0;  // a page just written, in the browser
  // A long job's progress window: Update returns false once the user asked to stop.
  virtual void BeginProgress(const char* title) = 0;
  virtual bool UpdateProgress(double fraction) = 0;
  virtual void EndProgress() = 0;
  virtual void ShowAboutBox() = 0;
  virtual void ShowInfoBox() = 0;
  // A problem the user must hear about (a preset that could not be saved or read).
  virtual void ReportProblem(const char* text) = 0;
  virtual void EndDialog(int result) = 0;
};

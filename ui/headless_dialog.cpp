// The Linux modules' dialogs: no user interface, but the main dialog's command layer
// runs behind a headless view when a host program handed in a script. The script's
// mouse steps go through the same mouse protocol as a real window's messages, at the
// same client points.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_mouse.h"
#include "ui/dialog_report.h"
#include "ui/dialog_script.h"
#include "ui/dialog_table.h"
#include "ui/dialogs.h"

namespace {

// What a window system's queue would deliver after the current message.
struct PostedMessage {
  bool isCommand;
  int id;    // a command
  int x, y;  // a mouse move
};

struct HeadlessView : DialogView {
  std::string edits[kDialogControlCount];
  std::vector<std::string> lists[kDialogControlCount];
  int selection[kDialogControlCount];
  std::string buttonText[kDialogControlCount];
  bool disabled[kDialogControlCount] = {};
  std::deque<std::string> fileAnswers;  // "" for cancel
  std::deque<PostedMessage> posted;
  DialogEvents events;
  bool timerRunning = false;
  double now = 0, timerDue = 0;  // seconds on the script's clock
  bool ended = false;

  HeadlessView() {
    for (int& s : selection) s = -1;
  }

  void PaintControl(int) override {}
  void PaintPreview() override { ++events.previewPaints; }
  void EnableControl(int id, bool enabled) override {
    if (id >= 0 && id < kDialogControlCount) disabled[id] = !enabled;
  }
  void SetButtonText(int id, const char* text) override {
    if (id >= 0 && id < kDialogControlCount) buttonText[id] = text;
  }
  void ReadEditText(int id, char* text, size_t capacity) override {
    if (capacity == 0) return;
    const std::string& s = id >= 0 && id < kDialogControlCount ? edits[id] : std::string();
    std::snprintf(text, capacity, "%s", s.c_str());
  }
  void WriteEditText(int id, const char* text) override {
    if (id >= 0 && id < kDialogControlCount) edits[id] = text;
  }
  void FillList(int id, const char* const* entries, int count) override {
    if (id < 0 || id >= kDialogControlCount) return;
    lists[id].assign(entries, entries + count);
  }
  void SelectListEntry(int id, int index) override {
    if (id < 0 || id >= kDialogControlCount) return;
    // A list shows no selection for an index it does not have.
    selection[id] = index >= 0 && index < int(lists[id].size()) ? index : -1;
  }
  int SelectedListEntry(int id) override {
    return id >= 0 && id < kDialogControlCount ? selection[id] : -1;
  }
  bool ChooseFile(const FileRequest& request, char* path, size_t capacity) override {
    const char* what = request.save ? "save" : "open";
    const char* proposedName = request.proposedName ? request.proposedName : "";
    if (fileAnswers.empty() || fileAnswers.front().empty()) {
      if (!fileAnswers.empty()) fileAnswers.pop_front();
      events.Add(std::string(what) + " dialog cancelled");
      return false;
    }
    std::string answer = fileAnswers.front();
    fileAnswers.pop_front();
    // As the system's save dialog does: a name typed without an extension gets the
    // filter's ("*.q04" gives ".q04"; "*.*" gives none).
    const std::string pattern = request.filterPattern ? request.filterPattern : "";
    const size_t nameStart = answer.find_last_of("/\\");
    const std::string typedName = nameStart == std::string::npos ? answer : answer.substr(nameStart + 1);
    if (request.save && pattern.compare(0, 2, "*.") == 0 && pattern != "*.*" &&
        typedName.find('.') == std::string::npos)
      answer += pattern.substr(1);
    if (answer.size() + 1 > capacity) {
      events.Add(std::string(what) + " dialog: path too long");
      return false;
    }
    std::snprintf(path, capacity, "%s", answer.c_str());
    events.Add(std::string(what) + " dialog (proposed \"" + proposedName + "\"): " + answer);
    return true;
  }
  void StartTimer(int, int periodMs) override {
    timerRunning = true;
    timerDue = now + periodMs / 1000.0;
  }
  void KillTimer(int) override { timerRunning = false; }
  void SetCursor(int) override {}
  void CaptureMouse(bool) override {}
  void PostMouseMove(int x, int y) override { posted.push_back({false, 0, x, y}); }
  void PostCommand(int id) override { posted.push_back({true, id, 0, 0}); }
  void OpenUrl(const char* url) override { events.Add(std::string("open ") + url); }
  void OpenDocument(const char* path) override { events.Add(std::string("show ") + path); }
  void BeginProgress(const char* title) override { events.ProgressBegins(title); }
  // Without a window the host's own progress and cancel stand in for the progress
  // window's bar and stop button.
  bool UpdateProgress(double fraction) override {
    events.progressShown = fraction;
    HostProgress(int32_t(fraction * 1000.0), 1000);
    return !HostAbortRequested();
  }
  void EndProgress() override { events.ProgressEnds(); }
  void ShowAboutBox() override { events.Add("about box"); }
  void ShowInfoBox() override { events.Add("info box"); }
  void ReportProblem(const char* text) override { events.Add(std::string("problem: ") + text); }
  void EndDialog(int result) override {
    ended = true;
    events.Add(result == kIdOk ? "ok" : "cancel");
  }

  // The queue empties after every message, as a modal loop's would.
  void DeliverPosted() {
    while (!posted.empty() && !ended) {
      const PostedMessage message = posted.front();
      posted.pop_front();
      if (message.isCommand)
        DialogNotify(this, message.id, kNotifyClick);
      else
        DialogMouseMove(this, message.x, message.y);
    }
  }

  void PassTime(double seconds) {
    now += seconds;
    if (timerRunning && timerDue <= now) DialogSettleTimerFired(this);
  }
};

void Type(HeadlessView* view, int edit, const char* text) {
  view->edits[edit] = text;
  DialogNotify(view, edit, kNotifyEditChanged);
}

void Click(HeadlessView* view, const DialogScriptStep& step) {
  const bool right = step.verb == kStepRightClick;
  const bool control = step.verb == kStepControlClick;
  if (step.target == kTargetControl) {
    // A standard button: the left button clicks it (a disabled one takes none).
    if (right || view->disabled[step.control]) return;
    DialogSetPress(right, control);
    DialogNotify(view, step.control, kNotifyClick);
    return;
  }
  DialogMouseMove(view, step.x, step.y);
  DialogMouseDown(view, step.x, step.y, right, control);
  view->DeliverPosted();
  DialogMouseUp(view, step.x, step.y);
  view->DeliverPosted();
}

void Drag(HeadlessView* view, const DialogScriptStep& step) {
  DialogMouseMove(view, step.x, step.y);
  DialogMouseDown(view, step.x, step.y, false, false);
  view->DeliverPosted();
  // A hand moves in steps; the last one lands on the target.
  const int moves = 4;
  for (int i = 1; i <= moves; ++i) {
    DialogMouseMove(view, step.x + step.dx * i / moves, step.y + step.dy * i / moves);
    view->DeliverPosted();
  }
  DialogMouseUp(view, step.x + step.dx, step.y + step.dy);
  view->DeliverPosted();
}

void Run(HeadlessView* view, const DialogScriptStep& step) {
  switch (step.verb) {
    case kStepSet:
    case kStepType:
      // A user cannot change a disabled list or box.
      if (view->disabled[step.control]) return;
      if (step.listEntry) {
        view->SelectListEntry(step.control, step.listEntry - 1);
        DialogNotify(view, step.control, kNotifyListChanged);
        return;
      }
      Type(view, step.editControl, step.text);
      if (step.verb == kStepSet) view->PassTime(step.seconds);
      return;
    case kStepWait:
      view->PassTime(step.seconds);
      return;
    case kStepFile:
      view->fileAnswers.push_back(step.text);
      return;
    case kStepHover:
      DialogMouseMove(view, step.x, step.y);
      view->DeliverPosted();
      return;
    case kStepClick:
    case kStepRightClick:
    case kStepControlClick:
      Click(view, step);
      return;
    case kStepDrag:
      Drag(view, step);
      return;
    case kStepKey:
      // The dialog manager turns Enter into the default button (OK) and Escape into
      // Cancel.
      DialogNotify(view, std::strcmp(step.text, "enter") == 0 ? kIdOk : kIdCancel, kNotifyClick);
      return;
    default:  // the parser refuses what needs a real window
      return;
  }
}

}  // namespace

void ShowAbout() {}

void ShowRefusal(const char* resourceName) {
  PlatformDebugOutput("refused: ");
  PlatformDebugOutput(resourceName);
  PlatformDebugOutput("\n");
}

// Without a script the filter runs as if the user accepted the settings it was given.
bool RunMainDialog(StateRecord* state) {
  if (!PendingDialogScript().present || !state || !gSettings) return true;
  const DialogScript script = PendingDialogScript();
  ForgetDialogScript();
  state->dialogEntered = 1;
  HeadlessView view;
  DialogInitialise(&view);
  for (const DialogScriptStep& parsed : script.steps) {
    if (view.ended) break;
    Run(&view, ResolveStep(parsed));
  }
  if (!view.ended) DialogNotify(&view, kIdOk, kNotifyClick);
  if (script.report) script.report(DialogReportJson(view.events).c_str(), script.context);
  return state->dialogResult == 1;
}

void ResetDialogTransientState() {}

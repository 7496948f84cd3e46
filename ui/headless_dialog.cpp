// The Linux modules' dialogs: no user interface, but the main dialog's command layer
// runs behind a headless view when a host program handed in a script.
#include "ui/headless_dialog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "formats/json_text.h"
#include "glue/glue_catalogue.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "presets/memory_dots.h"
#include "products/parameter_table.h"
#include "products/product_info.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_table.h"
#include "ui/dialogs.h"

namespace {

enum class Verb { kSet, kType, kWait, kClick, kRightClick, kControlClick, kHover, kFile };

struct ScriptCommand {
  Verb verb;
  int line;
  int control;       // the control acted on (the slider or list for set and type)
  std::string text;  // typed text, a file path ("" for cancel)
  int listEntry;     // set on a list: the entry number from 1
  double seconds;
};

struct PendingScript {
  bool present = false;
  std::vector<ScriptCommand> commands;
  DialogReportProc report = nullptr;
  void* context = nullptr;
};
PendingScript gScript;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool WholeNumber(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end) return false;
  *value = v;
  return true;
}

// The control a script names: a word, "dot N" or a number.
bool ResolveControl(const std::string& name, int* id) {
  const DialogTable& table = ThisDialogTable();
  const struct {
    const char* word;
    int id;
  } kWords[] = {
      {"ok", kIdOk},           {"cancel", kIdCancel},        {"randomize", kIdRandomize},
      {"reset", kIdReset},     {"undo", kIdUndo},            {"next-glue", table.nextGlueId},
      {"save", kIdSave},       {"load", kIdLoad},            {"psd", table.psdId},
      {"catalogue", table.catalogueId}, {"info", table.infoId}, {"logo", kIdLogo},
      {"zoom-in", kIdZoomIn},  {"zoom-out", kIdZoomOut},     {"zoom-100", kIdZoom100},
      {"well", kIdDotWell},
  };
  const std::string word = Lower(name);
  for (const auto& w : kWords)
    if (word == w.word) return *id = w.id, true;
  long number = 0;
  if (word.compare(0, 3, "dot") == 0 && WholeNumber(Trim(word.substr(3)), &number)) {
    if (number < 1 || number > kMemoryDotCount) return false;
    *id = kIdFirstDot + int(number) - 1;
    return true;
  }
  if (WholeNumber(word, &number) && number >= 0 && number < kDialogControlCount) {
    *id = int(number);
    return true;
  }
  return false;
}

const ParameterDef* FindBoundParameter(const std::string& name) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i)
    if (Lower(product.parameters[i].name) == Lower(name)) return &product.parameters[i];
  return nullptr;
}

// A list entry by number or by its text.
int ListEntry(const ParameterDef& row, const std::string& value) {
  long number = 0;
  const ProductInfo& product = ThisProduct();
  const bool glue = row.slot == SettingsSlot::glueMode;
  const int count = glue ? kGlueModeCount : product.ownEnumeratorCount;
  if (WholeNumber(value, &number)) return number >= 1 && number <= count ? int(number) : 0;
  for (int n = 1; n <= count; ++n) {
    const char* text = glue ? GlueModeName(n) : product.ownEnumerators[n - 1].name;
    if (Lower(text) == Lower(value)) return n;
  }
  return 0;
}

bool ParseLine(const std::string& raw, int lineNumber, ScriptCommand* command, bool* isCommand,
               std::string* error) {
  *isCommand = false;
  std::string line = raw;
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line = line.substr(0, hash);
  line = Trim(line);
  if (line.empty()) return true;
  const size_t space = line.find_first_of(" \t");
  const std::string verb = Lower(line.substr(0, space));
  const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
  command->line = lineNumber;
  command->control = -1;
  command->listEntry = 0;
  command->seconds = 0;
  *isCommand = true;

  if (verb == "ok" || verb == "cancel") {
    if (!rest.empty()) return *error = verb + " takes nothing after it", false;
    command->verb = Verb::kClick;
    command->control = verb == "ok" ? kIdOk : kIdCancel;
    return true;
  }
  if (verb == "click" || verb == "rclick" || verb == "ctrlclick" || verb == "hover") {
    command->verb = verb == "click"    ? Verb::kClick
                    : verb == "rclick" ? Verb::kRightClick
                    : verb == "hover"  ? Verb::kHover
                                       : Verb::kControlClick;
    if (!ResolveControl(rest, &command->control))
      return *error = "'" + rest + "' is not a control (ok, cancel, randomize, reset, undo, "
                      "next-glue, save, load, psd, catalogue, info, logo, zoom-in, zoom-out, "
                      "zoom-100, well, dot 1..25, or a control number)", false;
    return true;
  }
  if (verb == "wait") {
    char* end = nullptr;
    command->verb = Verb::kWait;
    command->seconds = std::strtod(rest.c_str(), &end);
    if (rest.empty() || *end || !(command->seconds >= 0) || command->seconds > 1e6)
      return *error = "wait needs a number of seconds, not '" + rest + "'", false;
    return true;
  }
  if (verb == "file") {
    command->verb = Verb::kFile;
    if (rest.empty()) return *error = "file needs a path or 'cancel'", false;
    command->text = Lower(rest) == "cancel" ? "" : rest;
    return true;
  }
  if (verb == "set" || verb == "type") {
    command->verb = verb == "set" ? Verb::kSet : Verb::kType;
    const size_t gap = rest.find_first_of(" \t");
    const std::string name = rest.substr(0, gap);
    const std::string value = gap == std::string::npos ? "" : Trim(rest.substr(gap));
    const ParameterDef* row = FindBoundParameter(name);
    if (!row) return *error = "'" + name + "' is not a parameter of " + ThisProduct().productName, false;
    if (row->controlId <= 0) return *error = name + " has no control in the dialog", false;
    if (value.empty()) return *error = verb + " " + name + " needs a value", false;
    command->control = row->controlId;
    command->text = value;
    if (KindOf(row->controlId) == kKindChoiceList) {
      if (command->verb == Verb::kType) return *error = name + " is a list: use set", false;
      command->listEntry = ListEntry(*row, value);
      if (!command->listEntry) return *error = "'" + value + "' is not an entry of " + name, false;
    }
    return true;
  }
  *error = "unknown command '" + verb + "'";
  return false;
}

// ---- the headless view ---------------------------------------------------------------------


struct HeadlessView : DialogView {
  std::string edits[kDialogControlCount];
  std::vector<std::string> lists[kDialogControlCount];
  int selection[kDialogControlCount];
  std::string buttonText[kDialogControlCount];
  std::deque<std::string> fileAnswers;  // "" for cancel
  std::vector<std::string> events;      // what a user would have seen, in order
  bool timerRunning = false;
  double now = 0, timerDue = 0;  // seconds on the script's clock
  bool ended = false;
  int previewPaints = 0;

  bool disabled[kDialogControlCount] = {};

  HeadlessView() {
    for (int& s : selection) s = -1;
  }

  void PaintControl(int) override {}
  void PaintPreview() override { ++previewPaints; }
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
      events.push_back(std::string(what) + " dialog cancelled");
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
      events.push_back(std::string(what) + " dialog: path too long");
      return false;
    }
    std::snprintf(path, capacity, "%s", answer.c_str());
    events.push_back(std::string(what) + " dialog (proposed \"" + proposedName + "\"): " + answer);
    return true;
  }
  void StartTimer(int, int periodMs) override {
    timerRunning = true;
    timerDue = now + periodMs / 1000.0;
  }
  void KillTimer(int) override { timerRunning = false; }
  void SetCursor(int) override {}
  void OpenUrl(const char* url) override { events.push_back(std::string("open ") + url); }
  void OpenDocument(const char* path) override { events.push_back(std::string("show ") + path); }
  void BeginProgress(const char* title) override { events.push_back(std::string("progress: ") + title); }
  // Without a window the host's own progress and cancel stand in for the progress
  // window's bar and stop button.
  bool UpdateProgress(double fraction) override {
    HostProgress(int32_t(fraction * 1000.0), 1000);
    return !HostAbortRequested();
  }
  void EndProgress() override {}
  void ShowAboutBox() override { events.push_back("about box"); }
  void ShowInfoBox() override { events.push_back("info box"); }
  void ReportProblem(const char* text) override { events.push_back(std::string("problem: ") + text); }
  void EndDialog(int result) override {
    ended = true;
    events.push_back(result == kIdOk ? "ok" : "cancel");
  }

  void PassTime(double seconds) {
    now += seconds;
    if (timerRunning && timerDue <= now) DialogSettleTimerFired(this);
  }
};

void Type(HeadlessView* view, int control, const std::string& text) {
  const int edit = DescribeControl(control).editId;
  view->edits[edit] = text;
  DialogNotify(view, edit, kNotifyEditChanged);
}

void Run(HeadlessView* view, const ScriptCommand& command) {
  // A user cannot change a disabled list or box.
  if ((command.verb == Verb::kSet || command.verb == Verb::kType) && view->disabled[command.control]) {
    view->events.push_back("control " + std::to_string(command.control) + " is disabled");
    return;
  }
  switch (command.verb) {
    case Verb::kSet:
      if (command.listEntry) {
        view->SelectListEntry(command.control, command.listEntry - 1);
        DialogNotify(view, command.control, kNotifyListChanged);
      } else {
        Type(view, command.control, command.text);
        view->PassTime(kEditSettlePeriodMs / 1000.0);
      }
      break;
    case Verb::kType:
      Type(view, command.control, command.text);
      break;
    case Verb::kWait:
      view->PassTime(command.seconds);
      break;
    case Verb::kFile:
      view->fileAnswers.push_back(command.text);
      break;
    case Verb::kHover:
      if (command.control >= kIdFirstDot && command.control <= kIdLastDot)
        DialogHoverDot(view, command.control - kIdFirstDot);
      break;
    case Verb::kClick:
    case Verb::kRightClick:
    case Verb::kControlClick:
      DialogSetPress(command.verb == Verb::kRightClick, command.verb == Verb::kControlClick);
      DialogNotify(view, command.control, kNotifyClick);
      break;
  }
}

std::string SettingsJson(const SettingsRecord& settings) {
  std::string json = "{";
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    const int32_t* field = SettingsSlotField(settings, row.slot);
    if (field) json += JsonQuoted(row.name) + ": " + std::to_string(*field) + ", ";
  }
  const struct {
    const char* name;
    SettingsSlot slot;
  } kSpares[] = {{"spareInt1", SettingsSlot::spareInt1}, {"spareInt2", SettingsSlot::spareInt2},
                 {"spareInt3", SettingsSlot::spareInt3}, {"spareInt4", SettingsSlot::spareInt4},
                 {"spareInt5", SettingsSlot::spareInt5}, {"spareInt6", SettingsSlot::spareInt6},
                 {"spareInt7", SettingsSlot::spareInt7}, {"spareInt8", SettingsSlot::spareInt8},
                 {"spareInt9", SettingsSlot::spareInt9}};
  for (const auto& spare : kSpares) {
    if (json.find(std::string("\"") + spare.name + "\"") != std::string::npos) continue;
    const int32_t* field = SettingsSlotField(settings, spare.slot);
    if (field) json += JsonQuoted(spare.name) + ": " + std::to_string(*field) + ", ";
  }
  char reals[128];
  std::snprintf(reals, sizeof reals, "\"spareReals\": [%.2f, %.2f, %.2f], ", settings.spareReal1,
                settings.spareReal2, settings.spareReal3);
  json += reals;
  json += "\"spareWords\": [";
  for (int i = 0; i < 6; ++i) json += (i ? ", " : "") + std::to_string(settings.spareWords[i]);
  json += "], \"settingsName\": " + JsonQuoted(settings.settingsName) + "}";
  return json;
}

std::string ReportJson(const HeadlessView& view) {
  std::string json = "{\n  \"settings\": " + SettingsJson(*gSettings) + ",\n  \"dots\": [";
  for (int i = 0; i < kMemoryDotCount; ++i) {
    json += i ? ", " : "";
    json += "{\"state\": " + std::to_string(gMemoryDots.state[i]) +
            ", \"kept\": " + std::to_string(gMemoryDots.kept[i]) + "}";
  }
  json += "],\n  \"previewDot\": " + std::to_string(gMemoryDots.previewDot);
  json += ",\n  \"undo\": {\"current\": " + std::to_string(gState->undoCurrent) + ", \"slots\": [";
  for (int s = 0; s < 2; ++s) {
    const UndoSlot& slot = gState->undoSlots[s];
    json += s ? ", " : "";
    json += "{\"valid\": " + std::to_string(slot.valid) + ", \"onDisk\": " +
            std::to_string(slot.onDisk) + ", \"settingsName\": " +
            JsonQuoted(slot.snapshot.settingsName) + ", \"glue\": " +
            std::to_string(slot.snapshot.slots[int(SettingsSlot::glueMode)]) + "}";
  }
  json += "]},\n  \"dialogResult\": " + std::to_string(gState->dialogResult);
  json += ",\n  \"previewPaints\": " + std::to_string(view.previewPaints);
  json += ",\n  \"events\": [";
  for (size_t i = 0; i < view.events.size(); ++i)
    json += (i ? ", " : "") + JsonQuoted(view.events[i].c_str());
  json += "]\n}\n";
  return json;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TallowDialogScript(
    const char* script, DialogReportProc report, void* context, char* error, size_t errorCapacity) {
  if (error && errorCapacity) error[0] = 0;
  gScript = PendingScript();
  if (!script) return 0;
  std::vector<ScriptCommand> commands;
  int lineNumber = 0;
  const char* p = script;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const std::string line = end ? std::string(p, end) : std::string(p);
    ++lineNumber;
    ScriptCommand command;
    bool isCommand = false;
    std::string message;
    if (!ParseLine(line, lineNumber, &command, &isCommand, &message)) {
      if (error && errorCapacity) std::snprintf(error, errorCapacity, "%s", message.c_str());
      return lineNumber;
    }
    if (isCommand) commands.push_back(command);
    if (!end) break;
    p = end + 1;
  }
  gScript.present = true;
  gScript.commands = std::move(commands);
  gScript.report = report;
  gScript.context = context;
  return 0;
}

void ShowAbout() {}

void ShowRefusal(const char* resourceName) {
  PlatformDebugOutput("refused: ");
  PlatformDebugOutput(resourceName);
  PlatformDebugOutput("\n");
}

// Without a script the filter runs as if the user accepted the settings it was given.
bool RunMainDialog(StateRecord* state) {
  if (!gScript.present || !state || !gSettings) return true;
  PendingScript script = std::move(gScript);
  gScript = PendingScript();
  state->dialogEntered = 1;
  HeadlessView view;
  DialogInitialise(&view);
  for (const ScriptCommand& command : script.commands) {
    if (view.ended) break;
    Run(&view, command);
  }
  if (!view.ended) DialogNotify(&view, kIdOk, kNotifyClick);
  if (script.report) script.report(ReportJson(view).c_str(), script.context);
  return state->dialogResult == 1;
}

void ResetDialogTransientState() {}

// Dialog scripts: parsing into steps that point at the controls' places, and the
// script kept for the next dialog.
#include "ui/dialog_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glue/glue_catalogue.h"
#include "product_info/parameter_table.h"
#include "presets/memory_dots.h"
#include "product_info/product_info.h"
#include "render/state_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_mouse.h"
#include "ui/dialog_table.h"

// The Windows modules export through their definition file.
#if defined(_WIN32)
#define TALLOW_EXPORT
#else
// Marks the exported entry points visible even when the build hides symbols by default.
#define TALLOW_EXPORT __attribute__((visibility("default")))
#endif

namespace {

#if defined(_WIN32)
constexpr bool kRealWindow = true;
#else
// Parsing depends on this: screenshot, repaint and file peek are refused when there is no real
// window.
constexpr bool kRealWindow = false;  // the headless view has nothing to capture or paint
#endif

// Set only by TallowDialogScript; it is read through PendingDialogScript and TallowDialogStep, and
// emptied by ForgetDialogScript.
DialogScript gScript;

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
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
  // strtol skips leading spaces and takes a sign, so " -12" is accepted; "12 " fails, because the
  // test below requires the whole text to be consumed.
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
      {"well", kIdDotWell},    {"preview", kIdPreview},
  };
  // Matching ignores case. Because only the text after the first three characters is trimmed and
  // read, "dot 3", "DOT3" and "dot  3" all give kIdFirstDot+2.
  const std::string word = Lower(name);
  for (const auto& w : kWords)
    if (word == w.word) return *id = w.id, true;
  long number = 0;
  if (word.compare(0, 3, "dot") == 0 && WholeNumber(Trim(word.substr(3)), &number)) {
    if (number < 1 || number > kMemoryDotCount) return false;
    *id = kIdFirstDot + int(number) - 1;
    return true;
  }
  // A bare number names a control directly, as long as it lies within the control count.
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
  // Returns the 1-based entry, or 0 when there is none. Example: with 5 entries, "3" gives 3 and
  // "6" gives 0; text is compared by name without regard to case.
  long number = 0;
  const ProductInfo& product = ThisProduct();
  // The glue list takes its entries from the glue catalogue, and every other list from the
  // product's own enumerators.
  const bool glue = row.slot == SettingsSlot::glueMode;
  const int count = glue ? kGlueModeCount : product.ownEnumeratorCount;
  if (WholeNumber(value, &number)) return number >= 1 && number <= count ? int(number) : 0;
  for (int n = 1; n <= count; ++n) {
    const char* text = glue ? GlueModeName(n) : product.ownEnumerators[n - 1].name;
    if (Lower(text) == Lower(value)) return n;
  }
  return 0;
}

// The painted controls take their mouse through the dialog; the standard ones (push
// buttons, lists, edit boxes) take it themselves.
bool PaintedControl(int id) {
  const int kind = KindOf(id);
  return id == kIdPreview || kind == kKindSlider || kind == kKindLogo ||
         kind == kKindMemoryDot || kind == kKindDotWell;
}

// Aims at the centre of the control's layout rectangle, for example (10,20)-(50,40) gives (30,30).
// Painted controls are aimed at through the dialog's mouse handling, and standard controls
// directly.
bool PointAt(int id, DialogScriptStep* step, std::string* error) {
  const ClientRect r = LayoutRect(id);
  if (r.Empty()) return *error = "control " + std::to_string(id) + " has no place in the dialog", false;
  step->control = id;
  step->target = PaintedControl(id) ? kTargetDialog : kTargetControl;
  step->x = (r.left + r.right) / 2;
  step->y = (r.top + r.bottom) / 2;
  return true;
}

bool CopyText(const std::string& text, DialogScriptStep* step, std::string* error) {
  // Using >= leaves room for the terminating zero in the step's text.
  if (text.size() >= sizeof step->text) return *error = "text over 1023 characters", false;
  std::memcpy(step->text, text.c_str(), text.size() + 1);
  return true;
}

bool ParseLine(const std::string& raw, int lineNumber, DialogScriptStep* step, bool* isStep,
               std::string* error) {
  *isStep = false;
  std::string line = raw;
  // Everything after the first '#' is dropped, so a path or value in a script can never contain
  // '#'.
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line = line.substr(0, hash);
  line = Trim(line);
  if (line.empty()) return true;
  const size_t space = line.find_first_of(" \t");
  const std::string verb = Lower(line.substr(0, space));
  const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
  // The step is zeroed, then both control fields are set to -1, so any field a verb does not fill
  // reads as "none".
  std::memset(step, 0, sizeof *step);
  step->line = lineNumber;
  step->control = -1;
  step->editControl = -1;
  *isStep = true;

  if (verb == "ok" || verb == "cancel") {
    if (!rest.empty()) return *error = verb + " takes nothing after it", false;
    step->verb = kStepClick;
    return PointAt(verb == "ok" ? kIdOk : kIdCancel, step, error);
  }
  if (verb == "click" || verb == "rclick" || verb == "ctrlclick" || verb == "hover") {
    step->verb = verb == "click"    ? kStepClick
                 : verb == "rclick" ? kStepRightClick
                 : verb == "hover"  ? kStepHover
                                    : kStepControlClick;
    int id = -1;
    if (!ResolveControl(rest, &id))
      return *error = "'" + rest + "' is not a control (ok, cancel, randomize, reset, undo, "
                      "next-glue, save, load, psd, catalogue, info, logo, zoom-in, zoom-out, "
                      "zoom-100, well, preview, dot 1..25, or a control number)", false;
    return PointAt(id, step, error);
  }
  if (verb == "wait") {
    char* end = nullptr;
    step->verb = kStepWait;
    step->seconds = std::strtod(rest.c_str(), &end);
    // !(seconds >= 0) rejects NaN as well as negative numbers.
    if (rest.empty() || *end || !(step->seconds >= 0) || step->seconds > 1e6)
      return *error = "wait needs a number of seconds, not '" + rest + "'", false;
    return true;
  }
  // This check runs before the file verb is parsed, so without a real window only "file peek" is
  // refused and plain "file" still works.
  if (!kRealWindow && (verb == "screenshot" || verb == "repaint" ||
                       (verb == "file" && Lower(rest.substr(0, 5)) == "peek "))) {
    // Refused rather than skipped: a script that expects pictures must not pass without.
    *error = (verb == "file" ? std::string("file peek") : verb) +
             " needs the real window: only a Windows module under filterhost.exe has one";
    return false;
  }
  if (verb == "file") {
    step->verb = kStepFile;
    if (rest.empty()) return *error = "file needs a path or 'cancel'", false;
    if (Lower(rest.substr(0, 5)) == "peek ") {
      // "file peek NAME SHOT [NAME SHOT ...]": select each file in the open dialog's
      // list in turn, capture the dialog after each, then cancel it.
      std::string peeks = "peek:";
      // Words are joined by tabs after "peek:". Example: "file peek a b c d" is stored as
      // "peek:a\tb\tc\td"; an odd count is rejected below.
      size_t at = 5, count = 0;
      while (at < rest.size()) {
        const size_t start = rest.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = rest.find_first_of(" \t", start);
        peeks += (count ? "\t" : "") + rest.substr(start, end - start);
        ++count;
        at = end == std::string::npos ? rest.size() : end;
      }
      if (count == 0 || count % 2)
        return *error = "file peek needs pairs of a file name and a screenshot path", false;
      return CopyText(peeks, step, error);
    }
    // "cancel" is stored as empty text; any other path is kept with its original case.
    return CopyText(Lower(rest) == "cancel" ? "" : rest, step, error);
  }
  if (verb == "screenshot") {
    step->verb = kStepScreenshot;
    if (rest.empty()) return *error = "screenshot needs a PNG path", false;
    // "screenshot PATH of CAPTION": another window of the dialog's, by its caption.
    const size_t of = rest.rfind(" of ");
    if (of != std::string::npos) {
      const std::string caption = Trim(rest.substr(of + 4));
      if (caption.empty() || caption.size() >= sizeof step->window)
        return *error = "screenshot ... of needs a window caption under 64 characters", false;
      std::memcpy(step->window, caption.c_str(), caption.size() + 1);
      return CopyText(Trim(rest.substr(0, of)), step, error);
    }
    return CopyText(rest, step, error);
  }
  if (verb == "key") {
    step->verb = kStepKey;
    const std::string key = Lower(rest);
    if (key != "enter" && key != "escape") return *error = "key takes enter or escape, not '" + rest + "'", false;
    return CopyText(key, step, error);
  }
  if (verb == "repaint") {
    long count = 0;
    step->verb = kStepRepaint;
    if (!WholeNumber(rest, &count) || count < 1 || count > 100000)
      return *error = "repaint needs a count from 1 to 100000, not '" + rest + "'", false;
    step->count = int32_t(count);
    return true;
  }
  if (verb == "pan") {
    char* end = nullptr;
    const long dx = std::strtol(rest.c_str(), &end, 10);
    // The second strtol starts where the first stopped. With "pan 5", it reads nothing, so dy is 0
    // and the step is accepted.
    const long dy = std::strtol(end, &end, 10);
    if (rest.empty() || *end || dx < -4000 || dx > 4000 || dy < -4000 || dy > 4000)
      return *error = "pan needs two pixel distances, as in 'pan -40 25'", false;
    // A pan is a drag that starts at the preview's centre, which DialogMouseDown grabs only when
    // the view can be moved.
    step->verb = kStepDrag;
    if (!PointAt(kIdPreview, step, error)) return false;
    step->dx = int32_t(dx);
    step->dy = int32_t(dy);
    return true;
  }
  if (verb == "set" || verb == "type" || verb == "drag") {
    step->verb = verb == "set" ? kStepSet : verb == "type" ? kStepType : kStepDrag;
    const size_t gap = rest.find_first_of(" \t");
    const std::string name = rest.substr(0, gap);
    const std::string value = gap == std::string::npos ? "" : Trim(rest.substr(gap));
    const ParameterDef* row = FindBoundParameter(name);
    if (!row) return *error = "'" + name + "' is not a parameter of " + ThisProduct().productName, false;
    // A controlId of 0 or less marks a parameter with no control.
    if (row->controlId <= 0) return *error = name + " has no control in the dialog", false;
    if (value.empty()) return *error = verb + " " + name + " needs a value", false;
    const int id = row->controlId;
    if (!PointAt(id, step, error)) return false;
    const ControlDescriptor d = DescribeControl(id);
    // A list takes only set, and only an entry that ListEntry can find.
    if (KindOf(id) == kKindChoiceList) {
      if (step->verb != kStepSet) return *error = name + " is a list: use set", false;
      step->listEntry = ListEntry(*row, value);
      if (!step->listEntry) return *error = "'" + value + "' is not an entry of " + name, false;
      return true;
    }
    // Sliders keep their edit box's id, so that set and type can put text into it.
    step->editControl = d.editId;
    if (step->verb == kStepDrag) {
      long target = 0;
      if (!WholeNumber(value, &target) || target < d.minValue || target > d.maxValue)
        return *error = "drag " + name + " needs a whole number from " + std::to_string(d.minValue) +
                        " to " + std::to_string(d.maxValue), false;
      // Filled in when the dialog is open and the thumb's place is known.
      step->count = int32_t(target);
      return true;
    }
    // Only set gets a settle wait, so that the typed text is committed before the next step.
    if (step->verb == kStepSet) step->seconds = kSetSettleSeconds;
    return CopyText(value, step, error);
  }
  *error = "unknown command '" + verb + "'";
  return false;
}

}  // namespace

const DialogScript& PendingDialogScript() { return gScript; }

// Slider drags are worked out each time a step is fetched, from the slider's value at that moment.
// Example: track left 0, width 115, range 0..100, value 20, target 50: x = 21+4 = 25; the press x
// is 1+(5050+99)/100+4 = 56, so dx = 31; SliderDrag then maps 56 to (52-1)*100/101 = 50.
DialogScriptStep ResolveStep(const DialogScriptStep& parsed) {
  DialogScriptStep step = parsed;
  if (step.verb == kStepDrag && KindOf(step.control) == kKindSlider) {
    // From where the thumb is now (held at its grip) to the place of the value.
    const ControlDescriptor d = DescribeControl(step.control);
    const ClientRect track = LayoutRect(step.control);
    const int value = gDialogControls.value[step.control];
    step.x = SliderThumbLeft(track, value, d.minValue, d.maxValue) + 4;
    step.y = (track.top + track.bottom) / 2;
    step.dx = SliderPressX(track, step.count, d.minValue, d.maxValue) - step.x;
    step.dy = 0;
  }
  return step;
}

// Drops the steps, the report callback and the context together.
void ForgetDialogScript() { gScript = DialogScript(); }

namespace {
// Bounds the memory a script's steps can take.
constexpr size_t kMaxScriptSteps = 20000;
}  // namespace

// Returns 0 on success, or for a null script, which leaves no script present; otherwise it returns
// the 1-based number of the line that failed. Lines are split on '\n' only, and a trailing '\r' is
// removed by Trim.
extern "C" TALLOW_EXPORT int TallowDialogScript(const char* script, DialogReportProc report,
                                                void* context, char* error, size_t errorCapacity) {
  if (error && errorCapacity) error[0] = 0;
  // Cleared first, so a script that fails to parse leaves no earlier script behind.
  gScript = DialogScript();
  if (!script) return 0;
  std::vector<DialogScriptStep> steps;
  int lineNumber = 0;
  const char* p = script;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const std::string line = end ? std::string(p, end) : std::string(p);
    ++lineNumber;
    DialogScriptStep step;
    bool isStep = false;
    std::string message;
    if (!ParseLine(line, lineNumber, &step, &isStep, &message)) {
      if (error && errorCapacity) std::snprintf(error, errorCapacity, "%s", message.c_str());
      return lineNumber;
    }
    if (isStep && steps.size() == kMaxScriptSteps) {
      // Each step is a fixed record of about a kilobyte: a script of a million short
      // lines would otherwise take a gigabyte.
      if (error && errorCapacity)
        std::snprintf(error, errorCapacity, "a script has at most %zu steps", kMaxScriptSteps);
      return lineNumber;
    }
    if (isStep) steps.push_back(step);
    // The last line may have no newline.
    if (!end) break;
    p = end + 1;
  }
  // A script is marked present only after every line has parsed.
  gScript.present = true;
  gScript.steps = std::move(steps);
  gScript.report = report;
  gScript.context = context;
  return 0;
}

extern "C" TALLOW_EXPORT int TallowDialogStep(int index, DialogScriptStep* step) {
  // Returns 0 for an index outside the steps; each call returns a freshly resolved copy, and the
  // stored step is left unchanged.
  if (!step || index < 0 || size_t(index) >= gScript.steps.size()) return 0;
  *step = ResolveStep(gScript.steps[size_t(index)]);
  return 1;
}

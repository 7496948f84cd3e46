// Tooltip texts: fixed ones for the controls both products share, the rest from the
// product's parameter rows (label and range) and its own command ids.
#include "ui/dialog_tooltips.h"

#include <cstring>

#include "product_info/parameter_table.h"

namespace {

// Ids both products use (the dialog table names them too; this file is also built into
// the resource tool, which has no dialog table).
enum : int {
  kCancel = 2, kOk = 3, kLogo = 16, kPreview = 18, kSave = 22, kRandomize = 23, kLoad = 24,
  kGlueLabel = 25, kGlueList = 26, kZoomIn = 32, kZoomOut = 33, kZoom100 = 34,
  kSettingsName = 35, kUndo = 52, kReset = 54, kDotWell = 119, kFirstDot = 121, kLastDot = 145,
  kProductListLabel = 20,
};

struct Pair {
  int other, control;
};
// The sliders' edit boxes and labels, and the lists' labels, by the control they name.
const Pair kEditBoxes[] = {{8, 31}, {50, 45}, {28, 12}, {48, 46}};
const Pair kLabels[] = {{30, 31}, {49, 45}, {47, 46}, {19, 12}, {kGlueLabel, kGlueList}};

struct Description {
  const char* name;  // the parameter's scripting name
  const char* text;  // what it does, after "Label: "
};
// In the words of the Info box's quick reference.
const Description kDescriptions[] = {
    {"glue", "how the filtered result is blended onto the original"},
    {"gamma", "brightens or deepens the midtones"},
    {"hue", "turns every color around the color wheel"},
    {"saturation", "from grey to vivid"},
    {"luminance", "darker or lighter without washing out"},
    {"colors", "the palette (black/white, 8 colors or greys)"},
    {"radius", "the reach of the sharpening"},
    {"coarseness", "the size of the blocks"},
    {"range", "how many levels and colors are used"},
    {"sharpen", "crisper edges before the pixels form"},
};

const ParameterDef* ParameterOfControl(const ProductInfo& product, int control) {
  for (int i = 0; i < product.parameterCount; ++i)
    if (product.parameters[i].controlId == control) return &product.parameters[i];
  return nullptr;
}

// "Hue" from the row's label "Hue:" or, without one, from its scripting name.
std::string LabelOf(const ParameterDef& row) {
  std::string label = row.labelText ? row.labelText : row.name;
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
  return label;
}

std::string Describe(const ParameterDef& row) {
  for (const Description& d : kDescriptions)
    if (std::strcmp(d.name, row.name) == 0) return LabelOf(row) + ": " + d.text;
  return LabelOf(row);
}

std::string Fixed(const ProductInfo& product, const DialogCommandIds& commands, int id) {
  const std::string name = product.productName;
  if (id == kOk) return "Apply the settings to the picture and close";
  if (id == kCancel) return "Close and leave the picture as it was";
  if (id == kLogo) return "About " + name;
  if (id == kPreview) return "The preview: drag it when zoomed in";
  if (id == kSave) return "Save the settings as a preset file";
  if (id == kLoad) return "Open a preset file";
  if (id == kRandomize) return "Random settings";
  if (id == kUndo) return "Undo the last change (again to redo it)";
  if (id == kReset) return "Reset every value to its default";
  if (id == kZoomIn) return "Zoom in";
  if (id == kZoomOut) return "Zoom out";
  if (id == kZoom100) return "Show the preview at 100 %";
  if (id == kSettingsName) return "The name of the current settings";
  if (id == kDotWell) return "The dot under the pointer: click to load it";
  if (id >= kFirstDot && id <= kLastDot) return "Memory dot: click to store or load settings";
  if (id == commands.nextGlueId) return "Next glue mode";
  if (id == commands.psdId) return "Export the result as a PSD file";
  if (id == commands.infoId) return name + " at a glance";
  if (id == commands.catalogueId) return "A page of the presets in a folder, with their pictures";
  return "";
}

}  // namespace

std::string ControlTooltip(const ProductInfo& product, const DialogCommandIds& commands, int id) {
  if (id <= 0) return "";
  std::string text = Fixed(product, commands, id);
  if (!text.empty()) return text;
  int control = id;
  bool editBox = false;
  for (const Pair& p : kEditBoxes)
    if (p.other == id) control = p.control, editBox = true;
  for (const Pair& p : kLabels)
    if (p.other == id) control = p.control;
  if (commands.productListId && id == kProductListLabel) control = commands.productListId;
  const ParameterDef* row = ParameterOfControl(product, control);
  if (!row) return "";
  if (editBox)
    return LabelOf(*row) + ": type a value from " + std::to_string(row->minimum) + " to " +
           std::to_string(row->maximum);
  return Describe(*row);
}

std::string TooltipStringTable(const ProductInfo& product, const DialogCommandIds& commands) {
  std::string rc = "STRINGTABLE\nBEGIN\n";
  for (int id = 1; id < 200; ++id) {
    const std::string text = ControlTooltip(product, commands, id);
    if (text.empty()) continue;
    std::string quoted;
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    rc += "  " + std::to_string(kTooltipTextBase + id) + ", \"" + quoted + "\"\n";
  }
  return rc + "END\n";
}

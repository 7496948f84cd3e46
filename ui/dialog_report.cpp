// The report of a scripted dialog as JSON.
#include "ui/dialog_report.h"

#include <cstdio>

#include "formats/json_text.h"
#include "host/plugin_globals.h"
#include "presets/memory_dots.h"
#include "product_info/parameter_table.h"
#include "product_info/product_info.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

namespace {

// One member for each product parameter that has a field, then the spare integers, the three spare
// reals, the six spare words and the name. Each member ends in ", ", so the closing settingsName
// needs no special case.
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
    // A spare slot that a parameter has already written under the same name is skipped, so a key
    // never appears twice.
    if (json.find(std::string("\"") + spare.name + "\"") != std::string::npos) continue;
    const int32_t* field = SettingsSlotField(settings, spare.slot);
    if (field) json += JsonQuoted(spare.name) + ": " + std::to_string(*field) + ", ";
  }
  char reals[128];
  // The reals are written with two decimals, so any finer difference does not show in the report.
  std::snprintf(reals, sizeof reals, "\"spareReals\": [%.2f, %.2f, %.2f], ", settings.spareReal1,
                settings.spareReal2, settings.spareReal3);
  json += reals;
  json += "\"spareWords\": [";
  for (int i = 0; i < 6; ++i) json += (i ? ", " : "") + std::to_string(settings.spareWords[i]);
  json += "], \"settingsName\": " + JsonQuoted(settings.settingsName) + "}";
  return json;
}

}  // namespace

int ProgressPercent(double fraction) {
  int thousandths = int(fraction * 1000.0);
  if (thousandths < 0) thousandths = 0;
  if (thousandths > 1000) thousandths = 1000;
  return thousandths * 100 / 1000;
}

void DialogEvents::ProgressBegins(const char* title) {
  // Reset, so a window that never reports any progress closes at 0%.
  progressShown = 0;
  Add(std::string("progress: ") + title);
}

void DialogEvents::ProgressEnds() { Add("progress closed at " + std::to_string(ProgressPercent(progressShown)) + "%"); }

// Reads gSettings, gMemoryDots and gState at the time of the call, so it describes the dialog as
// it is when the report is made.
std::string DialogReportJson(const DialogEvents& events) {
  std::string json = "{\n  \"settings\": " + SettingsJson(*gSettings) + ",\n  \"dots\": [";
  for (int i = 0; i < kMemoryDotCount; ++i) {
    json += i ? ", " : "";
    json += "{\"state\": " + std::to_string(gMemoryDots.state[i]) +
            ", \"kept\": " + std::to_string(gMemoryDots.kept[i]) + "}";
  }
  json += "],\n  \"previewDot\": " + std::to_string(gMemoryDots.previewDot);
  json += ",\n  \"view\": {\"scale\": " + std::to_string(gSettings->previewScale) +
          ", \"panX\": " + std::to_string(gSettings->panX) +
          ", \"panY\": " + std::to_string(gSettings->panY) + "}";
  json += ",\n  \"undo\": {\"current\": " + std::to_string(gState->undoCurrent) + ", \"slots\": [";
  // Both undo slots are listed; each one's glue comes from its snapshot's slot array, indexed by
  // glueMode.
  for (int s = 0; s < 2; ++s) {
    const UndoSlot& slot = gState->undoSlots[s];
    json += s ? ", " : "";
    json += "{\"valid\": " + std::to_string(slot.valid) + ", \"onDisk\": " +
            std::to_string(slot.onDisk) + ", \"settingsName\": " +
            JsonQuoted(slot.snapshot.settingsName) + ", \"glue\": " +
            std::to_string(slot.snapshot.slots[int(SettingsSlot::glueMode)]) + "}";
  }
  json += "]},\n  \"dialogResult\": " + std::to_string(gState->dialogResult);
  json += ",\n  \"previewPaints\": " + std::to_string(events.previewPaints);
  json += ",\n  \"events\": [";
  for (size_t i = 0; i < events.seen.size(); ++i)
    json += (i ? ", " : "") + JsonQuoted(events.seen[i].c_str());
  json += "]\n}\n";
  return json;
}


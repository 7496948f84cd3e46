// The main dialog's command layer: values, bindings, routing, undo pushes and closing.
#include "ui/dialog_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "glue/glue_catalogue.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "presets/memory_dots.h"
#include "presets/settings_io.h"
#include "presets/temp_files.h"
#include "presets/undo.h"
#include "product_info/parameter_table.h"
#include "product_info/product_info.h"
#include "render/preview_geometry.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "settings/random_draw.h"
#include "settings/settings_record.h"
#include "ui/catalogue_commands.h"
#include "ui/dialog_table.h"
#include "ui/export_psd.h"
#include "ui/preset_commands.h"

DialogControls gDialogControls;

namespace {

bool ValidId(int id) { return id >= 0 && id < kDialogControlCount; }

bool IsDot(int id) { return id >= kIdFirstDot && id <= kIdLastDot; }

bool IsSliderPair(const ControlDescriptor& d) { return d.kind == kKindSlider && d.editId >= 0; }

bool Enabled(int id) { return ValidId(id) && gState->controlEnabled[id] != 0; }

void SetName(const char* name) {
  std::memset(gSettings->settingsName, 0, sizeof gSettings->settingsName);
  std::snprintf(gSettings->settingsName, sizeof gSettings->settingsName, "%s", name);
}

void PaintDots(DialogView* view) {
  for (int id = kIdFirstDot; id <= kIdLastDot; ++id) view->PaintControl(id);
  view->PaintControl(kIdDotWell);
}

// The product's bound controls: every parameter-table row with a control.
template <typename Visit>
void ForEachBinding(Visit visit) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    if (row.controlId <= 0) continue;
    int32_t* field = SettingsSlotField(gSettings, row.slot);
    if (field) visit(int(row.controlId), field);
  }
}

// The leading decimal number of a text, with sign, fraction and exponent; 0 when the
// text does not start with one.
double LeadingNumber(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text) return 0.0;
  // strtod also reads "inf", "nan" and hexadecimal, which no user types as a number.
  if (value != value || value > 1e300 || value < -1e300) return 0.0;
  return value;
}

void FormatNumber(double value, char* text, size_t capacity) {
  std::snprintf(text, capacity, "%g", value);
}

double ClampToRange(double value, const ControlDescriptor& d) {
  if (value < d.minValue) return d.minValue;
  if (value > d.maxValue) return d.maxValue;
  return value;
}

void StoreControlValue(DialogView* view, int id, int32_t value) {
  if (!ValidId(id)) return;
  gDialogControls.value[id] = value;
  view->PaintControl(id);
}

// ---- the zoom controls ------------------------------------------------------------------

void RefreshZoomControls(DialogView* view) {
  const bool canScale = CanScalePreview();
  const int32_t scale = gSettings->previewScale < 1 ? 1 : gSettings->previewScale;
  gState->controlEnabled[kIdZoomOut] = canScale && scale < gState->fitScale;
  gState->controlEnabled[kIdZoomIn] = canScale && scale > 1;
  gState->controlEnabled[kIdZoom100] = canScale && !(scale == 1 && gState->fitScale == 1);
  view->EnableControl(kIdZoomOut, gState->controlEnabled[kIdZoomOut] != 0);
  view->EnableControl(kIdZoomIn, gState->controlEnabled[kIdZoomIn] != 0);
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", int(100 / scale));
  view->SetButtonText(kIdZoom100, text);
}

// ---- closing --------------------------------------------------------------------------------

void CloseDialog(DialogView* view, int id) {
  if (gDialogControls.batchBusy) return;
  StopSettleTimer(view);
  if (id == kIdOk) {
    ControlsToSettings(view);
    SetResult(noErr);
    gState->dialogResult = 1;
  } else {
    SnapshotRestore(gState->dialogBackup, gSettings);
    SetResult(userCanceledErr);
    gState->dialogResult = 2;
  }
  view->EndDialog(id);
}

}  // namespace

void DialogCommitCommand(DialogView* view, int id) {
  ControlsToSettings(view);
  const UndoKind kind = UndoKindOf(id);
  if (kind == kUndoNone) return;
  // A command that changed nothing (an Info box, a cancelled Load) must not use up one
  // of the two undo slots.
  const UndoSlot& newest = gState->undoSlots[gState->undoCurrent & 1];
  if (newest.valid) {
    SettingsSnapshot now;
    SnapshotStore(*gSettings, &now);
    if (std::memcmp(&now, &newest.snapshot, sizeof now) == 0) return;
  }
  PushUndo(gSettings, gState, kind == kUndoMemoryAndFile);
}

void StopSettleTimer(DialogView* view) {
  view->KillTimer(kEditSettleTimer);
  gDialogControls.editPending = false;
}

bool CommitPendingEdit(DialogView* view) {
  if (!gDialogControls.editPending) return false;
  DialogCommitCommand(view, kIdTimerCommand);
  StopSettleTimer(view);
  DeselectDots();
  PaintDots(view);
  return true;
}

namespace {

// A button click, or the click a static control gives on release.
void ClickCommand(DialogView* view, int id) {
  const DialogTable& table = ThisDialogTable();
  // What was typed counts before the button acts (Save, a dot, the PSD export and next
  // glue all read the settings); OK reads the boxes itself and Cancel drops them.
  bool needsRender = id != kIdOk && id != kIdCancel && CommitPendingEdit(view);

  // Zoom, then the zoom controls' state after every click.
  if (id == kIdZoomIn || id == kIdZoomOut || id == kIdZoom100) {
    if (id == kIdZoomIn && ZoomIn()) needsRender = true;
    if (id == kIdZoomOut && ZoomOut()) needsRender = true;
    if (id == kIdZoom100 && ZoomActualSize()) needsRender = true;
  }
  RefreshZoomControls(view);

  if (id == kIdSave) {
    SavePreset(view);
  } else if (id == kIdLoad) {
    if (OpenPreset(view)) needsRender = true;
  } else if (id == table.catalogueId) {
    WritePresetsPage(view);
  } else if (IsDot(id)) {
    const DotClick click = gState->rightButtonDown ? kDotRightClick
                           : gState->ctrlDown      ? kDotControlClick
                                                   : kDotPlainClick;
    const int index = id - kIdFirstDot;
    const bool wasFilled = gMemoryDots.state[index] != kDotEmpty;
    if (!ClickDot(index, click, gSettings, gState)) {
      char problem[96];
      std::snprintf(problem, sizeof problem,
                    "Memory dot %d could not be read; the settings were not changed.", index + 1);
      view->ReportProblem(problem);
    } else if (wasFilled && click == kDotPlainClick) {
      SettingsToControls(view);
      needsRender = true;
      view->PaintControl(kIdSettingsName);
    }
    PaintDots(view);
  } else if (id == kIdDotWell) {
    // The right button publishes the memory dots, Control-click re-saves a preset
    // folder; a plain click loads the dot the well shows.
    if (gState->rightButtonDown) {
      WriteMemoryDotsPage(view);
    } else if (gState->ctrlDown) {
      BatchResave(view);
    } else if (gMemoryDots.previewDot >= 0) {
      if (!LoadDot(gMemoryDots.previewDot, gSettings, gState)) {
        char problem[96];
        std::snprintf(problem, sizeof problem, "Memory dot %d could not be read; the settings "
                      "were not changed.", gMemoryDots.previewDot + 1);
        view->ReportProblem(problem);
      }
      SettingsToControls(view);
      needsRender = true;
      view->PaintControl(kIdSettingsName);
      PaintDots(view);
    }
  } else if (id == table.psdId) {
    ExportPsdCommand(view);
  } else if (id == kIdLogo) {
    view->ShowAboutBox();
  } else if (id == table.infoId) {
    view->ShowInfoBox();
  } else if (id == kIdUndo) {
    Undo(gSettings, gState);
    SettingsToControls(view);
    needsRender = true;
    view->PaintControl(kIdSettingsName);
  } else if (id == table.nextGlueId) {
    gSettings->glueMode += 1;
    if (gSettings->glueMode >= kGlueModeCount + 1) gSettings->glueMode = 1;
    SettingsToControls(view);
    needsRender = true;
  } else if (id == kIdRandomize) {
    RandomizeParameters(gSettings);
    SettingsToControls(view);
    needsRender = true;
    SetName("random settings");
    view->PaintControl(kIdSettingsName);
  } else if (id == kIdReset) {
    ResetParameters(gSettings);
    SetName("plain settings");
    SettingsToControls(view);
    needsRender = true;
    view->PaintControl(kIdSettingsName);
  }

  DialogCommitCommand(view, id);
  StopSettleTimer(view);
  if (needsRender) RenderAndShow(view);
  // The settings no longer belong to the selected dot.
  if (!IsDot(id) && (id == kIdUndo || UndoKindOf(id) != kUndoNone)) {
    DeselectDots();
    PaintDots(view);
  }
  if (id == kIdOk || id == kIdCancel) CloseDialog(view, id);
}

}  // namespace

// ---- values --------------------------------------------------------------------------------

double GetControlValue(DialogView* view, int id) {
  const ControlDescriptor d = DescribeControl(id);
  if (IsSliderPair(d)) {
    char text[257];
    view->ReadEditText(d.editId, text, sizeof text);
    text[sizeof text - 1] = 0;
    const double typed = LeadingNumber(text);
    const double value = ClampToRange(typed, d);
    if (value != typed) {
      char rewritten[32];
      FormatNumber(value, rewritten, sizeof rewritten);
      view->WriteEditText(d.editId, rewritten);
      StopSettleTimer(view);
    }
    return value;
  }
  if (!ValidId(id)) return 0;
  if (d.kind == kKindChoiceList) {
    gDialogControls.value[id] = view->SelectedListEntry(id) + 1;
  }
  return gDialogControls.value[id];
}

void SetControlValue(DialogView* view, int id, double value) {
  const ControlDescriptor d = DescribeControl(id);
  if (IsSliderPair(d)) {
    StoreControlValue(view, d.primaryId, int32_t(value));
    char text[32];
    FormatNumber(value, text, sizeof text);
    view->WriteEditText(d.editId, text);
    StopSettleTimer(view);
    return;
  }
  if (!ValidId(id)) return;
  gDialogControls.value[id] = int32_t(value);
  if (d.kind == kKindChoiceList)
    view->SelectListEntry(id, int32_t(value) - 1);
  else
    view->PaintControl(id);
}

void ControlsToSettings(DialogView* view) {
  ForEachBinding([view](int id, int32_t* field) { *field = int32_t(GetControlValue(view, id)); });
}

void SettingsToControls(DialogView* view) {
  ForEachBinding([view](int id, int32_t* field) { SetControlValue(view, id, *field); });
}

UndoKind UndoKindOf(int command) {
  const DialogTable& table = ThisDialogTable();
  if (command == kIdOk || command == kIdCancel || command == kIdSave || command == kIdZoomIn ||
      command == kIdZoomOut || command == kIdZoom100 || command == kIdUndo ||
      command == table.catalogueId)
    return kUndoNone;
  if (command == kIdLoad) return kUndoMemoryAndFile;
  if (command == kIdTimerCommand) return kUndoMemory;
  if (IsDot(command)) {
    const int index = command - kIdFirstDot;
    if (gMemoryDots.state[index] == kDotEmpty) return kUndoNone;
    return gState->ctrlDown ? kUndoNone : kUndoMemoryAndFile;
  }
  if (command == kIdDotWell)
    return gMemoryDots.previewDot >= 0 && !gState->rightButtonDown && !gState->ctrlDown
               ? kUndoMemoryAndFile
               : kUndoNone;
  switch (KindOf(command)) {
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 12: case 13: case 14: case 17: case 20: case 21: case 23:
      return kUndoMemory;
    default:
      return kUndoNone;
  }
}

void RenderAndShow(DialogView* view) {
  ControlsToSettings(view);
  if (!gSettings->hostCanPreview) return;
  view->SetCursor(kCursorWait);
  const OSErr rendered = RenderDialogPreview();
  (void)rendered;  // a failed preview shows what it has; the final render reports its own
  view->SetCursor(kCursorArrow);
  view->PaintPreview();
}

void DialogSetPress(bool rightButton, bool control) {
  gState->rightButtonDown = rightButton ? 1 : 0;
  gState->ctrlDown = !rightButton && control ? 1 : 0;
}

void DialogInitialise(DialogView* view) {
  const DialogTable& table = ThisDialogTable();
  for (uint8_t& enabled : gState->controlEnabled) enabled = 1;
  gSettings->trackingControlId = -1;  // nothing captured
  gState->rightButtonDown = gState->ctrlDown = 0;
  gDialogControls.batchBusy = false;
  gDialogControls.editPending = false;
  gDialogControls.commandDepth = 0;
  SnapshotStore(*gSettings, &gState->dialogBackup);

  // Lists and ranges.
  const char* glueNames[kGlueModeCount];
  for (int n = 1; n <= kGlueModeCount; ++n) glueNames[n - 1] = GlueModeName(n);
  view->FillList(kIdGlueList, glueNames, kGlueModeCount);
  const ProductInfo& product = ThisProduct();
  if (table.productListId && product.ownEnumeratorCount > 0) {
    const char* entries[8];
    int count = product.ownEnumeratorCount < 8 ? product.ownEnumeratorCount : 8;
    for (int i = 0; i < count; ++i) entries[i] = product.ownEnumerators[i].name;
    view->FillList(table.productListId, entries, count);
  }
  // Reading back clamps every stored value into its control's range.
  SettingsToControls(view);
  ControlsToSettings(view);

  ResetDots(gState);
  view->PaintControl(kIdDotWell);
  // Without a usable state folder nothing is kept between runs; the user hears why once.
  char stateProblem[kPathMax + 128];
  StateFolderProblem(stateProblem, sizeof stateProblem);
  if (stateProblem[0]) {
    char problem[sizeof stateProblem + 96];
    std::snprintf(problem, sizeof problem, "Memory dots, undo files and the last settings "
                  "cannot be kept: %s.", stateProblem);
    view->ReportProblem(problem);
  }

  if (ModeIsFloat()) {
    gState->controlEnabled[kIdGlueList] = 0;
    gState->controlEnabled[table.nextGlueId] = 0;
    view->EnableControl(kIdGlueList, false);
    view->EnableControl(table.nextGlueId, false);
  }

  if (gSettings->hostCanPreview) {
    SetUpPreviewGeometry(PreviewPlaceholder());
    view->SetCursor(kCursorWait);
    if (CurrentResult() != noErr) {
      // An error the host left pending: run without a preview rather than fail.
      gSettings->hostCanPreview = 0;
      SetResult(noErr);
    } else {
      RenderDialogPreview();
      gState->fitScale = gSettings->previewScale;
    }
    view->SetCursor(kCursorArrow);
  }

  RestoreDots();
  RefreshZoomControls(view);
  gState->dialogResult = 0;
  StoreOpeningDot(gSettings, gState);
  PaintDots(view);
  if (gSettings->hostCanPreview) view->PaintPreview();
}

void DialogNotify(DialogView* view, int id, DialogNotification notification) {
  // While a folder walk works the window still gets its messages; the walk holds the
  // settings, so no command may act in between (OK and Cancel included).
  if (!ValidId(id) || gDialogControls.batchBusy) return;
  const ControlDescriptor d = DescribeControl(id);
  if (notification == kNotifyListChanged && d.kind == kKindChoiceList) {
    if (!Enabled(id)) return;
    ++gDialogControls.commandDepth;
    if (gDialogControls.editPending) {
      // What was typed is its own state, with the list as it was before the choice.
      const int chosen = view->SelectedListEntry(id);
      view->SelectListEntry(id, gDialogControls.value[id] - 1);
      CommitPendingEdit(view);
      view->SelectListEntry(id, chosen);
    }
    gDialogControls.value[id] = view->SelectedListEntry(id) + 1;
    DialogCommitCommand(view, id);
    StopSettleTimer(view);
    RenderAndShow(view);
    DeselectDots();
    PaintDots(view);
    --gDialogControls.commandDepth;
    return;
  }
  if (notification == kNotifyEditChanged) {
    if (!IsSliderPair(d) || d.role != 2) return;
    char text[257];
    view->ReadEditText(id, text, sizeof text);
    text[sizeof text - 1] = 0;
    const double value = ClampToRange(LeadingNumber(text), d);
    StoreControlValue(view, d.primaryId, int32_t(value));
    view->StartTimer(kEditSettleTimer, kEditSettlePeriodMs);
    gDialogControls.editPending = true;
    return;
  }
  if (notification == kNotifyClick) {
    if (id != kIdOk && id != kIdCancel && !Enabled(id)) return;
    ++gDialogControls.commandDepth;
    ClickCommand(view, id);
    --gDialogControls.commandDepth;
  }
}

void DialogSettleTimerFired(DialogView* view) {
  // A modal box inside a command dispatches the dialog's timer too; committing and
  // rendering there would change the settings under the command. The timer fires
  // again once the box is closed, or the command commits what was typed itself.
  if (gDialogControls.commandDepth > 0) return;
  DialogCommitCommand(view, kIdTimerCommand);
  StopSettleTimer(view);
  DeselectDots();
  PaintDots(view);
  RenderAndShow(view);
}

void DialogHoverDot(DialogView* view, int index) {
  HoverDot(index, gSettings, gState);
  view->PaintControl(kIdDotWell);
}

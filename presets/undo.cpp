// Cached settings and the two undo slots.
#include "presets/undo.h"

#include <cstring>

#include "platform/platform.h"
#include "presets/settings_io.h"
#include "presets/temp_files.h"

void LoadCachedSettings(SettingsRecord* settings, StateRecord* state) {
  char path[kPathMax];
  // The load's result is ignored: with no file, or a bad one, the settings stay as they are.
  if (CachedSettingsPath(path, sizeof path)) LoadSettingsFile(path, kLoadAll, settings, state);
}

void SaveCachedSettings(SettingsRecord* settings, StateRecord* state) {
  char path[kPathMax];
  if (CachedSettingsPath(path, sizeof path)) SaveSettingsFile(path, settings, state);
}

void ClearUndo(StateRecord* state) {
  std::memset(state->undoSlots, 0, sizeof state->undoSlots);
  state->undoCurrent = 0;
  // Clearing both slots resets their valid and onDisk flags. The new run number also means a later
  // PushUndo cannot match an undo file this process left earlier.
  NewUndoRun();
}

void RemoveUndoFiles() {
  for (int slot = 0; slot < 2; ++slot) {
    char path[kPathMax];
    if (UndoFilePath(slot, path, sizeof path)) PlatformFileDelete(path);
  }
}

void PushUndo(SettingsRecord* settings, StateRecord* state, bool withFile) {
  // The newest state always goes to the slot that is not current, overwriting the older one. A
  // current slot of 0 writes slot 1, which then becomes current.
  const int slot = 1 - (state->undoCurrent & 1);
  state->undoCurrent = slot;
  UndoSlot& target = state->undoSlots[slot];
  SnapshotStore(*settings, &target.snapshot);
  bool written = false;
  if (withFile) {
    char path[kPathMax];
    written = UndoFilePath(slot, path, sizeof path) &&
              SaveSettingsFile(path, settings, state) == kIoOk;
  }
  // A slot whose file failed must not load an older undo file of the same name later.
  target.onDisk = written ? 1 : 0;
  target.valid = 1;
}

bool Undo(SettingsRecord* settings, StateRecord* state) {
  // The older state lies in the slot that is not current. After pushes into slot 1 and then slot
  // 0, Undo restores slot 1 and makes it current, so a second Undo restores slot 0.
  const int older = 1 - (state->undoCurrent & 1);
  const UndoSlot& slot = state->undoSlots[older];
  if (!slot.valid) return false;
  // The snapshot goes first. The file, when there is one, then overwrites the whole record and the
  // thumbnail, so a failed load still leaves the snapshot in place.
  SnapshotRestore(slot.snapshot, settings);
  if (slot.onDisk) {
    char path[kPathMax];
    if (UndoFilePath(older, path, sizeof path)) LoadSettingsFile(path, kLoadAll, settings, state);
  }
  state->undoCurrent = older;
  return true;
}

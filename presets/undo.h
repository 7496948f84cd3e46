// Keeping the user's work: the cached settings bring the last applied values back at
// the next run (the host resets its copy at every Prepare), and two undo slots let the
// dialog's Undo flip between the current settings and the ones before the last change.
// Both are settings files in the temporary folder.
#pragma once

#include "render/state_record.h"
#include "settings/settings_record.h"

// At Start when no recorded action is read: the last applied run's values. A missing
// or unreadable file changes nothing.
void LoadCachedSettings(SettingsRecord* settings, StateRecord* state);
// After a successful final render.
void SaveCachedSettings(SettingsRecord* settings, StateRecord* state);

// Both slots empty, slot 0 current: the state of every new run, which gets undo files
// of its own.
void ClearUndo(StateRecord* state);
// At tear-down: the run's undo files are removed; nothing else will ever read them.
void RemoveUndoFiles();
// Records the current settings as the newest state; with a file, the whole record and
// the thumbnail go to the slot's undo file too (a failed write keeps the slot in memory
// only, and Undo then restores the snapshot alone).
void PushUndo(SettingsRecord* settings, StateRecord* state, bool withFile);
// Restores the state before the newest one and makes it the newest, so a second Undo
// brings the undone state back. Nothing happens before a second state exists.
// Returns whether anything was restored.
bool Undo(SettingsRecord* settings, StateRecord* state);

// The files the framework keeps between runs in the user's private state folder
// (PlatformStateFolder): the cached settings, the undo files, the memory dots and their
// map. Each name starts with the product's name, so both products share the folder
// without meeting.
#pragma once

#include <cstddef>

constexpr int kMemoryDotCount = 25;
constexpr int kScratchDotIndex = 25;  // the batch re-save's safety copy

// The state folder followed directly by `name`. False (and an empty path) when there
// is no usable folder, the result would not fit, or something other than a plain file
// of this user's already holds the name (a planted FIFO, link or folder is never
// opened, read or replaced).
bool StatePath(const char* name, char* path, size_t capacity);
// Why the state folder cannot be used, or an empty text when it can.
void StateFolderProblem(char* text, size_t capacity);

bool CachedSettingsPath(char* path, size_t capacity);
// Undo files belong to one run: their names carry the process and a number of the run
// (NewUndoRun), so two runs sharing the folder never load each other's.
void NewUndoRun();
bool UndoFilePath(int slot, char* path, size_t capacity);
bool DotFilePath(int index, char* path, size_t capacity);
bool DotMapPath(char* path, size_t capacity);
// The lock file that runs hold while they merge their changes into the map.
bool DotMapLockPath(char* path, size_t capacity);
// ".q04" or ".q06".
const char* SettingsFileExtension();

// The files the framework keeps in the system temporary folder between runs: the
// cached settings, the two undo files, the memory dots and their map. Each name starts
// with the product's name, so both products share the folder without meeting.
#pragma once

#include <cstddef>

constexpr int kMemoryDotCount = 25;
constexpr int kScratchDotIndex = 25;  // the batch re-save's safety copy

// The temporary folder followed directly by `name`. False (and an empty path) when the
// result would not fit.
bool TempPath(const char* name, char* path, size_t capacity);

bool CachedSettingsPath(char* path, size_t capacity);
bool UndoFilePath(int slot, char* path, size_t capacity);
bool DotFilePath(int index, char* path, size_t capacity);
bool DotMapPath(char* path, size_t capacity);
// ".q04" or ".q06".
const char* SettingsFileExtension();

// Names of the framework's files in the state folder.
#include "presets/temp_files.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "product_info/product_info.h"

// snprintf reports the full length it wanted to write, so a result equal to or above capacity
// means a truncated path. For example, a 12-character folder plus name in a capacity of 10 gives
// 12, and the call fails.
bool StatePath(const char* name, char* path, size_t capacity) {
  if (!path || capacity == 0) return false;
  path[0] = 0;
  char folder[kPathMax];
  // A zero result means there is no folder to build on. No problem text is asked for here;
  // StateFolderProblem fetches it.
  if (PlatformStateFolder(folder, sizeof folder, nullptr, 0) == 0) return false;
  const int written = std::snprintf(path, capacity, "%s%s", folder, name);
  if (written < 0 || size_t(written) >= capacity ||
      (PlatformFileExists(path) && !PlatformIsPrivateFile(path))) {
    path[0] = 0;
    return false;
  }
  return true;
}

void StateFolderProblem(char* text, size_t capacity) {
  char folder[kPathMax];
  // The folder is fetched only for the text that comes with it; the path itself is thrown away.
  PlatformStateFolder(folder, sizeof folder, text, capacity);
}

namespace {
bool ProductStatePath(const char* suffix, char* path, size_t capacity) {
  char name[kPathMax];
  // The product's name and the suffix are joined directly, so "Grain Wreck" and " cached settings
  // D" give "Grain Wreck cached settings D". This keeps the two products' files apart in the one
  // folder.
  std::snprintf(name, sizeof name, "%s%s", ThisProduct().productName, suffix);
  return StatePath(name, path, capacity);
}
}  // namespace

bool CachedSettingsPath(char* path, size_t capacity) {
  return ProductStatePath(" cached settings D", path, capacity);
}

namespace {
// Starts at 0 and only ever grows, through NewUndoRun.
uint32_t gUndoRun = 0;  // counts the runs of this module in this process
}  // namespace

void NewUndoRun() { ++gUndoRun; }

bool UndoFilePath(int slot, char* path, size_t capacity) {
  char suffix[64];
  // Any slot other than 0 folds to 1, so a run has only two undo names. Process 412 in run 3 gives
  // " undo 412.3 1" for slot 1.
  std::snprintf(suffix, sizeof suffix, " undo %u.%u %d", unsigned(PlatformProcessId()),
                unsigned(gUndoRun), slot == 0 ? 0 : 1);
  return ProductStatePath(suffix, path, capacity);
}

bool DotFilePath(int index, char* path, size_t capacity) {
  char suffix[64];
  // The index is not checked against kMemoryDotCount, so kScratchDotIndex gives " A memory dot 25"
  // followed by the extension.
  std::snprintf(suffix, sizeof suffix, " A memory dot %d%s", index, SettingsFileExtension());
  return ProductStatePath(suffix, path, capacity);
}

bool DotMapPath(char* path, size_t capacity) {
  return ProductStatePath(" memdot map 3", path, capacity);
}

bool DotMapLockPath(char* path, size_t capacity) {
  return ProductStatePath(" memdot map lock", path, capacity);
}

// The build decides, so one module only ever reads and writes one extension.
const char* SettingsFileExtension() {
#if defined(TALLOW_PRODUCT_GRAIN_WRECK)
  return ".q06";
#else
  return ".q04";
#endif
}

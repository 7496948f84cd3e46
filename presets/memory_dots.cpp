// Memory dots: their files, their map and the dot well's picture.
#include "presets/memory_dots.h"

#include <cstdio>
#include <cstring>

#include "formats/byte_sink.h"
#include "presets/settings_io.h"
#include "render/image_sampling.h"

MemoryDots gMemoryDots = {{}, {}, -1};

namespace {

constexpr int kDotPreviewSide = 88;
constexpr size_t kDotMapBytes = 4 + 4 * kMemoryDotCount;

bool ValidDot(int index) { return index >= 0 && index < kMemoryDotCount; }

// The map is written back only in a run that read it: a tear-down before the read would
// otherwise replace the user's kept dots with whatever the module held.
bool gDotMapRead = false;
// The flags as this run read them: what it changed since is what it writes back.
int32_t gKeptAsRead[kMemoryDotCount];

// The kept flags of the map file; false (all 0) when there is none or it is not whole.
bool ReadMapFile(const char* path, int32_t* kept) {
  for (int i = 0; i < kMemoryDotCount; ++i) kept[i] = 0;
  FileSource file;
  if (OpenFileSource(&file, path, 4096) != kIoOk) return false;
  ByteSource* source = &file.source;
  SourceReadBE32(source);  // the writer's format version, not checked
  int32_t read[kMemoryDotCount];
  bool flagsOnly = true;
  for (int32_t& value : read) {
    value = SourceReadBE32Signed(source);
    flagsOnly = flagsOnly && (value == 0 || value == 1);
  }
  // A short map, or one holding anything but 0 and 1, is someone else's file (or a
  // damaged one): take none of it rather than half. Any other value would leave its
  // dot neither filled when the dialog opens nor free for the opening settings.
  const bool whole = SourceOk(source) && flagsOnly;
  if (whole) std::memcpy(kept, read, sizeof read);
  CloseFileSource(&file);
  return whole;
}

}  // namespace

void ReadDotMap() {
  gDotMapRead = true;
  char path[kPathMax];
  if (!DotMapPath(path, sizeof path) || !ReadMapFile(path, gMemoryDots.kept))
    for (int32_t& kept : gMemoryDots.kept) kept = 0;
  std::memcpy(gKeptAsRead, gMemoryDots.kept, sizeof gKeptAsRead);
}

void WriteDotMap() {
  if (!gDotMapRead) return;
  gDotMapRead = false;
  char path[kPathMax], lockPath[kPathMax];
  if (!DotMapPath(path, sizeof path)) return;
  // Other runs may have written the map since this one read it: under the lock, the
  // map is read again and only the dots this run changed take its flags, so no run
  // undoes another's kept dot. A lock that cannot be had in time still merges.
  PlatformFile* lock =
      DotMapLockPath(lockPath, sizeof lockPath) ? PlatformLockFile(lockPath, 3000) : nullptr;
  int32_t merged[kMemoryDotCount];
  ReadMapFile(path, merged);
  for (int i = 0; i < kMemoryDotCount; ++i)
    if (gMemoryDots.kept[i] != gKeptAsRead[i]) merged[i] = gMemoryDots.kept[i];
  FileSink file;
  if (OpenFileSink(&file, path) == kIoOk) {
    SinkWriteBE32Signed(&file.sink, kSettingsFormatVersion);
    for (int32_t kept : merged) SinkWriteBE32Signed(&file.sink, kept);
    CommitFileSink(&file);
  }
  if (lock) PlatformFileClose(lock);
  static_assert(kDotMapBytes == 104, "map file size");
}

void ResetDots(StateRecord* state) {
  for (int16_t& dot : gMemoryDots.state) dot = kDotEmpty;
  gMemoryDots.previewDot = -1;
  FreeTiledImage(&state->dotPreviewImage);
}

void RestoreDots() {
  for (int i = 0; i < kMemoryDotCount; ++i)
    if (gMemoryDots.kept[i] == 1) gMemoryDots.state[i] = kDotFilled;
}

int StoreOpeningDot(SettingsRecord* settings, StateRecord* state) {
  for (int i = 0; i < kMemoryDotCount; ++i) {
    if (gMemoryDots.kept[i] != 0) continue;
    StoreDot(i, settings, state);
    return i;
  }
  return -1;
}

void DeselectDots() {
  for (int16_t& dot : gMemoryDots.state)
    if (dot == kDotSelected) dot = kDotFilled;
}

bool StoreDot(int index, SettingsRecord* settings, StateRecord* state) {
  if (!ValidDot(index)) return false;
  CaptureThumbnail(state);
  char path[kPathMax];
  const bool written =
      DotFilePath(index, path, sizeof path) && SaveSettingsFile(path, settings, state) == kIoOk;
  DeselectDots();
  if (!written) {
    // Showing it filled would promise settings that a later click cannot find.
    gMemoryDots.state[index] = kDotEmpty;
    gMemoryDots.kept[index] = 0;
    return false;
  }
  gMemoryDots.state[index] = kDotSelected;
  PreviewDot(index, settings, state);
  gMemoryDots.previewDot = index;
  return true;
}

bool LoadDot(int index, SettingsRecord* settings, StateRecord* state) {
  if (!ValidDot(index)) return false;
  char path[kPathMax];
  if (!DotFilePath(index, path, sizeof path) ||
      LoadSettingsFile(path, kLoadAll, settings, state).status != kIoOk)
    return false;
  std::memset(settings->settingsName, 0, sizeof settings->settingsName);
  std::snprintf(settings->settingsName, sizeof settings->settingsName, "dot %d", index + 1);
  DeselectDots();
  gMemoryDots.state[index] = kDotSelected;
  return true;
}

void ClearDot(int index, StateRecord* state) {
  if (!ValidDot(index)) return;
  gMemoryDots.state[index] = kDotEmpty;
  gMemoryDots.kept[index] = 0;
  ClearDotPreview(state);
}

void UnkeepDot(int index) {
  if (ValidDot(index)) gMemoryDots.kept[index] = 0;
}

void PreviewDot(int index, SettingsRecord* settings, StateRecord* state) {
  if (!ValidDot(index)) return;
  BlankThumbnail(state);
  char path[kPathMax];
  if (!DotFilePath(index, path, sizeof path)) return;
  const SettingsLoadResult loaded = LoadSettingsFile(path, kLoadThumbnailOnly, settings, state);
  if (!loaded.thumbnailLoaded) return;
  FreeTiledImage(&state->dotPreviewImage);
  if (!NewTiledImage(&state->dotPreviewImage, kDotPreviewSide, kDotPreviewSide, 3, 0)) return;
  CopyImage(&state->thumbnail, &state->dotPreviewImage);
}

void ClearDotPreview(StateRecord* state) {
  FreeTiledImage(&state->dotPreviewImage);
  gMemoryDots.previewDot = -1;
}

bool ClickDot(int index, DotClick click, SettingsRecord* settings, StateRecord* state) {
  if (!ValidDot(index)) return true;
  if (gMemoryDots.state[index] == kDotEmpty) {
    gMemoryDots.kept[index] = click == kDotControlClick ? 0 : 1;
    StoreDot(index, settings, state);
  } else if (click == kDotRightClick) {
    ClearDot(index, state);
  } else if (click == kDotControlClick) {
    UnkeepDot(index);
  } else {
    return LoadDot(index, settings, state);
  }
  return true;
}

void HoverDot(int index, SettingsRecord* settings, StateRecord* state) {
  if (!ValidDot(index)) return;
  if (gMemoryDots.state[index] == kDotEmpty) {
    ClearDotPreview(state);
  } else if (index != gMemoryDots.previewDot) {
    PreviewDot(index, settings, state);
    gMemoryDots.previewDot = index;
  }
}

bool StoreScratchDot(SettingsRecord* settings, StateRecord* state) {
  char path[kPathMax];
  return DotFilePath(kScratchDotIndex, path, sizeof path) &&
         SaveSettingsFile(path, settings, state) == kIoOk;
}

bool LoadScratchDot(SettingsRecord* settings, StateRecord* state) {
  char path[kPathMax];
  return DotFilePath(kScratchDotIndex, path, sizeof path) &&
         LoadSettingsFile(path, kLoadAll, settings, state).status == kIoOk;
}

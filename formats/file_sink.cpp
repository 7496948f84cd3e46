// The file sink: writes a temporary file beside the target and renames it over the
// target only after a complete, flushed and closed write.
#include "formats/byte_sink.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// Numbers the temporary files of this process. Uniqueness does not rest on it (files
// are created exclusively and a taken name is skipped); it only keeps retries rare.
std::atomic<uint32_t> gTemporaryCounter{0};

constexpr int kTemporaryNameAttempts = 32;

// Temporary names carry this mark, so that one left by a killed run can be told from the
// user's own files: "<target>.tallow-tmp<hex>", or "~tallow-tmp<hex>" in the folder.
constexpr char kTemporaryMark[] = "tallow-tmp";
// No run writes one file for this long; an older temporary file of ours is litter.
constexpr int64_t kStaleTemporarySeconds = 24 * 60 * 60;

std::atomic<bool> gReplaceReadOnly{false};

// "<target>.tmp<number>"; when that would not fit a path buffer, a short name in the
// target's folder. False when neither fits.
bool MakeTemporaryPath(char* out, const char* target, uint32_t number) {
  size_t targetLength = strlen(target);
  char suffix[32];
  int suffixLength = snprintf(suffix, sizeof(suffix), ".%s%x", kTemporaryMark, unsigned(number));
  if (suffixLength > 0 && targetLength + size_t(suffixLength) < size_t(kPathMax)) {
    memcpy(out, target, targetLength);  // NOLINT(bugprone-not-null-terminated-result): the suffix brings the NUL
    memcpy(out + targetLength, suffix, size_t(suffixLength) + 1);
    return true;
  }
  size_t folderLength = targetLength;
  while (folderLength > 0) {
    char c = target[folderLength - 1];
    if (c == '/' || c == PlatformPathSeparator()) break;
    --folderLength;
  }
  suffixLength = snprintf(suffix, sizeof(suffix), "~%s%x", kTemporaryMark, unsigned(number));
  if (suffixLength <= 0 || folderLength + size_t(suffixLength) >= size_t(kPathMax)) return false;
  memcpy(out, target, folderLength);
  memcpy(out + folderLength, suffix, size_t(suffixLength) + 1);
  return true;
}

// Hands bytes to the temporary file, refusing what lies beyond the test limit.
bool WriteToFile(FileSink* fileSink, const uint8_t* bytes, size_t count) {
  size_t allowed = count;
  if (fileSink->limit != 0) {
    uint64_t room = fileSink->limit > fileSink->bytesInFile ? fileSink->limit - fileSink->bytesInFile : 0;
    if (uint64_t(count) > room) allowed = size_t(room);
  }
  // In pieces: some systems write at most about 2 GiB in one call.
  size_t done = 0;
  while (done < allowed) {
    const size_t piece = allowed - done < (size_t(1) << 30) ? allowed - done : size_t(1) << 30;
    const int64_t put = PlatformFileWrite(fileSink->file, bytes + done, piece);
    if (put <= 0) break;
    done += size_t(put);
  }
  fileSink->bytesInFile += done;
  // A short write is a full disk.
  return allowed == count && done == count;
}

bool FlushHeld(FileSink* fileSink) {
  if (fileSink->heldCount == 0) return true;
  bool written = WriteToFile(fileSink, fileSink->held, fileSink->heldCount);
  fileSink->heldCount = 0;
  return written;
}

bool WriteToFileSink(void* context, const void* bytes, size_t count) {
  FileSink* fileSink = static_cast<FileSink*>(context);
  if (!fileSink->file) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  if (count <= kFileSinkBufferBytes - fileSink->heldCount) {
    memcpy(fileSink->held + fileSink->heldCount, from, count);
    fileSink->heldCount += count;
    return true;
  }
  if (!FlushHeld(fileSink)) return false;
  if (count < kFileSinkBufferBytes) {
    memcpy(fileSink->held, from, count);
    fileSink->heldCount = count;
    return true;
  }
  return WriteToFile(fileSink, from, count);
}

// A name this file sink makes: the mark (after a dot or at the start after '~') and then
// only hexadecimal digits.
bool IsTemporaryName(const char* name) {
  const char* mark = strstr(name, kTemporaryMark);
  if (!mark || mark == name || (mark[-1] != '.' && !(mark == name + 1 && name[0] == '~'))) return false;
  const char* digits = mark + sizeof kTemporaryMark - 1;
  if (!*digits || strlen(digits) > 8) return false;
  for (const char* c = digits; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

struct StaleSearch {
  std::string folder;
  int64_t now;
};

bool RemoveIfStale(const char* name, bool isFolder, void* context) {
  const StaleSearch* search = static_cast<const StaleSearch*>(context);
  if (isFolder || !IsTemporaryName(name)) return true;
  const std::string path = search->folder + name;
  const int64_t written = PlatformFileModifiedSeconds(path.c_str());
  // Only plain files of this user's: another user's litter is theirs to clear.
  if (written >= 0 && search->now - written > kStaleTemporarySeconds && PlatformIsPrivateFile(path.c_str()))
    PlatformFileDelete(path.c_str());
  return true;
}

// Temporary files a killed run left in the target's folder go the next time the folder
// is written; each folder is looked through once per process.
void RemoveStaleTemporaries(const char* target) {
  static std::mutex guard;
  static std::string lastFolder;
  size_t folderLength = strlen(target);
  while (folderLength > 0 && target[folderLength - 1] != '/' &&
         target[folderLength - 1] != PlatformPathSeparator())
    --folderLength;
  StaleSearch search = {std::string(target, folderLength), int64_t(PlatformCalendarSeconds())};
  {
    std::lock_guard<std::mutex> lock(guard);
    if (search.folder == lastFolder) return;
    lastFolder = search.folder;
  }
  PlatformFolderList(search.folder.empty() ? "." : search.folder.c_str(), RemoveIfStale, &search);
}

void DeleteTemporary(FileSink* fileSink) {
  if (fileSink->temporaryPath[0]) PlatformFileDelete(fileSink->temporaryPath);
  fileSink->temporaryPath[0] = '\0';
}

}  // namespace

void FileSinkReplaceReadOnly(bool replace) { gReplaceReadOnly = replace; }

IoStatus FileSinkTargetStatus(const char* target) {
  char resolved[kPathMax];
  if (!target || !PlatformResolveLinks(target, resolved, sizeof resolved)) return kIoCannotOpen;
  return PlatformFileIsReadOnly(resolved) && !gReplaceReadOnly ? kIoReadOnly : kIoOk;
}

// Creates a new, empty temporary file beside `path` with the mode of the file it will
// replace, and returns it open; null when no name could be made or the folder refuses.
static PlatformFile* CreateTemporaryFile(const char* path, char* temporaryPath) {
  RemoveStaleTemporaries(path);
  uint32_t start = PlatformTickMs() * 16u;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    uint32_t number = start + gTemporaryCounter.fetch_add(1);
    if (!MakeTemporaryPath(temporaryPath, path, number)) break;
    PlatformFile* file = PlatformFileOpen(temporaryPath, kFileCreateNew);
    if (file && !PlatformCopyFileMode(path, file)) {
      PlatformFileClose(file);
      PlatformFileDelete(temporaryPath);
      break;
    }
    if (file) return file;
    // Only a taken name is worth another try; a missing or locked folder is not.
    if (!PlatformFileExists(temporaryPath)) break;
  }
  temporaryPath[0] = '\0';
  return nullptr;
}

IoStatus OpenFileSink(FileSink* fileSink, const char* path) {
  fileSink->sink = MakeSink(WriteToFileSink, fileSink);
  fileSink->file = nullptr;
  fileSink->targetPath[0] = '\0';
  fileSink->temporaryPath[0] = '\0';
  fileSink->heldCount = 0;
  fileSink->bytesInFile = 0;
  fileSink->limit = 0;
  size_t length = path ? strlen(path) : 0;
  // A link stays a link: the file it names is the one replaced.
  if (length == 0 || !PlatformResolveLinks(path, fileSink->targetPath, sizeof fileSink->targetPath)) {
    fileSink->targetPath[0] = '\0';
    fileSink->sink.status = kIoCannotOpen;
    return kIoCannotOpen;
  }
  if (FileSinkTargetStatus(fileSink->targetPath) == kIoReadOnly) {
    fileSink->sink.status = kIoReadOnly;
    return kIoReadOnly;
  }

  fileSink->file = CreateTemporaryFile(fileSink->targetPath, fileSink->temporaryPath);
  if (fileSink->file) return kIoOk;
  fileSink->sink.status = kIoCannotOpen;
  return kIoCannotOpen;
}

bool CreateTemporaryBeside(const char* target, char* temporaryPath) {
  temporaryPath[0] = '\0';
  char resolved[kPathMax];
  if (!target || !*target || !PlatformResolveLinks(target, resolved, sizeof resolved)) return false;
  if (FileSinkTargetStatus(resolved) != kIoOk) return false;
  PlatformFile* file = CreateTemporaryFile(resolved, temporaryPath);
  if (!file) return false;
  PlatformFileClose(file);
  return true;
}

bool ReplaceWithTemporary(const char* temporaryPath, const char* target) {
  char resolved[kPathMax];
  if (!target || !PlatformResolveLinks(target, resolved, sizeof resolved)) return false;
  const bool readOnly = PlatformFileIsReadOnly(resolved);
  if (readOnly) PlatformSetReadOnly(resolved, false);
  const bool moved = PlatformFileMove(temporaryPath, resolved);
  if (readOnly) PlatformSetReadOnly(resolved, true);
  return moved;
}

IoStatus CommitFileSink(FileSink* fileSink) {
  if (!fileSink->file) return fileSink->sink.status;
  bool complete = SinkOk(&fileSink->sink) && FlushHeld(fileSink) && PlatformFileFlush(fileSink->file);
  // A late write error can surface only at close.
  bool closed = PlatformFileClose(fileSink->file);
  fileSink->file = nullptr;
  // Only reached for a read-only target when replacing it was asked for; Windows will not
  // move over a read-only file, and the new file is read-only as the old one was.
  const bool readOnly = PlatformFileIsReadOnly(fileSink->targetPath);
  if (readOnly) PlatformSetReadOnly(fileSink->targetPath, false);
  if (complete && closed && PlatformFileMove(fileSink->temporaryPath, fileSink->targetPath)) {
    fileSink->temporaryPath[0] = '\0';  // it is the target now
    if (readOnly) PlatformSetReadOnly(fileSink->targetPath, true);
    return kIoOk;
  }
  if (readOnly) PlatformSetReadOnly(fileSink->targetPath, true);
  DeleteTemporary(fileSink);
  if (SinkOk(&fileSink->sink)) fileSink->sink.status = kIoWriteFailed;
  return fileSink->sink.status;
}

void AbandonFileSink(FileSink* fileSink) {
  if (fileSink->file) {
    PlatformFileClose(fileSink->file);
    fileSink->file = nullptr;
    // Later writes have nowhere to go.
    if (SinkOk(&fileSink->sink)) fileSink->sink.status = kIoWriteFailed;
  }
  fileSink->heldCount = 0;
  DeleteTemporary(fileSink);
}

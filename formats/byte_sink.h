// Byte sinks and sources: every file the framework writes or reads goes through them, so
// the same writer fills a file on disk or a memory buffer in a test.
//
// Rules shared by everything here:
// - Byte order. Multi-byte values are written and read big-endian (most significant
//   byte first), the order of every file the framework makes. Floats travel as their
//   IEEE-754 bit patterns, big-endian like integers.
// - Sticky failure. The first write that fails sets the sink's status to
//   kIoWriteFailed and the status stays so: every later write is a no-op returning
//   false, and the write function is not called again. A writer writes all its fields
//   and checks the status once at the end. Sources mirror this with kIoReadFailed: a
//   read that would run past the end reads nothing, yields zeros and fails every
//   later read; no byte beyond the source is ever touched.
// - `position` counts the bytes of the writes (reads) that succeeded.
// - Ownership. A MemorySink owns its malloc'd buffer until MemorySinkFree. A memory
//   ByteSource borrows its bytes; a FileSource owns the copy of its file until
//   CloseFileSource. MemorySink and FileSink carry the ByteSink that writes into them,
//   which points back at them: set them up in place and never copy or move them.
// - Atomic replace. A FileSink writes a temporary file in the target's folder;
//   CommitFileSink renames it over the target only when every write, the flush to disk
//   and the close succeeded. Any failure, or AbandonFileSink, deletes the temporary file
//   and leaves an existing target untouched: readers see the old file or the whole new
//   one, never a truncated or empty one.
// - Nothing here throws (the code runs inside the plug-in); allocation failures become
//   a failed status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The framework's file-routine results.
enum IoStatus {
  kIoOk = 0,
  kIoReadFailed = -19,
  kIoWriteFailed = -20,
  kIoCannotOpen = 99,
  kIoReadOnly = 98,  // the target is read-only and replacing it was not asked for
};

// ---- sinks -----------------------------------------------------------------------------

// Accepts all `count` bytes and returns true, or returns false.
typedef bool (*SinkWriteProc)(void* context, const void* bytes, size_t count);

struct ByteSink {
  SinkWriteProc write;
  void* context;
  uint64_t position;  // bytes accepted so far
  IoStatus status;    // sticky: once failed, stays failed
};

ByteSink MakeSink(SinkWriteProc write, void* context);
inline bool SinkOk(const ByteSink* sink) { return sink->status == kIoOk; }
inline uint64_t SinkPosition(const ByteSink* sink) { return sink->position; }

// Each returns true when the sink is still good after the write.
bool SinkWrite(ByteSink* sink, const void* bytes, size_t count);
bool SinkWriteU8(ByteSink* sink, uint8_t value);
bool SinkWriteBE16(ByteSink* sink, uint16_t value);
bool SinkWriteBE32(ByteSink* sink, uint32_t value);
bool SinkWriteBE64(ByteSink* sink, uint64_t value);
// Signed values go out in two's complement.
inline bool SinkWriteBE16Signed(ByteSink* sink, int16_t value) { return SinkWriteBE16(sink, uint16_t(value)); }
inline bool SinkWriteBE32Signed(ByteSink* sink, int32_t value) { return SinkWriteBE32(sink, uint32_t(value)); }
inline bool SinkWriteBE64Signed(ByteSink* sink, int64_t value) { return SinkWriteBE64(sink, uint64_t(value)); }
bool SinkWriteBEFloat(ByteSink* sink, float value);
bool SinkWriteBEDouble(ByteSink* sink, double value);
bool SinkWriteZeros(ByteSink* sink, uint64_t count);

// ---- memory sink -------------------------------------------------------------------------

struct MemorySink {
  ByteSink sink;   // write through &memory.sink
  uint8_t* bytes;  // owned; null until something is written
  size_t size;
  size_t capacity;
  // 0 = no limit. A write that would pass the limit writes nothing and fails, as a full
  // disk would; tests use it.
  size_t limit;
};

void MemorySinkInit(MemorySink* memory, size_t limit);
// Releases the buffer; the sink keeps its status.
void MemorySinkFree(MemorySink* memory);

// ---- file sink -----------------------------------------------------------------------------

// Small writes are gathered so that a file of 4-byte fields is not one system call per field.
constexpr size_t kFileSinkBufferBytes = 4096;

struct FileSink {
  ByteSink sink;        // write through &fileSink.sink
  PlatformFile* file;   // the temporary file; null when not open
  char targetPath[kPathMax];
  char temporaryPath[kPathMax];  // empty when no temporary file exists
  uint8_t held[kFileSinkBufferBytes];
  size_t heldCount;
  uint64_t bytesInFile;  // bytes handed to the temporary file
  // 0 = no limit. Bytes past the limit are refused like a full disk's; tests use it.
  uint64_t limit;
};

// Creates a temporary file beside `path`. On failure (kIoCannotOpen, or kIoReadOnly for
// a read-only target) nothing is created and the sink is failed, so a writer that runs
// anyway writes nothing. A symbolic link's target is written and the link kept; the new
// file takes the mode of the file it replaces.
IoStatus OpenFileSink(FileSink* fileSink, const char* path);
// Whether file sinks of this process replace read-only targets (off: they refuse them).
// A command-line tool's "--force".
void FileSinkReplaceReadOnly(bool replace);
// kIoReadOnly when `target` (a link followed) is read-only and is not to be replaced.
IoStatus FileSinkTargetStatus(const char* target);
// Flushes, closes and renames the temporary file over the target when all went well;
// otherwise deletes it. Returns kIoOk or the failure (the sink's status).
IoStatus CommitFileSink(FileSink* fileSink);
// Closes and deletes the temporary file; the target stays as it was.
void AbandonFileSink(FileSink* fileSink);

// For writers that open their file by name themselves (a library that takes a path):
// creates an empty temporary file beside `target` and puts its path (kPathMax bytes)
// into `temporaryPath`. The writer fills it and then moves it over the target with
// ReplaceWithTemporary, or deletes it. False when the folder refuses or the target is
// read-only (FileSinkTargetStatus tells).
bool CreateTemporaryBeside(const char* target, char* temporaryPath);
// Moves the temporary file over `target`, or over the file a link there names.
bool ReplaceWithTemporary(const char* temporaryPath, const char* target);

// ---- sources ----------------------------------------------------------------------------------

struct ByteSource {
  const uint8_t* bytes;  // borrowed
  size_t size;
  size_t position;  // bytes consumed so far
  IoStatus status;  // sticky: kIoReadFailed once a read ran past the end
};

ByteSource MemorySource(const void* bytes, size_t size);
inline bool SourceOk(const ByteSource* source) { return source->status == kIoOk; }
inline size_t SourceRemaining(const ByteSource* source) {
  return source->status == kIoOk ? source->size - source->position : 0;
}

// A read that fails zero-fills `out` and returns false (the value readers return 0).
bool SourceRead(ByteSource* source, void* out, size_t count);
bool SourceSkip(ByteSource* source, size_t count);
uint8_t SourceReadU8(ByteSource* source);
uint16_t SourceReadBE16(ByteSource* source);
uint32_t SourceReadBE32(ByteSource* source);
uint64_t SourceReadBE64(ByteSource* source);
inline int16_t SourceReadBE16Signed(ByteSource* source) { return int16_t(SourceReadBE16(source)); }
inline int32_t SourceReadBE32Signed(ByteSource* source) { return int32_t(SourceReadBE32(source)); }
inline int64_t SourceReadBE64Signed(ByteSource* source) { return int64_t(SourceReadBE64(source)); }
float SourceReadBEFloat(ByteSource* source);
double SourceReadBEDouble(ByteSource* source);

// ---- file source --------------------------------------------------------------------------------

// A whole file read into memory: the framework's files are small, and a bad length field
// then only fails a read instead of wandering through the disk.
struct FileSource {
  ByteSource source;  // read through &fileSource.source
  uint8_t* buffer;    // owned
};

// kIoCannotOpen when the file cannot be opened, kIoReadFailed when it cannot be read or
// is longer than maxBytes. The source is failed (and empty) after a failure.
IoStatus OpenFileSource(FileSource* fileSource, const char* path, size_t maxBytes);
void CloseFileSource(FileSource* fileSource);

// The byte source: bounded big-endian reads over memory, and a whole file read into memory.
#include "formats/byte_sink.h"

#include <stdlib.h>
#include <string.h>

ByteSource MemorySource(const void* bytes, size_t size) {
  ByteSource source;
  source.bytes = static_cast<const uint8_t*>(bytes);
  source.size = bytes ? size : 0;
  source.position = 0;
  source.status = kIoOk;
  return source;
}

// True when `count` more bytes lie inside the source; otherwise the source fails.
static bool Take(ByteSource* source, size_t count) {
  if (source->status != kIoOk) return false;
  // Compared against what remains, so a huge count cannot wrap the sum.
  if (count > source->size - source->position) {
    source->status = kIoReadFailed;
    return false;
  }
  return true;
}

bool SourceRead(ByteSource* source, void* out, size_t count) {
  if (!Take(source, count)) {
    if (out && count) memset(out, 0, count);
    return false;
  }
  if (count) memcpy(out, source->bytes + source->position, count);
  source->position += count;
  return true;
}

bool SourceSkip(ByteSource* source, size_t count) {
  if (!Take(source, count)) return false;
  source->position += count;
  return true;
}

uint8_t SourceReadU8(ByteSource* source) {
  uint8_t value;
  SourceRead(source, &value, 1);
  return value;
}

uint16_t SourceReadBE16(ByteSource* source) {
  uint8_t b[2];
  SourceRead(source, b, sizeof(b));
  return uint16_t((b[0] << 8) | b[1]);
}

uint32_t SourceReadBE32(ByteSource* source) {
  uint8_t b[4];
  SourceRead(source, b, sizeof(b));
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t SourceReadBE64(ByteSource* source) {
  uint8_t b[8];
  SourceRead(source, b, sizeof(b));
  uint64_t value = 0;
  for (uint8_t byte : b) value = (value << 8) | byte;
  return value;
}

float SourceReadBEFloat(ByteSource* source) {
  uint32_t bits = SourceReadBE32(source);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

double SourceReadBEDouble(ByteSource* source) {
  uint64_t bits = SourceReadBE64(source);
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

// ---- file source --------------------------------------------------------------------------------

static IoStatus FailFileSource(FileSource* fileSource, IoStatus status) {
  free(fileSource->buffer);
  fileSource->buffer = nullptr;
  fileSource->source = MemorySource(nullptr, 0);
  fileSource->source.status = status;
  return status;
}

IoStatus OpenFileSource(FileSource* fileSource, const char* path, size_t maxBytes) {
  fileSource->buffer = nullptr;
  fileSource->source = MemorySource(nullptr, 0);
  PlatformFile* file = path ? PlatformFileOpen(path, kFileRead) : nullptr;
  if (!file) return FailFileSource(fileSource, kIoCannotOpen);
  int64_t size = PlatformFileSize(file);
  if (size < 0 || uint64_t(size) > uint64_t(maxBytes) || uint64_t(size) >= uint64_t(SIZE_MAX)) {
    PlatformFileClose(file);
    return FailFileSource(fileSource, kIoReadFailed);
  }
  // One byte more than the size: a file that grew since it was measured shows up as a
  // read that does not stop where it should.
  size_t wanted = size_t(size);
  fileSource->buffer = static_cast<uint8_t*>(malloc(wanted + 1));
  if (!fileSource->buffer) {
    PlatformFileClose(file);
    return FailFileSource(fileSource, kIoReadFailed);
  }
  int64_t got = PlatformFileRead(file, fileSource->buffer, wanted + 1);
  PlatformFileClose(file);
  if (got != int64_t(wanted)) return FailFileSource(fileSource, kIoReadFailed);
  fileSource->source = MemorySource(fileSource->buffer, wanted);
  return kIoOk;
}

void CloseFileSource(FileSource* fileSource) {
  free(fileSource->buffer);
  fileSource->buffer = nullptr;
  fileSource->source = MemorySource(nullptr, 0);
}

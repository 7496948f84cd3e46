// The sink core (sticky status, big-endian helpers) and the growing memory sink.
#include "formats/byte_sink.h"

#include <stdlib.h>
#include <string.h>

// A new sink starts at position 0 with status kIoOk. position counts only bytes that were
// accepted.
ByteSink MakeSink(SinkWriteProc write, void* context) {
  ByteSink sink;
  sink.write = write;
  sink.context = context;
  sink.position = 0;
  sink.status = kIoOk;
  return sink;
}

bool SinkWrite(ByteSink* sink, const void* bytes, size_t count) {
  // Status is sticky: after one failure, every later write returns false without calling the
  // callback, so a run of writes can be checked once at the end. A zero-count write succeeds
  // without calling it; a null buffer or callback counts as a failure.
  if (sink->status != kIoOk) return false;
  if (count == 0) return true;
  if (!bytes || !sink->write || !sink->write(sink->context, bytes, count)) {
    sink->status = kIoWriteFailed;
    return false;
  }
  sink->position += count;
  return true;
}

bool SinkWriteU8(ByteSink* sink, uint8_t value) { return SinkWrite(sink, &value, 1); }

bool SinkWriteBE16(ByteSink* sink, uint16_t value) {
  // The most significant byte comes first, so 0x1234 is written as 0x12, 0x34. The wider helpers
  // follow the same order.
  uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  return SinkWrite(sink, bytes, sizeof(bytes));
}

bool SinkWriteBE32(ByteSink* sink, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  return SinkWrite(sink, bytes, sizeof(bytes));
}

bool SinkWriteBE64(ByteSink* sink, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (56 - 8 * i));
  return SinkWrite(sink, bytes, sizeof(bytes));
}

bool SinkWriteBEFloat(ByteSink* sink, float value) {
  static_assert(sizeof(float) == 4, "floats are written as 32-bit IEEE-754");
  uint32_t bits;
  // memcpy moves the bit pattern without breaking aliasing rules. 1.0f is written as 3F 80 00 00.
  memcpy(&bits, &value, sizeof(bits));
  return SinkWriteBE32(sink, bits);
}

bool SinkWriteBEDouble(ByteSink* sink, double value) {
  static_assert(sizeof(double) == 8, "doubles are written as 64-bit IEEE-754");
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return SinkWriteBE64(sink, bits);
}

bool SinkWriteZeros(ByteSink* sink, uint64_t count) {
  static const uint8_t kZeros[256] = {};
  while (count > 0) {
    // Zeros go out from one static block in pieces of at most 256 bytes, so 600 zeros are writes
    // of 256, 256 and 88. A count of 0 writes nothing and returns the current status.
    size_t piece = count < sizeof(kZeros) ? size_t(count) : sizeof(kZeros);
    if (!SinkWrite(sink, kZeros, piece)) return false;
    count -= piece;
  }
  return SinkOk(sink);
}

// ---- memory sink -------------------------------------------------------------------------

static bool WriteToMemory(void* context, const void* bytes, size_t count) {
  MemorySink* memory = static_cast<MemorySink*>(context);
  // Checked without forming size + count, which could wrap.
  if (count > SIZE_MAX - memory->size) return false;
  size_t needed = memory->size + count;
  // A limit of 0 means no limit.
  if (memory->limit != 0 && needed > memory->limit) return false;
  if (needed > memory->capacity) {
    // Growth starts at 256 and doubles until it covers needed. Where doubling would pass SIZE_MAX,
    // it jumps straight to needed instead. Capacity 256 with needed 700 goes to 512, then 1024.
    size_t capacity = memory->capacity < 256 ? 256 : memory->capacity;
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    void* grown = realloc(memory->bytes, capacity);
    if (!grown) return false;  // the old buffer stays valid and owned
    memory->bytes = static_cast<uint8_t*>(grown);
    memory->capacity = capacity;
  }
  memcpy(memory->bytes + memory->size, bytes, count);
  memory->size = needed;
  return true;
}

void MemorySinkInit(MemorySink* memory, size_t limit) {
  // The sink's context is this MemorySink itself, so the struct must stay at its address while the
  // sink is in use.
  memory->sink = MakeSink(WriteToMemory, memory);
  memory->bytes = nullptr;
  memory->size = 0;
  memory->capacity = 0;
  memory->limit = limit;
}

void MemorySinkFree(MemorySink* memory) {
  // The buffer is freed and the counts are reset, but the sink, its status and the limit are kept.
  // A later write allocates a new buffer.
  free(memory->bytes);
  memory->bytes = nullptr;
  memory->size = 0;
  memory->capacity = 0;
}

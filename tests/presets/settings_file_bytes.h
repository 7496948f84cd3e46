// Settings files built by hand, field by field, for the tests of the reader and the
// writer: the bytes a file must have, written without the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

struct SettingsBytes {
  std::vector<uint8_t> bytes;

  SettingsBytes& Field(int64_t value) {
    const uint32_t v = uint32_t(value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
    return *this;
  }
  SettingsBytes& Bytes(std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return *this;
  }
  SettingsBytes& Filler(size_t count, uint8_t value = 0x5A) {
    bytes.insert(bytes.end(), count, value);
    return *this;
  }
  size_t Size() const { return bytes.size(); }
};

// The value the hand-built files store in the field at `offset`: distinct for every
// field, so a field read from the wrong place shows.
inline int32_t ValueAtOffset(size_t offset) { return int32_t(1000 + offset); }

// Version, then the 22 fields from glueMode to spareInt8 (offsets 4 to 88), each
// holding ValueAtOffset of its offset.
inline SettingsBytes FixedHead(int32_t version) {
  SettingsBytes file;
  file.Field(version);
  for (size_t offset = 4; offset < 92; offset += 4) file.Field(ValueAtOffset(offset));
  return file;
}

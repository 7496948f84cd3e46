// The host kit's descriptor store: recorded items and their bytes in a handle.
#include "hostkit/host_descriptors.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

namespace {

// Written first by SerializeDescriptor and checked first by ParseDescriptor, so bytes that do not
// start with it are never read as items.
constexpr uint32_t kDescriptorTag = FourCC("TDS1");
// Items and lengths beyond these are treated as a corrupt descriptor.
constexpr uint32_t kMaxItems = 1 << 16;

struct ByteWriter {
  std::vector<uint8_t> bytes;
  void Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void U32(uint32_t v) { Raw(&v, 4); }
  void Blob(const std::string& s) {
    U32(uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
};

// Failure is sticky: after one short read, every later read copies nothing, so U32 yields 0 and
// Blob yields an empty string. Callers check `ok` once at the end instead of after each field.
struct ByteReader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  bool Raw(void* out, size_t n) {
    // Records the failure in `ok` and returns false in one step.
    if (!ok || n > left) return ok = false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  uint32_t U32() {
    uint32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  std::string Blob() {
    uint32_t n = U32();
    // The length is checked against what remains before any copy. A corrupt length larger than the
    // rest of the bytes fails instead of reading past the end.
    if (!ok || n > left) {
      ok = false;
      return std::string();
    }
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

}  // namespace

bool IsTextType(DescriptorTypeID type) {
  // 'obj ' counts as text here, so a reference's bytes are stored as a length-prefixed blob, like
  // text.
  return type == typeText || type == kTypeAlias || type == kTypeSimpleReference;
}
bool IsObjectType(DescriptorTypeID type) {
  return type == kTypeObject || type == kTypeScopedObject;
}
bool IsClassType(DescriptorTypeID type) {
  return type == kTypeClass || type == kTypeScopedClass;
}

DescriptorItem IntegerItem(DescriptorKeyID key, int32_t value) {
  DescriptorItem item;
  item.key = key;
  item.type = typeInteger;
  item.integer = value;
  return item;
}

DescriptorItem FloatItem(DescriptorKeyID key, double value) {
  DescriptorItem item;
  item.key = key;
  item.type = typeFloat;
  item.number = value;
  return item;
}

DescriptorItem BooleanItem(DescriptorKeyID key, bool value) {
  DescriptorItem item;
  item.key = key;
  item.type = typeBoolean;
  // Kept as 0 or 1 in `integer`; SerializeDescriptor writes it as a single byte.
  item.integer = value ? 1 : 0;
  return item;
}

DescriptorItem EnumeratedItem(DescriptorKeyID key, DescriptorTypeID enumType,
                              DescriptorEnumID value) {
  DescriptorItem item;
  item.key = key;
  item.type = typeEnumerated;
  item.enumType = enumType;
  item.enumValue = value;
  return item;
}

DescriptorItem TextItem(DescriptorKeyID key, const std::string& text) {
  DescriptorItem item;
  item.key = key;
  item.type = typeText;
  item.bytes = text;
  return item;
}

const DescriptorItem* FindDescriptorItem(const std::vector<DescriptorItem>& items,
                                         DescriptorKeyID key) {
  // This is a linear scan, so with duplicate keys the earliest item wins.
  for (const DescriptorItem& item : items) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

// The value layout chosen by type here must match ParseDescriptor branch for branch. For one
// integer item the output is tag 4 + count 4 + key 4 + type 4 + value 4 = 20 bytes.
std::vector<uint8_t> SerializeDescriptor(const std::vector<DescriptorItem>& items) {
  ByteWriter w;
  w.U32(kDescriptorTag);
  w.U32(uint32_t(items.size()));
  for (const DescriptorItem& item : items) {
    w.U32(item.key);
    w.U32(item.type);
    if (item.type == typeFloat) {
      w.Raw(&item.number, 8);
    } else if (item.type == kTypeUnitFloat) {
      w.U32(item.unit);
      w.Raw(&item.number, 8);
    } else if (item.type == typeBoolean) {
      uint8_t b = item.integer ? 1 : 0;
      w.Raw(&b, 1);
    } else if (item.type == typeEnumerated) {
      w.U32(item.enumType);
      w.U32(item.enumValue);
    } else if (IsClassType(item.type)) {
      w.U32(item.classID);
    } else if (IsTextType(item.type)) {
      w.Blob(item.bytes);
    } else if (IsObjectType(item.type)) {
      w.U32(item.classID);
      w.Blob(item.bytes);
    } else {
      w.U32(uint32_t(item.integer));  // integers, counts and anything unknown
    }
  }
  return std::move(w.bytes);
}

bool ParseDescriptor(const uint8_t* bytes, size_t size, std::vector<DescriptorItem>* items) {
  items->clear();
  if (!bytes) return false;
  ByteReader r{bytes, size};
  if (r.U32() != kDescriptorTag) return false;
  const uint32_t count = r.U32();
  // The count is capped before the loop, so a corrupt count cannot start a huge run of empty
  // items.
  if (!r.ok || count > kMaxItems) return false;
  // The loop stops at the first failed read. The item that was being read is still pushed, but the
  // check after the loop discards everything.
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    DescriptorItem item;
    item.key = r.U32();
    item.type = r.U32();
    if (item.type == typeFloat) {
      r.Raw(&item.number, 8);
    } else if (item.type == kTypeUnitFloat) {
      item.unit = r.U32();
      r.Raw(&item.number, 8);
    } else if (item.type == typeBoolean) {
      uint8_t b = 0;
      r.Raw(&b, 1);
      item.integer = b;
    } else if (item.type == typeEnumerated) {
      item.enumType = r.U32();
      item.enumValue = r.U32();
    } else if (IsClassType(item.type)) {
      item.classID = r.U32();
    } else if (IsTextType(item.type)) {
      item.bytes = r.Blob();
    } else if (IsObjectType(item.type)) {
      item.classID = r.U32();
      item.bytes = r.Blob();
    } else {
      item.integer = int32_t(r.U32());
    }
    items->push_back(std::move(item));
  }
  // Short input and leftover bytes are both rejected, and the list is cleared so no partial result
  // escapes. For example, 21 bytes holding one integer item fail with `left` == 1.
  if (!r.ok || r.left != 0) {
    items->clear();
    return false;
  }
  return true;
}

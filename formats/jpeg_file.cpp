// JPEG files with the catalogue markers.
#include "formats/jpeg_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Appends into a fixed buffer. Once `overflow` is set, every later Put is dropped, so a caller
// checks the flag once after the last write instead of after each one.
struct Builder {
  uint8_t* bytes;
  size_t capacity;
  size_t size;
  bool overflow;
};

void Put(Builder* b, const void* data, size_t count) {
  // Comparing against the remaining room, rather than computing size + count, cannot wrap around,
  // and it keeps size within capacity.
  if (b->overflow || count > b->capacity - b->size) {
    b->overflow = true;
    return;
  }
  std::memcpy(b->bytes + b->size, data, count);
  b->size += count;
}
void PutU8(Builder* b, uint8_t v) { Put(b, &v, 1); }
void PutBE16(Builder* b, uint32_t v) {
  const uint8_t bytes[2] = {uint8_t(v >> 8), uint8_t(v)};
  Put(b, bytes, 2);
}
void PutBE32(Builder* b, uint32_t v) {
  const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  Put(b, bytes, 4);
}

// One IPTC dataset: tag 0x1C, record 2, the dataset number and a 16-bit length. PutBE16 keeps only
// the low 16 bits of the length.
void PutDataset(Builder* b, uint8_t number, const void* text, size_t length) {
  PutU8(b, 0x1C);
  PutU8(b, 2);
  PutU8(b, number);
  PutBE16(b, uint32_t(length));
  Put(b, text, length);
}

}  // namespace

bool BuildCatalogueMarkers(const char* productName, const char* date, CatalogueMarkers* markers) {
  // Zeroing first means a failed build leaves both sizes at 0.
  std::memset(markers, 0, sizeof *markers);
  const size_t nameLength = std::strlen(productName);
  // The 64-byte limit keeps the caption within its 96-byte buffer ("Made with " plus 64 is 74). It
  // also keeps the EXIF block at 32 + 65 = 97 bytes, within its 128.
  if (nameLength > 64) return false;

  Builder exif = {markers->exif, sizeof markers->exif, 0, false};
  Put(&exif, "Exif\0\0", 6);
  Put(&exif, "MM", 2);
  PutBE16(&exif, 42);
  PutBE32(&exif, 8);
  PutBE16(&exif, 1);  // one directory entry
  PutBE16(&exif, 305);
  PutBE16(&exif, 2);
  PutBE32(&exif, uint32_t(nameLength + 1));
  // 26 counts from "MM": an 8-byte header, a 2-byte entry count, one 12-byte entry and a 4-byte
  // next-directory link.
  PutBE32(&exif, 26);
  PutBE32(&exif, 0);
  Put(&exif, productName, nameLength + 1);

  char today[16];
  if (!date) {
    const std::time_t now = std::time(nullptr);
    const std::tm* utc = std::gmtime(&now);
    // Kept to their widths, so the compiler can see the date fits in 8 characters.
    if (utc)
      std::snprintf(today, sizeof today, "%04u%02u%02u", unsigned(utc->tm_year + 1900) % 10000u,
                    unsigned(utc->tm_mon + 1) % 100u, unsigned(utc->tm_mday) % 100u);
    else
      std::snprintf(today, sizeof today, "19700101");
    date = today;
  }
  uint8_t record[256];
  Builder datasets = {record, sizeof record, 0, false};
  const uint8_t version[2] = {0, 2};
  PutDataset(&datasets, 0, version, 2);
  PutDataset(&datasets, 115, JpegMakerAddress(), std::strlen(JpegMakerAddress()));
  PutDataset(&datasets, 55, date, std::strlen(date));
  char caption[96];
  std::snprintf(caption, sizeof caption, "Made with %s", productName);
  PutDataset(&datasets, 120, caption, std::strlen(caption));
  PutDataset(&datasets, 25, productName, nameLength);
  // The 8BIM resource data must have an even length, so an odd record gets one zero.
  if (datasets.size % 2) PutU8(&datasets, 0);

  Builder iptc = {markers->iptc, sizeof markers->iptc, 0, false};
  // The 14 bytes include the literal's terminating zero.
  Put(&iptc, "Photoshop 3.0", 14);
  Put(&iptc, "8BIM", 4);
  PutBE16(&iptc, 1028);
  PutBE16(&iptc, 0);
  PutBE32(&iptc, uint32_t(datasets.size));
  Put(&iptc, record, datasets.size);

  // Sizes are published only when no builder overflowed, so a partial block is never handed on.
  if (exif.overflow || datasets.overflow || iptc.overflow) return false;
  markers->exifSize = exif.size;
  markers->iptcSize = iptc.size;
  return true;
}

IoStatus WriteJpegFile(const JpegPixels& image, const char* productName, const char* path) {
  CatalogueMarkers built;
  if (!BuildCatalogueMarkers(productName, nullptr, &built)) return kIoWriteFailed;
  JpegMarkers markers = {};
  markers.exif = built.exif;
  markers.exifSize = built.exifSize;
  markers.iptc = built.iptc;
  markers.iptcSize = built.iptcSize;
  const size_t capacity = JpegStreamCapacity(image.width, image.height);
  // JpegStreamCapacity gives 0 when the buffer size would not fit in a size_t.
  if (capacity == 0) return kIoWriteFailed;
  uint8_t* stream = static_cast<uint8_t*>(std::malloc(capacity));
  if (!stream) return kIoWriteFailed;
  const size_t length = CompressJpeg(image, kCatalogueJpegQuality, &markers, stream, capacity);
  if (length == 0) {
    std::free(stream);
    return kIoWriteFailed;
  }
  // The stream is fully compressed in memory before the file is opened, so a compression failure
  // never touches `path`.
  FileSink file;
  IoStatus status = OpenFileSink(&file, path);
  if (status == kIoOk) {
    SinkWrite(&file.sink, stream, length);
    status = CommitFileSink(&file);
  }
  std::free(stream);
  return status;
}

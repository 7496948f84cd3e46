// The PSD writer: fixed resources, the one-layer record, raw channels and the
// checkerboard composite, row by row through the sink.
#include "formats/psd_writer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kLayerName[] = "layer 1";

// The print-settings block that paint programs read from resource 1001.
constexpr uint16_t kPrintInfo[60] = {
    0x0028, 0x0000, 0x0048, 0x0048, 0x0000, 0x0000, 0x02E7, 0x0252, 0xFFF7, 0xFFF7,
    0x030F, 0x025B, 0x2002, 0x0528, 0x03FC, 0x0000, 0x0000, 0x0168, 0x0168, 0x0000,
    0x0000, 0x0E83, 0x0B9A, 0x0174, 0x0032, 0x0B9A, 0x48A8, 0x004B, 0x0001, 0x0101,
    0x0000, 0x0001, 0x270F, 0x0001, 0x0001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0064, 0x0300, 0x0000, 0x0000,
    0x0000, 0x0203, 0x20B1, 0x0400, 0x1200, 0x0300, 0x4500, 0x0000, 0x3644, 0x6120};

// The colour mode data of 32-bit documents: the float picture's default toning.
constexpr uint16_t kFloatModeData[37] = {
    0x6864, 0x7274, 0x0000, 0x0003, 0x3F00, 0x0000, 0x0000, 0x0002, 0x0000, 0x0008,
    0x0044, 0x0065, 0x0066, 0x0061, 0x0075, 0x006C, 0x0074, 0x0000, 0x0002, 0x0002,
    0x0000, 0x0000, 0x00FF, 0x00FF, 0x0101, 0x0000, 0x0000, 0x0000, 0x0000, 0x4180,
    0x0000, 0x0000, 0x0001, 0x0000, 0x0000, 0x3F80, 0x0000};

constexpr uint8_t kFloatMaskBytes[14] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x32, 0x80, 0x00, 0x00, 0x00};

constexpr uint32_t kLayerRecordBytes = 114;
// Channel order in the layer: alpha first, as its identifier -1 sorts.
constexpr int kLayerChannels[4] = {3, 0, 1, 2};
constexpr int16_t kLayerChannelIds[4] = {-1, 0, 1, 2};

void WriteBE16s(ByteSink* sink, const uint16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) SinkWriteBE16(sink, values[i]);
}

void WriteTag(ByteSink* sink, const char* key, uint32_t length) {
  SinkWrite(sink, "8BIM", 4);
  SinkWrite(sink, key, 4);
  SinkWriteBE32(sink, length);
}

void WriteResource(ByteSink* sink, uint16_t id, const void* data, size_t size) {
  SinkWrite(sink, "8BIM", 4);
  SinkWriteBE16(sink, id);
  SinkWriteBE16(sink, 0);  // empty name, padded to even
  SinkWriteBE32(sink, uint32_t(size));
  SinkWrite(sink, data, size);
  if (size & 1) SinkWriteU8(sink, 0);
}

void WriteResourceFrom(ByteSink* sink, uint16_t id, MemorySink* data) {
  if (!SinkOk(&data->sink)) sink->status = kIoWriteFailed;
  WriteResource(sink, id, data->bytes, data->size);
  MemorySinkFree(data);
}

void WriteResources(ByteSink* out, const PsdDocument& d) {
  MemorySink section;
  MemorySinkInit(&section, 0);
  ByteSink* sink = &section.sink;
  MemorySink block;

  MemorySinkInit(&block, 0);
  WriteBE16s(&block.sink, kPrintInfo, 60);
  WriteResourceFrom(sink, 1001, &block);

  MemorySinkInit(&block, 0);  // 72 dpi both ways, in inches
  for (int axis = 0; axis < 2; ++axis) {
    SinkWriteBE32(&block.sink, 72u << 16);
    SinkWriteBE16(&block.sink, 1);
    SinkWriteBE16(&block.sink, 1);
  }
  WriteResourceFrom(sink, 1005, &block);

  const uint8_t printFlags[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  WriteResource(sink, 1011, printFlags, sizeof printFlags);

  MemorySinkInit(&block, 0);  // four identity transfer curves, none overriding
  for (int curve = 0; curve < 4; ++curve) {
    SinkWriteBE16(&block.sink, 0);
    for (int i = 0; i < 11; ++i) SinkWriteBE16Signed(&block.sink, -1);
    SinkWriteBE16(&block.sink, 1000);
    SinkWriteBE16(&block.sink, 0);
  }
  WriteResourceFrom(sink, 1016, &block);

  const char* url = d.url ? d.url : "";
  WriteResource(sink, 1035, url, std::strlen(url));
  if (d.icc && d.iccSize > 0) WriteResource(sink, 1039, d.icc, d.iccSize);
  WriteResource(sink, 1028, d.iptc, d.iptcSize);
  WriteResource(sink, 1058, d.exif, d.exifSize);
  if (d.bitsPerChannel == 32) {
    const uint8_t floatInfo[6] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0C};
    WriteResource(sink, 1069, floatInfo, sizeof floatInfo);
    const uint8_t layerFlags[1] = {1};
    WriteResource(sink, 1072, layerFlags, sizeof layerFlags);
  }
  const uint8_t layerState[2] = {0, 1};
  WriteResource(sink, 1024, layerState, sizeof layerState);
  const uint8_t layerGroups[2] = {0, 0};
  WriteResource(sink, 1026, layerGroups, sizeof layerGroups);

  if (!SinkOk(sink) || section.size > 0xFFFFFFFFu) out->status = kIoWriteFailed;
  SinkWriteBE32(out, uint32_t(section.size));
  SinkWrite(out, section.bytes, section.size);
  MemorySinkFree(&section);
}

// Rows: the source row (width RGBA samples) and one plane's row in file bytes.
struct RowBuffers {
  void* source;
  uint8_t* plane;
};

int32_t BytesPerChannel(const PsdDocument& d) { return d.bitsPerChannel / 8; }

uint16_t Wide16(int32_t v) { return v >= 32768 ? 65535 : v <= 0 ? 0 : uint16_t(2 * v); }

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void PutBEFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  p[0] = uint8_t(bits >> 24);
  p[1] = uint8_t(bits >> 16);
  p[2] = uint8_t(bits >> 8);
  p[3] = uint8_t(bits);
}

// One plane, row by row: the layer's raw samples, or the composite over the
// checkerboard (8 and 16 bits; floats are written as they are either way).
void WritePlane(ByteSink* sink, const PsdDocument& d, RowBuffers& rows, int channel,
                bool composite) {
  const int32_t w = d.width;
  const size_t rowBytes = size_t(w) * size_t(BytesPerChannel(d));
  for (int32_t y = 0; y < d.height && SinkOk(sink); ++y) {
    d.readRow(d.rowContext, y, rows.source);
    uint8_t* out = rows.plane;
    if (d.bitsPerChannel == 8) {
      const uint8_t* px = static_cast<const uint8_t*>(rows.source);
      if (!composite) {
        for (int32_t x = 0; x < w; ++x) out[x] = px[4 * x + channel];
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const int32_t a = px[4 * x + 3], k = px[4 * x + channel];
          const int32_t bg = ((x ^ y) & 8) ? 204 : 255;
          out[x] = uint8_t(((255 - a) * bg + k * a) / 255);
        }
      }
    } else if (d.bitsPerChannel == 16) {
      const uint16_t* px = static_cast<const uint16_t*>(rows.source);
      for (int32_t x = 0; x < w; ++x) {
        int32_t k = px[4 * x + channel];
        if (composite) {
          int32_t a = px[4 * x + 3];
          if (a > 32768) a = 32768;
          if (k > 32768) k = 32768;
          const int32_t bg = ((x ^ y) & 8) ? 26112 : 32640;
          k = ((32768 - a) * bg + k * a) >> 15;
        }
        PutBE16(out + 2 * x, Wide16(k));
      }
    } else {
      const float* px = static_cast<const float*>(rows.source);
      for (int32_t x = 0; x < w; ++x) PutBEFloat(out + 4 * x, px[4 * x + channel]);
    }
    SinkWrite(sink, out, rowBytes);
  }
}

void WriteLayerRecord(ByteSink* sink, const PsdDocument& d, uint32_t channelBytes) {
  SinkWriteBE32(sink, 0);
  SinkWriteBE32(sink, 0);
  SinkWriteBE32(sink, uint32_t(d.height));
  SinkWriteBE32(sink, uint32_t(d.width));
  SinkWriteBE16(sink, 4);
  for (int16_t id : kLayerChannelIds) {
    SinkWriteBE16Signed(sink, id);
    SinkWriteBE32(sink, channelBytes);
  }
  SinkWrite(sink, "8BIMnorm", 8);
  SinkWriteU8(sink, 255);                             // opacity
  SinkWriteU8(sink, 0);                               // clipping
  SinkWriteU8(sink, d.bitsPerChannel == 32 ? 8 : 40);  // flags
  SinkWriteU8(sink, 0);
  const uint32_t nameBytes = 8;  // length byte and "layer 1", a multiple of 4
  SinkWriteBE32(sink, 48 + nameBytes);
  SinkWriteBE32(sink, 0);  // no layer mask
  SinkWriteBE32(sink, 40);
  for (int i = 0; i < 5; ++i) {
    const uint8_t range[8] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    SinkWrite(sink, range, sizeof range);
  }
  SinkWriteU8(sink, uint8_t(sizeof kLayerName - 1));
  SinkWrite(sink, kLayerName, sizeof kLayerName - 1);
}

void WriteLayerContent(ByteSink* sink, const PsdDocument& d, RowBuffers& rows,
                       uint32_t channelBytes) {
  SinkWriteBE16(sink, 1);
  WriteLayerRecord(sink, d, channelBytes);
  for (int channel : kLayerChannels) {
    SinkWriteBE16(sink, 0);  // raw
    WritePlane(sink, d, rows, channel, false);
  }
}

}  // namespace

IoStatus WritePsd(ByteSink* sink, const PsdDocument& d) {
  if (!SinkOk(sink)) return sink->status;
  const bool depthKnown = d.bitsPerChannel == 8 || d.bitsPerChannel == 16 || d.bitsPerChannel == 32;
  if (!depthKnown || d.width < 1 || d.height < 1 || !d.readRow) {
    sink->status = kIoWriteFailed;
    return sink->status;
  }
  const int32_t bpc = BytesPerChannel(d);
  const uint64_t planeBytes = uint64_t(d.width) * uint64_t(d.height) * uint64_t(bpc);
  const uint64_t content = 2 + kLayerRecordBytes + 4 * (2 + planeBytes);
  const uint64_t contentPadded = (content + 3) & ~uint64_t(3);
  uint64_t section = 0;
  if (d.bitsPerChannel == 8)
    section = content + 8;
  else
    section = 8 + 12 + 12 + contentPadded + (d.bitsPerChannel == 32 ? 16 + 12 + 12 : 0);
  RowBuffers rows;
  rows.source = std::malloc(size_t(d.width) * 4 * size_t(bpc));
  rows.plane = static_cast<uint8_t*>(std::malloc(size_t(d.width) * size_t(bpc)));
  if (section > 0xFFFFFFFFu || !rows.source || !rows.plane) {
    std::free(rows.source);
    std::free(rows.plane);
    sink->status = kIoWriteFailed;
    return sink->status;
  }
  const uint32_t channelBytes = uint32_t(planeBytes + 2);

  // Header.
  SinkWrite(sink, "8BPS", 4);
  SinkWriteBE16(sink, 1);
  SinkWriteZeros(sink, 6);
  SinkWriteBE16(sink, d.bitsPerChannel == 16 ? 4 : 3);
  SinkWriteBE32(sink, uint32_t(d.height));
  SinkWriteBE32(sink, uint32_t(d.width));
  SinkWriteBE16(sink, uint16_t(d.bitsPerChannel));
  SinkWriteBE16(sink, 3);

  // Colour mode data.
  if (d.bitsPerChannel == 32) {
    SinkWriteBE32(sink, sizeof kFloatModeData);
    WriteBE16s(sink, kFloatModeData, 37);
  } else {
    SinkWriteBE32(sink, 0);
  }

  WriteResources(sink, d);

  // Layer and mask information.
  SinkWriteBE32(sink, uint32_t(section));
  if (d.bitsPerChannel == 8) {
    SinkWriteBE32(sink, uint32_t(content));
    WriteLayerContent(sink, d, rows, channelBytes);
    SinkWriteBE32(sink, 0);
  } else {
    const bool isFloat = d.bitsPerChannel == 32;
    SinkWriteBE32(sink, 0);
    SinkWriteBE32(sink, 0);
    WriteTag(sink, isFloat ? "Mt32" : "Mt16", 0);
    WriteTag(sink, isFloat ? "Lr32" : "Lr16", uint32_t(content));
    WriteLayerContent(sink, d, rows, channelBytes);
    SinkWriteZeros(sink, contentPadded - content);
    if (isFloat) {
      WriteTag(sink, "LMsk", sizeof kFloatMaskBytes);
      SinkWrite(sink, kFloatMaskBytes, sizeof kFloatMaskBytes);
      SinkWriteZeros(sink, 2);
      WriteTag(sink, "Pat3", 0);
    }
  }

  // Image data: the composite.
  SinkWriteBE16(sink, 0);
  for (int channel = 0; channel < 4; ++channel) WritePlane(sink, d, rows, channel, true);
  if (d.bitsPerChannel == 16) WritePlane(sink, d, rows, 3, true);

  std::free(rows.source);
  std::free(rows.plane);
  return sink->status;
}

// ---- metadata -----------------------------------------------------------------------

bool AddPsdKeyword(PsdKeywords* keywords, const char* keyword) {
  const size_t length = keyword ? std::strlen(keyword) : 0;
  if (length == 0 || length >= size_t(kPsdKeywordCapacity) || keywords->count >= kPsdMaxKeywords)
    return false;
  for (int i = 0; i < keywords->count; ++i) {
    const char* a = keywords->text[i];
    size_t j = 0;
    while (a[j] && keyword[j] &&
           std::tolower(static_cast<unsigned char>(a[j])) ==
               std::tolower(static_cast<unsigned char>(keyword[j])))
      ++j;
    if (a[j] == 0 && keyword[j] == 0) return false;
  }
  std::memcpy(keywords->text[keywords->count], keyword, length + 1);
  ++keywords->count;
  return true;
}

namespace {

void WriteDataset(ByteSink* sink, uint8_t dataset, const void* bytes, size_t size) {
  SinkWriteU8(sink, 0x1C);
  SinkWriteU8(sink, 2);
  SinkWriteU8(sink, dataset);
  SinkWriteBE16(sink, uint16_t(size > 0x7FFF ? 0x7FFF : size));
  SinkWrite(sink, bytes, size > 0x7FFF ? 0x7FFF : size);
}

void WriteTextDataset(ByteSink* sink, uint8_t dataset, const char* text) {
  WriteDataset(sink, dataset, text ? text : "", text ? std::strlen(text) : 0);
}

}  // namespace

void WritePsdIptc(ByteSink* sink, const PsdIptcFields& fields) {
  const uint64_t start = SinkPosition(sink);
  const uint8_t version[2] = {0, 2};
  WriteDataset(sink, 0, version, 2);
  WriteTextDataset(sink, 115, fields.source);
  WriteTextDataset(sink, 55, fields.dateCreated);
  WriteTextDataset(sink, 120, fields.caption);
  WriteTextDataset(sink, 25, fields.productName);
  if (fields.keywords)
    for (int i = 0; i < fields.keywords->count; ++i)
      WriteTextDataset(sink, 25, fields.keywords->text[i]);
  if ((SinkPosition(sink) - start) & 1) SinkWriteU8(sink, 0);
}

void WritePsdExif(ByteSink* sink, const char* software) {
  const size_t length = std::strlen(software) + 1;
  SinkWrite(sink, "MM", 2);
  SinkWriteBE16(sink, 42);
  SinkWriteBE32(sink, 8);
  SinkWriteBE16(sink, 1);     // one entry
  SinkWriteBE16(sink, 305);   // software
  SinkWriteBE16(sink, 2);     // text
  SinkWriteBE32(sink, uint32_t(length));
  SinkWriteBE32(sink, 26);    // where the text starts
  SinkWriteBE32(sink, 0);     // no next directory
  SinkWrite(sink, software, length);
}

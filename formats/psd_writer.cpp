// The PSD writer: fixed resources, the one-layer record, raw channels and the
// checkerboard composite, plane by plane through the sink.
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

int32_t BytesPerChannel(const PsdDocument& d) { return d.bitsPerChannel / 8; }

// Plane bytes are gathered into a chunk of at least this size before they go to the sink.
constexpr size_t kChunkBytes = size_t(1) << 20;

// Where a plane's bytes are made; both buffers are WritePsd's.
struct PlaneOutput {
  ByteSink* sink;
  uint8_t* chunk;
  size_t capacity;  // at least one row of the plane
  // The background of column j in a row whose squares start light: light where j & 8 is
  // 0, dark elsewhere; width + 24 entries, so a run from x in row y starts at entry
  // (x & 15) + (y & 8) (the pattern repeats every 16 columns; a dark start is 8 further).
  uint16_t* checker;
};

constexpr size_t kCheckerSlack = 24;

void FillChecker(uint16_t* checker, size_t count, int32_t bitsPerChannel) {
  const uint16_t light = bitsPerChannel == 8 ? 255 : 32640;
  const uint16_t dark = bitsPerChannel == 8 ? 204 : 26112;
  for (size_t j = 0; j < count; ++j) checker[j] = (j & 8) ? dark : light;
}

// The run converters: `count` pixels, `px` the first one's samples, s the sample of the
// plane's channel and a that of alpha, `bg` the checkerboard under the first pixel.

// 8-bit pixels are read as words and the sample picked by a shift, which the compiler
// turns into vector code (picking bytes by a varying index it cannot).
inline uint32_t Sample8(const uint8_t* px, int32_t i, unsigned shift) {
  uint32_t word;
  std::memcpy(&word, px + 4 * size_t(i), 4);
  return (word >> shift) & 255;
}

// The byte's place in a word read from memory.
unsigned ShiftOf(int sample) {
  const uint32_t probe = 0x03020100u;
  uint8_t bytes[4];
  std::memcpy(bytes, &probe, 4);
  for (unsigned i = 0; i < 4; ++i)
    if (bytes[i] == sample) return 8 * i;
  return 0;
}

void LayerRun8(const uint8_t* px, int32_t count, int s, uint8_t* out) {
  const unsigned shift = ShiftOf(s);
  for (int32_t i = 0; i < count; ++i) out[i] = uint8_t(Sample8(px, i, shift));
}

// The layer over the checkerboard row `bg` (255 and 204). The sum is at most 255 * 255,
// where (v + 1 + (v >> 8)) >> 8 is exactly v / 255; it keeps the loop in 16-bit lanes.
// Where every pixel of the run is opaque the composite is the layer itself, which is
// quicker to pick out than to work out.
void CompositeRun8(const uint8_t* px, const uint16_t* bg, int32_t count, int s, int a,
                   uint8_t* out) {
  const unsigned ks = ShiftOf(s), as = ShiftOf(a);
  uint32_t opaque = 255;
  for (int32_t i = 0; i < count; ++i) opaque &= Sample8(px, i, as);
  if (opaque == 255) {
    for (int32_t i = 0; i < count; ++i) out[i] = uint8_t(Sample8(px, i, ks));
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t alpha = uint16_t(Sample8(px, i, as)), k = uint16_t(Sample8(px, i, ks));
    const uint16_t v = uint16_t((255 - alpha) * bg[i] + k * alpha);
    out[i] = uint8_t((v + 1 + (v >> 8)) >> 8);
  }
}

inline uint16_t Wide16(int32_t v) { return v >= 32768 ? 65535 : v <= 0 ? 0 : uint16_t(2 * v); }

void LayerRun16(const uint16_t* px, int32_t count, int s, uint8_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t v = Wide16(px[4 * i + s]);
    out[2 * i] = uint8_t(v >> 8);
    out[2 * i + 1] = uint8_t(v);
  }
}

// Over the checkerboard row `bg` (32640 and 26112); the layer itself where the whole run
// is opaque.
void CompositeRun16(const uint16_t* px, const uint16_t* bg, int32_t count, int s, int a,
                    uint8_t* out) {
  bool opaque = true;
  for (int32_t i = 0; i < count; ++i) opaque &= px[4 * i + a] >= 32768;
  if (opaque) {
    LayerRun16(px, count, s, out);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t alpha = px[4 * i + a], k = px[4 * i + s];
    if (alpha > 32768) alpha = 32768;
    if (k > 32768) k = 32768;
    const uint16_t v = Wide16(((32768 - alpha) * int32_t(bg[i]) + k * alpha) >> 15);
    out[2 * i] = uint8_t(v >> 8);
    out[2 * i + 1] = uint8_t(v);
  }
}

// Floats are written as they are, in the layer and the composite alike.
void FloatRun(const float* px, int32_t count, int s, uint8_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &px[4 * i + s], 4);
    out[4 * i] = uint8_t(bits >> 24);
    out[4 * i + 1] = uint8_t(bits >> 16);
    out[4 * i + 2] = uint8_t(bits >> 8);
    out[4 * i + 3] = uint8_t(bits);
  }
}

// Channel 0..3 is red, green, blue, alpha.
int SampleOf(const PsdSampleOrder& order, int channel) {
  const uint8_t samples[4] = {order.red, order.green, order.blue, order.alpha};
  return samples[channel];
}

// Row y of a plane into `out`, in as many runs as the source hands out.
void ConvertRow(const PsdDocument& d, int32_t y, int s, int a, bool composite,
                const uint16_t* checker, uint8_t* out, ByteSink* sink) {
  const size_t sampleBytes = size_t(BytesPerChannel(d));
  for (int32_t x = 0, end = d.width; x < end;) {
    int32_t run = 0;
    const void* px = d.pixelsAt(d.pixelContext, x, y, &run);
    if (!px || run < 1) {
      sink->status = kIoWriteFailed;
      return;
    }
    if (run > end - x) run = end - x;
    const uint16_t* bg = checker + (x & 15) + (y & 8);
    if (d.bitsPerChannel == 8) {
      const uint8_t* p = static_cast<const uint8_t*>(px);
      if (composite)
        CompositeRun8(p, bg, run, s, a, out);
      else
        LayerRun8(p, run, s, out);
    } else if (d.bitsPerChannel == 16) {
      const uint16_t* p = static_cast<const uint16_t*>(px);
      if (composite)
        CompositeRun16(p, bg, run, s, a, out);
      else
        LayerRun16(p, run, s, out);
    } else {
      FloatRun(static_cast<const float*>(px), run, s, out);
    }
    out += size_t(run) * sampleBytes;
    x += run;
  }
}

// One plane in one pass over the pixels, a chunk of rows at a time: the layer's raw
// samples, or the composite over the checkerboard (8 and 16 bits; floats are written as
// they are either way).
void WritePlane(PlaneOutput& out, const PsdDocument& d, int channel, bool composite) {
  const int s = SampleOf(d.order, channel), a = SampleOf(d.order, 3);
  const size_t rowBytes = size_t(d.width) * size_t(BytesPerChannel(d));
  const int32_t chunkRows = int32_t(out.capacity / rowBytes);
  for (int32_t top = 0; top < d.height && SinkOk(out.sink); top += chunkRows) {
    const int32_t rows = d.height - top < chunkRows ? d.height - top : chunkRows;
    for (int32_t y = top; y < top + rows; ++y)
      ConvertRow(d, y, s, a, composite, out.checker, out.chunk + size_t(y - top) * rowBytes,
                 out.sink);
    SinkWrite(out.sink, out.chunk, size_t(rows) * rowBytes);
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

void WriteLayerContent(ByteSink* sink, const PsdDocument& d, PlaneOutput& planes,
                       uint32_t channelBytes) {
  SinkWriteBE16(sink, 1);
  WriteLayerRecord(sink, d, channelBytes);
  for (int channel : kLayerChannels) {
    SinkWriteBE16(sink, 0);  // raw
    WritePlane(planes, d, channel, false);
  }
}

// Each of the four samples named once.
bool OrderValid(const PsdSampleOrder& order) {
  unsigned seen = 0;
  for (int channel = 0; channel < 4; ++channel) {
    const int sample = SampleOf(order, channel);
    if (sample > 3) return false;
    seen |= 1u << sample;
  }
  return seen == 15;
}

}  // namespace

IoStatus WritePsd(ByteSink* sink, const PsdDocument& d) {
  if (!SinkOk(sink)) return sink->status;
  const bool depthKnown = d.bitsPerChannel == 8 || d.bitsPerChannel == 16 || d.bitsPerChannel == 32;
  if (!depthKnown || d.width < 1 || d.height < 1 || !d.pixelsAt || !OrderValid(d.order)) {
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
  if (section > 0xFFFFFFFFu) {
    sink->status = kIoWriteFailed;
    return sink->status;
  }
  const size_t rowBytes = size_t(d.width) * size_t(bpc);
  PlaneOutput planes = {sink, nullptr, rowBytes > kChunkBytes ? rowBytes : kChunkBytes, nullptr};
  const size_t checkerCount = size_t(d.width) + kCheckerSlack;
  planes.chunk = static_cast<uint8_t*>(std::malloc(planes.capacity));
  planes.checker = static_cast<uint16_t*>(std::malloc(checkerCount * sizeof(uint16_t)));
  if (!planes.chunk || !planes.checker) {
    std::free(planes.chunk);
    std::free(planes.checker);
    sink->status = kIoWriteFailed;
    return sink->status;
  }
  FillChecker(planes.checker, checkerCount, d.bitsPerChannel);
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
    WriteLayerContent(sink, d, planes, channelBytes);
    SinkWriteBE32(sink, 0);
  } else {
    const bool isFloat = d.bitsPerChannel == 32;
    SinkWriteBE32(sink, 0);
    SinkWriteBE32(sink, 0);
    WriteTag(sink, isFloat ? "Mt32" : "Mt16", 0);
    WriteTag(sink, isFloat ? "Lr32" : "Lr16", uint32_t(content));
    WriteLayerContent(sink, d, planes, channelBytes);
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
  for (int channel = 0; channel < 4; ++channel) WritePlane(planes, d, channel, true);
  if (d.bitsPerChannel == 16) WritePlane(planes, d, 3, true);

  std::free(planes.chunk);
  std::free(planes.checker);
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

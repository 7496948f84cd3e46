// The layered PSD document the exports write: one RGBA layer named "layer 1" and the
// composite, at 8, 16 or 32 (float) bits per channel, through a byte sink.
//
// Byte layout (every integer big-endian):
//   header        "8BPS", version 1, six zero bytes, channels (16: 3 for 8 and 32 bits,
//                 4 for 16 bits), height (32), width (32), depth (16), mode 3 (RGB)
//   colour mode   length (32): 0, or 74 and a fixed block for 32-bit documents
//   resources     length (32), then each "8BIM", id (16), empty name (two zero bytes),
//                 data length (32), data padded to even: 1001, 1005, 1011, 1016, 1035
//                 (the address), 1039 (ICC, when given), 1028 (IPTC), 1058 (EXIF),
//                 1069 and 1072 (32 bits only), 1024, 1026
//   layers        8 bits: length, the layer information (length, content), global
//                 mask length 0. 16 and 32 bits: length, empty layer information,
//                 global mask length 0, then tagged blocks "Mt16"/"Mt32" (empty) and
//                 "Lr16"/"Lr32" (content length, content, zeros up to a multiple of
//                 4); 32 bits add "LMsk" and an empty "Pat3"
//                 content: layer count 1, the layer record, then the raw channels
//                 alpha, red, green, blue (compression word 0, rows top to bottom)
//   image data    compression 0, planes red, green, blue, alpha (16 bits: alpha twice);
//                 8 and 16 bits composite the layer over an 8 x 8 checkerboard, 32 bits
//                 write the floats as they are
//
// Samples as the writer takes them: 8 bits 0..255; 16 bits 0..32768 (32768 = 1.0),
// written as 2v, 65535 for 32768; 32 bits floats, written as their IEEE bits.
//
// The writer reads the caller's pixels where they lie, four interleaved samples a pixel,
// and makes each plane in one pass over them; the plane bytes leave in chunks of about a
// megabyte, so a large picture costs a few hundred sink calls, not one per row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byte_sink.h"

// The address of pixel (x, y): four samples, uint8_t for 8 bits, uint16_t for 16 bits,
// float for 32 bits; `run` receives how many pixels of row y lie there one after the
// other from x on (at least 1). The writer visits every pixel once per plane, so the
// pixels must stay as they are until WritePsd returns.
typedef const void* (*PsdPixelProc)(void* context, int32_t x, int32_t y, int32_t* run);

// Which of a pixel's four samples holds red, green, blue and alpha.
struct PsdSampleOrder {
  uint8_t red, green, blue, alpha;
};
constexpr PsdSampleOrder kPsdRgbaOrder = {0, 1, 2, 3};

struct PsdDocument {
  int32_t width, height;  // at least 1
  int32_t bitsPerChannel;  // 8, 16 or 32
  PsdPixelProc pixelsAt;
  void* pixelContext;
  PsdSampleOrder order;   // each of 0..3 once
  const char* url;        // the maker's address (resource 1035)
  const uint8_t* icc;     // the host's profile; null for none (no resource 1039)
  size_t iccSize;
  const uint8_t* iptc;    // the IPTC datasets (resource 1028)
  size_t iptcSize;
  const uint8_t* exif;    // the EXIF block (resource 1058)
  size_t exifSize;
};

// Writes the whole document. kIoOk, or kIoWriteFailed when the sink failed, the pixel
// source gave no pixels, or (nothing is written then) the document is malformed, does
// not fit the format's 32-bit lengths or its plane buffer could not be had.
IoStatus WritePsd(ByteSink* sink, const PsdDocument& document);

// ---- metadata -----------------------------------------------------------------------

constexpr int kPsdMaxKeywords = 19;
constexpr int kPsdKeywordCapacity = 50;  // a keyword is shorter than this

// Keywords of the IPTC record: no two equal when letter case is ignored.
struct PsdKeywords {
  char text[kPsdMaxKeywords][kPsdKeywordCapacity];
  int count;
};
// False (and nothing added) for a keyword that is empty, too long, already there, or
// one too many.
bool AddPsdKeyword(PsdKeywords* keywords, const char* keyword);

struct PsdIptcFields {
  const char* source;       // 2:115, the maker's address
  const char* dateCreated;  // 2:55, "YYYYMMDD"
  const char* caption;      // 2:120
  const char* productName;  // the first 2:25
  const PsdKeywords* keywords;  // one 2:25 each after it; may be null
};
// The IPTC datasets: 2:00 (version 2), 2:115, 2:55, 2:120, 2:25..., padded to even.
void WritePsdIptc(ByteSink* sink, const PsdIptcFields& fields);
// The EXIF block: a big-endian TIFF header and one directory with the software tag.
void WritePsdExif(ByteSink* sink, const char* software);

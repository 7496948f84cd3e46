// JPEG files for the catalogue pages: a picture compressed at quality 80 with the
// catalogue markers, written to a file that is replaced atomically.
//
// Marker payloads (built here, handed to CompressJpeg):
// - EXIF (APP1): "Exif" 0 0, then a big-endian TIFF header "MM" 42 with the first
//   directory at 8; one entry, tag 305 (software), type 2 (text), count = name length
//   + 1, value at offset 26; next directory 0; the product's name and its zero.
// - IPTC (APP13): "Photoshop 3.0" 0, "8BIM", resource 1028, empty name (0 0), the
//   record's length (32-bit), then datasets 0x1C 2 n length text: 2:00 version (0 2),
//   2:115 source (the maker's address), 2:55 date created (UTC, YYYYMMDD), 2:120
//   caption "Made with <product>", 2:25 keyword <product>; a zero pads the record to an
//   even length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byte_sink.h"
#include "formats/jpeg_codec.h"

constexpr int kCatalogueJpegQuality = 80;

struct CatalogueMarkers {
  uint8_t exif[128];
  size_t exifSize;
  uint8_t iptc[512];
  size_t iptcSize;
};

// `date` is "YYYYMMDD"; null takes today's date in UTC. False when the product name
// does not fit.
bool BuildCatalogueMarkers(const char* productName, const char* date, CatalogueMarkers* markers);

// Compresses and writes `image` into `path` (replacing an existing file only when the
// whole stream was written). kIoOk, kIoCannotOpen or kIoWriteFailed.
IoStatus WriteJpegFile(const JpegPixels& image, const char* productName, const char* path);

// JPEG streams in memory, through libjpeg: the settings-file thumbnails and the
// catalogue pictures are compressed and decoded here.
//
// Compression uses the framework's own quantisation tables and sampling factors (one
// pair of tables per quality decile) instead of the library's quality scaling, and puts
// the framework's markers right after the JFIF marker, in this order: a comment with
// the maker's address, EXIF (APP1), the ICC profile (APP2, split into numbered parts)
// and IPTC (APP13). Every libjpeg fatal error is caught inside the call that raised it:
// nothing here exits, prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>

// Optional marker payloads (null / 0 for none). EXIF begins "Exif\0\0", IPTC begins
// "Photoshop 3.0\0"; the ICC profile is the bare profile. A marker whose payload would
// not fit one JPEG marker segment is left out.
struct JpegMarkers {
  const uint8_t* exif;
  size_t exifSize;
  const uint8_t* icc;
  size_t iccSize;
  const uint8_t* iptc;
  size_t iptcSize;
};

// Interleaved 8-bit pixels, rows top to bottom without padding: `channels` is 1 (grey),
// 3 (RGB) or 4 (RGBA; alpha is ignored when compressing).
struct JpegPixels {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t channels;
};

// Quality clamped to 0..99, then divided by 10.
int JpegQualityDecile(int quality);
// The decile's tables in natural (row by row) order, and its luminance sampling factor
// (2 for deciles 0..4, 1 above; chrominance always 1).
const uint8_t* JpegLuminanceTable(int decile);
const uint8_t* JpegChrominanceTable(int decile);
int JpegLumaSampling(int decile);

// The stream buffer the framework gives the compressor: width x height x 6 bytes with
// each side raised to at least 16 (0 when that does not fit in a size_t).
size_t JpegStreamCapacity(int32_t width, int32_t height);

// Compresses `image` into `buffer`. A side under 16 is raised to 16 and the extra area
// repeats the image's edge pixels. Returns the stream length, or 0 when the image is
// empty, the buffer is too small or the library fails.
size_t CompressJpeg(const JpegPixels& image, int quality, const JpegMarkers* markers,
                    uint8_t* buffer, size_t capacity);

// Decodes a stream into an existing image (channels 1 or 4): colour into RGBA as
// (R, G, B, 255) and into grey as (77 R + 150 G + 28 B) >> 8; grey into RGBA as
// (g, g, g, 255). Pixels outside the stream's size are left as they were. Returns false
// for a stream that is not a decodable JPEG or is cut short, and for a target it cannot
// fill; rows decoded before the failure stay.
bool DecompressJpeg(const uint8_t* bytes, size_t length, const JpegPixels& image);

// Reads the header only. False when the bytes are not a JPEG stream.
bool ReadJpegHeader(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height,
                    int32_t* components);

// The maker's web address the comment marker carries; the catalogue's IPTC record
// names the same source.
const char* JpegMakerAddress();

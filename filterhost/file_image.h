// The image as a file stores it (FileImage), its shape limits and the formats' names:
// what the dispatch (image_files.h) and every format's codec (image_codecs.h) share.
//
// A FileImage holds what a file stores, before any mapping to the host's scales:
// samples interleaved (all channels of a pixel together), rows top down, no row padding,
// in the machine's byte order. Channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (alpha
// last, not premultiplied). Samples: 8-bit 0..255, 16-bit 0..65535, or 32-bit float.
//
// Limits against hostile files: width and height at most kMaxImageSide, the decoded
// samples at most kMaxImageBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filterhost/image_metadata.h"

constexpr int32_t kMaxImageSide = 1000000;
constexpr int64_t kMaxImageBytes = int64_t(1) << 31;

// How TIFF strips are written; both compressions are lossless.
enum class TiffCompression { kNone, kDeflate, kLzw };

struct FileImage {
  int32_t width = 0;
  int32_t height = 0;
  int16_t channels = 0;       // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int16_t bitsPerSample = 8;  // 8, 16 or 32 (float)
  std::vector<uint8_t> samples;
  // What the reader wants the user to know (a TIFF's further pages were not read).
  std::string note;
  // How a TIFF stored its samples, so that a command can write the picture back the
  // same way. Other formats, and TIFF compressions we do not write, give deflate.
  TiffCompression tiffCompression = TiffCompression::kDeflate;
  // The quality a JPEG was written with, estimated from its tables; 0 for other formats.
  int jpegQuality = 0;
  // Profile, EXIF, XMP, IPTC and resolution (native build; empty otherwise).
  ImageMetadata metadata;
};

enum class ImageFileFormat { kUnknown, kPng, kTiff, kPam, kPgm, kPpm, kPfm, kJpeg };
// "PNG", "TIFF", ...; for messages.
const char* ImageFormatName(ImageFileFormat format);

// Checks a shape against the limits (channels 1..4, depth 8/16/32, sides 1..kMaxImageSide,
// at most kMaxImageBytes of samples) without allocating anything.
bool CheckImageShape(int64_t width, int64_t height, int channels, int bitsPerSample,
                     std::string* error);
// Allocates zeroed samples for the given shape after checking it against the limits.
bool AllocateFileImage(FileImage* image, int64_t width, int64_t height, int channels,
                       int bitsPerSample, std::string* error);
// Checks an image about to be encoded or converted: shape, sample format, sample count.
bool ValidateFileImage(const FileImage& image, std::string* error);
int32_t FileSampleBytes(int bitsPerSample);
// Bytes of one row; the shape must already be valid.
size_t FileRowBytes(const FileImage& image);

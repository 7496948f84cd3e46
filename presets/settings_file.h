// The settings file: the one binary form in which the framework stores a settings
// record (presets, the cached settings, undo files, memory dots). Every numeric field is
// a big-endian 32-bit integer; there is no magic number, length or checksum, so the
// format version and the product decide the layout.
//
// This half knows the layout only, for either product, so the module and the command-
// line tool read files with the same code. The module's half (settings_io.h) moves the
// fields between a file and its SettingsRecord and thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byte_sink.h"

enum class SettingsProduct { kVelvetHue, kGrainWreck };

constexpr int32_t kVelvetHueFormatVersion = 193;   // written by Velvet Hue
constexpr int32_t kVelvetHueOldestVersion = 190;   // 190 no JPEG block, 191-192 no vibrance
constexpr int32_t kGrainWreckFormatVersion = 200;
constexpr int32_t kThumbnailMaxSide = 128;
// The reader's buffer for a JPEG block; longer blocks are skipped, not decoded.
constexpr int32_t kJpegBlockLimit = 128 * 128 * 3;
// What a raw block is assumed to take when the reader has nowhere to put its pixels (a
// 64 x 64 block, the size older versions wrote).
constexpr int32_t kRawThumbnailFallbackBytes = 12288;
// The largest file a reader takes in: far more than any writer produces, small enough
// to read whole.
constexpr size_t kSettingsFileMaxBytes = 1024 * 1024 + kJpegBlockLimit;

// Every field of a settings file in file order. The product parameters are the
// record's four (Velvet Hue gamma, hue, saturation, luminance; Grain Wreck radius,
// coarseness, range, sharpen); Grain Wreck keeps `colors` in spareInt4.
struct SettingsFileFields {
  int32_t formatVersion;
  int32_t glueMode;
  int32_t spareInt1, spareInt2, spareInt3, spareInt4, spareInt5;
  int32_t parameters[4];
  int32_t spareInt6;
  int32_t spareRealHundredths[3];  // spare reals x 100, truncated toward zero
  uint16_t spareWords[6];
  int32_t spareInt7, spareInt8;
  int32_t spareInt9;
  int32_t vibrance;  // Velvet Hue from version 193
  bool hasVibrance;
};

// A thumbnail block as found in a file. `bytes` points into the source that was read.
struct SettingsThumbnailBlock {
  bool present;          // false: the block was the single value 0
  int32_t kind;          // JPEG block: 1 JPEG, any other value unknown; raw block: 0
  int32_t declaredWidth, declaredHeight;  // as stored
  int32_t side;          // the declared width clamped to 0..128 (what the reader keeps)
  int32_t clampedHeight; // the declared height clamped to 0..128
  int64_t length;        // JPEG: L as stored; raw: the bytes stepped over
  const uint8_t* bytes;  // null when skipped (unknown kind, too long, fallback) or absent
};

struct SettingsFileContents {
  SettingsProduct product;
  SettingsFileFields fields;
  SettingsThumbnailBlock raw;
  SettingsThumbnailBlock jpeg;
  bool hasJpegBlock;  // Velvet Hue from 191, Grain Wreck always
};

// The record's spare reals as the file stores them: x 100 truncated toward zero (1.239
// becomes 123), and back (123 becomes 1.23).
int32_t SettingsRealToHundredths(float value);
float SettingsHundredthsToReal(int32_t hundredths);

// The product a format version belongs to; false for a version neither writes or reads.
bool SettingsProductOfVersion(int32_t version, SettingsProduct* product);
// The first field of a file, for tools that do not know the product yet; false when the
// source is shorter than one field. The source stays where it is.
bool PeekSettingsVersion(const ByteSource& source, int32_t* version);

// Parses a whole file of `product`. True only when the version is one of the product's
// and every field the version defines was read; a file that ends early, declares a
// negative length or a length past its end fails, and `contents` must then not be used.
// Never reads outside the source; bytes after the last field are ignored.
//
// A raw block's pixels (side x side x 3 bytes) are stepped over as declared when
// `rawPixelsWanted` (the reader has a thumbnail to put them in) and the side is at least
// 1; otherwise kRawThumbnailFallbackBytes are, as older readers did.
bool ParseSettingsFile(ByteSource* source, SettingsProduct product, bool rawPixelsWanted,
                       SettingsFileContents* contents);

// Writes a file in the layout of fields.formatVersion: the fields, the raw block as the
// single value 0, spareInt9, then, where the version has them, the JPEG block (kind 1
// with width, height, length and the stream when `jpeg` is not null, else the single
// value 0) and Velvet Hue's vibrance. Only 32-bit fields go out, so the bytes do not
// depend on the word size of the writer.
void WriteSettingsFile(ByteSink* sink, SettingsProduct product, const SettingsFileFields& fields,
                       const uint8_t* jpeg, size_t jpegLength, int32_t jpegWidth, int32_t jpegHeight);

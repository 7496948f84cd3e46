// The settings file's byte layout, read and written for either product.
//
// Every field is a 32-bit big-endian integer, whatever its width in the record:
//
//   offset  field
//        0  formatVersion (Velvet Hue 190..193, Grain Wreck 200)
//        4  glueMode
//        8  spareInt1, spareInt2, spareInt3
//       20  spareInt4 (Grain Wreck: colors), spareInt5
//       28  the four product parameters
//       44  spareInt6
//       48  spare reals 1..3, each x 100 truncated toward zero
//       60  spare words 1..6, each zero-extended
//       84  spareInt7, spareInt8
//       92  raw thumbnail block (read only; written as the single value 0):
//             present; when not 0: width W, height, then W x W x 3 bytes R, G, B
//     then  spareInt9
//     then  JPEG thumbnail block (Velvet Hue from 191, Grain Wreck always):
//             kind; when not 0: width, height, length L, then L bytes
//     then  vibrance (Velvet Hue from 193)
//
// Without thumbnails a Velvet Hue 193 file is 108 bytes and a Grain Wreck file 104.
#include "presets/settings_file.h"

#include <cmath>

namespace {

// What a version's files carry after the fixed fields.
struct SettingsLayout {
  bool hasJpegBlock;
  bool hasVibrance;
};

SettingsLayout LayoutOf(SettingsProduct product, int32_t version) {
  if (product == SettingsProduct::kGrainWreck) return {true, false};
  return {version >= 191, version >= 193};
}

int32_t ClampSide(int32_t value) {
  return value < 0 ? 0 : value > kThumbnailMaxSide ? kThumbnailMaxSide : value;
}

int32_t ReadField(ByteSource* source) { return SourceReadBE32Signed(source); }

// Steps over `length` bytes and returns where they begin; null (and the source failed)
// when they are not all there. A negative length can only come from a damaged file.
const uint8_t* TakeBytes(ByteSource* source, int64_t length) {
  if (!SourceOk(source)) return nullptr;
  if (length < 0 || uint64_t(length) > uint64_t(SourceRemaining(source))) {
    source->status = kIoReadFailed;
    return nullptr;
  }
  const uint8_t* start = source->bytes + source->position;
  SourceSkip(source, size_t(length));
  return start;
}

// The common head of both blocks: the declared size, clamped as the reader keeps it.
void ReadBlockSize(ByteSource* source, SettingsThumbnailBlock* block) {
  block->declaredWidth = ReadField(source);
  block->declaredHeight = ReadField(source);
  block->side = ClampSide(block->declaredWidth);
  block->clampedHeight = ClampSide(block->declaredHeight);
}

void ReadRawBlock(ByteSource* source, bool rawPixelsWanted, SettingsThumbnailBlock* block) {
  *block = SettingsThumbnailBlock{};
  block->present = ReadField(source) != 0;
  if (!block->present) return;
  ReadBlockSize(source, block);
  // Raw thumbnails are square: the clamped width is the side, the height goes unused.
  if (rawPixelsWanted && block->side >= 1) {
    block->length = int64_t(block->side) * block->side * 3;
    block->bytes = TakeBytes(source, block->length);
  } else {
    block->length = kRawThumbnailFallbackBytes;
    TakeBytes(source, block->length);
  }
}

void ReadJpegBlock(ByteSource* source, SettingsThumbnailBlock* block) {
  *block = SettingsThumbnailBlock{};
  block->kind = ReadField(source);
  block->present = block->kind != 0;
  if (!block->present) return;
  ReadBlockSize(source, block);
  block->length = ReadField(source);
  const uint8_t* start = TakeBytes(source, block->length);
  // Longer streams would not fit the reader's buffer; unknown kinds are not ours to read.
  if (block->kind == 1 && block->length <= kJpegBlockLimit) block->bytes = start;
}

}  // namespace

bool SettingsProductOfVersion(int32_t version, SettingsProduct* product) {
  if (version >= kVelvetHueOldestVersion && version <= kVelvetHueFormatVersion) {
    *product = SettingsProduct::kVelvetHue;
    return true;
  }
  if (version == kGrainWreckFormatVersion) {
    *product = SettingsProduct::kGrainWreck;
    return true;
  }
  return false;
}

bool PeekSettingsVersion(const ByteSource& source, int32_t* version) {
  ByteSource copy = source;
  *version = ReadField(&copy);
  return SourceOk(&copy);
}

bool ParseSettingsFile(ByteSource* source, SettingsProduct product, bool rawPixelsWanted,
                       SettingsFileContents* contents) {
  *contents = SettingsFileContents{};
  contents->product = product;
  SettingsFileFields& f = contents->fields;
  f.formatVersion = ReadField(source);
  SettingsProduct versionProduct;
  if (!SourceOk(source) || !SettingsProductOfVersion(f.formatVersion, &versionProduct) ||
      versionProduct != product)
    return false;
  const SettingsLayout layout = LayoutOf(product, f.formatVersion);

  f.glueMode = ReadField(source);
  f.spareInt1 = ReadField(source);
  f.spareInt2 = ReadField(source);
  f.spareInt3 = ReadField(source);
  f.spareInt4 = ReadField(source);
  f.spareInt5 = ReadField(source);
  for (int32_t& parameter : f.parameters) parameter = ReadField(source);
  f.spareInt6 = ReadField(source);
  for (int32_t& real : f.spareRealHundredths) real = ReadField(source);
  // The record keeps the low 16 bits of each word.
  for (uint16_t& word : f.spareWords) word = uint16_t(SourceReadBE32(source));
  f.spareInt7 = ReadField(source);
  f.spareInt8 = ReadField(source);
  ReadRawBlock(source, rawPixelsWanted, &contents->raw);
  f.spareInt9 = ReadField(source);
  contents->hasJpegBlock = layout.hasJpegBlock;
  if (layout.hasJpegBlock) ReadJpegBlock(source, &contents->jpeg);
  f.hasVibrance = layout.hasVibrance;
  if (layout.hasVibrance) f.vibrance = ReadField(source);
  return SourceOk(source);
}

void WriteSettingsFile(ByteSink* sink, SettingsProduct product, const SettingsFileFields& fields,
                       const uint8_t* jpeg, size_t jpegLength, int32_t jpegWidth, int32_t jpegHeight) {
  const SettingsLayout layout = LayoutOf(product, fields.formatVersion);
  auto write = [sink](int32_t value) { SinkWriteBE32Signed(sink, value); };
  write(fields.formatVersion);
  write(fields.glueMode);
  write(fields.spareInt1);
  write(fields.spareInt2);
  write(fields.spareInt3);
  write(fields.spareInt4);
  write(fields.spareInt5);
  for (int32_t parameter : fields.parameters) write(parameter);
  write(fields.spareInt6);
  for (int32_t real : fields.spareRealHundredths) write(real);
  for (uint16_t word : fields.spareWords) SinkWriteBE32(sink, word);
  write(fields.spareInt7);
  write(fields.spareInt8);
  write(0);  // no raw thumbnail: nothing has written one for many versions
  write(fields.spareInt9);
  if (layout.hasJpegBlock) {
    // A stream a length field cannot state is left out rather than written wrong.
    if (jpeg && jpegLength > 0 && jpegLength <= size_t(INT32_MAX)) {
      write(1);
      write(jpegWidth);
      write(jpegHeight);
      write(int32_t(jpegLength));
      SinkWrite(sink, jpeg, jpegLength);
    } else {
      write(0);
    }
  }
  if (layout.hasVibrance) write(fields.vibrance);
}

int32_t SettingsRealToHundredths(float value) {
  const double scaled = double(value) * 100.0;
  // Values no field can hold saturate instead of overflowing the conversion.
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  // A real read from a file is n / 100 as a float, which often lies a hair below n / 100
  // (0.29f is 0.28999999...): truncating that would lose a hundredth at every save.
  // Values within a few float steps of a whole hundredth count as it; the rest truncate.
  const double nearest = std::nearbyint(scaled);
  if (std::fabs(scaled - nearest) <= 5e-7 * (1.0 + std::fabs(nearest))) return int32_t(nearest);
  return int32_t(scaled);
}

float SettingsHundredthsToReal(int32_t hundredths) { return float(hundredths) / 100.0f; }

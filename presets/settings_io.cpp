// Settings files from the module's side: the record's fields to and from the file
// layout of settings_file.h, and the 128 x 128 thumbnail that travels with them.
#include "presets/settings_io.h"

#include <cstdlib>
#include <cstring>

#include "formats/jpeg_codec.h"
#include "host/plugin_globals.h"
#include "presets/settings_file.h"
#include "product_info/parameter_table.h"
#include "render/image_sampling.h"

namespace {

#if defined(TALLOW_PRODUCT_VELVET_HUE)
constexpr SettingsProduct kThisProduct = SettingsProduct::kVelvetHue;
static_assert(kSettingsFormatVersion == kVelvetHueFormatVersion, "Velvet Hue writes 193");
#else
constexpr SettingsProduct kThisProduct = SettingsProduct::kGrainWreck;
static_assert(kSettingsFormatVersion == kGrainWreckFormatVersion, "Grain Wreck writes 200");
#endif
static_assert(kThumbnailSide == kThumbnailMaxSide, "the file's thumbnails are the state's size");

constexpr int kThumbnailQuality = 80;
constexpr SettingsSlot kParameterSlots[4] = {SettingsSlot::parameter1, SettingsSlot::parameter2,
                                             SettingsSlot::parameter3, SettingsSlot::parameter4};

bool HaveThumbnail(const StateRecord* state) { return state && state->thumbnail.valid; }

// The empty look: row r is grey 255 - r, opaque.
void FillBlank(TiledImage* image) {
  const TiledLevel& level = image->levels[0];
  for (int32_t y = 0; y < level.height; ++y) {
    const int32_t grey = 255 - y < 0 ? 0 : 255 - y;
    for (int32_t x = 0; x < level.width; ++x) WriteSamples(image, 0, x, y, grey, grey, grey, 255);
  }
}

// Level 0 of an 8-bit RGBA image as interleaved bytes, and back.
void ReadPicture(const TiledImage& image, uint8_t* rgba) {
  const TiledLevel& level = image.levels[0];
  for (int32_t y = 0; y < level.height; ++y)
    for (int32_t x = 0; x < level.width; ++x, rgba += 4) {
      int32_t s[4];
      ReadSamples(&image, 0, x, y, s);
      for (int c = 0; c < 4; ++c) rgba[c] = uint8_t(s[c]);
    }
}

void WritePicture(const uint8_t* rgba, TiledImage* image) {
  const TiledLevel& level = image->levels[0];
  for (int32_t y = 0; y < level.height; ++y)
    for (int32_t x = 0; x < level.width; ++x, rgba += 4)
      WriteSamples(image, 0, x, y, rgba[0], rgba[1], rgba[2], rgba[3]);
}

// Copies a temporary picture into the thumbnail (resampled when its size differs) and
// releases it.
void CopyIntoThumbnail(TiledImage* picture, StateRecord* state) {
  CopyImage(picture, &state->thumbnail);
  FreeTiledImage(picture);
}

SettingsFileFields FieldsOfRecord(const SettingsRecord& settings) {
  SettingsFileFields f = {};
  f.formatVersion = settings.formatVersion;
  f.glueMode = settings.glueMode;
  f.spareInt1 = settings.spareInt1;
  f.spareInt2 = settings.spareInt2;
  f.spareInt3 = settings.spareInt3;
  f.spareInt4 = *SettingsSlotField(settings, SettingsSlot::productChoice);  // or colors
  f.spareInt5 = settings.spareInt5;
  for (int i = 0; i < 4; ++i) f.parameters[i] = *SettingsSlotField(settings, kParameterSlots[i]);
  f.spareInt6 = settings.spareInt6;
  f.spareRealHundredths[0] = SettingsRealToHundredths(settings.spareReal1);
  f.spareRealHundredths[1] = SettingsRealToHundredths(settings.spareReal2);
  f.spareRealHundredths[2] = SettingsRealToHundredths(settings.spareReal3);
  std::memcpy(f.spareWords, settings.spareWords, sizeof f.spareWords);
  f.spareInt7 = settings.spareInt7;
  f.spareInt8 = settings.spareInt8;
  f.spareInt9 = settings.spareInt9;
  const int32_t* vibrance = SettingsSlotField(settings, SettingsSlot::vibrance);
  f.hasVibrance = vibrance != nullptr;
  f.vibrance = vibrance ? *vibrance : 0;
  return f;
}

void TakeFileFields(const SettingsFileFields& f, SettingsRecord* settings) {
  settings->glueMode = f.glueMode;
  settings->spareInt1 = f.spareInt1;
  settings->spareInt2 = f.spareInt2;
  settings->spareInt3 = f.spareInt3;
  *SettingsSlotField(settings, SettingsSlot::productChoice) = f.spareInt4;
  settings->spareInt5 = f.spareInt5;
  for (int i = 0; i < 4; ++i) *SettingsSlotField(settings, kParameterSlots[i]) = f.parameters[i];
  settings->spareInt6 = f.spareInt6;
  settings->spareReal1 = SettingsHundredthsToReal(f.spareRealHundredths[0]);
  settings->spareReal2 = SettingsHundredthsToReal(f.spareRealHundredths[1]);
  settings->spareReal3 = SettingsHundredthsToReal(f.spareRealHundredths[2]);
  std::memcpy(settings->spareWords, f.spareWords, sizeof settings->spareWords);
  settings->spareInt7 = f.spareInt7;
  settings->spareInt8 = f.spareInt8;
  settings->spareInt9 = f.spareInt9;
  // An older file has none: the field keeps what it held (its reset value after an Open).
  int32_t* vibrance = SettingsSlotField(settings, SettingsSlot::vibrance);
  if (vibrance && f.hasVibrance) *vibrance = f.vibrance;
  // A file can carry anything in a field (a damaged cache, another tool's file): a value
  // outside its row's range takes the row's default before any code computes with it,
  // so the dialog, a repeated run and the descriptor all see the same settings.
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    int32_t* field = SettingsSlotField(settings, row.slot);
    if (field && (*field < row.minimum || *field > row.maximum)) *field = row.resetValue;
  }
}

// The raw block's square of RGB bytes, resampled into the thumbnail.
bool LoadRawThumbnail(const SettingsThumbnailBlock& block, StateRecord* state) {
  BlankThumbnail(state);
  TiledImage picture{};
  if (!NewTiledImage(&picture, block.side, block.side, kTiledRgba8, kTiledNoPyramid)) return false;
  const uint8_t* rgb = block.bytes;
  for (int32_t y = 0; y < block.side; ++y)
    for (int32_t x = 0; x < block.side; ++x, rgb += 3)
      WriteSamples(&picture, 0, x, y, rgb[0], rgb[1], rgb[2], 255);
  CopyIntoThumbnail(&picture, state);
  return true;
}

// The JPEG block's stream decoded into a picture of the declared size that starts out
// blank, so whatever the stream does not cover (or a stream that fails) shows the empty
// look; then resampled into the thumbnail.
bool LoadJpegThumbnail(const SettingsThumbnailBlock& block, StateRecord* state) {
  BlankThumbnail(state);
  TiledImage picture{};
  if (!NewTiledImage(&picture, block.side, block.clampedHeight, kTiledRgba8, kTiledNoPyramid))
    return false;
  FillBlank(&picture);
  const size_t bytes = size_t(block.side) * size_t(block.clampedHeight) * 4;
  const JpegPixels pixels = {static_cast<uint8_t*>(std::malloc(bytes)), block.side,
                             block.clampedHeight, 4};
  if (pixels.pixels) {
    ReadPicture(picture, pixels.pixels);
    // A stream that fails keeps the rows it decoded; the rest stay blank.
    DecompressJpeg(block.bytes, size_t(block.length), pixels);
    WritePicture(pixels.pixels, &picture);
    std::free(pixels.pixels);
  }
  CopyIntoThumbnail(&picture, state);
  return true;
}

}  // namespace

bool AllocateThumbnail(StateRecord* state) {
  if (!state) return false;
  state->thumbnailWidth = state->thumbnailHeight = 0;
  // Shown and saved only at its own size, so it needs no smaller levels.
  if (!NewTiledImage(&state->thumbnail, kThumbnailSide, kThumbnailSide, kTiledRgba8,
                     kTiledNoPyramid))
    return false;
  BlankThumbnail(state);
  return true;
}

void FreeThumbnail(StateRecord* state) {
  if (state) FreeTiledImage(&state->thumbnail);
}

void BlankThumbnail(StateRecord* state) {
  if (HaveThumbnail(state)) FillBlank(&state->thumbnail);
}

void CaptureThumbnail(StateRecord* state) {
  if (!HaveThumbnail(state) || !gFilterRecord || !gFilterRecord->advanceState) return;
  BlankThumbnail(state);
  const PreviewBuffer& preview = state->previewBuffer;
  const uint8_t* pixels = static_cast<const uint8_t*>(preview.buffer.memory);
  const bool grey = preview.planes < 3;
  const int64_t planesRead = grey ? 1 : 3;
  if (!pixels || preview.width <= 0 || preview.height <= 0 || preview.planes < 1 ||
      preview.planeSize < int64_t(preview.width) * preview.height ||
      preview.totalSize < planesRead * preview.planeSize)
    return;

  const int32_t side = preview.width < preview.height ? preview.width : preview.height;
  const int32_t left = (preview.width - side) / 2;
  const int32_t top = (preview.height - side) / 2;
  TiledImage square{};
  if (!NewTiledImage(&square, side, side, kTiledRgba8, 0)) return;
  const int64_t plane = preview.planeSize;
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* row = pixels + int64_t(top + y) * preview.width + left;
    for (int32_t x = 0; x < side; ++x) {
      const uint8_t* p = row + x;
      if (grey)
        WriteSamples(&square, 0, x, y, p[0], p[0], p[0], 255);
      else
        WriteSamples(&square, 0, x, y, p[0], p[plane], p[2 * plane], 255);
    }
  }
  // A larger preview is shrunk from its smaller levels, so fine detail does not alias.
  if (BuildPyramid(&square)) CopyImage(&square, &state->thumbnail);
  FreeTiledImage(&square);
}

bool ReadThumbnailPixels(const StateRecord* state, uint8_t* rgba) {
  if (!HaveThumbnail(state) || !rgba) return false;
  ReadPicture(state->thumbnail, rgba);
  return true;
}

void WriteSettingsRecord(ByteSink* sink, SettingsRecord* settings, const StateRecord* state) {
  settings->formatVersion = kSettingsFormatVersion;
  const SettingsFileFields fields = FieldsOfRecord(*settings);

  // Without a thumbnail, memory or a stream the file simply carries no thumbnail.
  uint8_t* rgba = nullptr;
  uint8_t* stream = nullptr;
  size_t length = 0;
  if (HaveThumbnail(state)) {
    const size_t capacity = JpegStreamCapacity(kThumbnailSide, kThumbnailSide);
    rgba = static_cast<uint8_t*>(std::malloc(size_t(kThumbnailSide) * kThumbnailSide * 4));
    stream = capacity > 0 ? static_cast<uint8_t*>(std::malloc(capacity)) : nullptr;
    if (rgba && stream && ReadThumbnailPixels(state, rgba)) {
      const JpegPixels pixels = {rgba, kThumbnailSide, kThumbnailSide, 4};
      const JpegMarkers noMarkers = {};
      length = CompressJpeg(pixels, kThumbnailQuality, &noMarkers, stream, capacity);
    }
  }
  WriteSettingsFile(sink, kThisProduct, fields, length > 0 ? stream : nullptr, length,
                    kThumbnailSide, kThumbnailSide);
  std::free(stream);
  std::free(rgba);
}

SettingsLoadResult ReadSettingsRecord(ByteSource* source, SettingsLoadMode mode,
                                      SettingsRecord* settings, StateRecord* state) {
  SettingsLoadResult result = {kIoReadFailed, false};
  const bool haveThumbnail = HaveThumbnail(state);
  SettingsFileContents contents;
  if (!ParseSettingsFile(source, kThisProduct, haveThumbnail, &contents)) return result;
  result.status = kIoOk;

  if (mode == kLoadAll && settings) TakeFileFields(contents.fields, settings);
  if (!state) return result;

  // Both sizes take the side of each block in turn; a block that is absent clears them.
  const SettingsThumbnailBlock& raw = contents.raw;
  state->thumbnailWidth = state->thumbnailHeight = raw.present ? raw.side : 0;
  if (raw.present && raw.bytes && haveThumbnail)
    result.thumbnailLoaded = LoadRawThumbnail(raw, state);

  if (contents.hasJpegBlock) {
    const SettingsThumbnailBlock& jpeg = contents.jpeg;
    state->thumbnailWidth = state->thumbnailHeight = jpeg.present ? jpeg.side : 0;
    if (jpeg.present && jpeg.kind == 1 && jpeg.bytes && haveThumbnail)
      result.thumbnailLoaded = LoadJpegThumbnail(jpeg, state) || result.thumbnailLoaded;
  }
  return result;
}

IoStatus SaveSettingsFile(const char* path, SettingsRecord* settings, StateRecord* state) {
  FileSink file;
  const IoStatus opened = OpenFileSink(&file, path);
  if (opened != kIoOk) return opened;
  WriteSettingsRecord(&file.sink, settings, state);
  return CommitFileSink(&file);
}

SettingsLoadResult LoadSettingsFile(const char* path, SettingsLoadMode mode,
                                    SettingsRecord* settings, StateRecord* state) {
  FileSource file;
  const IoStatus opened = OpenFileSource(&file, path, kSettingsFileMaxBytes);
  if (opened != kIoOk) return {opened, false};
  const SettingsLoadResult result = ReadSettingsRecord(&file.source, mode, settings, state);
  CloseFileSource(&file);
  return result;
}

// The shape checks and allocation of file images, shared by the dispatch and the codecs.
#include "filterhost/file_image.h"

#include <cstdint>
#include <string>

#include "hostkit/host_image.h"

// Any depth other than 16 or 32 counts as one byte per sample. CheckImageShape is what rejects
// depths other than 8, 16 and 32.
int32_t FileSampleBytes(int bitsPerSample) {
  return bitsPerSample == 16 ? 2 : bitsPerSample == 32 ? 4 : 1;
}

// Each factor is widened to size_t before the product. For example, width 1000, 3 channels and 16
// bits give 1000 × 3 × 2 = 6000 bytes.
size_t FileRowBytes(const FileImage& image) {
  return size_t(image.width) * size_t(image.channels) *
         size_t(FileSampleBytes(image.bitsPerSample));
}

bool CheckImageShape(int64_t width, int64_t height, int channels, int bitsPerSample,
                     std::string* error) {
  // The checks run in a fixed order (channels, depth, empty, side, total bytes), so the message
  // names the first rule broken.
  if (channels < 1 || channels > 4) {
    if (error) *error = "unsupported channel count " + std::to_string(channels);
    return false;
  }
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32) {
    if (error) *error = "unsupported sample depth " + std::to_string(bitsPerSample);
    return false;
  }
  if (width < 1 || height < 1) {
    if (error)
      *error =
          "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    if (error)
      *error = "dimensions too large (" + std::to_string(width) + " x " + std::to_string(height) +
               "; at most " + std::to_string(kMaxImageSide) + " per side)";
    return false;
  }
  // Both sides are at most 10^6, so the product cannot overflow 64 bits.
  int64_t bytes = width * height * channels * FileSampleBytes(bitsPerSample);
  // The SIZE_MAX / 2 test only bites where size_t is 32 bits. For example, 40000 × 30000 × 3 × 1 =
  // 3.6e9 bytes exceeds 2^31 and is refused.
  if (bytes > kMaxImageBytes || uint64_t(bytes) > SIZE_MAX / 2) {
    if (error)
      *error = "dimensions too large (" + std::to_string(width) + " x " + std::to_string(height) +
               " needs " + std::to_string(bytes) + " bytes; at most 2^31)";
    return false;
  }
  return true;
}

bool AllocateFileImage(FileImage* image, int64_t width, int64_t height, int channels,
                       int bitsPerSample, std::string* error) {
  if (!CheckImageShape(width, height, channels, bitsPerSample, error)) return false;
  // The narrowing casts are exact, since the check above held each side to at most kMaxImageSide
  // and channels to 1..4.
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->channels = int16_t(channels);
  image->bitsPerSample = int16_t(bitsPerSample);
  const size_t bytes = size_t(width * height * channels * FileSampleBytes(bitsPerSample));
  ReserveImageBytes(&image->samples, bytes);
  // The samples end up exactly as long as the checked shape needs, all zero, so ValidateFileImage
  // accepts the result.
  image->samples.assign(bytes, 0);
  return true;
}

bool ValidateFileImage(const FileImage& image, std::string* error) {
  if (!CheckImageShape(image.width, image.height, image.channels, image.bitsPerSample, error)) {
    return false;
  }
  // The product is the same one CheckImageShape just bounded by kMaxImageBytes, so it cannot
  // overflow size_t.
  size_t bytes = size_t(image.width) * size_t(image.height) * size_t(image.channels) *
                 size_t(FileSampleBytes(image.bitsPerSample));
  // A samples buffer that is shorter or longer than the shape is refused here. An encoder
  // therefore never reads past its end.
  if (image.samples.size() != bytes) {
    if (error)
      *error = "image holds " + std::to_string(image.samples.size()) +
               " bytes of samples, its shape needs " + std::to_string(bytes);
    return false;
  }
  return true;
}

const char* ImageFormatName(ImageFileFormat format) {
  switch (format) {
    case ImageFileFormat::kPng: return "PNG";
    case ImageFileFormat::kTiff: return "TIFF";
    case ImageFileFormat::kPam: return "PAM";
    case ImageFileFormat::kPgm: return "PGM";
    case ImageFileFormat::kPpm: return "PPM";
    case ImageFileFormat::kPfm: return "PFM";
    case ImageFileFormat::kJpeg: return "JPEG";
    // kUnknown, and any value outside the enum, falls through to "unknown".
    case ImageFileFormat::kUnknown: break;
  }
  return "unknown";
}

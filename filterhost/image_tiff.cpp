// TIFF through libtiff (native build only): 8/16-bit integer and 32-bit float samples,
// grey or RGB with an optional alpha extra sample, contiguous strips.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "filterhost/image_codecs.h"
#include "filterhost/image_metadata_io.h"
#include "formats/byte_sink.h"
#include "hostkit/host_image.h"
#include "platform/platform.h"

namespace {

// Strips of about 1 MiB: libtiff costs some microseconds a strip, which with 64 KiB
// strips doubled the time of an uncompressed write; the compressors gain or lose a few
// per cent either way with the strip size, depending on the picture.
constexpr size_t kStripBytes = size_t(1) << 20;
// The fastest deflate level: on 24-megapixel pictures levels 2 and 3 took 20 to 60 %
// longer for files at most 3 % smaller (or larger, on a noisy picture).
constexpr int kDeflateLevel = 1;

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// libtiff reports through handlers; this one keeps the first message of the call for our
// error text instead of letting the library print to stderr.
int CaptureTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  std::string* message = static_cast<std::string*>(userData);
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *message = text;
  }
  return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFFOpenOptions* MakeOpenOptions(std::string* libraryMessage) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, CaptureTiffError, libraryMessage);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
  // Strip buffers of a hostile file stay within what a valid image could need.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxImageBytes));
  return options;
}

TIFF* OpenTiff(const std::string& path, const char* mode, std::string* libraryMessage) {
  TIFFOpenOptions* options = MakeOpenOptions(libraryMessage);
  if (!options) return nullptr;
  TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// A TIFF held in memory (standard input, a fuzzer's bytes), read through libtiff's
// client procedures: reads and seeks stay inside the bytes, writes are refused.
struct MemoryTiff {
  const uint8_t* bytes;
  size_t size;
  size_t pos;
};

tmsize_t MemoryTiffRead(thandle_t handle, void* out, tmsize_t count) {
  MemoryTiff* m = static_cast<MemoryTiff*>(handle);
  if (count <= 0) return 0;
  const size_t n = std::min(size_t(count), m->size - m->pos);
  std::memcpy(out, m->bytes + m->pos, n);
  m->pos += n;
  return tmsize_t(n);
}

tmsize_t MemoryTiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t MemoryTiffSeek(thandle_t handle, toff_t offset, int whence) {
  MemoryTiff* m = static_cast<MemoryTiff*>(handle);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  // Offsets are unsigned; a move back arrives as a wrapped value.
  const uint64_t target = base + offset;
  if (target > m->size) return toff_t(-1);
  m->pos = size_t(target);
  return target;
}

int MemoryTiffClose(thandle_t) { return 0; }
toff_t MemoryTiffSize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->size; }
int NoTiffMap(thandle_t, void**, toff_t*) { return 0; }
void NoTiffUnmap(thandle_t, void*, toff_t) {}

// The temporary file a TIFF is written into, through libtiff's client procedures: our own
// open file, so that it can be flushed to the disk before it replaces the target, as the
// other formats' files are.
struct TiffOutputFile {
  PlatformFile* file;
  uint64_t position;
};

tmsize_t OutputTiffRead(thandle_t handle, void* out, tmsize_t count) {
  TiffOutputFile* f = static_cast<TiffOutputFile*>(handle);
  if (count <= 0) return 0;
  const int64_t got = PlatformFileRead(f->file, out, size_t(count));
  if (got > 0) f->position += uint64_t(got);
  return tmsize_t(got);
}

tmsize_t OutputTiffWrite(thandle_t handle, void* bytes, tmsize_t count) {
  TiffOutputFile* f = static_cast<TiffOutputFile*>(handle);
  if (count <= 0) return 0;
  const int64_t put = PlatformFileWrite(f->file, bytes, size_t(count));
  if (put > 0) f->position += uint64_t(put);
  return tmsize_t(put);
}

toff_t OutputTiffSeek(thandle_t handle, toff_t offset, int whence) {
  TiffOutputFile* f = static_cast<TiffOutputFile*>(handle);
  uint64_t base = whence == SEEK_CUR ? f->position : 0;
  if (whence == SEEK_END) {
    const int64_t size = PlatformFileSize(f->file);
    if (size < 0) return toff_t(-1);
    base = uint64_t(size);
  }
  // Offsets are unsigned; a move back arrives as a wrapped value.
  const uint64_t target = base + offset;
  if (target > uint64_t(INT64_MAX) || !PlatformFileSeek(f->file, int64_t(target)))
    return toff_t(-1);
  f->position = target;
  return target;
}

int OutputTiffClose(thandle_t) { return 0; }  // WriteTiffFile closes the file itself

toff_t OutputTiffSize(thandle_t handle) {
  const int64_t size = PlatformFileSize(static_cast<TiffOutputFile*>(handle)->file);
  return size < 0 ? 0 : toff_t(size);
}

std::string WithLibraryMessage(const std::string& message, const std::string& libraryMessage) {
  return libraryMessage.empty() ? message : message + " (" + libraryMessage + ")";
}

// How a read TIFF's compression is written back: the two we write keep theirs, anything
// else (PackBits, JPEG, ...) becomes deflate, lossless and compact.
TiffCompression WrittenCompressionOf(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return TiffCompression::kNone;
    case COMPRESSION_LZW: return TiffCompression::kLzw;
    default: return TiffCompression::kDeflate;
  }
}

bool ReadOpenTiff(TIFF* tiff, FileImage* image, std::string* error) {
  uint32_t width = 0, height = 0;
  uint16_t channels = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
           planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return Fail(error, "corrupt TIFF: no image size");
  }
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return Fail(error, "corrupt TIFF: no photometric tag");

  const int colours = photometric == PHOTOMETRIC_MINISBLACK ? 1
                      : photometric == PHOTOMETRIC_RGB      ? 3
                                                            : 0;
  if (colours == 0) {
    return Fail(error, "unsupported TIFF colour type (photometric " + std::to_string(photometric) +
                           "; only grey with black at zero and RGB)");
  }
  if (channels != colours && channels != colours + 1) {
    return Fail(error, "unsupported TIFF: " + std::to_string(channels) + " samples per pixel for " +
                           (colours == 1 ? "grey" : "RGB"));
  }
  if (channels == colours + 1) {
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount == 1 &&
        extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) {
      // Premultiplied colour would need dividing out; say so rather than pass it off as straight.
      return Fail(error, "unsupported TIFF: premultiplied (associated) alpha");
    }
  }
  const bool integer = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool floating = format == SAMPLEFORMAT_IEEEFP && bits == 32;
  if (!integer && !floating) {
    return Fail(error, "unsupported TIFF sample depth: " + std::to_string(bits) + "-bit " +
                           (format == SAMPLEFORMAT_IEEEFP ? "float"
                            : format == SAMPLEFORMAT_INT  ? "signed"
                                                          : "integer") +
                           " (8/16-bit unsigned or 32-bit float only)");
  }
  if (planar != PLANARCONFIG_CONTIG && channels > 1)
    return Fail(error, "unsupported TIFF: separate colour planes");
  if (TIFFIsTiled(tiff)) return Fail(error, "unsupported TIFF: tiled layout (strips only)");

  if (!CheckImageShape(width, height, channels, bits, error)) return false;
  FileImage decoded;
  decoded.width = int32_t(width);
  decoded.height = int32_t(height);
  decoded.channels = int16_t(channels);
  decoded.bitsPerSample = int16_t(bits);
  const size_t rowBytes = FileRowBytes(decoded);
  if (uint64_t(TIFFScanlineSize64(tiff)) != rowBytes)
    return Fail(error, "corrupt TIFF: unexpected row size");
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  // Strips are decoded straight into the samples. The whole image is reserved at once
  // (address space only: nothing is touched yet) and the samples grow with the strips
  // actually decoded, so a header claiming a huge image costs memory only if the file
  // really holds the data.
  ReserveImageBytes(&decoded.samples, size_t(height) * rowBytes);
  for (uint32_t row = 0; row < height; row += rowsPerStrip) {
    const uint32_t rows = std::min(rowsPerStrip, height - row);
    const size_t at = size_t(row) * rowBytes;
    const size_t bytes = size_t(rows) * rowBytes;
    decoded.samples.resize(at + bytes);
    const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0),
                                              decoded.samples.data() + at, tmsize_t(bytes));
    if (got != tmsize_t(bytes))
      return Fail(error, "corrupt or truncated TIFF data at row " + std::to_string(row));
  }
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
    return Fail(error, "unsupported TIFF orientation " + std::to_string(orientation));
  if (orientation != ORIENTATION_TOPLEFT) decoded = OrientedImage(decoded, orientation);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  decoded.tiffCompression = WrittenCompressionOf(compression);
  if (TIFFNumberOfDirectories(tiff) > 1)
    decoded.note = "the TIFF holds " + std::to_string(TIFFNumberOfDirectories(tiff)) +
                   " pages; only the first was read";
  *image = std::move(decoded);
  return true;
}

void SetCompressionTags(TIFF* tiff, const FileImage& image, TiffCompression compression) {
  switch (compression) {
    case TiffCompression::kNone:
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
      return;
    case TiffCompression::kDeflate:
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
      TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, kDeflateLevel);
      break;
    case TiffCompression::kLzw:
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
      break;
  }
  // Differences to the left neighbour: on 24-megapixel pictures files 7 to 75 % smaller,
  // at about the same time, as the compressor has less to write.
  TIFFSetField(
      tiff, TIFFTAG_PREDICTOR,
      uint16_t(image.bitsPerSample == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
}

bool WriteOpenTiff(TIFF* tiff, const FileImage& image, TiffCompression compression) {
  const bool hasAlpha = image.channels == 2 || image.channels == 4;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.channels));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bitsPerSample));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
               uint16_t(image.bitsPerSample == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               uint16_t(image.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
  const ImageResolution& resolution = image.metadata.resolution;
  if (resolution.x > 0 && resolution.y > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(resolution.x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(resolution.y));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
  }
  if (hasAlpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
  }
  SetCompressionTags(tiff, image, compression);
  const size_t rowBytes = FileRowBytes(image);
  const uint32_t rowsPerStrip =
      uint32_t(std::clamp<size_t>(kStripBytes / rowBytes, 1, size_t(image.height)));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // Strips go to the library straight from the samples: uncompressed ones are appended to
  // the file as they are (the samples are already in the file's byte order), and the
  // predictor works on the library's own copy of a strip, so nothing writes to them.
  uint8_t* samples = const_cast<uint8_t*>(image.samples.data());
  for (uint32_t row = 0; row < uint32_t(image.height); row += rowsPerStrip) {
    const uint32_t rows = std::min(rowsPerStrip, uint32_t(image.height) - row);
    if (TIFFWriteEncodedStrip(tiff, row / rowsPerStrip, samples + size_t(row) * rowBytes,
                              tmsize_t(size_t(rows) * rowBytes)) < 0)
      return false;
  }
  return TIFFWriteDirectory(tiff) != 0;
}

}  // namespace

bool ReadTiffFile(const std::string& path, FileImage* image, std::string* error) {
  std::string libraryMessage;
  TIFF* tiff = OpenTiff(path, "r", &libraryMessage);
  if (!tiff)
    return Fail(error, WithLibraryMessage("corrupt TIFF: cannot read its header", libraryMessage));
  std::string message;
  bool ok = ReadOpenTiff(tiff, image, &message);
  TIFFClose(tiff);
  if (!ok) return Fail(error, WithLibraryMessage(message, libraryMessage));
  return true;
}

bool ReadTiffBytes(const uint8_t* bytes, size_t size, FileImage* image, std::string* error) {
  MemoryTiff memory{bytes, size, 0};
  std::string libraryMessage;
  TIFFOpenOptions* options = MakeOpenOptions(&libraryMessage);
  if (!options) return Fail(error, "out of memory reading the TIFF");
  // "m": the bytes are not a file to map.
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &memory, MemoryTiffRead, MemoryTiffWrite,
                                 MemoryTiffSeek, MemoryTiffClose, MemoryTiffSize,
                                 NoTiffMap, NoTiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff)
    return Fail(error, WithLibraryMessage("corrupt TIFF: cannot read its header", libraryMessage));
  std::string message;
  bool ok = ReadOpenTiff(tiff, image, &message);
  TIFFClose(tiff);
  if (!ok) return Fail(error, WithLibraryMessage(message, libraryMessage));
  return true;
}

bool WriteTiffFile(const std::string& path, const FileImage& image,
                   TiffCompression compression, std::string* error) {
  // The picture goes into a temporary file beside the target, which replaces the target
  // only when complete and on the disk: a failed write leaves the old file whole.
  char temporary[kPathMax];
  if (FileSinkTargetStatus(path.c_str()) == kIoReadOnly)
    return Fail(error, "cannot write: it is read-only (--force replaces it)");
  if (!CreateTemporaryBeside(path.c_str(), temporary))
    return Fail(error, "cannot create a file beside it (is its folder missing or read-only?)");
  TiffOutputFile output{PlatformFileOpen(temporary, kFileReadWrite), 0};
  if (!output.file) {
    PlatformFileDelete(temporary);
    return Fail(error, "cannot create the file");
  }
  std::string libraryMessage;
  TIFFOpenOptions* options = MakeOpenOptions(&libraryMessage);
  // "w8" would be BigTIFF; plain TIFF holds any image within our 2 GiB limit. "m": the
  // file is written, not mapped.
  TIFF* tiff = options ? TIFFClientOpenExt(path.c_str(), "wm", &output, OutputTiffRead,
                                           OutputTiffWrite, OutputTiffSeek, OutputTiffClose,
                                           OutputTiffSize, NoTiffMap, NoTiffUnmap,
                                           options)
                       : nullptr;
  TIFFOpenOptionsFree(options);
  const bool opened = tiff != nullptr;
  bool ok = opened && WriteOpenTiff(tiff, image, compression);
  if (opened) TIFFClose(tiff);
  ok = ok && PlatformFileFlush(output.file);
  // A late write error can surface only at close.
  ok = PlatformFileClose(output.file) && ok;
  // The metadata goes into the finished file before it replaces the target.
  std::string metadataMessage;
  if (ok && !WriteMetadataIntoFile(temporary, image, &metadataMessage)) {
    PlatformFileDelete(temporary);
    return Fail(error, metadataMessage + "; the file was left as it was");
  }
  if (!ok || !ReplaceWithTemporary(temporary, path.c_str())) {
    PlatformFileDelete(temporary);
    return Fail(error, WithLibraryMessage(opened ? "write failed; the file was left as it was"
                                               : "cannot create the file",
                                          libraryMessage));
  }
  return true;
}

// Reading and writing image files: format choice and whole-file I/O.
#include "filterhost/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "filterhost/image_codecs.h"
#ifdef TALLOW_HAVE_EXIV2
#include "filterhost/image_metadata_io.h"
#endif
#include "formats/byte_sink.h"
#include "hostkit/host_image.h"
#include "platform/platform.h"

namespace {

// A file this much larger than the largest image cannot be one of ours.
constexpr int64_t kMaxFileBytes = kMaxImageBytes + kMaxImageBytes / 16;

// Returns the text after the last dot, lowercased, or "" when there is no dot or the last dot lies
// in a folder name. For example, "a/B.TIFF" gives "tiff", "dir.v2/image" gives "", and "name."
// gives "".
std::string LowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // Goes through unsigned char so that bytes above 127 are valid arguments to std::tolower.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Always returns false, so a caller can write `return Fail(...)`. The path is prefixed because
// codec messages leave the file name out.
bool Fail(std::string* error, const std::string& path, const std::string& message) {
  if (error) *error = path + ": " + message;
  return false;
}

bool LoadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  // The existence test comes first, so a missing file gets its own message instead of a generic
  // open failure.
  if (!PlatformFileExists(path.c_str())) return Fail(error, path, "no such file");
  PlatformFile* file = PlatformFileOpen(path.c_str(), kFileRead);
  if (!file) return Fail(error, path, "cannot open the file for reading");
  // The size is taken once. A file that shrinks afterwards makes a read return 0 before `done`
  // reaches the size, and that is reported as a failed read.
  int64_t size = PlatformFileSize(file);
  bool ok = false;
  std::string message;
  if (size < 0) {
    message = "cannot read the file (is it a folder?)";
  } else if (size > kMaxFileBytes || uint64_t(size) > SIZE_MAX) {
    message = "file too large to be an image this tool accepts";
  } else {
    bytes->resize(size_t(size));
    size_t done = 0;
    ok = true;
    while (done < bytes->size()) {
      // Reads in pieces: some systems cap one read at 2 GiB.
      size_t piece = std::min<size_t>(bytes->size() - done, size_t(1) << 30);
      int64_t got = PlatformFileRead(file, bytes->data() + done, piece);
      // A zero-byte read is also failure. Without that, a file that ended early would keep the
      // loop going forever.
      if (got <= 0) {
        ok = false;
        message = "read failed";
        break;
      }
      done += size_t(got);
    }
  }
  // The file is closed on every path after a successful open, before the outcome is reported.
  PlatformFileClose(file);
  if (!ok) return Fail(error, path, message);
  return true;
}

// Why no file could be made beside `path`: its folder is missing, or refuses new files.
std::string SystemReason(const std::string& path) {
  // The read-only target is asked about first, because then the folder itself may be fine.
  if (FileSinkTargetStatus(path.c_str()) == kIoReadOnly)
    return "it is read-only (--force replaces it)";
  const size_t slash = path.find_last_of("/\\");
  // `slash + 1` keeps the trailing separator. A bare file name is tested against the current
  // folder ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return PlatformFileExists(folder.c_str()) ? "its folder does not accept new files"
                                            : "its folder does not exist";
}

// Writes the target through a temporary file beside it, renamed over the target only
// when everything was written: a full disk or a killed process never leaves a cut
// image, and an input that is also the output stays whole until the new one is ready.
bool StoreWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FileSink file;
  if (OpenFileSink(&file, path.c_str()) != kIoOk)
    return Fail(error, path, "cannot write: " + SystemReason(path));
  SinkWrite(&file.sink, bytes.data(), bytes.size());
  // A failed commit leaves the target as it was, and the message says so.
  if (CommitFileSink(&file) != kIoOk)
    return Fail(error, path, "write failed (disk full?); the file was left as it was");
  return true;
}

// Reads exactly `size` bytes unless the file ends or fails first; returns the count.
size_t ReadFully(PlatformFile* file, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t piece = std::min<size_t>(size - done, size_t(1) << 30);
    int64_t got = PlatformFileRead(file, data + done, piece);
    // The loop stops at end of file and at an error alike. The caller tells them apart only by
    // comparing the returned count with `size`.
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

// PAM/PGM/PPM/PFM straight from the file into the image's samples: the header comes from
// the first bytes, the samples are read where they belong and converted in place, so the
// file never sits in memory beside the image.
bool ReadNetpbmFile(const std::string& path, PlatformFile* file, FileImage* image,
                    std::string* error) {
  // Size, head and the remaining samples all come from the handle ReadImageFile already opened and
  // read the signature from.
  const int64_t size = PlatformFileSize(file);
  if (size < 0) return Fail(error, path, "cannot read the file (is it a folder?)");
  if (size > kMaxFileBytes || uint64_t(size) > SIZE_MAX)
    return Fail(error, path, "file too large to be an image this tool accepts");
  // The head is 64 KiB, or the whole file when it is smaller. For example, a 1000-byte PGM is read
  // whole here.
  std::vector<uint8_t> head(std::min<size_t>(size_t(size), kNetpbmHeadBytes));
  // Seeks back to offset 0, because the caller's signature read left the position past the first
  // bytes.
  if (!PlatformFileSeek(file, 0) || ReadFully(file, head.data(), head.size()) != head.size())
    return Fail(error, path, "read failed");
  NetpbmLayout layout;
  FileImage decoded;
  std::string message;
  // Both the header parse and the allocation put their message into `message`, which Fail prefixes
  // with the path.
  if (!ReadNetpbmHeader(head.data(), head.size(), uint64_t(size), &layout, &message) ||
      !AllocateNetpbmImage(layout, uint64_t(size), &decoded, &message)) {
    return Fail(error, path, message);
  }
  // Whatever of the samples came with the head, then the rest from the file.
  const size_t fromHead = std::min(decoded.samples.size(), head.size() - layout.dataOffset);
  std::memcpy(decoded.samples.data(), head.data() + layout.dataOffset, fromHead);
  const size_t rest = decoded.samples.size() - fromHead;
  // The file position is now at head.size(). When rest is not 0, that equals dataOffset +
  // fromHead, so the read continues exactly where the head's samples stopped.
  if (ReadFully(file, decoded.samples.data() + fromHead, rest) != rest)
    return Fail(error, path, "read failed");
  // Conversion runs only once every stored byte is in place. Until then the samples are raw file
  // bytes.
  FinishNetpbmSamples(layout, &decoded);
  *image = std::move(decoded);
  return true;
}

}  // namespace

// Judges by extension alone, never by content. No extension, or any other extension, gives
// kUnknown.
ImageFileFormat ImageFormatFromPath(const std::string& path) {
  std::string ext = LowerExtension(path);
  if (ext == "png") return ImageFileFormat::kPng;
  if (ext == "tif" || ext == "tiff") return ImageFileFormat::kTiff;
  if (ext == "pam") return ImageFileFormat::kPam;
  if (ext == "pgm") return ImageFileFormat::kPgm;
  if (ext == "ppm") return ImageFileFormat::kPpm;
  if (ext == "pfm") return ImageFileFormat::kPfm;
  if (ext == "jpg" || ext == "jpeg") return ImageFileFormat::kJpeg;
  return ImageFileFormat::kUnknown;
}

// Names holding a dot or a separator are refused, so only a bare word is accepted. "PNG" becomes
// "x.PNG" and maps like an extension, without regard to case.
ImageFileFormat ImageFormatFromName(const std::string& name) {
  return name.empty() || name.find_first_of("./\\") != std::string::npos
             ? ImageFileFormat::kUnknown
             : ImageFormatFromPath("x." + name);
}

ImageFileFormat ImageFormatFromSignature(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The PNG signature needs 8 bytes, which is why ReadImageFile sniffs 8.
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return ImageFileFormat::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return ImageFileFormat::kJpeg;
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))) {
    return ImageFileFormat::kTiff;
  }
  // The Netpbm magic must be followed by whitespace, so "P5x" is not taken for a PGM.
  if (size >= 3 && data[0] == 'P' && std::isspace(data[2])) {
    switch (data[1]) {
      case '7': return ImageFileFormat::kPam;
      case '5': return ImageFileFormat::kPgm;
      case '6': return ImageFileFormat::kPpm;
      case 'F':
      case 'f': return ImageFileFormat::kPfm;
      default: break;
    }
  }
  return ImageFileFormat::kUnknown;
}

// Matching ignores case. An unknown name returns false and leaves *compression as it was.
bool ParseTiffCompression(const std::string& name, TiffCompression* compression) {
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "none") {
    *compression = TiffCompression::kNone;
  } else if (lower == "deflate") {
    *compression = TiffCompression::kDeflate;
  } else if (lower == "lzw") {
    *compression = TiffCompression::kLzw;
  } else {
    return false;
  }
  return true;
}

// Dispatches on the bytes' signature, not on any name. A bad_alloc from any decoder becomes false
// with a message.
bool DecodeImageBytes(const uint8_t* data, size_t size, FileImage* image, std::string* error) {
  try {
    switch (ImageFormatFromSignature(data, size)) {
      case ImageFileFormat::kPng: return DecodePng(data, size, image, error);
      case ImageFileFormat::kJpeg: return DecodeJpeg(data, size, image, error);
      case ImageFileFormat::kPam:
      case ImageFileFormat::kPgm:
      case ImageFileFormat::kPpm:
      case ImageFileFormat::kPfm: return DecodeNetpbm(data, size, image, error);
      case ImageFileFormat::kTiff:
#ifdef TALLOW_HAVE_TIFF
        // TIFF support is built in only when TALLOW_HAVE_TIFF is defined.
        return ReadTiffBytes(data, size, image, error);
#else
        if (error) *error = "TIFF is not available in the Windows build";
        return false;
#endif
      case ImageFileFormat::kUnknown: break;
    }
    if (error) *error = "unsupported format: not a PNG, JPEG, TIFF, PAM, PGM, PPM or PFM file";
    return false;
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory decoding the image";
    return false;
  }
}

bool EncodeImageBytes(ImageFileFormat format, const FileImage& image, std::vector<uint8_t>* out,
                      std::string* error, const ImageWriteOptions& options) {
  // `out` is cleared first, so every early failure leaves it empty. The catch clears it again to
  // drop a partial encoding.
  out->clear();
  try {
    // Validation runs before the switch, so a bad shape is reported even for TIFF or an unknown
    // format.
    if (!ValidateFileImage(image, error)) return false;
    switch (format) {
      case ImageFileFormat::kPng: return EncodePng(image, out, error);
      case ImageFileFormat::kJpeg: return EncodeJpeg(image, options.jpegQuality, out, error);
      case ImageFileFormat::kPam:
      case ImageFileFormat::kPgm:
      case ImageFileFormat::kPpm:
      case ImageFileFormat::kPfm: return EncodeNetpbm(format, image, out, error);
      case ImageFileFormat::kTiff:
        // WriteTiffFile writes to a path, so TIFF cannot be produced into a byte vector here.
        if (error) *error = "TIFF is written to a file only";
        return false;
      case ImageFileFormat::kUnknown: break;
    }
    if (error) *error = "unknown image format";
    return false;
  } catch (const std::bad_alloc&) {
    out->clear();
    if (error) *error = "out of memory encoding the image";
    return false;
  }
}

namespace {

// The metadata of a decoded file (its bytes, or a TIFF's path), and the pixels turned by
// its orientation. The Windows build keeps none.
void KeepMetadata(const uint8_t* bytes, size_t size, const std::string& path, FileImage* image) {
#ifdef TALLOW_HAVE_EXIV2
  // A null `bytes` marks the TIFF case, where ReadImageFile passes only the path. Otherwise the
  // format comes from the bytes' signature.
  const ImageFileFormat format =
      bytes ? ImageFormatFromSignature(bytes, size) : ImageFileFormat::kTiff;
  ReadImageMetadata(format, bytes, size, path, image);
#endif
}

// Standard input read to its end: a pipe gives no size up front and cannot seek, so the
// format is sniffed from the bytes once they are all in.
bool ReadStandardInput(std::vector<uint8_t>* bytes, std::string* message) {
#if defined(_WIN32)
  // Text mode would turn CR LF pairs inside the image into LF.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  // Standard input is read in 64 KiB pieces, appended one after another.
  uint8_t piece[1 << 16];
  for (;;) {
    const size_t got = std::fread(piece, 1, sizeof piece, stdin);
    // Checked before appending, so the buffer never grows past kMaxFileBytes even when input keeps
    // coming.
    if (int64_t(bytes->size() + got) > kMaxFileBytes)
      return *message = "too large to be an image this tool accepts", false;
    bytes->insert(bytes->end(), piece, piece + got);
    // A short read means end of input or an error. ferror below tells which.
    if (got < sizeof piece) break;
  }
  if (std::ferror(stdin)) return *message = "read failed", false;
  // An empty input is refused with its own hint rather than as an unknown format.
  if (bytes->empty()) return *message = "nothing came in (give an image on standard input)", false;
  return true;
}

}  // namespace

bool ReadImageFile(const std::string& path, FileImage* image, std::string* error) {
  try {
    // Standard input goes through memory whole, since it can neither be sized nor reopened by
    // path.
    if (path == kStandardInputPath) {
      const char* name = "standard input";
      std::vector<uint8_t> bytes;
      std::string message;
      if (!ReadStandardInput(&bytes, &message) ||
          !DecodeImageBytes(bytes.data(), bytes.size(), image, &message))
        return Fail(error, name, message);
      // The path is empty here, so metadata can come only from the bytes.
      KeepMetadata(bytes.data(), bytes.size(), "", image);
      if (!image->note.empty()) image->note = std::string(name) + ": " + image->note;
      return true;
    }
    if (!PlatformFileExists(path.c_str())) return Fail(error, path, "no such file");
    // A pipe would block the read until someone writes to it, a device might never end.
    if (!PlatformIsRegularFile(path.c_str()))
      return Fail(error, path,
                  "not a regular file (a folder, pipe or device): give an image file, or - to "
                  "read standard input");
    // The format comes from the first 8 bytes, regardless of the extension.
    ImageFileFormat format;
    {
      PlatformFile* file = PlatformFileOpen(path.c_str(), kFileRead);
      if (!file) return Fail(error, path, "cannot open the file for reading");
      uint8_t head[8] = {};
      // A file shorter than 8 bytes just gives fewer bytes to sniff. Only an error return is
      // refused.
      int64_t got = PlatformFileRead(file, head, sizeof head);
      if (got < 0) {
        PlatformFileClose(file);
        return Fail(error, path, "cannot read the file (is it a folder?)");
      }
      format = ImageFormatFromSignature(head, size_t(got));
      if (format == ImageFileFormat::kPam || format == ImageFileFormat::kPgm ||
          format == ImageFileFormat::kPpm || format == ImageFileFormat::kPfm) {
        // The open handle is handed on, and it is closed here whether the read succeeded or not.
        const bool ok = ReadNetpbmFile(path, file, image, error);
        PlatformFileClose(file);
        return ok;
      }
      // Closed before the other formats open the file again by path.
      PlatformFileClose(file);
    }
    // TIFF goes to its library by path, so a large TIFF is not read into memory twice.
    if (format == ImageFileFormat::kTiff) {
#ifdef TALLOW_HAVE_TIFF
      std::string message;
      if (!ReadTiffFile(path, image, &message)) return Fail(error, path, message);
      KeepMetadata(nullptr, 0, path, image);
      if (!image->note.empty()) image->note = path + ": " + image->note;
      return true;
#else
      return Fail(error, path, "TIFF is not available in the Windows build");
#endif
    }
    if (format == ImageFileFormat::kUnknown) {
      return Fail(error, path, "unsupported format: not a PNG, JPEG, TIFF, PAM, PGM, PPM or PFM file");
    }
    std::vector<uint8_t> bytes;
    // PNG and JPEG are read whole into memory and decoded from that buffer.
    if (!LoadWholeFile(path, &bytes, error)) return false;
    std::string message;
    if (!DecodeImageBytes(bytes.data(), bytes.size(), image, &message)) {
      return Fail(error, path, message);
    }
    KeepMetadata(bytes.data(), bytes.size(), path, image);
    // Notes get the same path prefix as errors do.
    if (!image->note.empty()) image->note = path + ": " + image->note;
    return true;
  } catch (const std::bad_alloc&) {
    // Catches a bad_alloc from any step above, including LoadWholeFile's resize.
    return Fail(error, path, "out of memory reading the image");
  }
}

namespace {

bool PutStandardOutput(const std::vector<uint8_t>& bytes, std::string* error) {
#if defined(_WIN32)
  // Set before writing, or the image bytes would be altered on the way out.
  _setmode(_fileno(stdout), _O_BINARY);  // text mode would add a CR before every LF byte
#endif
  // The flush makes a closed pipe fail here, where it can still be reported.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0)
    return Fail(error, "standard output", "write failed (is the pipe closed?)");
  return true;
}

// The image encoded into standard output. TIFF is written by its library to a file only,
// so it goes through a temporary file.
bool WriteStandardOutput(const FileImage& image, const ImageWriteOptions& options,
                         std::string* error) {
  const ImageFileFormat format = options.standardOutputFormat;
  std::vector<uint8_t> bytes;
  std::string message;
  if (format == ImageFileFormat::kTiff) {
#ifdef TALLOW_HAVE_TIFF
    char folder[kPathMax], temporary[kPathMax];
    PlatformTempFolder(folder, sizeof folder);
    // The temporary is made inside the system temporary folder.
    if (!CreateTemporaryBeside((std::string(folder) + "filterhost-output.tif").c_str(), temporary))
      return Fail(error, "standard output", "cannot create a temporary file for the TIFF");
    // Each step runs only if the one before succeeded. The temporary is deleted whatever the
    // outcome, once it was created.
    const bool ok = ValidateFileImage(image, &message) &&
                    WriteTiffFile(temporary, image, options.tiffCompression, &message) &&
                    LoadWholeFile(temporary, &bytes, &message);
    PlatformFileDelete(temporary);
    if (!ok) return Fail(error, "standard output", message);
    return PutStandardOutput(bytes, error);
#else
    return Fail(error, "standard output", "TIFF is not available in the Windows build");
#endif
  }
  // Standard output has no extension, so the format must come from the options.
  if (format == ImageFileFormat::kUnknown)
    return Fail(error, "standard output", std::string("needs a format: ") + kImageFormatNames);
  if (!EncodeImageBytes(format, image, &bytes, &message, options))
    return Fail(error, "standard output", message);
#ifdef TALLOW_HAVE_EXIV2
  // Metadata is embedded only into PNG and JPEG output.
  if ((format == ImageFileFormat::kPng || format == ImageFileFormat::kJpeg) &&
      !WriteMetadataIntoBytes(format, image, &bytes, &message))
    return Fail(error, "standard output", message);
#endif
  return PutStandardOutput(bytes, error);
}

}  // namespace

bool WriteImageFile(const std::string& path, const FileImage& image, std::string* error,
                    const ImageWriteOptions& options) {
  // The standard input path constant, given as an output, means standard output.
  if (path == kStandardInputPath) return WriteStandardOutput(image, options, error);
  // Unlike reading, writing picks the format from the extension alone.
  ImageFileFormat format = ImageFormatFromPath(path);
  if (format == ImageFileFormat::kUnknown) {
    return Fail(error, path,
                "unknown image file extension (use .png, .jpg, .jpeg, .tif, .tiff, .pam, .pgm, .ppm or "
                ".pfm)");
  }
  std::string message;
  if (format == ImageFileFormat::kTiff) {
#ifdef TALLOW_HAVE_TIFF
    try {
      // The image is validated before the TIFF library is called, so a shape over the limits never
      // reaches it.
      if (!ValidateFileImage(image, &message) ||
          !WriteTiffFile(path, image, options.tiffCompression, &message)) {
        return Fail(error, path, message);
      }
      return true;
    } catch (const std::bad_alloc&) {
      return Fail(error, path, "out of memory writing the image");
    }
#else
    return Fail(error, path, "TIFF is not available in the Windows build");
#endif
  }
  // PNG and JPEG are encoded into memory and given their metadata, then stored through a temporary
  // file that replaces the target.
  if (format == ImageFileFormat::kPng || format == ImageFileFormat::kJpeg) {
    std::vector<uint8_t> bytes;
    if (!EncodeImageBytes(format, image, &bytes, &message, options))
      return Fail(error, path, message);
#ifdef TALLOW_HAVE_EXIV2
    if (!WriteMetadataIntoBytes(format, image, &bytes, &message)) return Fail(error, path, message);
#endif
    return StoreWholeFile(path, bytes, error);
  }
  // Netpbm formats go to the file as they are encoded, without a copy of the file in memory.
  if (!ValidateFileImage(image, &message) || !CheckNetpbmEncodable(format, image, &message))
    return Fail(error, path, message);
  FileSink file;
  if (OpenFileSink(&file, path.c_str()) != kIoOk)
    return Fail(error, path, "cannot write: " + SystemReason(path));
  bool ok;
  try {
    // A bad_alloc is caught here so that the sink can still be abandoned below.
    ok = WriteNetpbm(format, image, &file.sink, &message);
  } catch (const std::bad_alloc&) {
    ok = false;
    message = "out of memory writing the image";
  }
  if (!ok) {
    // Drops the partial output, so the existing target remains as it was.
    AbandonFileSink(&file);
    return Fail(error, path, message + "; the file was left as it was");
  }
  if (CommitFileSink(&file) != kIoOk)
    return Fail(error, path, "write failed (disk full?); the file was left as it was");
  return true;
}

// Any note is printed to standard error with the command's name. Failure messages are left in
// *error for the caller.
bool ReadImageFileNoted(const char* command, const std::string& path, FileImage* image,
                        std::string* error) {
  if (!ReadImageFile(path, image, error)) return false;
  if (!image->note.empty()) std::fprintf(stderr, "filterhost %s: note: %s\n", command, image->note.c_str());
  return true;
}

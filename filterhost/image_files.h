// Image files for the command-line host: PNG, TIFF (native build only), PAM/PGM/PPM and PFM.
//
// The dispatch over the formats: it picks the codec (image_codecs.h), which reads into
// and writes from a FileImage (file_image.h, with the shape limits both use).
//
// Formats by extension (writing) and by signature (reading; the extension is not needed):
//   .png           8/16-bit, 1..4 channels. Reading also expands palette, 1/2/4-bit grey
//                  (scaled to 0..255) and a tRNS colour key (adds an alpha channel);
//                  interlaced (Adam7) files are decoded. Written with adaptive per-row
//                  filtering and zlib level 6.
//   .tif .tiff     8/16-bit integer and 32-bit float, 1..4 channels, contiguous, strips;
//                  written uncompressed, with deflate or with LZW. Native build only.
//   .jpg .jpeg     8-bit grey or RGB, baseline or progressive (CMYK is refused); written
//                  baseline with the standard tables scaled to a quality (1..100).
//                  16-bit samples are rounded to 8 bits, an alpha channel is left out.
// PNG, TIFF and JPEG keep their metadata (image_metadata.h) from read to write in the
// native build; clear FileImage::metadata to write none. A JPEG's or PNG's EXIF
// orientation is applied on reading, as a TIFF's.
//   .pam           P7 with TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA; MAXVAL 255
//                  or 65535 (16-bit samples big-endian).
//   .pgm .ppm      P5 / P6 (grey / RGB), MAXVAL 255 or 65535.
//   .pfm           Pf (grey) / PF (RGB) 32-bit float; the sign of the scale line gives the
//                  byte order (negative = little-endian); rows stored bottom to top.
//
// Limits against hostile files: width and height at most kMaxImageSide, the decoded
// samples at most kMaxImageBytes. Every failure returns false with a one-line message
// naming the file and the problem; nothing is thrown for bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filterhost/file_image.h"

// A JPEG written from anything but a JPEG.
constexpr int kDefaultJpegQuality = 92;

struct ImageWriteOptions {
  TiffCompression tiffCompression = TiffCompression::kDeflate;
  int jpegQuality = kDefaultJpegQuality;  // 1..100
  // The format written to standard output (path "-"), where no extension tells it.
  ImageFileFormat standardOutputFormat = ImageFileFormat::kUnknown;
};

// "png", "jpg", "tif", "pam", ... (any extension ImageFormatFromPath knows); kUnknown
// for anything else.
ImageFileFormat ImageFormatFromName(const std::string& name);
constexpr const char* kImageFormatNames = "png, jpg, tif, pam, pgm, ppm or pfm";

// "none", "deflate" or "lzw" in any case (the --compress values); false for anything else.
bool ParseTiffCompression(const std::string& name, TiffCompression* compression);
constexpr const char* kTiffCompressionChoices = "none, deflate or lzw";

// The format an extension names (case-insensitive); kUnknown for anything else.
ImageFileFormat ImageFormatFromPath(const std::string& path);
// The format a file's first bytes announce; kUnknown when none matches.
ImageFileFormat ImageFormatFromSignature(const uint8_t* data, size_t size);

// ReadImageFile, then the reader's note (if any) on standard error under the command's name.
bool ReadImageFileNoted(const char* command, const std::string& path, FileImage* image,
                        std::string* error);
// "-" reads the image from standard input, whatever its format.
constexpr const char* kStandardInputPath = "-";
bool ReadImageFile(const std::string& path, FileImage* image, std::string* error);
// "-" writes to standard output in options.standardOutputFormat.
bool WriteImageFile(const std::string& path, const FileImage& image, std::string* error,
                    const ImageWriteOptions& options = ImageWriteOptions());

// The same codecs on memory (TIFF natively only). Messages carry no file name.
bool DecodeImageBytes(const uint8_t* data, size_t size, FileImage* image, std::string* error);
bool EncodeImageBytes(ImageFileFormat format, const FileImage& image, std::vector<uint8_t>* out,
                      std::string* error,
                      const ImageWriteOptions& options = ImageWriteOptions());

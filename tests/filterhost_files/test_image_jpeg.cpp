// JPEG files of the command-line host: what is read (baseline, progressive, grey, RGB),
// what is refused (CMYK, damaged data), the quality estimate and how other depths and
// alpha are written.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "filterhost/image_files.h"

namespace {

// A smooth picture (JPEG keeps it close) with distinct channels and a brighter right
// side, so a transposed or mirrored decode shows.
FileImage MakeSmoothImage(int32_t width, int32_t height, int channels, int bits) {
  FileImage image;
  std::string error;
  EXPECT_TRUE(AllocateFileImage(&image, width, height, channels, bits, &error)) << error;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Channel 3 (alpha in a 4-channel image) is a flat 200. The others rise left to right by
        // up to 150 and top to bottom by up to 40, and sit 20 apart per channel. At x=0, y=0 an
        // RGB pixel is 30, 50, 70. In the 37x21 image the far corner's third channel is
        // 30+145+38+40 = 253, which still fits a byte.
        const int value = (c == 3) ? 200 : 30 + x * 150 / width + y * 40 / height + c * 20;
        // Samples are interleaved per pixel, row after row; i counts samples, not bytes.
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c);
        if (bits == 8) {
          image.samples[i] = uint8_t(value);
        } else {
          // Scaling by 257 spreads the 8-bit value over the 16-bit range (255 becomes 65535, 30
          // becomes 7710). The two bytes go in at 2*i in the machine's own byte order.
          const uint16_t wide = uint16_t(value * 257);
          std::memcpy(image.samples.data() + 2 * i, &wide, 2);
        }
      }
  return image;
}

// Compares the sample arrays byte by byte over the shorter of the two, so callers check sizes
// separately. It is used here only on 8-bit images, where a byte is a sample.
int LargestDifference(const FileImage& a, const FileImage& b) {
  int largest = 0;
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
    largest = std::max(largest, std::abs(int(a.samples[i]) - int(b.samples[i])));
  return largest;
}

// manager must stay the first member: libjpeg hands back codec->err, which points at manager, and
// JumpOut casts it to the whole struct to reach jump.
struct PlainErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
// Installed as error_exit, which libjpeg calls on a fatal error. Jumping back to the setjmp in
// RunLibraryWriter turns the failure into a false return instead of ending the process.
void JumpOut(j_common_ptr codec) { std::longjmp(reinterpret_cast<PlainErrors*>(codec->err)->jump, 1); }

// Keeps the codec and output buffer in the caller's object. What RunLibraryWriter stored is then
// still valid after a longjmp lands back on its setjmp, and the caller can free the buffer either
// way.
struct LibraryWriter {
  jpeg_compress_struct codec;
  PlainErrors errors;
  unsigned char* buffer;
  unsigned long length;
};

// Compresses into writer->buffer with libjpeg directly, in layouts our writer does not
// make; false when the library failed. `row` holds width x components bytes.
bool RunLibraryWriter(LibraryWriter* writer, int32_t width, int32_t height, J_COLOR_SPACE space,
                      int components, bool progressive, uint8_t* row) {
  // The error manager has to be in place before jpeg_create_compress, since creation itself can
  // fail through error_exit.
  writer->codec.err = jpeg_std_error(&writer->errors.manager);
  writer->errors.manager.error_exit = JumpOut;
  // setjmp returns 0 on the way in and nonzero only when JumpOut fires; the codec is destroyed
  // here because the later destroy call is skipped.
  if (setjmp(writer->errors.jump)) {
    jpeg_destroy_compress(&writer->codec);
    return false;
  }
  jpeg_create_compress(&writer->codec);
  // buffer starts null, so jpeg_mem_dest allocates its own growing buffer with malloc. It reports
  // the address and size through buffer and length when compression finishes.
  jpeg_mem_dest(&writer->codec, &writer->buffer, &writer->length);
  writer->codec.image_width = JDIMENSION(width);
  writer->codec.image_height = JDIMENSION(height);
  writer->codec.input_components = components;
  writer->codec.in_color_space = space;
  // jpeg_set_defaults picks its settings from in_color_space, so the colour space has to be set
  // first; quality and progression then adjust those defaults.
  jpeg_set_defaults(&writer->codec);
  // Quality 90 with baseline tables; the progressive test expects the reader to estimate exactly
  // this 90.
  jpeg_set_quality(&writer->codec, 90, TRUE);
  if (progressive) jpeg_simple_progression(&writer->codec);
  jpeg_start_compress(&writer->codec, TRUE);
  while (writer->codec.next_scanline < writer->codec.image_height) {
    // Fills the row with a byte pattern that changes along the row and from row to row (row 0
    // starts 0, 7, 14; row 1 starts 3, 10, 17), so a decode that swaps or drops rows differs.
    for (size_t i = 0; i < size_t(width) * size_t(components); ++i)
      row[i] = uint8_t(i * 7 + writer->codec.next_scanline * 3);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&writer->codec, rows, 1);
  }
  // Only after finish_compress has written the end of the stream do buffer and length describe the
  // whole file.
  jpeg_finish_compress(&writer->codec);
  jpeg_destroy_compress(&writer->codec);
  return true;
}

std::vector<uint8_t> CompressWithLibrary(int32_t width, int32_t height, J_COLOR_SPACE space,
                                         int components, bool progressive) {
  std::vector<uint8_t> row(size_t(width) * size_t(components));
  // Zero-initialised, so buffer is null and length 0 until libjpeg allocates.
  LibraryWriter writer{};
  const bool ok = RunLibraryWriter(&writer, width, height, space, components, progressive,
                                   row.data());
  EXPECT_TRUE(ok) << "libjpeg failed";
  std::vector<uint8_t> bytes;
  if (ok) bytes.assign(writer.buffer, writer.buffer + writer.length);
  // Freed even on failure, since libjpeg may have allocated the buffer before the error.
  std::free(writer.buffer);
  return bytes;
}

// At quality 98 every sample of a grey and an RGB image comes back within 6 of what was written,
// with size, channel count and 8-bit depth unchanged.
TEST(JpegFiles, GreyAndRgbRoundTripCloseAtHighQuality) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const FileImage original = MakeSmoothImage(37, 21, channels, 8);
    std::vector<uint8_t> bytes;
    std::string error;
    ImageWriteOptions options;
    options.jpegQuality = 98;
    ASSERT_TRUE(EncodeImageBytes(ImageFileFormat::kJpeg, original, &bytes, &error, options))
        << error;
    EXPECT_EQ(ImageFormatFromSignature(bytes.data(), bytes.size()), ImageFileFormat::kJpeg);
    FileImage read;
    ASSERT_TRUE(DecodeImageBytes(bytes.data(), bytes.size(), &read, &error)) << error;
    EXPECT_EQ(read.width, 37);
    EXPECT_EQ(read.height, 21);
    EXPECT_EQ(read.channels, channels);
    EXPECT_EQ(read.bitsPerSample, 8);
    EXPECT_LE(LargestDifference(original, read), 6);
  }
}

// The quality reported on reading must equal the quality written for each listed setting from 1 to
// 100, so the estimate has to be exact, not just near.
TEST(JpegFiles, QualityIsEstimatedFromTheTables) {
  const FileImage original = MakeSmoothImage(16, 16, 3, 8);
  for (int quality : {1, 10, 50, 75, 85, 92, 100}) {
    SCOPED_TRACE(quality);
    std::vector<uint8_t> bytes;
    std::string error;
    ImageWriteOptions options;
    options.jpegQuality = quality;
    ASSERT_TRUE(EncodeImageBytes(ImageFileFormat::kJpeg, original, &bytes, &error, options));
    FileImage read;
    ASSERT_TRUE(DecodeImageBytes(bytes.data(), bytes.size(), &read, &error)) << error;
    EXPECT_EQ(read.jpegQuality, quality);
  }
}

// The same rows compressed by libjpeg as baseline and as progressive must decode to within 2 of
// each other per sample.
TEST(JpegFiles, ProgressiveAndBaselineFromTheLibraryDecodeAlike) {
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    const J_COLOR_SPACE space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    const std::vector<uint8_t> baseline = CompressWithLibrary(19, 11, space, components, false);
    const std::vector<uint8_t> progressive = CompressWithLibrary(19, 11, space, components, true);
    FileImage a, b;
    std::string error;
    ASSERT_TRUE(DecodeImageBytes(baseline.data(), baseline.size(), &a, &error)) << error;
    ASSERT_TRUE(DecodeImageBytes(progressive.data(), progressive.size(), &b, &error)) << error;
    EXPECT_EQ(b.width, 19);
    EXPECT_EQ(b.channels, components);
    // 90 is the quality RunLibraryWriter sets.
    EXPECT_EQ(b.jpegQuality, 90);
    EXPECT_LE(LargestDifference(a, b), 2);
  }
}

TEST(JpegFiles, CmykAndDamagedStreamsAreRefusedWithTheirReason) {
  std::string error;
  FileImage image;
  // A four-component CMYK file must be refused with an error that names CMYK.
  const std::vector<uint8_t> cmyk = CompressWithLibrary(8, 8, JCS_CMYK, 4, false);
  EXPECT_FALSE(DecodeImageBytes(cmyk.data(), cmyk.size(), &image, &error));
  EXPECT_NE(error.find("CMYK"), std::string::npos) << error;

  const std::vector<uint8_t> whole = CompressWithLibrary(64, 64, JCS_RGB, 3, true);
  // Half of a progressive stream must fail with an error naming a corrupt JPEG rather than yield a
  // partial image.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
  EXPECT_FALSE(DecodeImageBytes(cut.data(), cut.size(), &image, &error));
  EXPECT_NE(error.find("corrupt JPEG"), std::string::npos) << error;
  // Every cut and byte flip fails or decodes to a consistent image, never crashes.
  const std::vector<uint8_t> small = CompressWithLibrary(9, 5, JCS_RGB, 3, false);
  // Every proper prefix, from empty to one byte short, must be refused.
  for (size_t length = 0; length < small.size(); ++length) {
    std::vector<uint8_t> part(small.begin(), small.begin() + long(length));
    EXPECT_FALSE(DecodeImageBytes(part.data(), part.size(), &image, &error)) << length;
  }
  // Each single-byte change either fails or yields samples that exactly fill width x height x
  // channels at one byte each.
  for (size_t at = 0; at < small.size(); ++at) {
    std::vector<uint8_t> flipped = small;
    flipped[at] ^= 0x5A;
    FileImage decoded;
    if (DecodeImageBytes(flipped.data(), flipped.size(), &decoded, &error)) {
      EXPECT_EQ(decoded.samples.size(),
                size_t(decoded.width) * size_t(decoded.height) * size_t(decoded.channels));
    }
  }
}

// A 4-channel image at 8 and at 16 bits must encode to identical bytes. Reading back gives 3
// channels, so the fourth channel is dropped, not written.
TEST(JpegFiles, SixteenBitsAndAlphaAreWrittenAsEightBitColourAndFloatIsRefused) {
  const FileImage eight = MakeSmoothImage(20, 12, 4, 8);
  const FileImage sixteen = MakeSmoothImage(20, 12, 4, 16);
  std::string error;
  std::vector<uint8_t> fromEight, fromSixteen;
  ASSERT_TRUE(EncodeImageBytes(ImageFileFormat::kJpeg, eight, &fromEight, &error)) << error;
  ASSERT_TRUE(EncodeImageBytes(ImageFileFormat::kJpeg, sixteen, &fromSixteen, &error)) << error;
  EXPECT_EQ(fromEight, fromSixteen);  // v * 257 rounds back to v
  FileImage read;
  ASSERT_TRUE(DecodeImageBytes(fromEight.data(), fromEight.size(), &read, &error)) << error;
  EXPECT_EQ(read.channels, 3);

  FileImage floating;
  // 32 bits per sample is refused for JPEG, and the error text points at the --depth 8 option.
  ASSERT_TRUE(AllocateFileImage(&floating, 4, 4, 3, 32, &error));
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodeImageBytes(ImageFileFormat::kJpeg, floating, &bytes, &error));
  EXPECT_NE(error.find("--depth 8"), std::string::npos) << error;
}

}  // namespace

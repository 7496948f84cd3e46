// JPEG files for the command-line host through libjpeg: baseline and progressive, grey
// and RGB, read into 8-bit samples and written with the library's standard tables
// scaled to a quality, plus an estimate of the quality a file was written with.
//
// About setjmp: libjpeg reports a fatal error by calling error_exit, which must not
// return; ours longjmps back to the function that started the work. Each function keeps
// the codec state in one plain struct and creates no C++ object with a destructor between
// its setjmp and the library calls; what must outlive a jump (the output vector, the
// image) is owned by the caller.
#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "hostkit/host_image.h"
#include "filterhost/image_codecs.h"

namespace {

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the first fatal error or warning
  bool warned;
};

void OnJpegFatal(j_common_ptr codec) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  if (!errors->message[0]) codec->err->format_message(codec, errors->message);
  std::longjmp(errors->jump, 1);
}

// Level -1 is a warning about the data (a cut-off file, corrupt entropy codes): the
// library fills in grey and goes on, which would pass a damaged photo off as whole, so
// the first warning is kept and fails the decode. Trace messages (level >= 0) are dropped.
void OnJpegMessage(j_common_ptr codec, int level) {
  if (level >= 0) return;
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  if (!errors->warned) {
    errors->warned = true;
    if (!errors->message[0]) codec->err->format_message(codec, errors->message);
  }
}

void InstallErrors(JpegErrors* errors) {
  jpeg_std_error(&errors->manager);
  errors->manager.error_exit = OnJpegFatal;
  errors->manager.emit_message = OnJpegMessage;
  errors->message[0] = 0;
  errors->warned = false;
}

// The standard tables of the JPEG specification's annex K, in natural order: libjpeg
// scales them by the quality, and the estimate compares a file's tables with them.
const unsigned kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kStandardChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// How far a file's table lies from the standard table scaled as libjpeg scales it.
uint64_t TableDistance(const JQUANT_TBL* table, const unsigned* standard, int quality) {
  const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  uint64_t distance = 0;
  for (int i = 0; i < 64; ++i) {
    const long expected = std::clamp((long(standard[i]) * scale + 50) / 100, 1L, 255L);
    distance += uint64_t(std::labs(long(table->quantval[i]) - expected));
  }
  return distance;
}

// Resolution from the JFIF marker, in pixels per inch; unit 0 gives only an aspect ratio.
void KeepJfifResolution(const jpeg_decompress_struct& codec, ImageResolution* resolution) {
  if (!codec.saw_JFIF_marker || codec.X_density == 0 || codec.Y_density == 0) return;
  if (codec.density_unit == 1) {
    resolution->x = codec.X_density;
    resolution->y = codec.Y_density;
  } else if (codec.density_unit == 2) {
    resolution->x = codec.X_density * 2.54;
    resolution->y = codec.Y_density * 2.54;
  }
}

struct JpegReader {
  jpeg_decompress_struct codec;
  JpegErrors errors;
};

// The quality whose scaled standard tables lie nearest the file's; 0 without tables.
int EstimateJpegQuality(const jpeg_decompress_struct& codec) {
  const JQUANT_TBL* luminance = codec.quant_tbl_ptrs[0];
  const JQUANT_TBL* chrominance = codec.num_components > 1 ? codec.quant_tbl_ptrs[1] : nullptr;
  if (!luminance) return 0;
  int best = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (int quality = 1; quality <= 100; ++quality) {
    uint64_t distance = TableDistance(luminance, kStandardLuminance, quality);
    if (chrominance) distance += TableDistance(chrominance, kStandardChrominance, quality);
    // Ties go to the higher quality: at the top end several qualities share tables of ones.
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = quality;
    }
  }
  return best;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, FileImage* image, std::string* error) {
  // Owned outside the jump's reach: resized before the library writes rows into it.
  FileImage decoded;
  std::string message;
  JpegReader reader;
  reader.codec.err = &reader.errors.manager;
  InstallErrors(&reader.errors);
  jpeg_create_decompress(&reader.codec);
  if (setjmp(reader.errors.jump)) {
    jpeg_destroy_decompress(&reader.codec);
    return Fail(error, std::string("corrupt JPEG: ") + reader.errors.message);
  }
  jpeg_mem_src(&reader.codec, data, static_cast<unsigned long>(size));
  jpeg_read_header(&reader.codec, TRUE);
  const J_COLOR_SPACE space = reader.codec.jpeg_color_space;
  if (space == JCS_CMYK || space == JCS_YCCK) {
    jpeg_destroy_decompress(&reader.codec);
    return Fail(error, "unsupported JPEG: CMYK colour (only grey and RGB photos are read; "
                       "convert it to RGB first)");
  }
  const int channels = reader.codec.num_components == 1 ? 1 : 3;
  reader.codec.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  reader.codec.dct_method = JDCT_ISLOW;
  if (!CheckImageShape(reader.codec.image_width, reader.codec.image_height, channels, 8,
                       &message)) {
    jpeg_destroy_decompress(&reader.codec);
    return Fail(error, message);
  }
  decoded.width = int32_t(reader.codec.image_width);
  decoded.height = int32_t(reader.codec.image_height);
  decoded.channels = int16_t(channels);
  decoded.bitsPerSample = 8;
  decoded.jpegQuality = EstimateJpegQuality(reader.codec);
  KeepJfifResolution(reader.codec, &decoded.metadata.resolution);
  ReserveImageBytes(&decoded.samples, FileRowBytes(decoded) * size_t(decoded.height));
  decoded.samples.resize(FileRowBytes(decoded) * size_t(decoded.height));
  jpeg_start_decompress(&reader.codec);
  if (reader.codec.output_components != channels) {
    jpeg_destroy_decompress(&reader.codec);
    return Fail(error, "unsupported JPEG colour layout");
  }
  const size_t rowBytes = FileRowBytes(decoded);
  while (reader.codec.output_scanline < reader.codec.output_height &&
         !reader.errors.warned) {
    JSAMPROW row = decoded.samples.data() + size_t(reader.codec.output_scanline) * rowBytes;
    jpeg_read_scanlines(&reader.codec, &row, 1);
  }
  if (!reader.errors.warned) jpeg_finish_decompress(&reader.codec);
  const bool damaged = reader.errors.warned;
  jpeg_destroy_decompress(&reader.codec);
  if (damaged) return Fail(error, std::string("corrupt JPEG: ") + reader.errors.message);
  *image = std::move(decoded);
  return true;
}

namespace {

struct JpegWriter {
  jpeg_compress_struct codec;
  JpegErrors errors;
  unsigned char* buffer;  // jpeg_mem_dest's, freed with free()
  unsigned long length;
  uint8_t* row;           // malloc'd when samples need converting
};

// One row of the image as 8-bit grey or RGB: 16-bit samples are rounded to 8 bits and an
// alpha channel is left out (JPEG has none; the caller has said so).
void ConvertRow(const FileImage& image, int32_t y, int colours, uint8_t* out) {
  const size_t perPixel = size_t(image.channels);
  if (image.bitsPerSample == 8) {
    const uint8_t* in = image.samples.data() + size_t(y) * FileRowBytes(image);
    for (int32_t x = 0; x < image.width; ++x)
      for (int c = 0; c < colours; ++c) out[size_t(x) * colours + c] = in[x * perPixel + c];
    return;
  }
  const uint16_t* in =
      reinterpret_cast<const uint16_t*>(image.samples.data() + size_t(y) * FileRowBytes(image));
  for (int32_t x = 0; x < image.width; ++x)
    for (int c = 0; c < colours; ++c)
      out[size_t(x) * colours + c] = uint8_t((uint32_t(in[x * perPixel + c]) * 255 + 32767) / 65535);
}

}  // namespace

bool CheckJpegEncodable(const FileImage& image, std::string* error) {
  if (image.bitsPerSample == 32)
    return Fail(error, "JPEG stores 8-bit samples, not 32-bit float (convert with --depth 8)");
  return true;
}

bool EncodeJpeg(const FileImage& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  if (!CheckJpegEncodable(image, error)) return false;
  const int colours = image.channels >= 3 ? 3 : 1;
  const bool direct = image.bitsPerSample == 8 && image.channels == colours;
  JpegWriter writer{};
  writer.codec.err = &writer.errors.manager;
  InstallErrors(&writer.errors);
  jpeg_create_compress(&writer.codec);
  if (setjmp(writer.errors.jump)) {
    jpeg_destroy_compress(&writer.codec);
    std::free(writer.buffer);
    std::free(writer.row);
    return Fail(error, std::string("JPEG compression failed: ") + writer.errors.message);
  }
  jpeg_mem_dest(&writer.codec, &writer.buffer, &writer.length);
  writer.codec.image_width = JDIMENSION(image.width);
  writer.codec.image_height = JDIMENSION(image.height);
  writer.codec.input_components = colours;
  writer.codec.in_color_space = colours == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&writer.codec);
  jpeg_set_quality(&writer.codec, std::clamp(quality, 1, 100), TRUE);
  writer.codec.dct_method = JDCT_ISLOW;
  writer.codec.optimize_coding = TRUE;
  // Full colour resolution at high qualities, where halved chroma would be the largest
  // loss left; the usual 2 x 2 chroma below.
  if (colours == 3 && quality >= 90) writer.codec.comp_info[0].h_samp_factor =
      writer.codec.comp_info[0].v_samp_factor = 1;
  const ImageResolution& resolution = image.metadata.resolution;
  if (resolution.x > 0 && resolution.y > 0 && resolution.x < 65535.5 && resolution.y < 65535.5) {
    writer.codec.density_unit = 1;  // per inch
    writer.codec.X_density = UINT16(resolution.x + 0.5);
    writer.codec.Y_density = UINT16(resolution.y + 0.5);
  }
  if (!direct) writer.row = static_cast<uint8_t*>(std::malloc(size_t(image.width) * colours));
  if (!direct && !writer.row) {
    jpeg_destroy_compress(&writer.codec);
    return Fail(error, "out of memory writing the JPEG");
  }
  jpeg_start_compress(&writer.codec, TRUE);
  const size_t rowBytes = FileRowBytes(image);
  while (writer.codec.next_scanline < writer.codec.image_height) {
    const int32_t y = int32_t(writer.codec.next_scanline);
    JSAMPROW row;
    if (direct) {
      row = const_cast<uint8_t*>(image.samples.data() + size_t(y) * rowBytes);
    } else {
      ConvertRow(image, y, colours, writer.row);
      row = writer.row;
    }
    jpeg_write_scanlines(&writer.codec, &row, 1);
  }
  jpeg_finish_compress(&writer.codec);
  jpeg_destroy_compress(&writer.codec);
  std::free(writer.row);
  out->assign(writer.buffer, writer.buffer + writer.length);
  std::free(writer.buffer);
  return true;
}

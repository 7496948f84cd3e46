// The JPEG codec over libjpeg: the framework's quality tables, a memory destination and
// source, the framework's markers, and one setjmp per call that turns every libjpeg
// fatal error into a plain failure.
//
// About setjmp: libjpeg reports a fatal error by calling error_exit, which must not
// return; ours longjmps back into the public call that started the work. So each public
// function keeps all codec state in one plain struct (no C++ objects with destructors
// between its setjmp and the library calls), allocates its row buffer from libjpeg's own
// pools (jpeg_destroy_* frees them on both paths) and touches no local variable after
// the jump except through that struct.
#include "formats/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstring>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

// ---- quality tables --------------------------------------------------------------------

// One table per quality decile, in natural (row by row) order, each symmetric about its
// diagonal. Deciles 0 to 8 level off at 12 in the high frequencies, where the eye misses
// the loss; 1 to 3 and 5 to 7 lie between their neighbours 0, 4 and 8. Decile 10 is out
// of reach of the quality (clamped to 99) and kept so every decile has its tables.
const uint8_t kLuminanceTables[11][64] = {
    {  // decile 0
      20, 17, 26, 41, 51, 39, 34, 17,
      17, 18, 24, 39, 28, 23, 12, 12,
      26, 24, 39, 28, 23, 12, 12, 12,
      41, 39, 28, 23, 12, 12, 12, 12,
      51, 28, 23, 12, 12, 13, 12, 12,
      39, 23, 12, 12, 13, 12, 12, 12,
      34, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 1
      17, 14, 21, 33, 41, 33, 30, 17,
      14, 15, 20, 31, 24, 20, 12, 12,
      21, 20, 31, 24, 20, 12, 12, 12,
      33, 31, 24, 20, 12, 12, 12, 12,
      41, 24, 20, 12, 12, 13, 12, 12,
      33, 20, 12, 12, 13, 12, 12, 12,
      30, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 2
      14, 12, 16, 25, 32, 27, 25, 17,
      12, 12, 15, 24, 21, 17, 12, 12,
      16, 15, 24, 21, 17, 12, 12, 12,
      25, 24, 21, 17, 12, 12, 12, 12,
      32, 21, 17, 12, 12, 13, 12, 12,
      27, 17, 12, 12, 13, 12, 12, 12,
      25, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 3
      11,  9, 11, 16, 22, 20, 21, 17,
       9,  9, 11, 16, 17, 13, 12, 12,
      11, 11, 16, 17, 13, 12, 12, 12,
      16, 16, 17, 13, 12, 12, 12, 12,
      22, 17, 13, 12, 12, 13, 12, 12,
      20, 13, 12, 12, 13, 12, 12, 12,
      21, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 4
       8,  6,  6,  8, 12, 14, 16, 17,
       6,  6,  6,  8, 13, 10, 12, 12,
       6,  6,  8, 13, 10, 12, 12, 12,
       8,  8, 13, 10, 12, 12, 12, 12,
      12, 13, 10, 12, 12, 13, 12, 12,
      14, 10, 12, 12, 13, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 5
       7,  5,  5,  7, 10, 12, 13, 14,
       5,  5,  5,  7, 11,  9, 10, 11,
       5,  5,  7, 10,  9, 10, 11, 11,
       7,  7, 10,  9, 10, 11, 11, 12,
      10, 11,  9, 10, 11, 13, 12, 12,
      12,  9, 10, 11, 13, 12, 12, 12,
      13, 10, 11, 11, 12, 12, 12, 12,
      14, 11, 11, 12, 12, 12, 12, 12,
    },
    {  // decile 6
       5,  4,  4,  5,  8,  9, 11, 12,
       4,  4,  4,  5,  8,  7,  9,  9,
       4,  4,  5,  8,  7,  9, 10, 11,
       5,  5,  8,  7,  9, 10, 11, 12,
       8,  8,  7,  9, 10, 13, 12, 12,
       9,  7,  9, 10, 13, 12, 12, 12,
      11,  9, 10, 11, 12, 12, 12, 12,
      12,  9, 11, 12, 12, 12, 12, 12,
    },
    {  // decile 7
       4,  3,  3,  4,  5,  7,  8,  9,
       3,  3,  3,  4,  6,  6,  7,  8,
       3,  3,  4,  5,  6,  7,  8, 10,
       4,  4,  5,  6,  7,  8, 10, 12,
       5,  6,  6,  7,  9, 13, 12, 12,
       7,  6,  7,  8, 13, 12, 12, 12,
       8,  7,  8, 10, 12, 12, 12, 12,
       9,  8, 10, 12, 12, 12, 12, 12,
    },
    {  // decile 8
       2,  2,  2,  2,  3,  4,  5,  6,
       2,  2,  2,  2,  3,  4,  5,  6,
       2,  2,  2,  2,  4,  5,  7,  9,
       2,  2,  2,  4,  5,  7,  9, 12,
       3,  3,  4,  5,  8, 13, 12, 12,
       4,  4,  5,  7, 13, 12, 12, 12,
       5,  5,  7,  9, 12, 12, 12, 12,
       6,  6,  9, 12, 12, 12, 12, 12,
    },
    {  // decile 9
       1,  1,  1,  1,  2,  2,  2,  3,
       1,  1,  1,  1,  1,  2,  2,  3,
       1,  1,  1,  1,  2,  2,  3,  3,
       1,  1,  1,  2,  2,  3,  3,  3,
       2,  1,  2,  2,  3,  3,  3,  3,
       2,  2,  2,  3,  3,  3,  3,  3,
       2,  2,  3,  3,  3,  3,  3,  3,
       3,  3,  3,  3,  3,  3,  3,  3,
    },
    {  // decile 10
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,
    },
};
const uint8_t kChrominanceTables[11][64] = {
    {  // decile 0
      21, 26, 33, 34, 20, 20, 17, 17,
      26, 29, 24, 14, 14, 12, 12, 12,
      33, 24, 14, 14, 12, 12, 12, 12,
      34, 14, 14, 12, 12, 12, 12, 12,
      20, 14, 12, 12, 12, 12, 12, 12,
      20, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 1
      18, 22, 27, 28, 19, 19, 17, 17,
      22, 25, 20, 13, 14, 12, 12, 12,
      27, 20, 13, 14, 12, 12, 12, 12,
      28, 13, 14, 12, 12, 12, 12, 12,
      19, 14, 12, 12, 12, 12, 12, 12,
      19, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 2
      15, 17, 21, 23, 17, 19, 17, 17,
      17, 21, 17, 13, 14, 12, 12, 12,
      21, 17, 13, 14, 12, 12, 12, 12,
      23, 13, 14, 12, 12, 12, 12, 12,
      17, 14, 12, 12, 12, 12, 12, 12,
      19, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 3
      12, 13, 15, 17, 16, 18, 17, 17,
      13, 17, 13, 12, 14, 12, 12, 12,
      15, 13, 12, 14, 12, 12, 12, 12,
      17, 12, 14, 12, 12, 12, 12, 12,
      16, 14, 12, 12, 12, 12, 12, 12,
      18, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 4
       9,  8,  9, 11, 14, 17, 17, 17,
       8, 13,  9, 11, 14, 12, 12, 12,
       9,  9, 11, 14, 12, 12, 12, 12,
      11, 11, 14, 12, 12, 12, 12, 12,
      14, 14, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 5
       8,  7,  8, 11, 13, 17, 17, 17,
       7, 11,  8, 12, 14, 12, 12, 12,
       8,  8, 11, 14, 12, 12, 12, 12,
      11, 12, 14, 12, 12, 12, 12, 12,
      13, 14, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
      17, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 6
       6,  6,  7, 10, 12, 16, 16, 16,
       6,  9,  8, 12, 14, 12, 12, 12,
       7,  8, 10, 14, 12, 12, 12, 12,
      10, 12, 14, 12, 12, 12, 12, 12,
      12, 14, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 7
       5,  4,  6, 10, 11, 16, 16, 16,
       4,  6,  7, 13, 14, 12, 12, 12,
       6,  7, 10, 14, 12, 12, 12, 12,
      10, 13, 14, 12, 12, 12, 12, 12,
      11, 14, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
      16, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 8
       3,  3,  5,  9, 10, 15, 15, 15,
       3,  4,  6, 13, 14, 12, 12, 12,
       5,  6,  9, 14, 12, 12, 12, 12,
       9, 13, 14, 12, 12, 12, 12, 12,
      10, 14, 12, 12, 12, 12, 12, 12,
      15, 12, 12, 12, 12, 12, 12, 12,
      15, 12, 12, 12, 12, 12, 12, 12,
      15, 12, 12, 12, 12, 12, 12, 12,
    },
    {  // decile 9
       1,  1,  2,  4,  7,  8,  8,  8,
       1,  2,  3,  5,  8,  8,  8,  8,
       2,  3,  5,  8,  8,  8,  8,  8,
       4,  5,  8,  8,  8,  8,  8,  8,
       7,  8,  8,  8,  8,  8,  8,  8,
       8,  8,  8,  8,  8,  8,  8,  8,
       8,  8,  8,  8,  8,  8,  8,  8,
       8,  8,  8,  8,  8,  8,  8,  8,
    },
    {  // decile 10
       1,  1,  1,  1,  2,  3,  3,  3,
       1,  1,  1,  2,  3,  3,  3,  3,
       1,  1,  2,  3,  3,  3,  3,  3,
       1,  2,  3,  3,  3,  3,  3,  3,
       2,  3,  3,  3,  3,  3,  3,  3,
       3,  3,  3,  3,  3,  3,  3,  3,
       3,  3,  3,  3,  3,  3,  3,  3,
       3,  3,  3,  3,  3,  3,  3,  3,
    },
};

const int kDecileCount = 11;
const int kMinimumSide = 16;

int ClampDecile(int decile) { return decile < 0 ? 0 : decile >= kDecileCount ? kDecileCount - 1 : decile; }

const char kMakerAddress[] = "https://tallowmere.example/";

// ---- markers ---------------------------------------------------------------------------

// A marker segment's length field counts itself (2 bytes) and holds at most 65535.
const size_t kMaxMarkerData = 65533;
const char kIccSignature[] = "ICC_PROFILE";  // written with its terminating zero
const size_t kIccHeaderSize = sizeof(kIccSignature) + 2;  // + sequence number and count
const size_t kMaxIccPartSize = kMaxMarkerData - kIccHeaderSize;  // 65519
// The sequence number and the count are single bytes.
const size_t kMaxIccParts = 255;

// ---- error trap ------------------------------------------------------------------------

struct ErrorTrap {
  jpeg_error_mgr manager;  // first, so the library's err pointer is the trap's address
  jmp_buf jump;
};

void TrapErrorExit(j_common_ptr codec) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(codec->err);
  longjmp(trap->jump, 1);
}

// The plug-in has no console: nothing is printed, and warnings (corrupt data the library
// could step over) change nothing either.
void IgnoreMessage(j_common_ptr) {}
void IgnoreEmit(j_common_ptr, int) {}

void InstallErrorTrap(ErrorTrap* trap) {
  jpeg_std_error(&trap->manager);
  trap->manager.error_exit = TrapErrorExit;
  trap->manager.output_message = IgnoreMessage;
  trap->manager.emit_message = IgnoreEmit;
}

// ---- memory destination ------------------------------------------------------------------

const size_t kWorkBufferSize = 4096;

struct MemoryDestination {
  jpeg_destination_mgr manager;  // first: the library hands back this pointer
  uint8_t work[kWorkBufferSize];
  uint8_t* out;  // the caller's buffer
  size_t capacity;
  size_t length;  // bytes copied into `out` so far
};

// Copies `count` work bytes to the caller's buffer, or fails the compression (as a full
// disk would) when they do not fit: nothing is written past the capacity.
void CopyWorkBytes(j_compress_ptr codec, size_t count) {
  MemoryDestination* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  if (count > destination->capacity - destination->length) ERREXIT(codec, JERR_FILE_WRITE);
  memcpy(destination->out + destination->length, destination->work, count);
  destination->length += count;
}

void InitDestination(j_compress_ptr codec) {
  MemoryDestination* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  destination->manager.next_output_byte = destination->work;
  destination->manager.free_in_buffer = kWorkBufferSize;
}

boolean EmptyDestination(j_compress_ptr codec) {
  CopyWorkBytes(codec, kWorkBufferSize);
  InitDestination(codec);
  return TRUE;
}

void TermDestination(j_compress_ptr codec) {
  MemoryDestination* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  CopyWorkBytes(codec, kWorkBufferSize - destination->manager.free_in_buffer);
}

// ---- memory source -----------------------------------------------------------------------

struct MemorySource {
  jpeg_source_mgr manager;  // first: the library hands back this pointer
  bool exhausted;           // the library asked for more than the stream holds
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// The whole stream is in memory from the start, so a request for more means it was cut
// short. Like libjpeg's own memory source, hand out an end-of-image marker so the library
// finishes without reading past the caller's bytes; the call reports failure afterwards.
boolean FillSource(j_decompress_ptr codec) {
  MemorySource* source = reinterpret_cast<MemorySource*>(codec->src);
  source->exhausted = true;
  source->manager.next_input_byte = kFakeEoi;
  source->manager.bytes_in_buffer = sizeof(kFakeEoi);
  return TRUE;
}

void SkipSource(j_decompress_ptr codec, long count) {
  MemorySource* source = reinterpret_cast<MemorySource*>(codec->src);
  if (count <= 0) return;
  if (size_t(count) > source->manager.bytes_in_buffer) {
    FillSource(codec);
    return;
  }
  source->manager.next_input_byte += count;
  source->manager.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InitMemorySource(MemorySource* source, const uint8_t* bytes, size_t length) {
  source->manager.init_source = InitSource;
  source->manager.fill_input_buffer = FillSource;
  source->manager.skip_input_data = SkipSource;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = TermSource;
  source->manager.next_input_byte = bytes;
  source->manager.bytes_in_buffer = length;
  source->exhausted = false;
}

// A damaged header can claim a huge progressive image, whose whole coefficient array the
// library would allocate; above this it fails instead (it has no backing store).
const long kMaxDecoderMemory = 256L * 1024 * 1024;

// ---- compression ---------------------------------------------------------------------

struct JpegWriter {
  jpeg_compress_struct codec;
  ErrorTrap trap;
  MemoryDestination destination;
};

void AddQuantTable(j_compress_ptr codec, int slot, const uint8_t* table) {
  unsigned int values[64];
  for (int i = 0; i < 64; ++i) values[i] = table[i];
  jpeg_add_quant_table(codec, slot, values, 100, FALSE);
}

void WriteMarker(j_compress_ptr codec, int marker, const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > kMaxMarkerData) return;
  jpeg_write_marker(codec, marker, data, unsigned(size));
}

void WriteIccMarkers(j_compress_ptr codec, const uint8_t* profile, size_t size) {
  if (!profile || size == 0) return;
  size_t parts = (size + kMaxIccPartSize - 1) / kMaxIccPartSize;
  if (parts > kMaxIccParts) return;
  for (size_t part = 0; part < parts; ++part) {
    size_t offset = part * kMaxIccPartSize;
    size_t count = size - offset < kMaxIccPartSize ? size - offset : kMaxIccPartSize;
    jpeg_write_m_header(codec, JPEG_APP0 + 2, unsigned(kIccHeaderSize + count));
    for (size_t i = 0; i < sizeof(kIccSignature); ++i) jpeg_write_m_byte(codec, kIccSignature[i]);
    jpeg_write_m_byte(codec, int(part + 1));
    jpeg_write_m_byte(codec, int(parts));
    for (size_t i = 0; i < count; ++i) jpeg_write_m_byte(codec, profile[offset + i]);
  }
}

void WriteFrameworkMarkers(j_compress_ptr codec, const JpegMarkers* markers) {
  WriteMarker(codec, JPEG_COM, reinterpret_cast<const uint8_t*>(kMakerAddress), sizeof(kMakerAddress));
  if (!markers) return;
  WriteMarker(codec, JPEG_APP0 + 1, markers->exif, markers->exifSize);
  WriteIccMarkers(codec, markers->icc, markers->iccSize);
  WriteMarker(codec, JPEG_APP0 + 13, markers->iptc, markers->iptcSize);
}

// One row of the stream, `width` pixels wide (the image's width raised to 16): the
// image's row, its last pixel repeated to the right. Grey becomes R = G = B.
void FillRgbRow(const JpegPixels& image, int32_t sourceRow, JDIMENSION width, JSAMPLE* row) {
  const uint8_t* pixels = image.pixels + size_t(sourceRow) * size_t(image.width) * size_t(image.channels);
  for (JDIMENSION x = 0; x < width; ++x) {
    int32_t sourceColumn = int32_t(x) < image.width ? int32_t(x) : image.width - 1;
    const uint8_t* pixel = pixels + size_t(sourceColumn) * size_t(image.channels);
    if (image.channels == 1) {
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = pixel[0];
    } else {
      row[3 * x] = pixel[0];
      row[3 * x + 1] = pixel[1];
      row[3 * x + 2] = pixel[2];
    }
  }
}

bool IsUsableImage(const JpegPixels& image, bool forDecoding) {
  if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
  if (forDecoding) return image.channels == 1 || image.channels == 4;
  return image.channels == 1 || image.channels == 3 || image.channels == 4;
}

// ---- decompression ---------------------------------------------------------------------

struct JpegReader {
  jpeg_decompress_struct codec;
  ErrorTrap trap;
  MemorySource source;
};

void StoreRow(const JpegPixels& image, int32_t y, const JSAMPLE* row, JDIMENSION width, int components) {
  int32_t columns = width < JDIMENSION(image.width) ? int32_t(width) : image.width;
  uint8_t* out = image.pixels + size_t(y) * size_t(image.width) * size_t(image.channels);
  for (int32_t x = 0; x < columns; ++x) {
    const JSAMPLE* in = row + size_t(x) * size_t(components);
    uint8_t* pixel = out + size_t(x) * size_t(image.channels);
    if (components == 3) {
      if (image.channels == 4) {
        pixel[0] = in[0];
        pixel[1] = in[1];
        pixel[2] = in[2];
        pixel[3] = 255;
      } else {
        pixel[0] = uint8_t((77 * in[0] + 150 * in[1] + 28 * in[2]) >> 8);
      }
    } else if (image.channels == 4) {
      pixel[0] = pixel[1] = pixel[2] = in[0];
      pixel[3] = 255;
    } else {
      pixel[0] = in[0];
    }
  }
}

}  // namespace

int JpegQualityDecile(int quality) {
  if (quality < 0) quality = 0;
  if (quality > 99) quality = 99;
  return quality / 10;
}

const uint8_t* JpegLuminanceTable(int decile) { return kLuminanceTables[ClampDecile(decile)]; }
const uint8_t* JpegChrominanceTable(int decile) { return kChrominanceTables[ClampDecile(decile)]; }
int JpegLumaSampling(int decile) { return ClampDecile(decile) <= 4 ? 2 : 1; }

size_t JpegStreamCapacity(int32_t width, int32_t height) {
  uint64_t w = width < kMinimumSide ? kMinimumSide : uint64_t(width);
  uint64_t h = height < kMinimumSide ? kMinimumSide : uint64_t(height);
  uint64_t bytes = w * h * 6;
  return bytes > SIZE_MAX ? 0 : size_t(bytes);
}

size_t CompressJpeg(const JpegPixels& image, int quality, const JpegMarkers* markers, uint8_t* buffer,
                    size_t capacity) {
  if (!IsUsableImage(image, false) || !buffer || capacity == 0) return 0;
  const int decile = JpegQualityDecile(quality);
  const JDIMENSION width = JDIMENSION(image.width < kMinimumSide ? kMinimumSide : image.width);
  const JDIMENSION height = JDIMENSION(image.height < kMinimumSide ? kMinimumSide : image.height);

  JpegWriter writer;
  memset(&writer, 0, sizeof(writer));
  JpegWriter* const w = &writer;
  InstallErrorTrap(&w->trap);
  w->codec.err = &w->trap.manager;
  if (setjmp(w->trap.jump)) {
    jpeg_destroy_compress(&w->codec);
    return 0;
  }
  jpeg_create_compress(&w->codec);

  w->destination.manager.init_destination = InitDestination;
  w->destination.manager.empty_output_buffer = EmptyDestination;
  w->destination.manager.term_destination = TermDestination;
  w->destination.out = buffer;
  w->destination.capacity = capacity;
  w->codec.dest = &w->destination.manager;

  w->codec.image_width = width;
  w->codec.image_height = height;
  w->codec.input_components = 3;
  w->codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&w->codec);  // JFIF header, YCbCr coding
  w->codec.optimize_coding = TRUE;
  const int luma = JpegLumaSampling(decile);
  w->codec.comp_info[0].h_samp_factor = luma;
  w->codec.comp_info[0].v_samp_factor = luma;
  for (int c = 1; c < w->codec.num_components; ++c) {
    w->codec.comp_info[c].h_samp_factor = 1;
    w->codec.comp_info[c].v_samp_factor = 1;
  }
  AddQuantTable(&w->codec, 0, JpegLuminanceTable(decile));
  AddQuantTable(&w->codec, 1, JpegChrominanceTable(decile));

  jpeg_start_compress(&w->codec, TRUE);  // writes SOI and the JFIF marker
  WriteFrameworkMarkers(&w->codec, markers);

  JSAMPARRAY row = (*w->codec.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&w->codec), JPOOL_IMAGE,
                                                   width * 3, 1);
  while (w->codec.next_scanline < height) {
    JDIMENSION y = w->codec.next_scanline;
    int32_t sourceRow = int32_t(y) < image.height ? int32_t(y) : image.height - 1;
    FillRgbRow(image, sourceRow, width, row[0]);
    jpeg_write_scanlines(&w->codec, row, 1);
  }
  jpeg_finish_compress(&w->codec);
  const size_t length = w->destination.length;
  jpeg_destroy_compress(&w->codec);
  return length;
}

bool DecompressJpeg(const uint8_t* bytes, size_t length, const JpegPixels& image) {
  if (!bytes || length == 0 || !IsUsableImage(image, true)) return false;

  JpegReader reader;
  memset(&reader, 0, sizeof(reader));
  JpegReader* const r = &reader;
  InstallErrorTrap(&r->trap);
  r->codec.err = &r->trap.manager;
  if (setjmp(r->trap.jump)) {
    jpeg_destroy_decompress(&r->codec);
    return false;
  }
  jpeg_create_decompress(&r->codec);
  r->codec.mem->max_memory_to_use = kMaxDecoderMemory;
  InitMemorySource(&r->source, bytes, length);
  r->codec.src = &r->source.manager;

  jpeg_read_header(&r->codec, TRUE);
  // Colour streams come out as RGB, grey ones as grey; nothing else is ours to read.
  if (r->codec.num_components == 3) {
    r->codec.out_color_space = JCS_RGB;
  } else if (r->codec.num_components == 1) {
    r->codec.out_color_space = JCS_GRAYSCALE;
  } else {
    jpeg_destroy_decompress(&r->codec);
    return false;
  }
  jpeg_start_decompress(&r->codec);
  const int components = r->codec.output_components;
  JSAMPARRAY row = (*r->codec.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r->codec), JPOOL_IMAGE,
                                                   r->codec.output_width * JDIMENSION(components), 1);
  // Rows below the target are not decoded: a stream may declare 65535 x 65535 pixels,
  // and decoding them all (the library fills a short stream with grey) would take minutes.
  while (r->codec.output_scanline < r->codec.output_height &&
         r->codec.output_scanline < JDIMENSION(image.height)) {
    JDIMENSION y = r->codec.output_scanline;
    if (jpeg_read_scanlines(&r->codec, row, 1) != 1) break;
    StoreRow(image, int32_t(y), row[0], r->codec.output_width, components);
  }
  const bool complete = !r->source.exhausted;
  if (r->codec.output_scanline < r->codec.output_height)
    jpeg_abort_decompress(&r->codec);
  else
    jpeg_finish_decompress(&r->codec);
  jpeg_destroy_decompress(&r->codec);
  return complete;
}

bool ReadJpegHeader(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height,
                    int32_t* components) {
  if (!bytes || length == 0) return false;

  JpegReader reader;
  memset(&reader, 0, sizeof(reader));
  JpegReader* const r = &reader;
  InstallErrorTrap(&r->trap);
  r->codec.err = &r->trap.manager;
  if (setjmp(r->trap.jump)) {
    jpeg_destroy_decompress(&r->codec);
    return false;
  }
  jpeg_create_decompress(&r->codec);
  InitMemorySource(&r->source, bytes, length);
  r->codec.src = &r->source.manager;
  jpeg_read_header(&r->codec, TRUE);
  if (width) *width = int32_t(r->codec.image_width);
  if (height) *height = int32_t(r->codec.image_height);
  if (components) *components = int32_t(r->codec.num_components);
  jpeg_destroy_decompress(&r->codec);
  return true;
}

const char* JpegMakerAddress() { return kMakerAddress; }

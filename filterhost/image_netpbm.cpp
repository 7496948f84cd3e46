// PAM (P7), PGM (P5), PPM (P6) and PFM (PF / Pf): text headers over raw samples.
//
// PAM:  "P7\n", lines "WIDTH n", "HEIGHT n", "DEPTH n", "MAXVAL n", "TUPLTYPE name", "#..."
//       comments, "ENDHDR\n"; then samples interleaved, rows top down, 16-bit big-endian.
// P5/P6: "P5|P6" width height maxval as whitespace-separated tokens (with "#" comments),
//       one whitespace byte, then samples as for PAM (1 or 3 per pixel).
// PFM:  "PF" (RGB) or "Pf" (grey), width, height, scale; one whitespace byte, then 32-bit
//       floats, little-endian when the scale is negative, big-endian when positive, rows
//       bottom to top.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "filterhost/image_codecs.h"

namespace {

// Longer headers than this are not images but attempts to make us scan for ever.
constexpr size_t kMaxHeaderBytes = 1 << 16;
// Numbers saturate here; anything this large fails the shape checks anyway.
constexpr int64_t kNumberCeiling = int64_t(1) << 40;

// Stores the message only when a caller asked for one, and always returns false so callers can
// write "return Fail(...)".
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// A cursor over the header bytes; never reads past `end`.
struct HeaderReader {
  // The bytes to read; `size` may be less than the buffer, as the header readers cap it at
  // kMaxHeaderBytes.
  const uint8_t* data;
  size_t size;
  // Starts just past the magic: 2 for "P5", "P6", "PF" and "Pf", and 3 for "P7" plus its
  // whitespace byte.
  size_t pos;

  bool AtEnd() const { return pos >= size; }
  // Returns -1 at the end, so callers can test the result with isspace without first checking the
  // position.
  int Peek() const { return pos < size ? data[pos] : -1; }

  // Skips whitespace and "#" comments between P5/P6/PFM header tokens.
  void SkipSpaceAndComments() {
    // A comment runs to the end of its line, and the line break that ends it is then taken as
    // whitespace on the next pass.
    while (pos < size) {
      if (data[pos] == '#') {
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }

  std::string Token() {
    std::string token;
    // Stops at whitespace, at "#", at the end, or after 64 characters, so one very long token
    // cannot grow without bound.
    while (pos < size && !std::isspace(data[pos]) && data[pos] != '#' && token.size() < 64) {
      token += char(data[pos++]);
    }
    return token;
  }
};

// Parses an unsigned decimal; saturates at kNumberCeiling. False for anything else.
bool ParseNumber(const std::string& token, int64_t* value) {
  // An empty token is rejected here, so a header that ends early never becomes a zero field.
  if (token.empty()) return false;
  int64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    // v never exceeds 2^40, so v * 10 stays well inside int64. For example, "99999999999999"
    // yields 1099511627776.
    v = std::min(kNumberCeiling, v * 10 + (c - '0'));
  }
  *value = v;
  return true;
}

// Allocates the image once its shape passes the limits and the file holds all its
// samples, so a header that claims a huge image costs nothing without the data.
bool AllocateForData(FileImage* image, int64_t width, int64_t height, int channels, int bits,
                     size_t storedSampleBytes, uint64_t available, const char* format,
                     std::string* error) {
  // The shape limits are checked before the byte count is multiplied out.
  if (!CheckImageShape(width, height, channels, bits, error)) return false;
  // For example, 100 x 50 RGB at 16 bits is 100 * 50 * 3 * 2 = 30000 bytes. Bytes past that are
  // not checked.
  uint64_t needed = uint64_t(width) * uint64_t(height) * uint64_t(channels) * storedSampleBytes;
  if (available < needed) {
    return Fail(error, std::string("truncated ") + format + ": " + std::to_string(available) +
                           " bytes of samples, " + std::to_string(needed) + " needed");
  }
  // Memory is only allocated once the file is known to hold every sample.
  return AllocateFileImage(image, width, height, channels, bits, error);
}

// Turns stored integer samples of the given maxval, already in image->samples as they lie
// in the file (big-endian when 16-bit), into native samples in place, scaling any maxval
// other than 255 and 65535 onto the full 8 or 16-bit range. A stored sample is exactly
// as wide as the decoded one, so each is rewritten where it lies.
void FinishIntegerSamples(int64_t maxval, FileImage* image) {
  uint8_t* samples = image->samples.data();
  if (image->bitsPerSample == 8) {
    // maxval 255 already spans the full 8-bit range.
    if (maxval == 255) return;  // stored as they are
    for (size_t i = 0; i < image->samples.size(); ++i) {
      const int64_t v = std::min<int64_t>(samples[i], maxval);
      // A sample above maxval is clamped first, then rounded to the nearest value. For example,
      // with maxval 15, a 7 becomes (7 * 255 + 7) / 15 = 119, and a 20 becomes 255.
      samples[i] = uint8_t((v * 255 + maxval / 2) / maxval);
    }
    return;
  }
  // 16-bit data arises only for maxval 256 to 65535, so maxval is never zero in either branch.
  const size_t count = image->samples.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = LoadBigEndian16(samples + 2 * i);
    if (maxval != 65535) {
      v = std::min<uint32_t>(v, uint32_t(maxval));
      // For example, with maxval 1023, a 512 becomes (512 * 65535 + 511) / 1023 = 32800.
      v = uint32_t((uint64_t(v) * 65535 + uint64_t(maxval) / 2) / uint64_t(maxval));
    }
    const uint16_t s = uint16_t(v);
    // Writes in host byte order over the two big-endian bytes it came from.
    std::memcpy(samples + 2 * i, &s, 2);
  }
}

// Stored PFM floats (in image->samples as they lie in the file) to native floats in place,
// turning the rows from bottom-up to top-down.
void FinishFloatSamples(bool littleEndian, FileImage* image) {
  const size_t rowBytes = FileRowBytes(*image);
  // Converts each 4-byte float from its stored order to the host order, reading from `stored` and
  // writing to `row`.
  auto toNative = [littleEndian](uint8_t* row, const uint8_t* stored, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4) {
      const uint8_t* s = stored + i;
      // For little-endian data, the low byte comes first.
      uint32_t bits = littleEndian ? (uint32_t(s[3]) << 24) | (uint32_t(s[2]) << 16) |
                                         (uint32_t(s[1]) << 8) | s[0]
                                   : LoadBigEndian32(s);
      std::memcpy(row + i, &bits, 4);
    }
  };
  // Holds the upper row's stored bytes while the lower row is written into the upper row's place.
  std::vector<uint8_t> spare(rowBytes);
  const int64_t height = image->height;
  // Swaps and converts rows in pairs from both ends. For height 3, it pairs rows 0 and 2, then
  // converts row 1 against itself. That works because each float is read whole before it is
  // written back.
  for (int64_t top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
    uint8_t* upper = image->samples.data() + size_t(top) * rowBytes;
    uint8_t* lower = image->samples.data() + size_t(bottom) * rowBytes;
    std::memcpy(spare.data(), upper, rowBytes);
    toNative(upper, lower, rowBytes);
    toNative(lower, spare.data(), rowBytes);
  }
}

bool ReadPamHeader(const uint8_t* data, size_t headSize, uint64_t size, NetpbmLayout* layout,
                   std::string* error) {
  // The header is read only within the first 64 KiB, whatever the file size.
  HeaderReader reader{data, std::min(headSize, kMaxHeaderBytes), 3};
  // -1 marks a field not yet seen. A repeated key keeps its last value.
  int64_t width = -1, height = -1, depth = -1, maxval = -1;
  std::string tupleType;
  bool ended = false;
  while (!ended) {
    // One line: "#" comment, blank, or KEYWORD value.
    while (!reader.AtEnd() && (reader.Peek() == ' ' || reader.Peek() == '\t')) ++reader.pos;
    if (reader.AtEnd()) {
      // If the file is longer than the scan limit, the missing ENDHDR counts as an oversized
      // header; otherwise the file was cut short.
      return Fail(error, size > kMaxHeaderBytes ? "corrupt PAM: header too long"
                                                : "truncated PAM: no ENDHDR line");
    }
    size_t lineEnd = reader.pos;
    while (lineEnd < reader.size && reader.data[lineEnd] != '\n') ++lineEnd;
    // A last line without "\n" counts as incomplete, even if it reads ENDHDR.
    if (lineEnd == reader.size) {
      return Fail(error, size > kMaxHeaderBytes ? "corrupt PAM: header too long"
                                                : "truncated PAM: no ENDHDR line");
    }
    std::string line(reinterpret_cast<const char*>(data + reader.pos), lineEnd - reader.pos);
    // The position moves past the newline, so after ENDHDR it points at the first sample byte.
    reader.pos = lineEnd + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    // Trailing whitespace, including the "\r" of CRLF lines, has just been removed. Blank lines
    // and comments are then skipped.
    if (line.empty() || line[0] == '#') continue;
    size_t split = line.find_first_of(" \t");
    std::string key = line.substr(0, split);
    std::string value;
    if (split != std::string::npos) {
      size_t start = line.find_first_not_of(" \t", split);
      if (start != std::string::npos) value = line.substr(start);
    }
    // Picks which of the four required numbers the value fills.
    int64_t* number = key == "WIDTH"    ? &width
                      : key == "HEIGHT" ? &height
                      : key == "DEPTH"  ? &depth
                      : key == "MAXVAL" ? &maxval
                                        : nullptr;
    if (number) {
      if (!ParseNumber(value, number))
        return Fail(error, "corrupt PAM: bad " + key + " '" + value + "'");
    } else if (key == "TUPLTYPE") {
      tupleType = value;
    } else if (key == "ENDHDR") {
      ended = true;
    } else {
      // Any other keyword is an error rather than being ignored.
      return Fail(error, "corrupt PAM: unknown header line '" + line.substr(0, 40) + "'");
    }
  }
  if (width < 0 || height < 0 || depth < 0 || maxval < 0) {
    return Fail(error, "corrupt PAM: WIDTH, HEIGHT, DEPTH and MAXVAL are all required");
  }
  // The index is the channel count. The empty entry at index 0 keeps an empty TUPLTYPE from
  // matching any count.
  static const char* const kTupleTypes[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                             "RGB_ALPHA"};
  int channels = 0;
  for (int c = 1; c <= 4; ++c) {
    if (tupleType == kTupleTypes[c]) channels = c;
  }
  // Without a TUPLTYPE, a DEPTH of 1 to 4 alone gives the channel count.
  if (tupleType.empty() && depth >= 1 && depth <= 4) channels = int(depth);  // untyped: go by DEPTH
  if (channels == 0) return Fail(error, "unsupported PAM TUPLTYPE '" + tupleType + "'");
  // For example, TUPLTYPE RGB with DEPTH 4 fails here.
  if (depth != channels) {
    return Fail(error, "corrupt PAM: DEPTH " + std::to_string(depth) + " does not match TUPLTYPE " +
                           tupleType);
  }
  if (maxval < 1 || maxval > 65535)
    return Fail(error, "corrupt PAM: MAXVAL " + std::to_string(maxval));
  layout->width = width;
  layout->height = height;
  layout->channels = channels;
  // The sample width comes from MAXVAL. Up to 255 uses one byte; above that uses two.
  layout->bitsPerSample = maxval > 255 ? 16 : 8;
  layout->maxval = maxval;
  layout->dataOffset = reader.pos;
  return true;
}

bool ReadPnmHeader(const uint8_t* data, size_t headSize, NetpbmLayout* layout,
                   std::string* error) {
  // head[1] was checked by ReadNetpbmHeader to be '5' or '6'.
  const bool rgb = data[1] == '6';
  const char* format = rgb ? "PPM" : "PGM";
  HeaderReader reader{data, std::min(headSize, kMaxHeaderBytes), 2};
  int64_t fields[3];
  static const char* const kNames[3] = {"width", "height", "maxval"};
  for (int i = 0; i < 3; ++i) {
    reader.SkipSpaceAndComments();
    std::string token = reader.Token();
    // The caller passes a Token result to ParseNumber only when it is not at the end. An empty
    // token with bytes left over is rejected by ParseNumber as a bad field.
    if (token.empty() && reader.AtEnd())
      return Fail(error, std::string("truncated ") + format + " header");
    if (!ParseNumber(token, &fields[i])) {
      return Fail(error,
                  std::string("corrupt ") + format + ": bad " + kNames[i] + " '" + token + "'");
    }
  }
  // The header must be followed by exactly one whitespace byte. Any further whitespace is taken to
  // be sample data.
  if (reader.AtEnd() || !std::isspace(reader.Peek())) {
    return Fail(error, std::string("truncated ") + format + " header");
  }
  ++reader.pos;  // the single whitespace byte before the samples
  // Width and height are not checked here; AllocateForData checks them through CheckImageShape.
  if (fields[2] < 1 || fields[2] > 65535) {
    return Fail(error, std::string("corrupt ") + format + ": MAXVAL " + std::to_string(fields[2]));
  }
  layout->width = fields[0];
  layout->height = fields[1];
  layout->channels = rgb ? 3 : 1;
  layout->bitsPerSample = fields[2] > 255 ? 16 : 8;
  layout->name = format;
  layout->maxval = fields[2];
  layout->dataOffset = reader.pos;
  return true;
}

bool ReadPfmHeader(const uint8_t* data, size_t headSize, NetpbmLayout* layout,
                   std::string* error) {
  // "PF" is RGB; "Pf" is grey.
  const int channels = data[1] == 'F' ? 3 : 1;
  HeaderReader reader{data, std::min(headSize, kMaxHeaderBytes), 2};
  int64_t width = 0, height = 0;
  std::string tokens[3];
  for (std::string& token : tokens) {
    reader.SkipSpaceAndComments();
    token = reader.Token();
    // Unlike in P5/P6, any missing token here is reported as a truncated header.
    if (token.empty()) return Fail(error, "truncated PFM header");
  }
  if (!ParseNumber(tokens[0], &width) || !ParseNumber(tokens[1], &height)) {
    return Fail(error, "corrupt PFM: bad size '" + tokens[0] + " " + tokens[1] + "'");
  }
  char* end = nullptr;
  // The scale must be an entire, finite, non-zero number. Only its sign is used. For example,
  // "-1.0" means little-endian.
  double scale = std::strtod(tokens[2].c_str(), &end);
  if (end != tokens[2].c_str() + tokens[2].size() || !std::isfinite(scale) || scale == 0.0) {
    return Fail(error, "corrupt PFM: bad scale '" + tokens[2] + "' (must be a non-zero number)");
  }
  if (reader.AtEnd() || !std::isspace(reader.Peek())) return Fail(error, "truncated PFM header");
  ++reader.pos;
  layout->width = width;
  layout->height = height;
  layout->channels = channels;
  layout->bitsPerSample = 32;
  layout->name = "PFM";
  layout->pfm = true;
  layout->littleEndian = scale < 0;
  layout->dataOffset = reader.pos;
  return true;
}

bool WriteText(ByteSink* sink, const std::string& text) {
  return SinkWrite(sink, text.data(), text.size());
}

// Samples that need their byte order changed go out through a scratch block of this size.
constexpr size_t kScratchBytes = size_t(1) << 20;

// 8-bit samples go out unchanged. 16-bit samples are converted from host order to big-endian.
bool WriteIntegerSamples(ByteSink* sink, const FileImage& image) {
  if (image.bitsPerSample == 8)
    return SinkWrite(sink, image.samples.data(), image.samples.size());
  // Both 1 MiB and a 16-bit sample buffer are even in size, so every piece holds whole samples.
  // For an empty image the loop below does not run.
  std::vector<uint8_t> scratch(std::min(kScratchBytes, image.samples.size()));
  for (size_t at = 0; at < image.samples.size(); at += scratch.size()) {
    const size_t piece = std::min(scratch.size(), image.samples.size() - at);
    for (size_t i = 0; i < piece; i += 2) {
      uint16_t v;
      std::memcpy(&v, image.samples.data() + at + i, 2);
      StoreBigEndian16(scratch.data() + i, v);
    }
    if (!SinkWrite(sink, scratch.data(), piece)) return false;
  }
  return true;
}

// PFM rows go bottom to top, little-endian, as many rows to a scratch block as fit.
bool WriteFloatSamples(ByteSink* sink, const FileImage& image) {
  const size_t rowBytes = FileRowBytes(image);
  // Always at least one row per block. For example, a 1000-pixel RGB float row is 12000 bytes,
  // giving 87 rows per block.
  const size_t rowsPerBlock = std::max<size_t>(1, kScratchBytes / rowBytes);
  // The block never has more rows than the image.
  std::vector<uint8_t> scratch(std::min(rowsPerBlock, size_t(image.height)) * rowBytes);
  size_t filled = 0;
  for (int32_t row = 0; row < image.height; ++row) {
    // Row 0 of the output is the image's bottom row.
    const uint8_t* source = image.samples.data() + size_t(image.height - 1 - row) * rowBytes;
    uint8_t* target = scratch.data() + filled;
    for (size_t i = 0; i < rowBytes; i += 4) {
      uint32_t bits;
      std::memcpy(&bits, source + i, 4);
      // Writes the float's bits low byte first, whatever the host order. This matches the "-1.0"
      // scale in the header.
      for (int b = 0; b < 4; ++b) target[i + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    filled += rowBytes;
    // A block is written when full, and the last, possibly partial block is written after the
    // final row.
    if (filled == scratch.size() || row + 1 == image.height) {
      if (!SinkWrite(sink, scratch.data(), filled)) return false;
      filled = 0;
    }
  }
  return true;
}

bool AppendToVector(void* context, const void* data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* from = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), from, from + size);
  // Growing the vector cannot fail here, so the sink never reports a write error.
  return true;
}

}  // namespace

bool ReadNetpbmHeader(const uint8_t* head, size_t headSize, uint64_t fileSize,
                      NetpbmLayout* layout, std::string* error) {
  *layout = NetpbmLayout();
  // The file must start with 'P', a variant character, and a whitespace byte. headSize of at least
  // 3 guards head[1] and head[2] in the readers.
  if (headSize < 3 || head[0] != 'P' || !std::isspace(head[2]))
    return Fail(error, "not a PAM, PGM, PPM or PFM file");
  switch (head[1]) {
    case '7': return ReadPamHeader(head, headSize, fileSize, layout, error);
    case '5':
    case '6': return ReadPnmHeader(head, headSize, layout, error);
    case 'F':
    case 'f': return ReadPfmHeader(head, headSize, layout, error);
    default: return Fail(error, "unsupported netpbm variant P" + std::string(1, char(head[1])));
  }
}

bool AllocateNetpbmImage(const NetpbmLayout& layout, uint64_t fileSize, FileImage* image,
                         std::string* error) {
  // Becomes zero instead of wrapping when the data offset lies past the end of the file.
  const uint64_t available = fileSize - std::min<uint64_t>(fileSize, layout.dataOffset);
  return AllocateForData(image, layout.width, layout.height, layout.channels,
                         layout.bitsPerSample, size_t(FileSampleBytes(layout.bitsPerSample)),
                         available, layout.name, error);
}

void FinishNetpbmSamples(const NetpbmLayout& layout, FileImage* image) {
  if (layout.pfm)
    FinishFloatSamples(layout.littleEndian, image);
  else
    FinishIntegerSamples(layout.maxval, image);
}

// The steps must run in this order: the header is read, the allocation checks that enough bytes
// follow it, the raw bytes are copied in, and then they are converted in place.
bool DecodeNetpbm(const uint8_t* data, size_t size, FileImage* image, std::string* error) {
  NetpbmLayout layout;
  // The whole buffer serves both as header bytes and as the file size.
  if (!ReadNetpbmHeader(data, size, size, &layout, error)) return false;
  FileImage decoded;
  if (!AllocateNetpbmImage(layout, size, &decoded, error)) return false;
  // AllocateNetpbmImage has already checked that at least this many bytes follow dataOffset.
  // Trailing bytes are ignored.
  std::memcpy(decoded.samples.data(), data + layout.dataOffset, decoded.samples.size());
  FinishNetpbmSamples(layout, &decoded);
  *image = std::move(decoded);
  return true;
}


bool CheckNetpbmEncodable(ImageFileFormat format, const FileImage& image, std::string* error) {
  if (format == ImageFileFormat::kPfm) {
    if (image.bitsPerSample != 32)
      return Fail(error, "PFM stores 32-bit float samples (convert with --depth 32)");
    // PFM has no alpha, so only 1 or 3 channels are accepted.
    if (image.channels != 1 && image.channels != 3) {
      return Fail(error, "PFM stores grey or RGB without alpha; this image has " +
                             std::to_string(image.channels) + " channels");
    }
    return true;
  }
  const char* name = ImageFormatName(format);
  if (image.bitsPerSample == 32) {
    return Fail(error,
                std::string(name) +
                    " stores 8 or 16-bit samples, not 32-bit float (convert with --depth 8 or 16)");
  }
  // PAM takes any channel count. Any other integer format that is not PGM must have exactly 3
  // channels.
  if (format != ImageFileFormat::kPam) {
    const int wanted = format == ImageFileFormat::kPgm ? 1 : 3;
    if (image.channels != wanted) {
      return Fail(error, std::string(name) + " stores " + (wanted == 1 ? "grey" : "RGB") +
                             " without alpha; this image has " + std::to_string(image.channels) +
                             " channels (use .pam)");
    }
  }
  return true;
}

bool WriteNetpbm(ImageFileFormat format, const FileImage& image, ByteSink* sink,
                 std::string* error) {
  // Checked again here because WriteNetpbm can be called without EncodeNetpbm.
  if (!CheckNetpbmEncodable(format, image, error)) return false;
  const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
  bool ok;
  if (format == ImageFileFormat::kPfm) {
    const std::string header =
        std::string(image.channels == 3 ? "PF" : "Pf") + "\n" + size + "\n-1.0\n";
    ok = WriteText(sink, header) && WriteFloatSamples(sink, image);
  } else {
    // Samples are always written at full range, so the maxval is 65535 or 255 and never the maxval
    // the file was read with.
    const std::string maxval = image.bitsPerSample == 16 ? "65535" : "255";
    std::string header;
    if (format == ImageFileFormat::kPam) {
      static const char* const kTupleTypes[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                                 "RGB_ALPHA"};
      header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
               std::to_string(image.height) + "\nDEPTH " + std::to_string(image.channels) +
               "\nMAXVAL " + maxval + "\nTUPLTYPE " + kTupleTypes[image.channels] + "\nENDHDR\n";
    } else {
      header = std::string(format == ImageFileFormat::kPgm ? "P5" : "P6") + "\n" + size + "\n" +
               maxval + "\n";
    }
    // If the header write fails, the samples are not written. Both failures give the same message.
    ok = WriteText(sink, header) && WriteIntegerSamples(sink, image);
  }
  if (!ok) return Fail(error, "write failed (disk full?)");
  return true;
}

bool EncodeNetpbm(ImageFileFormat format, const FileImage& image, std::vector<uint8_t>* out,
                  std::string* error) {
  if (!CheckNetpbmEncodable(format, image, error)) return false;
  // Reserves room for the samples plus a header, which is well under 128 bytes. The output is
  // appended after whatever out already holds.
  out->reserve(out->size() + image.samples.size() + 128);
  ByteSink sink = MakeSink(AppendToVector, out);
  return WriteNetpbm(format, image, &sink, error);
}

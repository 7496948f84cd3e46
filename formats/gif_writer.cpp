// GIF89a writer: literal-only LZW at a fixed 5-bit code width.
#include "formats/gif_writer.h"

namespace {

constexpr int kMinimumCodeSize = 4;  // 16 colours
constexpr uint32_t kClearCode = 1u << kMinimumCodeSize;
constexpr uint32_t kEndCode = kClearCode + 1;
constexpr int kCodeWidth = kMinimumCodeSize + 1;
// A decoder adds one dictionary entry per code after the first following a clear; it
// widens its codes when the next entry reaches 32. Clearing after 12 literals keeps the
// entries below 30, clear of any decoder's early-change rule.
constexpr int kLiteralsPerClear = 12;

bool WriteLE16(ByteSink* sink, uint32_t value) {
  const uint8_t bytes[2] = {uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF)};
  return SinkWrite(sink, bytes, 2);
}

// Codes packed least significant bit first into sub-blocks of at most 255 bytes.
struct CodePacker {
  ByteSink* sink;
  uint8_t block[255];
  int blockCount;
  uint32_t bits;
  int bitCount;
};

void FlushBlock(CodePacker* packer) {
  if (packer->blockCount == 0) return;
  SinkWriteU8(packer->sink, uint8_t(packer->blockCount));
  SinkWrite(packer->sink, packer->block, size_t(packer->blockCount));
  packer->blockCount = 0;
}

void PutByte(CodePacker* packer, uint8_t byte) {
  packer->block[packer->blockCount++] = byte;
  if (packer->blockCount == 255) FlushBlock(packer);
}

void PutCode(CodePacker* packer, uint32_t code) {
  packer->bits |= code << packer->bitCount;
  packer->bitCount += kCodeWidth;
  while (packer->bitCount >= 8) {
    PutByte(packer, uint8_t(packer->bits & 0xFF));
    packer->bits >>= 8;
    packer->bitCount -= 8;
  }
}

}  // namespace

bool WriteGif(ByteSink* sink, const uint8_t* indices, int32_t width, int32_t height,
              const uint8_t palette[kGifPaletteSize * 3]) {
  if (!indices || width < 1 || height < 1 || width > 65535 || height > 65535) return false;
  SinkWrite(sink, "GIF89a", 6);
  WriteLE16(sink, uint32_t(width));
  WriteLE16(sink, uint32_t(height));
  // Global table present, 4 bits of colour resolution, 2^(3 + 1) entries.
  SinkWriteU8(sink, 0x80 | (3 << 4) | 3);
  SinkWriteU8(sink, 0);  // background colour
  SinkWriteU8(sink, 0);  // no aspect ratio
  SinkWrite(sink, palette, kGifPaletteSize * 3);

  SinkWriteU8(sink, 0x2C);
  WriteLE16(sink, 0);
  WriteLE16(sink, 0);
  WriteLE16(sink, uint32_t(width));
  WriteLE16(sink, uint32_t(height));
  SinkWriteU8(sink, 0);  // no local table, not interlaced

  SinkWriteU8(sink, kMinimumCodeSize);
  CodePacker packer = {};
  packer.sink = sink;
  const int64_t count = int64_t(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    if (i % kLiteralsPerClear == 0) PutCode(&packer, kClearCode);
    PutCode(&packer, indices[i] & (kGifPaletteSize - 1));
  }
  PutCode(&packer, kEndCode);
  if (packer.bitCount > 0) PutByte(&packer, uint8_t(packer.bits & 0xFF));
  FlushBlock(&packer);
  SinkWriteU8(sink, 0);     // block terminator
  SinkWriteU8(sink, 0x3B);  // trailer
  return SinkOk(sink);
}

// GIF89a writer for small palette pictures (the catalogue's frame images).
//
// Layout: "GIF89a", logical screen (width, height little-endian 16-bit, a global colour
// table of 16 RGB entries), one image descriptor covering the screen, LZW data with a
// minimum code size of 4, trailer 0x3B. No transparency, no extension blocks.
//
// The LZW stream sends every pixel as a literal and a clear code after each dozen
// codes, so the code width stays at 5 bits: no compression, but no dictionary to get
// wrong either, and any decoder reads it.
#pragma once

#include <cstdint>

#include "formats/byte_sink.h"

constexpr int kGifPaletteSize = 16;

// `indices` holds width x height palette indices (0..15), rows top to bottom;
// `palette` holds 16 RGB triples. Returns whether the sink took everything.
bool WriteGif(ByteSink* sink, const uint8_t* indices, int32_t width, int32_t height,
              const uint8_t palette[kGifPaletteSize * 3]);

// Windows picture files written from canvases: BMP (8-bit palettised and 24-bit), ICO
// and CUR. Everything is little-endian, as Windows reads it.
//
//   BMP  14-byte file header ("BM", file size, 0, offset of the pixels),
//        40-byte BITMAPINFOHEADER (height positive: rows stored bottom-up),
//        for 8 bits 256 palette entries of B, G, R, 0, then the rows, each padded
//        to a multiple of 4 bytes.
//   ICO  6-byte directory (0, type 1, count), 16 bytes per image (width, height,
//        0 colours, 0, planes 1, 32 bits, byte count, offset), then per image a
//        BITMAPINFOHEADER with twice the height, the B, G, R, A rows bottom-up and the
//        1-bit AND mask (1 = transparent), rows padded to 4 bytes.
//   CUR  the same directory with type 2, and the hot spot in place of planes and bit
//        count; one monochrome image: header, a black and a white palette entry, the
//        1-bit XOR (colour) rows and the AND mask.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/artwork/canvas.h"

typedef std::vector<uint8_t> Bytes;

// A picture reduced to at most 256 colours.
struct PalettedImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> indices;   // row by row from the top
};

// Median cut over the picture's colours, then every pixel to its nearest entry. An
// opaque picture with 256 colours or fewer keeps them exactly.
PalettedImage ReduceTo256Colours(const Canvas& canvas);
// The picture as it will look once shipped.
Canvas ExpandPalette(const PalettedImage& image);

Bytes EncodeBmp8(const PalettedImage& image);
// Opaque pictures only: the alpha is dropped.
Bytes EncodeBmp24(const Canvas& canvas);
// Square pictures, largest first, each stored as 32-bit with its AND mask.
Bytes EncodeIcon(const std::vector<Canvas>& sizes);
// Pixels with alpha below one half are transparent; the rest are white when light,
// black when dark.
Bytes EncodeMonochromeCursor(const Canvas& picture, int hotX, int hotY);

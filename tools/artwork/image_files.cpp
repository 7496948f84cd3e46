// BMP, ICO and CUR encoders and the colour reduction of the 8-bit pictures.
#include "tools/artwork/image_files.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Turns canvases into Windows BMP, ICO and CUR file bytes, and reduces a canvas to a 256-entry
// palette by median cut. ReduceTo256Colours counts the opaque RGB values, splits them into boxes,
// averages each box into a palette entry and maps every pixel to its nearest entry. EncodeBmp8
// writes that result and ExpandPalette turns it back into a canvas. The encoders share
// little-endian Put16 and Put32, RowBytes and PutInfoHeader, and every format stores its rows
// bottom-up. ToByte clamps to 0..1 before rounding, so 0.5 gives 128.
uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; alpha is dropped, so a
// transparent pixel counts by its straight colour.
uint32_t OpaqueRgb(const Canvas& canvas, int x, int y) {
  const Colour c = StraightColour(canvas, x, y);
  return uint32_t(ToByte(c.r)) << 16 | uint32_t(ToByte(c.g)) << 8 | ToByte(c.b);
}

// Channel 0 is red and 2 is blue; for example, Channel(0x336699, 1) shifts by 8 and gives 0x66.
int Channel(uint32_t rgb, int channel) { return int(rgb >> (16 - 8 * channel)) & 255; }

void Put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Each row is padded to whole 32-bit words: 13 pixels at 24 bits take (312 + 31) / 32 = 10 words,
// which is 40 bytes.
int RowBytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

// Writes the 40-byte info header. Icons and cursors pass twice the height, because the colour rows
// and the mask rows are stacked in one image.
void PutInfoHeader(Bytes& out, int width, int storedHeight, int bits, uint32_t imageSize,
                   uint32_t coloursUsed) {
  Put32(out, 40);
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(storedHeight));
  Put16(out, 1);
  Put16(out, uint32_t(bits));
  Put32(out, 0);  // uncompressed
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dots per inch
  Put32(out, 2835);
  Put32(out, coloursUsed);
  Put32(out, 0);
}

// The pixel data starts after the 14-byte file header, the 40-byte info header and 4 bytes per
// palette entry: 1078 with 256 entries, 54 with none.
Bytes BmpFile(int width, int height, int bits, const std::vector<uint32_t>& palette,
              const Bytes& rows) {
  Bytes out;
  const uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + uint32_t(rows.size()));
  Put32(out, 0);
  Put32(out, offset);
  PutInfoHeader(out, width, height, bits, uint32_t(rows.size()), uint32_t(palette.size()));
  for (uint32_t rgb : palette) Put32(out, rgb);  // B, G, R, 0 in file order
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// The 1-bit rows of a mask, bottom-up.
Bytes MaskRows(const Canvas& canvas, bool (*bit)(const Canvas&, int, int)) {
  // Pixel x sets bit 0x80 >> (x % 8) of byte x / 8, so the leftmost pixel is the most significant
  // bit; row y is stored at height - 1 - y.
  const int stride = RowBytes(canvas.width, 1);
  Bytes rows(size_t(stride) * size_t(canvas.height), 0);
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x)
      if (bit(canvas, x, y))
        rows[size_t(canvas.height - 1 - y) * size_t(stride) + size_t(x / 8)] |=
            uint8_t(0x80 >> (x % 8));
  return rows;
}

// Alpha below one half counts as transparent.
bool Transparent(const Canvas& c, int x, int y) { return At(c, x, y).a < 0.5f; }

// A pixel is light when its straight channels average above one half; transparent pixels are never
// light, so their colour bit stays 0.
bool LightAndOpaque(const Canvas& c, int x, int y) {
  const Colour s = StraightColour(c, x, y);
  return !Transparent(c, x, y) && s.r + s.g + s.b > 1.5f;
}

struct WeightedColour {
  uint32_t rgb;
  uint32_t count;
};

// One entry of a median-cut run: a range of the colour table and its widest channel.
struct ColourBox {
  size_t begin, end;
  int channel;  // 0 red, 1 green, 2 blue
  int range;    // that channel's spread, -1 when the box holds one colour
};

// A box with fewer than two colours keeps a range of -1, so the split loop never picks it. On a
// tie, the first channel checked (red) wins.
ColourBox MakeColourBox(const std::vector<WeightedColour>& colours, size_t begin, size_t end) {
  ColourBox box{begin, end, 0, -1};
  if (end - begin < 2) return box;
  for (int channel = 0; channel < 3; ++channel) {
    int low = 255, high = 0;
    for (size_t i = begin; i < end; ++i) {
      low = std::min(low, Channel(colours[i].rgb, channel));
      high = std::max(high, Channel(colours[i].rgb, channel));
    }
    if (high - low > box.range) {
      box.range = high - low;
      box.channel = channel;
    }
  }
  return box;
}

}  // namespace

PalettedImage ReduceTo256Colours(const Canvas& canvas) {
  std::map<uint32_t, uint32_t> histogram;
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) ++histogram[OpaqueRgb(canvas, x, y)];
  std::vector<WeightedColour> colours;
  for (const auto& entry : histogram) colours.push_back({entry.first, entry.second});

  // Split the box with the widest spread of any channel at its weighted median, until
  // there are 256 boxes or every box holds one colour. Wide spread first keeps small
  // accents (few pixels, distinct hue) from being swallowed by the large grey areas.
  std::vector<ColourBox> boxes{MakeColourBox(colours, 0, colours.size())};
  // The loop stops at 256 boxes, or earlier when every box holds one colour. Because the colours
  // are distinct, a box of two or more always has a range above 0.
  while (boxes.size() < 256) {
    size_t widest = 0;
    for (size_t b = 1; b < boxes.size(); ++b)
      if (boxes[b].range > boxes[widest].range) widest = b;
    const ColourBox box = boxes[widest];
    if (box.range <= 0) break;
    // Only the chosen box's slice is sorted, and the boxes cover disjoint ranges, so the other
    // boxes keep their contents.
    std::stable_sort(colours.begin() + long(box.begin), colours.begin() + long(box.end),
                     [&box](const WeightedColour& a, const WeightedColour& b) {
                       return Channel(a.rgb, box.channel) < Channel(b.rgb, box.channel);
                     });
    uint64_t total = 0, running = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
    // The split is the first index at which the running weight reaches half the total. The i + 1 <
    // end bound keeps both halves non-empty: counts 5, 1, 1 stop at i = 0 (10 >= 7), which splits
    // {5} from {1, 1}.
    size_t split = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      running += colours[i].count;
      split = i + 1;
      if (running * 2 >= total) break;
    }
    boxes[widest] = MakeColourBox(colours, box.begin, split);
    boxes.push_back(MakeColourBox(colours, split, box.end));
  }

  PalettedImage image;
  image.width = canvas.width;
  image.height = canvas.height;
  for (const ColourBox& box : boxes) {
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      // Each channel is a pixel-weighted mean; adding count / 2 before the division rounds it to
      // the nearest value.
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t(Channel(colours[i].rgb, c)) * colours[i].count;
      count += colours[i].count;
    }
    uint32_t rgb = 0;
    // A box is never empty, but a black entry is a safer answer than a division by zero.
    for (int c = 0; c < 3; ++c)
      rgb = rgb << 8 | uint32_t(count ? (sum[c] + count / 2) / count : 0);
    image.palette.push_back(rgb);
  }
  // Unused entries stay black; Windows ignores them.
  image.palette.resize(256, 0);

  // Each distinct colour is matched by squared RGB distance against the real box entries only, not
  // the black padding, so it may land on a neighbouring box's mean. On a tie the lower index wins.
  std::map<uint32_t, uint8_t> nearest;
  for (const WeightedColour& colour : colours) {
    int best = 0, bestDistance = 1 << 30;
    for (size_t p = 0; p < boxes.size(); ++p) {
      int distance = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = Channel(colour.rgb, c) - Channel(image.palette[p], c);
        distance += d * d;
      }
      if (distance < bestDistance) {
        bestDistance = distance;
        best = int(p);
      }
    }
    nearest[colour.rgb] = uint8_t(best);
  }
  image.indices.resize(size_t(canvas.width) * size_t(canvas.height));
  // Every key looked up here is in the map, because the histogram was built with the same
  // OpaqueRgb call.
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x)
      image.indices[size_t(y) * size_t(canvas.width) + size_t(x)] =
          nearest[OpaqueRgb(canvas, x, y)];
  return image;
}

// Rebuilds an opaque canvas from the reduced colours, so pictures can be painted over the
// background as it looks once it is reduced.
Canvas ExpandPalette(const PalettedImage& image) {
  Canvas canvas = MakeCanvas(image.width, image.height);
  for (size_t i = 0; i < image.indices.size(); ++i) {
    const uint32_t rgb = image.palette[image.indices[i]];
    canvas.pixels[i] = Hex(rgb);
  }
  return canvas;
}

Bytes EncodeBmp8(const PalettedImage& image) {
  const int stride = RowBytes(image.width, 8);
  Bytes rows(size_t(stride) * size_t(image.height), 0);
  // Each index row goes to row height - 1 - y; the padding bytes stay zero.
  for (int y = 0; y < image.height; ++y)
    std::copy_n(image.indices.begin() + long(y) * image.width, image.width,
                rows.begin() + long(image.height - 1 - y) * stride);
  return BmpFile(image.width, image.height, 8, image.palette, rows);
}

Bytes EncodeBmp24(const Canvas& canvas) {
  const int stride = RowBytes(canvas.width, 24);
  Bytes rows(size_t(stride) * size_t(canvas.height), 0);
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const uint32_t rgb = OpaqueRgb(canvas, x, y);
      // BMP stores 24-bit pixels as blue, green, red.
      uint8_t* pixel = &rows[size_t(canvas.height - 1 - y) * size_t(stride) + size_t(x) * 3];
      pixel[0] = uint8_t(rgb);
      pixel[1] = uint8_t(rgb >> 8);
      pixel[2] = uint8_t(rgb >> 16);
    }
  return BmpFile(canvas.width, canvas.height, 24, {}, rows);
}

// Each size becomes 32-bit BGRA rows followed by a 1-bit mask that is set where alpha is below one
// half. Then comes the 6-byte directory header with one 16-byte entry per size, and each entry's
// offset counts past all the entries: with two sizes, the first image starts at byte 38.
Bytes EncodeIcon(const std::vector<Canvas>& sizes) {
  std::vector<Bytes> images;
  for (const Canvas& canvas : sizes) {
    Bytes colour;
    for (int y = canvas.height - 1; y >= 0; --y)
      for (int x = 0; x < canvas.width; ++x) {
        // The straight channels go into the file; alpha is stored as its own byte.
        const Colour c = StraightColour(canvas, x, y);
        colour.push_back(ToByte(c.b));
        colour.push_back(ToByte(c.g));
        colour.push_back(ToByte(c.r));
        colour.push_back(ToByte(c.a));
      }
    const Bytes mask = MaskRows(canvas, Transparent);
    Bytes image;
    PutInfoHeader(image, canvas.width, canvas.height * 2, 32,
                  uint32_t(colour.size() + mask.size()), 0);
    image.insert(image.end(), colour.begin(), colour.end());
    image.insert(image.end(), mask.begin(), mask.end());
    images.push_back(image);
  }
  Bytes out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, uint32_t(images.size()));
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(uint8_t(sizes[i].width));  // 0 would mean 256
    out.push_back(uint8_t(sizes[i].height));
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, uint32_t(images[i].size()));
    Put32(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// Writes a single-image cursor. A colour bit of 1 picks the white palette entry, and a mask bit of
// 1 marks a transparent pixel, whose colour bit is always 0.
Bytes EncodeMonochromeCursor(const Canvas& picture, int hotX, int hotY) {
  const Bytes colour = MaskRows(picture, LightAndOpaque);
  const Bytes mask = MaskRows(picture, Transparent);
  Bytes image;
  PutInfoHeader(image, picture.width, picture.height * 2, 1,
                uint32_t(colour.size() + mask.size()), 2);
  Put32(image, 0x000000);
  Put32(image, 0xFFFFFF);
  image.insert(image.end(), colour.begin(), colour.end());
  image.insert(image.end(), mask.begin(), mask.end());

  Bytes out;
  Put16(out, 0);
  // Type 2 marks a cursor file, as 1 marks an icon in EncodeIcon.
  Put16(out, 2);
  Put16(out, 1);
  out.push_back(uint8_t(picture.width));
  out.push_back(uint8_t(picture.height));
  out.push_back(2);  // colours in the palette
  out.push_back(0);
  // In a cursor entry the two fields an icon uses for planes and bit count hold the hot spot
  // instead.
  Put16(out, uint32_t(hotX));
  Put16(out, uint32_t(hotY));
  Put32(out, uint32_t(image.size()));
  // The one image follows the 6-byte header and its single 16-byte entry.
  Put32(out, 6 + 16);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

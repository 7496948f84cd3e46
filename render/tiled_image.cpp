// Tiled multi-level images: layout, tiles, loading level 0 from the host and the 6 x 6
// reduction that builds the smaller levels on the worker pool.
#include "render/tiled_image.h"

#include <cstdlib>
#include <cstring>

#include "glue/glue_blend.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "render/worker_pool.h"
#include "settings/random_draw.h"
#include "settings/settings_record.h"

namespace {

// A table larger than this cannot be addressed by 32-bit tile numbers; no host image
// comes near it (it would be about 2 * 10^11 pixels).
constexpr int64_t kMaxTiles = 0x7fffffff / int64_t(sizeof(ImageTile));

float FullRangeOf(int32_t format) {
  switch (format) {
    case kTiledGrey8:
    case kTiledRgba8:
      return 255.0f;
    case kTiledGrey16:
    case kTiledRgba16:
      return 32768.0f;
    default:
      return 1.0f;
  }
}

int32_t ChannelsOf(int32_t format) {
  switch (format) {
    case kTiledRgba8:
    case kTiledRgba16:
    case kTiledRgbaFloat:
      return 4;
    case kTiledRgb16:
      return 3;
    default:
      return 1;
  }
}

int32_t gAllocationsBeforeFailure = -1;  // test hook; -1: never fail

WorkBuffer AllocateImageMemory(size_t bytes) {
  if (gAllocationsBeforeFailure == 0) return {nullptr, nullptr};
  if (gAllocationsBeforeFailure > 0) --gAllocationsBeforeFailure;
  return WorkBufferAlloc(bytes);
}

int32_t HalfUp(int32_t size) {
  int32_t half = size / 2 + (size & 1);
  // Odd sizes above 2 are evened so that every level halves cleanly into the next.
  if ((half & 1) && half > 2) ++half;
  return half;
}

}  // namespace

int32_t TiledBytesPerPixel(int32_t format) {
  switch (format) {
    case kTiledGrey8:
    case kTiledPalette8:
      return 1;
    case kTiledGrey16:
    case kTiledChannel16:
      return 2;
    case kTiledRgba8:
    case kTiledGreyFloat:
      return 4;
    case kTiledRgb16:
      return 6;
    case kTiledRgba16:
      return 8;
    case kTiledRgbaFloat:
      return 16;
    default:
      return 0;
  }
}

int32_t TiledLevelSizes(int32_t width, int32_t height, int32_t* widths, int32_t* heights) {
  int32_t highest = 0;
  int32_t w = width > 0 ? width : 0;
  int32_t h = height > 0 ? height : 0;
  for (int k = 0; k < kTiledMaxLevels; ++k) {
    widths[k] = w;
    heights[k] = h;
    if (w > 0 && h > 0) highest = k;
    if (w == 1 && h == 1) {
      w = h = 0;  // nothing comes after the single pixel
    } else if (w > 0 && h > 0) {
      w = HalfUp(w);
      h = HalfUp(h);
    }
  }
  return highest;
}

void TiledImageFailAllocationsAfter(int32_t count) { gAllocationsBeforeFailure = count; }

void FreeTiledImage(TiledImage* image) {
  if (!image) return;
  if (image->tiles) {
    for (int32_t i = 0; i < image->tileCount; ++i) WorkBufferFree(&image->tiles[i].buffer);
  }
  WorkBufferFree(&image->tileTable);
  image->tiles = nullptr;
  image->tileCount = 0;
  image->totalBytes = 0;
  image->loadState = kTiledEmpty;
  image->valid = 0;
}

bool NewTiledImage(TiledImage* image, int32_t width, int32_t height, int32_t format,
                   int32_t pyramidRequest, TiledClearing clearing) {
  if (!image) return false;
  FreeTiledImage(image);
  *image = TiledImage{};
  const int32_t bytesPerPixel = TiledBytesPerPixel(format);
  if (width < 1 || height < 1 || bytesPerPixel == 0) return false;

  int32_t widths[kTiledMaxLevels];
  int32_t heights[kTiledMaxLevels];
  int32_t highest = TiledLevelSizes(width, height, widths, heights);
  if (pyramidRequest == kTiledNoPyramid) highest = 0;  // the other levels are never made

  int64_t tileCount = 0;
  for (int k = 0; k <= highest; ++k) {
    TiledLevel& l = image->levels[k];
    l.width = widths[k];
    l.height = heights[k];
    l.lastX = l.width - 1;
    l.lastY = l.height - 1;
    l.lastXf = float(l.lastX);
    l.lastYf = float(l.lastY);
    l.inverseWidth = 1.0f / float(l.width);
    l.inverseHeight = 1.0f / float(l.height);
    const int64_t perRow = (int64_t(l.width) + kImageTileSide - 1) / kImageTileSide;
    const int64_t rows = (int64_t(l.height) + kImageTileSide - 1) / kImageTileSide;
    if (tileCount + perRow * rows > kMaxTiles) return false;
    l.firstTile = int32_t(tileCount);
    l.tilesPerRow = int32_t(perRow);
    tileCount += perRow * rows;
    l.lastTile = int32_t(tileCount - 1);
  }

  image->tileTable = AllocateImageMemory(size_t(tileCount) * sizeof(ImageTile));
  if (!image->tileTable.memory) return false;
  // Host buffers come uncleared; an all-zero table is what FreeTiledImage expects of
  // tiles not yet allocated.
  std::memset(image->tileTable.memory, 0, size_t(tileCount) * sizeof(ImageTile));
  image->tiles = static_cast<ImageTile*>(image->tileTable.memory);
  image->tileCount = int32_t(tileCount);

  for (int k = 0; k <= highest; ++k) {
    const TiledLevel& l = image->levels[k];
    for (int32_t t = l.firstTile; t <= l.lastTile; ++t) {
      ImageTile& tile = image->tiles[t];
      const int32_t index = t - l.firstTile;
      tile.top = (index / l.tilesPerRow) * kImageTileSide;
      tile.left = (index % l.tilesPerRow) * kImageTileSide;
      tile.rows = l.height - tile.top < kImageTileSide ? l.height - tile.top : kImageTileSide;
      const size_t bytes = size_t(kImageTileSide) * size_t(tile.rows) * size_t(bytesPerPixel);
      tile.buffer = AllocateImageMemory(bytes);
      if (!tile.buffer.memory) {
        FreeTiledImage(image);
        return false;
      }
      if (tile.buffer.hostId && clearing == kTiledZeroed) std::memset(tile.buffer.memory, 0, bytes);
      image->totalBytes += int64_t(bytes);
    }
  }

  image->highestLevel = highest;
  image->highestLevelLess3 = highest > 3 ? highest - 3 : 0;
  image->format = format;
  image->bytesPerPixel = bytesPerPixel;
  image->channels = ChannelsOf(format);
  image->bytesPerChannel = bytesPerPixel / image->channels;
  image->pyramidRequest = pyramidRequest;
  image->loadState = kTiledEmpty;
  image->fullRange = FullRangeOf(format);
  image->inverseFullRange = 1.0f / image->fullRange;
  image->heightOverWidth = float(height) / float(width);
  image->widthOverHeight = float(width) / float(height);
  image->halfOverWidth = 0.5f / float(width);
  image->halfOverHeight = 0.5f / float(height);
  image->aspectX = width >= height ? image->widthOverHeight : 1.0f;
  image->aspectY = width >= height ? 1.0f : image->heightOverWidth;
  image->randomPhase = float(RandomDraw()) * 37.3453297f;
  image->state = nullptr;
  image->valid = 1;
  return true;
}

// ---- loading level 0 from the host ---------------------------------------------------

namespace {

// Stores one row of host colours (0..1, floats unscaled) in the image's format.
void StoreHostRow(TiledImage* image, const ImageTile& tile, int32_t row, const Colour* colours,
                  int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(tile.buffer.memory) +
                 int64_t(row) * kImageTileSide * image->bytesPerPixel;
  for (int32_t i = 0; i < count; ++i) {
    const Colour& c = colours[i];
    switch (image->format) {
      case kTiledRgba8: {
        const uint32_t word = uint32_t(FloatToSample(c.red, 255)) << 24 |
                              uint32_t(FloatToSample(c.green, 255)) << 16 |
                              uint32_t(FloatToSample(c.blue, 255)) << 8 |
                              uint32_t(FloatToSample(c.alpha, 255));
        std::memcpy(out + i * 4, &word, 4);
        break;
      }
      case kTiledRgba16: {
        const uint16_t samples[4] = {
            uint16_t(FloatToSample(c.red, 32768)), uint16_t(FloatToSample(c.green, 32768)),
            uint16_t(FloatToSample(c.blue, 32768)), uint16_t(FloatToSample(c.alpha, 32768))};
        std::memcpy(out + i * 8, samples, 8);
        break;
      }
      default: {
        const float samples[4] = {c.red, c.green, c.blue, c.alpha};
        std::memcpy(out + i * 16, samples, 16);
        break;
      }
    }
  }
}

// The host's samples of one row straight into the image when the host's depth is the
// image's. They are the values the colour round trip of StoreHostRow gives (8-bit samples
// come back as they were, 16-bit ones limited to 32768, floats unchanged), without it.
void StoreHostSamples(TiledImage* image, const ImageTile& tile, int32_t row,
                      const HostPixelLayout& layout, const uint8_t* samples, int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(tile.buffer.memory) +
                 int64_t(row) * kImageTileSide * image->bytesPerPixel;
  const int32_t stride = layout.inSamples;
  const int32_t g = layout.grey ? 0 : 1, b = layout.grey ? 0 : 2, a = layout.inAlpha;
  if (image->format == kTiledRgba8) {
    for (int32_t i = 0; i < count; ++i, samples += stride) {
      const uint32_t word = uint32_t(samples[0]) << 24 | uint32_t(samples[g]) << 16 |
                            uint32_t(samples[b]) << 8 | (a >= 0 ? samples[a] : 255u);
      std::memcpy(out + 4 * i, &word, 4);
    }
  } else if (image->format == kTiledRgba16) {
    for (int32_t i = 0; i < count; ++i, samples += 2 * stride) {
      uint16_t v[4];
      std::memcpy(&v[0], samples, 2);
      std::memcpy(&v[1], samples + 2 * g, 2);
      std::memcpy(&v[2], samples + 2 * b, 2);
      v[3] = 32768;
      if (a >= 0) std::memcpy(&v[3], samples + 2 * a, 2);
      for (uint16_t& s : v) s = s > 32768 ? 32768 : s;
      std::memcpy(out + 8 * i, v, 8);
    }
  } else {
    for (int32_t i = 0; i < count; ++i, samples += 4 * stride) {
      float v[4];
      std::memcpy(&v[0], samples, 4);
      std::memcpy(&v[1], samples + 4 * g, 4);
      std::memcpy(&v[2], samples + 4 * b, 4);
      v[3] = 1.0f;
      if (a >= 0) std::memcpy(&v[3], samples + 4 * a, 4);
      std::memcpy(out + 16 * i, v, 16);
    }
  }
}

}  // namespace

OSErr LoadFromHost(TiledImage* image) {
  if (!image || !image->valid || !HostImageAvailable()) return filterBadParameters;
  // Level 0 is the filtered area at full size, whatever view the dialog shows.
  const HostRequestSnapshot snapshot = TakeHostRequestSnapshot();
  const VRect filter = HostFilterRect();
  const VRect corner = {filter.top, filter.left, filter.top + 1, filter.left + 1};
  // Level 0 is stored as 8-bit, 16-bit or float RGBA by the host's depth; an image of
  // another format keeps its pixels, but the regions are still walked.
  const bool formatMatches = image->format == DepthCode();

  OSErr result = noErr;
  const TiledLevel& level0 = image->levels[0];
  Colour colours[kImageTileSide];
  // A tile's raw samples for the direct path (allocated at the first tile); without
  // them, every pixel goes through colours.
  const int32_t sampleKind =
      image->format == kTiledRgba8 ? 0 : image->format == kTiledRgba16 ? 1 : 2;
  WorkBuffer raw = {nullptr, nullptr};
  size_t rawBytes = 0;
  bool rawTried = false;
  for (int32_t t = level0.firstTile; t <= level0.lastTile; ++t) {
    const ImageTile& tile = image->tiles[t];
    const VRect region = {filter.top + tile.top, filter.left + tile.left,
                          filter.top + tile.top + tile.rows,
                          filter.left + tile.left + kImageTileSide};
    HostRequestRegion(region, kFullSizeView);
    SetHostOutRect(corner);
    SetHostMaskRect(corner);
    result = HostAdvance();
    if (result != noErr) break;
    if (!formatMatches) continue;
    // Columns past the level's right edge are never read (reads clamp), so only the
    // level's own columns are taken, whatever the host does with the rest.
    const int32_t count =
        level0.width - tile.left < kImageTileSide ? level0.width - tile.left : kImageTileSide;
    const HostPixelLayout layout = CurrentPixelLayout();
    const size_t rowBytes =
        size_t(kImageTileSide) * size_t(layout.inSamples) * size_t(layout.bytesPerSample);
    if (layout.kind == sampleKind && !rawTried) {
      rawTried = true;
      raw = WorkBufferAlloc(rowBytes * kImageTileSide);
      rawBytes = raw.memory ? rowBytes * kImageTileSide : 0;
    }
    uint8_t* samples = static_cast<uint8_t*>(raw.memory);
    if (samples && layout.kind == sampleKind && rowBytes * size_t(tile.rows) <= rawBytes &&
        CopyRegionInput(region, kFullSizeView, samples)) {
      for (int32_t row = 0; row < tile.rows; ++row)
        StoreHostSamples(image, tile, row, layout, samples + row * rowBytes, count);
      continue;
    }
    for (int32_t row = 0; row < tile.rows; ++row) {
      for (int32_t i = 0; i < count; ++i) colours[i] = {0, 0, 0, 1};
      HostReadRow(region.left, region.top + row, count, region, kFullSizeView, colours);
      StoreHostRow(image, tile, row, colours, count);
    }
  }
  WorkBufferFree(&raw);
  if (result == noErr) image->loadState = kTiledLevel0Loaded;
  PutBackHostRequestSnapshot(snapshot);
  return result;
}

// ---- the pyramid ---------------------------------------------------------------------

namespace {

// Weights of the 6 x 6 reduction, rows 2y - 2 .. 2y + 3, columns 2x - 2 .. 2x + 3; the
// corners are not sampled. They add up to 1640.
constexpr int32_t kReduceWeights[6][6] = {{0, 1, 4, 4, 1, 0},       {1, 16, 64, 64, 16, 1},
                                          {4, 64, 256, 256, 64, 4}, {4, 64, 256, 256, 64, 4},
                                          {1, 16, 64, 64, 16, 1},   {0, 1, 4, 4, 1, 0}};
// Integer levels are divided by 1630, a slight gain that the clamp absorbs at white;
// the sums are exact, so an integer division truncates exactly.
constexpr int32_t kIntegerReduceDivisor = 1630;
constexpr float kFloatReduceScale = 1.0f / 1640.0f;

// Finished pyramid jobs of the current run (calling thread only).

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

inline int32_t IntegerResult(int32_t sum, int32_t ceiling) {
  const int32_t v = sum / kIntegerReduceDivisor;  // sums of samples are never negative
  return v > ceiling ? ceiling : v;
}

inline float FloatResult(float sum) {
  const float v = sum * kFloatReduceScale;
  if (!(v > 0.0f)) return 0.0f;
  return v > 65535.0f ? 65535.0f : v;
}

// Reduces the pixels of `rect` (level `source` + 1 coordinates) from level `source`.
void ReduceRect(const TiledImage* image, int32_t source, const VRect& rect) {
  const TiledLevel& from = image->levels[source];
  const int32_t bpp = image->bytesPerPixel;
  const int32_t format = image->format;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    // Per source row: the tile row's first tile and the offset of the row in it.
    int32_t rowTile[6];
    int64_t rowOffset[6];
    for (int r = 0; r < 6; ++r) {
      const int32_t sy = Clamp(2 * y - 2 + r, 0, from.lastY);
      rowTile[r] = from.firstTile + (sy / kImageTileSide) * from.tilesPerRow;
      rowOffset[r] = int64_t(sy % kImageTileSide) * kImageTileSide;
    }
    for (int32_t x = rect.left; x < rect.right; ++x) {
      int32_t columnTile[6];
      int32_t columnOffset[6];
      for (int c = 0; c < 6; ++c) {
        const int32_t sx = Clamp(2 * x - 2 + c, 0, from.lastX);
        columnTile[c] = sx / kImageTileSide;
        columnOffset[c] = sx % kImageTileSide;
      }
      int32_t sums[4] = {0, 0, 0, 0};
      float floatSums[4] = {0, 0, 0, 0};
      for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
          const int32_t w = kReduceWeights[r][c];
          if (w == 0) continue;
          const uint8_t* p =
              static_cast<const uint8_t*>(image->tiles[rowTile[r] + columnTile[c]].buffer.memory) +
              (rowOffset[r] + columnOffset[c]) * bpp;
          switch (format) {
            case kTiledGrey8:
              sums[0] += w * p[0];
              break;
            case kTiledRgba8: {
              uint32_t word;
              std::memcpy(&word, p, 4);
              sums[0] += w * int32_t(word >> 24);
              sums[1] += w * int32_t((word >> 16) & 255);
              sums[2] += w * int32_t((word >> 8) & 255);
              sums[3] += w * int32_t(word & 255);
              break;
            }
            case kTiledGreyFloat:
            case kTiledRgbaFloat: {
              float s[4];
              std::memcpy(s, p, size_t(bpp));
              for (int i = 0; i < bpp / 4; ++i) floatSums[i] += float(w) * s[i];
              break;
            }
            default: {  // 16-bit samples: formats 1, 2, 4 and 7
              uint16_t s[4];
              std::memcpy(s, p, size_t(bpp));
              for (int i = 0; i < bpp / 2; ++i) sums[i] += w * int32_t(s[i]);
              break;
            }
          }
        }
      }
      uint8_t* out = TiledPixelAt(image, source + 1, x, y);
      switch (format) {
        case kTiledGrey8:
          out[0] = uint8_t(IntegerResult(sums[0], 255));
          break;
        case kTiledRgba8: {
          const uint32_t word = uint32_t(IntegerResult(sums[0], 255)) << 24 |
                                uint32_t(IntegerResult(sums[1], 255)) << 16 |
                                uint32_t(IntegerResult(sums[2], 255)) << 8 |
                                uint32_t(IntegerResult(sums[3], 255));
          std::memcpy(out, &word, 4);
          break;
        }
        case kTiledGreyFloat:
        case kTiledRgbaFloat: {
          float s[4];
          for (int i = 0; i < bpp / 4; ++i) s[i] = FloatResult(floatSums[i]);
          std::memcpy(out, s, size_t(bpp));
          break;
        }
        default: {
          // Formats 1 and 4 are 15-bit (32768 = 1.0); the plain 16-bit channels of
          // formats 2 and 7 may use the whole range.
          const int32_t ceiling = format == kTiledGrey16 || format == kTiledRgba16 ? 32768 : 65535;
          uint16_t s[4];
          for (int i = 0; i < bpp / 2; ++i) s[i] = uint16_t(IntegerResult(sums[i], ceiling));
          std::memcpy(out, s, size_t(bpp));
          break;
        }
      }
    }
  }
}

// The integer RGBA formats (3 and 4) take a separable route. The weights are
// (a x a) / 16 with a = 1 16 64 64 16 1, less the four corner cells (where a x a is 1):
// sum = (S - corners) / 16 with S the separable sum, exact in integers (S stays below
// 2^31 for 16-bit samples). Rows of horizontal sums are kept in a ring of six, so each
// source row is read once per destination row pair.
constexpr int32_t kReduceSpan = 128;  // destination columns per pass

struct Rgba8Samples {
  static void Load(const uint8_t* p, int32_t s[4]) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    s[0] = int32_t(word >> 24);
    s[1] = int32_t((word >> 16) & 255);
    s[2] = int32_t((word >> 8) & 255);
    s[3] = int32_t(word & 255);
  }
  static void Store(uint8_t* p, const int32_t s[4]) {
    const uint32_t word = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 |
                          uint32_t(s[3]);
    std::memcpy(p, &word, 4);
  }
};

struct Rgba16Samples {
  static void Load(const uint8_t* p, int32_t s[4]) {
    uint16_t v[4];
    std::memcpy(v, p, 8);
    for (int i = 0; i < 4; ++i) s[i] = v[i];
  }
  static void Store(uint8_t* p, const int32_t s[4]) {
    const uint16_t v[4] = {uint16_t(s[0]), uint16_t(s[1]), uint16_t(s[2]), uint16_t(s[3])};
    std::memcpy(p, v, 8);
  }
};

// Horizontal sums of one source row for destination columns x0 .. x0 + count - 1: the
// weighted sum of columns 2x - 2 .. 2x + 3 and the sum of the two outer columns, one
// array per channel so that the loops over columns run several columns at a time.
struct ReduceRowSums {
  int32_t weighted[4][kReduceSpan];
  int32_t outer[4][kReduceSpan];
};

template <class Px>
void SumSourceRow(const TiledImage* image, int32_t source, int32_t sy, int32_t x0, int32_t count,
                  ReduceRowSums* sums) {
  const TiledLevel& from = image->levels[source];
  const int32_t rowTile = from.firstTile + (sy / kImageTileSide) * from.tilesPerRow;
  const int64_t rowOffset = int64_t(sy % kImageTileSide) * kImageTileSide;
  // Source columns 2 x0 - 2 .. 2 (x0 + count) + 1, limited to the level, one run of a
  // tile's row at a time.
  int32_t pixels[4][2 * kReduceSpan + 4];
  const int32_t first = 2 * x0 - 2;
  const int32_t columns = 2 * count + 4;
  for (int32_t i = 0; i < columns;) {
    const int32_t sx = Clamp(first + i, 0, from.lastX);
    // Inside the level the columns run on to the tile's end; outside it one at a time.
    int32_t run = 1;
    if (first + i == sx) {
      const int32_t tileEnd = sx - sx % kImageTileSide + kImageTileSide;
      const int32_t levelEnd = from.lastX + 1;
      const int32_t end = tileEnd < levelEnd ? tileEnd : levelEnd;
      run = end - sx < columns - i ? end - sx : columns - i;
    }
    const uint8_t* p = static_cast<const uint8_t*>(
                           image->tiles[rowTile + sx / kImageTileSide].buffer.memory) +
                       (rowOffset + sx % kImageTileSide) * image->bytesPerPixel;
    for (int32_t r = 0; r < run; ++r, p += image->bytesPerPixel) {
      int32_t s[4];
      Px::Load(p, s);
      for (int ch = 0; ch < 4; ++ch) pixels[ch][i + r] = s[ch];
    }
    i += run;
  }
  for (int ch = 0; ch < 4; ++ch) {
    const int32_t* w = pixels[ch];
    int32_t* weighted = sums->weighted[ch];
    int32_t* outer = sums->outer[ch];
    for (int32_t j = 0; j < count; ++j) {
      // w[2j + 5] of the last j is column 2 count + 3, the last one loaded above.
      // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
      weighted[j] = w[2 * j] + 16 * w[2 * j + 1] + 64 * w[2 * j + 2] + 64 * w[2 * j + 3] +
                    16 * w[2 * j + 4] + w[2 * j + 5];
      outer[j] = w[2 * j] + w[2 * j + 5];
    }
  }
}

template <class Px>
void ReduceRectSeparable(const TiledImage* image, int32_t source, const VRect& rect,
                         int32_t ceiling) {
  const TiledLevel& from = image->levels[source];
  ReduceRowSums ring[6];
  for (int32_t x0 = rect.left; x0 < rect.right; x0 += kReduceSpan) {
    const int32_t count = rect.right - x0 < kReduceSpan ? rect.right - x0 : kReduceSpan;
    // Ring slot of unclamped source row r: (r - firstRow) mod 6.
    const int32_t firstRow = 2 * rect.top - 2;
    int32_t rowsDone = 0;  // rows firstRow .. firstRow + rowsDone - 1 are in the ring
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      const int32_t wanted = 2 * y + 4 - firstRow;  // rows up to 2y + 3
      for (; rowsDone < wanted; ++rowsDone)
        SumSourceRow<Px>(image, source, Clamp(firstRow + rowsDone, 0, from.lastY), x0, count,
                         &ring[rowsDone % 6]);
      const int32_t base = 2 * y - 2 - firstRow;
      const ReduceRowSums* rows[6];
      for (int r = 0; r < 6; ++r) rows[r] = &ring[(base + r) % 6];
      int32_t result[4][kReduceSpan];
      for (int ch = 0; ch < 4; ++ch) {
        const int32_t* w0 = rows[0]->weighted[ch];
        const int32_t* w1 = rows[1]->weighted[ch];
        const int32_t* w2 = rows[2]->weighted[ch];
        const int32_t* w3 = rows[3]->weighted[ch];
        const int32_t* w4 = rows[4]->weighted[ch];
        const int32_t* w5 = rows[5]->weighted[ch];
        const int32_t* o0 = rows[0]->outer[ch];
        const int32_t* o5 = rows[5]->outer[ch];
        for (int32_t j = 0; j < count; ++j) {
          const int32_t total =
              w0[j] + 16 * w1[j] + 64 * w2[j] + 64 * w3[j] + 16 * w4[j] + w5[j];
          // Sums of samples are never negative: the divisions may be unsigned.
          const uint32_t sum = uint32_t(total - o0[j] - o5[j]) / 16u;
          const uint32_t v = sum / uint32_t(kIntegerReduceDivisor);
          result[ch][j] = v > uint32_t(ceiling) ? ceiling : int32_t(v);
        }
      }
      uint8_t* out = TiledPixelAt(image, source + 1, x0, y);
      for (int32_t j = 0; j < count; ++j) {
        // Destination pixels of one run of columns may cross into the next tile.
        if (j > 0 && (x0 + j) % kImageTileSide == 0) out = TiledPixelAt(image, source + 1, x0 + j, y);
        const int32_t samples[4] = {result[0][j], result[1][j], result[2][j], result[3][j]};
        Px::Store(out, samples);
        out += image->bytesPerPixel;
      }
    }
  }
}

// Reduces `rect` of level source + 1 from level `source`, by the image's format.
void ReduceRectOf(const TiledImage* image, int32_t source, const VRect& rect) {
  if (image->format == kTiledRgba8)
    ReduceRectSeparable<Rgba8Samples>(image, source, rect, 255);
  else if (image->format == kTiledRgba16)
    ReduceRectSeparable<Rgba16Samples>(image, source, rect, 32768);
  else
    ReduceRect(image, source, rect);
}

// A worker: reduces the job's rectangle of level k + 1 from level k.
void RunPyramidJob(RenderJob* job) {
  const TiledImage* image = static_cast<const TiledImage*>(job->params.sourceImage);
  const int32_t source = job->params.level;
  if (!image || source < 0 || source + 1 > image->highestLevel) return;
  const TiledLevel& to = image->levels[source + 1];
  const VRect& area = job->grid.workingRect;
  const VRect& r = job->grid.jobRect;
  VRect rect = {area.top + r.top, area.left + r.left, area.top + r.bottom, area.left + r.right};
  rect.top = rect.top < 0 ? 0 : rect.top;
  rect.left = rect.left < 0 ? 0 : rect.left;
  rect.bottom = rect.bottom > to.height ? to.height : rect.bottom;
  rect.right = rect.right > to.width ? to.width : rect.right;
  ReduceRectOf(image, source, rect);
}

const JobKindOps kPyramidOps = {nullptr, RunPyramidJob, nullptr, 0, true};

}  // namespace

void ReduceLevelHere(TiledImage* image, int32_t level) {
  if (!TiledLevelExists(image, level) || level < 1) return;
  const TiledLevel& to = image->levels[level];
  ReduceRectOf(image, level - 1, VRect{0, 0, to.height, to.width});
}

void FreeReducedLevels(TiledImage* image) {
  if (!image || !image->valid || image->highestLevel < 1) return;
  for (int32_t t = image->levels[1].firstTile; t <= image->levels[image->highestLevel].lastTile; ++t) {
    ImageTile& tile = image->tiles[t];
    if (!tile.buffer.memory) continue;
    image->totalBytes -= int64_t(kImageTileSide) * tile.rows * image->bytesPerPixel;
    WorkBufferFree(&tile.buffer);
  }
  if (image->loadState == kTiledAllLevelsBuilt) image->loadState = kTiledLevel0Loaded;
}

namespace {

// Tiles released by FreeReducedLevels come back before their levels are made again.
bool AllocateReleasedTiles(TiledImage* image) {
  for (int32_t t = 0; t < image->tileCount; ++t) {
    ImageTile& tile = image->tiles[t];
    if (tile.buffer.memory) continue;
    const size_t bytes = size_t(kImageTileSide) * size_t(tile.rows) * size_t(image->bytesPerPixel);
    tile.buffer = AllocateImageMemory(bytes);
    if (!tile.buffer.memory) return false;
    image->totalBytes += int64_t(bytes);
  }
  return true;
}

}  // namespace

bool BuildPyramid(TiledImage* image, RenderContext* context) {
  if (!image || !image->valid) return false;
  if (image->pyramidRequest == kTiledNoPyramid) return true;
  if (!AllocateReleasedTiles(image)) {
    if (CurrentResult() == noErr) SetResult(memFullErr);
    return false;
  }
  for (int32_t k = 0; k < image->highestLevel; ++k) {
    const TiledLevel& to = image->levels[k + 1];
    JobParams params = DefaultJobParams();
    params.sourceImage = image;
    params.level = k;  // the source level; the jobs make level k + 1
    params.levelRect = {0, 0, to.height, to.width};
    const PoolOutcome outcome =
        RunJobs(kJobKindPyramid, params, params.levelRect, kPyramidOps, image->state, context);
    // The pool skips the finish step of jobs it cancelled or could not start.
    if (outcome.cancelled ||
        outcome.finished != MakeJobGrid(params.levelRect, kJobTileSize).total)
      return false;
  }
  image->loadState = kTiledAllLevelsBuilt;
  return true;
}

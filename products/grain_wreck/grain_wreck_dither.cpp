// Grain Wreck's dither: serpentine error diffusion whose three weights vary with the
// input value, to a palette of two, five or eight colours.
#include <atomic>
#include <cstring>
#include <new>

#include "host/plugin_globals.h"
#include "products/grain_wreck/grain_wreck_kernel.h"
#include "render/worker_pool.h"
#include "products/grain_wreck/grain_wreck_pixels.h"

namespace {

// Diffusion weights (right, down-behind, down) for t = min(v, 255 - v): Ostromoukhov's
// variable-coefficient table, which breaks up the worm and grid artefacts that fixed
// weights leave in flat tones.
struct Coefficients {
  int16_t right, downBehind, down;
};
constexpr Coefficients kCoefficients[128] = {
    {13, 0, 5},       {13, 0, 5},       {21, 0, 10},      {7, 0, 4},
    {8, 0, 5},        {47, 3, 28},      {23, 3, 13},      {15, 3, 8},
    {22, 6, 11},      {43, 15, 20},     {7, 3, 3},        {501, 224, 211},
    {249, 116, 103},  {165, 80, 67},    {123, 62, 49},    {489, 256, 191},
    {81, 44, 31},     {483, 272, 181},  {60, 35, 22},     {53, 32, 19},
    {237, 148, 83},   {471, 304, 161},  {3, 2, 1},        {481, 314, 185},
    {354, 226, 155},  {1389, 866, 685}, {227, 138, 125},  {267, 158, 163},
    {327, 188, 220},  {61, 34, 45},     {627, 338, 505},  {1227, 638, 1075},
    {20, 10, 19},     {1937, 1000, 1767}, {977, 520, 855}, {657, 360, 551},
    {71, 40, 57},     {2005, 1160, 1539}, {337, 200, 247}, {2039, 1240, 1425},
    {257, 160, 171},  {691, 440, 437},  {1045, 680, 627}, {301, 200, 171},
    {177, 120, 95},   {2141, 1480, 1083}, {1079, 760, 513}, {725, 520, 323},
    {137, 100, 57},   {2209, 1640, 855}, {53, 40, 19},    {2243, 1720, 741},
    {565, 440, 171},  {759, 600, 209},  {1147, 920, 285}, {2311, 1880, 513},
    {97, 80, 19},     {335, 280, 57},   {1181, 1000, 171}, {793, 680, 95},
    {599, 520, 57},   {2413, 2120, 171}, {405, 360, 19},  {2447, 2200, 57},
    {11, 10, 0},      {158, 151, 3},    {178, 179, 7},    {1030, 1091, 63},
    {248, 277, 21},   {318, 375, 35},   {458, 571, 63},   {878, 1159, 147},
    {5, 7, 1},        {172, 181, 37},   {97, 76, 22},     {72, 41, 17},
    {119, 47, 29},    {4, 1, 1},        {4, 1, 1},        {4, 1, 1},
    {4, 1, 1},        {4, 1, 1},        {4, 1, 1},        {4, 1, 1},
    {4, 1, 1},        {4, 1, 1},        {65, 18, 17},     {95, 29, 26},
    {185, 62, 53},    {30, 11, 9},      {35, 14, 11},     {85, 37, 28},
    {55, 26, 19},     {80, 41, 29},     {155, 86, 59},    {5, 3, 2},
    {5, 3, 2},        {5, 3, 2},        {5, 3, 2},        {5, 3, 2},
    {5, 3, 2},        {5, 3, 2},        {5, 3, 2},        {5, 3, 2},
    {5, 3, 2},        {5, 3, 2},        {5, 3, 2},        {5, 3, 2},
    {305, 176, 119},  {155, 86, 59},    {105, 56, 39},    {80, 41, 29},
    {65, 32, 23},     {55, 26, 19},     {335, 152, 113},  {85, 37, 28},
    {115, 48, 37},    {35, 14, 11},     {355, 136, 109},  {30, 11, 9},
    {365, 128, 107},  {185, 62, 53},    {25, 8, 7},       {95, 29, 26},
    {385, 112, 103},  {65, 18, 17},     {395, 104, 101},  {4, 1, 1},
};

// A colour table as the settings files and the original tables store it: a header of
// seed, flags and count minus one, then (value, red, green, blue) 16-bit entries. Only
// the high byte of each component is used.
struct PaletteEntry {
  uint16_t value, red, green, blue;
};
struct Palette {
  int32_t seed;
  uint16_t flags;
  uint16_t countLess1;
  PaletteEntry entries[8];
};

constexpr Palette kBlackWhite = {0, 0, 1, {{0, 65535, 65535, 65535}, {1, 0, 0, 0}}};
constexpr Palette kEightColours = {0,
                                   0,
                                   7,
                                   {{0, 65535, 65535, 65535},
                                    {1, 0, 0, 0},
                                    {2, 65535, 0, 0},
                                    {3, 0, 65535, 0},
                                    {4, 0, 0, 65535},
                                    {5, 0, 65535, 65535},
                                    {6, 65535, 0, 65535},
                                    {7, 65535, 65535, 0}}};
constexpr Palette kGreys = {0,
                            0,
                            4,
                            {{0, 65535, 65535, 65535},
                             {1, 0, 0, 0},
                             {2, 32896, 32896, 32896},
                             {3, 16384, 16384, 16384},
                             {4, 49152, 49152, 49152}}};

const Palette& PaletteOf(int32_t colors) {
  switch (colors) {
    case 2:
      return kEightColours;
    case 3:
      return kGreys;
    default:
      return kBlackWhite;
  }
}

struct Rgb8 {
  int32_t c[3];
};

// The 15-bit sample as an 8-bit value, rounding as the 16-bit path always has.
inline int32_t EightBitOf(int32_t s) {
  if ((s + 1) & 0x8000) return 255;
  const int32_t v = ((s + 1) >> 7) & 511;
  return v > 255 ? 255 : v;
}
inline int32_t FifteenBitOf(int32_t q) { return q == 255 ? 32768 : (q << 7) | (q >> 1); }

inline int32_t Limit255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Division by a coefficient sum as a multiplication: |err x weight| stays below 2^20
// (255 x 2447) and every sum below 2^13, so ceil(2^33 / sum) gives the exact quotient,
// and the division sits on the pixel-to-pixel dependency chain. The weight is folded
// into the factor (weight x ceil(2^33 / sum) < 2^43, times |err| < 2^51): the same
// integer product, one multiplication less on the chain.
constexpr int kQuotientShift = 33;

struct Split {
  uint64_t right, down;  // weight x ceil(2^33 / (right + down-behind + down))
};

// By the input value v itself, whose weights are those of t = min(v, 255 - v).
struct SplitTable {
  Split entries[256];
};

constexpr SplitTable MakeSplitTable() {
  SplitTable table{};
  for (int v = 0; v < 256; ++v) {
    const Coefficients& w = kCoefficients[v < 255 - v ? v : 255 - v];
    const uint64_t sum = uint64_t(w.right + w.downBehind + w.down);
    const uint64_t reciprocal = ((uint64_t(1) << kQuotientShift) + sum - 1) / sum;
    table.entries[v].right = uint64_t(w.right) * reciprocal;
    table.entries[v].down = uint64_t(w.down) * reciprocal;
  }
  return table;
}
constexpr SplitTable kSplits = MakeSplitTable();

// The nearest palette entry: in entry order, only a strictly nearer one wins, and entry
// 0 stands when none comes nearer than 70000.
inline int32_t Nearest(const Rgb8* colours, int32_t count, const int32_t value[3]) {
  int32_t best = 70000, chosen = 0;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t dr = value[0] - colours[e].c[0];
    const int32_t dg = value[1] - colours[e].c[1];
    const int32_t db = value[2] - colours[e].c[2];
    const int32_t distance = dr * dr + dg * dg + db * db;
    if (distance < best) {
      best = distance;
      chosen = e;
    }
  }
  return chosen;
}

// The eight corners of the colour cube: the nearest is chosen channel by channel (a
// channel's two choices never tie for whole values), and every nearest distance stays
// far below 70000. entryOf maps the halves a value lies in (red 4, green 2, blue 1) to
// the palette entry of that corner.
struct CubeCorners {
  uint8_t entryOf[8];
  int32_t operator()(const int32_t value[3]) const {
    return entryOf[(value[0] >= 128 ? 4 : 0) | (value[1] >= 128 ? 2 : 0) |
                   (value[2] >= 128 ? 1 : 0)];
  }
};

struct PaletteSearch {
  const Rgb8* colours;
  int32_t count;
  int32_t operator()(const int32_t value[3]) const { return Nearest(colours, count, value); }
};

// Whether the palette is the eight corners of the cube, each once; if so, where each is.
bool IsCubeCorners(const Rgb8* colours, int32_t count, CubeCorners* corners) {
  if (count != 8) return false;
  bool seen[8] = {};
  for (int32_t e = 0; e < 8; ++e) {
    int32_t index = 0;
    for (int k = 0; k < 3; ++k) {
      if (colours[e].c[k] != 0 && colours[e].c[k] != 255) return false;
      index = index * 2 + (colours[e].c[k] == 255);
    }
    if (seen[index]) return false;
    seen[index] = true;
    corners->entryOf[index] = uint8_t(e);
  }
  return true;
}

// One row of a level as 8-bit red, green and blue inputs (one array each) and alphas:
// the diffusion runs along the row in either direction over plain arrays.
struct DitherRow {
  int32_t* input[3];
  int32_t* alpha;
  uint8_t* entry;  // the chosen palette entry of each column
};

template <class Px>
void ReadDitherRow(const TiledImage* from, int32_t level, int32_t y, const DitherRow& row) {
  const TiledLevel& l = from->levels[level];
  for (int32_t x0 = 0; x0 < l.width; x0 += kImageTileSide) {
    const int32_t run = l.width - x0 < kImageTileSide ? l.width - x0 : kImageTileSide;
    const uint8_t* p = TiledPixelAt(from, level, x0, y);
    for (int32_t i = 0; i < run; ++i, p += Px::kBytes) {
      int32_t s[4];
      Px::Load(p, s);
      for (int k = 0; k < 3; ++k)
        row.input[k][x0 + i] = Px::kBytes == 4 ? s[k] : EightBitOf(s[k]);
      row.alpha[x0 + i] = s[3];
    }
  }
}

// The chosen entries into a palette image, or their colours with the input's alpha
// into an image of the input's format.
template <class Px>
void WriteDitherRow(TiledImage* to, int32_t level, int32_t y, const DitherRow& row,
                    const Rgb8* colours) {
  const TiledLevel& l = to->levels[level];
  for (int32_t x0 = 0; x0 < l.width; x0 += kImageTileSide) {
    const int32_t run = l.width - x0 < kImageTileSide ? l.width - x0 : kImageTileSide;
    uint8_t* p = TiledPixelAt(to, level, x0, y);
    if (to->format == kTiledPalette8) {
      std::memcpy(p, row.entry + x0, size_t(run));
      continue;
    }
    for (int32_t i = 0; i < run; ++i, p += Px::kBytes) {
      const Rgb8& q = colours[row.entry[x0 + i]];
      const int32_t alpha = row.alpha[x0 + i];
      if (Px::kBytes == 4)
        Px::Store(p, q.c[0], q.c[1], q.c[2], alpha);
      else
        Px::Store(p, FifteenBitOf(q.c[0]), FifteenBitOf(q.c[1]), FifteenBitOf(q.c[2]), alpha);
    }
  }
}

// What one channel of a pixel passes on of its error: to the next pixel of the row, to
// the pixel below and to the one below behind.
struct Shares {
  int32_t toRight, toDown, rest;
};

// Each share is err x weight / sum truncated toward zero, as C++ integer division does:
// the quotient of the magnitude, given the error's sign again without a branch (the sign
// changes from pixel to pixel at random).
inline Shares SplitError(int32_t err, int32_t input) {
  const Split& w = kSplits.entries[input];
  const int32_t sign = err < 0 ? -1 : 0;
  const uint64_t magnitude = uint32_t((err ^ sign) - sign);
  const int32_t right = int32_t((magnitude * w.right) >> kQuotientShift);
  const int32_t down = int32_t((magnitude * w.down) >> kQuotientShift);
  const int32_t toRight = (right ^ sign) - sign;
  const int32_t toDown = (down ^ sign) - sign;
  return {toRight, toDown, err - toRight - toDown};
}

// One row of the serpentine diffusion. errors[k][c] holds what pixel c of this row gets
// from the row above. The share a pixel passes ahead stays in a register, and the share
// it leaves for the row below is completed by the next pixel's "behind" share, so the
// chain from pixel to pixel never goes through memory. Every entry gathers at most three
// shares of errors below 256, far inside 16 bits, so these sums are exactly those of a
// 16-bit error row. Column 0 of a left-to-right row is its own "behind" neighbour; what a
// row pushes past either end is dropped.
template <bool kLeftToRight, class Search>
void DiffuseRow(const DitherRow& row, int32_t width, const Search& nearest, const Rgb8* colours,
                int32_t* const errors[3]) {
  const int32_t* const in[3] = {row.input[0], row.input[1], row.input[2]};
  int32_t* const e[3] = {errors[0], errors[1], errors[2]};
  int32_t carry[3] = {0, 0, 0};    // to the next pixel of this row
  int32_t pending[3] = {0, 0, 0};  // the previous pixel's share for the row below
  // The first pixel: nothing comes to it from this row, and its "behind" share has no
  // pixel before it to complete.
  {
    const int32_t c = kLeftToRight ? 0 : width - 1;
    const int32_t value[3] = {Limit255(in[0][c] + e[0][c]), Limit255(in[1][c] + e[1][c]),
                              Limit255(in[2][c] + e[2][c])};
    const int32_t entry = nearest(value);
    row.entry[c] = uint8_t(entry);
    for (int k = 0; k < 3; ++k) {
      const Shares s = SplitError(value[k] - colours[entry].c[k], in[k][c]);
      // Left to right, column 0 keeps its own rest; right to left, it leaves the image.
      pending[k] = kLeftToRight ? s.toDown + s.rest : s.toDown;
      carry[k] = s.toRight;
    }
  }
  for (int32_t i = 1; i < width; ++i) {
    const int32_t c = kLeftToRight ? i : width - 1 - i;
    const int32_t behind = kLeftToRight ? c - 1 : c + 1;
    const int32_t value[3] = {Limit255(in[0][c] + e[0][c] + carry[0]),
                              Limit255(in[1][c] + e[1][c] + carry[1]),
                              Limit255(in[2][c] + e[2][c] + carry[2])};
    const int32_t entry = nearest(value);
    row.entry[c] = uint8_t(entry);
    for (int k = 0; k < 3; ++k) {
      const Shares s = SplitError(value[k] - colours[entry].c[k], in[k][c]);
      e[k][behind] = pending[k] + s.rest;
      pending[k] = s.toDown;
      carry[k] = s.toRight;
    }
  }
  for (int k = 0; k < 3; ++k) e[k][kLeftToRight ? width - 1 : 0] = pending[k];
}

template <class Px, class Search>
bool DitherRows(const TiledImage* from, TiledImage* to, int32_t level, const Search& nearest,
                const Rgb8* colours, const PoolStop* stop) {
  const TiledLevel& l = from->levels[level];
  const size_t width = size_t(l.width);
  // Three error rows, three input rows, the alphas and the entries. This may run on a
  // worker: no throwing.
  int32_t* buffer = new (std::nothrow) int32_t[7 * width + width / 4 + 1];
  if (!buffer) return false;
  int32_t* const errors[3] = {buffer, buffer + width, buffer + 2 * width};
  const DitherRow row = {{buffer + 3 * width, buffer + 4 * width, buffer + 5 * width},
                         buffer + 6 * width,
                         reinterpret_cast<uint8_t*>(buffer + 7 * width)};
  for (size_t i = 0; i < 3 * width; ++i) buffer[i] = 0;
  for (int32_t y = 0; y < l.height; ++y) {
    // A large level takes a while: a stopping run does not wait for it.
    if ((y & 63) == 63 && StopRequested(stop)) break;
    ReadDitherRow<Px>(from, level, y, row);
    if ((y & 1) == 0)
      DiffuseRow<true>(row, l.width, nearest, colours, errors);
    else
      DiffuseRow<false>(row, l.width, nearest, colours, errors);
    WriteDitherRow<Px>(to, level, y, row, colours);
  }
  delete[] buffer;
  return true;
}

struct DitherPlan {
  const TiledImage* from;
  TiledImage* to;
  int32_t colors;
  std::atomic<int32_t> failed{0};
};

// The palette of `colors` as 8-bit colours; returns the entry count.
int32_t PaletteColours(int32_t colors, Rgb8 colours[8]) {
  const Palette& palette = PaletteOf(colors);
  const int32_t count = palette.countLess1 + 1;
  for (int32_t i = 0; i < count; ++i) {
    colours[i].c[0] = palette.entries[i].red >> 8;
    colours[i].c[1] = palette.entries[i].green >> 8;
    colours[i].c[2] = palette.entries[i].blue >> 8;
  }
  return count;
}

void DitherLevelTask(void* context, int32_t level, const PoolStop& stop) {
  DitherPlan& plan = *static_cast<DitherPlan*>(context);
  if (!DitherLevelRows(plan.from, plan.to, level, plan.colors, &stop))
    plan.failed.store(1, std::memory_order_relaxed);
}

}  // namespace

void SetUpDitherImage(const TiledImage* from, TiledImage* to, int32_t colors) {
  if (to->format != kTiledPalette8) return;
  Rgb8 colours[8];
  const int32_t count = PaletteColours(colors, colours);
  // The entries in the samples of the image they are chosen for, which also lends them
  // its alpha.
  const bool eightBit = from->format == kTiledRgba8;
  to->paletteCount = count;
  for (int32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k)
      to->palette[i][k] = uint16_t(eightBit ? colours[i].c[k] : FifteenBitOf(colours[i].c[k]));
  to->paletteAlpha = from;
  to->fullRange = from->fullRange;
  to->inverseFullRange = from->inverseFullRange;
}

bool DitherLevelRows(const TiledImage* from, TiledImage* to, int32_t level, int32_t colors,
                     const PoolStop* stop) {
  if (!TiledLevelExists(from, level) || !TiledLevelExists(to, level)) return true;
  Rgb8 colours[8];
  const int32_t count = PaletteColours(colors, colours);
  const bool eightBit = from->format == kTiledRgba8;
  CubeCorners corners;
  if (IsCubeCorners(colours, count, &corners))
    return eightBit ? DitherRows<PackedRgba8>(from, to, level, corners, colours, stop)
                    : DitherRows<Rgba15>(from, to, level, corners, colours, stop);
  const PaletteSearch search = {colours, count};
  return eightBit ? DitherRows<PackedRgba8>(from, to, level, search, colours, stop)
                  : DitherRows<Rgba15>(from, to, level, search, colours, stop);
}

bool DitherLevelInto(const TiledImage* from, TiledImage* to, int32_t level, int32_t colors) {
  SetUpDitherImage(from, to, colors);
  return DitherLevelRows(from, to, level, colors);
}

bool DitherAllLevels(const TiledImage* from, TiledImage* to, int32_t colors, StateRecord* state,
                     RenderContext* context) {
  // The palette image's header once, here: the tasks write only pixels.
  SetUpDitherImage(from, to, colors);
  DitherPlan plan;
  plan.from = from;
  plan.to = to;
  plan.colors = colors;
  if (!RunTasks(to->highestLevel + 1, PoolTask{DitherLevelTask, &plan}, state, context))
    return false;
  if (plan.failed.load(std::memory_order_relaxed)) {
    SetResult(memFullErr);
    return false;
  }
  return true;
}

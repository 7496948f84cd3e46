// The colour every pixel is exchanged as, and its conversion to integer samples. A leaf
// header: the host layer, the glue and the renderers all use it and it uses none of them.
#pragma once

#include <cstdint>

// Red, green, blue, alpha: 0..1 for 8-bit and 16-bit images (full range 255 or 32768),
// unbounded for float images.
struct Colour {
  float red, green, blue, alpha;
};

// A float sample as an integer of fullRange steps (255 or 32768), rounded to nearest and
// limited to 0..fullRange, so an unchanged 8-bit pixel is written back exactly.
inline int32_t FloatToSample(float value, int32_t fullRange) {
  const double v = double(value) * fullRange + 0.5;
  if (!(v > 0)) return 0;  // also NaN
  if (v >= double(fullRange)) return fullRange;
  return int32_t(v);
}

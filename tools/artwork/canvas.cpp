// The canvas and its distance functions (see canvas.h for the conventions).
#include "tools/artwork/canvas.h"

#include <cmath>

namespace {

float Length(float x, float y) { return std::sqrt(x * x + y * y); }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
Vec Minus(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }

constexpr float kPi = 3.14159265358979f;

}  // namespace

// Takes each 8-bit channel from 0xRRGGBB and divides it by 255. For example, 0x8B78B4 gives r =
// 139/255 ≈ 0.545. The alpha is passed through unchanged.
Colour Hex(uint32_t rgb, float alpha) {
  return Colour{float((rgb >> 16) & 255) / 255.0f, float((rgb >> 8) & 255) / 255.0f,
                float(rgb & 255) / 255.0f, alpha};
}

// Linear interpolation of all four channels, alpha included, with no clamping. A t of 0 gives
// `from` and a t of 1 gives `to`.
Colour Mix(Colour from, Colour to, float t) {
  return Colour{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
}

Colour WithAlpha(Colour c, float alpha) { return Colour{c.r, c.g, c.b, alpha}; }

// `fill` is a straight colour, but it is stored premultiplied like every pixel. A white fill at
// alpha 0.5 is stored as {0.5, 0.5, 0.5, 0.5}.
Canvas MakeCanvas(int width, int height, Colour fill) {
  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  const Colour premultiplied{fill.r * fill.a, fill.g * fill.a, fill.b * fill.a, fill.a};
  canvas.pixels.assign(size_t(width) * size_t(height), premultiplied);
  return canvas;
}

// Row-major index y * width + x with no bounds check, so callers must keep x and y inside the
// canvas.
Colour& At(Canvas& canvas, int x, int y) {
  return canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)];
}

const Colour& At(const Canvas& canvas, int x, int y) {
  return canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)];
}

// Divides the premultiplied channels back by alpha. A pixel with zero alpha returns transparent
// black instead of dividing by zero.
Colour StraightColour(const Canvas& canvas, int x, int y) {
  const Colour& c = At(canvas, x, y);
  if (c.a <= 0) return Colour{0, 0, 0, 0};
  return Colour{c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

// Pixels off the canvas are ignored. The straight colour is scaled by its effective alpha and laid
// over the stored premultiplied pixel. For example, white at coverage 0.5 over transparent gives
// {0.5, 0.5, 0.5, 0.5}.
void BlendPixel(Canvas& canvas, int x, int y, Colour colour, float coverage) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  const float a = std::clamp(colour.a * coverage, 0.0f, 1.0f);
  Colour& d = At(canvas, x, y);
  d.r = colour.r * a + d.r * (1 - a);
  d.g = colour.g * a + d.g * (1 - a);
  d.b = colour.b * a + d.b * (1 - a);
  d.a = a + d.a * (1 - a);
}

float CircleDistance(Vec p, Vec centre, float radius) {
  return Length(p.x - centre.x, p.y - centre.y) - radius;
}

float RingDistance(Vec p, Vec centre, float radius, float thickness) {
  return std::fabs(CircleDistance(p, centre, radius)) - thickness / 2;
}

// Caps the radius at half the box's width and height, shrinks the box by the radius, and measures
// to that smaller box minus the radius. With radius 0 and a box from 2 to 5, the centre 1.5 gives
// distance 0.5 (coverage 0) and 2.5 gives -0.5 (coverage 1).
float RoundedBoxDistance(Vec p, Box box, float radius) {
  const float halfW = (box.right - box.left) / 2, halfH = (box.bottom - box.top) / 2;
  radius = std::min({radius, halfW, halfH});
  const float qx = std::fabs(p.x - (box.left + halfW)) - halfW + radius;
  const float qy = std::fabs(p.y - (box.top + halfH)) - halfH + radius;
  return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
         radius;
}

float LineDistance(Vec p, Vec a, Vec b, float width) {
  const Vec pa = Minus(p, a), ba = Minus(b, a);
  const float lengthSquared = Dot(ba, ba);
  // t is p's projection onto the segment, clamped to its ends. A zero-length segment uses t = 0,
  // which makes a round dot at a.
  const float t = lengthSquared > 0 ? std::clamp(Dot(pa, ba) / lengthSquared, 0.0f, 1.0f) : 0;
  return Length(pa.x - ba.x * t, pa.y - ba.y * t) - width / 2;
}

// Needs at least one corner. The magnitude is the smallest squared distance to any edge, taken as
// a root at the end. Each crossing of a horizontal ray flips the sign, so an odd count of
// crossings leaves p inside and the result negative.
float PolygonDistance(Vec p, const std::vector<Vec>& v) {
  // Nearest edge for the magnitude, crossings of a ray for the sign.
  float nearest = Dot(Minus(p, v[0]), Minus(p, v[0]));
  float sign = 1;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    const Vec e = Minus(v[j], v[i]), w = Minus(p, v[i]);
    const float t = std::clamp(Dot(w, e) / Dot(e, e), 0.0f, 1.0f);
    const Vec b{w.x - e.x * t, w.y - e.y * t};
    nearest = std::min(nearest, Dot(b, b));
    const bool above = p.y >= v[i].y, belowNext = p.y < v[j].y, left = e.x * w.y > e.y * w.x;
    if ((above && belowNext && left) || (!above && !belowNext && !left)) sign = -sign;
  }
  return sign * std::sqrt(nearest);
}

float ArcDistance(Vec p, Vec centre, float radius, float from, float to, float width) {
  float angle = std::atan2(p.y - centre.y, p.x - centre.x);
  // Bring the angle into the arc's turn, so arcs may cross the -pi/pi seam.
  while (angle < from) angle += 2 * kPi;
  while (angle >= from + 2 * kPi) angle -= 2 * kPi;
  // Inside the swept span, the result is the distance to the circle. Outside it, the result is the
  // distance to the nearer end point, which gives the round caps.
  if (angle <= to) return std::fabs(CircleDistance(p, centre, radius)) - width / 2;
  const Vec start{centre.x + radius * std::cos(from), centre.y + radius * std::sin(from)};
  const Vec end{centre.x + radius * std::cos(to), centre.y + radius * std::sin(to)};
  return std::min(Length(p.x - start.x, p.y - start.y), Length(p.x - end.x, p.y - end.y)) -
         width / 2;
}

Box Inflate(Box box, float by) {
  return Box{box.left - by, box.top - by, box.right + by, box.bottom + by};
}

Box Offset(Box box, float dx, float dy) {
  return Box{box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
}

float Smoothstep(float edge0, float edge1, float x) {
  // Cubic ease from 0 at edge0 to 1 at edge1. Halfway between them it gives 0.5.
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

void FillRoundedBox(Canvas& canvas, Box box, float radius, Colour colour) {
  Fill(canvas, box, [&](Vec p) { return RoundedBoxDistance(p, box, radius); }, colour);
}

void FillCircle(Canvas& canvas, Vec centre, float radius, Colour colour) {
  // The bounds are the circle's exact square; ForEachPixel adds the margin for the anti-aliased
  // edge.
  const Box bounds{centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius};
  Fill(canvas, bounds, [&](Vec p) { return CircleDistance(p, centre, radius); }, colour);
}

void FillBox(Canvas& canvas, Box box, Colour colour) { FillRoundedBox(canvas, box, 0, colour); }

void DrawLine(Canvas& canvas, Vec a, Vec b, float width, Colour colour) {
  const Box bounds = Inflate(Box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                 std::max(a.y, b.y)},
                             width);
  Fill(canvas, bounds, [&](Vec p) { return LineDistance(p, a, b, width); }, colour);
}

// Copies premultiplied pixels unchanged. Any part of the window outside the source stays
// transparent.
Canvas Crop(const Canvas& canvas, int left, int top, int width, int height) {
  Canvas out = MakeCanvas(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = left + x, sy = top + y;
      if (sx >= 0 && sy >= 0 && sx < canvas.width && sy < canvas.height)
        At(out, x, y) = At(canvas, sx, sy);
    }
  return out;
}

// Because `picture` is premultiplied, its channels are added directly, and only the destination is
// scaled by (1 - source alpha).
void Composite(Canvas& canvas, const Canvas& picture, int left, int top) {
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const int dx = left + x, dy = top + y;
      if (dx < 0 || dy < 0 || dx >= canvas.width || dy >= canvas.height) continue;
      const Colour& s = At(picture, x, y);
      Colour& d = At(canvas, dx, dy);
      d = Colour{s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a),
                 s.a + d.a * (1 - s.a)};
    }
}

// Integer division maps each output pixel to its source pixel. With factor 2, output column 5
// reads source column 2.
Canvas Enlarge(const Canvas& canvas, int factor) {
  Canvas out = MakeCanvas(canvas.width * factor, canvas.height * factor);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) At(out, x, y) = At(canvas, x / factor, y / factor);
  return out;
}

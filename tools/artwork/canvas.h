// A small floating-point RGBA canvas and the drawing primitives the artwork is made of.
//
// Shared rules:
// - Coordinates are continuous: pixel (x, y) covers [x, x + 1) x [y, y + 1) and is
//   sampled at its centre (x + 0.5, y + 0.5). A box from left 2 to right 5 therefore
//   covers pixels 2, 3 and 4 exactly, with no half-lit edge.
// - Shapes are signed distance functions (negative inside, in pixels). Filling one
//   gives each pixel the coverage clamp(0.5 - distance, 0, 1): one pixel of
//   anti-aliasing, and straight edges that fall on pixel edges stay crisp.
// - Colours are straight (not premultiplied) 0..1 floats; pixels are stored
//   premultiplied so that painting over transparent icons composites correctly.
// - Everything is deterministic: no randomness, no dependence on time or the machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct Vec {
  float x, y;
};

struct Box {  // continuous edges, right and bottom exclusive
  float left, top, right, bottom;
};

struct Colour {
  float r, g, b, a;
};

// 0xRRGGBB with an opacity.
Colour Hex(uint32_t rgb, float alpha = 1.0f);
Colour Mix(Colour from, Colour to, float t);
Colour WithAlpha(Colour c, float alpha);

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // premultiplied, row by row from the top
};

Canvas MakeCanvas(int width, int height, Colour fill = Colour{0, 0, 0, 0});
Colour& At(Canvas& canvas, int x, int y);
const Colour& At(const Canvas& canvas, int x, int y);
// The straight colour of a pixel (what a file stores).
Colour StraightColour(const Canvas& canvas, int x, int y);
// Paints `colour` over the pixel with the given coverage (0..1).
void BlendPixel(Canvas& canvas, int x, int y, Colour colour, float coverage);

// ---- distance functions --------------------------------------------------------------

float CircleDistance(Vec p, Vec centre, float radius);
float RingDistance(Vec p, Vec centre, float radius, float thickness);
float RoundedBoxDistance(Vec p, Box box, float radius);
// Distance to a segment, minus half the stroke width: a line with round caps.
float LineDistance(Vec p, Vec a, Vec b, float width);
// A closed polygon, convex or not, corners in either order.
float PolygonDistance(Vec p, const std::vector<Vec>& corners);
// A stroked circular arc with round caps, from angle `from` to `to` (radians,
// measured clockwise from the +x axis because y grows downwards; from < to).
float ArcDistance(Vec p, Vec centre, float radius, float from, float to, float width);

inline float Union(float a, float b) { return std::min(a, b); }
inline float Intersect(float a, float b) { return std::max(a, b); }
inline float Subtract(float a, float b) { return std::max(a, -b); }

Box Inflate(Box box, float by);
Box Offset(Box box, float dx, float dy);
float Smoothstep(float edge0, float edge1, float x);

// ---- painting --------------------------------------------------------------------------

// Visits every pixel that `bounds` touches, plus a pixel of margin for the
// anti-aliased edge, clipped to the canvas.
template <class Visit>
void ForEachPixel(const Canvas& canvas, Box bounds, Visit visit) {
  const int x0 = std::max(0, int(bounds.left - 1)), y0 = std::max(0, int(bounds.top - 1));
  const int x1 = std::min(canvas.width, int(bounds.right + 2));
  const int y1 = std::min(canvas.height, int(bounds.bottom + 2));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) visit(x, y, Vec{x + 0.5f, y + 0.5f});
}

// Fills a shape. `distance(Vec)` gives the signed distance, `paint(Vec)` the colour at
// a point (for gradients); `bounds` only limits the work.
template <class Distance, class PaintAt>
void FillShaded(Canvas& canvas, Box bounds, Distance distance, PaintAt paint) {
  ForEachPixel(canvas, bounds, [&](int x, int y, Vec p) {
    const float coverage = std::clamp(0.5f - distance(p), 0.0f, 1.0f);
    if (coverage > 0) BlendPixel(canvas, x, y, paint(p), coverage);
  });
}

template <class Distance>
void Fill(Canvas& canvas, Box bounds, Distance distance, Colour colour) {
  FillShaded(canvas, bounds, distance, [colour](Vec) { return colour; });
}

// A blurred copy of a shape: full strength `blur` pixels inside its edge, fading to
// nothing `blur` pixels outside. Used for drop shadows and glows.
template <class Distance>
void Shadow(Canvas& canvas, Box bounds, Distance distance, Colour colour, float blur) {
  ForEachPixel(canvas, bounds, [&](int x, int y, Vec p) {
    const float strength = 1.0f - Smoothstep(-blur, blur, distance(p));
    if (strength > 0) BlendPixel(canvas, x, y, colour, strength);
  });
}

// Darkens the inside of a shape along the edges a light from the direction opposite
// `offset` would leave in shade: what makes a well look pressed into the surface.
template <class Distance>
void InsetShadow(Canvas& canvas, Box bounds, Distance distance, Colour colour, Vec offset,
                 float blur) {
  ForEachPixel(canvas, bounds, [&](int x, int y, Vec p) {
    const float inside = std::clamp(0.5f - distance(p), 0.0f, 1.0f);
    if (inside <= 0) return;
    const float shade = Smoothstep(-blur, 0.5f, distance(Vec{p.x - offset.x, p.y - offset.y}));
    if (shade > 0) BlendPixel(canvas, x, y, colour, inside * shade);
  });
}

// Convenience shapes.
void FillRoundedBox(Canvas& canvas, Box box, float radius, Colour colour);
void FillCircle(Canvas& canvas, Vec centre, float radius, Colour colour);
void FillBox(Canvas& canvas, Box box, Colour colour);  // no anti-aliasing intended
void DrawLine(Canvas& canvas, Vec a, Vec b, float width, Colour colour);

// ---- whole pictures ----------------------------------------------------------------------

Canvas Crop(const Canvas& canvas, int left, int top, int width, int height);
// Paints `picture` over `canvas` with its top-left corner at (left, top).
void Composite(Canvas& canvas, const Canvas& picture, int left, int top);
// Nearest-neighbour enlargement, so single pixels can be judged.
Canvas Enlarge(const Canvas& canvas, int factor);

// Text for the pictures: a small stroke font of our own, drawn with the canvas's
// distance functions so it anti-aliases like every other shape.
//
// Each glyph is a few polylines on a grid of whole units: the cap height is rows 0 to 8,
// the x-height rows 3 to 8, descenders reach row 10. At one pixel per unit and a stroke
// one unit wide every straight stroke covers whole pixels, so small text is as crisp as
// a pixel font; larger units and heavier strokes give display lettering from the same
// data. Corners marked round in the data become circular fillets whose radius is a
// property of the style: small at 100 %, generous for soft display type, none for a
// hard pixel look.
#pragma once

#include <string>
#include <vector>

#include "tools/artwork/canvas.h"

struct TextStyle {
  float unit = 1;       // pixels per grid unit
  float weight = 1;     // stroke width in pixels
  float roundness = 1;  // fillet radius of the round corners, in units
  float smear = 0;      // bold at small sizes: the stroke repeated this many pixels right
  float tracking = 0;   // extra pixels after every glyph
};

// The regular and bold text of the pictures at 100 %.
TextStyle SmallText();
TextStyle SmallBoldText();

// Text turned into stroke segments, in pixels, ready to be filled.
struct TextShape {
  struct Segment {
    Vec a, b;
  };
  struct Glyph {
    Box bounds;  // the ink, stroke width included
    std::vector<Segment> segments;
  };
  std::vector<Glyph> glyphs;
  float halfWidth = 0.5f;
  float smear = 0;
  float advance = 0;  // from the left edge to where the next text would start
};

// `left` and `top` are the top-left corner of the first glyph's cell: the top of the
// capitals. Characters outside ASCII 32 to 126 are drawn as '?'.
TextShape ShapeText(const std::string& text, const TextStyle& style, float left, float top);
// The signed distance to the text's strokes (negative inside).
float TextDistance(const TextShape& shape, Vec p);
Box TextBounds(const TextShape& shape);

float TextWidth(const std::string& text, const TextStyle& style);
// Draws the text in one colour and returns its advance.
float DrawText(Canvas& canvas, const std::string& text, const TextStyle& style, float left, float top,
               Colour colour);

// The rows a glyph cell spans: capitals' top at 0, baseline below row 8.
constexpr int kCapRows = 9;
constexpr int kDescentRows = 2;

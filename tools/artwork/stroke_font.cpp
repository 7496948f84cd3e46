// The stroke font's glyphs and how they become segments.
#include "tools/artwork/stroke_font.h"

#include <cmath>

namespace {

// A glyph's strokes: polylines separated by '|', each point two characters, column then
// row (0-9, then a = 10, b = 11), with an 'r' after a corner to be rounded, or an 'R'
// for twice the style's roundness (the round capitals, so that O and D stay apart from
// their square relatives at 100 %). A stroke of one point is a dot. Columns start at 0; the advance is the widest column plus two
// (one column of ink, one of space) unless given.
struct GlyphData {
  char character;
  int advance;  // 0: from the ink
  const char* strokes;
};

// Drawn for this project on its grid: capitals and digits five columns wide where they
// can be, lower case on six rows, round letters as rounded boxes so they keep their
// counters open at 100 %.
const GlyphData kGlyphs[] = {
    {' ', 4, ""},
    {'!', 0, "00 06|08"},
    {'"', 0, "00 02|20 22"},
    {'#', 0, "11 17|31 37|03 43|05 45"},
    {'$', 0, "41 01r 04r 44r 47r 07|20 28"},
    {'%', 0, "00 10 11 01 00|47 57 58 48 47|08 50"},
    {'&', 0, "58 12r 10r 30r 32r 05r 08r 38r 55"},
    {'\'', 0, "00 02"},
    {'(', 0, "20 02 08 2a"},
    {')', 0, "00 22 28 0a"},
    {'*', 0, "02 44|42 04|21 25"},
    {'+', 0, "05 45|23 27"},
    {',', 0, "18 0a"},
    {'-', 0, "05 35"},
    {'.', 0, "08"},
    {'/', 0, "08 40"},
    {'0', 0, "20 30r 38r 08r 00r 20"},
    {'1', 0, "02 20 28|08 48"},
    {'2', 0, "00 40r 44r 04r 08 48"},
    {'3', 0, "00 40r 48r 08|14 44"},
    {'4', 0, "00 05 45|30 38"},
    {'5', 0, "40 00 04 44r 48r 08"},
    {'6', 0, "30 03 08r 48r 44r 04"},
    {'7', 0, "00 40 44 28"},
    {'8', 0, "04 00r 40r 44 04 08r 48r 44"},
    {'9', 0, "44 04r 00r 40r 45 18"},
    {':', 0, "04|08"},
    {';', 0, "14|18 0a"},
    {'<', 0, "42 05 48"},
    {'=', 0, "04 44|06 46"},
    {'>', 0, "02 45 08"},
    {'?', 0, "01 00 40r 43r 23 25|28"},
    {'@', 0, "43 23r 26r 46 43|46 66r 60r 00r 0ar 6a"},
    {'A', 0, "08 02 20 42 48|05 45"},
    {'B', 0, "08 00 30r 34r 04|04 44r 48r 08"},
    {'C', 0, "40 00r 08r 48"},
    {'D', 0, "08 00 40R 48R 08"},
    {'E', 0, "40 00 08 48|04 34"},
    {'F', 0, "40 00 08|04 34"},
    {'G', 0, "41 40r 00r 08r 48r 45 35"},
    {'H', 0, "00 08|40 48|04 44"},
    {'I', 0, "00 20|10 18|08 28"},
    {'J', 0, "40 48r 08r 06"},
    {'K', 0, "00 08|40 04 48"},
    {'L', 0, "00 08 48"},
    {'M', 0, "08 00 33 60 68"},
    {'N', 0, "08 00 58 50"},
    {'O', 0, "20 40R 48R 08R 00R 20"},
    {'P', 0, "08 00 40r 44r 04"},
    {'Q', 0, "20 40R 48R 08R 00R 20|37 49"},
    {'R', 0, "08 00 40r 44r 04|24 48"},
    {'S', 0, "40 00r 04r 44r 48r 08"},
    {'T', 0, "00 40|20 28"},
    {'U', 0, "00 08r 48r 40"},
    {'V', 0, "00 05 28 45 40"},
    {'W', 0, "00 08 34 68 60"},
    {'X', 0, "00 48|40 08"},
    {'Y', 0, "00 24 40|24 28"},
    {'Z', 0, "00 40 08 48"},
    {'[', 0, "20 00 0a 2a"},
    {'\\', 0, "00 48"},
    {']', 0, "00 20 2a 0a"},
    {'^', 0, "02 20 42"},
    {'_', 0, "0a 4a"},
    {'`', 0, "00 11"},
    {'a', 0, "03 43r 48|45 05r 08r 48"},
    {'b', 0, "00 08 48r 43r 03"},
    {'c', 0, "43 03r 08r 48"},
    {'d', 0, "40 48 08r 03r 43"},
    {'e', 0, "05 45 43r 03r 08r 48"},
    {'f', 0, "30 10r 18|03 33"},
    {'g', 0, "47 07r 03r 43 4ar 0a"},
    {'h', 0, "00 08|03 43r 48"},
    {'i', 0, "01|03 08"},
    {'j', 0, "21|23 2ar 0a"},
    {'k', 0, "00 08|33 06|15 38"},
    {'l', 0, "00 08"},
    {'m', 0, "08 03 33r 38|33 63r 68"},
    {'n', 0, "08 03 43r 48"},
    {'o', 0, "23 43r 48r 08r 03r 23"},
    {'p', 0, "0a 03 43r 48r 08"},
    {'q', 0, "4a 43 03r 08r 48"},
    {'r', 0, "08 03 33r 34"},
    {'s', 0, "43 03r 05r 45r 48r 08"},
    {'t', 0, "11 18r 38|03 33"},
    {'u', 0, "03 08r 48 43"},
    {'v', 0, "03 05 28 45 43"},
    {'w', 0, "03 08 35 68 63"},
    {'x', 0, "03 48|43 08"},
    {'y', 0, "03 07r 47|43 4ar 0a"},
    {'z', 0, "03 43 08 48"},
    {'{', 0, "30 20r 24 04|24 2ar 3a"},
    {'|', 0, "00 0a"},
    {'}', 0, "00 10r 14 34|14 1ar 0a"},
    {'~', 0, "05 14 25 34"},
};

const GlyphData& Lookup(char c) {
  for (const GlyphData& g : kGlyphs)
    if (g.character == c) return g;
  return Lookup('?');
}

int Coordinate(char c) { return c >= 'a' ? 10 + (c - 'a') : c - '0'; }

struct Point {
  float x, y;
  float round;  // 0, or the fillet as a multiple of the style's roundness
};

// The polylines of a glyph in grid units.
std::vector<std::vector<Point>> ParseStrokes(const char* text) {
  std::vector<std::vector<Point>> strokes(1);
  for (const char* s = text; *s;) {
    if (*s == ' ') {
      ++s;
    } else if (*s == '|') {
      strokes.emplace_back();
      ++s;
    } else {
      const float round = s[2] == 'r' ? 1.0f : s[2] == 'R' ? 2.0f : 0.0f;
      strokes.back().push_back(Point{float(Coordinate(s[0])), float(Coordinate(s[1])), round});
      s += round > 0 ? 3 : 2;
    }
  }
  if (strokes.back().empty()) strokes.pop_back();
  return strokes;
}

int Advance(const GlyphData& glyph) {
  if (glyph.advance) return glyph.advance;
  int widest = 0;
  for (const auto& stroke : ParseStrokes(glyph.strokes))
    for (const Point& p : stroke) widest = std::max(widest, int(p.x));
  return widest + 2;
}

float Length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y); }
Vec Scale(Vec v, float s) { return Vec{v.x * s, v.y * s}; }
Vec Add(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y}; }
Vec Sub(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }

// A polyline in units with its round corners replaced by circular arcs, each flattened
// into short chords. A fillet takes at most half of either neighbouring segment.
std::vector<Vec> Fillet(const std::vector<Point>& stroke, float radius, float unit) {
  std::vector<Vec> out;
  for (size_t i = 0; i < stroke.size(); ++i) {
    const Vec v{stroke[i].x, stroke[i].y};
    if (stroke[i].round <= 0 || radius <= 0 || i == 0 || i + 1 == stroke.size()) {
      out.push_back(v);
      continue;
    }
    const Vec toPrev = Sub(Vec{stroke[i - 1].x, stroke[i - 1].y}, v);
    const Vec toNext = Sub(Vec{stroke[i + 1].x, stroke[i + 1].y}, v);
    const float lenPrev = Length(toPrev), lenNext = Length(toNext);
    const Vec u1 = Scale(toPrev, 1 / lenPrev), u2 = Scale(toNext, 1 / lenNext);
    const float cosAngle = std::clamp(u1.x * u2.x + u1.y * u2.y, -1.0f, 1.0f);
    const float half = std::acos(cosAngle) / 2;  // half the angle between the arms
    if (half < 0.01f || half > 1.55f) {
      out.push_back(v);
      continue;
    }
    // Distance from the corner to where the arc meets each arm.
    const float tangent = std::min({stroke[i].round * radius / std::tan(half), lenPrev / 2, lenNext / 2});
    const float r = tangent * std::tan(half);
    const Vec t1 = Add(v, Scale(u1, tangent)), t2 = Add(v, Scale(u2, tangent));
    const Vec bisector = Scale(Add(u1, u2), 1 / Length(Add(u1, u2)));
    const Vec centre = Add(v, Scale(bisector, r / std::sin(half)));
    float from = std::atan2(t1.y - centre.y, t1.x - centre.x);
    float to = std::atan2(t2.y - centre.y, t2.x - centre.x);
    if (to - from > 3.14159265f) to -= 6.2831853f;
    if (from - to > 3.14159265f) to += 6.2831853f;
    const int steps = std::max(2, int(std::ceil(std::fabs(to - from) * r * unit / 1.5f)));
    for (int k = 0; k <= steps; ++k) {
      const float a = from + (to - from) * float(k) / float(steps);
      out.push_back(Vec{centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    }
  }
  return out;
}

float SegmentDistance(Vec p, const TextShape::Segment& s, float halfWidth) {
  return LineDistance(p, s.a, s.b, 2 * halfWidth);
}

float BoxDistance(Vec p, const Box& b) {
  const float dx = std::max({b.left - p.x, 0.0f, p.x - b.right});
  const float dy = std::max({b.top - p.y, 0.0f, p.y - b.bottom});
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

TextStyle SmallText() { return TextStyle{}; }

TextStyle SmallBoldText() {
  TextStyle style;
  style.smear = 1;
  return style;
}

TextShape ShapeText(const std::string& text, const TextStyle& style, float left, float top) {
  TextShape shape;
  shape.halfWidth = style.weight / 2;
  shape.smear = style.smear;
  float x = left;
  for (char c : text) {
    const GlyphData& data = Lookup(c >= 32 && c <= 126 ? c : '?');
    TextShape::Glyph glyph;
    // Grid point (i, j) is the centre of pixel (i, j) of the cell at one pixel per unit.
    auto toPixels = [&](Vec u) {
      return Vec{x + (u.x + 0.5f) * style.unit, top + (u.y + 0.5f) * style.unit};
    };
    glyph.bounds = Box{1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& stroke : ParseStrokes(data.strokes)) {
      const std::vector<Vec> line = Fillet(stroke, style.roundness, style.unit);
      for (size_t i = 0; i < line.size(); ++i) {
        const Vec a = toPixels(line[i]), b = toPixels(line[i + 1 < line.size() ? i + 1 : i]);
        if (i + 1 < line.size() || line.size() == 1) glyph.segments.push_back({a, b});
        glyph.bounds.left = std::min(glyph.bounds.left, a.x - shape.halfWidth);
        glyph.bounds.top = std::min(glyph.bounds.top, a.y - shape.halfWidth);
        glyph.bounds.right = std::max(glyph.bounds.right, a.x + shape.halfWidth + style.smear);
        glyph.bounds.bottom = std::max(glyph.bounds.bottom, a.y + shape.halfWidth);
      }
    }
    if (!glyph.segments.empty()) shape.glyphs.push_back(glyph);
    x += float(Advance(data)) * style.unit + style.smear + style.tracking;
  }
  shape.advance = x - left;
  return shape;
}

float TextDistance(const TextShape& shape, Vec p) {
  float best = 1e9f;
  for (const TextShape::Glyph& glyph : shape.glyphs) {
    if (BoxDistance(p, glyph.bounds) >= best) continue;
    for (const TextShape::Segment& s : glyph.segments) {
      best = std::min(best, SegmentDistance(p, s, shape.halfWidth));
      // Bold by repetition: the same stroke again further right, as pixel fonts do it.
      if (shape.smear > 0)
        best = std::min(best, SegmentDistance(Vec{p.x - shape.smear, p.y}, s, shape.halfWidth));
    }
  }
  return best;
}

Box TextBounds(const TextShape& shape) {
  Box box{1e9f, 1e9f, -1e9f, -1e9f};
  for (const TextShape::Glyph& g : shape.glyphs) {
    box.left = std::min(box.left, g.bounds.left);
    box.top = std::min(box.top, g.bounds.top);
    box.right = std::max(box.right, g.bounds.right);
    box.bottom = std::max(box.bottom, g.bounds.bottom);
  }
  return box;
}

float TextWidth(const std::string& text, const TextStyle& style) {
  return ShapeText(text, style, 0, 0).advance;
}

float DrawText(Canvas& canvas, const std::string& text, const TextStyle& style, float left, float top,
               Colour colour) {
  const TextShape shape = ShapeText(text, style, left, top);
  // Glyph by glyph, so each pixel only measures the strokes near it.
  for (const TextShape::Glyph& glyph : shape.glyphs) {
    TextShape one;
    one.glyphs.push_back(glyph);
    one.halfWidth = shape.halfWidth;
    one.smear = shape.smear;
    Fill(canvas, glyph.bounds, [&](Vec p) { return TextDistance(one, p); }, colour);
  }
  return shape.advance;
}

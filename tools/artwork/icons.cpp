// Icon glyphs, drawn in a square "glyph box" given as fractions of its side, and the
// hand cursors, drawn as pixel art.
#include "tools/artwork/icons.h"

#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

struct Ink {
  Colour line;        // strokes and outlines
  Colour accent;      // filled parts
  Colour accentDeep;  // their edges
  Colour paper;       // light faces
};

// The square of the image a glyph is drawn in; At(u, v) is the point at fractions u
// and v of its side.
struct GlyphBox {
  float left, top, side;
  Vec At(float u, float v) const { return Vec{left + u * side, top + v * side}; }
  float Len(float fraction) const { return fraction * side; }
  Box Whole() const { return Box{left, top, left + side, top + side}; }
};

// The glyph's side in pixels. LoadIcon hands a button the 32 x 32 image whatever the
// button's size, and the button centres it, so on the small buttons only the middle of
// that image shows: their glyphs are as small in the 32 x 32 image as in the 16 x 16 one.
int GlyphSide(IconKind kind, int size) {
  switch (kind) {
    case IconKind::zoomIn:
    case IconKind::zoomOut:
      return 8;  // 14 x 14 buttons
    case IconKind::nextGlue:
      return 12;  // 15 x 14
    case IconKind::info:
    case IconKind::catalogue:
      return size == 32 ? 16 : 14;  // 22 x 22
    case IconKind::warning:
      return size;  // a dialog's picture, shown whole
    default:
      return size == 32 ? 24 : 14;  // 60 x 29
  }
}

// A stroke width that stays a whole number of pixels at small sizes, so straight
// strokes on pixel edges come out solid.
float StrokeWidth(const GlyphBox& g, float fraction) {
  return std::max(1.0f, std::round(g.Len(fraction)));
}

// A filled arrow head: tip, and a base of `width` across the direction from `from`.
std::vector<Vec> ArrowHead(Vec from, Vec tip, float width) {
  const float dx = tip.x - from.x, dy = tip.y - from.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  const float nx = -dy / length * width / 2, ny = dx / length * width / 2;
  return {tip, Vec{from.x + nx, from.y + ny}, Vec{from.x - nx, from.y - ny}};
}

void DrawPlusOrMinus(Canvas& c, const GlyphBox& g, const Ink& ink, bool plus) {
  const float t = StrokeWidth(g, 0.2f), mid = g.side / 2;
  const Box across{g.left, g.top + mid - t / 2, g.left + g.side, g.top + mid + t / 2};
  const Box down{g.left + mid - t / 2, g.top, g.left + mid + t / 2, g.top + g.side};
  Fill(c, g.Whole(), [&](Vec p) {
    const float bar = RoundedBoxDistance(p, across, 0.5f);
    return plus ? Union(bar, RoundedBoxDistance(p, down, 0.5f)) : bar;
  }, ink.line);
}

void DrawNextGlue(Canvas& c, const GlyphBox& g, const Ink& ink) {
  // An odd height puts the shaft on a pixel row of its own, so it stays sharp.
  const float h = 9, top = g.top + std::round((g.side - h) / 2);
  const Box pill{g.left, top, g.left + g.side, top + h};
  Fill(c, pill, [&](Vec p) { return RoundedBoxDistance(p, pill, h / 2); }, ink.accentDeep);
  Fill(c, pill, [&](Vec p) { return RoundedBoxDistance(p, Inflate(pill, -1), h / 2 - 1); }, ink.accent);
  const float mid = top + h / 2;
  const Vec left{g.left + 1.5f, mid}, right{g.left + g.side - 1.5f, mid};
  const std::vector<Vec> headLeft = ArrowHead(Vec{left.x + 3, mid}, left, 5.5f);
  const std::vector<Vec> headRight = ArrowHead(Vec{right.x - 3, mid}, right, 5.5f);
  Fill(c, pill, [&](Vec p) {
    const float shaft = RoundedBoxDistance(p, Box{left.x + 2, mid - 0.5f, right.x - 2, mid + 0.5f}, 0);
    return Union(shaft, Union(PolygonDistance(p, headLeft), PolygonDistance(p, headRight)));
  }, ink.paper);
}

void DrawInfo(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const Vec centre = g.At(0.5f, 0.5f);
  FillCircle(c, centre, g.side / 2, ink.accentDeep);
  FillCircle(c, centre, g.side / 2 - 1, ink.accent);
  const float w = std::max(1.5f, g.Len(0.13f));
  const Vec hook = g.At(0.5f, 0.38f);
  const float r = g.Len(0.15f), end = 2 * kPi + 0.45f * kPi;
  const Vec hookEnd{hook.x + r * std::cos(end), hook.y + r * std::sin(end)};
  Fill(c, g.Whole(), [&](Vec p) {
    const float curl = ArcDistance(p, hook, r, kPi, end, w);
    const float stem = LineDistance(p, hookEnd, g.At(0.5f, 0.62f), w);
    return Union(Union(curl, stem), CircleDistance(p, g.At(0.5f, 0.79f), w * 0.62f));
  }, ink.paper);
}

void DrawCatalogue(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const float w = StrokeWidth(g, 0.16f);
  const Vec a = g.At(0.14f, 0.72f), top = g.At(0.5f, 0.28f), b = g.At(0.86f, 0.72f);
  Fill(c, g.Whole(), [&](Vec p) {
    return Union(LineDistance(p, a, top, w), LineDistance(p, top, b, w));
  }, ink.line);
}

void DrawDie(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const Box die = Inflate(g.Whole(), -0.5f);
  const float radius = g.Len(0.2f), edge = g.side > 16 ? 1.5f : 1.0f;
  Fill(c, die, [&](Vec p) { return RoundedBoxDistance(p, die, radius); }, ink.line);
  FillShaded(c, die, [&](Vec p) { return RoundedBoxDistance(p, Inflate(die, -edge), radius - edge); },
             [&](Vec p) { return Mix(ink.paper, Mix(ink.paper, ink.accent, 0.25f), (p.y - g.top) / g.side); });
  // Five pips; in the small image they sit on whole pixels so each is a solid dot.
  const float pip = g.side > 16 ? g.Len(0.09f) : 1.1f;
  for (Vec at : {Vec{0.27f, 0.27f}, Vec{0.73f, 0.27f}, Vec{0.5f, 0.5f}, Vec{0.27f, 0.73f},
                 Vec{0.73f, 0.73f}}) {
    Vec centre = g.At(at.x, at.y);
    if (g.side <= 16) centre = Vec{std::round(centre.x), std::round(centre.y)};
    FillCircle(c, centre, pip, ink.accentDeep);
  }
}

// A disc seen from the front, with an arrow going into its hole or coming out of it.
// Where the arrow crosses the disc it gets a light edge, so the two read apart.
void DrawDiscWithArrow(Canvas& c, const GlyphBox& g, const Ink& ink, bool into) {
  const Vec centre = g.At(0.5f, 0.6f);
  const float radius = g.Len(0.4f), shaftWidth = StrokeWidth(g, 0.13f);
  const float headWidth = g.Len(0.44f), headLength = g.Len(0.22f);
  const Vec tip = into ? g.At(0.5f, 0.5f) : g.At(0.5f, 0.0f);
  const Vec base = into ? Vec{tip.x, tip.y - headLength} : Vec{tip.x, tip.y + headLength};
  const Vec tail = into ? g.At(0.5f, 0.0f) : centre;
  const std::vector<Vec> head = ArrowHead(base, tip, headWidth);
  auto arrow = [&](Vec p) {
    return Union(PolygonDistance(p, head), LineDistance(p, tail, base, shaftWidth));
  };
  auto disc = [&](Vec p) { return CircleDistance(p, centre, radius); };
  Fill(c, g.Whole(), disc, ink.accentDeep);
  FillShaded(c, g.Whole(), [&](Vec p) { return CircleDistance(p, centre, radius - 1); },
             [&](Vec p) {
               return Mix(Mix(ink.accent, ink.paper, 0.5f), ink.accent,
                          (p.y - centre.y + radius) / (2 * radius));
             });
  // The hole and a ring of light around it, as on a real disc.
  FillCircle(c, centre, g.Len(0.17f), Mix(ink.accent, ink.paper, 0.55f));
  FillCircle(c, centre, g.Len(0.07f) + 0.5f, ink.accentDeep);
  const float halo = g.side > 16 ? 1.5f : 1.0f;
  Fill(c, g.Whole(), [&](Vec p) { return Intersect(arrow(p) - halo, disc(p)); }, ink.paper);
  Fill(c, g.Whole(), arrow, ink.line);
}

void DrawUndo(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const Vec centre = g.At(0.56f, 0.56f);
  const float r = g.Len(0.3f), w = StrokeWidth(g, 0.13f);
  // From just below the right, over the top, to the left: the head then points down.
  const float from = kPi, to = 2 * kPi + 0.3f * kPi;
  const Vec end{centre.x - r, centre.y};
  const bool small = g.side <= 16;
  const std::vector<Vec> head =
      ArrowHead(Vec{end.x, end.y - g.Len(0.02f)}, Vec{end.x, end.y + g.Len(small ? 0.34f : 0.26f)},
                g.Len(small ? 0.56f : 0.42f));
  Fill(c, g.Whole(), [&](Vec p) {
    return Union(ArcDistance(p, centre, r, from + 0.08f, to, w), PolygonDistance(p, head));
  }, ink.line);
}

void DrawReset(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const Vec centre = g.At(0.5f, 0.5f);
  const float w = StrokeWidth(g, 0.16f), r = g.side * 0.38f;
  Fill(c, g.Whole(), [&](Vec p) { return RingDistance(p, centre, r, w); }, ink.line);
}

void DrawDocument(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const bool small = g.side <= 16;
  const float l = std::round(g.left + g.side * 0.16f) + 0.5f, r = std::round(g.left + g.side * 0.84f) - 0.5f;
  const float t = g.top + 0.5f, b = g.top + g.side - 0.5f;
  const float fold = std::round(g.side * 0.26f);
  const std::vector<Vec> page{{l, t}, {r - fold, t}, {r, t + fold}, {r, b}, {l, b}};
  const std::vector<Vec> flap{{r - fold, t}, {r - fold, t + fold}, {r, t + fold}};
  const float edge = small ? 1.0f : 1.3f;
  Fill(c, g.Whole(), [&](Vec p) { return PolygonDistance(p, page); }, ink.paper);
  Fill(c, g.Whole(), [&](Vec p) { return std::fabs(PolygonDistance(p, page)) - edge / 2; }, ink.line);
  Fill(c, g.Whole(), [&](Vec p) { return std::fabs(PolygonDistance(p, flap)) - edge / 2; }, ink.line);
  // Three stacked layers.
  const float barHeight = small ? 2 : std::round(g.Len(0.1f));
  const float step = small ? 3 : std::round(g.Len(0.16f));
  const float first = std::round(g.top + g.side * (small ? 0.36f : 0.4f));
  const Colour layers[3] = {ink.accent, Mix(ink.accent, ink.paper, 0.35f), ink.accentDeep};
  for (int i = 0; i < 3; ++i) {
    const Box bar{std::round(l + 2.5f), first + step * i, std::round(r - 1.5f), first + step * i + barHeight};
    FillBox(c, bar, layers[i]);
  }
}

// An amber warning triangle with rounded corners and a dark exclamation mark. The mark
// is centred on a pixel edge with an even width, so its sides stay sharp.
void DrawWarning(Canvas& c, const GlyphBox& g, const Ink& ink) {
  const bool small = g.side <= 16;
  const float round = small ? 1.2f : 2.5f;
  const float mid = g.left + g.side / 2;
  const float top = g.top + (small ? 1.0f : 2.0f) + round, bottom = g.top + g.side - 1.0f - round;
  // As wide as the image allows once the rounding is added.
  const float half = g.side / 2 - round - 0.5f;
  const std::vector<Vec> triangle{{mid, top}, {mid + half, bottom}, {mid - half, bottom}};
  auto outline = [&](Vec p) { return PolygonDistance(p, triangle) - round; };
  Fill(c, g.Whole(), outline, Hex(0x9C6106));
  FillShaded(c, g.Whole(), [&](Vec p) { return outline(p) + 1; },
             [&](Vec p) { return Mix(Hex(0xFFD766), Hex(0xF0A21A), (p.y - g.top) / g.side); });
  const float w = small ? 2 : 4, r = small ? 0 : 1;
  const Box bar{mid - w / 2, g.top + g.side * (small ? 0.34f : 0.31f), mid + w / 2,
                g.top + g.side * (small ? 0.66f : 0.66f)};
  const float dotTop = g.top + g.side * (small ? 0.75f : 0.75f);
  const Box dot{mid - w / 2, dotTop, mid + w / 2, dotTop + w};
  Fill(c, g.Whole(), [&](Vec p) {
    return Union(RoundedBoxDistance(p, bar, r), RoundedBoxDistance(p, dot, r * 1.5f));
  }, ink.line);
}

// ---- cursors ------------------------------------------------------------------------------

// Cursors are drawn pixel by pixel, as small cursors always have been: at this size a
// hand needs every outline pixel placed by hand to read as a hand. X is black, . white,
// anything else transparent; rows start at the top-left corner of the 32 x 32 picture.
Canvas PixelArt(const std::vector<const char*>& rows) {
  Canvas canvas = MakeCanvas(32, 32);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; rows[y][x]; ++x) {
      if (rows[y][x] == 'X') At(canvas, int(x), int(y)) = Hex(0x000000);
      if (rows[y][x] == '.') At(canvas, int(x), int(y)) = Hex(0xFFFFFF);
    }
  return canvas;
}

// The two grabbing hands share the palm, so the hand does not jump when it closes; the
// hot spot (8, 8) is in the middle of the palm.
CursorPicture OpenHand() {
  return CursorPicture{PixelArt({"       XX",
                                 "    XXX..XXX",
                                 "   X..X..X..X",
                                 "   X..X..X..XXX",
                                 "   X..X..X..X..X",
                                 "   X..X..X..X..X",
                                 "   X..X..X..X..X",
                                 " XXX..X..X..X..X",
                                 "X..X...........X",
                                 "X..............X",
                                 " X.............X",
                                 " X............X",
                                 "  X...........X",
                                 "   X..........X",
                                 "    X........X",
                                 "    X........X",
                                 "    XXXXXXXXXX"}),
                       8, 8};
}

CursorPicture ClosedHand() {
  return CursorPicture{PixelArt({"",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "    XX XX XX",
                                 "   X..X..X..XXX",
                                 " XXX..X..X..X..X",
                                 "X..X...........X",
                                 "X..............X",
                                 " X.............X",
                                 " X............X",
                                 "  X...........X",
                                 "   X..........X",
                                 "    X........X",
                                 "    X........X",
                                 "    XXXXXXXXXX"}),
                       8, 8};
}

// The index finger straight up at the left edge; the hot spot is just inside its tip.
CursorPicture PointingHand() {
  return CursorPicture{PixelArt({" XX",
                                 "X..X",
                                 "X..X",
                                 "X..X",
                                 "X..X",
                                 "X..X",
                                 "X..XXX",
                                 "X..X..XXX",
                                 "X..X..X..XXX",
                                 "X..X..X..X..X",
                                 "X...........X",
                                 "X...........X",
                                 "X...........X",
                                 " X..........X",
                                 " X.........X",
                                 "  X........X",
                                 "  X........X",
                                 "  XXXXXXXXXX"}),
                       2, 1};
}

}  // namespace

Canvas DrawIcon(IconKind kind, int size, const ArtworkStyle& style) {
  Canvas canvas = MakeCanvas(size, size);
  const float side = float(GlyphSide(kind, size));
  const float corner = std::floor((size - side) / 2);
  const GlyphBox g{corner, corner, side};
  const Ink ink{Hex(0x363B47), style.accent, style.accentDeep, Hex(0xFFFFFF)};
  switch (kind) {
    case IconKind::nextGlue: DrawNextGlue(canvas, g, ink); break;
    case IconKind::zoomIn: DrawPlusOrMinus(canvas, g, ink, true); break;
    case IconKind::zoomOut: DrawPlusOrMinus(canvas, g, ink, false); break;
    case IconKind::info: DrawInfo(canvas, g, ink); break;
    case IconKind::catalogue: DrawCatalogue(canvas, g, ink); break;
    case IconKind::randomize: DrawDie(canvas, g, ink); break;
    case IconKind::save: DrawDiscWithArrow(canvas, g, ink, true); break;
    case IconKind::load: DrawDiscWithArrow(canvas, g, ink, false); break;
    case IconKind::undo: DrawUndo(canvas, g, ink); break;
    case IconKind::reset: DrawReset(canvas, g, ink); break;
    case IconKind::psdExport: DrawDocument(canvas, g, ink); break;
    case IconKind::warning: DrawWarning(canvas, g, ink); break;
  }
  return canvas;
}

CursorPicture DrawCursor(CursorKind kind) {
  switch (kind) {
    case CursorKind::openHand: return OpenHand();
    case CursorKind::closedHand: return ClosedHand();
    case CursorKind::pointingHand: return PointingHand();
  }
  return OpenHand();
}

// The About box's emblem, maker's name and banners.
#include "tools/artwork/about_pictures.h"

#include <cmath>
#include <string>

#include "tools/artwork/stroke_font.h"

namespace {

const Colour kWhite = Hex(0xFFFFFF);
const Colour kInk = Hex(0x2B2F3A);
const Colour kTaglineInk = Hex(0x5C6170);
// The maker's two colours: the flame's amber and the mere's deep blue.
const Colour kFlame = Hex(0xF3A531);
const Colour kMere = Hex(0x274A7A);

// Both banners: the motif on the left, the words beside it.
const Box kMotif{10, 13, 58, 61};
const float kTextLeft = 72;

// A candle flame with its tip at `tip` and its round base centred `height` below.
float FlameDistance(Vec p, Vec tip, float height, float radius) {
  const Vec base{tip.x, tip.y + height};
  const std::vector<Vec> cone{tip, {base.x + radius * 0.92f, base.y - radius * 0.4f},
                              {base.x - radius * 0.92f, base.y - radius * 0.4f}};
  return Union(PolygonDistance(p, cone), CircleDistance(p, base, radius));
}

// The About box draws the banner beside nothing and under nothing: its outer pixels
// must stay the box's white, so the motif and the text keep a margin.
void DrawHueBanner(Canvas& canvas, const Product& product) {
  const ArtworkStyle& style = product.style;
  // The logo's velvet tile with its wheel of hues, grown.
  const Box tile = kMotif;
  auto tileShape = [&](Vec p) { return RoundedBoxDistance(p, tile, 11); };
  Shadow(canvas, Inflate(tile, 6), [&](Vec p) { return RoundedBoxDistance(p, Offset(tile, 0, 2), 11); },
         Hex(0x000000, 0.16f), 3.5f);
  FillShaded(canvas, tile, tileShape, [&](Vec p) {
    return Mix(Mix(style.accent, kWhite, 0.25f), style.accentDeep,
               (p.x - tile.left + p.y - tile.top) / (2 * (tile.right - tile.left)));
  });
  const Vec centre{(tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2};
  PaintHueRing(canvas, centre, 15.5f, 8.5f, style);
  FillCircle(canvas, centre, 7.5f, Hex(0xFFFFFF, 0.95f));

  // The name in soft, round display letters, shaded like the tile; the tagline under it.
  TextStyle name;
  name.unit = 3.2f;
  name.weight = 3.6f;
  name.roundness = 2.2f;
  name.tracking = 0.6f;
  const float textLeft = kTextLeft, nameTop = 13;
  const TextShape shape = ShapeText(product.name, name, textLeft, nameTop);
  const Box bounds = TextBounds(shape);
  FillShaded(canvas, bounds, [&](Vec p) { return TextDistance(shape, p); }, [&](Vec p) {
    return Mix(Mix(style.accent, style.accentDeep, 0.35f), style.accentDeep,
               (p.y - bounds.top) / (bounds.bottom - bounds.top));
  });
  DrawText(canvas, product.tagline, SmallText(), textLeft + 1, 53, kTaglineInk);
}

// Grain Wreck's name is set in the small font's own pixels, enlarged three times like an
// old home computer's title screen, in bands of the sunset's colours over a hard shadow.
void DrawWreckBanner(Canvas& canvas, const Product& product) {
  const ArtworkStyle& style = product.style;
  // The logo's sunset in 3-pixel blocks on the same rounded tile.
  const Box tile = kMotif;
  const Canvas sun = Enlarge(DrawSunsetArt(), 3);
  Shadow(canvas, Inflate(tile, 6), [&](Vec p) { return RoundedBoxDistance(p, Offset(tile, 0, 2), 9); },
         Hex(0x000000, 0.16f), 3.5f);
  ForEachPixel(canvas, tile, [&](int x, int y, Vec p) {
    const float coverage = std::clamp(0.5f - RoundedBoxDistance(p, tile, 9), 0.0f, 1.0f);
    const int sx = x - int(tile.left), sy = y - int(tile.top);
    if (coverage > 0 && sx >= 0 && sy >= 0 && sx < sun.width && sy < sun.height)
      BlendPixel(canvas, x, y, StraightColour(sun, sx, sy), coverage);
  });

  TextStyle pixels;
  pixels.roundness = 0;
  const int scale = 3, textLeft = int(kTextLeft), nameTop = 10;
  Canvas letters = MakeCanvas(72, 11);
  DrawText(letters, product.name, pixels, 0, 0, kInk);
  const Colour bands[] = {Hex(0xFFD34E), Hex(0xFFB347), Hex(0xFF9A3C), Hex(0xF7737A), Hex(0xF0507E),
                          Hex(0xC94694), Hex(0x8E3CA8), Hex(0x6234A8), Hex(0x40205F)};
  for (int y = 0; y < letters.height; ++y)
    for (int x = 0; x < letters.width; ++x) {
      // Whole pixels only: half-covered ones would blur the blocks.
      if (At(letters, x, y).a < 0.5f) continue;
      const Box block{float(textLeft + x * scale), float(nameTop + y * scale),
                      float(textLeft + (x + 1) * scale), float(nameTop + (y + 1) * scale)};
      FillBox(canvas, Offset(block, 2, 2), style.accentDeep);
    }
  for (int y = 0; y < letters.height; ++y)
    for (int x = 0; x < letters.width; ++x) {
      if (At(letters, x, y).a < 0.5f) continue;
      const Box block{float(textLeft + x * scale), float(nameTop + y * scale),
                      float(textLeft + (x + 1) * scale), float(nameTop + (y + 1) * scale)};
      FillBox(canvas, block, bands[std::min(y, 8)]);
    }
  DrawText(canvas, product.tagline, SmallText(), textLeft, 53, kTaglineInk);
}

}  // namespace

Canvas DrawEmblem() {
  Canvas canvas = MakeCanvas(21, 21, kWhite);
  const Box tile{0, 0, 21, 21};
  auto tileShape = [&](Vec p) { return RoundedBoxDistance(p, Inflate(tile, -0.5f), 5); };
  // Night over the mere: deep blue, a little lighter at the horizon.
  FillShaded(canvas, tile, tileShape, [&](Vec p) {
    return Mix(Hex(0x1D2B4D), kMere, std::clamp((p.y - 2) / 14, 0.0f, 1.0f));
  });
  // The flame's glow, the flame and its hot core, on a short candle.
  const Vec tip{10.5f, 2.6f};
  Shadow(canvas, tile, [&](Vec p) { return FlameDistance(p, tip, 7.0f, 2.8f); },
         WithAlpha(kFlame, 0.35f), 2.5f);
  Fill(canvas, tile, [&](Vec p) { return FlameDistance(p, tip, 7.0f, 2.8f); }, kFlame);
  Fill(canvas, tile, [&](Vec p) { return FlameDistance(p, Vec{10.5f, 6.2f}, 4.2f, 1.45f); },
       Hex(0xFFF1B8));
  FillBox(canvas, Box{9, 12.5f, 12, 14.5f}, Hex(0xF2E8D2));
  // The water: ripples of whole pixels, crisp at this size, broken where the flame's
  // reflection lies on them.
  FillBox(canvas, Box{3, 16, 9, 17}, Hex(0x8DBDE8));
  FillBox(canvas, Box{12, 16, 18, 17}, Hex(0x8DBDE8));
  FillBox(canvas, Box{6, 18, 9, 19}, Hex(0x5F93C8));
  FillBox(canvas, Box{12, 18, 15, 19}, Hex(0x5F93C8));
  FillBox(canvas, Box{9, 16, 12, 17}, Mix(kFlame, Hex(0x8DBDE8), 0.25f));
  FillBox(canvas, Box{10, 18, 11, 19}, Mix(kFlame, Hex(0x5F93C8), 0.4f));
  return canvas;
}

Canvas DrawMakerName() {
  Canvas canvas = MakeCanvas(110, 14, kWhite);
  TextStyle style;
  style.unit = 1.2f;
  style.weight = 1.45f;
  style.roundness = 1.3f;
  style.tracking = 2.0f;
  // "Tallow" in the candle's dark wax, "mere" in the water's blue; a pixel of white all
  // round, as the About box shows it frameless.
  const float left = 1.5f, top = 1.4f;
  const float tallow = DrawText(canvas, "Tallow", style, left, top, kInk);
  DrawText(canvas, "mere", style, left + tallow, top, kMere);
  return canvas;
}

Canvas DrawBanner(const Product& product) {
  Canvas canvas = MakeCanvas(303, 75, kWhite);
  if (product.style.pixelGrid)
    DrawWreckBanner(canvas, product);
  else
    DrawHueBanner(canvas, product);
  return canvas;
}

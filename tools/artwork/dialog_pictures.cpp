// The main dialog's pictures of both products.
#include "tools/artwork/dialog_pictures.h"

#include <algorithm>
#include <cmath>

#include "products/grain_wreck/grain_wreck_layout.h"
#include "products/velvet_hue/velvet_hue_layout.h"

namespace {

Box ToBox(const Rect& r) { return Box{float(r.left), float(r.top), float(r.right), float(r.bottom)}; }

Box Enclose(const std::vector<Rect>& rects) {
  Box box = ToBox(rects[0]);
  for (const Rect& r : rects) {
    box.left = std::min(box.left, float(r.left));
    box.top = std::min(box.top, float(r.top));
    box.right = std::max(box.right, float(r.right));
    box.bottom = std::max(box.bottom, float(r.bottom));
  }
  return box;
}

// Where a dot's 8 x 8 picture lands.
Rect DotPicture(const Rect& dot) { return Rect{dot.left, dot.top + 2, dot.left + 8, dot.top + 10}; }

// Grain Wreck's panels: a checker of faint 4-pixel "pixels", the screen of an old home
// computer seen very close. It stays out of the sliders' rectangles: one track picture
// serves every slider, so what lies under it must be the same on every row.
void DrawPixelGrid(Canvas& canvas, Box box, float radius, Colour tint,
                   const std::vector<Rect>& keepPlain) {
  const Box inner = Inflate(box, -3);
  ForEachPixel(canvas, box, [&](int x, int y, Vec p) {
    if (((x / 4) + (y / 4)) % 2 == 0) return;
    for (const Rect& r : keepPlain)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return;
    const float coverage = std::clamp(0.5f - RoundedBoxDistance(p, inner, radius - 3), 0.0f, 1.0f);
    if (coverage > 0) BlendPixel(canvas, x, y, tint, coverage);
  });
}

Box PreviewWell(const DialogLayout& layout) { return Inflate(ToBox(layout.preview), 4); }

// A panel below the preview keeps 3 pixels clear of its well.
Box ClearOfPreview(const DialogLayout& layout, Box panel) {
  const Box well = PreviewWell(layout);
  if (panel.right > well.left && panel.left < well.right)
    panel.top = std::max(panel.top, well.bottom + 3);
  return panel;
}

// The dot tray holds the ring of dots and the well.
Box DotTray(const DialogLayout& layout) {
  std::vector<Rect> parts{layout.dotWell};
  for (const Rect& dot : layout.dots) parts.push_back(DotPicture(dot));
  return ClearOfPreview(layout, Inflate(Enclose(parts), 7));
}

Box ControlGroup(const DialogLayout& layout) {
  std::vector<Rect> parts = layout.sliders;
  parts.insert(parts.end(), layout.labels.begin(), layout.labels.end());
  parts.insert(parts.end(), layout.numberBoxes.begin(), layout.numberBoxes.end());
  parts.insert(parts.end(), layout.lists.begin(), layout.lists.end());
  parts.push_back(layout.nextGlue);
  Box box = ClearOfPreview(layout, Inflate(Enclose(parts), 12));
  // Where the logo sits beside the group (Grain Wreck), the panel stops short of it.
  const Box logo = ToBox(layout.logo);
  if (logo.bottom > box.top && logo.top < box.bottom && logo.right <= box.left + 12)
    box.left = std::max(box.left, logo.right + 4);
  return box;
}

Box ButtonBlock(const DialogLayout& layout) {
  // The buttons' windows reach 2 pixels further up and left than their layout rows.
  Box box = Enclose(BigButtons(layout));
  box.left -= 2;
  box.top -= 2;
  return ClearOfPreview(layout, Inflate(box, 9));
}

}  // namespace

// ---- the two products ----------------------------------------------------------------------

namespace {

// The ids that differ between the products.
struct ProductControls {
  int nextGlue, psdExport, info, catalogue;
  std::vector<int> labels;  // top to bottom
  std::vector<int> lists;
};

Rect Place(const LayoutRow* rows, int count, int id) {
  for (int i = 0; i < count; ++i)
    if (rows[i].id == id) return {rows[i].left, rows[i].top, rows[i].right, rows[i].bottom};
  return {0, 0, 0, 0};
}

// The places the background frames, read from the product's layout table.
DialogLayout LayoutFromRows(const LayoutRow* rows, int count, const ProductControls& ids) {
  auto at = [&](int id) { return Place(rows, count, id); };
  DialogLayout layout;
  const Rect client = at(0);
  layout.width = client.right;
  layout.height = client.bottom;
  layout.preview = at(18);
  for (int id : {31, 45, 46, 12}) layout.sliders.push_back(at(id));
  for (int id : ids.labels) layout.labels.push_back(at(id));
  for (int id : {8, 50, 48, 28}) layout.numberBoxes.push_back(at(id));
  for (int id : ids.lists) layout.lists.push_back(at(id));
  layout.nextGlue = at(ids.nextGlue);
  layout.randomize = at(23);
  layout.save = at(22);
  layout.load = at(24);
  layout.undo = at(52);
  layout.psdExport = at(ids.psdExport);
  layout.reset = at(54);
  layout.info = at(ids.info);
  layout.zoomOut = at(33);
  layout.percentage = at(34);
  layout.zoomIn = at(32);
  layout.catalogue = at(ids.catalogue);
  layout.nameLine = at(35);
  layout.logo = at(16);
  layout.dotWell = at(119);
  for (int id = 121; id <= 145; ++id) layout.dots.push_back(at(id));
  layout.cancel = at(2);
  layout.ok = at(3);
  return layout;
}

}  // namespace

const Product kVelvetHue = {
    "velvet_hue",
    "Velvet Hue",
    "Changes HSB color with realistic results",
    239,
    169,
    174,
    LayoutFromRows(kVelvetHueLayout, kVelvetHueLayoutCount,
                   {4, 75, 76, 106, {30, 49, 47, 19, 25}, {26}}),
    // Cool greys with a muted violet.
    {Hex(0xECEBEF), Hex(0xE3E1EA), Hex(0xC4C0CF), Hex(0xCFCDD6), Hex(0x8B78B4), Hex(0x5E4D86),
     false},
};

const Product kGrainWreck = {
    "grain_wreck",
    "Grain Wreck",
    "Degrades images straight back to the 1980s",
    65535,
    174,
    179,
    LayoutFromRows(kGrainWreckLayout, kGrainWreckLayoutCount,
                   {57, 117, 116, 150, {30, 49, 47, 19, 20, 25}, {13, 26}}),
    // Neutral greys with an old terminal's teal, and the pixel grid.
    {Hex(0xEAEBEC), Hex(0xE0E4E5), Hex(0xBAC3C6), Hex(0xC9CFD1), Hex(0x2F8F8A), Hex(0x1D5E5B),
     true},
};

Colour Darker(Colour c, float factor) { return Colour{c.r * factor, c.g * factor, c.b * factor, c.a}; }

// A light lip below the panel, a darker rim, the face, and for a deep well shade along
// the top inside edge as if lit from above. The shallow panels stay flat inside: the same small picture is drawn at many
// places on them (dots, tracks), near their edges too, and must match everywhere.
void DrawRecess(Canvas& canvas, Box box, float radius, Colour face, Colour rim, float depth) {
  const Box bounds = Inflate(box, 2);
  auto shape = [&](Vec p) { return RoundedBoxDistance(p, box, radius); };
  auto inner = [&](Vec p) { return shape(p) + 1; };
  Fill(canvas, bounds, [&](Vec p) { return shape(Vec{p.x, p.y - 1}); }, Hex(0xFFFFFF, 0.75f));
  Fill(canvas, bounds, shape, rim);
  Fill(canvas, bounds, inner, face);
  if (depth > 0)
    InsetShadow(canvas, bounds, inner, Hex(0x000000, 0.10f * depth), Vec{0, 1.5f * depth},
                2.5f * depth);
}

std::vector<Rect> BigButtons(const DialogLayout& layout) {
  return {layout.randomize, layout.save, layout.load, layout.undo, layout.psdExport, layout.reset};
}

int ThumbLeft(const Rect& slider, int value) {
  return slider.left + 1 + value * (slider.right - slider.left - 15) / 100;
}

// ---- pictures ------------------------------------------------------------------------------

Canvas DrawBackground(const Product& product) {
  const DialogLayout& layout = product.layout;
  const ArtworkStyle& style = product.style;
  Canvas canvas = MakeCanvas(layout.width, layout.height, style.surface);

  // A faint light from above, and a breath of the product's colour from the top-left
  // corner, so the surface is not a dead flat grey.
  const Box whole{0, 0, float(layout.width), float(layout.height)};
  FillShaded(canvas, whole, [&](Vec p) { return RoundedBoxDistance(p, whole, 0); },
             [&](Vec p) { return WithAlpha(Hex(0xFFFFFF), 0.35f * (1 - p.y / layout.height)); });
  FillShaded(canvas, whole, [&](Vec p) { return RoundedBoxDistance(p, whole, 0); }, [&](Vec p) {
    const float reach = std::sqrt(p.x * p.x + p.y * p.y) / layout.width;
    return WithAlpha(style.accent, 0.10f * std::max(0.0f, 1 - reach));
  });

  // The preview sits in a deep well; it may touch the dialog's top edge.
  DrawRecess(canvas, PreviewWell(layout), 7, style.backdrop, Darker(style.panelEdge, 0.9f), 1.6f);

  const Box group = ControlGroup(layout);
  DrawRecess(canvas, group, 8, style.panel, style.panelEdge, 0);
  const Box buttons = ButtonBlock(layout);
  DrawRecess(canvas, buttons, 8, style.panel, style.panelEdge, 0);
  DrawRecess(canvas, DotTray(layout), 10, style.panel, style.panelEdge, 0);
  if (style.pixelGrid) {
    DrawPixelGrid(canvas, group, 8, Hex(0x000000, 0.025f), layout.sliders);
    DrawPixelGrid(canvas, buttons, 8, Hex(0x000000, 0.025f), {});
  }

  // The settings name reads like a line of text set into the panel.
  const Box name = Inflate(ToBox(layout.nameLine), 1);
  DrawRecess(canvas, name, 4, Mix(style.panel, Hex(0xFFFFFF), 0.55f), style.panelEdge, 0.7f);

  // The logo floats a little above the surface.
  const Box logo = ToBox(layout.logo);
  Shadow(canvas, Inflate(logo, 6), [&](Vec p) { return RoundedBoxDistance(p, Offset(logo, 0, 1.5f), 6); },
         Hex(0x000000, 0.18f), 3);
  return canvas;
}

Canvas DrawSliderTrack(const Product& product, const Canvas& shippedBackground) {
  const ArtworkStyle& style = product.style;
  const Rect& first = product.layout.sliders[0];
  Canvas track = Crop(shippedBackground, first.left, first.top, 135, 12);
  // The groove runs under the thumb's whole travel and is as tall as half the thumb.
  const Box groove{2, 3, 133, 9};
  if (style.pixelGrid) {
    // Grain Wreck's is cut square with a one-pixel bevel, like an old screen's.
    FillBox(track, groove, Hex(0xFFFFFF, 0.85f));
    FillBox(track, Box{groove.left, groove.top, groove.right - 1, groove.bottom - 1},
            Darker(style.panelEdge, 0.75f));
    FillBox(track, Inflate(groove, -1), Mix(style.backdrop, style.accent, 0.15f));
    FillBox(track, Box{groove.left + 1, groove.top + 1, groove.right - 1, groove.top + 2},
            Darker(Mix(style.backdrop, style.accent, 0.15f), 0.85f));
    return track;
  }
  auto shape = [&](Vec p) { return RoundedBoxDistance(p, groove, 3); };
  Fill(track, Inflate(groove, 1), [&](Vec p) { return RoundedBoxDistance(p, Offset(groove, 0, 1), 3); },
       Hex(0xFFFFFF, 0.8f));
  Fill(track, Inflate(groove, 1), shape, Darker(style.panelEdge, 0.85f));
  const Box inner = Inflate(groove, -1);
  Fill(track, groove, [&](Vec p) { return RoundedBoxDistance(p, inner, 2); },
       Mix(style.backdrop, style.accent, 0.12f));
  InsetShadow(track, groove, [&](Vec p) { return RoundedBoxDistance(p, inner, 2); },
              Hex(0x000000, 0.22f), Vec{0, 1.2f}, 1.5f);
  return track;
}

Canvas DrawSliderThumb(const Product& product, const Canvas& track) {
  const ArtworkStyle& style = product.style;
  // Painted over the middle of the track at the thumb's rows, so its rounded corners
  // show the track's own surroundings wherever it goes.
  Canvas thumb = Crop(track, 60, 1, 12, 10);
  const Box body{0.5f, 0.5f, 11.5f, 9.5f};
  if (style.pixelGrid) {
    // Hard edges: a block of solid pixels with a one-pixel bevel.
    FillBox(thumb, Box{1, 0, 11, 10}, style.accentDeep);
    FillBox(thumb, Box{0, 1, 12, 9}, style.accentDeep);
    FillBox(thumb, Box{1, 1, 11, 9}, style.accent);
    FillBox(thumb, Box{1, 1, 10, 2}, Mix(style.accent, Hex(0xFFFFFF), 0.45f));
    FillBox(thumb, Box{1, 1, 2, 8}, Mix(style.accent, Hex(0xFFFFFF), 0.45f));
    FillBox(thumb, Box{5, 3, 7, 7}, Mix(style.accent, Hex(0xFFFFFF), 0.7f));
    return thumb;
  }
  Fill(thumb, Inflate(body, 1), [&](Vec p) { return RoundedBoxDistance(p, body, 3); },
       style.accentDeep);
  const Box face = Inflate(body, -1);
  FillShaded(thumb, body, [&](Vec p) { return RoundedBoxDistance(p, face, 2); },
             [&](Vec p) { return Mix(Mix(style.accent, Hex(0xFFFFFF), 0.55f), style.accent, p.y / 10); });
  DrawLine(thumb, Vec{6, 3}, Vec{6, 7}, 1, Mix(style.accentDeep, Hex(0xFFFFFF), 0.2f));
  return thumb;
}

Canvas DrawDotWell(const Product& product, const Canvas& shippedBackground) {
  const ArtworkStyle& style = product.style;
  const Rect& well = product.layout.dotWell;
  Canvas canvas = Crop(shippedBackground, well.left, well.top, 96, 96);
  // The frame is the 4 pixels around the 88 x 88 square the dialog shows thumbnails in.
  const Box outer{0, 0, 96, 96};
  Fill(canvas, outer, [&](Vec p) { return RoundedBoxDistance(p, Offset(Inflate(outer, -0.5f), 0, 0.5f), 5); },
       Hex(0xFFFFFF, 0.8f));
  Fill(canvas, outer, [&](Vec p) { return RoundedBoxDistance(p, Inflate(outer, -0.5f), 5); },
       Darker(style.panelEdge, 0.8f));
  Fill(canvas, outer, [&](Vec p) { return RoundedBoxDistance(p, Inflate(outer, -1.5f), 4); },
       Mix(style.panelEdge, style.panel, 0.5f));
  const Box inside{4, 4, 92, 92};
  FillBox(canvas, Inflate(inside, 1), Darker(style.panelEdge, 0.75f));
  FillShaded(canvas, inside, [&](Vec p) { return RoundedBoxDistance(p, inside, 0); },
             [&](Vec p) { return Mix(Darker(style.backdrop, 0.97f), style.backdrop, p.y / 96); });
  InsetShadow(canvas, inside, [&](Vec p) { return RoundedBoxDistance(p, inside, 0); },
              Hex(0x000000, 0.22f), Vec{0, 2}, 4);
  return canvas;
}

Canvas DrawDot(const Product& product, const Canvas& shippedBackground, DotLook look) {
  const Rect place = DotPicture(product.layout.dots[0]);
  Canvas dot = Crop(shippedBackground, place.left, place.top, 8, 8);
  PaintDot(dot, 0, 0, product.style, look);
  return dot;
}

void PaintDot(Canvas& canvas, int left, int top, const ArtworkStyle& style, DotLook look) {
  const float x = float(left), y = float(top);
  const Vec centre{x + 4, y + 4};
  const Box all{x, y, x + 8, y + 8};
  const float shade = look.pressed ? 0.72f : 1.0f;

  if (look.state == DotState::empty) {
    // A small socket: dark rim, sunken face, light lip below.
    FillCircle(canvas, Vec{x + 4, y + 4.5f}, 3.6f, Hex(0xFFFFFF, 0.8f));
    FillCircle(canvas, centre, 3.6f, Darker(style.panelEdge, 0.72f * shade));
    FillCircle(canvas, centre, 2.6f, Darker(Mix(style.panel, style.backdrop, 0.6f), shade));
    InsetShadow(canvas, all, [&](Vec p) { return CircleDistance(p, centre, 2.6f); },
                Hex(0x000000, 0.25f), Vec{0, 1}, 1.2f);
    return;
  }

  const Colour orange = Hex(0xF08A24), orangeDeep = Hex(0xA4520E);
  const Colour fill = look.state == DotState::selected ? orange : style.accent;
  const Colour edge = look.state == DotState::selected ? orangeDeep : style.accentDeep;
  auto outline = [&](Vec p) {
    return look.kept ? CircleDistance(p, centre, 3.7f)
                     : RoundedBoxDistance(p, Box{x + 0.4f, y + 0.4f, x + 7.6f, y + 7.6f}, 1.8f);
  };
  auto face = [&](Vec p) {
    return look.kept ? CircleDistance(p, centre, 2.7f)
                     : RoundedBoxDistance(p, Box{x + 1.4f, y + 1.4f, x + 6.6f, y + 6.6f}, 0.8f);
  };
  Fill(canvas, all, outline, Darker(edge, shade));
  FillShaded(canvas, all, face, [&](Vec p) {
    return Darker(Mix(Mix(fill, Hex(0xFFFFFF), 0.35f), fill, (p.y - y) / 7), shade);
  });
}

void PaintHueRing(Canvas& canvas, Vec centre, float radius, float thickness, const ArtworkStyle& style) {
  const Box bounds = Inflate(Box{centre.x, centre.y, centre.x, centre.y}, radius + thickness);
  ForEachPixel(canvas, bounds, [&](int x, int y, Vec p) {
    const float coverage = std::clamp(0.5f - RingDistance(p, centre, radius, thickness), 0.0f, 1.0f);
    if (coverage <= 0) return;
    // Hue around the ring, muted towards grey so it sits calmly on the tile.
    const float turn = (std::atan2(p.y - centre.y, p.x - centre.x) + 3.14159265f) / 6.2831853f;
    const float h = turn * 6;
    const float r = std::clamp(std::fabs(h - 3) - 1, 0.0f, 1.0f);
    const float g = std::clamp(2 - std::fabs(h - 2), 0.0f, 1.0f);
    const float b = std::clamp(2 - std::fabs(h - 4), 0.0f, 1.0f);
    const Colour hue = Mix(Mix(Colour{r, g, b, 1}, Hex(0xFFFFFF), 0.3f), style.accent, 0.25f);
    BlendPixel(canvas, x, y, hue, coverage);
  });
}

Canvas DrawSunsetArt() {
  Canvas art = MakeCanvas(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float dx = x + 0.5f - 8, dy = y + 0.5f - 10;
      Colour c = y < 3 ? Hex(0x1B1B3A) : y < 6 ? Hex(0x2A1D4E) : Hex(0x40205F);
      // The sun, banded yellow to pink, cut by the gaps of the period.
      if (y < 10 && dx * dx + dy * dy <= 5.8f * 5.8f && y != 6 && y != 8)
        c = y < 6 ? Hex(0xFFD34E) : y < 8 ? Hex(0xFF9A3C) : Hex(0xF0507E);
      if (y >= 10) {
        // Lines across, further apart towards the viewer, and rays from the vanishing
        // point, placed on the right half and mirrored.
        c = Hex(0x1E1236);
        const int column = x < 8 ? 15 - x : x;
        bool ray = false;
        for (int k : {1, 2}) ray = ray || column == int(8 + k * (y - 9) * 1.4f);
        if (y == 10 || y == 12 || y == 15 || ray) c = Hex(0x33D6C8);
      }
      At(art, x, y) = c;
    }
  return art;
}

Canvas DrawLogo(const Product& product, const Canvas& shippedBackground) {
  const ArtworkStyle& style = product.style;
  const Rect& place = product.layout.logo;
  Canvas logo = Crop(shippedBackground, place.left, place.top, 32, 32);
  const Box tile{0, 0, 32, 32};
  auto tileShape = [&](Vec p) { return RoundedBoxDistance(p, Inflate(tile, -0.5f), 6.5f); };

  if (!style.pixelGrid) {
    // Velvet Hue: a wheel of soft hues on a velvet tile.
    FillShaded(logo, tile, tileShape, [&](Vec p) {
      return Mix(Mix(style.accent, Hex(0xFFFFFF), 0.25f), style.accentDeep, (p.x + p.y) / 64);
    });
    PaintHueRing(logo, Vec{16, 16}, 9.5f, 5.0f, style);
    FillCircle(logo, Vec{16, 16}, 4.5f, Hex(0xFFFFFF, 0.95f));
    return logo;
  }

  // Grain Wreck: the sunset in 2-pixel blocks.
  const int pixel = 2;
  const Canvas art = DrawSunsetArt();
  Canvas big = Enlarge(art, pixel);
  ForEachPixel(logo, tile, [&](int x, int y, Vec p) {
    const float coverage = std::clamp(0.5f - tileShape(p), 0.0f, 1.0f);
    if (coverage > 0) BlendPixel(logo, x, y, StraightColour(big, x, y), coverage);
  });
  return logo;
}

// The quick-reference pictures of both products: what each control does, in short lines
// of the small font beside small copies of the controls.
#include "tools/artwork/quick_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/artwork/icons.h"
#include "tools/artwork/stroke_font.h"

namespace {

// Draws the quick-reference picture of a product as a 670 by 388 canvas: a shaded backdrop, a
// title, and two recessed panels each filled by DrawColumn. Each column is a list of sections of
// items, built by small factory functions; an item pairs a miniature control drawn by DrawSample
// with a bold term and its words, wrapped by WrapWords. DrawColumn measures every row before
// drawing anything, so it knows the total height and can share the spare room among the rows.
// Every fit check writes to `overflow` only while it is still empty, so the caller gets the first
// problem found, in left-column-then-right order.
const Colour kInk = Hex(0x363B47);
const Colour kWhite = Hex(0xFFFFFF);
constexpr int kWidth = 670, kHeight = 388;
constexpr int kLineHeight = 13;  // cap height 9, descenders 2, 2 between lines
constexpr int kPadding = 8;

// What is drawn beside an item's words.
enum class Sample {
  slider, numberBox, list, button, zoom, hand,
  dotEmpty, dotKept, dotTemporary, dotKill, dotCurrent, dotWell
};

// One row of the reference; the defaults (slider at 50, no list text, the save icon) matter only
// for the samples that read them, and `parameter` becomes true only through Slider and
// ParameterList.
struct Item {
  Sample sample;
  const char* term;  // in bold, first
  const char* text;
  int value = 50;            // a slider's position
  const char* shown = "";    // a list's choice
  IconKind icon = IconKind::save;
  bool parameter = false;    // a product parameter: its words must keep to one line
};

Item Slider(int value, const char* term, const char* text) {
  // Marked as a parameter, so DrawColumn reports it as overflow if its words need a second line.
  return Item{Sample::slider, term, text, value, "", IconKind::save, true};
}
Item ParameterList(const char* shown, const char* term, const char* text) {
  return Item{Sample::list, term, text, 0, shown, IconKind::save, true};
}
Item List(const char* shown, const char* term, const char* text) {
  // Unlike ParameterList, this leaves `parameter` false, so the glue description may wrap over
  // several lines.
  return Item{Sample::list, term, text, 0, shown};
}
Item Button(IconKind icon, const char* term, const char* text) {
  return Item{Sample::button, term, text, 0, "", icon};
}
Item Picture(Sample sample, const char* term, const char* text) { return Item{sample, term, text}; }

struct Section {
  const char* title;
  std::vector<Item> items;
};

// ---- the words ---------------------------------------------------------------------------

std::vector<Item> ParameterItems(const Product& product) {
  // Pixel-grid products get four sliders and a palette list; the others get four sliders. A
  // slider's first argument is its thumb position from 0 to 100.
  if (product.style.pixelGrid)
    return {
        Slider(30, "Coarseness", "the size of the blocks"),
        Slider(45, "Range", "how many levels and colors are used"),
        Slider(25, "Sharpen", "crisper edges before the pixels form"),
        Slider(45, "Radius", "the reach of the sharpening"),
        ParameterList("greys", "Colors", "the palette: black/white, 8 colors, greys"),
    };
  return {
      Slider(50, "Hue", "turns every color around the color wheel"),
      Slider(65, "Saturation", "from grey to vivid"),
      Slider(40, "Lightness", "darker or lighter without washing out"),
      Slider(55, "Gamma", "brightens or deepens the midtones"),
  };
}

std::vector<Section> LeftColumn(const Product& product) {
  // The number box item is appended after the parameters, so it always ends the Settings section.
  Section settings{"Settings", ParameterItems(product)};
  settings.items.push_back(
      Picture(Sample::numberBox, "Numbers", "type an exact value into the box beside a slider"));
  return {
      settings,
      {"Glue",
       {List("normal", "Glue", "how the filtered result is blended onto the original; normal lays it "
                               "straight over"),
        Button(IconKind::nextGlue, "Next glue", "steps on to the next glue in the list")}},
      {"Preview",
       {Picture(Sample::zoom, "Zoom", "out with -, in with +; the percentage button goes to 100%"),
        Picture(Sample::hand, "Drag", "the zoomed preview with the hand to see another part")}},
  };
}

std::vector<Section> RightColumn() {
  return {
      {"Memory dots",
       {Picture(Sample::dotEmpty, "Click", "an empty dot to store the current setting"),
        Picture(Sample::dotKept, "Click", "a full dot to recall its setting"),
        Picture(Sample::dotTemporary, "Ctrl-click", "makes a dot temporary, shown square"),
        Picture(Sample::dotKill, "Right-click", "a dot to kill it"),
        Picture(Sample::dotCurrent, "Orange", "marks the dot of the current setting"),
        Picture(Sample::dotWell, "Hover", "over a dot to see its picture in the well")}},
      {"Buttons",
       {Button(IconKind::save, "Save", "keeps the setting in a file, with a thumbnail"),
        Button(IconKind::load, "Load", "picks a saved setting by its thumbnail"),
        Button(IconKind::undo, "Undo", "back to the setting before the last change"),
        Button(IconKind::randomize, "Randomize", "tries a setting at random"),
        Button(IconKind::reset, "Reset", "returns to the plain starting setting"),
        Button(IconKind::catalogue, "HTML catalogue", "a web page of saved settings"),
        Button(IconKind::psdExport, "PSD export", "saves the result as a PSD file")}},
  };
}

// ---- the small controls -------------------------------------------------------------------

int SampleHeight(const Item& item) {
  // These heights must match what DrawSample draws, since DrawColumn uses them both to size a row
  // and to centre the sample in it; every dot sample except the well falls to the default of 8.
  switch (item.sample) {
    case Sample::slider: return 12;
    case Sample::numberBox: return 15;
    case Sample::list: return 15;
    case Sample::button: return item.icon == IconKind::nextGlue ? 16 : 18;
    case Sample::zoom: return 16;
    case Sample::hand: return 22;
    case Sample::dotWell: return 22;
    default: return 8;
  }
}

// The standard controls as the system draws them, in miniature.
void DrawPushButton(Canvas& c, Box box) {
  // An outer grey rounded box with a lighter one inset by a pixel leaves a one-pixel border.
  FillRoundedBox(c, box, 2, Hex(0xADADAD));
  FillRoundedBox(c, Inflate(box, -1), 1, Hex(0xE1E1E1));
}

void DrawEditBox(Canvas& c, Box box) {
  FillBox(c, box, Hex(0x7A7A7A));
  FillBox(c, Inflate(box, -1), kWhite);
}

void PlaceIcon(Canvas& c, IconKind kind, const ArtworkStyle& style, Box on) {
  const Canvas icon = DrawIcon(kind, 16, style);
  // The icon is drawn 16 pixels square, so subtracting 8 from the box's centre (truncated to whole
  // pixels) centres it.
  Composite(c, icon, int((on.left + on.right) / 2) - 8, int((on.top + on.bottom) / 2) - 8);
}

void DrawMiniSlider(Canvas& c, float x, float y, float length, int value, const ArtworkStyle& style) {
  const float thumbWidth = 8;
  const Box groove{x, y + 4, x + length, y + 8};
  // Value 0 puts the 8-wide thumb at x and 100 puts it flush with the groove's end; for the left
  // column (length 58) at 30, the thumb's left is x + round(30 * 50 / 100) = x + 15.
  const float thumbLeft = std::round(x + value * (length - thumbWidth) / 100);
  const Box thumb{thumbLeft, y, thumbLeft + thumbWidth, y + 12};
  // Pixel-grid styles get square boxes with a one-pixel highlight along the thumb's top; the
  // others return below with rounded shapes and a shaded face.
  if (style.pixelGrid) {
    FillBox(c, groove, Darker(style.panelEdge, 0.75f));
    FillBox(c, Inflate(groove, -1), Mix(style.backdrop, style.accent, 0.15f));
    FillBox(c, thumb, style.accentDeep);
    FillBox(c, Inflate(thumb, -1), style.accent);
    FillBox(c, Box{thumb.left + 1, thumb.top + 1, thumb.right - 1, thumb.top + 2},
            Mix(style.accent, kWhite, 0.45f));
    return;
  }
  FillRoundedBox(c, groove, 2, Darker(style.panelEdge, 0.85f));
  FillRoundedBox(c, Inflate(groove, -1), 1, Mix(style.backdrop, style.accent, 0.12f));
  FillRoundedBox(c, thumb, 3, style.accentDeep);
  const Box face = Inflate(thumb, -1);
  FillShaded(c, face, [&](Vec p) { return RoundedBoxDistance(p, face, 2); }, [&](Vec p) {
    // The face runs from the lightened accent at its top to the plain accent over 10 pixels, which
    // is the height of the 12-pixel thumb inset by one on each side.
    return Mix(Mix(style.accent, kWhite, 0.55f), style.accent, (p.y - face.top) / 10);
  });
}

// A little landscape, for the pictures the preview and the well show.
void DrawTinyPicture(Canvas& c, Box box) {
  // A sky gradient from top to bottom, then a sun in the upper right, then a hill made of a large
  // circle centred below the box and cut to the box by the intersection.
  FillShaded(c, box, [&](Vec p) { return RoundedBoxDistance(p, box, 0); }, [&](Vec p) {
    return Mix(Hex(0x9CC7EA), Hex(0xE8F1F8), (p.y - box.top) / (box.bottom - box.top));
  });
  const float w = box.right - box.left, h = box.bottom - box.top;
  FillCircle(c, Vec{box.left + w * 0.72f, box.top + h * 0.32f}, h * 0.14f, Hex(0xF6C453));
  Fill(c, box, [&](Vec p) {
    return Intersect(RoundedBoxDistance(p, box, 0),
                     CircleDistance(p, Vec{box.left + w * 0.3f, box.bottom + h * 0.9f}, h * 1.25f));
  }, Hex(0x6E9F5A));
}

void DrawArrow(Canvas& c, float x, float y) {
  DrawLine(c, Vec{x, y}, Vec{x + 6, y}, 1, kInk);
  // A 6-pixel shaft, then a triangular head filled only inside the small box around it.
  Fill(c, Box{x + 3, y - 3, x + 9, y + 3}, [&](Vec p) {
    return PolygonDistance(p, {{x + 8.5f, y}, {x + 5, y - 2.5f}, {x + 5, y + 2.5f}});
  }, kInk);
}

void DrawSample(Canvas& c, const Item& item, const ArtworkStyle& style, float left, float width,
                float top) {
  const float centre = left + width / 2.0f;
  // The dot's left sits 4 pixels left of the column's centre, truncated to whole pixels.
  const int dotLeft = int(centre) - 4, dotTop = int(top);
  switch (item.sample) {
    case Sample::slider: DrawMiniSlider(c, left + 1, top, width - 2, item.value, style); break;
    case Sample::numberBox: {
      // The slider is shortened by 30 so the 25-wide edit box fits at the right with a gap.
      DrawMiniSlider(c, left + 1, top + 2, width - 30, 50, style);
      const Box box{left + width - 25, top, left + width, top + 15};
      DrawEditBox(c, box);
      // The number is right-aligned 3 pixels inside the box; the +1 takes off the trailing empty
      // column that TextWidth counts.
      DrawText(c, "50", SmallText(), box.right - 3 - TextWidth("50", SmallText()) + 1, top + 3, kInk);
      break;
    }
    case Sample::list: {
      const Box box{left, top, left + width, top + 15};
      DrawEditBox(c, box);
      const Box drop{box.right - 13, box.top + 1, box.right - 1, box.bottom - 1};
      FillBox(c, drop, Hex(0xE6E6E6));
      // The drop button's arrow is a downward triangle 6 wide and 3 tall, filled only within the
      // button.
      const float ax = drop.left + 6, ay = top + 6;
      Fill(c, drop, [&](Vec p) {
        return PolygonDistance(p, {{ax - 3, ay}, {ax + 3, ay}, {ax, ay + 3}});
      }, kInk);
      DrawText(c, item.shown, SmallText(), box.left + 3, top + 3, kInk);
      break;
    }
    case Sample::button: {
      // The next-glue button is drawn smaller, 17 by 16 rather than 30 by 18, matching its height
      // in SampleHeight.
      const bool small = item.icon == IconKind::nextGlue;
      const float w = small ? 17 : 30, h = small ? 16 : 18;
      // Only the left edge is rounded, and the width is added afterwards, so the button keeps its
      // exact width.
      const Box box{std::round(centre - w / 2), top, std::round(centre - w / 2) + w, top + h};
      DrawPushButton(c, box);
      PlaceIcon(c, item.icon, style, box);
      break;
    }
    case Sample::zoom: {
      const Box out{left, top + 1, left + 14, top + 15};
      // The minus and plus buttons are 14 wide at the two ends; the percentage button fills the
      // space between with a one-pixel gap each side.
      const Box percent{left + 15, top, left + width - 15, top + 16};
      const Box in{left + width - 14, top + 1, left + width, top + 15};
      DrawPushButton(c, out);
      DrawPushButton(c, percent);
      DrawPushButton(c, in);
      PlaceIcon(c, IconKind::zoomOut, style, out);
      PlaceIcon(c, IconKind::zoomIn, style, in);
      const float w = TextWidth("100%", SmallText()) - 1;
      DrawText(c, "100%", SmallText(), std::round((percent.left + percent.right - w) / 2), top + 4, kInk);
      break;
    }
    case Sample::hand: {
      const Box picture{left + 4, top, left + width - 4, top + 22};
      FillBox(c, Inflate(picture, 1), Darker(style.panelEdge, 0.8f));
      DrawTinyPicture(c, picture);
      const CursorPicture hand = DrawCursor(CursorKind::openHand);
      Composite(c, hand.picture, int(centre) - 8, int(top) + 3);
      break;
    }
    case Sample::dotEmpty: PaintDot(c, dotLeft, dotTop, style, {DotState::empty, false, false}); break;
    case Sample::dotKept: PaintDot(c, dotLeft, dotTop, style, {DotState::filled, true, false}); break;
    case Sample::dotTemporary:
      PaintDot(c, dotLeft, dotTop, style, {DotState::filled, false, false});
      break;
    case Sample::dotCurrent: PaintDot(c, dotLeft, dotTop, style, {DotState::selected, true, false}); break;
    case Sample::dotKill:
      // A full dot, an arrow and an empty dot, 12 pixels either side of centre, showing the dot
      // before and after the right-click.
      PaintDot(c, dotLeft - 12, dotTop, style, {DotState::filled, true, false});
      DrawArrow(c, centre - 4, top + 4);
      PaintDot(c, dotLeft + 12, dotTop, style, {DotState::empty, false, false});
      break;
    case Sample::dotWell: {
      const Box well{left + width - 22, top, left + width, top + 22};
      // A faint white copy one pixel lower, then the border, then the face, give the well a raised
      // edge; the picture sits 4 pixels inside it.
      FillRoundedBox(c, Offset(well, 0, 1), 4, Hex(0xFFFFFF, 0.8f));
      FillRoundedBox(c, well, 4, Darker(style.panelEdge, 0.8f));
      FillRoundedBox(c, Inflate(well, -1), 3, Mix(style.panelEdge, style.panel, 0.5f));
      const Box inside = Inflate(well, -4);
      FillBox(c, Inflate(inside, 1), Darker(style.panelEdge, 0.75f));
      DrawTinyPicture(c, inside);
      // The hovered dot is placed to the left of the well, at the height of its middle.
      PaintDot(c, int(well.left) - 11, int(top) + 7, style, {DotState::filled, true, false});
      break;
    }
  }
}

// ---- words on lines ----------------------------------------------------------------------

struct Word {
  std::string text;
  bool bold;
};

std::vector<Word> Words(const Item& item) {
  std::vector<Word> words;
  // Splits on single spaces and skips empty pieces, so doubled, leading or trailing spaces make no
  // empty words; the term's words are marked bold.
  auto split = [&](const std::string& text, bool bold) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) words.push_back({text.substr(start, end - start), bold});
      start = end + 1;
    }
  };
  split(item.term, true);
  split(item.text, false);
  return words;
}

float WordWidth(const Word& w) {
  return TextWidth(w.text, w.bold ? SmallBoldText() : SmallText()) - 1;  // no trailing column
}

constexpr float kSpace = 4;

// Greedy line filling; a word wider than the whole line is reported.
std::vector<std::vector<Word>> WrapWords(const std::vector<Word>& words, float width,
                                         std::string* overflow) {
  // Starts with one empty line, so an item with no words still yields one line and a row one line
  // high.
  std::vector<std::vector<Word>> lines(1);
  float used = 0;
  for (const Word& w : words) {
    const float wide = WordWidth(w);
    // A word wider than the line is still placed, alone on its line, after the first such message
    // is recorded.
    if (wide > width && overflow->empty()) *overflow = "the word \"" + w.text + "\" is wider than its line";
    // A word moves to a new line only when the current line already holds something, so the first
    // word of a line is never pushed on.
    if (!lines.back().empty() && used + kSpace + wide > width) {
      lines.emplace_back();
      used = 0;
    }
    // With width 100, words of 40 and 50 share a line: 40, then 40 + 4 + 50 = 94; a third word of
    // 10 would need 108 and start a new line.
    used += (lines.back().empty() ? 0 : kSpace) + wide;
    lines.back().push_back(w);
  }
  return lines;
}

void DrawWords(Canvas& c, const std::vector<Word>& line, float left, float top, Colour termColour) {
  float x = left;
  for (const Word& w : line) {
    DrawText(c, w.text, w.bold ? SmallBoldText() : SmallText(), x, top, w.bold ? termColour : kInk);
    // Advances by the same WordWidth and kSpace that WrapWords measured with, so the drawn line is
    // exactly as wide as the wrap allowed.
    x += WordWidth(w) + kSpace;
  }
}

// ---- the columns -------------------------------------------------------------------------

constexpr float kHeadingHeight = 16, kSectionGap = 8, kRowGap = 4;

struct Row {
  const Item* item;
  std::vector<std::vector<Word>> lines;
  float height;
};

// Lays a column's sections out in its panel, spreading what room is left between the rows.
void DrawColumn(Canvas& c, const std::vector<Section>& sections, Box panel, float sampleWidth,
                const ArtworkStyle& style, std::string* overflow) {
  // The text starts 6 pixels right of the sample column and ends at the panel's inner padding.
  const float sampleLeft = panel.left + kPadding;
  const float textLeft = sampleLeft + sampleWidth + 6;
  const float textWidth = panel.right - kPadding - textLeft;
  std::vector<std::vector<Row>> rows;
  float needed = 0;
  int gaps = 0;
  for (const Section& section : sections) {
    rows.emplace_back();
    needed += kHeadingHeight;
    for (const Item& item : section.items) {
      // Wrapping happens here, before any drawing, so the column's full height is known in
      // advance.
      Row row{&item, WrapWords(Words(item), textWidth, overflow), 0};
      if (item.parameter && row.lines.size() > 1 && overflow->empty())
        *overflow = "the line of " + std::string(item.term) + " wraps";
      // The row is as tall as the taller of its sample and its text; the text is lines * 13 - 2,
      // dropping the gap under the last line, so two lines beside a slider give max(12, 24) = 24.
      row.height = std::max(float(SampleHeight(item)), float(row.lines.size() * kLineHeight - 2));
      needed += row.height + kRowGap;
      ++gaps;
      rows.back().push_back(row);
    }
    needed += kSectionGap;
  }
  // The spare height once the top and bottom padding and every heading, row and gap are counted;
  // negative when the column does not fit.
  const float room = panel.bottom - panel.top - 2 * kPadding - needed;
  if (room < 0 && overflow->empty()) *overflow = "the column of \"" + std::string(sections[0].title) +
                                                 "\" is taller than its panel";
  // Each row gets `extra` after it and each section half before and half after its rows, so
  // unclamped the share fills the room exactly; 60 spare pixels over 10 rows and 3 sections give
  // 60 / 13, about 4.6, while a negative room gives 0 and a large one at most 6.
  const float extra = std::clamp(room / float(gaps + int(sections.size())), 0.0f, 6.0f);

  float y = panel.top + kPadding;
  for (size_t s = 0; s < sections.size(); ++s) {
    // The heading, and a hairline from it to the panel's edge.
    const float headingWidth = TextWidth(sections[s].title, SmallBoldText());
    DrawText(c, sections[s].title, SmallBoldText(), sampleLeft, y, style.accentDeep);
    // A one-pixel hairline at mid-heading height, starting 5 pixels after the heading's text.
    FillBox(c, Box{sampleLeft + headingWidth + 5, y + 5, panel.right - kPadding, y + 6},
            Mix(style.panelEdge, style.panel, 0.3f));
    y += kHeadingHeight + extra / 2;
    for (const Row& row : rows[s]) {
      const float textHeight = float(row.lines.size() * kLineHeight - 2);
      // Sample and text are each centred in the row's height and rounded to whole pixels, so the
      // shorter of the two sits midway beside the taller.
      const float sampleTop = std::round(y + (row.height - float(SampleHeight(*row.item))) / 2);
      DrawSample(c, *row.item, style, sampleLeft, sampleWidth, sampleTop);
      float lineTop = std::round(y + (row.height - textHeight) / 2);
      for (const auto& line : row.lines) {
        DrawWords(c, line, textLeft, lineTop, style.accentDeep);
        lineTop += kLineHeight;
      }
      y += row.height + kRowGap + extra;
    }
    y += kSectionGap + extra / 2;
  }
}

}  // namespace

Canvas DrawQuickReference(const Product& product, std::string* overflow) {
  // Cleared first, because every check below writes only into an empty string.
  overflow->clear();
  const ArtworkStyle& style = product.style;
  Canvas c = MakeCanvas(kWidth, kHeight, style.surface);
  // The main dialog's surface: light from above and a breath of the product's colour.
  const Box whole{0, 0, float(kWidth), float(kHeight)};
  // Two overlays: white fading from 35 % alpha at the top to nothing at the bottom, then the
  // accent glowing at 10 % from the top-left corner and fading out by a distance of the canvas's
  // width.
  FillShaded(c, whole, [&](Vec p) { return RoundedBoxDistance(p, whole, 0); },
             [&](Vec p) { return WithAlpha(kWhite, 0.35f * (1 - p.y / kHeight)); });
  FillShaded(c, whole, [&](Vec p) { return RoundedBoxDistance(p, whole, 0); }, [&](Vec p) {
    const float reach = std::sqrt(p.x * p.x + p.y * p.y) / kWidth;
    return WithAlpha(style.accent, 0.10f * std::max(0.0f, 1 - reach));
  });

  // The title: the product's name as its display type, then what this is.
  TextStyle title;
  title.unit = 2;
  title.weight = 2;
  title.roundness = style.pixelGrid ? 0 : 1.5f;
  // The title is the font at twice the unit and weight; its returned advance places the subtitle 6
  // pixels after it.
  const float titleWidth = DrawText(c, product.name, title, 12, 9, style.accentDeep);
  DrawText(c, "quick reference", SmallText(), 12 + titleWidth + 6, 18, kInk);

  // The left panel is 334 wide and the right 312, with an 8-pixel gap between them.
  const Box left{8, 36, 342, 380}, right{350, 36, 662, 380};
  for (const Box& panel : {left, right}) DrawRecess(c, panel, 8, style.panel, style.panelEdge, 0);
  // The dots and buttons are narrow, so the right column leaves their words more room.
  DrawColumn(c, LeftColumn(product), left, 60, style, overflow);
  // With these sample widths the text gets 342 - 8 - (8 + 8 + 60 + 6) = 252 pixels on the left and
  // 662 - 8 - (350 + 8 + 34 + 6) = 256 on the right.
  DrawColumn(c, RightColumn(), right, 34, style, overflow);
  return c;
}

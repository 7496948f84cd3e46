// The pictures' stroke font at 100 %: every printable character drawn, inside its cell,
// unlike every other, and straight strokes on whole pixels so small text stays crisp.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/artwork/stroke_font.h"

namespace {

// The character drawn alone in a cell of its advance, rows 0 to 10; the coverage of
// each pixel, and how much ink fell outside the cell.
struct Drawn {
  int width = 0;
  std::vector<float> coverage;
  float outside = 0;
};

Drawn DrawAlone(const std::string& text, const TextStyle& style) {
  const int margin = 4, rows = kCapRows + kDescentRows;
  Drawn d;
  d.width = int(TextWidth(text, style));
  Canvas canvas = MakeCanvas(d.width + 2 * margin, rows + 2 * margin);
  DrawText(canvas, text, style, margin, margin, Hex(0x000000));
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const float a = At(canvas, x, y).a;
      const int cx = x - margin, cy = y - margin;
      if (cx >= 0 && cy >= 0 && cx < d.width && cy < rows)
        d.coverage.push_back(a);
      else
        d.outside += a;
    }
  return d;
}

std::string Printable(char c) { return std::string(1, c); }

TEST(StrokeFont, EveryPrintableCharacterHasInkInsideItsCellAndSpaceAfterIt) {
  for (char c = 33; c <= 126; ++c) {
    SCOPED_TRACE(Printable(c));
    const Drawn d = DrawAlone(Printable(c), SmallText());
    float ink = 0, lastColumn = 0;
    const int rows = kCapRows + kDescentRows;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < d.width; ++x) {
        ink += d.coverage[size_t(y * d.width + x)];
        if (x == d.width - 1) lastColumn += d.coverage[size_t(y * d.width + x)];
      }
    EXPECT_GE(ink, 1.0f);
    EXPECT_LT(d.outside, 0.05f) << "ink outside the cell";
    // The last column is the space between letters: neighbours never touch.
    EXPECT_LT(lastColumn, 0.05f);
  }
}

TEST(StrokeFont, NoTwoCharactersLookAlike) {
  std::set<std::vector<int>> seen;
  for (char c = 32; c <= 126; ++c) {
    const Drawn d = DrawAlone(Printable(c), SmallText());
    std::vector<int> key{d.width};
    for (float a : d.coverage) key.push_back(int(a * 8 + 0.5f));
    EXPECT_TRUE(seen.insert(key).second) << "'" << c << "' looks like an earlier character";
  }
}

// At one pixel per unit a straight stroke covers whole pixels: no grey edge, in regular
// or bold. Letters of straight strokes only show it.
TEST(StrokeFont, StraightStrokesFallOnWholePixels) {
  for (const TextStyle& style : {SmallText(), SmallBoldText()})
    for (const char* text : {"HELT", "Fil", "[|]"}) {
      const Drawn d = DrawAlone(text, style);
      for (float a : d.coverage) EXPECT_TRUE(a < 0.001f || a > 0.999f) << text << ": " << a;
    }
}

TEST(StrokeFont, CharactersOutsideAsciiAreDrawnAsQuestionMarks) {
  const Drawn question = DrawAlone("?", SmallText());
  for (const char* odd : {"\x01", "\x7f", "\xe9"}) {
    const Drawn d = DrawAlone(odd, SmallText());
    EXPECT_EQ(d.width, question.width);
    EXPECT_EQ(d.coverage, question.coverage);
  }
}

}  // namespace

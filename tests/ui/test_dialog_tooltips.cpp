// The tooltip texts both products' modules carry: one for every control the dialog
// places, short enough for the dialog's buffer, one spelling, and a string table the
// resource compiler takes.
#include <gtest/gtest.h>

#include <string>

#include "products/grain_wreck/grain_wreck_layout.h"
#include "product_info/product_info.h"
#include "products/velvet_hue/velvet_hue_layout.h"
#include "ui/dialog_tooltips.h"

namespace {

struct ProductCase {
  const ProductInfo& product;
  const LayoutRow* layout;
  int layoutCount;
  DialogCommandIds commands;
};

const ProductCase kProducts[] = {
    {kVelvetHueInfo, kVelvetHueLayout, kVelvetHueLayoutCount, kVelvetHueCommandIds},
    {kGrainWreckInfo, kGrainWreckLayout, kGrainWreckLayoutCount, kGrainWreckCommandIds},
};

TEST(DialogTooltips, EveryPlacedControlOfBothProductsHasAShortText) {
  for (const ProductCase& c : kProducts) {
    for (int i = 0; i < c.layoutCount; ++i) {
      const int id = c.layout[i].id;
      if (id == 0) continue;  // the client area
      const std::string text = ControlTooltip(c.product, c.commands, id);
      EXPECT_FALSE(text.empty()) << c.product.productName << " control " << id;
      // A tooltip is one short line, not a manual.
      EXPECT_LE(text.size(), 64u) << text;
      EXPECT_EQ(text.find("colour"), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    EXPECT_EQ(ControlTooltip(c.product, c.commands, 0), "");
    EXPECT_EQ(ControlTooltip(c.product, c.commands, 199), "");
  }
}

TEST(DialogTooltips, TextsComeFromTheProductsTables) {
  struct Case {
    const ProductCase& product;
    int id;
    const char* text;
  };
  const Case kCases[] = {
      // Sliders, their boxes and labels from the parameter rows.
      {kProducts[0], 31, "Hue: turns every color around the color wheel"},
      {kProducts[0], 8, "Hue: type a value from 0 to 100"},
      {kProducts[0], 30, "Hue: turns every color around the color wheel"},
      {kProducts[0], 46, "Lightness: darker or lighter without washing out"},
      {kProducts[1], 31, "Coarseness: the size of the blocks"},
      {kProducts[1], 13, "Colors: the palette (black/white, 8 colors or greys)"},
      {kProducts[1], 20, "Colors: the palette (black/white, 8 colors or greys)"},
      // The products' own command ids.
      {kProducts[0], 4, "Next glue mode"},
      {kProducts[1], 57, "Next glue mode"},
      {kProducts[1], 116, "Grain Wreck at a glance"},
      {kProducts[0], 22, "Save the settings as a preset file"},
      {kProducts[1], 16, "About Grain Wreck"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ControlTooltip(c.product.product, c.product.commands, c.id), c.text) << c.id;
  // Velvet Hue's info id is nothing in Grain Wreck's dialog and the other way round.
  EXPECT_EQ(ControlTooltip(kGrainWreckInfo, kGrainWreckCommandIds, 76), "");
}

TEST(DialogTooltips, StringTableNumbersTextsFromSevenHundredAndQuotesQuotes) {
  const std::string rc = TooltipStringTable(kVelvetHueInfo, kVelvetHueCommandIds);
  EXPECT_EQ(rc.rfind("STRINGTABLE\nBEGIN\n", 0), 0u);
  EXPECT_NE(rc.find("  722, \"Save the settings as a preset file\"\n"), std::string::npos);
  EXPECT_NE(rc.find("  731, \"Hue: "), std::string::npos);
  EXPECT_NE(rc.find("  845, \"Memory dot: "), std::string::npos);
  EXPECT_EQ(rc.find("  900,"), std::string::npos);
  EXPECT_EQ(rc.substr(rc.size() - 4), "END\n");
}

}  // namespace

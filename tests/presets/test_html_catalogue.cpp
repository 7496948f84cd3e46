// The catalogue page: the three text forms of a name, the table's rows and fillers,
// the frame pictures' GIF headers, the catalogue JPEG markers and the dot picture size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/byte_sink.h"
#include "formats/jpeg_file.h"
#include "presets/html_catalogue.h"
#include "ui/catalogue_commands.h"

namespace {

// Counts every occurrence of `part`, overlapping ones included, because each search restarts one
// byte after the last match rather than after its end.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Bytes(const MemorySink& memory) {
  // A sink that was never written to has no buffer, so a null `bytes` gives the empty string
  // instead of a string built from a null pointer.
  return memory.bytes ? std::string(reinterpret_cast<const char*>(memory.bytes), memory.size) : "";
}

// Each row gives a name and the three forms expected of it: HTML with named or numeric references,
// the URL form with lowercase `%xx` escapes, and the file form where path separators become `_`
// and control bytes become spaces.
TEST(CatalogueText, HtmlUrlAndFileFormsOfAName) {
  const struct {
    const char* name;
    const char* html;
    const char* url;
    const char* file;
  } kCases[] = {
      {"A&B", "A&amp;B", "A%26B", "A&B"},
      {"\"<x>\"", "&quot;&lt;x&gt;&quot;", "%22%3cx%3e%22", "\"<x>\""},
      {"a/b:c\\d", "a/b:c\\d", "a%2fb%3ac%5cd", "a_b_c_d"},
      {"{|}~", "&#123;&#124;&#125;&#126;", "%7b%7c%7d%7e", "{|}~"},
      {"\x7f\x80\x9f", "&#127;&#128;&#159;", "%7f%80%9f", "\x7f ?"},
      {"\xa0\xe9\xff", "&nbsp;&eacute;&yuml;", "%a0%e9%ff", "@\x89\x9f"},
      // High bytes whose low bits + 32 make '.', '/', ':' and '\': all become '_'.
      {"\x8e\x8f\x9a\xbc", "&#142;&#143;&#154;&frac14;", "%8e%8f%9a%bc", "____"},
      {"tab\there", "tab\there", "tab%09here", "tab here"},
      {"a\x01\nb\x1b", "a  b ", "a%01%0ab%1b", "a  b "},
      {"z09 AZ", "z09 AZ", "z09%20AZ", "z09 AZ"},
  };
  for (const auto& c : kCases) {
    // The trace shows the raw name, so a failing row can be found even when its bytes do not
    // print.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HtmlText(c.name), c.html);
    EXPECT_EQ(UrlText(c.name), c.url);
    EXPECT_EQ(FileSafeName(c.name), c.file);
  }
}

TEST(CatalogueText, EveryByteHasOneFormThatIsSafeInItsPlace) {
  // Byte 0 is left out because it would end the one-character C string before it.
  for (int b = 1; b < 256; ++b) {
    const char name[2] = {char(b), 0};
    const std::string url = UrlText(name);
    const std::string file = FileSafeName(name);
    // The file form never changes a name's length, so each byte maps to exactly one byte.
    ASSERT_EQ(file.size(), 1u) << b;
    const unsigned char f = static_cast<unsigned char>(file[0]);
    EXPECT_TRUE(f != '/' && f != '\\' && f != ':' && f >= ' ') << b;
    // A URL byte is either passed through as one character or escaped as three (`%` and two hex
    // digits).
    EXPECT_TRUE(url.size() == 1 || url.size() == 3) << b;
    const std::string html = HtmlText(name);
    // From `{` (123) upward, every byte's HTML form is a reference beginning with `&`, as the
    // `{|}~` and high-byte rows above show.
    if (b >= 123) {
      EXPECT_EQ(html.front(), '&') << b;
    }
    // Tab is the only byte whose HTML form may start with a control character; it passes through
    // unchanged, as in "tab\there".
    EXPECT_TRUE(b == '\t' || static_cast<unsigned char>(html.front()) >= ' ') << b;
  }
  // Only the last dot splits off the extension, so "a.b.q04" keeps "a.b". A name without a dot is
  // returned whole.
  EXPECT_EQ(StripExtension("a.b.q04"), "a.b");
  EXPECT_EQ(ExtensionOf("a.b.q04"), ".q04");
  EXPECT_EQ(StripExtension("plain"), "plain");
}

// The page text for `cells` cells of `columns` columns.
std::string LayoutText(int cells, int columns, bool rowStarts) {
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  PageLayout layout;
  // The layout writes into the memory sink, and `columns` sets how many cells make one table row
  // before a row break.
  StartLayout(&layout, &memory.sink, kPagePresets, columns);
  WritePageHead(&layout, "Velvet Hue", "/presets/");
  // WriteRowStart is called before every cell. The counts in the tests below find one row per
  // `columns` cells, so it has to act only at a row's first column.
  for (int i = 0; i < cells; ++i) {
    if (rowStarts) WriteRowStart(&layout);
    // The name carries the `.q04` extension so that the cell test can see it stripped and replaced
    // by `.jpg`.
    WriteCell(&layout, "A&B.q04", 88, 88);
    AdvanceColumn(&layout);
  }
  // The tail pads the last row with filler cells and closes the page; the tests below check both.
  WritePageTail(&layout);
  // The text is copied out before MemorySinkFree releases the buffer it points into.
  const std::string text = Bytes(memory);
  MemorySinkFree(&memory);
  return text;
}

TEST(CataloguePage, SevenPresetsMakeAFullRowAndTwoCellsWithThreeFillers) {
  // With 7 cells in 5 columns, row one is full and row two holds 2 cells. That leaves 5 - 2 = 3
  // filler cells to pad it.
  const std::string page = LayoutText(7, 5, true);
  const std::string spacer = "<td align=\"center\" valign=\"top\" width=\"20%\"><p>&nbsp;</p></td>";
  // Only real cells get a frame table; fillers do not.
  EXPECT_EQ(Count(page, "<table id="), 7u);  // one frame table per cell
  EXPECT_EQ(Count(page, "<font  size=\"3\""), 7u);
  // The font name appears only in filler cells, so counting it counts the fillers.
  EXPECT_EQ(Count(page, "Hoefler Text"), 3u);               // the fillers
  EXPECT_EQ(Count(page, spacer), 10u);                      // two spacer rows of five
  // Each table row is followed by its own spacer row of `columns` spacer cells, so 2 rows give 2
  // spacer rows and 10 spacers.
  EXPECT_EQ(Count(page, "</tr>\r\n<tr>" + spacer), 2u);
  const std::string tail =
      "</tr>\r\n<tr>" + spacer + spacer + spacer + spacer + spacer + "</tr></table><br>\r\n</body></html>";
  // The page must end with the last spacer row, the table's close and the body's close, in that
  // order.
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
  EXPECT_NE(page.find("<b>Velvet Hue presets from /presets/<br>"), std::string::npos);
  // Every frame table has its own id.
  EXPECT_NE(page.find("id=\"Table_07\""), std::string::npos);
  // Frame table ids are numbered from 01 and each appears once; with 7 cells the last is Table_07.
  EXPECT_EQ(Count(page, "id=\"Table_01\""), 1u);
}

TEST(CataloguePage, RowBreaksFollowTheColumnCount) {
  const struct {
    int cells, columns;
    size_t fillers, spacerRows;
  } kCases[] = {{0, 5, 0, 1}, {5, 5, 0, 1}, {6, 5, 4, 2}, {4, 4, 0, 1}, {9, 4, 3, 3}, {3, 12, 7, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.cells) + " cells, " + std::to_string(c.columns) + " columns");
    const std::string page = LayoutText(c.cells, c.columns, true);
    EXPECT_EQ(Count(page, "Hoefler Text"), c.fillers);
    // Spacer cells are divided by the column count capped at 10, so a request for 12 columns lays
    // out as 10: the 3 cells then leave 7 fillers in one row.
    EXPECT_EQ(Count(page, "<p>&nbsp;</p>") / size_t(c.columns > 10 ? 10 : c.columns), c.spacerRows);
  }
}

TEST(CataloguePage, ACellNamesItsPictureThreeWays) {
  // The picture's `src` uses the URL form and its `alt` uses the HTML form, both with `.jpg` in
  // place of the extension. The caption uses the HTML form without any extension.
  const std::string page = LayoutText(1, 5, true);
  EXPECT_NE(page.find("<img src=\"web_images/A%26B.jpg\" alt=\"A&amp;B.jpg\" width=\"88\" height=\"88\" border=\"0\">"),
            std::string::npos);
  EXPECT_NE(page.find("Arial\">A&amp;B</font></div></td>"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"web_images/top.gif\" alt=\"\" width=\"94\" height=\"2\" border=\"0\">"),
            std::string::npos);
  EXPECT_NE(page.find("<img src=\"web_images/bottom.gif\" alt=\"\" width=\"94\" height=\"5\""), std::string::npos);
  EXPECT_NE(page.find("width=\"94\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" style=\"height:95px\">"),
            std::string::npos);
}

TEST(CataloguePage, DotPicturesScaleTheLongerSideTo300) {
  const struct {
    int32_t w, h, expectW, expectH;
  } kCases[] = {{1000, 500, 300, 150}, {500, 1000, 150, 300}, {100, 30, 300, 90},
                {7, 3, 300, 128},      {4000, 1, 300, 1},     {1, 1, 300, 300}, {0, 0, 1, 1}};
  for (const auto& c : kCases) {
    int32_t w = 0, h = 0;
    DotPictureSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
  }
}

TEST(CatalogueFrames, GifHeadersGiveThePictureSizes) {
  // Frame pictures are numbered 0 to 3, and each is checked against the sizes FramePictureInfo
  // reports for it.
  for (int which = 0; which < 4; ++which) {
    const FramePicture frame = FramePictureInfo(which);
    MemorySink memory;
    MemorySinkInit(&memory, 0);
    ASSERT_TRUE(WriteFramePicture(&memory.sink, which));
    const std::string gif = Bytes(memory);
    MemorySinkFree(&memory);
    SCOPED_TRACE(frame.fileName);
    // The GIF must be longer than the 13-byte header, the 48-byte colour table (16 entries of 3
    // bytes) and the 10-byte image descriptor.
    ASSERT_GT(gif.size(), 13u + 48u + 10u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    // GIF stores its 16-bit sizes low byte first.
    const auto u16 = [&](size_t at) { return int(uint8_t(gif[at])) | int(uint8_t(gif[at + 1])) << 8; };
    EXPECT_EQ(u16(6), frame.width);
    EXPECT_EQ(u16(8), frame.height);
    EXPECT_EQ(uint8_t(gif[10]), 0xB3);  // a 16-entry global table
    // The image descriptor starts right after the colour table, at 13 + 48 = 61. Its width and
    // height sit at +5 and +7, after its separator byte and the left and top positions.
    EXPECT_EQ(gif[13 + 48], 0x2C);
    EXPECT_EQ(u16(13 + 48 + 5), frame.width);
    EXPECT_EQ(u16(13 + 48 + 7), frame.height);
    // A GIF ends with the trailer byte.
    EXPECT_EQ(gif.back(), 0x3B);
  }
}

TEST(CatalogueJpeg, MarkersCarryTheSoftwareNameAndTheIptcRecord) {
  CatalogueMarkers markers;
  ASSERT_TRUE(BuildCatalogueMarkers("Grain Wreck", "20240229", &markers));
  const std::string exif(reinterpret_cast<const char*>(markers.exif), markers.exifSize);
  // The Exif payload is compared whole, so its fixed part and the software name that ends it must
  // match byte for byte.
  const std::string expectExif = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x31\0\x02\0\0\0\x0c\0\0\0\x1a\0\0\0\0", 32) +
                                 std::string("Grain Wreck\0", 12);
  EXPECT_EQ(exif, expectExif);
  const std::string iptc(reinterpret_cast<const char*>(markers.iptc), markers.iptcSize);
  ASSERT_GT(iptc.size(), 26u);
  EXPECT_EQ(iptc.substr(0, 14), std::string("Photoshop 3.0\0", 14));
  EXPECT_EQ(iptc.substr(14, 8), std::string("8BIM\x04\x04\0\0", 8));
  // The resource length is the big-endian 32-bit value at bytes 22 to 25, and it must cover
  // exactly the bytes after it.
  const size_t length = size_t(uint8_t(iptc[22])) << 24 | size_t(uint8_t(iptc[23])) << 16 |
                        size_t(uint8_t(iptc[24])) << 8 | size_t(uint8_t(iptc[25]));
  EXPECT_EQ(length, iptc.size() - 26);
  EXPECT_EQ(length % 2, 0u);
  const std::string record = iptc.substr(26);
  // Only the record's first 7 bytes are fixed in place. The three datasets below are searched
  // anywhere, so their order is not checked.
  EXPECT_EQ(record.substr(0, 7), std::string("\x1c\x02\x00\x00\x02\x00\x02", 7));
  EXPECT_NE(record.find(std::string("\x1c\x02\x37\x00\x08" "20240229", 13)), std::string::npos);
  EXPECT_NE(record.find(std::string("\x1c\x02\x78\x00\x15Made with Grain Wreck", 26)), std::string::npos);
  EXPECT_NE(record.find(std::string("\x1c\x02\x19\x00\x0bGrain Wreck", 16)), std::string::npos);
}

}  // namespace

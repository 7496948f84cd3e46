// The catalogue page writer, its text forms and its frame pictures.
#include "presets/html_catalogue.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/gif_writer.h"
#include "formats/jpeg_file.h"
#include "presets/settings_io.h"

namespace {

// Writes an HTML catalogue page. BeginPage creates the "web_images" folder beside the page, writes
// the four frame GIFs into it, opens the HTML sink and writes the head. Each WritePresetCell then
// runs WriteRowStart, WriteCell, the thumbnail JPEG and AdvanceColumn, all sharing the
// PageLayout's column, row and cell counters. EndPage writes the tail and commits the file, while
// AbandonPage drops it. HtmlText, UrlText and FileSafeName give a name its form for captions, for
// src attributes and for file names.
const char kCrlf[] = "\r\n";
const char kImagesFolder[] = "web_images";
// Every cell opens with this, including spacer and filler cells, and it keeps 20% as the width
// whatever the column count.
const char kCellOpen[] = "<td align=\"center\" valign=\"top\" width=\"20%\">";

// HTML 4.01's names for Latin-1 bytes 160..255.
const char* const kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Both overloads write bytes unchanged, so names must first go through HtmlText or UrlText; a null
// text cannot be passed because of strlen.
void Text(PageLayout* layout, const char* text) { SinkWrite(layout->html, text, std::strlen(text)); }
void Text(PageLayout* layout, const std::string& text) { SinkWrite(layout->html, text.data(), text.size()); }
// Sixteen bytes hold any int32_t in decimal: at most eleven characters with the sign, plus the
// terminator.
void Number(PageLayout* layout, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  Text(layout, text);
}

// <img src="web_images/STEM.EXT" [alt="STEM.EXT"] width="W" height="H" border="0">
void Image(PageLayout* layout, const char* name, const char* extension, bool withAlt,
           int32_t width, int32_t height, const char* pictureStem = nullptr) {
  // The alt text uses the name's own stem, while the src uses pictureStem or else the file-safe
  // stem, URL-escaped. The `extension` argument replaces the name's extension: "My Set.tmp" gives
  // src "web_images/My%20Set.jpg" and alt "My Set.jpg".
  const std::string stem = StripExtension(name);
  Text(layout, "<img src=\"");
  Text(layout, kImagesFolder);
  Text(layout, "/");
  Text(layout, UrlText(pictureStem ? pictureStem : FileSafeName(stem.c_str()).c_str()));
  Text(layout, extension);
  Text(layout, "\"");
  // The frame pieces are decoration: an empty alt text, which HTML 4.01 requires.
  Text(layout, " alt=\"");
  // With withAlt false the attribute stays as alt="".
  if (withAlt) {
    Text(layout, HtmlText(stem.c_str()));
    Text(layout, extension);
  }
  Text(layout, "\"");
  Text(layout, " width=\"");
  Number(layout, width);
  Text(layout, "\" height=\"");
  Number(layout, height);
  Text(layout, "\" border=\"0\">");
}

// One row of non-breaking-space cells, one per column, preceded by CRLF.
void SpacerRow(PageLayout* layout) {
  Text(layout, kCrlf);
  Text(layout, "<tr>");
  for (int32_t i = 0; i < layout->columns; ++i) {
    Text(layout, kCellOpen);
    Text(layout, "<p>&nbsp;</p></td>");
  }
  Text(layout, "</tr>");
}

// ---- frame pictures ---------------------------------------------------------------------

const FramePicture kFrames[4] = {
    {"top.gif", 94, 2}, {"left.gif", 3, 88}, {"right.gif", 3, 88}, {"bottom.gif", 94, 5}};

// Each picture's grey at (x, y); the palette spans the picture's own range in 16 steps.
int FrameGrey(int which, int x, int y, int width) {
  // Top (94 x 2): row 0 is 255, and the other row is 227, raised to 247 within three pixels of
  // either end (x < 3 or x >= 91).
  switch (which) {
    case 0: return y == 0 ? 255 : 227 + (x < 3 || x >= width - 3 ? 20 : 0);
    // The sides are three columns wide: left runs 255, 236, 210 from x = 0, and right mirrors it
    // as 207, 233, 255.
    case 1: return x == 0 ? 255 : x == 1 ? 236 : 210;
    case 2: return x == 0 ? 207 : x == 1 ? 233 : 255;
    default: {
      // The shadow is darkest under the picture's middle and fades out at the ends
      // and downwards.
      const int fromEnd = x < width - 1 - x ? x : width - 1 - x;
      // fromEnd is the distance to the nearer end. With width 94, x = 0 gives edge 72 and grey 228
      // on row 0, and x = 47 gives 156 + 25y, so row 4 reaches 256 and is clamped to 255.
      const int edge = fromEnd >= 12 ? 0 : (12 - fromEnd) * 6;
      const int grey = 156 + y * 25 + edge;
      return grey > 255 ? 255 : grey;
    }
  }
}

// Each value must equal the smallest grey FrameGrey gives for that picture, because the palette
// starts there and the index formula assumes grey >= lowest. `which` must be 0..3 here.
int FrameLowestGrey(int which) {
  static const int kLowest[4] = {227, 210, 207, 156};
  return kLowest[which];
}

}  // namespace

// ---- text forms -----------------------------------------------------------------------------

std::string HtmlText(const char* text) {
  // `text` must not be null. For example, "Rock & Roll" becomes "Rock &amp; Roll", and byte 233
  // maps to kLatin1Entities[73], giving "&eacute;".
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    char entity[16];
    if (c == '"') {
      out += "&quot;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c < 32 && c != '\t') {
      // Control bytes are no characters of an HTML page, not even as references.
      out += ' ';
    } else if (c >= 123 && c <= 159) {
      // This range covers { | } ~, DEL and bytes 128..159, all three digits long, so '{' becomes
      // "&#123;".
      std::snprintf(entity, sizeof entity, "&#%03d;", int(c));
      out += entity;
    } else if (c >= 160) {
      out += '&';
      out += kLatin1Entities[c - 160];
      out += ';';
    } else {
      out += char(c);
    }
  }
  return out;
}

// Every byte except an ASCII letter or digit becomes "%" and two lower-case hex digits, so "a b."
// becomes "a%20b%2e". A byte needs at most two digits, so four chars hold the escape and its
// terminator.
std::string UrlText(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", unsigned(c));
      out += escaped;
    }
  }
  return out;
}

// A high byte's low 7 bits plus 32 fall in 32..159, so the result can still be a high byte. For
// example, 0xA0 becomes '@' and 0xE9 becomes 0x89. Low value 14 would give '.', which becomes '_'.
std::string FileSafeName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32) {
      c = ' ';
    } else if (c & 0x80) {
      const unsigned low = c & 0x7F;
      c = low == 14 ? '_' : static_cast<unsigned char>(low + 32);
    }
    // After the mapping, since a high byte can land on a separator.
    if (c == '/' || c == ':' || c == '\\') c = '_';
    // For example, 0xBC maps to '\\' and 0x9A maps to ':', and both end as '_'.
    out += char(c);
  }
  return out;
}

std::string StripExtension(const char* name) {
  // The last dot anywhere in the string counts, even one inside a folder part. "a.b.c" gives
  // "a.b", ".cfg" gives an empty stem, and a name with no dot comes back whole.
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(name, dot) : std::string(name);
}

std::string ExtensionOf(const char* name) {
  // This gives ".c" for "a.b.c", and an empty string when the name has no dot.
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(dot) : std::string();
}

// ---- page text --------------------------------------------------------------------------------

void StartLayout(PageLayout* layout, ByteSink* html, int32_t kind, int32_t columns) {
  layout->html = html;
  layout->kind = kind;
  // Values outside 1..10 are clamped, so 0 gives 1 and 12 gives 10. cellCount starts at zero, so
  // the first frame table is "Table_01".
  layout->columns = columns < 1 ? 1 : columns > 10 ? 10 : columns;
  layout->column = 1;
  layout->row = 1;
  layout->cellCount = 0;
}

void WritePageHead(PageLayout* layout, const char* productName, const char* sourceFolder) {
  static const char* const kTitles[4] = {" presets", " images", " output modes", " memory dots"};
  // A kind outside 0..3 falls back to the presets title so kTitles stays in range. productName
  // goes out unescaped and must be non-null, while sourceFolder is escaped.
  const int32_t kind = layout->kind >= 0 && layout->kind <= 3 ? layout->kind : 0;
  Text(layout, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
  Text(layout, kCrlf);
  Text(layout, kCrlf);
  Text(layout, "<html>");
  Text(layout, kCrlf);
  Text(layout, "<head>");
  Text(layout, kCrlf);
  Text(layout, "<meta http-equiv=\"content-type\" content=\"text/html;charset=ISO-8859-1\">");
  Text(layout, kCrlf);
  Text(layout, "<meta name=\"generator\" content=\"Tallowmere ");
  Text(layout, productName);
  Text(layout, "\">");
  Text(layout, "<title>");
  Text(layout, productName);
  Text(layout, kTitles[kind]);
  Text(layout, "</title>");
  Text(layout, kCrlf);
  Text(layout, "</head>");
  Text(layout, kCrlf);
  Text(layout, kCrlf);
  Text(layout, "<body bgcolor=\"#ffffff\">");
  Text(layout, kCrlf);
  Text(layout, "<p>");
  Text(layout, "<br>");
  Text(layout, kCrlf);
  Text(layout, kCrlf);
  Text(layout, "<font size=\"4\" face=\"Gill Sans,Verdana,Helvetica,Arial,Geneva\">");
  Text(layout, "<b>");
  Text(layout, productName);
  // Only the presets kind says " presets from "; every other kind says " images from ", and memory
  // dots then adds " memory dots ".
  Text(layout, kind == kPagePresets ? " presets from " : " images from ");
  Text(layout, HtmlText(sourceFolder ? sourceFolder : ""));
  if (kind == kPageMemoryDots) Text(layout, " memory dots ");
  Text(layout, "<br>");
  Text(layout, kCrlf);
  Text(layout, "</b>");
  Text(layout, "</font>");
  Text(layout, "</p>");
  Text(layout, "<table width=\"100%\" border=\"0\" cellspacing=\"12\" cellpadding=\"0\" align=\"center\">");
  // The table is opened without a "<tr>"; the first WriteRowStart adds one because column is 1
  // again.
  layout->column = 1;
  layout->row = 1;
}

void WriteRowStart(PageLayout* layout) {
  // This must come before WriteCell, because AdvanceColumn is what closes the row.
  if (layout->column == 1) Text(layout, "<tr>");
}

void WriteCell(PageLayout* layout, const char* name, int32_t width, int32_t height,
               const char* pictureStem) {
  Text(layout, kCellOpen);
  Text(layout, kCrlf);
  // Each frame table gets its own id, and its height goes into a style, since HTML 4.01
  // allows neither a repeated id nor a height attribute on a table.
  char id[32];
  // The counter rises before formatting, so ids run Table_01, Table_02 and so on; past 99 the id
  // grows to three digits, which still fits in 32 bytes.
  std::snprintf(id, sizeof id, "Table_%02d", int(++layout->cellCount));
  Text(layout, "<table id=\"");
  Text(layout, id);
  Text(layout, "\" width=\"");
  // The three-pixel sides add 6 to the width, and the 2-pixel top and 5-pixel bottom add 7 to the
  // height. An 88 x 88 picture makes a 94 x 95 table, matching kFrames.
  Number(layout, width + 6);
  Text(layout, "\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" style=\"height:");
  Number(layout, height + 7);
  Text(layout, "px\">");
  Text(layout, kCrlf);
  Text(layout, "<tr>");
  Text(layout, kCrlf);
  Text(layout, "<td colspan=\"3\">");
  Image(layout, "top.gif", ".gif", false, width + 6, 2);
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, "</tr>");
  Text(layout, kCrlf);
  Text(layout, "<tr>");
  Text(layout, kCrlf);
  Text(layout, "<td>");
  Image(layout, "left.gif", ".gif", false, 3, height);
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, "<td>");
  // Only the picture uses the deduplicated pictureStem; the caption below uses the plain stem, so
  // duplicates share a caption.
  Image(layout, name, ".jpg", true, width, height, pictureStem);
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, "<td>");
  Image(layout, "right.gif", ".gif", false, 3, height);
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, "</tr>");
  Text(layout, kCrlf);
  Text(layout, "<tr>");
  Text(layout, kCrlf);
  Text(layout, "<td colspan=\"3\">");
  Image(layout, "bottom.gif", ".gif", false, width + 6, 5);
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, "</tr>");
  Text(layout, kCrlf);
  Text(layout, "</table>");
  Text(layout, kCrlf);
  Text(layout, "<div align=\"center\">");
  Text(layout, kCrlf);
  Text(layout, "<br><font  size=\"3\" face=\"Gill Sans,Verdana,Helvetica,Arial\">");
  Text(layout, HtmlText(StripExtension(name).c_str()));
  Text(layout, "</font>");
  Text(layout, "</div>");
  Text(layout, "</td>");
  Text(layout, kCrlf);
  Text(layout, kCrlf);
}

void AdvanceColumn(PageLayout* layout) {
  layout->column += 1;
  // With 5 columns, the fifth cell makes column 6, so the row closes, a spacer row follows, row
  // becomes 2 and column returns to 1.
  if (layout->column <= layout->columns) return;
  Text(layout, "</tr>");
  SpacerRow(layout);
  layout->row += 1;
  layout->column = 1;
}

void WritePageTail(PageLayout* layout) {
  // Filler cells run until AdvanceColumn wraps the row, which also closes it. With 5 columns and 7
  // cells, column is 3, so three fillers are written; at column 1 nothing is written.
  while (layout->column > 1) {
    Text(layout, kCellOpen);
    Text(layout, "<p>");
    Text(layout, "</p>");
    Text(layout, kCrlf);
    Text(layout, "<div align=\"center\">");
    Text(layout, kCrlf);
    Text(layout, "<p><font face=\"Hoefler Text,Times New Roman,Georgia,Times\"><b>");
    Text(layout, "</b></font></p>");
    Text(layout, kCrlf);
    Text(layout, "</div>");
    Text(layout, kCrlf);
    Text(layout, "</td>");
    Text(layout, kCrlf);
    Text(layout, kCrlf);
    AdvanceColumn(layout);
  }
  // A table without rows is not HTML: an empty page keeps one spacer row.
  if (layout->cellCount == 0) SpacerRow(layout);
  Text(layout, "</table>");
  Text(layout, "<br>");
  Text(layout, kCrlf);
  Text(layout, "</body>");
  Text(layout, "</html>");
}

// ---- frame pictures -----------------------------------------------------------------------------

FramePicture FramePictureInfo(int which) { return kFrames[which < 0 ? 0 : which > 3 ? 3 : which]; }

bool WriteFramePicture(ByteSink* sink, int which) {
  const FramePicture frame = FramePictureInfo(which);
  uint8_t palette[kGifPaletteSize * 3];
  const int lowest = FrameLowestGrey(which);
  for (int i = 0; i < kGifPaletteSize; ++i) {
    // The palette steps evenly from lowest up to 255; entry 0 is lowest and the last entry is 255.
    const uint8_t grey = uint8_t(lowest + (255 - lowest) * i / (kGifPaletteSize - 1));
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = grey;
  }
  // Sized for the widest (94) by the tallest (88) picture, so each frame fits: 188, 264, 264 and
  // 470 bytes.
  uint8_t indices[94 * 88];
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const int grey = FrameGrey(which, x, y, frame.width);
      // The nearest palette entry.
      const int index = ((grey - lowest) * (kGifPaletteSize - 1) + (255 - lowest) / 2) / (255 - lowest);
      indices[y * frame.width + x] = uint8_t(index);
    }
  return WriteGif(sink, indices, frame.width, frame.height, palette);
}

// ---- pages on disk ---------------------------------------------------------------------------------

IoStatus BeginPage(CataloguePage* page, const char* htmlPath, const char* sourceFolder,
                   int32_t kind, int32_t columns, const char* productName) {
  // The state is reset first, so any early return leaves a closed page that EndPage refuses and
  // AbandonPage ignores.
  page->open = false;
  page->imagesFolder[0] = 0;
  page->pictureStems.clear();
  const char* name = htmlPath;
  for (const char* p = htmlPath; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const int written = std::snprintf(page->imagesFolder, sizeof page->imagesFolder, "%.*s%s%c",
                                    int(name - htmlPath), htmlPath, kImagesFolder,
                                    PlatformPathSeparator());
  // A path that would be cut short counts as failure, so no truncated folder is used.
  if (written < 0 || written >= int(sizeof page->imagesFolder)) {
    page->imagesFolder[0] = 0;
    return kIoCannotOpen;
  }
  // The folder may exist already; a file in its place leaves the page without pictures,
  // which is no page to write.
  char folder[kPathMax];
  // This is the folder path without its trailing separator.
  std::snprintf(folder, sizeof folder, "%.*s", written - 1, page->imagesFolder);
  if (!PlatformFolderCreate(folder)) {
    page->imagesFolder[0] = 0;
    return kIoCannotOpen;
  }
  // The frame pictures are best effort: a path that is too long, or an open that fails, skips that
  // picture without stopping the page.
  for (int which = 0; which < 4; ++which) {
    char path[kPathMax];
    if (std::snprintf(path, sizeof path, "%s%s", page->imagesFolder,
                      FramePictureInfo(which).fileName) >= int(sizeof path))
      continue;
    FileSink gif;
    if (OpenFileSink(&gif, path) != kIoOk) continue;
    WriteFramePicture(&gif.sink, which);
    CommitFileSink(&gif);
  }

  // The HTML file is opened only after the pictures; on failure the page stays closed and the
  // sink's status is returned.
  const IoStatus opened = OpenFileSink(&page->file, htmlPath);
  if (opened != kIoOk) return opened;
  page->open = true;
  StartLayout(&page->layout, &page->file.sink, kind, columns);
  WritePageHead(&page->layout, productName, sourceFolder);
  return kIoOk;
}

IoStatus EndPage(CataloguePage* page) {
  if (!page->open) return kIoCannotOpen;
  WritePageTail(&page->layout);
  // The page is marked closed before the commit, so a second EndPage returns kIoCannotOpen
  // whatever the commit did.
  page->open = false;
  return CommitFileSink(&page->file);
}

void AbandonPage(CataloguePage* page) {
  if (!page->open) return;
  AbandonFileSink(&page->file);
  page->open = false;
}

bool PagePicturePath(const CataloguePage& page, const char* name, const char* extension,
                     char* path, size_t capacity) {
  // This uses the plain file-safe stem, without WritePresetCell's " 2"-style suffixes. On overflow
  // it clears `path` when there is room to.
  const std::string safe = FileSafeName(StripExtension(name).c_str());
  const int written = std::snprintf(path, capacity, "%s%s%s", page.imagesFolder, safe.c_str(), extension);
  if (written < 0 || size_t(written) >= capacity) {
    if (capacity) path[0] = 0;
    return false;
  }
  return true;
}

void WritePresetCell(CataloguePage* page, const char* fileName, const StateRecord* state,
                     const char* productName) {
  const std::string safe = FileSafeName(StripExtension(fileName).c_str());
  std::string stem = safe;
  // The stems stored in pictureStems are lower-cased, and each candidate is lowered before
  // comparing, so "Glow" and "glow" collide.
  auto lower = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  auto taken = [&](const std::string& candidate) {
    for (const std::string& used : page->pictureStems)
      if (used == lower(candidate)) return true;
    return false;
  };
  // The suffix starts at 2: "Glow.tmp" then "glow.tmp" give "Glow" and "glow 2", and a third gives
  // "glow 3".
  for (int n = 2; taken(stem); ++n) stem = safe + " " + std::to_string(n);
  page->pictureStems.push_back(lower(stem));
  WriteRowStart(&page->layout);
  WriteCell(&page->layout, fileName, 88, 88, stem.c_str());
  // The cell is already written, so a failed allocation, pixel read or path format leaves it
  // pointing at no file. The thumbnail is kThumbnailSide square but shown at 88 x 88 by the img
  // attributes.
  uint8_t* rgba = static_cast<uint8_t*>(std::malloc(size_t(kThumbnailSide) * kThumbnailSide * 4));
  char path[kPathMax];
  const int written = std::snprintf(path, sizeof path, "%s%s.jpg", page->imagesFolder, stem.c_str());
  if (rgba && ReadThumbnailPixels(state, rgba) && written > 0 && size_t(written) < sizeof path) {
    const JpegPixels pixels = {rgba, kThumbnailSide, kThumbnailSide, 4};
    WriteJpegFile(pixels, productName, path);
  }
  std::free(rgba);
  // This runs after the picture attempt, whether or not it succeeded.
  AdvanceColumn(&page->layout);
}

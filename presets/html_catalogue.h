// The catalogue pages: an HTML 4.01 page with a table of framed thumbnails, the folder
// "web_images" beside it with the thumbnails as JPEG files and four frame pictures
// (top.gif, left.gif, right.gif, bottom.gif).
//
// Three text forms of a name, because one name lands in three places:
// - HtmlText (captions, alt texts, the heading's folder): " & < > as entities, bytes
//   123..159 as "&#NNN;", 160..255 by their Latin-1 entity names, control bytes other
//   than tab as a space, the rest unchanged;
// - UrlText (the src of an image): letters and digits stay, every other byte "%xx";
// - FileSafeName (the picture's file name): control bytes become a space, a byte with
//   the high bit set its low 7 bits + 32 ("_" where that would be "."), and / : \ "_".
//
// The page is written through a sink and the HTML file is replaced atomically: a page
// that fails half way leaves an older page as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_sink.h"
#include "platform/platform.h"
#include "render/state_record.h"

enum PageKind { kPagePresets = 0, kPageMemoryDots = 3 };

std::string HtmlText(const char* text);
std::string UrlText(const char* text);
std::string FileSafeName(const char* name);
// The name without its extension (from the last ".") and the extension with its dot.
std::string StripExtension(const char* name);
std::string ExtensionOf(const char* name);

// The page text's writer state; `html` is where the text goes.
struct PageLayout {
  ByteSink* html;
  int32_t kind;
  int32_t columns;  // 1..10
  int32_t column;   // 1-based position in the current row
  int32_t row;
  int32_t cellCount;  // cells written, numbering the frame tables' ids
};

void StartLayout(PageLayout* layout, ByteSink* html, int32_t kind, int32_t columns);
// The head, the heading and the opening of the table. `sourceFolder` ends with its
// separator (empty on the memory-dots page).
void WritePageHead(PageLayout* layout, const char* productName, const char* sourceFolder);
// "<tr>" when a row starts.
void WriteRowStart(PageLayout* layout);
// One framed picture with its caption; `name` is a file name with extension. The
// picture is "web_images/<pictureStem>.jpg"; without a stem, the name's file-safe form.
void WriteCell(PageLayout* layout, const char* name, int32_t width, int32_t height,
               const char* pictureStem = nullptr);
// The next column; a completed row ends and is followed by a spacer row.
void AdvanceColumn(PageLayout* layout);
// Empty cells to finish a partly filled row, then the end of the table and the page.
void WritePageTail(PageLayout* layout);

// The page is HTML 4.01 Transitional: every image has an alt text (empty for the frame
// pieces), each frame table its own id ("Table_01", "Table_02", ...) and its height as
// a style, every row a start tag, and a page without cells one spacer row.

// The frame pictures: `which` 0 top, 1 left, 2 right, 3 bottom.
struct FramePicture {
  const char* fileName;
  int32_t width, height;
};
FramePicture FramePictureInfo(int which);
bool WriteFramePicture(ByteSink* sink, int which);

// A page being written to disk.
struct CataloguePage {
  FileSink file;
  PageLayout layout;
  char imagesFolder[kPathMax];  // "<folder of the page>/web_images/"
  bool open;
  std::vector<std::string> pictureStems;  // taken so far, in lower case
};

// Creates "web_images" beside `htmlPath` with the frame pictures, opens the HTML file
// and writes the head. kIoOk, or kIoCannotOpen when the HTML file cannot be created
// (nothing is written then; the frame pictures may exist).
IoStatus BeginPage(CataloguePage* page, const char* htmlPath, const char* sourceFolder,
                   int32_t kind, int32_t columns, const char* productName);
// The tail, then the file replaces any older page. kIoOk or the write failure.
IoStatus EndPage(CataloguePage* page);
// Drops a page that will not be finished; an older page stays.
void AbandonPage(CataloguePage* page);
// The path of a picture in "web_images": the name without extension made file-safe,
// then `extension`. False when it does not fit.
bool PagePicturePath(const CataloguePage& page, const char* name, const char* extension,
                     char* path, size_t capacity);

// A preset's cell: "<tr>" at a row start, the cell, the thumbnail (the state's
// 128 x 128 picture) as a JPEG in "web_images", the next column. Two presets whose names
// make the same picture name (in any letter case) get "name 2", "name 3", ... so that no
// picture replaces another. A thumbnail that cannot be written leaves the cell pointing
// at a missing picture.
void WritePresetCell(CataloguePage* page, const char* fileName, const StateRecord* state,
                     const char* productName);

// Build-time tool: draws a product's dialog pictures, button icons and cursors and
// writes them with the resource-script fragment that puts them into the module.
//   make_artwork velvet_hue|grain_wreck OUTDIR [--sheet]
// OUTDIR receives the .bmp, .ico and .cur files and artwork.rc, which names them by
// absolute path. With --sheet it also writes contact_sheet.bmp (every picture, enlarged),
// mockup.bmp (the pictures placed on the background as the dialog shows them) and
// about_mockup.bmp (the About box's pictures in place), for people to look at; the build
// never asks for those.
//
// Everything is drawn by code and the output depends on nothing but this program, so
// every run writes the same bytes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/artwork/about_pictures.h"
#include "tools/artwork/canvas.h"
#include "tools/artwork/dialog_pictures.h"
#include "tools/artwork/icons.h"
#include "tools/artwork/image_files.h"
#include "tools/artwork/quick_reference.h"
#include "tools/artwork/stroke_font.h"

namespace {

// One resource of the module and the file that holds it.
struct Artwork {
  const char* statement;  // BITMAP, ICON or CURSOR
  int id;
  std::string fileName;
  Bytes bytes;
  std::vector<Canvas> views;  // what the contact sheet shows
};

struct DotPicture {
  int id;
  const char* fileName;
  DotLook look;
};

// The dialog picks a dot's picture by state, kept flag and pressed look.
const DotPicture kDotPictures[] = {
    {203, "dot_empty.bmp", {DotState::empty, false, false}},
    {210, "dot_empty_pressed.bmp", {DotState::empty, false, true}},
    {213, "dot_temporary.bmp", {DotState::filled, false, false}},
    {214, "dot_temporary_pressed.bmp", {DotState::filled, false, true}},
    {215, "dot_kept.bmp", {DotState::filled, true, false}},
    {216, "dot_kept_pressed.bmp", {DotState::filled, true, true}},
    {202, "dot_selected_temporary.bmp", {DotState::selected, false, false}},
    {211, "dot_selected_temporary_pressed.bmp", {DotState::selected, false, true}},
    {208, "dot_selected_kept.bmp", {DotState::selected, true, false}},
    {212, "dot_selected_kept_pressed.bmp", {DotState::selected, true, true}},
};

struct IconPicture {
  int id;
  const char* fileName;
  IconKind kind;
};

const IconPicture kIcons[] = {
    {231, "icon_next_glue.ico", IconKind::nextGlue},
    {5, "icon_zoom_in.ico", IconKind::zoomIn},
    {169, "icon_zoom_out.ico", IconKind::zoomOut},
    {235, "icon_info.ico", IconKind::info},
    {236, "icon_catalogue.ico", IconKind::catalogue},
    {237, "icon_randomize.ico", IconKind::randomize},
    {241, "icon_save.ico", IconKind::save},
    {240, "icon_load.ico", IconKind::load},
    {242, "icon_undo.ico", IconKind::undo},
    {225, "icon_reset.ico", IconKind::reset},
    {232, "icon_psd_export.ico", IconKind::psdExport},
};

struct CursorFile {
  int id;
  const char* fileName;
  CursorKind kind;
};

const CursorFile kCursors[] = {
    {108, "cursor_open_hand.cur", CursorKind::openHand},
    {107, "cursor_closed_hand.cur", CursorKind::closedHand},
    {109, "cursor_pointing_hand.cur", CursorKind::pointingHand},
};

Artwork Bitmap24(int id, const char* fileName, const Canvas& canvas) {
  return Artwork{"BITMAP", id, fileName, EncodeBmp24(canvas), {canvas}};
}

// Every resource of the product, the background first. `shipped` receives the
// background as the module carries it (reduced to 256 colours). The pictures of the
// other dialogs follow those of the main one. `problem` tells why a picture cannot be
// shipped (words that do not fit), and stays empty otherwise.
std::vector<Artwork> DrawArtwork(const Product& product, Canvas* shipped, std::string* problem) {
  std::vector<Artwork> all;
  const PalettedImage background = ReduceTo256Colours(DrawBackground(product));
  *shipped = ExpandPalette(background);
  all.push_back(Artwork{"BITMAP", product.backgroundId, "background.bmp", EncodeBmp8(background),
                        {*shipped}});

  const Canvas track = DrawSliderTrack(product, *shipped);
  all.push_back(Bitmap24(102, "slider_track.bmp", track));
  all.push_back(Bitmap24(120, "slider_thumb.bmp", DrawSliderThumb(product, track)));
  all.push_back(Bitmap24(217, "dot_well.bmp", DrawDotWell(product, *shipped)));
  all.push_back(Bitmap24(171, "logo.bmp", DrawLogo(product, *shipped)));
  for (const DotPicture& dot : kDotPictures)
    all.push_back(Bitmap24(dot.id, dot.fileName, DrawDot(product, *shipped, dot.look)));

  for (const IconPicture& icon : kIcons) {
    const std::vector<Canvas> sizes{DrawIcon(icon.kind, 32, product.style),
                                    DrawIcon(icon.kind, 16, product.style)};
    all.push_back(Artwork{"ICON", icon.id, icon.fileName, EncodeIcon(sizes), sizes});
  }
  for (const CursorFile& cursor : kCursors) {
    const CursorPicture picture = DrawCursor(cursor.kind);
    all.push_back(Artwork{"CURSOR", cursor.id, cursor.fileName,
                          EncodeMonochromeCursor(picture.picture, picture.hotX, picture.hotY),
                          {picture.picture}});
  }

  // The About box's, and the refusal box's icon.
  all.push_back(Bitmap24(136, "emblem.bmp", DrawEmblem()));
  all.push_back(Bitmap24(127, "maker_name.bmp", DrawMakerName()));
  all.push_back(Bitmap24(product.bannerId, "banner.bmp", DrawBanner(product)));
  // The info box's.
  all.push_back(Bitmap24(product.quickReferenceId, "quick_reference.bmp",
                         DrawQuickReference(product, problem)));
  const std::vector<Canvas> warning{DrawIcon(IconKind::warning, 32, product.style),
                                    DrawIcon(IconKind::warning, 16, product.style)};
  all.push_back(Artwork{"ICON", 148, "icon_warning.ico", EncodeIcon(warning), warning});
  return all;
}

const Artwork& Find(const std::vector<Artwork>& all, const char* statement, int id) {
  for (const Artwork& a : all)
    if (a.id == id && std::strcmp(a.statement, statement) == 0) return a;
  return all[0];
}

// ---- the pictures to look at ----------------------------------------------------------------

Canvas ContactSheet(const std::vector<Artwork>& all) {
  const int factor = 4, gap = 12, width = 1400;
  // Pictures after the background, enlarged, flowing in rows over a mid grey (which
  // shows the icons' transparency); the background itself at its own size below.
  std::vector<Canvas> tiles;
  for (size_t i = 1; i < all.size(); ++i)
    for (const Canvas& view : all[i].views)
      tiles.push_back(Enlarge(view, view.width > 100 ? 2 : factor));
  int x = gap, y = gap, rowHeight = 0;
  std::vector<Vec> places;
  for (const Canvas& tile : tiles) {
    if (x + tile.width + gap > width) {
      x = gap;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    places.push_back(Vec{float(x), float(y)});
    x += tile.width + gap;
    rowHeight = std::max(rowHeight, tile.height);
  }
  const int backgroundTop = y + rowHeight + gap;
  Canvas sheet = MakeCanvas(width, backgroundTop + all[0].views[0].height + gap, Hex(0x9A9A9A));
  for (size_t i = 0; i < tiles.size(); ++i)
    Composite(sheet, tiles[i], int(places[i].x), int(places[i].y));
  Composite(sheet, all[0].views[0], gap, backgroundTop);
  return sheet;
}

// Stand-ins for what Windows draws itself, so the mock-up shows the pictures in company.
void DrawPushButton(Canvas& canvas, const Rect& r) {
  const Box box{float(r.left - 2), float(r.top - 2), float(r.right), float(r.bottom)};
  FillRoundedBox(canvas, box, 2, Hex(0xADADAD));
  FillRoundedBox(canvas, Inflate(box, -1), 1, Hex(0xE1E1E1));
}

void DrawEditBox(Canvas& canvas, const Rect& r) {
  const Box box{float(r.left), float(r.top), float(r.right), float(r.bottom)};
  FillBox(canvas, box, Hex(0x7A7A7A));
  FillBox(canvas, Inflate(box, -1), Hex(0xFFFFFF));
}

void PlaceIcon(Canvas& canvas, const Artwork& icon, const Rect& r, int size) {
  const Canvas& image = icon.views[size == 32 ? 0 : 1];
  const int cx = (r.left - 2 + r.right) / 2, cy = (r.top - 2 + r.bottom) / 2;
  // Only the part inside the button shows.
  const int left = cx - size / 2, top = cy - size / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = left + x, dy = top + y;
      if (dx < r.left || dy < r.top || dx >= r.right - 1 || dy >= r.bottom - 1) continue;
      const Colour s = StraightColour(image, x, y);
      BlendPixel(canvas, dx, dy, s, 1);
    }
}

Canvas Mockup(const Product& product, const std::vector<Artwork>& all, const Canvas& shipped) {
  const DialogLayout& layout = product.layout;
  Canvas canvas = shipped;
  const Canvas& track = Find(all, "BITMAP", 102).views[0];
  const Canvas& thumb = Find(all, "BITMAP", 120).views[0];
  const int values[] = {0, 35, 70, 100};
  for (size_t i = 0; i < layout.sliders.size(); ++i) {
    const Rect& s = layout.sliders[i];
    Composite(canvas, track, s.left, s.top);
    Composite(canvas, thumb, ThumbLeft(s, values[i % 4]), s.top + 1);
  }
  for (const Rect& r : layout.numberBoxes) DrawEditBox(canvas, r);
  for (const Rect& r : layout.lists) DrawEditBox(canvas, r);
  DrawEditBox(canvas, layout.percentage);
  Composite(canvas, Find(all, "BITMAP", 217).views[0], layout.dotWell.left, layout.dotWell.top);
  Composite(canvas, Find(all, "BITMAP", 171).views[0], layout.logo.left, layout.logo.top);
  // A few dots of every kind along the ring.
  const int dotIds[] = {208, 215, 215, 213, 215, 216, 203, 203, 203, 210, 203, 214, 202,
                        203, 203, 215, 203, 203, 211, 212, 203, 213, 203, 203, 203};
  for (size_t i = 0; i < layout.dots.size(); ++i)
    Composite(canvas, Find(all, "BITMAP", dotIds[i % 25]).views[0], layout.dots[i].left,
              layout.dots[i].top + 2);

  struct IconButton {
    Rect r;
    int icon;
  };
  for (const IconButton& b :
       {IconButton{layout.randomize, 237}, IconButton{layout.save, 241}, IconButton{layout.load, 240},
        IconButton{layout.undo, 242}, IconButton{layout.psdExport, 232}, IconButton{layout.reset, 225},
        IconButton{layout.nextGlue, 231}, IconButton{layout.info, 235}, IconButton{layout.zoomOut, 169},
        IconButton{layout.zoomIn, 5}, IconButton{layout.catalogue, 236}}) {
    DrawPushButton(canvas, b.r);
    PlaceIcon(canvas, Find(all, "ICON", b.icon), b.r, 32);
  }
  DrawPushButton(canvas, layout.cancel);
  DrawPushButton(canvas, layout.ok);
  return canvas;
}

// The About box as the dialog template places its pictures (dialog units of the 8-point
// system font: 1.5 pixels across, 1.625 down), on the box's white.
Canvas AboutMockup(const Product& product, const std::vector<Artwork>& all) {
  Canvas canvas = MakeCanvas(354, 176, Hex(0xFFFFFF));
  Composite(canvas, Find(all, "BITMAP", 136).views[0], 28, 13);
  Composite(canvas, Find(all, "BITMAP", 127).views[0], 55, 18);
  Composite(canvas, Find(all, "BITMAP", product.bannerId).views[0], 25, 47);
  DrawPushButton(canvas, Rect{27, 142, 328, 163});
  const std::string label = "Visit Tallowmere's website...";
  DrawText(canvas, label, SmallText(), std::round(177 - TextWidth(label, SmallText()) / 2), 146,
           Hex(0x000000));
  return canvas;
}

// ---- files ------------------------------------------------------------------------------------

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes ResourceScript(const Product& product, const std::vector<Artwork>& all,
                     const std::string& folder) {
  std::string text = "// Generated by make_artwork: the pictures, icons and cursors of ";
  text += product.name;
  text += ".\n";
  for (const Artwork& a : all) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %s \"", a.id, a.statement);
    text += line + folder + "/" + a.fileName + "\"\n";
  }
  return Bytes(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  const bool sheet = argc == 4 && std::strcmp(argv[3], "--sheet") == 0;
  if (argc != 3 && !sheet) {
    std::fprintf(stderr, "usage: %s velvet_hue|grain_wreck OUTDIR [--sheet]\n", argv[0]);
    return 2;
  }
  const Product* product = nullptr;
  for (const Product* p : {&kVelvetHue, &kGrainWreck})
    if (std::strcmp(argv[1], p->id) == 0) product = p;
  if (!product) {
    std::fprintf(stderr, "%s: unknown product %s\n", argv[0], argv[1]);
    return 2;
  }
  const std::string folder = argv[2];
  Canvas shipped;
  std::string problem;
  const std::vector<Artwork> all = DrawArtwork(*product, &shipped, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], product->id, problem.c_str());
    return 1;
  }
  bool ok = true;
  for (const Artwork& a : all) ok = ok && WriteFile(folder + "/" + a.fileName, a.bytes);
  ok = ok && WriteFile(folder + "/artwork.rc", ResourceScript(*product, all, folder));
  if (sheet) {
    ok = ok && WriteFile(folder + "/contact_sheet.bmp", EncodeBmp24(ContactSheet(all)));
    ok = ok && WriteFile(folder + "/mockup.bmp", EncodeBmp24(Mockup(*product, all, shipped)));
    ok = ok && WriteFile(folder + "/about_mockup.bmp", EncodeBmp24(AboutMockup(*product, all)));
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
    return 1;
  }
  return 0;
}

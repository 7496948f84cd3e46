// make_artwork's files as Windows reads them: every resource the fragment names at its
// size and depth, the same bytes on every run, the small pictures meeting the
// background seamlessly where the dialog draws them, the About box's pictures on its
// white, and the icon glyphs inside what their buttons show. The files are decoded here, apart from the code that writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/artwork/dialog_pictures.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint32_t Le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + size_t(i));
  return v;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decoded picture: 0xAARRGGBB, rows from the top.
struct Picture {
  int width = 0, height = 0, bits = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels.at(size_t(y) * size_t(width) + size_t(x)); }
};

// A device-independent bitmap as BMP files, icon and cursor images hold it: header,
// palette, bottom-up rows; `stacked` images carry an AND mask below (height doubled).
Picture DecodeDib(const Bytes& b, size_t at, bool stacked) {
  Picture p;
  EXPECT_EQ(Le(b, at, 4), 40u) << "BITMAPINFOHEADER expected";
  p.width = int(Le(b, at + 4, 4));
  p.height = int(Le(b, at + 8, 4)) / (stacked ? 2 : 1);
  p.bits = int(Le(b, at + 14, 2));
  EXPECT_EQ(Le(b, at + 12, 2), 1u) << "planes";
  EXPECT_EQ(Le(b, at + 16, 4), 0u) << "uncompressed";
  const uint32_t used = Le(b, at + 32, 4);
  const size_t palette = at + 40;
  const size_t rows = palette + 4 * (p.bits <= 8 ? (used ? used : 1u << p.bits) : 0);
  const size_t stride = size_t((p.width * p.bits + 31) / 32 * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t row = rows + size_t(p.height - 1 - y) * stride;
      uint32_t v = 0;
      if (p.bits == 8) v = Le(b, palette + 4 * b.at(row + size_t(x)), 3) | 0xFF000000u;
      if (p.bits == 24) v = Le(b, row + size_t(x) * 3, 3) | 0xFF000000u;
      if (p.bits == 32) v = Le(b, row + size_t(x) * 4, 4);
      if (p.bits == 1) v = (b.at(row + size_t(x / 8)) >> (7 - x % 8)) & 1;
      p.pixels.push_back(v);
    }
  return p;
}

// One image of an icon or cursor file, with the hot spot a cursor keeps in its entry.
struct DirectoryImage {
  Picture picture;
  int hotX = 0, hotY = 0;
};

std::vector<DirectoryImage> DecodeIconOrCursor(const Bytes& b, int type) {
  EXPECT_EQ(Le(b, 0, 2), 0u);
  EXPECT_EQ(Le(b, 2, 2), uint32_t(type));
  std::vector<DirectoryImage> images;
  for (uint32_t i = 0; i < Le(b, 4, 2); ++i) {
    const size_t entry = 6 + 16 * i;
    DirectoryImage image;
    image.picture = DecodeDib(b, Le(b, entry + 12, 4), true);
    EXPECT_EQ(int(b.at(entry)), image.picture.width);
    if (type == 2) {
      image.hotX = int(Le(b, entry + 4, 2));
      image.hotY = int(Le(b, entry + 6, 2));
    } else {
      EXPECT_EQ(int(Le(b, entry + 6, 2)), image.picture.bits);
    }
    images.push_back(image);
  }
  return images;
}

struct Resource {
  std::string statement;  // BITMAP, ICON, CURSOR
  int id;
  std::string path;
};

// Runs the tool into a fresh folder of this test's scratch space and reads the fragment.
std::vector<Resource> RunTool(const Product& product, const std::string& run) {
  const char* scratch = std::getenv("TMPDIR");
  const std::string folder = std::string(scratch ? scratch : "/tmp") + "/" + product.id + "_" + run;
  const std::string command =
      "mkdir -p '" + folder + "' && '" TALLOW_ARTWORK_TOOL "' " + product.id + " '" + folder + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<Resource> resources;
  const Bytes text = ReadFile(folder + "/artwork.rc");
  std::istringstream rc(std::string(text.begin(), text.end()));
  std::string line;
  while (std::getline(rc, line)) {
    if (line.rfind("//", 0) == 0 || line.empty()) continue;
    Resource r;
    std::istringstream fields(line);
    fields >> r.id >> r.statement >> std::quoted(r.path);
    resources.push_back(r);
  }
  return resources;
}

class ArtworkTest : public ::testing::TestWithParam<const Product*> {
 protected:
  void SetUp() override {
    // Drawn once per product for all the tests.
    static std::map<std::string, std::vector<Resource>> runs;
    const Product& product = *GetParam();
    if (!runs.count(product.id)) runs[product.id] = RunTool(product, "first");
    resources = runs[product.id];
    ASSERT_FALSE(resources.empty());
  }

  const Resource* Find(const std::string& statement, int id) const {
    for (const Resource& r : resources)
      if (r.statement == statement && r.id == id) return &r;
    ADD_FAILURE() << "no " << statement << " " << id;
    return nullptr;
  }

  Picture Bitmap(int id) const {
    const Resource* r = Find("BITMAP", id);
    if (!r) return Picture();
    const Bytes file = ReadFile(r->path);
    EXPECT_EQ(Le(file, 0, 2), 0x4D42u) << "BM";
    EXPECT_EQ(Le(file, 2, 4), file.size());
    return DecodeDib(file, 14, false);
  }

  std::vector<Resource> resources;
};

const int kDotIds[] = {203, 210, 213, 214, 215, 216, 202, 211, 208, 212};

TEST_P(ArtworkTest, WritesEveryResourceAtItsSizeAndDepth) {
  const Product& product = *GetParam();
  struct Expected {
    const char* statement;
    int id, width, height, bits;
  };
  std::vector<Expected> expected = {
      {"BITMAP", product.backgroundId, product.layout.width, product.layout.height, 8},
      {"BITMAP", 102, 135, 12, 24}, {"BITMAP", 120, 12, 10, 24}, {"BITMAP", 217, 96, 96, 24},
      {"BITMAP", 171, 32, 32, 24}, {"BITMAP", 136, 21, 21, 24}, {"BITMAP", 127, 110, 14, 24},
      {"BITMAP", product.bannerId, 303, 75, 24}, {"BITMAP", product.quickReferenceId, 670, 388, 24}};
  for (int id : kDotIds) expected.push_back({"BITMAP", id, 8, 8, 24});
  for (int id : {231, 5, 169, 235, 236, 237, 241, 240, 242, 225, 232, 148})
    expected.push_back({"ICON", id, 32, 32, 32});
  for (int id : {108, 107, 109}) expected.push_back({"CURSOR", id, 32, 32, 1});
  EXPECT_EQ(resources.size(), expected.size());

  const std::map<int, std::pair<int, int>> hotSpots = {{108, {8, 8}}, {107, {8, 8}}, {109, {2, 1}}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.statement) + " " + std::to_string(e.id));
    const Resource* r = Find(e.statement, e.id);
    if (!r) continue;
    if (e.statement == std::string("BITMAP")) {
      const Picture p = Bitmap(e.id);
      EXPECT_EQ(p.width, e.width);
      EXPECT_EQ(p.height, e.height);
      EXPECT_EQ(p.bits, e.bits);
      continue;
    }
    const bool cursor = e.statement == std::string("CURSOR");
    const std::vector<DirectoryImage> images = DecodeIconOrCursor(ReadFile(r->path), cursor ? 2 : 1);
    ASSERT_EQ(images.size(), cursor ? 1u : 2u);
    for (size_t i = 0; i < images.size(); ++i) {
      const int size = i == 0 ? 32 : 16;
      EXPECT_EQ(images[i].picture.width, size);
      EXPECT_EQ(images[i].picture.height, size);
      EXPECT_EQ(images[i].picture.bits, e.bits);
    }
    if (cursor) {
      EXPECT_EQ(images[0].hotX, hotSpots.at(e.id).first);
      EXPECT_EQ(images[0].hotY, hotSpots.at(e.id).second);
    }
  }
}

TEST_P(ArtworkTest, WritesTheSameBytesEveryRun) {
  const std::vector<Resource> again = RunTool(*GetParam(), "second");
  ASSERT_EQ(again.size(), resources.size());
  for (size_t i = 0; i < resources.size(); ++i)
    EXPECT_TRUE(ReadFile(again[i].path) == ReadFile(resources[i].path)) << again[i].path;
}

// The small pictures are opaque rectangles drawn over the background: their outer
// pixels must be exactly the background they cover at every place the dialog puts them,
// or each one shows as a box.
TEST_P(ArtworkTest, SmallPicturesMeetTheBackgroundWhereverTheyAreDrawn) {
  const DialogLayout& layout = GetParam()->layout;
  const Picture background = Bitmap(GetParam()->backgroundId);
  ASSERT_EQ(background.width, layout.width);
  auto expectCornersMatch = [&](const Picture& p, int left, int top, const std::string& what) {
    for (int y : {0, p.height - 1})
      for (int x : {0, p.width - 1})
        EXPECT_EQ(p.At(x, y), background.At(left + x, top + y))
            << what << " at " << left << "," << top << ", corner " << x << "," << y;
  };
  for (int id : kDotIds) {
    const Picture dot = Bitmap(id);
    for (const Rect& place : layout.dots)
      expectCornersMatch(dot, place.left, place.top + 2, "dot " + std::to_string(id));
  }
  expectCornersMatch(Bitmap(217), layout.dotWell.left, layout.dotWell.top, "dot well");
  expectCornersMatch(Bitmap(171), layout.logo.left, layout.logo.top, "logo");

  // The track's whole border, on every slider row; the thumb's corners, on the track.
  const Picture track = Bitmap(102), thumb = Bitmap(120);
  for (const Rect& slider : layout.sliders)
    for (int y = 0; y < track.height; ++y)
      for (int x = 0; x < track.width; ++x) {
        if (x > 0 && y > 0 && x < track.width - 1 && y < track.height - 1) continue;
        EXPECT_EQ(track.At(x, y), background.At(slider.left + x, slider.top + y))
            << "track at " << slider.left << "," << slider.top << ", pixel " << x << "," << y;
      }
  const Rect& slider = layout.sliders[0];
  for (int value : {0, 37, 100}) {
    const int left = ThumbLeft(slider, value) - slider.left;
    for (int y : {0, thumb.height - 1})
      for (int x : {0, thumb.width - 1})
        EXPECT_EQ(thumb.At(x, y), track.At(left + x, 1 + y)) << "thumb at value " << value;
  }
}

// The About box is white and shows its pictures without frames: the name and the banner
// must be white all round (text that ran over an edge shows there too), the emblem at
// its corners; and each must show something.
TEST_P(ArtworkTest, AboutPicturesSitOnTheWhiteBox) {
  struct Case {
    int id;
    bool wholeBorder;
  };
  for (const Case& c : {Case{136, false}, Case{127, true}, Case{GetParam()->bannerId, true}}) {
    const Picture p = Bitmap(c.id);
    int dark = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint32_t v = p.At(x, y);
        if (((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) < 3 * 128) ++dark;
        const bool edge = x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
        const bool corner = (x == 0 || x == p.width - 1) && (y == 0 || y == p.height - 1);
        if (c.wholeBorder ? edge : corner) {
          EXPECT_EQ(v, 0xFFFFFFFFu) << "bitmap " << c.id << " at " << x << "," << y;
        }
      }
    EXPECT_GE(dark, 20) << "bitmap " << c.id << " is nearly blank";
  }
}

// LoadIcon gives a button the 32 x 32 image whatever the button's size, a 16 x 16 image
// may be chosen instead, and the button centres the image inside its 2-pixel border:
// every visible pixel of both images must fall inside that border.
TEST_P(ArtworkTest, IconGlyphsFitInsideTheirButtons) {
  struct Button {
    int icon, width, height;  // the button's window (its layout row grown 2 pixels up and left)
  };
  const Button buttons[] = {{231, 17, 16}, {5, 16, 16},  {169, 16, 16}, {235, 24, 24},
                            {236, 24, 24}, {237, 62, 31}, {241, 62, 31}, {240, 62, 31},
                            {242, 62, 31}, {225, 62, 31}, {232, 62, 31}};
  for (const Button& button : buttons) {
    const Resource* r = Find("ICON", button.icon);
    if (!r) continue;
    for (const DirectoryImage& image : DecodeIconOrCursor(ReadFile(r->path), 1)) {
      const Picture& p = image.picture;
      const int left = (button.width - p.width) / 2, top = (button.height - p.height) / 2;
      int visible = 0;
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          if ((p.At(x, y) >> 24) == 0) continue;
          ++visible;
          const int bx = left + x, by = top + y;
          EXPECT_TRUE(bx >= 2 && by >= 2 && bx < button.width - 2 && by < button.height - 2)
              << "icon " << button.icon << " (" << p.width << ") pixel " << x << "," << y
              << " falls on or outside the border";
        }
      EXPECT_GE(visible, 12) << "icon " << button.icon << " is nearly empty";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Products, ArtworkTest, ::testing::Values(&kVelvetHue, &kGrainWreck),
                         [](const ::testing::TestParamInfo<const Product*>& info) {
                           return std::string(info.param == &kVelvetHue ? "VelvetHue" : "GrainWreck");
                         });

}  // namespace

// The shipped module files as a host sees them before loading anything: machine type,
// the undecorated PluginMain export, imports limited to system DLLs, the PiPL and
// AETE resources decoded by the independent reader and compared with what each
// product must declare, and the dialog's pictures, icons and cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "hostkit/module_info.h"
#include "hostkit/pe_resources.h"

namespace {

// Packs four characters into one code with the first character in the top byte, so K("GL01") is
// 'G' << 24 | 'L' << 16 | '0' << 8 | '1'; the uint8_t casts stop a negative char from spreading
// its sign into the upper bits.
constexpr uint32_t K(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// One shipped module file to check. Each instance of the parameterized suite below gets one of
// these.
struct ModuleCase {
  std::string label;
  std::string file;  // file name inside its folder
  // When set, the folder is read from this environment variable at run time, and the test is
  // skipped if the variable is unset or empty; when null, the folder is TALLOW_MODULE_DIR.
  const char* folderVariable;  // environment variable naming the folder; null: native build
  // True for the Velvet Hue product, false for Grain Wreck; it selects every product-specific
  // expectation below.
  bool velvetHue;
  // Zero marks the native ELF shared object, which takes the ELF paths and skips the Windows-only
  // checks.
  int bits;  // 32, 64, or 0 for the native shared object
};

// Six cases: both products as 32-bit and 64-bit Windows modules and as native shared objects. The
// labels become the test name suffixes.
std::vector<ModuleCase> Cases() {
  return {
      {"VelvetHue32", "Velvet Hue-168 32bit.8bf", "TALLOW_WIN32_MODULES", true, 32},
      {"GrainWreck32", "GrainWreck-168 32bit.8bf", "TALLOW_WIN32_MODULES", false, 32},
      {"GrainWreck64", "Grain Wreck-168 64bit.8bf", "TALLOW_WIN64_MODULES", false, 64},
      {"VelvetHue64", "Velvet Hue-168 64bit.8bf", "TALLOW_WIN64_MODULES", true, 64},
      {"VelvetHueLinux", "Velvet Hue-168.so", nullptr, true, 0},
      {"GrainWreckLinux", "Grain Wreck-168.so", nullptr, false, 0},
  };
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127. Import names are
  // compared in lower case because Windows DLL names are case-insensitive.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class ModuleFileTest : public ::testing::TestWithParam<ModuleCase> {
 protected:
  // Finds the module file and decodes it into info once per test. A failed decode stops the test,
  // so no check below runs on an empty description.
  void SetUp() override {
    const ModuleCase& c = GetParam();
    std::string folder = TALLOW_MODULE_DIR;
    if (c.folderVariable) {
      const char* value = std::getenv(c.folderVariable);
      // An unset variable and an empty one are treated alike: that build did not run, so the case
      // is skipped rather than failed.
      if (!value || !*value)
        GTEST_SKIP() << c.folderVariable << " is not set: the Windows modules were not built "
                     << "in this run (test.sh sets it)";
      folder = value;
    }
    path = folder + "/" + c.file;
    std::string error;
    // DescribeModuleFile reads the file without loading it, so Windows modules can be checked on
    // any platform.
    ASSERT_TRUE(DescribeModuleFile(path, &info, &error)) << error;
  }

  // Bounds-checked access to a PiPL property. An out-of-range index records a failure and returns
  // a shared default-constructed property, so the remaining expectations still run and fail on its
  // empty fields instead of crashing.
  const PiplProperty& Property(size_t index) {
    static PiplProperty none;
    if (index >= info.pipl.properties.size()) {
      ADD_FAILURE() << "no property " << index;
      return none;
    }
    return info.pipl.properties[index];
  }

  std::string path;
  ModuleInfo info;
};

TEST_P(ModuleFileTest, ExportsPluginMainAndNeedsOnlySystemDlls) {
  const ModuleCase& c = GetParam();
  // Besides the entry point, our host's way in: the script that plays the user in the
  // dialog and its steps.
  const std::vector<std::string> expected = {"PluginMain", "TallowDialogScript", "TallowDialogStep"};
  // The native build is checked only for its export set and ELF format. Machine type, PE32+ and
  // imports are PE properties.
  if (c.bits == 0) {
    // The ELF symbol table keeps no order.
    std::vector<std::string> exports = info.exports;
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, expected);
    EXPECT_TRUE(info.isElf);
    return;
  }
  // PE export names are compared in the order the reader lists them, with no sorting.
  EXPECT_EQ(info.exports, expected);
  // 32-bit modules must be i386 and 64-bit ones AMD64, with the PE32+ optional header only on
  // 64-bit.
  EXPECT_EQ(info.machine, c.bits == 32 ? kPeMachineI386 : kPeMachineAmd64);
  EXPECT_EQ(info.isPe32Plus, c.bits == 64);
  EXPECT_TRUE(info.isDll);
  // Everything else is linked in statically: a clean Windows has these and nothing more.
  const std::set<std::string> system = {
      "kernel32.dll", "user32.dll",   "gdi32.dll",    "shell32.dll", "msvcrt.dll",
      "advapi32.dll", "comdlg32.dll", "comctl32.dll", "ole32.dll",   "shlwapi.dll"};
  // Each imported DLL name must be one of the ten listed, compared case-insensitively through
  // Lower.
  for (const std::string& dll : info.imports)
    EXPECT_TRUE(system.count(Lower(dll))) << "imports " << dll;
}

TEST_P(ModuleFileTest, PropertyListDeclaresTheFilter) {
  const ModuleCase& c = GetParam();
  const PiplInfo& pipl = info.pipl;
  EXPECT_EQ(pipl.prelude, 1);
  EXPECT_EQ(pipl.listVersion, 0);
  EXPECT_EQ(pipl.trailingBytes, 0u);
  // Exactly ten properties in a fixed order. The fifth key depends on the architecture, and enbl
  // appears twice, once per condition string.
  ASSERT_EQ(pipl.properties.size(), 10u);
  const uint32_t keys[] = {K("kind"), K("name"), K("catg"), K("vers"),
                           c.bits == 32 ? K("wx86") : K("8664"),
                           K("hstm"), K("mode"), K("enbl"), K("enbl"), K("fici")};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(Property(i).vendor, K("8BIM")) << i;
    EXPECT_EQ(Property(i).key, keys[i]) << i;
    EXPECT_EQ(Property(i).id, 0) << i;
    // Each property's stored length must be a multiple of four.
    EXPECT_EQ(Property(i).length % 4, 0) << "padded length expected, property " << i;
  }
  EXPECT_EQ(Property(0).code, K("8BFM"));
  EXPECT_EQ(Property(1).text, c.velvetHue ? "Velvet Hue..." : "Grain Wreck...");
  EXPECT_EQ(Property(2).text, "Tallowmere");
  EXPECT_EQ(Property(3).versionMajor, 4);
  EXPECT_EQ(Property(3).versionMinor, 0);
  EXPECT_EQ(Property(4).text, "PluginMain");

  const PiplTerminology& t = Property(5).terminology;
  // The same four-character code serves as class and event ID here and as suite and event code in
  // the AETE test, which ties the two resources together.
  const uint32_t suite = c.velvetHue ? K("TMVH") : K("Tmgw");
  EXPECT_EQ(t.version, 0);
  EXPECT_EQ(t.classId, suite);
  EXPECT_EQ(t.eventId, suite);
  EXPECT_EQ(t.terminologyId, 16000);
  EXPECT_EQ(t.scope, c.velvetHue ? "Tallowmere Velvet Hue" : "Tallowmere Grain Wreck");

  // Velvet Hue declares one mode, Grain Wreck two, and the first byte of the mode data differs to
  // match.
  const std::vector<int> modes = c.velvetHue ? std::vector<int>{3} : std::vector<int>{1, 3};
  EXPECT_EQ(Property(6).modes, modes);
  ASSERT_GE(Property(6).data.size(), 2u);
  EXPECT_EQ(Property(6).data[0], c.velvetHue ? 0x10 : 0x50);
  EXPECT_EQ(Property(6).data[1], 0x00);

  // The condition strings are compared byte for byte, including the double space and the trailing
  // space, so any edit to the resource text shows here.
  EXPECT_EQ(Property(7).text,
            c.velvetHue ? "in (PSHOP_ImageMode, RGBMode,  RGB48Mode) "
                        : "in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode) ");
  EXPECT_EQ(Property(8).text,
            "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, "
            "RGB96Mode) ) && (PSHOP_ImageMode !=  MultichannelMode) ");

  const std::vector<FilterCaseInfo>& cases = Property(9).filterCases;
  ASSERT_EQ(cases.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    // Seven filter cases. Velvet Hue expects input handling 1 in every case; Grain Wreck expects
    // 2.
    EXPECT_EQ(cases[i].inputHandling, c.velvetHue ? 1 : 2) << "case " << i + 1;
    EXPECT_EQ(cases[i].outputHandling, 1) << "case " << i + 1;
    // flags1 is 1 for every Velvet Hue case. For Grain Wreck it is 1 only in the first case and 3
    // in cases two to seven.
    EXPECT_EQ(cases[i].flags1, c.velvetHue || i == 0 ? 1 : 3) << "case " << i + 1;
    EXPECT_EQ(cases[i].flags2, 0) << "case " << i + 1;
  }
}

TEST_P(ModuleFileTest, DictionaryNamesTheEventAndParameters) {
  const ModuleCase& c = GetParam();
  ASSERT_TRUE(info.hasAete);
  const AeteInfo& aete = info.aete;
  EXPECT_EQ(aete.prelude, 1);
  EXPECT_EQ(aete.versionMajor, 1);
  EXPECT_EQ(aete.versionMinor, 0);
  EXPECT_EQ(aete.language, 0);
  EXPECT_EQ(aete.script, 0);
  EXPECT_EQ(aete.trailingBytes, 0u);
  ASSERT_EQ(aete.suites.size(), 1u);
  const AeteSuite& suite = aete.suites[0];
  const char* product = c.velvetHue ? "Velvet Hue" : "Grain Wreck";
  const uint32_t code = c.velvetHue ? K("TMVH") : K("Tmgw");
  EXPECT_EQ(suite.name, "Tallowmere");
  EXPECT_EQ(suite.description, product);
  EXPECT_EQ(suite.code, code);
  EXPECT_EQ(suite.level, 1);
  EXPECT_EQ(suite.version, 1);
  ASSERT_EQ(suite.events.size(), 1u);
  const AeteEvent& event = suite.events[0];
  EXPECT_EQ(event.name, product);
  EXPECT_EQ(event.description, c.velvetHue ? "Changes HSB color with realistic results"
                                           : "Degrades images straight back to the 1980s");
  EXPECT_EQ(event.eventClass, code);
  EXPECT_EQ(event.eventId, code);
  EXPECT_EQ(event.replyType, K("null"));
  EXPECT_EQ(event.replyDescription, "");
  EXPECT_EQ(event.replyFlags, 0);
  EXPECT_EQ(event.directType, K("#ImR"));
  EXPECT_EQ(event.directDescription, "");
  // The direct parameter's flags are compared as a raw 16-bit value. Parameter flags below are
  // checked the same way.
  EXPECT_EQ(event.directFlags, 0xB000);

  struct Param {
    const char* name;
    uint32_t key, type;
    uint16_t flags;
  };
  // Parameter order matters: each position is compared with its name, description, key, type and
  // flags. Velvet Hue lists vibrance under 0009, a key the Action helper in the host-kit test does
  // not send.
  const std::vector<Param> expected =
      c.velvetHue ? std::vector<Param>{{"glue", K("GLUE"), K("GLty"), 0xA000},
                                       {"gamma", K("0001"), K("long"), 0x8000},
                                       {"hue", K("0002"), K("long"), 0x8000},
                                       {"saturation", K("0003"), K("long"), 0x8000},
                                       {"luminance", K("0004"), K("long"), 0x8000},
                                       {"vibrance", K("0009"), K("long"), 0x8000}}
                  : std::vector<Param>{{"glue", K("GLUE"), K("GLty"), 0xA000},
                                       {"colors", K("GWky"), K("GWty"), 0xA000},
                                       {"radius", K("0003"), K("long"), 0x8000},
                                       {"coarseness", K("0004"), K("long"), 0x8000},
                                       {"range", K("0005"), K("long"), 0x8000},
                                       {"sharpen", K("0006"), K("long"), 0x8000}};
  ASSERT_EQ(event.parameters.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const AeteParameter& p = event.parameters[i];
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.description, expected[i].name);
    EXPECT_EQ(p.key, expected[i].key) << p.name;
    EXPECT_EQ(p.type, expected[i].type) << p.name;
    EXPECT_EQ(p.flags, expected[i].flags) << p.name;
  }

  EXPECT_EQ(aete.classCount, 0);
  EXPECT_EQ(aete.comparisonCount, 0);
  ASSERT_TRUE(aete.enumerationsDecoded);
  // Grain Wreck carries its colour enumeration first. In both products the glue enumeration is the
  // last one, which is why it is read through back().
  ASSERT_EQ(aete.enumerations.size(), c.velvetHue ? 1u : 2u);
  if (!c.velvetHue) {
    const AeteEnumeration& colors = aete.enumerations[0];
    EXPECT_EQ(colors.type, K("GWty"));
    ASSERT_EQ(colors.enumerators.size(), 3u);
    const char* names[] = {"black/white", "8 colors", "greys"};
    const uint32_t codes[] = {K("GW01"), K("GW02"), K("GW03")};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(colors.enumerators[i].name, names[i]);
      EXPECT_EQ(colors.enumerators[i].description, names[i]);
      EXPECT_EQ(colors.enumerators[i].code, codes[i]);
    }
  }
  const AeteEnumeration& glue = aete.enumerations.back();
  EXPECT_EQ(glue.type, K("GLty"));
  // Sixty-one glue modes, while the codes skip 60 and 61, as the loop below works out.
  ASSERT_EQ(glue.enumerators.size(), 61u);
  // Spot checks by position, and the codes' shape everywhere.
  struct Spot {
    size_t index;
    const char* name;
    uint32_t code;
  };
  // Indices 58, 59 and 60 sit on both sides of the gap, so a shift at the skip would show.
  for (Spot s : {Spot{0, "normal", K("GL01")}, Spot{1, "procedural +", K("GL02")},
                 Spot{8, "multiply", K("GL09")}, Spot{25, "harsh diff", K("GL26")},
                 Spot{58, "sinister", K("GL59")}, Spot{59, "screendim", K("GL62")},
                 Spot{60, "starbright", K("GL63")}}) {
    EXPECT_EQ(glue.enumerators[s.index].name, s.name);
    EXPECT_EQ(glue.enumerators[s.index].description, s.name);
    EXPECT_EQ(glue.enumerators[s.index].code, s.code);
  }
  std::set<uint32_t> codes;
  for (size_t i = 0; i < glue.enumerators.size(); ++i) {
    const uint32_t code = glue.enumerators[i].code;
    // std::set::insert reports false for a code already seen, which catches duplicates before the
    // shape check.
    EXPECT_TRUE(codes.insert(code).second) << "duplicate " << FourCCText(code);
    // Worked example: index 25 gives mode 26. K("GL00") + 2 * 256 + 6 turns the last two bytes
    // '0','0' into '2','6', giving GL26. Index 59 gives mode 62, so GL60 and GL61 never appear.
    const int mode = i < 59 ? int(i) + 1 : int(i) + 3;
    EXPECT_EQ(code, K("GL00") + uint32_t(mode / 10 * 256 + mode % 10)) << i;
  }
}

// What the dialogs load by number: their pictures, the icon buttons' and the refusal
// box's icons (each group a 32 x 32 and a 16 x 16 image with alpha) and the hand cursors
// with their hot spots.
TEST_P(ModuleFileTest, CarriesTheDialogArtwork) {
  const ModuleCase& c = GetParam();
  // A native shared object has no PE resource directory, so this test applies only to the Windows
  // builds.
  if (c.bits == 0) GTEST_SKIP() << "a Linux module has no dialog resources";
  std::vector<uint8_t> bytes;
  PeImage image;
  std::string error;
  // The whole file is parsed again as a PE image because reading resource bytes needs the section
  // layout, not just the resource list in info.
  ASSERT_TRUE(ReadWholeFile(path, &bytes, &error) && ParsePeImage(bytes, &image, &error)) << error;
  // These are the standard numeric Windows resource types for cursor, bitmap, icon, cursor group
  // and icon group.
  enum : uint32_t { kCursor = 1, kBitmap = 2, kIcon = 3, kCursorGroup = 12, kIconGroup = 14 };
  // Collects the bytes of the resource with this numeric type and numeric ID, skipping named
  // entries. If several match, the last one read wins; if none match, a failure is recorded and an
  // empty vector is returned.
  auto data = [&](uint32_t type, uint32_t id) {
    std::vector<uint8_t> d;
    for (const PeResource& r : info.resources) {
      if (r.typeName.empty() && r.typeId == type && r.name.empty() && r.id == id) {
        EXPECT_TRUE(ReadPeResourceData(image, r, &d, &error)) << error;
      }
    }
    if (d.empty()) ADD_FAILURE() << "no resource of type " << type << " and id " << id;
    return d;
  };
  auto le = [](const std::vector<uint8_t>& d, size_t at, int n) {
    uint32_t v = 0;
    // Little-endian read of n bytes, where bytes past the end count as zero. A missing or short
    // resource then yields zeros that fail the expectations instead of reading out of range.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < d.size() ? d[at + size_t(i)] : 0);
    return v;
  };
  // A BITMAPINFOHEADER: width, height, bit count.
  auto expectHeader = [&](const std::vector<uint8_t>& d, size_t at, uint32_t w, uint32_t h,
                          uint32_t bits, const std::string& what) {
    // A BITMAPINFOHEADER starts with its own size, 40, followed by the width, the height and, at
    // offset 14, the bit count.
    EXPECT_EQ(le(d, at, 4), 40u) << what;
    EXPECT_EQ(le(d, at + 4, 4), w) << what;
    EXPECT_EQ(le(d, at + 8, 4), h) << what;
    EXPECT_EQ(le(d, at + 14, 2), bits) << what;
  };

  struct Bitmap {
    uint32_t id, width, height, bits;
  };
  // The first entry is the dialog's main picture, an 8-bit image whose ID and size differ by
  // product; Grain Wreck's uses ID 65535.
  std::vector<Bitmap> bitmaps = {{c.velvetHue ? 239u : 65535u, c.velvetHue ? 809u : 732u,
                                  c.velvetHue ? 474u : 516u, 8},
                                 {102, 135, 12, 24}, {120, 12, 10, 24}, {217, 96, 96, 24},
                                 {171, 32, 32, 24}, {136, 21, 21, 24}, {127, 110, 14, 24},
                                 // The About box's banner and the info box's quick reference.
                                 {c.velvetHue ? 169u : 174u, 303, 75, 24},
                                 {c.velvetHue ? 174u : 179u, 670, 388, 24}};
  // Ten 8 x 8 24-bit bitmaps with the same shape.
  for (uint32_t dot : {202, 203, 208, 210, 211, 212, 213, 214, 215, 216})
    bitmaps.push_back({dot, 8, 8, 24});
  for (const Bitmap& b : bitmaps)
    expectHeader(data(kBitmap, b.id), 0, b.width, b.height, b.bits, "bitmap " + std::to_string(b.id));

  // A group lists its images (14 bytes each after a 6-byte header) and names each
  // image's own resource in its last two bytes.
  for (uint32_t id : {231, 5, 169, 235, 236, 237, 241, 240, 242, 225, 232, 148}) {
    const std::vector<uint8_t> group = data(kIconGroup, id);
    // The image count sits at offset 4 of the group header, and every group here must hold exactly
    // two images.
    ASSERT_EQ(le(group, 4, 2), 2u) << "icon " << id;
    for (uint32_t i = 0; i < 2; ++i) {
      const size_t entry = 6 + 14 * i;
      const uint32_t size = i == 0 ? 32 : 16;
      EXPECT_EQ(le(group, entry, 1), size) << "icon " << id;
      EXPECT_EQ(le(group, entry + 6, 2), 32u) << "icon " << id;
      // An icon's bitmap header gives twice the real height because it covers the colour image and
      // the mask, so a 32 x 32 icon reads 32 x 64. The 32 bits per pixel carry the alpha.
      expectHeader(data(kIcon, le(group, entry + 12, 2)), 0, size, 2 * size, 32,
                   "icon " + std::to_string(id));
    }
  }
  // A cursor image starts with its hot spot.
  struct Cursor {
    uint32_t id, hotX, hotY;
  };
  for (Cursor cursor : {Cursor{108, 8, 8}, Cursor{107, 8, 8}, Cursor{109, 2, 1}}) {
    const std::vector<uint8_t> group = data(kCursorGroup, cursor.id);
    // A cursor group must hold one image. Its resource ID sits at offset 12 of the first entry,
    // which begins after the 6-byte header.
    ASSERT_EQ(le(group, 4, 2), 1u) << "cursor " << cursor.id;
    const std::vector<uint8_t> picture = data(kCursor, le(group, 6 + 12, 2));
    EXPECT_EQ(le(picture, 0, 2), cursor.hotX) << "cursor " << cursor.id;
    EXPECT_EQ(le(picture, 2, 2), cursor.hotY) << "cursor " << cursor.id;
    // After the 4-byte hot spot comes a monochrome 32 x 32 header, doubled to 64 for the mask.
    expectHeader(picture, 4, 32, 64, 1, "cursor " + std::to_string(cursor.id));
  }
}

// ValuesIn copies the six cases. The name generator uses each label, so results read as
// Shipped/ModuleFileTest.Test/VelvetHue32.
INSTANTIATE_TEST_SUITE_P(Shipped, ModuleFileTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           return info.param.label;
                         });

}  // namespace

// ---- damaged copies of a Linux module -------------------------------------------------

namespace {

typedef std::vector<uint8_t> Bytes;

// Little-endian read of up to eight bytes, done without a bounds check. Callers pass offsets taken
// from the ELF64 headers of the module.
uint64_t GetLe(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}
// Writes the low n bytes of v in little-endian order, truncating wider values.
void SetLe(Bytes& b, size_t at, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Where the section header of a named section (or of the n-th section of a type) starts.
struct ElfLayout {
  // Refers to the byte vector instead of copying it. The layout must be built after any resize, as
  // ManyLongExportNamesAreRefused does.
  const Bytes& b;
  uint64_t shoff, shentsize, shnum, shstrndx;
  // ELF64 header fields: section header table offset at 0x28, entry size at 0x3A, entry count at
  // 0x3C and the index of the section-name table at 0x3E.
  explicit ElfLayout(const Bytes& bytes)
      : b(bytes), shoff(GetLe(b, 0x28, 8)), shentsize(GetLe(b, 0x3A, 2)),
        shnum(GetLe(b, 0x3C, 2)), shstrndx(GetLe(b, 0x3E, 2)) {}
  // Byte offset of section header number index, for example shoff + 3 * 64 for the fourth header
  // in a typical ELF64 file.
  size_t Header(uint64_t index) const { return size_t(shoff + index * shentsize); }
  size_t Named(const std::string& name) const {
    const size_t names = Header(shstrndx);
    // Offset 0x18 of a section header is sh_offset, so this is where the section-name strings
    // begin in the file.
    const uint64_t base = GetLe(b, names + 0x18, 8);
    for (uint64_t i = 0; i < shnum; ++i) {
      // Each header's first four bytes, sh_name, index into the name strings.
      const uint64_t at = base + GetLe(b, Header(i), 4);
      if (std::string(reinterpret_cast<const char*>(&b[size_t(at)])) == name) return Header(i);
    }
    ADD_FAILURE() << "no section " << name;
    // After a failed lookup it returns the first header's offset, so the patch still has somewhere
    // to write.
    return Header(0);
  }
};

TEST(DamagedElfModule, EveryPatchedCopyIsReadWithinTheFileOrRefused) {
  std::string error;
  ModuleInfo info;
  const std::string path = std::string(TALLOW_MODULE_DIR) + "/Grain Wreck-168.so";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr) << path;
  Bytes original;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) original.insert(original.end(), chunk, chunk + got);
  std::fclose(file);
  // The unpatched copy must be readable, so any later refusal comes from the patch alone.
  ASSERT_TRUE(DescribeModule(original, path, &info, &error)) << error;
  const ElfLayout layout(original);
  // 2^40, written into offsets and sizes far beyond the end of the file.
  const uint64_t far = uint64_t(1) << 40;

  struct Patch {
    const char* what;
    void (*apply)(Bytes& b, const ElfLayout& l, uint64_t far);
    // The expected result: a damaged optional part (.aete, exports) still describes a plug-in,
    // while damage to the PiPL or the section table itself must refuse it.
    bool readable;  // the copy still describes a plug-in
  };
  const Patch kPatches[] = {
      {".pipl without contents, far offset",
       [](Bytes& b, const ElfLayout& l, uint64_t far) {
         // Section type 8 is SHT_NOBITS, which occupies no file bytes, yet the offset is set far
         // away. The reader must not read contents at that offset.
         SetLe(b, l.Named(".pipl") + 4, 4, 8);
         SetLe(b, l.Named(".pipl") + 0x18, 8, far);
       }, false},
      {".aete without contents, far offset",
       [](Bytes& b, const ElfLayout& l, uint64_t far) {
         SetLe(b, l.Named(".aete") + 4, 4, 8);
         SetLe(b, l.Named(".aete") + 0x18, 8, far);
       }, true},
      {".dynstr without contents, far offset",
       [](Bytes& b, const ElfLayout& l, uint64_t far) {
         SetLe(b, l.Named(".dynstr") + 4, 4, 8);
         SetLe(b, l.Named(".dynstr") + 0x18, 8, far);
       }, true},
      {"section names without contents, far offset",
       [](Bytes& b, const ElfLayout& l, uint64_t far) {
         // The same damage applied to the section-name table, found by index because its name
         // could not be looked up once damaged.
         SetLe(b, l.Header(l.shstrndx) + 4, 4, 8);
         SetLe(b, l.Header(l.shstrndx) + 0x18, 8, far);
       }, false},
      {".dynsym entry size 2^64 - 8",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, l.Named(".dynsym") + 0x38, 8, ~uint64_t(7)); }, true},
      {".dynsym entry size 0",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, l.Named(".dynsym") + 0x38, 8, 0); }, true},
      {".dynsym size past the file",
       [](Bytes& b, const ElfLayout& l, uint64_t far) { SetLe(b, l.Named(".dynsym") + 0x20, 8, far); }, false},
      {".dynsym offset near 2^64",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, l.Named(".dynsym") + 0x18, 8, ~uint64_t(15)); }, false},
      {".dynsym links to a section that does not exist",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, l.Named(".dynsym") + 0x28, 4, 0xFFFFFFFF); }, true},
      {"a symbol name far past its strings",
       [](Bytes& b, const ElfLayout& l, uint64_t) {
         // Each 24-byte ELF64 symbol starts with st_name. Pointing the first four names almost 4
         // GiB into the strings must leave the module readable.
         const size_t symbols = size_t(GetLe(b, l.Named(".dynsym") + 0x18, 8));
         for (size_t k = 0; k < 4; ++k) SetLe(b, symbols + 24 * k, 4, 0xFFFFFFF0u);
       }, true},
      {"a section name index past the names",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, l.Named(".pipl"), 4, 0xFFFFFFF0u); }, false},
      {"section name table index out of range",
       [](Bytes& b, const ElfLayout& l, uint64_t) { SetLe(b, 0x3E, 2, l.shnum); }, false},
      {"section table past the file",
       [](Bytes& b, const ElfLayout&, uint64_t far) { SetLe(b, 0x28, 8, far); }, false},
      {"65535 sections",
       [](Bytes& b, const ElfLayout&, uint64_t) { SetLe(b, 0x3C, 2, 0xFFFF); }, false},
      {"section header size 8",
       [](Bytes& b, const ElfLayout&, uint64_t) { SetLe(b, 0x3A, 2, 8); }, false},
      {"32-bit class", [](Bytes& b, const ElfLayout&, uint64_t) { b[4] = 1; }, false},
      {"big-endian", [](Bytes& b, const ElfLayout&, uint64_t) { b[5] = 2; }, false},
  };
  for (const Patch& patch : kPatches) {
    // Each patch starts from a fresh copy of the original, so no patch affects another.
    Bytes copy = original;
    patch.apply(copy, layout, far);
    ModuleInfo patched;
    std::string message;
    const bool read = DescribeModule(copy, path, &patched, &message);
    EXPECT_EQ(read, patch.readable) << patch.what << ": " << message;
    // A refused copy must say why: an empty message would be a refusal with no reason.
    if (!read) {
      EXPECT_FALSE(message.empty()) << patch.what;
    }
  }
}

// A module that declares thousands of exports, each naming one long unterminated string,
// is refused quickly instead of listing gigabytes of names.
TEST(DamagedElfModule, ManyLongExportNamesAreRefused) {
  const std::string path = std::string(TALLOW_MODULE_DIR) + "/Grain Wreck-168.so";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  Bytes b;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) b.insert(b.end(), chunk, chunk + got);
  std::fclose(file);
  // New symbols and one 1 MiB name without a terminator, appended to the file.
  const size_t strings = b.size();
  // One mebibyte of 'x' with no terminating zero, so every name runs to the end of the section.
  b.resize(b.size() + (1 << 20), 'x');
  const size_t symbols = b.size();
  const size_t count = 2000;
  b.resize(b.size() + count * 24, 0);
  for (size_t k = 0; k < count; ++k) {
    const size_t at = symbols + 24 * k;
    // st_name 0 makes all 2000 symbols name the same unterminated string, which would list about 2
    // GB of names if the reader kept copying.
    SetLe(b, at, 4, 0);
    b[at + 4] = 0x12;          // global function
    // A defined global function, presumably so that each symbol is read as an export.
    SetLe(b, at + 6, 2, 1);    // defined in section 1
  }
  // Built after both resizes, because the layout keeps a reference to b. The resizes only append,
  // so section header offsets are unchanged.
  const ElfLayout patched(b);
  // Redirects .dynstr and .dynsym at the appended strings and symbols by rewriting the offset
  // (0x18) and size (0x20) of each.
  SetLe(b, patched.Named(".dynstr") + 0x18, 8, strings);
  SetLe(b, patched.Named(".dynstr") + 0x20, 8, 1 << 20);
  SetLe(b, patched.Named(".dynsym") + 0x18, 8, symbols);
  SetLe(b, patched.Named(".dynsym") + 0x20, 8, count * 24);
  ModuleInfo info;
  std::string error;
  EXPECT_FALSE(DescribeModule(b, path, &info, &error));
  // The refusal must name the exported names as the cause, not some other failure.
  EXPECT_NE(error.find("exported names"), std::string::npos) << error;
}

}  // namespace

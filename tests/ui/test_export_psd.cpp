// The PSD export from inside a product, with the test host active and a view that
// answers the save dialog and the progress window: what the document holds, and that
// a stopped or failed export leaves no file behind.
//
// With TALLOW_PSD_SAMPLES set to a folder, SampleDocuments also writes its documents
// there, so tests/cli/psd_export.sh can compare the Linux and Windows builds' bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/byte_sink.h"
#include "glue/glue_catalogue.h"
#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "hostkit/filter_host.h"
#include "platform/platform.h"
#include "product_info/product_info.h"
#include "render/image_sampling.h"
#include "render/render_context.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "tests/formats/psd_layout.h"
#include "tests/support/test_support.h"
#include "ui/dialog_view.h"
#include "ui/export_psd.h"

namespace {

// Only ChooseFile, UpdateProgress, BeginProgress and ReportProblem keep any record; every other
// view call does nothing, so the export runs with no real window behind it.
struct ExportView : DialogView {
  std::string answer;  // the save dialog's answer; empty: cancelled
  FileRequest asked = {};
  std::string askedTitle, askedName, askedFolder, askedPattern;
  int stopAfterUpdates = -1;  // the user stops the export at this update; -1 never
  int updates = 0;
  // Every fraction passed to UpdateProgress, in call order, including the call that refuses to
  // continue.
  std::vector<double> shown;
  std::vector<std::string> problems;
  int progressWindows = 0;
  void PaintControl(int) override {}
  void PaintPreview() override {}
  void EnableControl(int, bool) override {}
  void SetButtonText(int, const char*) override {}
  // Hands back an empty string whenever there is room for one, so a caller never reads an unset
  // buffer.
  void ReadEditText(int, char* text, size_t capacity) override { if (capacity) text[0] = 0; }
  void WriteEditText(int, const char*) override {}
  void FillList(int, const char* const*, int) override {}
  void SelectListEntry(int, int) override {}
  int SelectedListEntry(int) override { return -1; }
  bool ChooseFile(const FileRequest& request, char* path, size_t capacity) override {
    askedTitle = request.title;
    askedName = request.proposedName;
    askedFolder = request.folder;
    askedPattern = request.filterPattern;
    // An empty answer acts as the user cancelling: the path buffer is left untouched and false is
    // returned.
    if (answer.empty()) return false;
    // snprintf cuts the answer to the caller's capacity and always ends it with a terminator when
    // capacity is nonzero.
    std::snprintf(path, capacity, "%s", answer.c_str());
    return true;
  }
  void OpenDocument(const char*) override {}
  void BeginProgress(const char*) override { ++progressWindows; }
  bool UpdateProgress(double fraction) override {
    shown.push_back(fraction);
    // Keeps going while the count is within the limit. With stopAfterUpdates = 2, calls one and
    // two return true and the third returns false. The count is not reset between exports on the
    // same view.
    return stopAfterUpdates < 0 || ++updates <= stopAfterUpdates;
  }
  void EndProgress() override {}
  void StartTimer(int, int) override {}
  void KillTimer(int) override {}
  void SetCursor(int) override {}
  void CaptureMouse(bool) override {}
  void PostMouseMove(int, int) override {}
  void PostCommand(int) override {}
  void OpenUrl(const char*) override {}
  void ShowAboutBox() override {}
  void ShowInfoBox() override {}
  void ReportProblem(const char* text) override { problems.push_back(text); }
  void EndDialog(int) override {}
};

// Uses TMPDIR when it is set and non-empty, otherwise /tmp; the folder is not created here.
std::string Scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// Returns an empty vector when the file cannot be opened, so a missing file shows up as a PSD that
// fails to parse.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

// True only if the file can be opened for reading.
bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Odd-sized RGBA with distinct channels and every kind of alpha: clear, partial, opaque.
HostImage Picture(int32_t width, int32_t height, int16_t depth) {
  HostImage image = MakeHostImage(width, height, 4, depth);
  // The sample value for full intensity at each depth; the 16-bit top of 32768 is the same one the
  // layer check maps to 65535.
  const double full = depth == 8 ? 255 : depth == 16 ? 32768 : 1.0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The three colour channels repeat every 64, 32 and 16 steps, so they never coincide.
      // Example at 8 bits, x = 3, y = 2: red is 255 * 23 / 63, about 93.1.
      WriteSample(image, x, y, 0, full * ((x * 7 + y) % 64) / 63.0);
      WriteSample(image, x, y, 1, full * ((y * 5) % 32) / 31.0);
      WriteSample(image, x, y, 2, full * ((x + 2 * y) % 16) / 15.0);
      // Columns 0 to 3 are clear, columns 4 to 11 get (x + y) % 8 eighths, which is zero at x = 8
      // on row 0 and never reaches opaque, and column 12 onward is opaque.
      WriteSample(image, x, y, 3, x < 4 ? 0 : x < 12 ? full * ((x + y) % 8) / 8.0 : full);
    }
  return image;
}

// The filtered result as the render driver makes it, for the layer to match.
std::vector<int32_t> RenderedSamples(int32_t width, int32_t height) {
  // The tiled format follows the host's current mode, so the render matches the depth the export
  // sees.
  const int32_t format = ModeIsFloat() ? kTiledRgbaFloat : ModeIs16Bit() ? kTiledRgba16 : kTiledRgba8;
  TiledImage image;
  // The image is zeroed before NewTiledImage fills it, and FreeTiledImage then runs on every path.
  std::memset(static_cast<void*>(&image), 0, sizeof image);
  std::vector<int32_t> samples;
  // On a failed allocation the result is empty, which the caller's size check catches.
  if (!NewTiledImage(&image, width, height, format, kTiledNoPyramid)) return samples;
  // Samples are gathered only when both the load and the render succeed; otherwise the vector
  // stays empty.
  if (LoadFromHost(&image) == noErr && RenderIntoImage({gSettings, gState}, &image) == noErr)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        int32_t s[4];
        ReadSamples(&image, 0, x, y, s);
        // Four samples per pixel in row order, so pixel i's channel c sits at i * 4 + c.
        samples.insert(samples.end(), s, s + 4);
      }
  FreeTiledImage(&image);
  return samples;
}

// Glue mode 9 plus a per-product parameter change, chosen at compile time by the product macro.
void ChangeSettings() {
  gSettings->glueMode = 9;
#if TALLOW_PRODUCT_VELVET_HUE
  gSettings->hue = 70;
  gSettings->saturation = 30;
#else
  gSettings->radius = 40;
#endif
}

// Walks IPTC records: a 0x1C marker, a record byte, a dataset byte, a two-byte big-endian length,
// then the text. Only the dataset byte is compared. The walk stops at the first byte that is not a
// marker, or when a five-byte header no longer fits.
std::vector<std::string> IptcTexts(const std::vector<uint8_t>& b, int dataset) {
  std::vector<std::string> texts;
  for (size_t i = 0; i + 5 <= b.size() && b[i] == 0x1C;) {
    const size_t length = size_t(b[i + 3]) << 8 | b[i + 4];
    if (b[i + 2] == dataset) texts.emplace_back(b.begin() + i + 5, b.begin() + i + 5 + length);
    i += 5 + length;
  }
  return texts;
}

// The layer is the render's result sample for sample; the composite lays it over the
// checkerboard (checked at the light corner and the first dark square's clear pixels).
TEST(PsdExport, LayerHoldsTheFilteredResultAtEveryDepth) {
  PinPsdExportDate("20240229");
  for (int16_t depth : {8, 16, 32}) {
    SCOPED_TRACE(depth);
    InsidePlugin inside(Picture(29, 11, depth));
    ChangeSettings();
    const std::string path = Scratch("layer.psd");
    ExportView view;
    ASSERT_EQ(ExportPsdFile(path.c_str(), &view), noErr);
    EXPECT_GT(view.shown.size(), 0u);
    // Rendered after the export from the same globals, so both come from identical settings.
    const std::vector<int32_t> expected = RenderedSamples(29, 11);
    ASSERT_EQ(expected.size(), 29u * 11u * 4u);
    const std::vector<uint8_t> bytes = ReadFile(path);
    const PsdLayout p = ReadPsdLayout(bytes.data(), bytes.size());
    ASSERT_TRUE(p.ok) << p.problem;
    EXPECT_EQ(p.depth, depth);
    EXPECT_EQ(p.width, 29u);
    const int bytesPerSample = depth / 8;
    for (int c = 0; c < 4; ++c) {
      // Colour channel c is read from layer plane c + 1, and alpha (c == 3) from plane 0.
      const std::vector<uint8_t>& plane = p.layerChannels[c == 3 ? 0 : c + 1];
      for (int i = 0; i < 29 * 11; ++i) {
        // Samples are planar and big-endian, bytesPerSample wide.
        const uint8_t* b = &plane[size_t(i) * bytesPerSample];
        const int32_t want = expected[size_t(i) * 4 + c];
        int64_t got = b[0];
        if (depth == 16) {
          got = (b[0] << 8 | b[1]);
          // Host 16-bit samples are doubled on the way out, and 32768 maps to 65535. Example:
          // 16384 becomes 32768.
          ASSERT_EQ(got, want >= 32768 ? 65535 : 2 * want) << "channel " << c << " pixel " << i;
        } else if (depth == 32) {
          // Compared as raw 32-bit patterns, so any difference in a float sample fails.
          got = int64_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
          ASSERT_EQ(uint32_t(got), uint32_t(want)) << "channel " << c << " pixel " << i;
        } else {
          ASSERT_EQ(got, want) << "channel " << c << " pixel " << i;
        }
      }
    }
    if (depth == 8) {
      // Pixel 0 and 8 of the first row are clear: the squares show through.
      for (int c = 0; c < 4; ++c) {
        // Each of the four composite planes is pixelCount long, and the checked pixels must read
        // full 255 in every plane.
        EXPECT_EQ(p.imageData[size_t(c) * 29 * 11 + 0], 255);
        EXPECT_EQ(p.imageData[size_t(c) * 29 * 11 + 3], 255);
      }
    }
    // Metadata from the settings: glue 9 adds its name, float documents say HDR.
    const std::vector<uint8_t>& iptc = p.resources.at(1028);
    EXPECT_EQ(IptcTexts(iptc, 55), std::vector<std::string>{"20240229"});
    EXPECT_EQ(IptcTexts(iptc, 120)[0], std::string("Made with ") + ThisProduct().productName);
    std::vector<std::string> keywords = {ThisProduct().productName};
    // Only 32-bit documents gain the two HDR keywords; the glue mode's name always comes last.
    if (depth == 32) keywords.insert(keywords.end(), {"HDR", "high dynamic range"});
    keywords.push_back(GlueModeName(9));
    EXPECT_EQ(IptcTexts(iptc, 25), keywords);
    std::remove(path.c_str());
  }
  PinPsdExportDate(nullptr);
}

TEST(PsdExport, PlainGlueGivesFiveDatasetsAndTheProfileTravels) {
  InsidePlugin inside(Picture(9, 5, 8));
  gSettings->glueMode = 1;
  const uint8_t profile[7] = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
  // A seven-byte handle stands in for the profile so its bytes can be matched in resource 1039.
  Handle handle = HostHandleNew(sizeof profile);
  ASSERT_NE(handle, nullptr);
  std::memcpy(HostHandleLock(handle), profile, sizeof profile);
  HostHandleUnlock(handle);
  gFilterRecord->iCCprofileData = handle;
  gFilterRecord->iCCprofileSize = sizeof profile;
  gFilterRecord->canUseICCProfiles = 1;
  const std::string path = Scratch("plain.psd");
  ExportView view;
  ASSERT_EQ(ExportPsdFile(path.c_str(), &view), noErr);
  // Cleared before the dispose, so the record is never left pointing at a freed handle.
  gFilterRecord->iCCprofileData = nullptr;
  gFilterRecord->canUseICCProfiles = 0;
  HostHandleDispose(handle);
  const std::vector<uint8_t> bytes = ReadFile(path);
  const PsdLayout p = ReadPsdLayout(bytes.data(), bytes.size());
  ASSERT_TRUE(p.ok) << p.problem;
  const std::vector<uint8_t>& iptc = p.resources.at(1028);
  int datasets = 0;
  // The same record walk as IptcTexts, counting records instead of collecting them.
  for (size_t i = 0; i + 5 <= iptc.size() && iptc[i] == 0x1C; i += 5 + (size_t(iptc[i + 3]) << 8 | iptc[i + 4]))
    ++datasets;
  EXPECT_EQ(datasets, 5);
  EXPECT_EQ(p.resources.at(1039), std::vector<uint8_t>(profile, profile + 7));
  const std::vector<uint8_t>& exif = p.resources.at(1058);
  // EXIF resource bytes from offset 26, minus the last byte, must spell the product name.
  EXPECT_EQ(std::string(exif.begin() + 26, exif.end() - 1), ThisProduct().productName);
  std::remove(path.c_str());
}

// Stopped, short of memory, or unable to write: the old file stays, nothing else appears.
TEST(PsdExport, StoppedOrFailedExportLeavesNoFile) {
  InsidePlugin inside(Picture(700, 300, 8));
  // The clock advances by one on every read, so the render sees time pass between reads regardless
  // of machine speed.
  RenderSetProgressClock([]() -> int32_t {
    // Static, so the count carries over from one read to the next for the rest of the process.
    static int32_t tick = 0;
    return ++tick;
  });
  const std::string folder = Scratch("psd-failures");
  PlatformFolderCreate(folder.c_str());
  const std::string path = folder + "/result.psd";
  // Clears any file left by an earlier run, so the absence check really tests this export.
  std::remove(path.c_str());

  ExportView stopped;
  stopped.stopAfterUpdates = 2;
  EXPECT_EQ(ExportPsdFile(path.c_str(), &stopped), userCanceledErr);
  EXPECT_FALSE(Exists(path));

  // An earlier document at the target survives a failed export untouched.
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("earlier", f);
    std::fclose(f);
  }
  // Without the reset the count is already past 2, so the second run would stop at its first
  // update instead of the third.
  stopped.updates = 0;
  EXPECT_EQ(ExportPsdFile(path.c_str(), &stopped), userCanceledErr);
  // Zero makes every tiled allocation fail and forces memFullErr; -1 restores normal allocation.
  TiledImageFailAllocationsAfter(0);
  ExportView view;
  EXPECT_EQ(ExportPsdFile(path.c_str(), &view), memFullErr);
  TiledImageFailAllocationsAfter(-1);
  const std::vector<uint8_t> kept = ReadFile(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");

  // The subfolder does not exist, so opening the file fails; any error code is accepted.
  const std::string nowhere = folder + "/no such folder/result.psd";
  EXPECT_NE(ExportPsdFile(nowhere.c_str(), &view), noErr);
  EXPECT_FALSE(Exists(nowhere));
  // Nothing but the earlier document in the folder: no temporary file was left.
  std::vector<std::string> names;
  // The callback returns true to keep listing and pushes each entry name; the directory flag is
  // ignored.
  ASSERT_TRUE(PlatformFolderList(
      folder.c_str(),
      [](const char* name, bool, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
        return true;
      },
      &names));
  EXPECT_EQ(names, std::vector<std::string>{"result.psd"});
  RenderSetProgressClock(nullptr);
  std::remove(path.c_str());
}

TEST(PsdExport, CommandAsksWhereRemembersItAndReportsFailures) {
  InsidePlugin inside(Picture(13, 7, 16));
  std::snprintf(gSettings->outputFolder, sizeof gSettings->outputFolder, "%s", "/start/here/");
  // Saved so the test can check that the export leaves preview scale and render mode as they were.
  const int32_t scale = gSettings->previewScale, mode = gSettings->renderMode;

  ExportView cancelled;
  // With no answer the dialog is cancelled: no progress window opens and psdPath stays empty.
  ExportPsdCommand(&cancelled);
  EXPECT_EQ(cancelled.askedTitle, "Save a PSD file");
  EXPECT_EQ(cancelled.askedName, std::string(ThisProduct().productName) + " result.psd");
  EXPECT_EQ(cancelled.askedFolder, "/start/here/");
  EXPECT_EQ(cancelled.askedPattern, "*.psd");
  EXPECT_EQ(cancelled.progressWindows, 0);
  EXPECT_STREQ(gSettings->psdPath, "");

  const std::string path = Scratch("command.psd");
  ExportView view;
  view.answer = path;
  ExportPsdCommand(&view);
  EXPECT_EQ(view.progressWindows, 1);
  ASSERT_FALSE(view.shown.empty());
  EXPECT_EQ(view.shown.back(), 1.0);  // the window shows the render done before it closes
  EXPECT_TRUE(view.problems.empty());
  EXPECT_STREQ(gSettings->psdPath, path.c_str());
  // The remembered folder becomes the chosen path's directory, ending in a slash.
  EXPECT_EQ(std::string(gSettings->outputFolder) + "command.psd", path);
  EXPECT_EQ(gSettings->previewScale, scale);
  EXPECT_EQ(gSettings->renderMode, mode);
  const std::vector<uint8_t> bytes = ReadFile(path);
  const PsdLayout p = ReadPsdLayout(bytes.data(), bytes.size());
  ASSERT_TRUE(p.ok) << p.problem;
  EXPECT_EQ(p.depth, 16);
  // Five planes of 13 by 7 pixels at two bytes each: 910 bytes.
  EXPECT_EQ(p.imageData.size(), 5u * 13u * 7u * 2u);
  std::remove(path.c_str());

  ExportView failing;
  // The missing folder makes the write fail, which must be reported exactly once.
  failing.answer = Scratch("no such folder/command.psd");
  ExportPsdCommand(&failing);
  ASSERT_EQ(failing.problems.size(), 1u);
  EXPECT_NE(failing.problems[0].find("could not be written"), std::string::npos);
}

// Fixed picture, settings and date: the same bytes from every build.
TEST(PsdExport, SampleDocuments) {
  const char* folder = std::getenv("TALLOW_PSD_SAMPLES");
  PinPsdExportDate("20240101");
  for (int16_t depth : {8, 16, 32}) {
    InsidePlugin inside(Picture(61, 35, depth));
    ChangeSettings();
    const std::string name = std::string(ThisProduct().productName) + " " + std::to_string(depth) + ".psd";
    // With no sample folder the documents go to the scratch folder and are left there.
    const std::string path = folder && *folder ? std::string(folder) + "/" + name : Scratch(name);
    ExportView view;
    ASSERT_EQ(ExportPsdFile(path.c_str(), &view), noErr) << path;
    const std::vector<uint8_t> bytes = ReadFile(path);
    EXPECT_TRUE(ReadPsdLayout(bytes.data(), bytes.size()).ok) << name;
  }
  // Unpinned so later tests get the real date.
  PinPsdExportDate(nullptr);
}

}  // namespace

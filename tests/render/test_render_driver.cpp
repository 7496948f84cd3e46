// The render driver and the preview from inside the plug-in: a test host drives
// Parameters and Prepare, then the test calls the framework directly with the host
// active, as the dialog would between messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hostkit/filter_host.h"
#include "render/image_sampling.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "render/state_record.h"
#include "render/preview_geometry.h"
#include "render/render_context.h"
#include "render/render_driver.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "tests/support/test_support.h"

namespace {

HostImage Gradient(int32_t width, int32_t height) {
  HostImage image = MakeHostImage(width, height, 3, 8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      WriteSample(image, x, y, 0, (x * 3 + y) % 256);
      WriteSample(image, x, y, 1, (x + y * 5) % 256);
      WriteSample(image, x, y, 2, (x * 7) % 256);
    }
  return image;
}

bool SameRect(const HostRect& a, const HostRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(RenderDriver, PreviewRenderLeavesNoTrace) {
  InsidePlugin inside(Gradient(300, 200));
  FilterRecord* r = gFilterRecord;
  SetUpPreviewGeometry({0, 0, 104, 154});  // a 150 x 100 pane: reduction 2
  ASSERT_EQ(gSettings->previewScale, 2);
  r->inRect = {1, 2, 3, 4};
  r->outRect = {5, 6, 7, 8};
  r->maskRect = {9, 10, 11, 12};
  r->inputRate = 7 << 16;
  r->maskRate = 3 << 16;
  r->inputPadding = 0;
  gSettings->panX = 20;
  gSettings->hue = 70;
  gSettings->glueMode = 9;
  SettingsRecord before;
  std::memcpy(&before, gSettings, sizeof before);
  const HostRect in = r->inRect, out = r->outRect, mask = r->maskRect;

  ASSERT_EQ(RenderDialogPreview(), noErr);
  EXPECT_TRUE(SameRect(r->inRect, in));
  EXPECT_TRUE(SameRect(r->outRect, out));
  EXPECT_TRUE(SameRect(r->maskRect, mask));
  EXPECT_EQ(r->inputRate, 7 << 16);
  EXPECT_EQ(r->maskRate, 3 << 16);
  EXPECT_EQ(r->inputPadding, 0);
  // The view and the render's own data reach the driver as arguments: not one byte of
  // the settings record changes.
  EXPECT_EQ(std::memcmp(&before, gSettings, sizeof before), 0);
  // The preview was filled: the region is the pane's worth of the reduced image.
  EXPECT_EQ(gState->previewBuffer.width, 150);
  EXPECT_EQ(gState->previewBuffer.height, 100);
  EXPECT_NE(gState->previewBuffer.buffer.memory, nullptr);
}

TEST(RenderDriver, NeutralPreviewShowsTheReducedImage) {
  InsidePlugin inside(Gradient(120, 80));
  SetUpPreviewGeometry({0, 0, 44, 64});  // 60 x 40 pane: reduction 2
  ASSERT_EQ(gSettings->previewScale, 2);
  ASSERT_EQ(RenderDialogPreview(), noErr);
  const PreviewBuffer& preview = gState->previewBuffer;
  ASSERT_EQ(preview.width, 60);
  ASSERT_EQ(preview.height, 40);
  const uint8_t* pixels = static_cast<const uint8_t*>(preview.buffer.memory);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x)
      for (int p = 0; p < 3; ++p)
        ASSERT_EQ(pixels[p * preview.planeSize + y * 60 + x],
                  ReadSample(inside.host.image, 2 * x, 2 * y, int16_t(p)))
            << x << "," << y << " plane " << p;
}

TEST(RenderDriver, FinalRenderPutsTheHostRectanglesBack) {
  InsidePlugin inside(Gradient(150, 90));
  FilterRecord* r = gFilterRecord;
  r->inRect = {1, 2, 3, 4};
  r->outRect = {5, 6, 7, 8};
  gSettings->hue = 30;
  gSettings->previewScale = 3;  // the dialog's view does not reach a final render
  gSettings->panX = 40;
  SettingsRecord settingsBefore;
  std::memcpy(&settingsBefore, gSettings, sizeof settingsBefore);
  const HostImage before = inside.host.image;
  ASSERT_EQ(RenderFinal({gSettings, gState}), noErr);
  EXPECT_TRUE(SameRect(r->inRect, HostRect{1, 2, 3, 4}));
  EXPECT_TRUE(SameRect(r->outRect, HostRect{5, 6, 7, 8}));
  EXPECT_EQ(std::memcmp(&settingsBefore, gSettings, sizeof settingsBefore), 0);
}

TEST(RenderDriver, RenderingIntoAnImageMatchesTheFinalRender) {
  struct Case {
    int16_t depth;
    int32_t glueMode;  // 1 takes the plain-normal shortcuts; overlay needs the original
  };
  for (const Case& c : {Case{8, 12}, Case{16, 12}, Case{8, 1}, Case{16, 1}, Case{8, 15},
                        Case{16, 15}, Case{8, 16}, Case{16, 16}}) {
    const int16_t depth = c.depth;
    HostImage picture = MakeHostImage(150, 90, 3, depth);
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 150; ++x)
        for (int16_t p = 0; p < 3; ++p)
          WriteSample(picture, x, y, p, ((x * (p + 2) + y * 3) % 256) * (depth == 8 ? 1 : 128));
    InsidePlugin inside(picture);
    gSettings->hue = 30;
    gSettings->saturation = 70;
    gSettings->glueMode = c.glueMode;
    TiledImage image{};
    ASSERT_TRUE(NewTiledImage(&image, 150, 90, depth == 8 ? kTiledRgba8 : kTiledRgba16, -1));
    ASSERT_EQ(LoadFromHost(&image), noErr);
    ASSERT_EQ(RenderIntoImage({gSettings, gState}, &image), noErr);
    ASSERT_EQ(RenderFinal({gSettings, gState}), noErr);
    ClearHostRects();
    HostAdvance();  // the host takes the last output back before serving this request
    int differing = 0;
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 150; ++x) {
        int32_t samples[4];
        ReadSamples(&image, 0, x, y, samples);
        for (int16_t p = 0; p < 3; ++p)
          differing += samples[p] != int32_t(ReadSample(inside.host.image, x, y, p));
      }
    EXPECT_EQ(differing, 0) << "depth " << depth << ", glue " << c.glueMode;
    FreeTiledImage(&image);
  }
}

TEST(RenderDriver, RequestsFollowScaleAndPan) {
  InsidePlugin inside(Gradient(400, 300));
  // The settings' view is not the request's: the request takes the one it is given.
  gSettings->previewScale = 5;
  gSettings->panX = 7;
  HostRequestRegion({0, 10, 20, 30}, RegionView{2, 101, 0});
  const VRect in = HostInRect();
  EXPECT_EQ(in.left, 10 + 50);
  EXPECT_EQ(in.right, 30 + 50);
  EXPECT_EQ(gFilterRecord->inputRate, 2 << 16);
  EXPECT_EQ(gFilterRecord->inputPadding, plugInWantsEdgeReplication);
  EXPECT_EQ(gFilterRecord->inHiPlane, 2);
}

TEST(PreviewGeometry, FitReductionAndPan) {
  {
    InsidePlugin inside(Gradient(948, 600));
    SetUpPreviewGeometry({0, 0, 308, 474});
    EXPECT_EQ(gSettings->previewScale, 2);
    EXPECT_EQ(gState->fitScale, 2);
    gSettings->panX = -5;
    gSettings->panY = 100000;
    ClampPan(1);
    EXPECT_EQ(gSettings->panX, 0);
    EXPECT_EQ(gSettings->panY, 600 - (308 - 4));
  }
  {
    // Smaller than the pane: 1:1, the pane shrinks to the image.
    InsidePlugin inside(Gradient(100, 50));
    SetUpPreviewGeometry({10, 20, 318, 494});
    EXPECT_EQ(gSettings->previewScale, 1);
    EXPECT_EQ(RectWidth(gState->previewPane), 100);
    EXPECT_EQ(RectHeight(gState->previewPane), 50);
  }
}

TEST(PreviewCopy, SamplesBecomePreviewBytes) {
  struct Case {
    int16_t depth;
    double sample;
    int expected;
  };
  for (Case c : {Case{16, 32768, 255}, Case{16, 16384, 127}, Case{16, 0, 0}, Case{32, 1.7, 255},
                 Case{32, -0.2, 0}, Case{32, 0.5, 128}, Case{8, 77, 77}}) {
    HostImage image = MakeHostImage(20, 10, 3, c.depth);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x)
        for (int16_t p = 0; p < 3; ++p) WriteSample(image, x, y, p, c.sample);
    InsidePlugin inside(image);
    SetUpPreviewGeometry({0, 0, 54, 74});
    CopyRegionToPreview();
    const PreviewBuffer& preview = gState->previewBuffer;
    ASSERT_EQ(preview.width, 20);
    const uint8_t* pixels = static_cast<const uint8_t*>(preview.buffer.memory);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], c.expected) << c.depth << " " << c.sample;
    EXPECT_EQ(pixels[2 * preview.planeSize + 9 * 20 + 19], c.expected) << c.depth;
  }
}

// A preview that fails (here the host refuses its region) reports its own failure and
// leaves the plug-in's result alone, so the final render after it runs normally.
TEST(RenderResults, AFailedPreviewDoesNotCancelTheFinalRender) {
  InsidePlugin inside(Gradient(120, 80));
  SetUpPreviewGeometry({0, 0, 44, 64});
  gSettings->hue = 70;
  inside.host.settings.faults.advanceErrorOnCall = inside.host.advanceCalls + 1;
  inside.host.settings.faults.advanceError = userCanceledErr;
  EXPECT_EQ(RenderDialogPreview(), userCanceledErr);
  EXPECT_EQ(CurrentResult(), noErr);
  inside.host.settings.faults.advanceErrorOnCall = 0;
  const HostImage before = inside.host.image;
  EXPECT_EQ(RenderFinal({gSettings, gState}), noErr);
  ClearHostRects();
  HostAdvance();  // the host takes the last output back
  EXPECT_FALSE(inside.host.image.pixels == before.pixels);
}

// A render that stops at a failed request asks the host for nothing more.
TEST(RenderResults, NothingIsAskedOfTheHostAfterAFailedRequest) {
  InsidePlugin inside(Gradient(700, 300));  // 6 x 3 jobs
  inside.host.settings.faults.advanceErrorOnCall = inside.host.advanceCalls + 3;
  inside.host.settings.faults.advanceError = -36;  // an I/O error
  const int32_t callsBefore = inside.host.advanceCalls;
  EXPECT_EQ(RenderFinal({gSettings, gState}), -36);
  EXPECT_EQ(inside.host.advanceCalls - callsBefore, 3);
  inside.host.settings.faults.advanceErrorOnCall = 0;
}

// An export renders into an internal image with progress and cancel of its own.
TEST(RenderResults, RenderingIntoAnImageReportsProgressAndCanBeCancelled) {
  InsidePlugin inside(Gradient(700, 300));
  TiledImage image{};
  ASSERT_TRUE(NewTiledImage(&image, 700, 300, kTiledRgba8, -1));
  ASSERT_EQ(LoadFromHost(&image), noErr);
  struct Watch {
    std::vector<double> reports;
    int cancelAfter = -1;
    int asked = 0;
  } watch;
  RenderProgress hooks{};
  hooks.report = [](void* c, double f) { static_cast<Watch*>(c)->reports.push_back(f); };
  hooks.cancelRequested = [](void* c) {
    Watch* w = static_cast<Watch*>(c);
    return w->cancelAfter >= 0 && ++w->asked > w->cancelAfter;
  };
  hooks.context = &watch;
  RenderSetProgressClock([]() -> int32_t {
    static int32_t tick = 0;
    return ++tick;
  });
  EXPECT_EQ(RenderIntoImage({gSettings, gState}, &image, &hooks), noErr);
  ASSERT_FALSE(watch.reports.empty());
  EXPECT_DOUBLE_EQ(watch.reports.back(), 1.0);

  watch.reports.clear();
  watch.cancelAfter = 4;
  EXPECT_EQ(RenderIntoImage({gSettings, gState}, &image, &hooks), userCanceledErr);
  EXPECT_LT(watch.reports.size(), 18u);
  EXPECT_EQ(CurrentResult(), noErr);
  RenderSetProgressClock(nullptr);
  FreeTiledImage(&image);
}

HostBoolean HOSTCALL NeverAborts() { return 0; }
void HOSTCALL ThrowingProgress(int32_t, int32_t) { throw std::bad_alloc(); }

// Whatever escapes the plug-in's code is caught at the entry point, reported as -108,
// and everything the call had allocated is released (a host calls no Finish then).
TEST(EntryPoint, AnEscapingFailureTearsDown) {
  TestHost host;
  host.image = Gradient(60, 40);
  host.entry = PluginMain;
  ASSERT_EQ(CallSelector(host, filterSelectorParameters), noErr);
  ASSERT_EQ(CallSelector(host, filterSelectorPrepare), noErr);
  FilterRecord* record = CurrentRecord(host);
  record->abortProc = NeverAborts;
  record->progressProc = ThrowingProgress;
  host.settings.playInfo = plugInDialogDontDisplay;
  EXPECT_EQ(CallSelector(host, filterSelectorStart), memFullErr);
  EXPECT_EQ(LiveBufferCount(host), 0u);
  const StateRecord* state =
      reinterpret_cast<const StateRecord*>(*reinterpret_cast<Handle>(host.dataSlot));
  EXPECT_EQ(state->showDialog, 0);
  EXPECT_EQ(state->workingBlock.memory, nullptr);
  EndRun(host);
  ForgetPluginState(host);
}

// A host whose record ends before the big-document pointer leaves garbage where it
// would be; the plug-in must not write through it.
TEST(EntryPoint, TheBigDocumentOptInNeedsARecordThatHoldsIt) {
  TestHost host;
  host.image = Gradient(60, 40);
  host.entry = PluginMain;
  ASSERT_EQ(CallSelector(host, filterSelectorParameters), noErr);
  FilterRecord* record = CurrentRecord(host);
  BigDocumentStruct* big = record->bigDocumentData;
  ASSERT_NE(big, nullptr);
  big->PluginUsing32BitCoordinates = 0;
  // What lies past the end of a short record: a pattern where depth would be.
  std::memset(&record->depth, 0xA5, sizeof record->depth);
  EXPECT_EQ(CallSelector(host, filterSelectorPrepare), noErr);
  EXPECT_EQ(big->PluginUsing32BitCoordinates, 0);
  record->depth = 8;
  EXPECT_EQ(CallSelector(host, filterSelectorPrepare), noErr);
  EXPECT_NE(big->PluginUsing32BitCoordinates, 0);
  EndRun(host);
  ForgetPluginState(host);
}

// A refused Start leaves the dialog switch off, so a later Start does not show it.
TEST(EntryPoint, ARefusedStartClearsTheDialogSwitch) {
  TestHost host;
  host.image = Gradient(60, 40);
  host.entry = PluginMain;
  host.settings.faults.noAdvanceState = true;
  RunResult run = RunFilter(host, {true});
  EXPECT_EQ(run.start, 1);
  const StateRecord* state =
      reinterpret_cast<const StateRecord*>(*reinterpret_cast<Handle>(host.dataSlot));
  EXPECT_EQ(state->showDialog, 0);
  ForgetPluginState(host);
}

// Velvet Hue filters each pixel by itself, so an internal image of any size comes out
// as the final render of a host image holding the same pixels.
TEST(RenderDriver, AnImageOfAnotherSizeIsFilteredPixelByPixel) {
  const HostImage content = Gradient(97, 61);
  HostImage expected;
  {
    InsidePlugin reference(content);
    gSettings->hue = 35;
    gSettings->saturation = 80;
    gSettings->glueMode = 12;
    ASSERT_EQ(RenderFinal({gSettings, gState}), noErr);
    ClearHostRects();
    HostAdvance();
    expected = reference.host.image;
  }
  InsidePlugin inside(Gradient(150, 90));  // the document is larger than the export
  gSettings->hue = 35;
  gSettings->saturation = 80;
  gSettings->glueMode = 12;
  TiledImage image{};
  ASSERT_TRUE(NewTiledImage(&image, 97, 61, kTiledRgba8, kTiledNoPyramid));
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 97; ++x)
      WriteSamples(&image, 0, x, y, int32_t(ReadSample(content, x, y, 0)),
                   int32_t(ReadSample(content, x, y, 1)), int32_t(ReadSample(content, x, y, 2)), 255);
  ASSERT_EQ(RenderIntoImage({gSettings, gState}, &image), noErr);
  int differing = 0;
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 97; ++x) {
      int32_t got[4];
      ReadSamples(&image, 0, x, y, got);
      for (int16_t p = 0; p < 3; ++p)
        differing += got[p] != int32_t(ReadSample(expected, x, y, p));
    }
  EXPECT_EQ(differing, 0);
  FreeTiledImage(&image);
}

// In the preview a selection fades the result into the checkerboard, once, by the
// mask's value.
// Velvet Hue's host and preview jobs run on planar rows, composed lanes wide where they
// can be; every other job goes through the tile cells. Both must give the same bytes, in
// final renders and previews, at both depths, with and without transparency and a
// feathered selection, in glue modes with and without a wide form.
TEST(PointwiseRows, GiveTheBytesOfTheCells) {
  struct Case {
    int16_t depth;
    int16_t planes;  // 1: grey; 4: a layer with editable transparency
    bool selection;
    int32_t glueMode;
    int32_t previewScale;  // 0: a final render
  };
  const Case cases[] = {
      {8, 3, false, 1, 0},  {8, 3, false, 15, 0}, {8, 3, false, 16, 0}, {8, 3, true, 1, 0},
      {8, 4, false, 15, 0}, {8, 3, false, 12, 0}, {16, 3, false, 1, 0}, {16, 3, false, 15, 0},
      {16, 3, true, 16, 0}, {16, 4, false, 1, 0}, {8, 3, false, 1, 1},  {8, 3, false, 15, 1},
      {8, 3, true, 16, 1},  {8, 4, false, 1, 1},  {8, 3, false, 12, 1}, {16, 3, false, 15, 1},
      {8, 3, false, 1, 2},  {16, 3, true, 15, 2}, {8, 1, false, 15, 0}, {8, 1, false, 1, 1},
      {8, 1, true, 15, 1},  {16, 1, false, 16, 2},
  };
  const int32_t width = 157, height = 93;  // partial jobs and lanes at the edges
  for (const Case& c : cases) {
    HostImage picture = MakeHostImage(width, height, c.planes, c.depth);
    if (c.planes == 4) picture.filterCase = filterCaseEditableTransparencyNoSelection;
    const int32_t full = c.depth == 8 ? 255 : 32768;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        for (int16_t p = 0; p < c.planes; ++p) {
          const int32_t v = (x * (p + 2) * 37 + y * 11 + p * 50) % 256;
          // Alpha mostly opaque, with translucent and clear runs.
          const int32_t level = p == 3 ? ((x / 5 + y) % 4 == 0 ? v : 255) : v;
          WriteSample(picture, x, y, p, level * full / 255);
        }
    if (c.selection) {
      std::vector<uint8_t> mask(size_t(width) * height);
      for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 13) % 3 == 0 ? uint8_t(i * 7) : 255;
      SetSelectionMask(picture, mask);
    }
    auto render = [&](bool rows) {
      InsidePlugin inside(picture);
      gSettings->hue = 81;
      gSettings->saturation = 90;
      gSettings->luminance = 60;
      gSettings->gamma = 40;
      gSettings->glueMode = c.glueMode;
      RenderSetPointwiseRows(rows);
      std::vector<uint8_t> bytes;
      if (c.previewScale == 0) {
        EXPECT_EQ(RenderFinal({gSettings, gState}), noErr);
        ClearHostRects();
        HostAdvance();  // the host takes the last output back
        bytes = inside.host.image.pixels;
      } else {
        SetUpPreviewGeometry({0, 0, height / c.previewScale + 4, width / c.previewScale + 4});
        EXPECT_EQ(gSettings->previewScale, c.previewScale);
        EXPECT_EQ(RenderDialogPreview(), noErr);
        const PreviewBuffer& preview = gState->previewBuffer;
        const uint8_t* start = static_cast<const uint8_t*>(preview.buffer.memory);
        if (start) bytes.assign(start, start + preview.totalSize);
      }
      RenderSetPointwiseRows(true);
      return bytes;
    };
    const std::vector<uint8_t> cells = render(false), rows = render(true);
    EXPECT_FALSE(rows.empty());
    size_t differing = 0;
    for (size_t i = 0; i < rows.size() && i < cells.size(); ++i) differing += rows[i] != cells[i];
    EXPECT_TRUE(rows.size() == cells.size() && differing == 0)
        << differing << " bytes differ: depth " << c.depth << ", planes " << c.planes
        << (c.selection ? ", selection" : "") << ", glue " << c.glueMode << ", preview scale "
        << c.previewScale;
  }
}

TEST(PreviewSelection, TheResultIsBlendedOverTheCheckerboardByTheMask) {
  HostImage picture = MakeHostImage(131, 77, 3, 8);
  std::vector<uint8_t> mask(size_t(131) * 77);
  const uint8_t levels[] = {0, 64, 128, 160, 255};
  for (int32_t y = 0; y < 77; ++y)
    for (int32_t x = 0; x < 131; ++x) {
      for (int16_t p = 0; p < 3; ++p) WriteSample(picture, x, y, p, (x * (p + 3) + y * 5) % 256);
      mask[size_t(y) * 131 + x] = levels[(x / 9 + y / 7) % 5];
    }
  EXPECT_EQ(PreviewSelectionMismatches(picture, mask, [](SettingsRecord* s) {
    s->hue = 30;
    s->saturation = 85;
    s->glueMode = 12;
  }), "");
}

}  // namespace

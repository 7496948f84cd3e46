// Tests of the in-process test host, driven by a fake plug-in compiled into the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "hostkit/filter_host.h"

namespace {

// The fake plug-in: each test installs what it does per selector.
std::function<void(int16_t, FilterRecord*, intptr_t*, int16_t*)> gFake;

// The entry point the host calls. It forwards to the fake the current test installed and does
// nothing when none is installed, so an unhandled selector leaves the result as the host set it.
// The block is cast to FilterRecord even for About, which is why the About test casts it back.
void HOSTCALL FakePluginMain(int16_t selector, void* block, intptr_t* data, int16_t* result) {
  if (gFake) gFake(selector, static_cast<FilterRecord*>(block), data, result);
}

// Zeroes the in, out and mask requests, and also their 32-bit copies when the record has them. The
// host calls Continue while a request is pending, as RunsSelectorsInHostOrder shows, so a fake
// that skips this runs extra selectors.
void ClearRequests(FilterRecord* r) {
  r->inRect = r->outRect = r->maskRect = HostRect{0, 0, 0, 0};
  if (r->bigDocumentData) {
    r->bigDocumentData->inRect32 = r->bigDocumentData->outRect32 = r->bigDocumentData->maskRect32 =
        VRect{0, 0, 0, 0};
  }
}

class TestHostTest : public ::testing::Test {
 protected:
  // Every test drives the fake. gFake is reset here and in TearDown so a fake capturing one test's
  // locals never runs in another.
  void SetUp() override {
    host.entry = FakePluginMain;
    gFake = nullptr;
  }
  void TearDown() override { gFake = nullptr; }
  // Runs `start` as the plug-in's Start; the run clears the rectangles afterwards.
  RunResult RunStart(std::function<void(FilterRecord*, int16_t*)> start, bool callParameters = false) {
    // The fake reacts to Start only and clears the requests after the test's code, so the run goes
    // on to Finish with no Continue.
    gFake = [start](int16_t selector, FilterRecord* r, intptr_t*, int16_t* result) {
      if (selector == filterSelectorStart) {
        start(r, result);
        ClearRequests(r);
      }
    };
    // With callParameters false the host runs Prepare, Start and Finish, which are the selectors
    // 2, 3 and 5 checked below.
    return RunFilter(host, RunOptions{callParameters});
  }
  TestHost host;
};

// ---- region serving -------------------------------------------------------------------

TEST_F(TestHostTest, ServesRequestedPlanesAndTakesOutputBack) {
  host.image = MakeHostImage(7, 5, 3, 8);
  // Each sample is x·20 + y·3 + plane, so every value in the picture is distinct and its position
  // can be read off it.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      for (int16_t p = 0; p < 3; ++p) WriteSample(host.image, x, y, p, x * 20 + y * 3 + p);
  int32_t inRowBytes = 0;
  std::vector<uint8_t> seen;
  RunResult run = RunStart([&](FilterRecord* r, int16_t* result) {
    // Rectangles run top, left, bottom, right, with bottom and right exclusive: this one is rows 1
    // to 3 and columns 2 to 5, 3 by 4 pixels. Input asks for planes 1 and 2 only, so each input
    // row holds 4 pixels × 2 interleaved samples = 8 bytes.
    r->inRect = HostRect{1, 2, 4, 6};
    r->inLoPlane = 1;
    r->inHiPlane = 2;
    r->outRect = HostRect{1, 2, 4, 6};
    r->outLoPlane = 0;
    r->outHiPlane = 2;
    *result = r->advanceState();
    // advanceState has served the input and an output buffer for the requests. What the fake
    // writes into outData goes back into the image when Start returns.
    inRowBytes = r->inRowBytes;
    const uint8_t* in = static_cast<const uint8_t*>(r->inData);
    seen.assign(in, in + 3 * r->inRowBytes);
    uint8_t* out = static_cast<uint8_t*>(r->outData);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i)
        for (int p = 0; p < 3; ++p) out[j * r->outRowBytes + i * 3 + p] = uint8_t(200 + p);
  });
  EXPECT_EQ(run.result, noErr);
  EXPECT_EQ(run.continueCalls, 0);
  EXPECT_TRUE(run.finishCalled);
  EXPECT_EQ(host.selectorsCalled, (std::vector<int16_t>{2, 3, 5}));
  ASSERT_EQ(inRowBytes, 4 * 2);
  // Input sample k of pixel i on row j comes from column 2 + i, row 1 + j, plane 1 + k. The first
  // byte is therefore 2·20 + 1·3 + 1 = 44.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(seen[j * inRowBytes + i * 2 + k], (2 + i) * 20 + (1 + j) * 3 + 1 + k);
  // Only plane 2 is checked: inside the output rectangle it carries the written 202, and outside
  // it keeps its original value.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool inside = y >= 1 && y < 4 && x >= 2 && x < 6;
      EXPECT_EQ(ReadSample(host.image, x, y, 2), inside ? 202 : x * 20 + y * 3 + 2) << x << "," << y;
    }
}

// rate is 16.16 fixed point. As the cases use padding, -1 repeats the edge pixel, 0 to 255 fills
// with that value, and -3 refuses any request past the image.
struct SamplingCase {
  const char* name;
  HostRect rect;
  Fixed rate;
  int16_t padding;
  OSErr expectedError;
  std::vector<uint8_t> expected;  // row by row
};

// At rate 2, output pixel (x, y) samples (2x, 2y), so row 0 reads columns 0, 2 and 4 as 0, 32 and
// 64. At rate 1.5 the source coordinate is floored: columns 1, 2 and 3 read 1, 3 and 4, giving 17,
// 49 and 65 on row 1. Rows 4 to 6 and columns 6 to 8 pass the bottom and right edges by one each;
// those cells are either replicated from row 5 and column 7 or filled with 77.
TEST_F(TestHostTest, SamplesPadsAndRefusesAsAsked) {
  // Grey 8 × 6, value 16x + y: every pixel distinct.
  const SamplingCase cases[] = {
      {"rate 2 takes every second pixel", {0, 0, 2, 3}, 2 << 16, -3, noErr, {0, 32, 64, 2, 34, 66}},
      {"rate 1.5 floors", {1, 1, 2, 4}, 0x18000, -3, noErr, {17, 49, 65}},
      {"edge replication", {4, 6, 7, 9}, 1 << 16, -1, noErr, {100, 116, 116, 101, 117, 117, 101, 117, 117}},
      {"fill value", {4, 6, 7, 9}, 1 << 16, 77, noErr, {100, 116, 77, 101, 117, 77, 77, 77, 77}},
      {"out of bounds with the default padding", {4, 6, 7, 9}, 1 << 16, -3, paramErr, {}},
  };
  for (const SamplingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case, so one case's refusal or problems do not carry into the next.
    TestHost local;
    local.entry = FakePluginMain;
    local.image = MakeHostImage(8, 6, 1, 8);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) WriteSample(local.image, x, y, 0, 16 * x + y);
    OSErr err = 1;
    std::vector<uint8_t> got;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
      if (selector != filterSelectorStart) return;
      r->inRect = c.rect;
      r->inLoPlane = r->inHiPlane = 0;
      r->inputRate = c.rate;
      r->inputPadding = c.padding;
      err = r->advanceState();
      const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
      // On a refusal inData stays null, so nothing is collected and got matches the empty
      // expectation.
      if (r->inData) {
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i) got.push_back(static_cast<uint8_t*>(r->inData)[j * r->inRowBytes + i]);
      }
      ClearRequests(r);
    };
    RunFilter(local, RunOptions{false});
    EXPECT_EQ(err, c.expectedError);
    EXPECT_EQ(got, c.expected);
    // The host records a problem exactly for the refused request.
    EXPECT_EQ(local.problems.empty(), c.expectedError == noErr);
  }
}

// The request is row 0, columns 1 and 2. Both runs read pixels 1 and 2, whereas flooring at rate
// 1.5 would have read columns 1 and 3.
TEST_F(TestHostTest, HonoursSamplingSupportOfTheHost) {
  host.image = MakeHostImage(8, 1, 1, 8);
  for (int x = 0; x < 8; ++x) WriteSample(host.image, x, 0, 0, x);
  for (char support : {0, 1}) {
    host.settings.samplingSupport = support;
    std::vector<uint8_t> got;
    RunStart([&](FilterRecord* r, int16_t*) {
      r->inRect = HostRect{0, 1, 1, 3};
      r->inputRate = 0x18000;  // 1.5: ignored without support, 1 with integral support
      ASSERT_EQ(r->advanceState(), noErr);
      got.assign(static_cast<uint8_t*>(r->inData), static_cast<uint8_t*>(r->inData) + 2);
    });
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2})) << int(support);
  }
}

TEST_F(TestHostTest, DeepSamplesKeepTheirScaleAndHonourRowBytes) {
  // Four extra bytes per row make rowBytes differ from the pixel width: 3 samples × 2 bytes + 4 =
  // 10. Code that stepped rows by width would read the wrong row.
  host.settings.extraRowBytes = 4;
  host.image = MakeHostImage(3, 2, 1, 16);
  // 16-bit samples use the host scale 0 to 32768. Writing 32768 − v maps 0 to 32768 and 16384 to
  // itself, so any rescaling of the samples would show in the final check.
  const uint16_t grey[6] = {0, 16384, 32768, 1, 2, 3};
  for (int i = 0; i < 6; ++i) WriteSample(host.image, i % 3, i / 3, 0, grey[i]);
  RunStart([&](FilterRecord* r, int16_t*) {
    EXPECT_EQ(r->depth, 16);
    EXPECT_EQ(r->imageMode, plugInModeGray16);
    r->inRect = r->outRect = HostRect{0, 0, 2, 3};
    ASSERT_EQ(r->advanceState(), noErr);
    EXPECT_EQ(r->inRowBytes, 3 * 2 + 4);
    for (int i = 0; i < 6; ++i) {
      // Rows are addressed through rowBytes, not width, so the padding bytes are skipped.
      const uint16_t* in = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(r->inData) + (i / 3) * r->inRowBytes);
      uint16_t* out = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(r->outData) + (i / 3) * r->outRowBytes);
      EXPECT_EQ(in[i % 3], grey[i]);
      out[i % 3] = uint16_t(32768 - in[i % 3]);
    }
  });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadSample(host.image, i % 3, i / 3, 0), 32768 - grey[i]);

  TestHost deep;
  deep.entry = FakePluginMain;
  // A 32-bit RGB image holds floats outside 0 to 1, here −0.2 and 1.7, which reach the plug-in
  // unchanged. One row of 2 pixels × 3 planes × 4 bytes gives inRowBytes 24. in[5] is pixel 1
  // plane 2, and outData[4] is pixel 1 plane 1, which is read back as 2.5.
  deep.image = MakeHostImage(2, 1, 3, 32);
  WriteSample(deep.image, 1, 0, 2, 1.7);
  WriteSample(deep.image, 0, 0, 0, -0.2);
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
    if (selector != filterSelectorStart) return;
    EXPECT_EQ(r->imageMode, plugInModeRGB96);
    r->inRect = r->outRect = HostRect{0, 0, 1, 2};
    r->inHiPlane = r->outHiPlane = 2;
    ASSERT_EQ(r->advanceState(), noErr);
    EXPECT_EQ(r->inRowBytes, 2 * 3 * 4);
    const float* in = static_cast<const float*>(r->inData);
    EXPECT_FLOAT_EQ(in[0], -0.2f);
    EXPECT_FLOAT_EQ(in[5], 1.7f);
    static_cast<float*>(r->outData)[4] = 2.5f;
    ClearRequests(r);
  };
  RunFilter(deep, RunOptions{false});
  EXPECT_FLOAT_EQ(float(ReadSample(deep.image, 1, 0, 1)), 2.5f);
}

TEST_F(TestHostTest, BigDocumentsUse32BitCoordinatesWhenThePluginAsks) {
  // 40000 columns exceed the 16-bit fields, so imageSize.h reports 32767 and the real size comes
  // in bigDocumentData.
  host.image = MakeHostImage(40000, 2, 1, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 40000; ++x) WriteSample(host.image, x, y, 0, (x + y) % 251);
  RunStart([&](FilterRecord* r, int16_t*) {
    EXPECT_EQ(r->imageSize.h, 32767);
    ASSERT_NE(r->bigDocumentData, nullptr);
    EXPECT_EQ(r->bigDocumentData->imageSize32.h, 40000);
    EXPECT_EQ(r->bigDocumentData->filterRect32.right, 40000);
    // Setting the flag makes the host take the request from inRect32. Row 1, byte 5 of the served
    // region is image column 39995, whose value is (39995 + 1) mod 251.
    r->bigDocumentData->PluginUsing32BitCoordinates = 1;
    r->bigDocumentData->inRect32 = VRect{0, 39990, 2, 40000};
    ASSERT_EQ(r->advanceState(), noErr);
    const uint8_t* in = static_cast<const uint8_t*>(r->inData);
    EXPECT_EQ(in[r->inRowBytes + 5], (39995 + 1) % 251);
  });
  EXPECT_TRUE(host.problems.empty());
}

TEST_F(TestHostTest, ServesTheMaskAndClipsOutputToFilterRectAndSelection) {
  // The mask row is 255, 128, 0, 255 on both rows, and the filter rectangle ends before column 3.
  // With autoMask the host blends the output over the original by the mask: column 1 gets 10 +
  // 190·128/255 ≈ 105.4, and column 2 with mask 0 keeps 10. When the plug-in masks, columns 0 to 2
  // take the written 200. Column 3 stays 10 either way, since it lies outside the filter
  // rectangle.
  for (bool autoMask : {true, false}) {
    SCOPED_TRACE(autoMask ? "host masks" : "plug-in masks");
    TestHost local;
    local.entry = FakePluginMain;
    local.image = MakeHostImage(4, 2, 1, 8);
    std::fill(local.image.pixels.begin(), local.image.pixels.end(), 10);
    SetSelectionMask(local.image, {255, 128, 0, 255, 255, 128, 0, 255});
    local.settings.filterRect = VRect{0, 0, 2, 3};  // the last column lies outside
    std::vector<uint8_t> mask;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
      if (selector != filterSelectorStart) return;
      EXPECT_EQ(r->haveMask, 1);
      EXPECT_EQ(r->filterCase, filterCaseFlatImageWithSelection);
      r->autoMask = autoMask ? 1 : 0;
      r->maskRect = r->outRect = HostRect{0, 0, 2, 4};
      ASSERT_EQ(r->advanceState(), noErr);
      mask.assign(static_cast<uint8_t*>(r->maskData), static_cast<uint8_t*>(r->maskData) + 2 * r->maskRowBytes);
      for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(r->outData)[(i / 4) * r->outRowBytes + i % 4] = 200;
      ClearRequests(r);
    };
    RunFilter(local, RunOptions{false});
    // The mask served to the plug-in equals the selection mask set on the image.
    EXPECT_EQ(mask, local.image.mask);
    const double half = autoMask ? 10 + 190 * 128 / 255.0 : 200;
    const double expected[4] = {200, half, autoMask ? 10.0 : 200.0, 10};
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(ReadSample(local.image, x, 1, 0), expected[x], 0.5) << x;
  }
}

TEST_F(TestHostTest, ClippingGrantsOnlyThePartInsideAndWritesItBack) {
  // In the rate-2 case the input request is in sampled coordinates, and the host keeps only the
  // rows and columns whose source coordinate (× 2) lies in the filter rectangle. Column 1 samples
  // column 2, which is outside, while column 2 samples 4, which is inside, so left becomes 2. Row
  // 3 samples row 6, past the bottom, so bottom becomes 3. The output, at rate 1, is simply cut to
  // {2, 3, 4, 6}.
  struct ClipCase {
    const char* name;
    RegionClipping clipping;
    bool bigDocument;
    VRect request;
    Fixed inputRate;
    VRect grantedIn, grantedOut;  // the output is asked for at rate 1
  };
  // Image 10 × 8, filter rectangle rows 2..6, columns 3..8.
  const ClipCase cases[] = {
      {"to the filter rectangle", RegionClipping::filterRect, true, {0, 1, 5, 12}, 0x10000,
       {2, 3, 5, 8}, {2, 3, 5, 8}},
      {"16-bit coordinates", RegionClipping::filterRect, false, {0, 1, 5, 12}, 0x10000,
       {2, 3, 5, 8}, {2, 3, 5, 8}},
      {"input at rate 2", RegionClipping::filterRect, true, {0, 0, 4, 6}, 2 << 16,
       {1, 2, 3, 4}, {2, 3, 4, 6}},
      {"to the image", RegionClipping::image, true, {-3, 1, 5, 12}, 0x10000,
       {0, 1, 5, 10}, {0, 1, 5, 10}},
      {"nothing inside", RegionClipping::filterRect, true, {6, 0, 8, 3}, 0x10000,
       {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  // The "nothing inside" case asks for rows 6 and 7, all below the filter rectangle, so both
  // grants are empty and no buffers are served.
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost local;
    local.entry = FakePluginMain;
    local.settings.clipRegions = c.clipping;
    local.settings.bigDocument = c.bigDocument;
    local.settings.filterRect = VRect{2, 3, 6, 8};
    local.image = MakeHostImage(10, 8, 1, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) WriteSample(local.image, x, y, 0, 10 * y + x);
    const HostImage before = local.image;
    VRect in16{}, out16{}, in32{}, out32{}, mask32{};
    int32_t inRowBytes = -1, outRowBytes = -1;
    uint8_t firstIn = 0;
    bool hasIn = true, hasOut = true;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t* result) {
      if (selector != filterSelectorStart) return;
      // With 32-bit coordinates the request goes only in the 32-bit fields; otherwise it goes in
      // the 16-bit fields, narrowed from the same values.
      if (c.bigDocument) {
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
        r->bigDocumentData->inRect32 = r->bigDocumentData->maskRect32 = c.request;
        r->bigDocumentData->outRect32 = c.request;
      } else {
        const HostRect request{int16_t(c.request.top), int16_t(c.request.left),
                               int16_t(c.request.bottom), int16_t(c.request.right)};
        r->inRect = r->outRect = r->maskRect = request;
      }
      r->inputRate = c.inputRate;
      *result = r->advanceState();
      // Both the 16-bit and the 32-bit rectangles are read back after advanceState, so the test
      // sees the granted region written into each.
      in16 = VRect{r->inRect.top, r->inRect.left, r->inRect.bottom, r->inRect.right};
      out16 = VRect{r->outRect.top, r->outRect.left, r->outRect.bottom, r->outRect.right};
      if (c.bigDocument) {
        in32 = r->bigDocumentData->inRect32;
        out32 = r->bigDocumentData->outRect32;
        mask32 = r->bigDocumentData->maskRect32;
      }
      inRowBytes = r->inRowBytes;
      outRowBytes = r->outRowBytes;
      hasIn = r->inData != nullptr;
      hasOut = r->outData != nullptr;
      // The first input byte is checked below against the original at the granted corner scaled by
      // the rate. For the rate-2 case that is column 4, row 2, value 24.
      if (r->inData) firstIn = *static_cast<uint8_t*>(r->inData);
      // The whole granted output is set to 255, so a 255 found outside the written rectangle would
      // show a write beyond it.
      if (uint8_t* out = static_cast<uint8_t*>(r->outData)) {
        const int w = out16.right - out16.left, h = out16.bottom - out16.top;
        for (int j = 0; j < h; ++j) std::memset(out + j * r->outRowBytes, 255, size_t(w));
      }
      ClearRequests(r);
    };
    RunResult run = RunFilter(local, RunOptions{false});
    EXPECT_EQ(run.result, noErr);
    EXPECT_TRUE(local.problems.empty());
    // Empty rectangles count as equal whatever their coordinates, since an empty grant need not be
    // all zeros.
    auto same = [](const VRect& a, const VRect& b) {
      return (RectIsEmpty(a) && RectIsEmpty(b)) ||
             (a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right);
    };
    EXPECT_TRUE(same(in16, c.grantedIn)) << in16.top << "," << in16.left << "," << in16.bottom << "," << in16.right;
    EXPECT_TRUE(same(out16, c.grantedOut));
    if (c.bigDocument) {
      EXPECT_TRUE(same(in32, c.grantedIn));
      EXPECT_TRUE(same(out32, c.grantedOut));
      EXPECT_TRUE(same(mask32, c.grantedOut));  // the mask rate is 1 here
    }
    EXPECT_EQ(hasIn, !RectIsEmpty(c.grantedIn));
    EXPECT_EQ(hasOut, !RectIsEmpty(c.grantedOut));
    if (!RectIsEmpty(c.grantedIn)) {
      // With one 8-bit plane and no extra row bytes, rowBytes equals the granted width.
      EXPECT_EQ(inRowBytes, c.grantedIn.right - c.grantedIn.left);
      const Fixed rate = c.inputRate;
      EXPECT_EQ(firstIn, ReadSample(before, int32_t((int64_t(c.grantedIn.left) * rate) >> 16),
                                    int32_t((int64_t(c.grantedIn.top) * rate) >> 16), 0));
    }
    if (!RectIsEmpty(c.grantedOut)) {
      EXPECT_EQ(outRowBytes, c.grantedOut.right - c.grantedOut.left);
    }
    // The output comes back only inside what was granted (and the filter rectangle).
    const VRect written = IntersectRects(c.grantedOut, local.settings.filterRect);
    // The written region is the grant cut to the filter rectangle. In the image-clipping case the
    // grant {0, 1, 5, 10} is written only at {2, 3, 5, 8}, and every other pixel keeps 10y + x.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool inside = y >= written.top && y < written.bottom && x >= written.left && x < written.right;
        EXPECT_EQ(ReadSample(local.image, x, y, 0), inside ? 255 : 10 * y + x) << x << "," << y;
      }
  }
}

// In the 8-bit case, pixel 1 has original round(0.9·255) = 230, output round(0.2·255) = 51 and
// mask 64. One blend gives 230 + 64/255·(51 − 230) ≈ 185.1, while blending twice would give about
// 218.7, which the 0.5 tolerance tells apart.
TEST_F(TestHostTest, HostBlendsByTheMaskWhenTakingOutputBackWithAutoMask) {
  // Output taken back twice (once at the second request, once after Start) must be blended
  // over the original once; the second output buffer shows the unblended output.
  const uint8_t mask[] = {0, 64, 128, 160, 255};
  struct BlendCase {
    int16_t depth;
    bool autoMaskAtReturn;
  };
  for (BlendCase c : {BlendCase{8, true}, BlendCase{16, true}, BlendCase{32, true}, BlendCase{8, false}}) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.autoMaskAtReturn ? " autoMask" : " plug-in masks"));
    TestHost local;
    local.entry = FakePluginMain;
    local.image = MakeHostImage(5, 1, 1, c.depth);
    // full is the value of 1.0 at each depth: 255, 32768, or 1 for floats. Float samples store the
    // value itself, rounded to float, while integer samples store it rounded after scaling.
    const double full = c.depth == 8 ? 255 : c.depth == 16 ? 32768 : 1;
    const double original[5] = {0.1, 0.9, 0.3, 0.5, 0.7};
    const double output[5] = {0.8, 0.2, 0.6, 0.0, 0.4};
    auto sample = [&](double v) { return c.depth == 32 ? double(float(v)) : std::round(v * full); };
    for (int x = 0; x < 5; ++x) WriteSample(local.image, x, 0, 0, sample(original[x]));
    SetSelectionMask(local.image, std::vector<uint8_t>(mask, mask + 5));
    const HostImage before = local.image;
    std::vector<double> secondBuffer;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t* result) {
      if (selector != filterSelectorStart) return;
      EXPECT_EQ(r->autoMask, 1);  // hosts start with the host masking
      r->inRect = r->outRect = r->maskRect = HostRect{0, 0, 1, 5};
      *result = r->advanceState();
      for (int x = 0; x < 5; ++x) {
        uint8_t* at = static_cast<uint8_t*>(r->outData) + x * SampleBytes(c.depth);
        const double v = sample(output[x]);
        if (c.depth == 8) *at = uint8_t(v);
        if (c.depth == 16) *reinterpret_cast<uint16_t*>(at) = uint16_t(v);
        if (c.depth == 32) *reinterpret_cast<float*>(at) = float(v);
      }
      // Dropping the in and mask requests but keeping outRect makes this second call take the
      // first output back and serve a new output buffer. secondBuffer shows that this buffer holds
      // the plug-in's unblended values, not the blended image.
      r->inRect = r->maskRect = HostRect{0, 0, 0, 0};
      *result = r->advanceState();  // the first output goes back here
      // The buffer is copied into a one-row image of the same depth, so ReadSample can decode
      // 8-bit, 16-bit and float samples alike.
      HostImage seen = MakeHostImage(5, 1, 1, c.depth);
      std::memcpy(seen.pixels.data(), r->outData, seen.pixels.size());
      for (int x = 0; x < 5; ++x) secondBuffer.push_back(ReadSample(seen, x, 0, 0));
      // The autoMask in force when the output is last taken back after Start decides that final
      // write; with 0 the image ends up holding the output as written.
      r->autoMask = c.autoMaskAtReturn ? 1 : 0;
      r->outRect = HostRect{0, 0, 0, 0};  // handed back untouched after Start
    };
    ASSERT_EQ(RunFilter(local, RunOptions{false}).result, noErr);
    for (int x = 0; x < 5; ++x) {
      const double o = ReadSample(before, x, 0, 0);
      const double v = sample(output[x]);
      EXPECT_EQ(secondBuffer[x], v) << x;
      const double expected = c.autoMaskAtReturn ? o + mask[x] / 255.0 * (v - o) : v;
      EXPECT_NEAR(ReadSample(local.image, x, 0, 0), expected, c.depth == 32 ? 1e-6 : 0.5) << x;
    }
  }
}

// With fillPattern on, handles, the grown part of a resized handle, buffers and region slack all
// show the fill byte; without it they show zeros.
TEST_F(TestHostTest, FillPatternShowsInHandlesBuffersAndRegionSlack) {
  for (bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "pattern" : "zeros");
    TestHost local;
    local.entry = FakePluginMain;
    local.settings.fillPattern = fill;
    local.settings.extraRowBytes = 3;
    local.image = MakeHostImage(4, 2, 1, 8);
    std::fill(local.image.pixels.begin(), local.image.pixels.end(), 7);
    std::vector<uint8_t> handleBytes, grownBytes, bufferBytes, inRow;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
      if (selector != filterSelectorStart) return;
      Handle h = r->handleProcs->newProc(6);
      handleBytes.assign(*h, *h + 6);
      ASSERT_EQ(r->handleProcs->setSizeProc(h, 9), noErr);
      grownBytes.assign(*h + 6, *h + 9);
      r->handleProcs->disposeProc(h);
      BufferID id = nullptr;
      ASSERT_EQ(r->bufferProcs->allocateProc(5, &id), noErr);
      const uint8_t* p = reinterpret_cast<uint8_t*>(r->bufferProcs->lockProc(id, 1));
      bufferBytes.assign(p, p + 5);
      r->bufferProcs->freeProc(id);
      // On the 4-wide image, row 0 columns 3 to 5 hold one real pixel and two columns past the
      // edge, which are left unwritten without padding. With 3 extra row bytes the row is 6 bytes
      // long.
      r->inRect = HostRect{0, 3, 1, 6};  // two columns past the right edge, left unpadded
      r->inputPadding = plugInDoesNotWantPadding;
      ASSERT_EQ(r->advanceState(), noErr);
      const uint8_t* in = static_cast<const uint8_t*>(r->inData);
      inRow.assign(in, in + r->inRowBytes);
      ClearRequests(r);
    };
    ASSERT_EQ(RunFilter(local, RunOptions{false}).result, noErr);
    const uint8_t b = fill ? kFillPatternByte : 0;
    EXPECT_EQ(handleBytes, std::vector<uint8_t>(6, b));
    EXPECT_EQ(grownBytes, std::vector<uint8_t>(3, b));
    EXPECT_EQ(bufferBytes, std::vector<uint8_t>(5, b));
    EXPECT_EQ(inRow, (std::vector<uint8_t>{7, b, b, b, b, b}));  // a pixel, two unpadded, slack
    EXPECT_TRUE(local.problems.empty());
  }
}

// ---- descriptors ------------------------------------------------------------------------------

TEST_F(TestHostTest, RecordsAtFinishAndReplaysAtStart) {
  // In the first run the fake writes four items at Finish and closes the writer into
  // descriptorParameters->descriptor. The host decodes that handle into recordedDescriptor and
  // keeps recordInfo. RunOptions{true} also calls the Parameters selector.
  host.image = MakeHostImage(2, 2, 3, 8);
  gFake = [](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
    if (selector != filterSelectorFinish) return;
    WriteDescriptorProcs* w = r->descriptorParameters->writeDescriptorProcs;
    PIWriteDescriptor writer = w->openWriteDescriptorProc();
    w->putEnumeratedProc(writer, FourCC("GLUE"), FourCC("GLty"), FourCC("GL09"));
    w->putIntegerProc(writer, FourCC("0002"), 40);
    const double gamma = 1.5;
    w->putFloatProc(writer, FourCC("flot"), &gamma);
    w->putBooleanProc(writer, FourCC("bool"), 1);
    EXPECT_EQ(w->closeWriteDescriptorProc(writer, &r->descriptorParameters->descriptor), noErr);
    r->descriptorParameters->recordInfo = plugInDialogRequired;
  };
  RunFilter(host, RunOptions{true});
  ASSERT_TRUE(host.hasRecordedDescriptor);
  const std::vector<DescriptorItem>& items = host.recordedDescriptor;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].key, FourCC("GLUE"));
  EXPECT_EQ(items[0].type, typeEnumerated);
  EXPECT_EQ(items[0].enumType, FourCC("GLty"));
  EXPECT_EQ(items[0].enumValue, FourCC("GL09"));
  EXPECT_EQ(items[1].type, typeInteger);
  EXPECT_EQ(items[1].integer, 40);
  EXPECT_EQ(items[2].type, typeFloat);
  EXPECT_EQ(items[2].number, 1.5);
  EXPECT_EQ(items[3].type, typeBoolean);
  EXPECT_EQ(host.recordInfo, plugInDialogRequired);
  EXPECT_TRUE(LeakedHandles(host).empty());

  // The second run replays the recording at Start with playInfo set to display. keys is a
  // zero-ended list, and the host zeroes each key it delivers, so 0003, which was never recorded,
  // stays.
  host.settings.playInfo = plugInDialogDisplay;
  std::vector<DescriptorKeyID> keysSeen;
  DescriptorKeyID keys[] = {FourCC("GLUE"), FourCC("0002"), FourCC("0003"), 0};
  DescriptorEnumID glue = 0;
  int32_t hue = 0;
  OSErr wrongType = noErr, closed = noErr;
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
    if (selector != filterSelectorStart) return;
    PIDescriptorParameters* d = r->descriptorParameters;
    EXPECT_EQ(d->playInfo, plugInDialogDisplay);
    ASSERT_NE(d->descriptor, nullptr);
    ReadDescriptorProcs* rp = d->readDescriptorProcs;
    PIReadDescriptor reader = rp->openReadDescriptorProc(d->descriptor, keys);
    ASSERT_NE(reader, nullptr);
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32_t flags;
    // getKeyProc yields every recorded key in order, including flot and bool, which keys does not
    // list.
    while (rp->getKeyProc(reader, &key, &type, &flags)) {
      keysSeen.push_back(key);
      if (key == FourCC("GLUE")) {
        int32_t ignored;
        // Reading an enumerated key as an integer returns paramErr, and closeReadDescriptorProc
        // returns that error again.
        wrongType = rp->getIntegerProc(reader, &ignored);
        rp->getEnumeratedProc(reader, &glue);
      } else if (key == FourCC("0002")) {
        rp->getIntegerProc(reader, &hue);
      }
    }
    closed = rp->closeReadDescriptorProc(reader);
    // Disposing the replayed handle and nulling the field means nothing new is recorded, so the
    // host keeps the last recording and no handle stays live.
    r->handleProcs->disposeProc(d->descriptor);
    d->descriptor = nullptr;
  };
  RunResult run = RunFilter(host, RunOptions{false});
  EXPECT_EQ(run.result, noErr);
  EXPECT_EQ(keysSeen, (std::vector<DescriptorKeyID>{FourCC("GLUE"), FourCC("0002"), FourCC("flot"), FourCC("bool")}));
  EXPECT_EQ(glue, FourCC("GL09"));
  EXPECT_EQ(hue, 40);
  EXPECT_EQ(wrongType, paramErr);
  EXPECT_EQ(closed, paramErr);  // errors stick until close
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ(keys[1], 0u);
  EXPECT_EQ(keys[2], FourCC("0003"));  // not supplied
  EXPECT_TRUE(host.hasRecordedDescriptor);  // nothing new recorded: the last one stays
  EXPECT_TRUE(LeakedHandles(host).empty());
  EXPECT_TRUE(host.problems.empty());
}

// A handle whose bytes are not a descriptor gives no reader. Since it is not the attached
// descriptor, the test expects it logged in host.problems.
TEST_F(TestHostTest, ReaderRejectsHandlesThatAreNotDescriptors) {
  host.image = MakeHostImage(1, 1, 1, 8);
  RunStart([](FilterRecord* r, int16_t*) {
    Handle junk = r->handleProcs->newProc(6);
    std::memcpy(*junk, "abcdef", 6);
    DescriptorKeyID keys[] = {0};
    EXPECT_EQ(r->descriptorParameters->readDescriptorProcs->openReadDescriptorProc(junk, keys), nullptr);
    r->handleProcs->disposeProc(junk);
  });
  EXPECT_FALSE(host.problems.empty());
  EXPECT_TRUE(LeakedHandles(host).empty());
}

// A damaged descriptor attached by the host (a corrupt action file) is no misuse: the
// plug-in gets no reader and goes on.
TEST_F(TestHostTest, ReaderAnswersADamagedAttachedDescriptorWithNoReader) {
  host.image = MakeHostImage(1, 1, 1, 8);
  RunStart([](FilterRecord* r, int16_t*) {
    PIDescriptorParameters* params = r->descriptorParameters;
    Handle damaged = r->handleProcs->newProc(6);
    std::memcpy(*damaged, "TDS1ab", 6);
    // Unlike the previous test, the handle is set as params->descriptor before opening, so its
    // rejection logs no problem. The field is nulled again once the handle is disposed.
    params->descriptor = damaged;
    DescriptorKeyID keys[] = {0};
    EXPECT_EQ(params->readDescriptorProcs->openReadDescriptorProc(damaged, keys), nullptr);
    r->handleProcs->disposeProc(damaged);
    params->descriptor = nullptr;
  });
  EXPECT_TRUE(host.problems.empty());
  EXPECT_TRUE(LeakedHandles(host).empty());
}

// ---- the record and fault injection ----------------------------------------------------------

TEST_F(TestHostTest, FillsTheRecordLikeAHost) {
  // Four 8-bit planes make RGB with transparency, so the record reports filterCase
  // EditableTransparencyNoSelection, three layer planes and a transparency mask. The 16-bit
  // foreground 0x80FF shows in foreColor as its high byte 0x80, and 0xFFFF as 0xFF.
  host.image = MakeHostImage(5, 3, 4, 8);  // RGB with editable transparency
  host.settings.foreground = HostRGBColor{0x80FF, 0, 0xFFFF};
  host.settings.hostSig = kHostSigPSP9;
  host.settings.hwnd = 1234;
  RunStart([](FilterRecord* r, int16_t*) {
    EXPECT_EQ(r->imageSize.v, 3);
    EXPECT_EQ(r->imageSize.h, 5);
    EXPECT_EQ(r->planes, 4);
    EXPECT_EQ(r->filterRect.right, 5);
    EXPECT_EQ(r->filterCase, filterCaseEditableTransparencyNoSelection);
    EXPECT_EQ(r->inLayerPlanes, 3);
    EXPECT_EQ(r->inTransparencyMask, 1);
    EXPECT_EQ(r->foreground.red, 0x80FF);
    EXPECT_EQ(r->foreColor[0], 0x80);
    EXPECT_EQ(r->foreColor[2], 0xFF);
    EXPECT_EQ(r->hostSig, kHostSigPSP9);
    EXPECT_EQ(r->platformData->hwnd, 1234);
    // These are the host's defaults: samplingSupport 2, padding, and rate 1.0 as 0x10000. It
    // offers handle procs version 1 with 8 procedures, buffer procs version 2 with 8 procedures
    // including spaceProc64, and 18 read and 16 write descriptor procedures. Colour services stay
    // null.
    EXPECT_EQ(r->samplingSupport, 2);
    EXPECT_EQ(r->supportsPadding, 1);
    EXPECT_EQ(r->inputRate, 0x10000);
    EXPECT_EQ(r->handleProcs->handleProcsVersion, 1);
    EXPECT_EQ(r->handleProcs->numHandleProcs, 8);
    EXPECT_EQ(r->bufferProcs->bufferProcsVersion, 2);
    EXPECT_EQ(r->bufferProcs->numBufferProcs, 8);
    EXPECT_NE(r->bufferProcs->spaceProc64, nullptr);
    EXPECT_EQ(r->descriptorParameters->readDescriptorProcs->numReadDescriptorProcs, 18);
    EXPECT_EQ(r->descriptorParameters->writeDescriptorProcs->numWriteDescriptorProcs, 16);
    EXPECT_NE(r->advanceState, nullptr);
    EXPECT_NE(r->displayPixels, nullptr);
    EXPECT_EQ(r->colorServices, nullptr);
  });

  // These settings stay on host for the next run. A buffer table of 5 leaves reserveProc, which
  // lies beyond its end, null, and without bigDocument the record has no bigDocumentData.
  host.settings.numBufferProcs = 5;
  host.settings.bigDocument = false;
  RunStart([](FilterRecord* r, int16_t*) {
    EXPECT_EQ(r->bufferProcs->numBufferProcs, 5);
    EXPECT_EQ(r->bufferProcs->reserveProc, nullptr);
    EXPECT_EQ(r->bigDocumentData, nullptr);
  });
}

TEST_F(TestHostTest, FaultSwitchesShowInTheRecord) {
  // Each case turns on one fault switch in a fresh host and checks its trace in the record at
  // Start. Every case must still end with no leaked handle.
  struct FaultCase {
    const char* name;
    std::function<void(HostFaults&)> set;
    std::function<void(FilterRecord*)> check;
  };
  const FaultCase cases[] = {
      {"no handle procs", [](HostFaults& f) { f.noHandleProcs = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->handleProcs, nullptr); }},
      {"handle procs version 2", [](HostFaults& f) { f.handleProcsVersion2 = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->handleProcs->handleProcsVersion, 2); }},
      {"newProc fails after one", [](HostFaults& f) { f.newFailsAfter = 1; },
       [](FilterRecord* r) {
         // newFailsAfter counts successful calls: 1 lets one allocation through, and 0 in the next
         // case fails every call.
         Handle first = r->handleProcs->newProc(4);
         EXPECT_NE(first, nullptr);
         EXPECT_EQ(r->handleProcs->newProc(4), nullptr);
         r->handleProcs->disposeProc(first);
       }},
      {"newProc always fails", [](HostFaults& f) { f.newFailsAfter = 0; },
       [](FilterRecord* r) { EXPECT_EQ(r->handleProcs->newProc(4), nullptr); }},
      {"lockProc fails", [](HostFaults& f) { f.lockFails = true; },
       [](FilterRecord* r) {
         Handle h = r->handleProcs->newProc(4);
         EXPECT_EQ(r->handleProcs->lockProc(h, 1), nullptr);
         r->handleProcs->disposeProc(h);
       }},
      {"no buffer procs", [](HostFaults& f) { f.noBufferProcs = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->bufferProcs, nullptr); }},
      {"buffer procs version 3", [](HostFaults& f) { f.bufferProcsVersion3 = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->bufferProcs->bufferProcsVersion, 3); }},
      {"allocateProc fails", [](HostFaults& f) { f.allocateFails = true; },
       [](FilterRecord* r) {
         // id starts non-null, so the check shows that a failed allocateProc resets it to null as
         // well as answering memFullErr.
         BufferID id = reinterpret_cast<BufferID>(1);
         EXPECT_EQ(r->bufferProcs->allocateProc(100, &id), memFullErr);
         EXPECT_EQ(id, nullptr);
       }},
      {"no advanceState", [](HostFaults& f) { f.noAdvanceState = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->advanceState, nullptr); }},
      {"advanceState fails on call 2",
       [](HostFaults& f) {
         f.advanceErrorOnCall = 2;
         f.advanceError = memFullErr;
       },
       [](FilterRecord* r) {
         // advanceErrorOnCall is one-based: the first call succeeds and the second returns
         // advanceError.
         EXPECT_EQ(r->advanceState(), noErr);
         EXPECT_EQ(r->advanceState(), memFullErr);
       }},
      {"no descriptor parameters", [](HostFaults& f) { f.noDescriptorParameters = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->descriptorParameters, nullptr); }},
      {"read table with a null procedure", [](HostFaults& f) { f.readProcsNullProc = true; },
       [](FilterRecord* r) {
         EXPECT_EQ(r->descriptorParameters->readDescriptorProcs->getPinnedUnitFloatProc, nullptr);
       }},
      {"read table counting 17", [](HostFaults& f) { f.readProcsCount17 = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->descriptorParameters->readDescriptorProcs->numReadDescriptorProcs, 17); }},
      {"write table without put procedures", [](HostFaults& f) { f.writeProcsMissing = true; },
       [](FilterRecord* r) {
         WriteDescriptorProcs* w = r->descriptorParameters->writeDescriptorProcs;
         EXPECT_EQ(w->putIntegerProc, nullptr);
         EXPECT_EQ(w->putEnumeratedProc, nullptr);
         EXPECT_NE(w->openWriteDescriptorProc, nullptr);
       }},
      {"no displayPixels", [](HostFaults& f) { f.noDisplayPixels = true; },
       [](FilterRecord* r) { EXPECT_EQ(r->displayPixels, nullptr); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost local;
    local.entry = FakePluginMain;
    local.image = MakeHostImage(2, 2, 3, 8);
    c.set(local.settings.faults);
    bool checked = false;
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
      if (selector != filterSelectorStart) return;
      c.check(r);
      checked = true;
    };
    RunFilter(local, RunOptions{false});
    EXPECT_TRUE(checked);
    EXPECT_TRUE(LeakedHandles(local).empty());
  }
}

TEST_F(TestHostTest, ShortHandleTableEndsAfterSevenProceduresAndMayLackTheSizeProcs) {
  host.image = MakeHostImage(2, 2, 3, 8);
  host.settings.numHandleProcs = 7;
  host.settings.faults.noHandleSizeProcs = true;
  RunStart([](FilterRecord* r, int16_t*) {
    HandleProcs* h = r->handleProcs;
    EXPECT_EQ(h->numHandleProcs, 7);
    EXPECT_EQ(h->getSizeProc, nullptr);
    EXPECT_EQ(h->setSizeProc, nullptr);
    EXPECT_EQ(h->disposeRegularHandleProc, nullptr);  // slot 8 lies past a table of 7
    EXPECT_NE(h->recoverSpaceProc, nullptr);
    Handle block = h->newProc(8);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(h->lockProc(block, 1), nullptr);
    h->unlockProc(block);
    h->disposeProc(block);
  });
  EXPECT_TRUE(LeakedHandles(host).empty());
  EXPECT_TRUE(host.problems.empty());
}

TEST_F(TestHostTest, AdvanceStateAfterAFailureIsMisuseWithinOneSelectorCall) {
  host.image = MakeHostImage(3, 1, 1, 8);
  // The second advanceState of each run fails with memFullErr.
  host.settings.faults.advanceErrorOnCall = 2;
  host.settings.faults.advanceError = memFullErr;
  std::vector<OSErr> startResults, continueResults;
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
    if (selector == filterSelectorStart) {
      // A 1×1 output left pending after Start makes the host call Continue once.
      r->outRect = HostRect{0, 0, 1, 1};
      for (int i = 0; i < 3; ++i) startResults.push_back(r->advanceState());
    } else if (selector == filterSelectorContinue) {
      continueResults.push_back(r->advanceState());  // a new selector call: not misuse
      ClearRequests(r);
    }
  };
  RunResult run = RunFilter(host, RunOptions{false});
  // The third call in Start comes after the failure; it still gets noErr but is logged as the one
  // problem. The call in Continue belongs to a new selector call and is not logged.
  // run.advanceCalls is 3 + 1 = 4.
  EXPECT_EQ(startResults, (std::vector<OSErr>{noErr, memFullErr, noErr}));
  EXPECT_EQ(continueResults, (std::vector<OSErr>{noErr}));
  EXPECT_EQ(run.advanceCalls, 4);
  EXPECT_EQ(host.problems, (std::vector<std::string>{"advanceState called again after it failed"}));

  // The failing call is counted within each run, so the same N hits every run.
  host.problems.clear();
  startResults.clear();
  RunFilter(host, RunOptions{false});
  EXPECT_EQ(startResults, (std::vector<OSErr>{noErr, memFullErr, noErr}));
  // host.advanceCalls is not reset between runs, so it reaches 4 + 4 = 8, while the failing call
  // is counted anew within each run.
  EXPECT_EQ(host.advanceCalls, 8);
}

// ---- handles and buffers ------------------------------------------------------------------------

TEST_F(TestHostTest, TracksHandlesAndReportsMisuse) {
  host.image = MakeHostImage(2, 2, 3, 8);
  Handle leaked = nullptr;
  Handle params = nullptr;
  intptr_t stateHandle = 0;
  // With callParameters true, the Parameters selector makes a 64-byte parameters handle and a
  // 128-byte state handle stored in the data slot. The host keeps both and hands them back at
  // Prepare.
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t* data, int16_t*) {
    HandleProcs* h = r->handleProcs;
    if (selector == filterSelectorParameters) {
      r->parameters = params = h->newProc(64);
      *data = stateHandle = reinterpret_cast<intptr_t>(h->newProc(128));
    } else if (selector == filterSelectorPrepare) {
      Handle kept = r->parameters;  // a copy: the packed field cannot bind a reference
      EXPECT_EQ(kept, params);      // kept by the host
      EXPECT_EQ(*data, stateHandle);
    } else if (selector == filterSelectorStart) {
      // Start leaves one 16-byte handle undisposed, locks it twice and unlocks it once, and
      // resizes it. It also disposes another handle twice, disposes a stack array and frees a
      // buffer twice.
      leaked = h->newProc(16);
      Ptr p = h->lockProc(leaked, 1);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(HandleIsLocked(host, leaked));
      h->lockProc(leaked, 1);
      h->unlockProc(leaked);
      EXPECT_FALSE(HandleIsLocked(host, leaked));  // one unlock undoes every lock
      EXPECT_EQ(h->setSizeProc(leaked, 32), noErr);
      EXPECT_EQ(h->getSizeProc(leaked), 32);
      Handle twice = h->newProc(8);
      h->disposeProc(twice);
      h->disposeProc(twice);
      char notAHandle[8] = {};
      h->disposeProc(reinterpret_cast<Handle>(notAHandle));
      BufferID buffer = nullptr;
      EXPECT_EQ(r->bufferProcs->allocateProc(1000, &buffer), noErr);
      EXPECT_NE(r->bufferProcs->lockProc(buffer, 1), nullptr);
      r->bufferProcs->freeProc(buffer);
      r->bufferProcs->freeProc(buffer);
    }
  };
  RunFilter(host, RunOptions{true});
  // Four handles were made: parameters, state, leaked and twice. Only twice's first dispose is
  // known; its second dispose and the stack array are unknown, as is the second buffer free,
  // matching the three problems.
  EXPECT_EQ(host.handleStats.news, 4);
  EXPECT_EQ(host.handleStats.disposes, 1);
  EXPECT_EQ(host.handleStats.unknownDisposes, 2);
  EXPECT_EQ(host.bufferStats.frees, 1);
  EXPECT_EQ(host.bufferStats.unknownFrees, 1);
  EXPECT_EQ(LiveBufferCount(host), 0u);
  // The parameters and state handles are live but held for the plug-in, so only the Start handle
  // counts as leaked while all three count as live.
  EXPECT_EQ(LeakedHandles(host), (std::vector<Handle>{leaked}));
  EXPECT_EQ(LiveHandleCount(host), 3u);
  EXPECT_EQ(host.problems.size(), 3u);
  EXPECT_EQ(host.parameters, params);
  EXPECT_EQ(host.dataSlot, stateHandle);

  ClearObservations(host);
  RunFilter(host, RunOptions{false});  // the handles live on into the next run
  EXPECT_EQ(host.selectorsCalled, (std::vector<int16_t>{2, 3, 5}));
  // The second run skips Parameters, and its Start leaves another handle. ForgetPluginState then
  // releases the parameters and state handles, leaving only the two leaks.
  ForgetPluginState(host);
  EXPECT_EQ(LiveHandleCount(host), 2u);  // what is left are the two runs' leaks
  EXPECT_EQ(LeakedHandles(host).size(), 2u);
}

// ---- the run sequence ---------------------------------------------------------------------------

TEST_F(TestHostTest, RunsSelectorsInHostOrder) {
  host.image = MakeHostImage(3, 1, 1, 8);
  struct SequenceCase {
    const char* name;
    OSErr startResult;
    bool requestAfterStart;
    OSErr continueResult;
    std::vector<int16_t> selectors;
    OSErr result;
  };
  // A failing Start ends the run after selectors 2 and 3 with Start's error. A request left by
  // Start brings one Continue, with its output served beforehand and written back. A failing
  // Continue still gets Finish, and its error becomes the run's result.
  const SequenceCase cases[] = {
      {"Start fails: no Continue, no Finish", userCanceledErr, false, noErr, {2, 3}, userCanceledErr},
      {"request left after Start: one Continue", noErr, true, noErr, {2, 3, 4, 5}, noErr},
      {"Continue fails: Finish still called", noErr, true, filterBadParameters, {2, 3, 4, 5}, filterBadParameters},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObservations(host);
    // Resetting pixel (1, 0) keeps a previous case's 99 from passing this one.
    WriteSample(host.image, 1, 0, 0, 0);
    gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t* result) {
      if (selector == filterSelectorStart) {
        *result = c.startResult;
        if (c.requestAfterStart) r->outRect = HostRect{0, 1, 1, 2};
      } else if (selector == filterSelectorContinue) {
        uint8_t* out = static_cast<uint8_t*>(r->outData);
        ASSERT_NE(out, nullptr);  // served by the host before Continue
        *out = 99;
        ClearRequests(r);
        *result = c.continueResult;
      }
    };
    RunResult run = RunFilter(host, RunOptions{false});
    EXPECT_EQ(host.selectorsCalled, c.selectors);
    EXPECT_EQ(run.result, c.result);
    // Even the failing Continue's output reaches the image, as the 99 in the third case shows.
    EXPECT_EQ(ReadSample(host.image, 1, 0, 0), c.requestAfterStart ? 99 : 0);
  }
}

TEST_F(TestHostTest, AbortAfterNCallsAndTheHostsOwnCancel) {
  host.image = MakeHostImage(2, 2, 3, 8);
  // With abortAfterCalls at 2, the first two abortProc calls answer 0 and the third answers 1,
  // which cancels the run. The pending inRect then gets no Continue, Finish still runs, and the
  // result is userCanceledErr.
  host.settings.abortAfterCalls = 2;
  std::vector<int> answers;
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
    if (selector != filterSelectorStart) return;
    for (int i = 0; i < 3; ++i) answers.push_back(r->abortProc());
    r->inRect = HostRect{0, 0, 1, 1};  // left pending: the cancelled host must not Continue
  };
  RunResult run = RunFilter(host, RunOptions{false});
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 1}));
  EXPECT_TRUE(run.cancelledByHost);
  EXPECT_TRUE(run.finishCalled);
  EXPECT_EQ(run.continueCalls, 0);
  EXPECT_EQ(run.result, userCanceledErr);
}

TEST_F(TestHostTest, SingleSelectorsAboutAndUnknown) {
  // CallSelector runs a single selector: About gets an AboutRecord through the same block, and an
  // unknown selector gets a full FilterRecord. Each call adds one to the data slot, which holds 2
  // after both calls and is still read after EndRun.
  host.settings.hwnd = 77;
  intptr_t hwndSeen = 0;
  int16_t unknownSeen = 0;
  gFake = [&](int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result) {
    if (selector == filterSelectorAbout) {
      hwndSeen = reinterpret_cast<AboutRecord*>(r)->platformData->hwnd;
    } else {
      unknownSeen = selector;
      EXPECT_NE(r->handleProcs, nullptr);  // a full filter record
      *result = filterBadParameters;
    }
    *data += 1;
  };
  EXPECT_EQ(CallSelector(host, filterSelectorAbout), noErr);
  EXPECT_EQ(CallSelector(host, 6), filterBadParameters);
  EndRun(host);
  EXPECT_EQ(hwndSeen, 77);
  EXPECT_EQ(unknownSeen, 6);
  EXPECT_EQ(host.dataSlot, 2);
}

// ---- display and progress ---------------------------------------------------------------------

TEST_F(TestHostTest, CapturesDisplayedPixelsAndProgress) {
  host.image = MakeHostImage(2, 2, 3, 8);
  OSErr outside = noErr;
  RunStart([&](FilterRecord* r, int16_t*) {
    // Planar RGB 3 × 2: value = plane * 100 + row * 10 + column.
    uint8_t planar[18];
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) planar[p * 6 + y * 3 + x] = uint8_t(p * 100 + y * 10 + x);
    // The map is planar RGB with plane stride 6 and row stride 3, bounded by rows 10–11 and
    // columns 20–22. src picks columns 21 and 22, and the capture stores them interleaved per
    // pixel: 1, 101, 201, then 2, 102, 202. The wider source starts at row 9, outside the bounds,
    // so it gets paramErr and nothing is captured.
    PSPixelMap map{};
    map.version = 3;
    map.bounds = VRect{10, 20, 12, 23};
    map.imageMode = plugInModeRGBColor;
    map.rowBytes = 3;
    map.colBytes = 1;
    map.planeBytes = 6;
    map.baseAddr = planar;
    map.depth = 8;
    const VRect src{10, 21, 12, 23};
    EXPECT_EQ(r->displayPixels(&map, &src, 5, 6, 0), noErr);
    const VRect wide{9, 21, 12, 23};
    outside = r->displayPixels(&map, &wide, 5, 6, 0);
    // The test host records progress as passed, so the second entry shows 2 of 10.
    r->progressProc(1, 10);
    r->progressProc(2, 10);
  });
  ASSERT_EQ(host.displays.size(), 1u);
  const DisplayCapture& shown = host.displays[0];
  EXPECT_EQ(shown.dstRow, 5);
  EXPECT_EQ(shown.dstCol, 6);
  EXPECT_EQ(shown.planes, 3);
  EXPECT_EQ(shown.pixels, (std::vector<uint8_t>{1, 101, 201, 2, 102, 202, 11, 111, 211, 12, 112, 212}));
  EXPECT_EQ(outside, paramErr);
  ASSERT_EQ(host.progress.size(), 2u);
  EXPECT_EQ(host.progress[1].done, 2);
  EXPECT_EQ(host.progress[1].total, 10);
}

// ---- loading modules --------------------------------------------------------------------------

TEST(TestHostLoader, ReportsMissingFilesAndMissingEntryPoints) {
  TestHost host;
  std::string error;
  // Loading a missing file fails with an error naming the path and "file not found". A module
  // without PluginMain also fails and leaves entry null.
  EXPECT_FALSE(LoadModule(host, "no-such-module.8bf", &error));
  EXPECT_NE(error.find("no-such-module.8bf"), std::string::npos);
  EXPECT_NE(error.find("file not found"), std::string::npos);

  EXPECT_FALSE(LoadModule(host, NO_ENTRY_MODULE, &error));
  EXPECT_NE(error.find("no PluginMain export"), std::string::npos) << error;
  EXPECT_EQ(host.entry, nullptr);

  // The fake filter module counts its calls in the data slot, so About and selector 6 leave it at
  // 2, and selector 6 answers filterBadParameters. UnloadModule then clears entry.
  ASSERT_TRUE(LoadModule(host, FAKE_FILTER_MODULE, &error)) << error;
  EXPECT_EQ(CallSelector(host, filterSelectorAbout), noErr);
  EXPECT_EQ(CallSelector(host, 6), filterBadParameters);
  EXPECT_EQ(host.dataSlot, 2);
  EndRun(host);
  UnloadModule(host);
  EXPECT_EQ(host.entry, nullptr);
}

}  // namespace

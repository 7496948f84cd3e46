// Both real modules under a host as strict as real ones: the host masks feathered
// selections itself, memory comes uncleared, the handle table is short, requests are
// clipped, and advanceState fails at any call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/filter_host.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }

struct Product {
  const char* label;
  bool velvetHue;
};
const Product kProducts[] = {{"Velvet Hue", true}, {"Grain Wreck", false}};

// Settings that change every part of the picture, fixed by a replayed action so that
// cached settings from earlier runs play no part.
std::vector<DescriptorItem> ActionFor(const Product& product) {
  if (product.velvetHue)
    return {EnumeratedItem(K("GLUE"), K("GLty"), K("GL01")), IntegerItem(K("0001"), 60),
            IntegerItem(K("0002"), 20), IntegerItem(K("0003"), 70), IntegerItem(K("0004"), 45)};
  return {EnumeratedItem(K("GLUE"), K("GLty"), K("GL01")),
          EnumeratedItem(K("GWky"), K("GWty"), K("GW02")), IntegerItem(K("0003"), 30),
          IntegerItem(K("0004"), 0), IntegerItem(K("0005"), 45), IntegerItem(K("0006"), 25)};
}

// Ramps, a sharp-edged square and noise; float colours reach a little past white.
HostImage TestPicture(int32_t width, int32_t height, int16_t planes, int16_t depth) {
  return RampsPicture(width, height, planes, depth, 4242, 1.05);
}

// A selection in diagonal bands, several in every job: feathered, 0, 64, 128, 160 and
// 255; or hard-edged, 0 and 255 only, where blending by the mask twice changes nothing.
std::vector<uint8_t> BandedMask(int32_t width, int32_t height, bool feathered) {
  const uint8_t featheredValues[] = {0, 64, 128, 160, 255};
  const uint8_t hardValues[] = {0, 255, 255, 0, 255};
  const uint8_t* values = feathered ? featheredValues : hardValues;
  std::vector<uint8_t> mask(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) mask[size_t(y) * width + x] = values[(x / 9 + y / 7) % 5];
  return mask;
}

struct ImageKind {
  int16_t planes, depth;
  bool mask;
};

std::string KindText(const Product& product, const ImageKind& kind) {
  return std::string(product.label) + (kind.planes == 1 ? " grey " : " RGB ") +
         std::to_string(kind.depth) + "-bit" + (kind.mask ? " with a hard-edged selection" : "");
}

// The kinds of image a product is run on: Velvet Hue filters colour images only.
std::vector<ImageKind> KindsFor(const Product& product, const std::vector<ImageKind>& kinds) {
  std::vector<ImageKind> chosen;
  for (const ImageKind& kind : kinds)
    if (kind.planes >= 3 || !product.velvetHue) chosen.push_back(kind);
  return chosen;
}

// The real module of a product in a host of its own.
struct ProductHost {
  TestHost host;
  const Product& product;
  bool loaded = false;

  ProductHost(const Product& product, const HostSettings& settings, HostImage image)
      : product(product) {
    host.settings = settings;
    host.image = std::move(image);
    std::string error;
    loaded = LoadModule(host, ShippedModulePath(TALLOW_MODULE_DIR, product.velvetHue), &error);
    EXPECT_TRUE(loaded) << error;
  }
  ~ProductHost() {
    ForgetPluginState(host);
    UnloadModule(host);
  }
  // One run of the product's action without a dialog; Parameters first when asked.
  RunResult Run(bool callParameters) {
    if (!loaded) return RunResult{};
    host.recordedDescriptor = ActionFor(product);
    host.hasRecordedDescriptor = true;
    host.settings.replayDescriptor = true;
    host.settings.playInfo = plugInDialogSilent;
    return RunFilter(host, {callParameters});
  }
  // Empty when the host saw nothing wrong after a run; else what it saw.
  std::string Trouble() const {
    std::string text;
    for (const std::string& problem : host.problems) text += "problem: " + problem + "\n";
    const size_t leaked = LeakedHandles(host).size();
    if (leaked) text += std::to_string(leaked) + " handles leaked\n";
    if (LiveBufferCount(host)) text += std::to_string(LiveBufferCount(host)) + " host buffers left allocated\n";
    return text;
  }
};

// Compares `got` with expected(x, y, plane) sample by sample: empty when every sample is
// within `tolerance`, else how many are not and the worst of them.
std::string Mismatches(const HostImage& got,
                       const std::function<double(int32_t, int32_t, int16_t)>& expected,
                       double tolerance) {
  int64_t count = 0;
  double worst = -1;
  std::string worstText;
  for (int32_t y = 0; y < got.height; ++y)
    for (int32_t x = 0; x < got.width; ++x)
      for (int16_t p = 0; p < got.planes; ++p) {
        const double want = expected(x, y, p), have = ReadSample(got, x, y, p);
        const double difference = std::fabs(have - want);
        if (!(difference <= tolerance)) {
          ++count;
          if (!(difference <= worst)) {
            worst = difference;
            char line[160];
            std::snprintf(line, sizeof line, "worst at (%d, %d) plane %d: %.6g, expected %.6g", x, y,
                          p, have, want);
            worstText = line;
          }
        }
      }
  if (count == 0) return "";
  return std::to_string(count) + " samples differ by more than " + std::to_string(tolerance) +
         "; " + worstText;
}

std::string DiffersFrom(const HostImage& got, const HostImage& reference) {
  if (got.pixels.size() != reference.pixels.size()) return "images of different sizes";
  return Mismatches(got, [&](int32_t x, int32_t y, int16_t p) { return ReadSample(reference, x, y, p); }, 0);
}

constexpr int32_t kWidth = 211, kHeight = 147;  // 2 × 2 jobs, the last ones partial

// ---- a feathered selection: the host blends, once ------------------------------------------

TEST(StrictHost, FeatheredSelectionIsTheUnmaskedResultBlendedByTheMask) {
  const std::vector<ImageKind> all = {{1, 8, false}, {1, 16, false}, {1, 32, false},
                                      {3, 8, false}, {3, 16, false}, {3, 32, false}};
  for (const Product& product : kProducts) {
    for (const ImageKind& kind : KindsFor(product, all)) {
      SCOPED_TRACE(KindText(product, kind) + " with a feathered selection");
      const HostImage original = TestPicture(kWidth, kHeight, kind.planes, kind.depth);
      ProductHost plain(product, HostSettings{}, original);
      ASSERT_EQ(plain.Run(true).result, noErr);
      const HostImage& unmasked = plain.host.image;

      HostImage selected = original;
      SetSelectionMask(selected, BandedMask(kWidth, kHeight, true));
      ProductHost masked(product, HostSettings{}, selected);
      ASSERT_EQ(masked.Run(true).result, noErr);
      EXPECT_EQ(masked.Trouble(), "");

      const std::vector<uint8_t>& mask = masked.host.image.mask;
      auto blended = [&](int32_t x, int32_t y, int16_t p) {
        const double o = ReadSample(original, x, y, p), r = ReadSample(unmasked, x, y, p);
        return o + mask[size_t(y) * kWidth + x] / 255.0 * (r - o);
      };
      const double tolerance = kind.depth == 32 ? 1e-4 : 1.0;
      EXPECT_EQ(Mismatches(masked.host.image, blended, tolerance), "");
    }
  }
}

// ---- memory the host does not clear --------------------------------------------------------

TEST(StrictHost, UnclearedMemoryGivesTheSamePixels) {
  const std::vector<ImageKind> all = {{3, 8, false}, {3, 8, true}, {1, 16, false}, {3, 32, true}};
  for (const Product& product : kProducts) {
    for (const ImageKind& kind : KindsFor(product, all)) {
      SCOPED_TRACE(KindText(product, kind));
      HostImage image = TestPicture(kWidth, kHeight, kind.planes, kind.depth);
      if (kind.mask) SetSelectionMask(image, BandedMask(kWidth, kHeight, false));
      HostSettings patterned = HostSettings{};
      patterned.fillPattern = true;
      ProductHost cleared(product, HostSettings{}, image);
      ProductHost uncleared(product, patterned, image);
      // A first run with Parameters, then a repeat without, each on the last result.
      for (bool callParameters : {true, false}) {
        SCOPED_TRACE(callParameters ? "first run" : "repeated run");
        ASSERT_EQ(cleared.Run(callParameters).result, noErr);
        const RunResult run = uncleared.Run(callParameters);
        EXPECT_EQ(run.result, noErr);
        EXPECT_EQ(uncleared.Trouble(), "");
        if (run.result == noErr) {
          EXPECT_EQ(DiffersFrom(uncleared.host.image, cleared.host.image), "");
        }
      }
    }
  }
}

// ---- a handle table of seven procedures ----------------------------------------------------

TEST(StrictHost, SevenHandleProceduresAreEnough) {
  struct TableCase {
    const char* name;
    bool noSizeProcs;
  };
  for (const Product& product : kProducts) {
    const HostImage image = TestPicture(kWidth, kHeight, 3, 8);
    ProductHost eight(product, HostSettings{}, image);
    ASSERT_EQ(eight.Run(true).result, noErr);
    for (TableCase c : {TableCase{"7 procedures", false}, TableCase{"7 without the size procedures", true}}) {
      SCOPED_TRACE(std::string(product.label) + ", " + c.name);
      HostSettings settings = HostSettings{};
      settings.numHandleProcs = 7;
      settings.faults.noHandleSizeProcs = c.noSizeProcs;
      ProductHost seven(product, settings, image);
      const RunResult run = seven.Run(true);
      EXPECT_EQ(run.result, noErr);
      EXPECT_EQ(seven.Trouble(), "");
      if (run.result == noErr) {
        EXPECT_EQ(DiffersFrom(seven.host.image, eight.host.image), "");
      }
    }
  }
}

// ---- requests clipped by the host ----------------------------------------------------------

TEST(StrictHost, ClippedRequestsGiveTheSamePixels) {
  const std::vector<ImageKind> all = {{3, 8, false}, {3, 8, true}, {1, 16, false}, {3, 32, false}};
  const VRect filterRect{19, 23, 131, 187};  // inside the image, away from the origin
  for (const Product& product : kProducts) {
    for (const ImageKind& kind : KindsFor(product, all)) {
      HostImage image = TestPicture(kWidth, kHeight, kind.planes, kind.depth);
      if (kind.mask) SetSelectionMask(image, BandedMask(kWidth, kHeight, false));
      HostSettings settings = HostSettings{};
      settings.filterRect = filterRect;
      ProductHost served(product, settings, image);
      ASSERT_EQ(served.Run(true).result, noErr);
      for (RegionClipping clipping : {RegionClipping::filterRect, RegionClipping::image}) {
        SCOPED_TRACE(KindText(product, kind) +
                     (clipping == RegionClipping::filterRect ? ", clipped to the filter rectangle"
                                                             : ", clipped to the image"));
        settings.clipRegions = clipping;
        ProductHost clipped(product, settings, image);
        const RunResult run = clipped.Run(true);
        EXPECT_EQ(run.result, noErr);
        EXPECT_EQ(clipped.Trouble(), "");
        if (run.result == noErr) {
          EXPECT_EQ(DiffersFrom(clipped.host.image, served.host.image), "");
        }
      }
    }
  }
}

// ---- advanceState failing at any call ------------------------------------------------------

TEST(StrictHost, AdvanceStateFailingAtEveryCallInTurn) {
  constexpr OSErr kHostError = paramErr;  // a code the plug-in never makes itself
  for (const Product& product : kProducts) {
    const HostImage image = TestPicture(kWidth, kHeight, 3, 8);
    int32_t calls = 0;
    {
      ProductHost normal(product, HostSettings{}, image);
      RunResult run = normal.Run(true);
      ASSERT_EQ(run.result, noErr);
      calls = run.advanceCalls;
    }
    ASSERT_GT(calls, 0) << product.label;
    for (int32_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(product.label) + ", advanceState call " + std::to_string(n) +
                   " of " + std::to_string(calls) + " fails");
      HostSettings settings = HostSettings{};
      settings.faults.advanceErrorOnCall = n;
      settings.faults.advanceError = kHostError;
      ProductHost failing(product, settings, image);
      EXPECT_EQ(failing.Run(true).result, kHostError);
      EXPECT_EQ(failing.Trouble(), "");
    }
  }
}

// ---- an empty filter rectangle: nothing to do is no failure -------------------------------

// A host result the host would take as "already reported" (a positive code) must never
// come back for an empty rectangle; there is simply nothing to filter.
TEST(StrictHost, AnEmptyFilterRectangleIsNothingToDo) {
  for (const Product& product : kProducts) {
    ProductHost run(product, HostSettings{}, TestPicture(kWidth, kHeight, 3, 8));
    if (!run.loaded) continue;
    const HostImage before = run.host.image;
    BeginRun(run.host);
    // The host's own settings cannot say "empty" (they mean the whole image), so the
    // record is changed as a host with an empty selection would fill it.
    FilterRecord* record = CurrentRecord(run.host);
    record->filterRect = {20, 30, 20, 90};  // no rows
    if (record->bigDocumentData) record->bigDocumentData->filterRect32 = {20, 30, 20, 90};
    EXPECT_EQ(CallSelector(run.host, filterSelectorParameters), noErr) << product.label;
    EXPECT_EQ(CallSelector(run.host, filterSelectorPrepare), noErr) << product.label;
    EXPECT_EQ(CallSelector(run.host, filterSelectorStart), noErr) << product.label;
    EXPECT_EQ(CallSelector(run.host, filterSelectorFinish), noErr) << product.label;
    EndRun(run.host);
    EXPECT_TRUE(run.host.image.pixels == before.pixels) << product.label;
    EXPECT_EQ(run.Trouble(), "") << product.label;
  }
}

// ---- progress: one bar over the whole run ---------------------------------------------------

// The host's progress bar only moves forward, from the first report to the last, even
// where a product prepares whole-image data before its render's jobs.
TEST(StrictHost, ProgressOnlyGoesForward) {
  for (const Product& product : kProducts) {
    ProductHost run(product, HostSettings{}, TestPicture(700, 500, 3, 8));
    ASSERT_EQ(run.Run(true).result, noErr) << product.label;
    const std::vector<ProgressCall>& calls = run.host.progress;
    ASSERT_FALSE(calls.empty()) << product.label;
    for (size_t i = 1; i < calls.size(); ++i) {
      const double before = double(calls[i - 1].done) / calls[i - 1].total;
      const double now = double(calls[i].done) / calls[i].total;
      EXPECT_GE(now, before) << product.label << ": report " << i << " went from "
                             << calls[i - 1].done << "/" << calls[i - 1].total << " to "
                             << calls[i].done << "/" << calls[i].total;
    }
  }
}

}  // namespace

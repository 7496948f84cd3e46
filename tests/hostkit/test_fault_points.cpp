// Fault injection over whole runs of both real modules: one clean run counts the
// failure points (every handle and buffer allocation, every host callback that can
// fail), then each point is failed in a run of its own. The plug-in must not crash,
// must give back every handle, buffer and descriptor session (the sanitizer build's
// leak check covers its own memory), must answer the host with an error unless it can
// do without what failed, and must leave the picture as it was or filtered whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostkit/filter_host.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }

struct ProductRun {
  const char* name;
  bool velvetHue;
  std::vector<DescriptorItem> action;  // values away from the defaults, so a run shows
};

void PrintTo(const ProductRun& product, std::ostream* out) { *out << product.name; }

const ProductRun kProducts[] = {
    {"Velvet Hue", true,
     {EnumeratedItem(K("GLUE"), K("GLty"), K("GL09")), IntegerItem(K("0001"), 80),
      IntegerItem(K("0002"), 20), IntegerItem(K("0003"), 90), IntegerItem(K("0004"), 35),
      IntegerItem(K("0009"), 60)}},
    {"Grain Wreck", false,
     {EnumeratedItem(K("GLUE"), K("GLty"), K("GL01")), EnumeratedItem(K("GWky"), K("GWty"), K("GW02")),
      IntegerItem(K("0003"), 30), IntegerItem(K("0004"), 20), IntegerItem(K("0005"), 45),
      IntegerItem(K("0006"), 25)}},
};

// Reading the recorded values is the one thing a run can do without: the settings it
// could not read keep their defaults, and it records what it used.
bool ReadsTheAction(const std::string& point) {
  return point == "openReadDescriptorProc" || point == "descriptor read" ||
         point == "closeReadDescriptorProc";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class FaultPoints : public ::testing::TestWithParam<ProductRun> {
 protected:
  void SetUp() override {
    ForgetCachedSettings();
    std::string error;
    ASSERT_TRUE(LoadModule(host, ShippedModulePath(TALLOW_MODULE_DIR, GetParam().velvetHue), &error))
        << error;
  }
  void TearDown() override {
    ForgetPluginState(host);
    UnloadModule(host);
  }

  // Each run starts as the filter's first: the host holds no handles for it, so every
  // run meets the same points (the settings and state handles are made in each).
  RunResult Run(const std::vector<DescriptorItem>& action, int32_t failPoint) {
    ForgetPluginState(host);
    host.image = original;
    host.settings.faults.failPoint = failPoint;
    ClearObservations(host);
    buffersBefore = LiveBufferCount(host);
    return RunRecordedAction(host, action);
  }

  // The picture a clean run makes from these recorded values.
  std::vector<uint8_t> CleanPicture(const std::vector<DescriptorItem>& action) {
    const RunResult run = Run(action, 0);
    EXPECT_EQ(run.result, noErr);
    return host.image.pixels;
  }

  TestHost host;
  size_t buffersBefore = 0;
  // Small enough for one tile, so a whole run takes milliseconds.
  const HostImage original = RampsPicture(13, 9, 3, 8, 4242);
};

TEST_P(FaultPoints, EachFailureAloneIsSurvivedAndReported) {
  const ProductRun& product = GetParam();
  const std::vector<uint8_t> filtered = CleanPicture(product.action);
  ASSERT_NE(filtered, original.pixels) << "the action must change the picture";
  const size_t pointCount = host.failPoints.size();
  ASSERT_GT(pointCount, 0u);

  int failedRuns = 0;
  for (size_t point = 1; point <= pointCount; ++point) {
    const RunResult run = Run(product.action, int32_t(point));
    // Abort checks depend on time: a run may meet fewer points than the clean one did.
    if (host.failPoints.size() < point) continue;
    const std::string failed = host.failPoints[point - 1];
    SCOPED_TRACE(std::string(product.name) + ": point " + std::to_string(point) + " of " +
                 std::to_string(pointCount) + ", " + failed + " fails");
    EXPECT_TRUE(host.problems.empty()) << Joined(host.problems);
    EXPECT_TRUE(LeakedHandles(host).empty()) << LeakedHandles(host).size() << " handle(s) left";
    EXPECT_EQ(LiveBufferCount(host), buffersBefore) << "host buffers left allocated";
    if (run.result != noErr) {
      ++failedRuns;
      EXPECT_TRUE(host.image.pixels == original.pixels || host.image.pixels == filtered)
          << "a failed run left a half-filtered picture (result " << run.result << ")";
      continue;
    }
    if (!ReadsTheAction(failed)) {
      EXPECT_EQ(host.image.pixels, filtered) << "the run succeeded without filtering the picture";
      continue;
    }
    // It did without some recorded value: the picture is whole for what it recorded.
    const std::vector<uint8_t> made = host.image.pixels;
    const std::vector<DescriptorItem> used = host.recordedDescriptor;
    EXPECT_EQ(made, CleanPicture(used));
  }
  // Allocations, locks, advanceState and cancel cannot be done without.
  EXPECT_GT(failedRuns, 0);
  // Nothing a failure left behind changes the next clean run.
  EXPECT_EQ(CleanPicture(product.action), filtered);
  EXPECT_TRUE(host.problems.empty()) << Joined(host.problems);
}

INSTANTIATE_TEST_SUITE_P(BothProducts, FaultPoints, ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<ProductRun>& info) {
                           return std::string(info.param.velvetHue ? "VelvetHue" : "GrainWreck");
                         });

}  // namespace

// The shipped Velvet Hue module hosted through the host kit alone, as another program
// (not filterhost) would: loaded from its file, run over a small in-memory image with a
// selection, its values passed in a descriptor and read back from the one it records,
// progress and abort seen through the hooks; and files that are no module refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/hostkit.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t K(const char (&s)[5]) { return FourCC(s); }

std::string VelvetHuePath() {
#if defined(_WIN32)
  std::string path = std::string(TALLOW_MODULE_DIR) +
                     (sizeof(void*) == 4 ? "/Velvet Hue-168 32bit.8bf" : "/Velvet Hue-168 64bit.8bf");
  if (path[0] == '/') path = "Z:" + path;  // under Wine
  return path;
#else
  return std::string(TALLOW_MODULE_DIR) + "/Velvet Hue-168.so";
#endif
}

// Values by scripting key: gamma, hue, saturation, luminance; glue normal.
std::vector<DescriptorItem> Action(int32_t gamma, int32_t hue, int32_t saturation,
                                   int32_t luminance) {
  return {EnumeratedItem(K("GLUE"), K("GLty"), K("GL01")), IntegerItem(K("0001"), gamma),
          IntegerItem(K("0002"), hue), IntegerItem(K("0003"), saturation),
          IntegerItem(K("0004"), luminance)};
}

// 7 x 5 RGB, every pixel different, no two channels alike: a swapped axis, channel or
// row shows.
HostImage SmallPicture() {
  HostImage image = MakeHostImage(7, 5, 3, 8);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      WriteSample(image, x, y, 0, 20 + 30 * x);
      WriteSample(image, x, y, 1, 200 - 35 * y);
      WriteSample(image, x, y, 2, 40 + 9 * x + 17 * y);
    }
  return image;
}

struct Observed {
  int progressCalls = 0;
  int abortChecks = 0;
  int cancelAtCheck = -1;  // the abort hook answers "cancel" from this check on
};

void OnProgress(void* context, int32_t done, int32_t total) {
  static_cast<Observed*>(context)->progressCalls++;
}

bool OnAbortCheck(void* context) {
  Observed& seen = *static_cast<Observed*>(context);
  ++seen.abortChecks;
  return seen.cancelAtCheck >= 0 && seen.abortChecks > seen.cancelAtCheck;
}

class KitWithVelvetHue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadModule(host, VelvetHuePath(), &error)) << error;
    host.settings.progressObserver = OnProgress;
    host.settings.abortObserver = OnAbortCheck;
    host.settings.observerContext = &seen;
  }
  void TearDown() override {
    ForgetPluginState(host);
    UnloadModule(host);
  }
  TestHost host;
  Observed seen;
};

TEST_F(KitWithVelvetHue, NeutralValuesGiveTheImageBackAndAreRecorded) {
  host.image = SmallPicture();
  const std::vector<uint8_t> before = host.image.pixels;
  const RunResult run = RunWithDescriptor(host, Action(50, 50, 50, 50));
  ASSERT_EQ(run.result, noErr);
  EXPECT_FALSE(run.parametersCalled);
  EXPECT_TRUE(host.image.pixels == before);
  EXPECT_TRUE(host.problems.empty()) << host.problems.front();
  EXPECT_TRUE(LeakedHandles(host).empty());

  // What the plug-in recorded at Finish: the values it was given.
  ASSERT_TRUE(host.hasRecordedDescriptor);
  for (auto [key, value] : {std::pair{K("0001"), 50}, {K("0002"), 50}, {K("0003"), 50},
                            {K("0004"), 50}}) {
    const DescriptorItem* item = FindDescriptorItem(host.recordedDescriptor, key);
    ASSERT_NE(item, nullptr) << FourCCText(key);
    EXPECT_EQ(item->integer, value) << FourCCText(key);
  }
}

TEST_F(KitWithVelvetHue, SelectedPixelsAloneTurnBlackAndWhite) {
  // Luminance 0 makes black and 100 white whatever the colour; the selection is the
  // top-left 3 x 2 corner and one lone pixel, so a mirrored or transposed mask shows.
  for (auto [luminance, expected] : {std::pair{0, 0.0}, {100, 255.0}}) {
    host.image = SmallPicture();
    std::vector<uint8_t> mask(7 * 5, 0);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) mask[size_t(y) * 7 + x] = 255;
    mask[size_t(4) * 7 + 5] = 255;
    SetSelectionMask(host.image, mask);
    const HostImage before = host.image;
    ASSERT_EQ(RunWithDescriptor(host, Action(50, 50, 50, luminance)).result, noErr);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        for (int16_t p = 0; p < 3; ++p) {
          const bool selected = mask[size_t(y) * 7 + x] == 255;
          EXPECT_EQ(ReadSample(host.image, x, y, p), selected ? expected : ReadSample(before, x, y, p))
              << "luminance " << luminance << " at " << x << "," << y << " plane " << p;
        }
  }
}

TEST_F(KitWithVelvetHue, HooksSeeProgressAndCanCancel) {
  // Wide enough for several jobs, so that there is progress to report and abort checks
  // between them.
  host.image = MakeHostImage(700, 300, 3, 8);
  ASSERT_EQ(RunWithDescriptor(host, Action(50, 20, 50, 50)).result, noErr);
  EXPECT_GT(seen.progressCalls, 0);
  EXPECT_GT(seen.abortChecks, 0);

  seen = Observed{};
  seen.cancelAtCheck = 0;
  host.image = MakeHostImage(700, 300, 3, 8);
  const RunResult cancelled = RunWithDescriptor(host, Action(50, 20, 50, 50));
  EXPECT_EQ(cancelled.result, userCanceledErr);
  EXPECT_TRUE(LeakedHandles(host).empty());
  EXPECT_EQ(LiveBufferCount(host), 0u);
}

TEST(KitLoading, FilesThatAreNoModuleGiveAnError) {
  char folder[kPathMax];
  ASSERT_GT(PlatformTempFolder(folder, sizeof folder), 0u);
  const std::string garbage = std::string(folder) + "kit-not-a-module.so";
  {
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("these bytes are no module", f);
    std::fclose(f);
  }
  for (const std::string& path : {std::string("no such folder/none.so"), garbage, std::string(folder)}) {
    TestHost host;
    std::string error;
    EXPECT_FALSE(LoadModule(host, path, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(host.entry, nullptr);
    // Running without a module is refused, not a crash.
    host.image = MakeHostImage(4, 4, 3, 8);
    EXPECT_NE(RunWithDescriptor(host, Action(50, 50, 50, 50)).result, noErr);
  }
  PlatformFileDelete(garbage.c_str());

  ModuleInfo info;
  std::string error;
  EXPECT_FALSE(DescribeModuleFile(garbage + ".missing", &info, &error));
  EXPECT_FALSE(error.empty());
}

TEST(KitLoading, DescribesTheModuleFileWithoutLoadingIt) {
  ModuleInfo info;
  std::string error;
  ASSERT_TRUE(DescribeModuleFile(VelvetHuePath(), &info, &error)) << error;
  std::string text = FormatModuleInfoText(info);
  EXPECT_NE(text.find("Velvet Hue..."), std::string::npos) << text;
}

}  // namespace

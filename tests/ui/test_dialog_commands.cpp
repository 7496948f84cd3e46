// The dialog's command layer without a window: the value reader's parsing and clamping,
// the undo classification, the snapshot's fields, and the memory-dot map's rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "presets/memory_dots.h"
#include "presets/temp_files.h"
#include "presets/undo.h"
#include "render/state_record.h"
#include "settings/settings_record.h"
#include "ui/catalogue_commands.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_mouse.h"
#include "ui/dialog_table.h"

namespace {

// Remembers edit texts and list selections; everything else is ignored.
struct RecordingView : DialogView {
  std::map<int, std::string> edits;
  std::map<int, int> selections;
  int timerKills = 0;
  int paints = 0;
  std::function<void()> insideBox;  // what the window system does while a box is open
  void PaintControl(int) override { ++paints; }
  void PaintPreview() override {}
  void EnableControl(int, bool) override {}
  void SetButtonText(int, const char*) override {}
  void ReadEditText(int id, char* text, size_t capacity) override {
    std::snprintf(text, capacity, "%s", edits[id].c_str());
  }
  void WriteEditText(int id, const char* text) override { edits[id] = text; }
  void FillList(int, const char* const*, int) override {}
  void SelectListEntry(int id, int index) override { selections[id] = index; }
  int SelectedListEntry(int id) override { return selections.count(id) ? selections[id] : -1; }
  std::vector<std::string> fileAnswers;  // answered in turn; none left is a cancel
  bool ChooseFile(const FileRequest&, char* path, size_t capacity) override {
    if (fileAnswers.empty()) return false;
    std::snprintf(path, capacity, "%s", fileAnswers.front().c_str());
    fileAnswers.erase(fileAnswers.begin());
    return true;
  }
  void OpenDocument(const char* path) override { shown.push_back(path); }
  std::vector<std::string> progressTitles;
  std::vector<double> progressShown;
  bool progressOpen = false;
  std::function<bool()> duringProgress;  // what the user does meanwhile; false stops
  void BeginProgress(const char* title) override {
    progressTitles.push_back(title);
    progressOpen = true;
  }
  bool UpdateProgress(double fraction) override {
    progressShown.push_back(fraction);
    return duringProgress ? duringProgress() : true;
  }
  void EndProgress() override { progressOpen = false; }
  void StartTimer(int, int) override {}
  void KillTimer(int) override { ++timerKills; }
  void SetCursor(int) override {}
  void CaptureMouse(bool) override {}
  // What a window system's queue would deliver next: moves and clicks.
  std::vector<std::pair<int, int>> postedMoves;
  std::vector<int> postedCommands;
  void PostMouseMove(int x, int y) override { postedMoves.push_back({x, y}); }
  void PostCommand(int id) override { postedCommands.push_back(id); }
  void OpenUrl(const char*) override {}
  void ShowAboutBox() override {}
  void ShowInfoBox() override {
    if (insideBox) insideBox();
  }
  void ReportProblem(const char*) override {}
  int dialogEnds = 0;
  std::vector<std::string> shown;
  void EndDialog(int) override { ++dialogEnds; }
};

struct DialogTest : ::testing::Test {
  SettingsRecord settings;
  StateRecord state;
  RecordingView view;
  void SetUp() override {
    std::memset(static_cast<void*>(&settings), 0, sizeof settings);
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    gSettings = &settings;
    gState = &state;
    for (int32_t& kept : gMemoryDots.kept) kept = 0;
    for (int16_t& dot : gMemoryDots.state) dot = kDotEmpty;
    for (uint8_t& enabled : state.controlEnabled) enabled = 1;
    settings.trackingControlId = -1;
  }
  // A press and what the queue delivers after it.
  void Press(int x, int y, bool right = false) {
    DialogMouseDown(&view, x, y, right, false);
    Deliver();
  }
  void Deliver() {
    const auto moves = view.postedMoves;
    view.postedMoves.clear();
    for (const auto& move : moves) DialogMouseMove(&view, move.first, move.second);
  }
  void TearDown() override {
    gFilterRecord = nullptr;
    gSettings = nullptr;
    gState = nullptr;
  }
};

TEST_F(DialogTest, SliderBoxesReadTheirLeadingNumberClampedToTheRange) {
  const int hueSlider = 31, hueBox = 8;
  struct Case {
    const char* typed;
    double value;
    const char* textAfter;  // rewritten only when clamping changed the number
  };
  const Case kCases[] = {
      {"55", 55, "55"},     {"150", 100, "100"}, {"-3", 0, "0"},     {"abc", 0, "abc"},
      {"12abc", 12, "12abc"}, {"  7.9", 7.9, "  7.9"}, {"1e1", 10, "1e1"}, {"", 0, ""},
  };
  for (const Case& c : kCases) {
    view.edits[hueBox] = c.typed;
    EXPECT_DOUBLE_EQ(GetControlValue(&view, hueSlider), c.value) << c.typed;
    EXPECT_EQ(view.edits[hueBox], c.textAfter) << c.typed;
  }
  // The settings take the truncated value.
  view.edits[hueBox] = "7.9";
  ControlsToSettings(&view);
  EXPECT_EQ(settings.hue, 7);
}

TEST_F(DialogTest, WritingAValueSetsTheBoxWithoutStartingTheTimer) {
  settings.gamma = 42;
  settings.glueMode = 17;
  SettingsToControls(&view);
  EXPECT_EQ(view.edits[28], "42");
  EXPECT_EQ(gDialogControls.value[12], 42);
  EXPECT_EQ(view.selections[kIdGlueList], 16);
  EXPECT_GT(view.timerKills, 0);
}

TEST_F(DialogTest, UndoKindsFollowTheCommand) {
  struct Case {
    int command;
    UndoKind kind;
  };
  const Case kCases[] = {
      {kIdOk, kUndoNone},        {kIdCancel, kUndoNone},      {kIdSave, kUndoNone},
      {kIdZoomIn, kUndoNone},    {kIdZoomOut, kUndoNone},     {kIdZoom100, kUndoNone},
      {kIdUndo, kUndoNone},      {106, kUndoNone},            {kIdLoad, kUndoMemoryAndFile},
      {kIdTimerCommand, kUndoMemory}, {kIdRandomize, kUndoMemory}, {kIdReset, kUndoMemory},
      {4, kUndoMemory},          {75, kUndoMemory},           {kIdGlueList, kUndoMemory},
      {31, kUndoMemory},         {kIdLogo, kUndoNone},        {kIdSettingsName, kUndoNone},
      {kIdPreview, kUndoNone},   {199, kUndoNone},
  };
  for (const Case& c : kCases) EXPECT_EQ(UndoKindOf(c.command), c.kind) << c.command;

  // A dot counts by its state after the click: filled (loaded or stored) pushes with a
  // file unless Control was held; a dot just cleared pushes nothing. The well pushes
  // only while it shows a dot.
  gMemoryDots.state[4] = kDotSelected;
  EXPECT_EQ(UndoKindOf(kIdFirstDot + 4), kUndoMemoryAndFile);
  state.ctrlDown = 1;
  EXPECT_EQ(UndoKindOf(kIdFirstDot + 4), kUndoNone);
  state.ctrlDown = 0;
  gMemoryDots.state[4] = kDotEmpty;
  EXPECT_EQ(UndoKindOf(kIdFirstDot + 4), kUndoNone);
  gMemoryDots.previewDot = -1;
  EXPECT_EQ(UndoKindOf(kIdDotWell), kUndoNone);
  gMemoryDots.previewDot = 3;
  EXPECT_EQ(UndoKindOf(kIdDotWell), kUndoMemoryAndFile);
}

TEST_F(DialogTest, ControlTableAnswersBothIdsOfASliderPair) {
  const ControlDescriptor slider = DescribeControl(31), box = DescribeControl(8);
  EXPECT_EQ(slider.kind, kKindSlider);
  EXPECT_EQ(slider.role, 0);
  EXPECT_EQ(box.role, 2);
  EXPECT_EQ(box.primaryId, 31);
  EXPECT_EQ(slider.editId, 8);
  EXPECT_EQ(KindOf(8), kKindSliderEdit);
  EXPECT_EQ(KindOf(130), kKindMemoryDot);
  EXPECT_EQ(KindOf(0x8000 | 31), kKindNone);
  EXPECT_EQ(DescribeControl(0x8000 | 31).maxValue, 100);
  EXPECT_STREQ(LabelName(14), "Hue");
  EXPECT_STREQ(LabelName(16), "Lightness");
  EXPECT_STREQ(LabelName(3), "-undef string-");
}

TEST_F(DialogTest, SnapshotsCarryNameGlueParametersAndSparesButNotSpareInt9OrReals) {
  std::strcpy(settings.settingsName, "before");
  settings.glueMode = 9;
  settings.hue = 12;
  settings.vibrance = 70;
  settings.spareInt2 = 5;
  settings.spareInt9 = 6;
  settings.spareReal1 = 1.5f;
  settings.spareWords[5] = 65535;
  SettingsSnapshot snapshot;
  SnapshotStore(settings, &snapshot);
  std::strcpy(settings.settingsName, "after");
  settings.glueMode = settings.hue = settings.vibrance = settings.spareInt2 = 0;
  settings.spareInt9 = 60;
  settings.spareReal1 = 2.5f;
  settings.spareWords[5] = 0;
  SnapshotRestore(snapshot, &settings);
  EXPECT_STREQ(settings.settingsName, "before");
  EXPECT_EQ(settings.glueMode, 9);
  EXPECT_EQ(settings.hue, 12);
  EXPECT_EQ(settings.vibrance, 70);
  EXPECT_EQ(settings.spareInt2, 5);
  EXPECT_EQ(settings.spareWords[5], 65535);
  EXPECT_EQ(settings.spareInt9, 60);
  EXPECT_EQ(settings.spareReal1, 2.5f);
}

// The map file: written only in a run that read it, a short file taken as no map.
TEST_F(DialogTest, DotMapKeepsTheKeptFlagsAndIgnoresShortFiles) {
  char path[kPathMax];
  ASSERT_TRUE(DotMapPath(path, sizeof path));
  PlatformFileDelete(path);

  gMemoryDots.kept[3] = 1;
  WriteDotMap();  // no read in this run: nothing written
  EXPECT_FALSE(PlatformFileExists(path));

  ReadDotMap();  // no file: all cleared
  EXPECT_EQ(gMemoryDots.kept[3], 0);
  gMemoryDots.kept[3] = 1;
  gMemoryDots.kept[24] = 1;
  WriteDotMap();
  gMemoryDots.kept[3] = gMemoryDots.kept[24] = 0;
  ReadDotMap();
  EXPECT_EQ(gMemoryDots.kept[3], 1);
  EXPECT_EQ(gMemoryDots.kept[24], 1);
  EXPECT_EQ(gMemoryDots.kept[0], 0);

  std::FILE* shortMap = std::fopen(path, "wb");
  ASSERT_NE(shortMap, nullptr);
  const unsigned char partial[10] = {0, 0, 0, 193, 0, 0, 0, 1, 0, 0};
  std::fwrite(partial, 1, sizeof partial, shortMap);
  std::fclose(shortMap);
  ReadDotMap();
  for (int32_t kept : gMemoryDots.kept) EXPECT_EQ(kept, 0);
}

// Another run's changes written to the map after this run read it survive this run's
// write: only the flags this run changed are its own to write.
TEST_F(DialogTest, DotMapMergesWhatOtherRunsChangedMeanwhile) {
  char path[kPathMax];
  ASSERT_TRUE(DotMapPath(path, sizeof path));
  auto writeMap = [&](std::initializer_list<int> keptDots) {
    unsigned char map[104] = {0, 0, 0, 193};
    for (int dot : keptDots) map[4 + 4 * dot + 3] = 1;
    std::FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(map, 1, sizeof map, file);
    std::fclose(file);
  };
  writeMap({1, 7});
  ReadDotMap();
  gMemoryDots.kept[3] = 1;  // this run keeps dot 4 and clears dot 2
  gMemoryDots.kept[1] = 0;
  writeMap({1, 9});  // meanwhile another run kept dot 10 and cleared dot 8
  WriteDotMap();
  ReadDotMap();
  for (int dot = 0; dot < kMemoryDotCount; ++dot)
    EXPECT_EQ(gMemoryDots.kept[dot], dot == 3 || dot == 9 ? 1 : 0) << dot;
  PlatformFileDelete(path);
}

// Each run has undo files of its own (the process and the run in their names), and
// removes them at its end.
TEST_F(DialogTest, UndoFilesBelongToOneRunAndGoAtItsEnd) {
  ClearUndo(&state);
  char first[kPathMax], second[kPathMax], other[kPathMax];
  ASSERT_TRUE(UndoFilePath(0, first, sizeof first));
  ASSERT_TRUE(UndoFilePath(1, other, sizeof other));
  EXPECT_STRNE(first, other);
  EXPECT_NE(std::string(first).find(" " + std::to_string(PlatformProcessId()) + "."),
            std::string::npos) << first;
  settings.hue = 20;
  PushUndo(&settings, &state, true);
  settings.hue = 40;
  PushUndo(&settings, &state, true);
  EXPECT_TRUE(PlatformFileExists(first));
  EXPECT_TRUE(PlatformFileExists(other));
  RemoveUndoFiles();
  EXPECT_FALSE(PlatformFileExists(first));
  EXPECT_FALSE(PlatformFileExists(other));
  ClearUndo(&state);  // the next run in the same process
  ASSERT_TRUE(UndoFilePath(0, second, sizeof second));
  EXPECT_STRNE(first, second);
}

// A map whose flags are not all 0 or 1 is not ours: none of it is taken, so no dot is
// left both unfilled and closed to the opening settings.
TEST_F(DialogTest, DotMapWithAFlagOtherThanZeroOrOneIsTakenAsNoMap) {
  char path[kPathMax];
  ASSERT_TRUE(DotMapPath(path, sizeof path));
  const struct {
    int dot;
    int32_t flag;
  } kOddFlags[] = {{0, 2}, {12, -1}, {23, 0x41000000}, {24, INT32_MIN}};
  for (const auto& odd : kOddFlags) {
    SCOPED_TRACE(odd.flag);
    unsigned char map[104] = {0, 0, 0, 193};
    map[4 + 4 * 3 + 3] = 1;  // dot 3 kept, as a real map would say
    for (int byte = 0; byte < 4; ++byte)
      map[4 + 4 * odd.dot + byte] = static_cast<unsigned char>(uint32_t(odd.flag) >> (24 - 8 * byte));
    std::FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(map, 1, sizeof map, file);
    std::fclose(file);
    ReadDotMap();
    for (int32_t kept : gMemoryDots.kept) EXPECT_EQ(kept, 0);
  }
  PlatformFileDelete(path);
}

#if !defined(_WIN32)
// Windows takes its folder from the system; the names are the same there.
TEST(StateFiles, NamesCarryTheProductAndFollowTheStateFolder) {
  const char* before = std::getenv("TALLOW_STATE_DIR");
  const std::string saved = before ? before : "";
  const std::string folder = saved + "/named here";
  setenv("TALLOW_STATE_DIR", folder.c_str(), 1);
  char path[kPathMax];
  ASSERT_TRUE(CachedSettingsPath(path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/Velvet Hue cached settings D");
  ASSERT_TRUE(UndoFilePath(1, path, sizeof path));
  EXPECT_EQ(std::string(path).rfind(folder + "/Velvet Hue undo ", 0), 0u) << path;
  ASSERT_TRUE(DotFilePath(4, path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/Velvet Hue A memory dot 4.q04");
  ASSERT_TRUE(DotMapPath(path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/Velvet Hue memdot map 3");
  // A folder that leaves no room for the name gives no path rather than a cut one.
  setenv("TALLOW_STATE_DIR", (saved + "/" + std::string(240, 'x')).c_str(), 1);
  EXPECT_FALSE(CachedSettingsPath(path, sizeof path));
  EXPECT_STREQ(path, "");
  if (before) setenv("TALLOW_STATE_DIR", saved.c_str(), 1); else unsetenv("TALLOW_STATE_DIR");
}

// Whatever another user (or a stray link) put under a state file's name is neither
// waited on, read, nor written through: the run keeps nothing there and goes on at once.
TEST_F(DialogTest, PlantedStateFilesAreNeitherReadNorReplaced) {
  char map[kPathMax], cached[kPathMax], dot[kPathMax];
  ASSERT_TRUE(DotMapPath(map, sizeof map));
  ASSERT_TRUE(CachedSettingsPath(cached, sizeof cached));
  ASSERT_TRUE(DotFilePath(6, dot, sizeof dot));
  const std::string elsewhere = std::string(dot) + ".elsewhere";
  ASSERT_EQ(mkfifo(map, 0666), 0);
  ASSERT_EQ(mkfifo(cached, 0666), 0);
  {
    std::FILE* target = std::fopen(elsewhere.c_str(), "wb");
    ASSERT_NE(target, nullptr);
    std::fputs("someone else's file", target);
    std::fclose(target);
  }
  ASSERT_EQ(symlink(elsewhere.c_str(), dot), 0);
  alarm(20);  // a hang in open() ends the test instead of blocking it
  gMemoryDots.kept[3] = 1;
  ReadDotMap();
  EXPECT_EQ(gMemoryDots.kept[3], 0);
  gMemoryDots.kept[3] = 1;
  WriteDotMap();
  settings.hue = 17;
  LoadCachedSettings(&settings, &state);
  SaveCachedSettings(&settings, &state);
  EXPECT_FALSE(StoreDot(6, &settings, &state));
  alarm(0);
  EXPECT_EQ(settings.hue, 17);
  struct stat info;
  ASSERT_EQ(lstat(map, &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(lstat(cached, &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(lstat(dot, &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  char text[64] = {};
  std::FILE* target = std::fopen(elsewhere.c_str(), "rb");
  ASSERT_NE(target, nullptr);
  EXPECT_GT(std::fread(text, 1, sizeof text - 1, target), 0u);
  std::fclose(target);
  EXPECT_STREQ(text, "someone else's file");
  for (const std::string& path : {std::string(map), std::string(cached), std::string(dot), elsewhere})
    unlink(path.c_str());
}
#endif

TEST_F(DialogTest, LayoutMovesButtonsOutwardAndPlacesNothingBeyondTheTable) {
  struct Case {
    int id;
    ClientRect rect;
  };
  const Case kCases[] = {
      {0, {0, 0, 809, 474}},           // the client area
      {kIdOk, {730, 427, 792, 458}},   // a dialog button reaches 2 pixels out
      {kIdZoom100, {606, 332, 641, 352}},  // the percentage button 2 more up
      {kIdSave, {175, 320, 237, 351}},  // an icon button
      {30, {30, 34, 87, 51}},           // a label stays
      {kIdFirstDot, {301, 321, 313, 333}},
      {146, {0, 0, 0, 0}},              // beyond Velvet Hue's table
      {200, {0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    const ClientRect r = LayoutRect(c.id);
    EXPECT_EQ(r.left, c.rect.left) << c.id;
    EXPECT_EQ(r.top, c.rect.top) << c.id;
    EXPECT_EQ(r.right, c.rect.right) << c.id;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.id;
  }
}

TEST_F(DialogTest, SliderTakesTheValueUnderThePressAndClampsBeyondItsEnds) {
  const int hue = 31;
  const ClientRect track = LayoutRect(hue);
  const int y = (track.top + track.bottom) / 2;
  // Every value has a press point that gives exactly it.
  for (int value = 0; value <= 100; ++value) {
    Press(SliderPressX(track, value, 0, 100), y);
    EXPECT_EQ(gDialogControls.value[hue], value);
    DialogMouseUp(&view, 0, 0);
  }
  Press(track.left, y);  // the far left
  EXPECT_EQ(gDialogControls.value[hue], 0);
  DialogMouseMove(&view, track.right + 40, y);  // dragged right of the end
  EXPECT_EQ(gDialogControls.value[hue], 100);
  EXPECT_EQ(view.edits[8], "100");
  DialogMouseUp(&view, track.right + 40, y);
  EXPECT_EQ(settings.hue, 100);  // committed on release
  EXPECT_EQ(settings.trackingControlId, -1);
  // The thumb sits where a press lands for the same value.
  EXPECT_EQ(SliderThumbLeft(track, 0, 0, 100), track.left + 1);
  EXPECT_EQ(SliderThumbLeft(track, 100, 0, 100), track.left + 1 + track.Width() - 15);
}

TEST_F(DialogTest, DotsLookPressedWhileHeldInsideAndClickOnRelease) {
  const int dot = kIdFirstDot + 3;
  const ClientRect r = LayoutRect(dot);
  Press(r.left + 5, r.top + 5);
  EXPECT_EQ(gDialogControls.value[dot] & 2, 2);
  DialogMouseMove(&view, r.right + 10, r.top + 5);  // left the dot
  EXPECT_EQ(gDialogControls.value[dot] & 2, 0);
  DialogMouseMove(&view, r.left + 1, r.top + 1);
  EXPECT_EQ(gDialogControls.value[dot] & 2, 2);
  DialogMouseUp(&view, r.left + 1, r.top + 1);
  EXPECT_EQ(gDialogControls.value[dot] & 2, 0);
  EXPECT_EQ(view.postedCommands, std::vector<int>{dot});

  // The logo clicks on release wherever the mouse went; a disabled control is not hit.
  view.postedCommands.clear();
  const ClientRect logo = LayoutRect(kIdLogo);
  Press(logo.left + 3, logo.top + 3);
  DialogMouseUp(&view, 700, 20);
  EXPECT_EQ(view.postedCommands, std::vector<int>{kIdLogo});
  state.controlEnabled[kIdLogo] = 0;
  EXPECT_EQ(HitTestControl(logo.left + 3, logo.top + 3), -1);
  EXPECT_EQ(HitTestControl(LayoutRect(kIdPreview).left + 9, LayoutRect(kIdPreview).top + 9), kIdPreview);
  // A right press on a dot is a right click.
  Press(r.left + 5, r.top + 5, true);
  EXPECT_EQ(state.rightButtonDown, 1);
}

TEST_F(DialogTest, SettleTimerWaitsWhileACommandsBoxIsOpen) {
  FilterRecord record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  gFilterRecord = &record;  // a host that cannot preview
  const int hueBox = 8;
  view.edits[hueBox] = "77";
  DialogNotify(&view, hueBox, kNotifyEditChanged);
  // A box's own message loop hands the dialog its timer: nothing may happen there.
  int killsInside = -1, paintsInside = -1, undoInside = -1;
  view.insideBox = [&] {
    const int kills = view.timerKills, paints = view.paints, undo = state.undoCurrent;
    DialogSettleTimerFired(&view);
    killsInside = view.timerKills - kills;
    paintsInside = view.paints - paints;
    undoInside = state.undoCurrent != undo;
  };
  DialogNotify(&view, 76, kNotifyClick);  // Velvet Hue's Info button
  EXPECT_EQ(killsInside, 0);
  EXPECT_EQ(paintsInside, 0);
  EXPECT_EQ(undoInside, 0);
  // The click committed what was typed before the box opened.
  EXPECT_EQ(settings.hue, 77);
  // Outside a command the timer commits as before.
  view.insideBox = nullptr;
  view.edits[hueBox] = "12";
  DialogNotify(&view, hueBox, kNotifyEditChanged);
  DialogSettleTimerFired(&view);
  EXPECT_EQ(settings.hue, 12);
}

TEST_F(DialogTest, PresetsPageShowsProgressIgnoresOkMeanwhileAndStopsWhenAsked) {
  FilterRecord record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  gFilterRecord = &record;
  // A folder of three presets (their contents do not matter: the page then shows blanks).
  const std::filesystem::path folderPath = std::filesystem::temp_directory_path() /
                                           ("tallowmere-walk-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folderPath);
  const std::string dir = folderPath.string() + "/";
  for (const char* name : {"a.q04", "b.q04", "c.q04"}) {
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  struct Case {
    int stopBefore;  // the update that answers "stop", -1 for none
    bool pageShown;
  };
  for (const Case& c : {Case{-1, true}, Case{1, false}}) {
    view.fileAnswers = {dir + "a.q04", dir + "page.html"};
    view.progressShown.clear();
    view.shown.clear();
    view.dialogEnds = 0;
    view.duringProgress = [&] {
      // The user presses OK while the walk works: nothing closes under it.
      DialogNotify(&view, kIdOk, kNotifyClick);
      return int(view.progressShown.size()) - 1 != c.stopBefore;
    };
    WritePresetsPage(&view);
    EXPECT_EQ(view.progressTitles.back(), "Presets page progress");
    EXPECT_FALSE(view.progressOpen);
    EXPECT_EQ(view.dialogEnds, 0);
    EXPECT_FALSE(gDialogControls.batchBusy);
    if (c.pageShown) {
      // One update before each of the three files, then the whole.
      EXPECT_EQ(view.progressShown, (std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
      EXPECT_EQ(view.shown, std::vector<std::string>{dir + "page.html"});
    } else {
      EXPECT_EQ(view.progressShown.size(), 2u);
      EXPECT_TRUE(view.shown.empty());
    }
  }
  // Once the walk is over OK closes the dialog again.
  view.duringProgress = nullptr;
  DialogNotify(&view, kIdOk, kNotifyClick);
  EXPECT_EQ(view.dialogEnds, 1);
  std::filesystem::remove_all(folderPath);
}

}  // namespace

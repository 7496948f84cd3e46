// Tests of the platform layer: events, threads, memory blocks, files and folders.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ---- events and threads -------------------------------------------------------------

TEST(PlatformEventTest, TimesOutWhenNotSignalledAndResetsAfterAWait) {
  PlatformEvent* event = PlatformEventCreate();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(PlatformEventWait(event, 0));
  uint32_t before = PlatformTickMs();
  EXPECT_FALSE(PlatformEventWait(event, 60));
  // The difference is taken in uint32_t, so a tick counter that wraps between the two readings
  // still gives the small elapsed time: before 0xFFFFFFF0 and now 0x00000020 give 0x30, that is 48
  // ms. The bound is 40 rather than 60 to allow for coarse timers.
  EXPECT_GE(uint32_t(PlatformTickMs() - before), 40u);  // really waited, in milliseconds

  // A signal given before anyone waits is kept until one wait consumes it.
  PlatformEventSignal(event);
  EXPECT_TRUE(PlatformEventWait(event, 0));
  // The second zero wait fails, so one successful wait resets the event; it does not stay
  // signalled.
  EXPECT_FALSE(PlatformEventWait(event, 0));
  PlatformEventDestroy(event);
}

// Shared by the test thread and AnswerPing. ping wakes the worker and pong tells the test that the
// worker has run. woke is atomic because the worker writes it and the test reads it.
struct PingPong {
  PlatformEvent* ping;
  PlatformEvent* pong;
  std::atomic<bool> woke{false};
};

void AnswerPing(void* context) {
  PingPong* game = static_cast<PingPong*>(context);
  // Waits for ever: only a working signal gets it out.
  if (PlatformEventWait(game->ping, -1)) game->woke = true;
  // pong is signalled even when the wait failed, so the test's bounded wait on pong returns either
  // way, and woke tells the two cases apart.
  PlatformEventSignal(game->pong);
}

TEST(PlatformEventTest, WakesAThreadThatWaitsForEver) {
  PingPong game;
  game.ping = PlatformEventCreate();
  game.pong = PlatformEventCreate();
  ASSERT_TRUE(game.ping && game.pong);
  PlatformThread* thread = PlatformThreadStart(AnswerPing, &game, 0);
  ASSERT_NE(thread, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it block first
  PlatformEventSignal(game.ping);
  // The 10 s bound turns a lost signal into a failure instead of a hang. The join follows only
  // after pong has arrived.
  EXPECT_TRUE(PlatformEventWait(game.pong, 10000));
  PlatformThreadJoin(thread);
  EXPECT_TRUE(game.woke);
  PlatformEventDestroy(game.ping);
  PlatformEventDestroy(game.pong);
}

// index seeds the fill pattern, so each thread has its own expected sum. result starts at -1, so a
// thread that never ran fails the comparison.
struct StackJob {
  int index;
  int result;
};

// A 96 KiB frame sampled every 4096 bytes gives 24 samples.
const size_t kScratchBytes = 96 * 1024;

int ExpectedSum(int index) {
  int sum = 0;
  // Computes the sum without any large frame. Each sample index i is a multiple of 4096, which is
  // a multiple of 256, so every sample is just the low byte of index: index 2 gives 24 * 2 = 48.
  for (size_t i = 0; i < kScratchBytes; i += 4096) sum += static_cast<unsigned char>(i + index);
  return sum;
}

void FillStackAndSum(void* context) {
  StackJob* job = static_cast<StackJob*>(context);
  // A frame of a good part of a 256 KiB stack, as the render workers use.
  volatile unsigned char scratch[kScratchBytes];
  for (size_t i = 0; i < kScratchBytes; ++i) scratch[i] = static_cast<unsigned char>(i + job->index);
  int sum = 0;
  for (size_t i = 0; i < kScratchBytes; i += 4096) sum += scratch[i];
  job->result = sum;
}

// Used for the 1-byte stack. It writes the expected result without a big frame, so only starting
// and joining the thread is under test.
void MarkDone(void* context) {
  StackJob* job = static_cast<StackJob*>(context);
  job->result = ExpectedSum(job->index);
}

TEST(PlatformThreadTest, ThreadsRunWithRequestedStackSizesAndJoin) {
  struct Case {
    size_t stackBytes;
    PlatformThreadProc proc;
  };
  // A 1-byte request must be rounded up to what the system accepts, not refused;
  // it runs no big frame.
  const Case cases[] = {{0, FillStackAndSum},
                        {1, MarkDone},
                        {256 * 1024, FillStackAndSum},
                        {256 * 1024 + 123, FillStackAndSum},
                        {1024 * 1024, FillStackAndSum}};
  const int kThreads = int(sizeof(cases) / sizeof(cases[0]));
  StackJob jobs[kThreads];
  PlatformThread* threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    jobs[i] = {i, -1};
    // Every thread starts before any is joined, so all of them run at the same time, each with its
    // own jobs slot.
    threads[i] = PlatformThreadStart(cases[i].proc, &jobs[i], cases[i].stackBytes);
    ASSERT_NE(threads[i], nullptr) << "stack " << cases[i].stackBytes;
  }
  // The results are read only after every join, and the join is what makes the workers' plain int
  // writes visible here.
  for (int i = 0; i < kThreads; ++i) PlatformThreadJoin(threads[i]);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(jobs[i].result, ExpectedSum(i)) << "stack " << cases[i].stackBytes;
  EXPECT_GE(PlatformProcessorCount(), 1);
}

// ---- memory blocks ------------------------------------------------------------------

TEST(PlatformBlockTest, BlocksAreZeroedEvenAfterDirtyBlocksWereFreed) {
  // The sizes run from 0 bytes to 1 MiB, and a non-null block is expected even for 0 bytes.
  const size_t sizes[] = {0, 1, 4095, 1 << 20};
  // Round two asks for the same sizes after round one freed blocks filled with 0xA5. An allocator
  // that handed back a freed block without clearing it would show non-zero bytes here.
  for (int round = 0; round < 2; ++round) {
    for (size_t bytes : sizes) {
      unsigned char* block = static_cast<unsigned char*>(PlatformBlockAlloc(bytes));
      ASSERT_NE(block, nullptr) << bytes;
      size_t nonZero = 0;
      for (size_t i = 0; i < bytes; ++i) nonZero += block[i] != 0;
      EXPECT_EQ(nonZero, 0u) << bytes << " bytes, round " << round;
      memset(block, 0xA5, bytes);  // dirty it so that reuse would show
      PlatformBlockFree(block);
    }
  }
  // A null pointer is passed to the free call too, and it must return normally.
  PlatformBlockFree(nullptr);
}

// ---- files and folders --------------------------------------------------------------

// A fresh folder under the temporary folder for each test, removed afterwards.
class PlatformFileTest : public ::testing::Test {
 protected:
  // The temp folder ends with a separator, and the tick count plus the test name are appended to
  // it, so separate runs and separate tests each get their own folder.
  void SetUp() override {
    char temp[kPathMax];
    ASSERT_GT(PlatformTempFolder(temp, sizeof(temp)), 0u);
    folder = std::string(temp) + "tallow_platform_test_" + std::to_string(PlatformTickMs()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(PlatformFolderCreate(folder.c_str()));
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload of remove_all does not throw, so a folder that is missing or half
    // removed does not break teardown.
    std::filesystem::remove_all(folder, ignored);
  }
  std::string PathOf(const char* name) const { return folder + PlatformPathSeparator() + name; }
  // kFileWriteTruncate creates the file or empties an existing one. An ASSERT inside this void
  // helper ends only the helper, not the test.
  void WriteText(const std::string& path, const std::string& text) {
    PlatformFile* file = PlatformFileOpen(path.c_str(), kFileWriteTruncate);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(PlatformFileWrite(file, text.data(), text.size()), int64_t(text.size()));
    PlatformFileClose(file);
  }
  // Returns marker strings when the open or the read fails, so that a failure never equals
  // expected text. A single read of at most 256 bytes covers every file these tests write.
  std::string ReadText(const std::string& path) {
    PlatformFile* file = PlatformFileOpen(path.c_str(), kFileRead);
    if (!file) return "<missing>";
    char buffer[256];
    int64_t got = PlatformFileRead(file, buffer, sizeof(buffer));
    PlatformFileClose(file);
    return got < 0 ? "<error>" : std::string(buffer, size_t(got));
  }
  std::string folder;
};

TEST_F(PlatformFileTest, WriteSeekReadAndSetEndRoundTrip) {
  std::string path = PathOf("round trip.bin");
  // Opening a file that does not exist for reading gives null.
  EXPECT_EQ(PlatformFileOpen(path.c_str(), kFileRead), nullptr);  // not there yet
  WriteText(path, "abcdefghij");

  PlatformFile* file = PlatformFileOpen(path.c_str(), kFileReadWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformFileSize(file), 10);  // read-write keeps the contents
  ASSERT_TRUE(PlatformFileSeek(file, 4));
  EXPECT_EQ(PlatformFileWrite(file, "XY", 2), 2);
  ASSERT_TRUE(PlatformFileSeek(file, 0));
  char buffer[32] = {};
  EXPECT_EQ(PlatformFileRead(file, buffer, sizeof(buffer)), 10);  // short read at the end
  EXPECT_EQ(std::string(buffer, 10), "abcdXYghij");
  // At the end of the file a read returns 0, not an error.
  EXPECT_EQ(PlatformFileRead(file, buffer, sizeof(buffer)), 0);

  ASSERT_TRUE(PlatformFileSeek(file, 6));
  // SetEnd cuts the file at the current position: "abcdXYghij" sought to 6 becomes "abcdXY", which
  // is 6 bytes.
  ASSERT_TRUE(PlatformFileSetEnd(file));
  EXPECT_EQ(PlatformFileSize(file), 6);
  // A negative position is refused.
  EXPECT_FALSE(PlatformFileSeek(file, -1));
  // Seeking past the end and writing leaves a zero-filled gap.
  ASSERT_TRUE(PlatformFileSeek(file, 8));
  EXPECT_EQ(PlatformFileWrite(file, "Z", 1), 1);
  // Writing one byte at offset 8 of a 6-byte file gives size 9, with bytes 6 and 7 as the gap.
  EXPECT_EQ(PlatformFileSize(file), 9);
  PlatformFileClose(file);
  EXPECT_EQ(ReadText(path), std::string("abcdXY\0\0Z", 9));

  WriteText(path, "");  // write-truncate empties an existing file
  EXPECT_EQ(ReadText(path), "");

  // A folder is not a file to read.
  EXPECT_EQ(PlatformFileOpen(folder.c_str(), kFileRead), nullptr);
}

TEST_F(PlatformFileTest, CreateNewRefusesATakenNameAndFlushesAndClosesCleanly) {
  std::string path = PathOf("fresh.tmp1");
  PlatformFile* file = PlatformFileOpen(path.c_str(), kFileCreateNew);
  ASSERT_NE(file, nullptr);
  // A second exclusive create of the same name fails and leaves the first one's data.
  EXPECT_EQ(PlatformFileOpen(path.c_str(), kFileCreateNew), nullptr);
  EXPECT_EQ(PlatformFileWrite(file, "mine", 4), 4);
  EXPECT_TRUE(PlatformFileFlush(file));
  // Flush and Close report true on success. A null handle gives false for both, as the next two
  // checks require.
  EXPECT_TRUE(PlatformFileClose(file));
  EXPECT_EQ(ReadText(path), "mine");
  EXPECT_FALSE(PlatformFileFlush(nullptr));
  EXPECT_FALSE(PlatformFileClose(nullptr));
}

TEST_F(PlatformFileTest, MoveReplacesAnExistingTarget) {
  std::string from = PathOf("new.q06");
  std::string to = PathOf("old.q06");
  WriteText(from, "new contents");
  WriteText(to, "old");
  // The move must succeed even though the target already exists, and it overwrites it.
  ASSERT_TRUE(PlatformFileMove(from.c_str(), to.c_str()));
  EXPECT_FALSE(PlatformFileExists(from.c_str()));
  EXPECT_EQ(ReadText(to), "new contents");
  EXPECT_FALSE(PlatformFileMove(from.c_str(), to.c_str()));  // source is gone
  EXPECT_EQ(ReadText(to), "new contents");
}

TEST_F(PlatformFileTest, ExistsReadOnlyAndDelete) {
  std::string path = PathOf("flags.txt");
  EXPECT_FALSE(PlatformFileExists(path.c_str()));
  // A file that does not exist is not reported as read-only.
  EXPECT_FALSE(PlatformFileIsReadOnly(path.c_str()));
  WriteText(path, "x");
  EXPECT_TRUE(PlatformFileExists(path.c_str()));
  EXPECT_FALSE(PlatformFileIsReadOnly(path.c_str()));

  namespace fs = std::filesystem;
  // Removing every write bit is what makes the file count as read-only.
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(PlatformFileIsReadOnly(path.c_str()));
  // Owner write is given back before the delete, so the delete below works on a writable file.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);

  EXPECT_TRUE(PlatformFileDelete(path.c_str()));
  EXPECT_FALSE(PlatformFileExists(path.c_str()));
  // Deleting a file that is already gone returns false.
  EXPECT_FALSE(PlatformFileDelete(path.c_str()));
  EXPECT_TRUE(PlatformFolderCreate(folder.c_str()));  // already there is fine
}

// Entries are keyed by name, so calls also counts repeats that the map would merge. stopAfter of
// -1 never equals calls, which starts counting at 1.
struct Listing {
  std::map<std::string, bool> entries;  // name -> is folder
  int calls = 0;
  int stopAfter = -1;
};

// Returns false on the call whose count equals stopAfter, which asks the lister to stop. With -1
// it always returns true.
bool RecordEntry(const char* name, bool isFolder, void* context) {
  Listing* listing = static_cast<Listing*>(context);
  listing->entries[name] = isFolder;
  ++listing->calls;
  return listing->calls != listing->stopAfter;
}

TEST_F(PlatformFileTest, ListsEntriesWithoutDotsAndStopsOnRequest) {
  WriteText(PathOf("one.q04"), "1");
  WriteText(PathOf("two.txt"), "2");
  ASSERT_TRUE(PlatformFolderCreate(PathOf("sub").c_str()));

  // The folder is listed both without and with a trailing separator, and both spellings must give
  // the same entries.
  const std::string spellings[] = {folder, folder + PlatformPathSeparator()};
  for (const std::string& spelling : spellings) {
    Listing listing;
    ASSERT_TRUE(PlatformFolderList(spelling.c_str(), RecordEntry, &listing)) << spelling;
    std::map<std::string, bool> expected = {{"one.q04", false}, {"two.txt", false}, {"sub", true}};
    EXPECT_EQ(listing.entries, expected) << spelling;
    // Exactly 3 calls shows that each entry is reported once and that "." and ".." are not
    // reported, since either would add a call.
    EXPECT_EQ(listing.calls, 3) << spelling;
  }

  Listing stopped;
  stopped.stopAfter = 1;
  // Stopping early at the callback's request still counts as success.
  ASSERT_TRUE(PlatformFolderList(folder.c_str(), RecordEntry, &stopped));
  EXPECT_EQ(stopped.calls, 1);

  Listing missing;
  // A folder that does not exist fails without a single callback.
  EXPECT_FALSE(PlatformFolderList(PathOf("no such folder").c_str(), RecordEntry, &missing));
  EXPECT_EQ(missing.calls, 0);
}

#if !defined(_WIN32)
// A FIFO planted where a file is expected would hold open() until a writer came; a
// device or folder is no file either. Each fails at once, in every mode.
TEST_F(PlatformFileTest, OpenNeverWaitsAndTakesOnlyPlainFiles) {
  const std::string fifo = PathOf("planted.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a hang ends the test run instead of blocking it
  // The FIFO, a device and a folder are each tried in every mode, and none may open.
  for (const std::string& path : {fifo, std::string("/dev/null"), folder}) {
    for (PlatformFileMode mode : {kFileRead, kFileWriteTruncate, kFileReadWrite}) {
      PlatformFile* file = PlatformFileOpen(path.c_str(), mode);
      EXPECT_EQ(file, nullptr) << path << " mode " << int(mode);
      // A wrongly opened handle is closed so that it does not leak into later checks.
      if (file) PlatformFileClose(file);
    }
  }
  // Cancels the pending alarm once the opens have all returned.
  alarm(0);
  // A plain file still reads and writes as before (no non-blocking reads left behind).
  WriteText(PathOf("plain"), "text");
  EXPECT_EQ(ReadText(PathOf("plain")), "text");
}

// Sets the variables that choose the state folder for one case and restores them.
class StateEnvironment {
 public:
  // Records whether each variable was set, and its value, before changing it, so the destructor
  // can restore an unset variable as unset rather than as empty. A null argument unsets a
  // variable, while "" sets it to empty.
  StateEnvironment(const char* explicitFolder, const char* stateHome, const char* home) {
    for (int i = 0; i < 3; ++i) {
      const char* before = getenv(kNames[i]);
      had_[i] = before != nullptr;
      saved_[i] = before ? before : "";
    }
    Set(kNames[0], explicitFolder);
    Set(kNames[1], stateHome);
    Set(kNames[2], home);
  }
  ~StateEnvironment() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // The order pairs with the constructor's arguments: explicit folder, state home, home.
  static constexpr const char* kNames[3] = {"TALLOW_STATE_DIR", "XDG_STATE_HOME", "HOME"};
  bool had_[3];
  std::string saved_[3];
};

// Keeps the permission bits together with the setuid, setgid and sticky bits, and returns -1 when
// stat fails, so a missing folder never matches 0700.
int ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST_F(PlatformFileTest, StateFolderIsChosenByTheEnvironmentAndMadePrivate) {
  const std::string home = PathOf("home"), xdg = PathOf("xdg"), own = PathOf("own");
  ASSERT_TRUE(PlatformFolderCreate(home.c_str()));
  struct Case {
    const char* explicitFolder;
    const char* stateHome;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, home + "/.local/state/tallowmere/"},
      {nullptr, "", home + "/.local/state/tallowmere/"},
      {nullptr, "relative/state", home + "/.local/state/tallowmere/"},  // must be absolute
      {nullptr, xdg.c_str(), xdg + "/tallowmere/"},
      {own.c_str(), xdg.c_str(), own + "/"},
  };
  // The cases trace the choice: an explicit folder beats XDG_STATE_HOME; XDG is used only when it
  // is non-empty and absolute; otherwise HOME plus /.local/state/tallowmere/ is used. The return
  // value is the length of the path.
  for (const Case& c : cases) {
    // HOME always points at the test's own folder, so the fallback never touches the real home.
    StateEnvironment environment(c.explicitFolder, c.stateHome, home.c_str());
    char path[kPathMax], problem[512];
    EXPECT_EQ(PlatformStateFolder(path, sizeof path, problem, sizeof problem), c.expected.size())
        << c.expected << ": " << problem;
    EXPECT_EQ(path, c.expected);
    EXPECT_STREQ(problem, "");
    // Each chosen folder must exist and be readable, writable and enterable by its owner only.
    EXPECT_EQ(ModeOf(c.expected), 0700) << c.expected;
  }
  EXPECT_EQ(ModeOf(home + "/.local"), 0700);  // missing parents are made private too

  // A folder of ours that others may enter is made private.
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  StateEnvironment environment(own.c_str(), nullptr, home.c_str());
  char path[kPathMax], problem[512];
  EXPECT_GT(PlatformStateFolder(path, sizeof path, problem, sizeof problem), 0u);
  // The call tightens the existing folder back to 0700.
  EXPECT_EQ(ModeOf(own), 0700);
}

TEST_F(PlatformFileTest, StateFolderThatCannotBeUsedIsRefusedWithItsReason) {
  const std::string file = PathOf("a file"), foreign = PathOf("foreign");
  WriteText(file, "x");
  struct Case {
    std::string folder;
    const char* reason;
  } cases[] = {
      {file, "is not a folder"},
      {file + "/below", "cannot be created"},
      {PathOf(std::string(300, 'n').c_str()), "too long"},
  };
  for (const Case& c : cases) {
    StateEnvironment environment(c.folder.c_str(), nullptr, nullptr);
    char path[kPathMax], problem[1024];
    // The path buffer is filled with '#' first, so the check below shows that a failure writes an
    // empty string instead of leaving the buffer as it was.
    memset(path, '#', sizeof path);
    EXPECT_EQ(PlatformStateFolder(path, sizeof path, problem, sizeof problem), 0u) << c.folder;
    EXPECT_EQ(path[0], '\0');
    // The problem text must contain the phrase that names the reason.
    EXPECT_NE(strstr(problem, c.reason), nullptr) << problem;
  }
  // Only root can hand a folder to someone else.
  if (geteuid() == 0) {
    ASSERT_TRUE(PlatformFolderCreate(foreign.c_str()));
    // Gives the folder to another user and group id, which the call must then refuse.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    StateEnvironment environment(foreign.c_str(), nullptr, nullptr);
    char path[kPathMax], problem[1024];
    EXPECT_EQ(PlatformStateFolder(path, sizeof path, problem, sizeof problem), 0u);
    EXPECT_NE(strstr(problem, "belongs to another user"), nullptr) << problem;
  }
}
#endif

TEST(PlatformTempFolderTest, EndsWithSeparatorAndNeverOverrunsTheBuffer) {
  char temp[kPathMax];
  size_t length = PlatformTempFolder(temp, sizeof(temp));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(strlen(temp), length);
  EXPECT_EQ(temp[length - 1], PlatformPathSeparator());
  EXPECT_TRUE(PlatformFileExists(temp));

  // Exactly enough room works; one byte less gives nothing rather than a cut path.
  char exact[kPathMax + 1];
  // length + 1 leaves room for the terminating zero.
  EXPECT_EQ(PlatformTempFolder(exact, length + 1), length);
  EXPECT_STREQ(exact, temp);
  char small[kPathMax + 1];
  memset(small, '#', sizeof(small));
  // A buffer of exactly length bytes has no room for the terminator. The call clears the first
  // byte and leaves small[length], just past that buffer, untouched.
  EXPECT_EQ(PlatformTempFolder(small, length), 0u);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[length], '#');
}

}  // namespace

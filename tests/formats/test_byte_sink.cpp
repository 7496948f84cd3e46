// Tests of the byte sinks and sources: byte layout, sticky failure, the atomic file
// replace and bounded reads.
#include "formats/byte_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the sink's bytes from the start up to its current size into a vector, so gtest can
// compare them with an expected vector and print both when they differ.
Bytes SinkBytes(const MemorySink& memory) { return Bytes(memory.bytes, memory.bytes + memory.size); }

// ---- byte layout -------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  // Returns the helper's own result, which the test expects to be true for every case.
  bool (*write)(ByteSink*);
  Bytes expected;
  bool (*readsBack)(ByteSource*);  // reads the expected bytes and checks the value
};

// Each case is written into a fresh memory sink and compared with the expected bytes, then read
// back from a memory source over those expected bytes. The read never sees the sink's output, so a
// writer and reader that are wrong in the same way cannot hide each other. Worked signed values:
// -193 is 2^32 - 193 = 0xFFFFFF3F, and -0x100000000 fills only the top four bytes.
const LayoutCase kLayoutCases[] = {
    {"U8", [](ByteSink* s) { return SinkWriteU8(s, 0xA5); }, {0xA5},
     [](ByteSource* s) { return SourceReadU8(s) == 0xA5; }},
    {"BE16", [](ByteSink* s) { return SinkWriteBE16(s, 0x1234); }, {0x12, 0x34},
     [](ByteSource* s) { return SourceReadBE16(s) == 0x1234; }},
    {"BE16 signed", [](ByteSink* s) { return SinkWriteBE16Signed(s, -2); }, {0xFF, 0xFE},
     [](ByteSource* s) { return SourceReadBE16Signed(s) == -2; }},
    {"BE32", [](ByteSink* s) { return SinkWriteBE32(s, 0x01020304); }, {0x01, 0x02, 0x03, 0x04},
     [](ByteSource* s) { return SourceReadBE32(s) == 0x01020304u; }},
    {"BE32 top bit", [](ByteSink* s) { return SinkWriteBE32(s, 0x80000001u); }, {0x80, 0x00, 0x00, 0x01},
     [](ByteSource* s) { return SourceReadBE32(s) == 0x80000001u; }},
    {"BE32 signed", [](ByteSink* s) { return SinkWriteBE32Signed(s, -193); }, {0xFF, 0xFF, 0xFF, 0x3F},
     [](ByteSource* s) { return SourceReadBE32Signed(s) == -193; }},
    {"BE64", [](ByteSink* s) { return SinkWriteBE64(s, 0x0102030405060708ull); },
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
     [](ByteSource* s) { return SourceReadBE64(s) == 0x0102030405060708ull; }},
    {"BE64 signed", [](ByteSink* s) { return SinkWriteBE64Signed(s, -0x100000000ll); },
     {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
     [](ByteSource* s) { return SourceReadBE64Signed(s) == -0x100000000ll; }},
    {"float 1", [](ByteSink* s) { return SinkWriteBEFloat(s, 1.0f); }, {0x3F, 0x80, 0x00, 0x00},
     [](ByteSource* s) { return SourceReadBEFloat(s) == 1.0f; }},
    {"float -0.15625", [](ByteSink* s) { return SinkWriteBEFloat(s, -0.15625f); }, {0xBE, 0x20, 0x00, 0x00},
     [](ByteSource* s) { return SourceReadBEFloat(s) == -0.15625f; }},
    {"double 1", [](ByteSink* s) { return SinkWriteBEDouble(s, 1.0); },
     {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     [](ByteSource* s) { return SourceReadBEDouble(s) == 1.0; }},
    {"raw bytes kept in order", [](ByteSink* s) { return SinkWrite(s, "\x01\x00\xFE", 3); }, {0x01, 0x00, 0xFE},
     [](ByteSource* s) {
       // The zero byte in the middle shows that SinkWrite copies the count it is given and does
       // not stop at a zero as a string length would.
       uint8_t b[3];
       return SourceRead(s, b, 3) && b[0] == 0x01 && b[1] == 0x00 && b[2] == 0xFE;
     }},
    {"3 zeros", [](ByteSink* s) { return SinkWriteZeros(s, 3); }, Bytes(3, 0),
     [](ByteSource* s) { return SourceReadU8(s) == 0 && SourceReadBE16(s) == 0; }},
    // More than the helper's block of zeros, so it loops.
    {"600 zeros", [](ByteSink* s) { return SinkWriteZeros(s, 600); }, Bytes(600, 0),
     [](ByteSource* s) { return SourceSkip(s, 600); }},
};

// Each case gets its own sink, which is freed at the end of its iteration.
TEST(ByteLayoutTest, HelpersWriteBigEndianAndSourcesReadItBack) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    MemorySink memory;
    // The limit of 0 lets the sink grow for every case here, including the 600 zeros.
    MemorySinkInit(&memory, 0);
    EXPECT_TRUE(c.write(&memory.sink));
    EXPECT_TRUE(SinkOk(&memory.sink));
    EXPECT_EQ(SinkBytes(memory), c.expected);
    // The position counts bytes written, so it must equal the length of the expected layout.
    EXPECT_EQ(SinkPosition(&memory.sink), c.expected.size());

    ByteSource source = MemorySource(c.expected.data(), c.expected.size());
    EXPECT_TRUE(c.readsBack(&source));
    EXPECT_TRUE(SourceOk(&source));
    // Nothing is left over, so each reader took exactly the width its writer produced.
    EXPECT_EQ(SourceRemaining(&source), 0u);
    MemorySinkFree(&memory);
  }
}

// ---- sticky failure --------------------------------------------------------------------

TEST(ByteSinkTest, AWriteBeyondTheMemoryLimitFailsItAndEveryLaterWrite) {
  MemorySink memory;
  // The sink refuses any write that would take it past 6 bytes.
  MemorySinkInit(&memory, 6);
  EXPECT_TRUE(SinkWriteBE32(&memory.sink, 0xAABBCCDD));
  // A write that does not fit is refused whole: none of its four bytes is kept, as the comparison
  // below shows.
  EXPECT_FALSE(SinkWriteBE32(&memory.sink, 0x11223344));  // would end at 8
  EXPECT_EQ(memory.sink.status, kIoWriteFailed);
  // Both of these would still fit; a failed sink takes nothing more.
  EXPECT_FALSE(SinkWriteU8(&memory.sink, 0x55));
  EXPECT_FALSE(SinkWriteZeros(&memory.sink, 1));
  EXPECT_EQ(memory.sink.status, kIoWriteFailed);
  EXPECT_EQ(SinkBytes(memory), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  // The failed write does not move the position either.
  EXPECT_EQ(SinkPosition(&memory.sink), 4u);
  MemorySinkFree(&memory);
}

// A write target for MakeSink that records every call and can be told to fail one of them.
struct CountingTarget {
  // Number of times WriteCounting has been called, including the failing call.
  int calls = 0;
  // The 1-based call number that returns false; 0 never matches because calls is at least 1 after
  // its increment.
  int failOnCall = 0;
  // Bytes from the calls that succeeded, in call order.
  Bytes received;
};

bool WriteCounting(void* context, const void* bytes, size_t count) {
  CountingTarget* target = static_cast<CountingTarget*>(context);
  // The count goes up before the comparison, so with failOnCall 2 the second call fails, and its
  // bytes are never appended.
  if (++target->calls == target->failOnCall) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  target->received.insert(target->received.end(), from, from + count);
  return true;
}

// Trace: the empty write makes no call, the BE16 write is call 1 and succeeds, the BE32 write is
// call 2 and fails; after that no helper reaches the target, so calls stays at 2.
TEST(ByteSinkTest, AFailedSinkNeverCallsItsWriteFunctionAgain) {
  CountingTarget target;
  target.failOnCall = 2;
  ByteSink sink = MakeSink(WriteCounting, &target);
  EXPECT_TRUE(SinkWrite(&sink, "", 0));  // nothing to write is no call
  EXPECT_TRUE(SinkWriteBE16(&sink, 0x0102));
  EXPECT_FALSE(SinkWriteBE32(&sink, 7));
  EXPECT_FALSE(SinkWriteBEFloat(&sink, 2.0f));
  EXPECT_FALSE(SinkWriteZeros(&sink, 1000));
  EXPECT_EQ(target.calls, 2);
  EXPECT_EQ(target.received, (Bytes{0x01, 0x02}));
  // Only the two bytes of the successful call count towards the position.
  EXPECT_EQ(SinkPosition(&sink), 2u);
  EXPECT_EQ(sink.status, kIoWriteFailed);
}

// With one byte already held, adding SIZE_MAX to the size would wrap round to 0, so the sink has
// to reject the write by its size.
TEST(ByteSinkTest, AnImpossibleSizeFailsTheMemorySinkInsteadOfWrapping) {
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  ASSERT_TRUE(SinkWriteU8(&memory.sink, 1));
  // The size is checked before anything is read from the pointer.
  EXPECT_FALSE(SinkWrite(&memory.sink, memory.bytes, SIZE_MAX));
  EXPECT_EQ(memory.sink.status, kIoWriteFailed);
  // The byte written before the failure stays.
  EXPECT_EQ(SinkBytes(memory), (Bytes{1}));
  MemorySinkFree(&memory);
}

// Writes of sizes around the file sink's buffer, with a byte pattern that shows a lost,
// doubled or reordered piece.
Bytes WriteMixedPieces(ByteSink* sink) {
  // Sizes sit just under, exactly at and just over the file sink's buffer, past two buffers, and
  // include an empty write, so every way a piece can meet the buffer's edge is crossed.
  const size_t sizes[] = {1, 3, kFileSinkBufferBytes - 4, 1, kFileSinkBufferBytes, 7,
                          kFileSinkBufferBytes - 1, 2 * kFileSinkBufferBytes + 5, 4, 0, 300};
  Bytes all;
  for (size_t size : sizes) {
    Bytes piece(size);
    // Each byte comes from its offset in the whole output, not in the piece. The *7 makes
    // neighbours differ, and the /251 term shifts the pattern once the *7 part repeats every 256
    // bytes: offset 0 gives 0, offset 256 gives 1793, stored as 1.
    for (size_t i = 0; i < size; ++i) piece[i] = uint8_t((all.size() + i) * 7 + (all.size() + i) / 251);
    // The result is not checked here; each test looks at the sink's status and position
    // afterwards.
    SinkWrite(sink, piece.data(), piece.size());
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// The memory sink is the reference: it must hold exactly the pattern the helper returns.
TEST(ByteSinkTest, MemorySinkKeepsEveryPieceOfAMixedWrite) {
  MemorySink memory;
  MemorySinkInit(&memory, 0);
  Bytes expected = WriteMixedPieces(&memory.sink);
  EXPECT_TRUE(SinkOk(&memory.sink));
  EXPECT_EQ(SinkBytes(memory), expected);
  EXPECT_EQ(SinkPosition(&memory.sink), expected.size());
  MemorySinkFree(&memory);
}

// ---- file sink -------------------------------------------------------------------------

// A fresh folder under the temporary folder for each test, removed afterwards.
class FileSinkTest : public ::testing::Test {
 protected:
  // The tick count and the test's name make the folder differ between runs and between tests.
  void SetUp() override {
    char temp[kPathMax];
    // A return of 0 means no temporary folder was found, and the test stops there.
    ASSERT_GT(PlatformTempFolder(temp, sizeof(temp)), 0u);
    folder = std::string(temp) + "tallow_sink_test_" + std::to_string(PlatformTickMs()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(PlatformFolderCreate(folder.c_str()));
  }
  void TearDown() override {
    // The error_code overload of remove_all does not throw, so cleanup of a folder that is already
    // gone cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string PathOf(const std::string& name) const { return folder + PlatformPathSeparator() + name; }

  // The ASSERT in this void helper returns from the helper only, not from the calling test.
  static void Store(const std::string& path, const Bytes& bytes) {
    PlatformFile* file = PlatformFileOpen(path.c_str(), kFileWriteTruncate);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(PlatformFileWrite(file, bytes.data(), bytes.size()), int64_t(bytes.size()));
    PlatformFileClose(file);
  }
  static Bytes Load(const std::string& path) {
    PlatformFile* file = PlatformFileOpen(path.c_str(), kFileRead);
    // A missing file loads as a visible marker, so a test that expects real contents fails with
    // readable output, and a missing file never compares equal to an empty one.
    if (!file) return Bytes{'<', 'n', 'o', 'n', 'e', '>'};
    Bytes bytes(size_t(PlatformFileSize(file)));
    EXPECT_EQ(PlatformFileRead(file, bytes.data(), bytes.size()), int64_t(bytes.size()));
    PlatformFileClose(file);
    return bytes;
  }
  // The names of everything directly in the test folder; the flag the listing passes is ignored.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    PlatformFolderList(
        folder.c_str(),
        [](const char* name, bool, void* context) {
          static_cast<std::set<std::string>*>(context)->insert(name);
          return true;
        },
        &names);
    return names;
  }

  std::string folder;
};

// Contents a failed or abandoned write must leave in place.
const Bytes kOldContents = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', ' ', 'k', 'e', 'p', 't'};

// The first pass creates the target; the second replaces a file three buffers long with the same
// four bytes.
TEST_F(FileSinkTest, CommitCreatesOrWhollyReplacesTheTarget) {
  std::string target = PathOf("Velvet Hue result.q04");
  for (bool existedBefore : {false, true}) {
    SCOPED_TRACE(existedBefore ? "replacing a longer file" : "creating the file");
    // A longer old file shows a replace that forgot to cut the tail.
    if (existedBefore) Store(target, Bytes(3 * kFileSinkBufferBytes, 'x'));
    FileSink fileSink;
    ASSERT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoOk);
    SinkWriteBE32(&fileSink.sink, 193);
    EXPECT_EQ(CommitFileSink(&fileSink), kIoOk);
    // 193 written big-endian as 32 bits is 0, 0, 0, 193; any tail of the old x's would show here.
    EXPECT_EQ(Load(target), (Bytes{0, 0, 0, 193}));
    // Only the target is left in the folder, so no temporary file remains after the commit.
    EXPECT_EQ(Entries(), std::set<std::string>{"Velvet Hue result.q04"});
  }
}

// The mixed pieces cross the file sink's buffer in every way, and the committed file must equal
// what the memory sink holds for the same writes.
TEST_F(FileSinkTest, FileGetsTheSameBytesAsMemoryThroughItsBuffer) {
  std::string target = PathOf("mixed.bin");
  FileSink fileSink;
  ASSERT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoOk);
  Bytes expected = WriteMixedPieces(&fileSink.sink);
  EXPECT_EQ(SinkPosition(&fileSink.sink), expected.size());
  ASSERT_EQ(CommitFileSink(&fileSink), kIoOk);
  EXPECT_EQ(Load(target), expected);
}

struct FailureCase {
  const char* name;
  // 0 means the limit is off.
  uint64_t limit;  // bytes the "disk" takes, 0 = all
  bool bigWrite;   // mixed pieces past the sink's buffer, or 20 bytes that stay in it
  // True finishes the sink with AbandonFileSink instead of CommitFileSink.
  bool abandon;
};

TEST_F(FileSinkTest, AFailedOrAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  // The first case overruns the limit while the buffer spills during the writes; in the second the
  // 20 bytes fit in the buffer, so the limit of 10 is hit only when commit writes them out.
  const FailureCase cases[] = {
      {"full disk during the writes", kFileSinkBufferBytes + 10, true, false},
      // The writes all succeed; the disk refuses the bytes only when commit flushes them.
      {"full disk at the final flush", 10, false, false},
      {"abandoned after a complete write", 0, true, true},
  };
  std::string target = PathOf("Grain Wreck settings.q06");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Store(target, kOldContents);
    FileSink fileSink;
    ASSERT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoOk);
    // The limit is set after a successful open, before any byte is written.
    fileSink.limit = c.limit;
    if (c.bigWrite) {
      // The result is not checked, since in the first case the writes themselves fail partway.
      WriteMixedPieces(&fileSink.sink);
    } else {
      // Only 20 bytes, so they stay in the buffer and no write reaches the limit yet.
      EXPECT_TRUE(SinkWriteZeros(&fileSink.sink, 20));
    }
    if (c.abandon) {
      AbandonFileSink(&fileSink);
    } else {
      EXPECT_EQ(CommitFileSink(&fileSink), kIoWriteFailed);
    }
    // The old file is unchanged and the folder holds only the target, so the temporary file was
    // removed on every path.
    EXPECT_EQ(Load(target), kOldContents);
    EXPECT_EQ(Entries(), std::set<std::string>{"Grain Wreck settings.q06"});
    // Finishing twice, either way round, changes nothing more.
    EXPECT_EQ(CommitFileSink(&fileSink), kIoWriteFailed);
    AbandonFileSink(&fileSink);
    EXPECT_EQ(Load(target), kOldContents);
  }
}

// Open still succeeds with a folder at the target path; the failure appears only when commit tries
// to put the file in place.
TEST_F(FileSinkTest, AFolderInTheWayFailsTheCommitAndIsLeftAlone) {
  std::string target = PathOf("taken");
  ASSERT_TRUE(PlatformFolderCreate(target.c_str()));
  FileSink fileSink;
  ASSERT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoOk);
  SinkWriteBE32(&fileSink.sink, 1);
  EXPECT_EQ(CommitFileSink(&fileSink), kIoWriteFailed);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(Entries(), std::set<std::string>{"taken"});
}

// Opening fails because the folder does not exist; every later call then reports that same status
// and creates nothing.
TEST_F(FileSinkTest, APathInAMissingFolderFailsCleanly) {
  std::string missing = PathOf("missing");
  std::string target = missing + PlatformPathSeparator() + "file.q04";
  FileSink fileSink;
  EXPECT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoCannotOpen);
  EXPECT_FALSE(SinkWriteBE32(&fileSink.sink, 1));  // a writer that runs anyway writes nothing
  EXPECT_EQ(CommitFileSink(&fileSink), kIoCannotOpen);
  AbandonFileSink(&fileSink);
  // The missing folder was not created along the way.
  EXPECT_FALSE(PlatformFileExists(missing.c_str()));
  EXPECT_TRUE(Entries().empty());
}

// Both sinks are open on the same target at once, each writing through its own temporary path.
TEST_F(FileSinkTest, TwoWritersOfOneTargetDoNotShareATemporaryFile) {
  std::string target = PathOf("shared.q04");
  FileSink first, second;
  ASSERT_EQ(OpenFileSink(&first, target.c_str()), kIoOk);
  ASSERT_EQ(OpenFileSink(&second, target.c_str()), kIoOk);
  EXPECT_STRNE(first.temporaryPath, second.temporaryPath);
  SinkWrite(&first.sink, "first", 5);
  SinkWrite(&second.sink, "second", 6);
  // The commits run in reverse order of opening, so the last commit, that of first, decides the
  // contents.
  EXPECT_EQ(CommitFileSink(&second), kIoOk);
  EXPECT_EQ(CommitFileSink(&first), kIoOk);
  EXPECT_EQ(Load(target), (Bytes{'f', 'i', 'r', 's', 't'}));
  // Neither temporary file is left after the two commits.
  EXPECT_EQ(Entries(), std::set<std::string>{"shared.q04"});
}

#if !defined(_WIN32)
// A run killed in the middle of a write leaves its temporary file beside the target; the
// next write into that folder removes ours once no run could still be writing them, and
// nothing that merely looks alike.
TEST_F(FileSinkTest, StaleTemporaryFilesOfOursGoAtTheNextWriteIntoTheFolder) {
  // name is a file placed in the folder, old says whether it is backdated, and removed says
  // whether the next commit in the folder must delete it. Old entries that are kept show which
  // lookalike names the cleanup has to leave.
  const struct {
    const char* name;
    bool old;
    bool removed;
  } cases[] = {
      {"out.psd.tallow-tmp1a2b3c", true, true},  {"~tallow-tmp9f", true, true},
      {"out.psd.tallow-tmp77", false, false},    // a run may still be writing it
      {"notes.tmp1", true, false},               {"out.tallow-tmpzz", true, false},
      {"tallow-tmp12", true, false},             {"x.tallow-tmp123456789", true, false},
  };
  for (const auto& c : cases) {
    Store(PathOf(c.name), Bytes{1, 2, 3});
    if (c.old) {
      const std::filesystem::path path = PathOf(c.name);
      // Pushing the modification time 25 hours back makes the file old; the one that is not
      // backdated must survive even though its name has the removable form.
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) -
                                                 std::chrono::hours(25));
    }
  }
  FileSink sink;
  // The commit targets a different name in the same folder, so the cleanup covers the whole
  // folder, not just the target's own name.
  ASSERT_EQ(OpenFileSink(&sink, PathOf("out.png").c_str()), kIoOk);
  SinkWriteU8(&sink.sink, 7);
  ASSERT_EQ(CommitFileSink(&sink), kIoOk);
  for (const auto& c : cases) EXPECT_EQ(PlatformFileExists(PathOf(c.name).c_str()), !c.removed) << c.name;
  EXPECT_TRUE(PlatformFileExists(PathOf("out.png").c_str()));
}
#endif

// A target whose path is only a few characters short of kPathMax, so a suffix added to the name
// would not fit.
TEST_F(FileSinkTest, ATargetNearThePathLimitStillGetsATemporaryBesideIt) {
  // No room after the name for a suffix: the temporary file takes a short name instead.
  size_t nameLength = size_t(kPathMax) - 3 - folder.size() - 1;
  // A folder longer than kPathMax would make the unsigned subtraction wrap to a huge value; this
  // assert stops the test in that case too.
  ASSERT_LT(nameLength, 250u);
  std::string name(nameLength, 'n');
  std::string target = PathOf(name);
  FileSink fileSink;
  ASSERT_EQ(OpenFileSink(&fileSink, target.c_str()), kIoOk);
  // The temporary path begins with the test folder, so it sits beside the target and not somewhere
  // else.
  EXPECT_EQ(std::string(fileSink.temporaryPath).substr(0, folder.size()), folder);
  SinkWriteU8(&fileSink.sink, 42);
  ASSERT_EQ(CommitFileSink(&fileSink), kIoOk);
  EXPECT_EQ(Load(target), Bytes{42});
  EXPECT_EQ(Entries(), std::set<std::string>{name});
}

// ---- sources --------------------------------------------------------------------------------

TEST(ByteSourceTest, ReadsStopAtTheEndAndStayFailed) {
  // Each block makes its own source over the same six bytes.
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  {
    SCOPED_TRACE("reads ending exactly at the end");
    ByteSource source = MemorySource(bytes, sizeof(bytes));
    EXPECT_EQ(SourceReadBE32(&source), 0x01020304u);
    EXPECT_EQ(SourceReadBE16(&source), 0x0506u);
    EXPECT_TRUE(SourceOk(&source));
    // A skip of nothing at the very end succeeds.
    EXPECT_TRUE(SourceSkip(&source, 0));
    // A read past the end returns 0 and marks the source failed.
    EXPECT_EQ(SourceReadU8(&source), 0u);
    EXPECT_EQ(source.status, kIoReadFailed);
  }
  {
    SCOPED_TRACE("a read across the end");
    ByteSource source = MemorySource(bytes, sizeof(bytes));
    SourceSkip(&source, 4);
    EXPECT_EQ(SourceReadBE32(&source), 0u);  // only two bytes left: none are taken
    EXPECT_EQ(source.status, kIoReadFailed);
    // The failed read consumed nothing, so the position stays after the four skipped bytes.
    EXPECT_EQ(source.position, 4u);
    EXPECT_EQ(SourceReadU8(&source), 0u);  // would fit, but the source has failed
    // A failed source reports nothing remaining, although two bytes were never read.
    EXPECT_EQ(SourceRemaining(&source), 0u);
  }
  {
    SCOPED_TRACE("a failed read zero-fills its destination");
    ByteSource source = MemorySource(bytes, sizeof(bytes));
    uint8_t out[8];
    memset(out, 0xEE, sizeof(out));
    // Eight bytes are asked for and six are there.
    EXPECT_FALSE(SourceRead(&source, out, sizeof(out)));
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0));
  }
  {
    SCOPED_TRACE("skips");
    ByteSource source = MemorySource(bytes, sizeof(bytes));
    EXPECT_TRUE(SourceSkip(&source, 1));
    EXPECT_FALSE(SourceSkip(&source, SIZE_MAX));  // must not wrap round to a small step
    // The refused skip leaves the position where the first skip put it.
    EXPECT_EQ(source.position, 1u);
    ByteSource exact = MemorySource(bytes, sizeof(bytes));
    // Seven is one more than the source holds.
    EXPECT_FALSE(SourceSkip(&exact, 7));
  }
}

// The file holds exactly 8 bytes, a 32-bit integer and a 32-bit float.
TEST_F(FileSinkTest, FileSourceReadsAWrittenFileWithinItsLimit) {
  std::string path = PathOf("round trip.q04");
  FileSink fileSink;
  ASSERT_EQ(OpenFileSink(&fileSink, path.c_str()), kIoOk);
  SinkWriteBE32Signed(&fileSink.sink, -7);
  SinkWriteBEFloat(&fileSink.sink, 0.25f);
  ASSERT_EQ(CommitFileSink(&fileSink), kIoOk);

  FileSource fileSource;
  // The last argument is the largest file size accepted; 8 is exactly the file's length.
  ASSERT_EQ(OpenFileSource(&fileSource, path.c_str(), 8), kIoOk);
  EXPECT_EQ(SourceReadBE32Signed(&fileSource.source), -7);
  EXPECT_EQ(SourceReadBEFloat(&fileSource.source), 0.25f);
  EXPECT_TRUE(SourceOk(&fileSource.source));
  // The ninth byte is past the end, so the read gives 0 and fails the source.
  EXPECT_EQ(SourceReadU8(&fileSource.source), 0u);
  EXPECT_FALSE(SourceOk(&fileSource.source));
  CloseFileSource(&fileSource);

  EXPECT_EQ(OpenFileSource(&fileSource, path.c_str(), 7), kIoReadFailed);  // one byte too long
  // After a refused open the source stays failed and reads give 0.
  EXPECT_EQ(SourceReadU8(&fileSource.source), 0u);
  EXPECT_FALSE(SourceOk(&fileSource.source));
  CloseFileSource(&fileSource);

  EXPECT_EQ(OpenFileSource(&fileSource, PathOf("absent.q04").c_str(), 100), kIoCannotOpen);
  EXPECT_EQ(fileSource.source.status, kIoCannotOpen);
  CloseFileSource(&fileSource);

  // An empty file opens fine and simply has nothing to read.
  Store(PathOf("empty"), Bytes{});
  ASSERT_EQ(OpenFileSource(&fileSource, PathOf("empty").c_str(), 100), kIoOk);
  EXPECT_EQ(SourceRemaining(&fileSource.source), 0u);
  CloseFileSource(&fileSource);
}

}  // namespace

// Reading and writing forks at explicit and relative positions.
#include "files/Files.h"
#include "files/Sidecar.h"
#include "files/tests/support/TempTree.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace vardo::testing;

namespace {

// Exercises opening, reading, writing, resizing and closing forks on files in a temporary tree,
// then reads the files back to see what reached the disk. An open fork carries a mark that reads
// and writes move, so steps within a test depend on their order. The data fork is opened with an
// empty name and the resource fork with the name the layer reports; the latter's bytes end up in a
// separate AppleDouble file.
TEST(Forks, PositionModesAndEndOfFile) {
    TempTree t;
    t.WriteFile("f", "0123456789");
    FSRef ref = t.Ref("f");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), noErr);
    char buf[16] = {};
    ByteCount got = 0;
    struct Row { UInt16 mode; SInt64 offset; ByteCount count; OSErr err; const char* bytes; SInt64 markAfter; };
    // The rows share one fork, so the mark carries over. The first leaves it at 5; fsAtMark then
    // reads from 5 and ignores the offset 99, and fsFromMark with -4 starts at 7 - 4 = 3. Five
    // bytes asked for two before the end give two with eofErr, and a read at 20 gives none yet
    // leaves the mark at 20.
    const Row rows[] = {
        {fsFromStart, 2, 3, noErr, "234", 5},
        {fsAtMark, 99, 2, noErr, "56", 7},
        {fsFromMark, -4, 1, noErr, "3", 4},
        {fsFromLEOF, -2, 5, eofErr, "89", 10},
        {fsFromStart | noCacheMask, 0, 1, noErr, "0", 1},
        {fsFromStart, 20, 1, eofErr, "", 20},
    };
    for (const auto& r : rows) {
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(FSReadFork(fork, r.mode, r.offset, r.count, buf, &got), r.err) << r.bytes;
        EXPECT_EQ(std::string(buf, got), r.bytes);
        SInt64 mark;
        ASSERT_EQ(FSGetForkPosition(fork, &mark), noErr);
        EXPECT_EQ(mark, r.markAfter);
    }
    // The mark is at 20 here, so -100 points to -80, before the start of the fork.
    EXPECT_EQ(FSReadFork(fork, fsFromMark, -100, 1, buf, &got), posErr);
    // Unlike a read, setting the mark refuses a position past the end: 11 in a ten-byte fork.
    EXPECT_EQ(FSSetForkPosition(fork, fsFromStart, 11), eofErr);
    EXPECT_EQ(FSSetForkPosition(fork, fsFromStart, -1), posErr);
    ASSERT_EQ(FSSetForkPosition(fork, fsFromLEOF, 0), noErr);
    // The mark is at 10, so this write grows the fork to 12; the one at 0 overwrites a byte and
    // leaves the size alone.
    ASSERT_EQ(FSWriteFork(fork, fsAtMark, 0, 2, "ab", &got), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "X", &got), noErr);
    SInt64 size;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 12);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 4), noErr);
    ASSERT_EQ(FSFlushFork(fork), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(t.ReadFile("f"), "X123");
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);
}

TEST(Forks, SixtyFourBitOffsets) {
    TempTree t;
    t.WriteFile("big", "");
    FSRef ref = t.Ref("big");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), noErr);
    // 4294967303 does not fit 32 bits: cut short it would be 7, and the size below would be 10
    // instead of 4294967306.
    const SInt64 far = (SInt64(1) << 32) + 7;  // sparse: no disk space is used
    ByteCount got;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, far, 3, "end", &got), noErr);
    SInt64 size;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, far + 3);
    char buf[3];
    ASSERT_EQ(FSReadFork(fork, fsFromLEOF, -3, 3, buf, &got), noErr);
    EXPECT_EQ(std::string(buf, 3), "end");
    ASSERT_EQ(FSCloseFork(fork), noErr);
}

TEST(Forks, PermissionsAndWriters) {
    TempTree t;
    t.WriteFile("p", "abc");
    FSRef ref = t.Ref("p");
    FSIORefNum r, w, w2;
    ASSERT_EQ(FSOpenFork(&ref, 0, nullptr, fsRdPerm, &r), noErr);
    ByteCount got;
    EXPECT_EQ(FSWriteFork(r, fsFromStart, 0, 1, "x", &got), wrPermErr);
    ASSERT_EQ(FSOpenFork(&ref, 0, nullptr, fsRdWrPerm, &w), noErr);
    // A reader and a writer may have the file open together, but a second writer is refused.
    EXPECT_EQ(FSOpenFork(&ref, 0, nullptr, fsWrPerm, &w2), opWrErr);
    HFSUniStr255 bogus{3, {'x', 'y', 'z'}};
    EXPECT_EQ(FSOpenFork(&ref, bogus.length, bogus.unicode, fsRdPerm, &w2), errFSForkNotFound);
    FSCloseFork(r);
    FSCloseFork(w);
    // Old-style calls over the same forks.
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    ASSERT_EQ(FSpOpenDF(&spec, fsCurPerm, &r), noErr);
    // The count goes in as the bytes wanted and comes back as the bytes read: 5 asked for, 3
    // there.
    SInt32 count = 5;
    char buf[5];
    EXPECT_EQ(FSRead(r, &count, buf), eofErr);
    EXPECT_EQ(count, 3);
    SInt32 eof;
    ASSERT_EQ(GetEOF(r, &eof), noErr);
    EXPECT_EQ(eof, 3);
    ASSERT_EQ(SetFPos(r, fsFromStart, 1), noErr);
    count = 1;
    ASSERT_EQ(FSWrite(r, &count, "Z"), noErr);
    ASSERT_EQ(FSClose(r), noErr);
    EXPECT_EQ(t.ReadFile("p"), "aZc");
    ByteCount size = 2;
    ASSERT_EQ(FSpReadFileDF(&spec, 1, &size, buf), noErr);
    EXPECT_EQ(std::string(buf, 2), "Zc");
}

TEST(Forks, ResourceForkLivesInTheSidecar) {
    TempTree t;
    t.WriteFile("m.avi", "movie");
    FSRef ref = t.Ref("m.avi");
    HFSUniStr255 rname;
    ASSERT_EQ(FSGetResourceForkName(&rname), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&ref, rname.length, rname.unicode, fsRdWrPerm, &fork), noErr);
    ByteCount got;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 5, "thumb", &got), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(t.ReadFile("m.avi"), "movie");
    vardo::files::SidecarData side;
    ASSERT_EQ(vardo::files::ParseAppleDouble(t.ReadFile("._m.avi"), &side), noErr);
    EXPECT_EQ(side.resourceFork, "thumb");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.dataLogicalSize, 5u);
    EXPECT_EQ(info.rsrcLogicalSize, 5u);
}

} // namespace

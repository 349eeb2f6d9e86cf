#include "cineloom/engine/COMMONFILE.h"

#include "cineloom/engine/tests/support/AviFixtures.h"
#include "toolbox/MacErrors.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

using namespace avitest;

namespace {

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 256);
    return v;
}

} // namespace

// Reads through a 16-byte buffer: inside it, across its end, larger than it, backwards,
// and past the end of the file, each compared with the file's own bytes.
TEST(COMMONFILE, BufferedReadsGiveTheFileBytesWherever) {
    TempDir dir;
    std::string path = dir.Path("f");
    std::vector<uint8_t> bytes = Counting(100);
    WriteFile(path, bytes);
    COMMONFILE f(path);
    ASSERT_EQ(f.OpenForBufferedRead(16), noErr);
    struct Case {
        SInt64 at;
        UInt64 length;
        SInt32 expected;
        UInt64 got;
    } cases[] = {{0, 4, noErr, 4},   {4, 8, noErr, 8},   {10, 12, noErr, 12}, {3, 40, noErr, 40},
                 {1, 2, noErr, 2},   {90, 10, noErr, 10}, {95, 10, eofErr, 5}, {120, 4, eofErr, 0},
                 {50, 16, noErr, 16}, {0, 100, noErr, 100}};
    for (auto const& c : cases) {
        ASSERT_EQ(f.Position(c.at), noErr);
        std::vector<uint8_t> out(c.length, 0xEE);
        UInt64 got = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.Read(out.data(), c.length, &got), c.expected) << c.at << "+" << c.length;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.at;  // short reads say nothing
        EXPECT_EQ(got, c.got) << c.at;
        for (UInt64 i = 0; i < got; ++i)
            ASSERT_EQ(out[i], bytes[size_t(c.at) + i]) << c.at << "+" << i;
    }
    SInt64 position = 0;
    ASSERT_EQ(f.Position(-10, COMMONFILE::eFromLEOF), noErr);
    ASSERT_EQ(f.GetPosition(&position), noErr);
    EXPECT_EQ(position, 90);
    ASSERT_EQ(f.Position(5, COMMONFILE::eFromMark), noErr);
    ASSERT_EQ(f.GetPosition(&position), noErr);
    EXPECT_EQ(position, 95);
    EXPECT_EQ(f.Close(), noErr);
}

// Reads at a named place, buffered or not, leave the mark and the read buffer alone.
TEST(COMMONFILE, ReadsAtAPlaceLeaveTheMark) {
    TempDir dir;
    std::string path = dir.Path("f");
    std::vector<uint8_t> bytes = Counting(100);
    WriteFile(path, bytes);
    for (UInt64 buffer : {UInt64(0), UInt64(16)}) {
        COMMONFILE f(path);
        std::vector<uint8_t> out(8);
        EXPECT_EQ(f.ReadAt(0, out.data(), 8), fnOpnErr);
        ASSERT_EQ(f.OpenForBufferedRead(buffer), noErr);
        ASSERT_EQ(f.Position(3), noErr);
        UInt64 got = 0;
        ASSERT_EQ(f.Read(out.data(), 2, &got), noErr);
        ASSERT_EQ(f.ReadAt(60, out.data(), 8), noErr);
        EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 60, bytes.begin() + 68));
        EXPECT_EQ(f.ReadAt(96, out.data(), 8), eofErr);
        ASSERT_EQ(f.Read(out.data(), 4, &got), noErr);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + 9))
            << buffer;
        EXPECT_EQ(f.Close(), noErr);
    }
}

TEST(COMMONFILE, ClosedAndMissingFiles) {
    TempDir dir;
    COMMONFILE f(dir.Path("new"));
    EXPECT_EQ(f.LastError(), fnfErr);
    char b[4];
    UInt64 n;
    EXPECT_EQ(f.Read(b, 4, &n), fnOpnErr);
    EXPECT_EQ(f.Write(b, 4, &n), fnOpnErr);
    EXPECT_EQ(f.Position(0), fnOpnErr);
    EXPECT_EQ(f.SetEof(), fnOpnErr);
    EXPECT_EQ(f.Flush(), fnOpnErr);
    EXPECT_EQ(f.Close(), fnOpnErr);
    EXPECT_EQ(f.LastError(), noErr);
    EXPECT_EQ(f.OpenForRead(), fnfErr);
    char path[8];
    UInt16 length = sizeof path;
    EXPECT_NE(f.GetFileFullPath(path, &length), noErr);
    EXPECT_EQ(length, sizeof path);
}

TEST(COMMONFILE, WritesCreateBufferFlushAndCut) {
    TempDir dir;
    std::string path = dir.Path("w");
    COMMONFILE f(path);
    ASSERT_EQ(f.OpenForBufferedWrite(8), noErr);
    UInt64 n = 0;
    ASSERT_EQ(f.Write("abc", 3, &n), noErr);
    EXPECT_TRUE(ReadBytes(path).empty()); // still waiting in the buffer
    ASSERT_EQ(f.Write("defgh", 5, &n), noErr);
    ASSERT_EQ(f.Write("0123456789", 10, &n), noErr); // larger than the buffer: written through
    UInt64 size = 0;
    ASSERT_EQ(f.Eof(&size), noErr);
    EXPECT_EQ(size, 18u);
    ASSERT_EQ(f.Position(4), noErr);
    ASSERT_EQ(f.SetEof(), noErr);
    ASSERT_EQ(f.Close(), noErr);
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));

    COMMONFILE again(path);
    ASSERT_EQ(again.OpenForWrite(), noErr); // an existing file keeps its bytes
    ASSERT_EQ(again.Close(), noErr);
    EXPECT_EQ(ReadBytes(path).size(), 4u);
    char full[512];
    UInt16 length = sizeof full;
    ASSERT_EQ(again.GetFileFullPath(full, &length), noErr);
    EXPECT_EQ(std::string(full, length), path);
}

// The File Manager forms name the same file as its path: an existing file read through an
// FSSpec and an FSRef, and an FSSpec of a file still to be made, created by the first open
// for writing.
TEST(COMMONFILE, FileManagerNamesReachTheSameFile) {
    TempDir dir;
    std::string path = dir.Path("clip.avi");
    std::vector<uint8_t> bytes = Counting(32);
    WriteFile(path, bytes);
    FSSpec spec = SpecIn(dir.path(), "clip.avi");
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
    COMMONFILE bySpec(&spec), byRef(&ref);
    for (COMMONFILE* f : {&bySpec, &byRef}) {
        EXPECT_EQ(f->LastError(), noErr);
        char full[512];
        UInt16 length = sizeof full;
        ASSERT_EQ(f->GetFileFullPath(full, &length), noErr);
        EXPECT_EQ(std::string(full, length), path);
        ASSERT_EQ(f->OpenForBufferedRead(16), noErr);
        UInt8 b[4];
        UInt64 n = 0;
        ASSERT_EQ(f->Position(8), noErr);
        ASSERT_EQ(f->Read(b, 4, &n), noErr);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12));
        EXPECT_EQ(f->Close(), noErr);
    }

    FSSpec fresh = SpecIn(dir.path(), "fresh.avi");
    COMMONFILE created(&fresh);
    EXPECT_EQ(created.LastError(), fnfErr);
    EXPECT_EQ(created.OpenForRead(), fnfErr);
    ASSERT_EQ(created.OpenForWrite(), noErr);
    UInt64 n = 0;
    ASSERT_EQ(created.Write("data", 4, &n), noErr);
    ASSERT_EQ(created.Close(), noErr);
    EXPECT_EQ(ReadBytes(dir.Path("fresh.avi")), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
}

TEST(COMMONFILE, FileManagerNamesOfMissingFoldersAndNullsFail) {
    TempDir dir;
    FSSpec spec = SpecIn(dir.path(), "x");
    spec.parID = 0x7FFFFFF0; // a folder this process never met
    COMMONFILE orphan(&spec);
    EXPECT_NE(orphan.LastError(), noErr);
    EXPECT_NE(orphan.LastError(), fnfErr);
    EXPECT_NE(orphan.OpenForWrite(), noErr);
    EXPECT_EQ(COMMONFILE(static_cast<FSSpec const*>(nullptr)).LastError(), paramErr);
    EXPECT_EQ(COMMONFILE(static_cast<FSRef const*>(nullptr)).LastError(), paramErr);
}

// What is not a regular file (a FIFO, a device, a folder) is refused at once, for reading and
// for writing, with the code Cineloom tells as "not a regular file".
TEST(COMMONFILE, WhatIsNotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    for (vardo::test::NotAFile kind : vardo::test::kNotFiles) {
        const std::string item = dir.Path(std::string("item") + char('0' + int(kind)));
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, item));
        const int status = vardo::test::RunBounded([&] {
            COMMONFILE reading(item), writing(item), buffered(item);
            return (reading.OpenForRead() != notAFileErr) + 2 * (writing.OpenForWrite() != notAFileErr) +
                   4 * (buffered.OpenForBufferedRead(16) != notAFileErr);
        });
        EXPECT_EQ(status, 0) << vardo::test::NameOf(kind)
                             << (status < 0 ? ": an open waited" : ": 1 read, 2 write, 4 buffered answered wrongly");
    }
}

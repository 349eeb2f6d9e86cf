// Memory, file and client streams, the one-shot copies to and from a storage medium, and
// progress reports.
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKStreams.h"

#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "files/Files.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using vardo::test::ReadFile;
using vardo::test::TempFolder;
using vardo::test::WriteFile;

// The specification of a file that exists or is still to be made.
FSSpec Spec(const std::string& path) {
    OSErr err = noErr;
    FSSpec spec = vardo::test::SpecOf(path, &err);
    // A missing file still gives a spec that can be used to make it, so fnfErr passes. Any other
    // error marks the test failed, but the spec is returned all the same and the caller runs on.
    EXPECT_TRUE(err == noErr || err == fnfErr) << err;
    return spec;
}

// The cast is unchecked: use it only on a stream whose context really is a vkStreamRecord, and not
// after the stream was destroyed, since that sets the context to null.
vkStreamRecord* Record(const vkStream& s) { return static_cast<vkStreamRecord*>(s.context); }

// Each byte is 7 more than the last, wrapping at 256: seed 'a' gives 'a', 'h', 'o'. As 7 and 256
// share no factor, the pattern repeats only after 256 bytes, so data copied to the wrong offset
// shows up in a comparison.
std::string Bytes(size_t n, char seed) {
    std::string out(n, 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = char(seed + i * 7);
    return out;
}

// Everything a stream gives from its position on, in reads of `chunk` bytes.
std::string ReadAll(const vkStream& s, UInt32 chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        // The count goes in as the bytes wanted and comes back as the bytes given, so it is set
        // anew for each read. The end of the data is a successful read of 0 bytes, not an error.
        UInt32 n = chunk;
        EXPECT_EQ(CallvkStreamRead(&s, buffer.data(), &n), 0u);
        if (n == 0)
            return out;
        out.append(buffer.data(), n);
    }
}

TEST(MemoryStream, GrowsWithEveryWriteAndHandsItsDataOut) {
    vkStream s{};
    // With an initial size of 0 the first write already has to grow the block.
    ASSERT_EQ(VKCreateMemStream(0, 77, &s), 0u);
    EXPECT_EQ(Record(s)->clientValue, 77u);
    std::string data = Bytes(100, 'a');
    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamWrite), 0u);
    for (int i = 0; i < 2; ++i) {
        UInt32 n = 50;
        EXPECT_EQ(CallvkStreamWrite(&s, data.data() + 50 * i, &n), 0u);
        EXPECT_EQ(n, 50u);
    }
    // Growth goes exactly to what the writes need, 50 + 50 = 100, with nothing rounded up.
    EXPECT_EQ(Record(s)->capacity, 100u);
    EXPECT_EQ(Record(s)->length, 100u);
    UInt32 position = 0;
    EXPECT_EQ(CallvkStreamTell(&s, &position), 0u);
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(GetvkStreamGetPos(&s, &position), 0u);
    EXPECT_EQ(position, 100u);
    UInt32 length = 0;
    void* bytes = nullptr;
    ASSERT_EQ(VKGetStreamInfo(&s, &length, &bytes), 0u);
    ASSERT_EQ(length, 100u);
    // The bytes belong to the stream, so they are compared before it is destroyed.
    EXPECT_EQ(std::string(static_cast<char*>(bytes), length), data);
    EXPECT_EQ(VKDestroyMemStream(&s), 0u);
    EXPECT_EQ(s.context, nullptr);
    EXPECT_EQ(s.read, nullptr);
}

// A stream made larger than its data reads back only what was written, and an upload finds
// the written length as its size, however often it is opened for reading.
TEST(MemoryStream, ReadsStopAtTheWrittenLength) {
    vkStream s{};
    // The capacity of 4096 is well above the 1000 bytes written, so a read or seek that went by
    // the capacity instead of the length would be caught.
    ASSERT_EQ(NewMemvkStream(4096, 0, &s), 0u);
    std::string data = Bytes(1000, 'k');
    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamWrite), 0u);
    UInt32 n = UInt32(data.size());
    ASSERT_EQ(CallvkStreamWrite(&s, data.data(), &n), 0u);
    ASSERT_EQ(CallvkStreamClose(&s), 0u);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamRead), 0u);
        UInt32 size = 0;
        // Seeking to the end and asking for the position is how the size is found. The seek back
        // to the start is then needed, or reading would begin at 1000 and give nothing.
        EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromEnd, 0), 0u);
        EXPECT_EQ(CallvkStreamTell(&s, &size), 0u);
        EXPECT_EQ(size, 1000u);
        EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromStart, 0), 0u);
        // Each read continues where the last one stopped.
        EXPECT_EQ(ReadAll(s, 300), data);
        EXPECT_EQ(CallvkStreamClose(&s), 0u);
    }
    // Reopened for writing, the stream starts new contents.
    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamWrite), 0u);
    // Opening for writing drops the length from 1000 to 0 at once, before anything is written. The
    // stream is then opened for reading without a close in between, and finds no data.
    EXPECT_EQ(Record(s)->length, 0u);
    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamRead), 0u);
    EXPECT_EQ(ReadAll(s, 64), "");
    DeletevkStream(&s, false);
}

TEST(MemoryStream, SeeksCountBackFromTheEndAndGrowWithZeros) {
    vkStream s{};
    ASSERT_EQ(NewMemvkStream(0, 0, &s), 0u);
    std::string data = Bytes(40, 'q');
    UInt32 n = 40;
    // A memory stream takes writes straight after it is made, without being opened.
    ASSERT_EQ(CallvkStreamWrite(&s, data.data(), &n), 0u);
    UInt32 at = 0;
    // From the end, a memory stream subtracts the offset: 40 - 10 = 30. From the current position
    // it adds it: 30 - 5 = 25. A step of -26 would land at -1, so it is refused and the position
    // stays at 25.
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromEnd, 10), 0u);
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 30u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromCurrent, -5), 0u);
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 25u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromCurrent, -26), kVKErrInvalidArgument);
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 25u);
    // Past the capacity the data grows to the target; what nobody wrote reads as zeros.
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromStart, 64), 0u);
    EXPECT_EQ(Record(s)->capacity, 64u);
    EXPECT_EQ(Record(s)->length, 64u);
    n = 4;
    ASSERT_EQ(CallvkStreamWrite(&s, "tail", &n), 0u);
    // Opening for reading goes back to the start. The contents are 40 bytes of data, 24 zeros up
    // to 64, and the 4 bytes of the tail.
    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamRead), 0u);
    EXPECT_EQ(ReadAll(s, 1000), data + std::string(24, '\0') + "tail");
    DeletevkStream(&s, false);
}

TEST(MemoryStream, GrowthThatFailsKeepsWhatFitAndHandedOutDataStaysPut) {
    vkStream s{};
    ASSERT_EQ(NewMemvkStream(16, 0, &s), 0u);
    std::string data = Bytes(64, 'm');
    // The limit leaves the 16-byte block in place but makes growth to 64 bytes fail.
    SetMemoryLimitForTesting(32);
    UInt32 n = 64;
    // A failed write can still have stored data: the error comes back together with the count that
    // fitted, 16 of 64. The seek that fails after it moves nothing, so the position is still 16.
    EXPECT_EQ(CallvkStreamWrite(&s, data.data(), &n), kVKErrMemoryFull);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromStart, 1000), kVKErrMemoryFull);
    UInt32 at = 0;
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 16u);
    // The limit is lifted so that the next refusal can come only from the address having been
    // handed out, not from a lack of memory.
    SetMemoryLimitForTesting(Size(1) << 40);

    // Once the client holds the data's address the block no longer moves: a write that would
    // grow it keeps what fits, and the address stays good.
    UInt32 length = 0;
    void* bytes = nullptr;
    ASSERT_EQ(VKGetStreamInfo(&s, &length, &bytes), 0u);
    EXPECT_EQ(length, 16u);
    n = 8;
    EXPECT_EQ(CallvkStreamWrite(&s, "more", &n), kVKErrMemoryFull);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), 16), data.substr(0, 16));
    void* again = nullptr;
    ASSERT_EQ(VKGetStreamInfo(&s, &length, &again), 0u);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(VKDestroyMemStream(&s), 0u);
}

TEST(FileStream, ReadsWritesAndGrowsPastItsEnd) {
    TempFolder dir;
    std::string path = dir.Path("clip.bin");
    FSSpec spec = Spec(path);
    vkStream s{};
    ASSERT_EQ(NewFilevkStream(&spec, true, &s), 0u);
    FInfo info{};
    // The file is there before the stream was ever opened: making the stream with true creates it,
    // with its type and creator set.
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, OSType(0x3F3F3F3F));
    EXPECT_EQ(info.fdCreator, OSType(0x3F3F3F3F));

    // Closed, the operations do nothing.
    UInt32 n = 4;
    // A write to a closed file stream reports success with a count of 0, so a caller has to look
    // at the count to know that nothing was stored.
    EXPECT_EQ(CallvkStreamWrite(&s, "abcd", &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromEnd, 10), 0u);

    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamWrite), 0u);
    std::string data = Bytes(40, 'f');
    n = 40;
    ASSERT_EQ(CallvkStreamWrite(&s, data.data(), &n), 0u);
    EXPECT_EQ(n, 40u);
    // From the end a file stream adds the offset: ten bytes past the end, the file grows.
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromEnd, 10), 0u);
    // 40 + 10 = 50, where a memory stream would have gone to 30. The seeks to 56 and 60 extend the
    // file further, so it ends with 60 - 40 = 20 zeros.
    UInt32 at = 0;
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 50u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromCurrent, 6), 0u);
    EXPECT_EQ(CallvkStreamTell(&s, &at), 0u);
    EXPECT_EQ(at, 56u);
    EXPECT_EQ(CallvkStreamSeek(&s, kVKSeekFromStart, 60), 0u);
    EXPECT_EQ(CallvkStreamClose(&s), 0u);
    EXPECT_EQ(ReadFile(path), data + std::string(20, '\0'));

    ASSERT_EQ(CallvkStreamOpen(&s, kVKStreamRead), 0u);
    EXPECT_EQ(ReadAll(s, 25), data + std::string(20, '\0'));  // the end of file counts as success
    n = 4;
    EXPECT_NE(CallvkStreamWrite(&s, "abcd", &n), 0u);  // opened for reading
    EXPECT_EQ(DeletevkStream(&s, true), 0u);  // closes the file before it goes
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(Streams, WrongRecordsAndMissingOperationsAreRefused) {
    // Only the first element is set and the rest are zero. It stands in for a context that is not
    // a stream record, which the operations must detect from its contents.
    OSType notAStream[32] = {'ABCD'};
    vkResult r = 0;
    vkfileOpen(notAStream, 1, &r);
    EXPECT_EQ(r, kVKErrInvalidArgument);
    vkfileTell(nullptr, &r);
    EXPECT_EQ(r, kVKErrInvalidArgument);
    UInt32 n = 1;
    char c;
    vkfileRead(nullptr, &c, &n, &r);
    EXPECT_EQ(r, kVKErrInvalidArgument);

    EXPECT_EQ(DeletevkStream(nullptr, false), kVKErrInvalidArgument);
    // Without a context there is nothing to release, so deleting succeeds and just clears the
    // operations. With a foreign context it reports an error, yet still clears the context.
    vkStream empty{nullptr, vkfileOpen, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(DeletevkStream(&empty, false), 0u);
    EXPECT_EQ(empty.open, nullptr);
    vkStream foreign{notAStream, vkfileOpen, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(DeletevkStream(&foreign, false), kVKErrInvalidArgument);
    EXPECT_EQ(foreign.context, nullptr);

    // The missing operation is noticed before the context is looked at; otherwise this foreign
    // context would give kVKErrInvalidArgument instead.
    vkStream partial{notAStream, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(CallvkStreamOpen(&partial, 1), kVKErrNotImplemented);
    EXPECT_EQ(CallvkStreamRead(&partial, &c, &n), kVKErrNotImplemented);
    EXPECT_EQ(CallvkStreamSeek(&partial, 1, 0), kVKErrNotImplemented);

    UInt32 length = 0;
    void* data = nullptr;
    EXPECT_EQ(VKGetStreamInfo(nullptr, &length, &data), kVKErrInvalidArgument);
    // The context of foreign is null by now, cleared by the failed delete above, so this covers a
    // stream without a context.
    EXPECT_EQ(VKGetStreamInfo(&foreign, &length, &data), kVKErrInvalidArgument);
    TempFolder dir;
    FSSpec spec = Spec(dir.Path("f"));
    vkStream file{};
    ASSERT_EQ(NewFilevkStream(&spec, false, &file), 0u);
    EXPECT_EQ(VKGetStreamInfo(&file, &length, &data), kVKErrInvalidArgument);  // no data handle
    DeletevkStream(&file, false);
    EXPECT_EQ(NewFilevkStream(nullptr, true, &file), kVKErrInvalidArgument);
}

TEST(StorageMedium, OneBufferToAndFromEachKind) {
    TempFolder dir;
    std::string data = Bytes(3000, 's');

    vkStream mem{};
    ASSERT_EQ(VKCreateMemStream(10, 0, &mem), 0u);
    vkStgMedium client{kVKMediumStream, &mem};
    ASSERT_EQ(WriteStgMedium(data.data(), UInt32(data.size()), &client), 0u);
    std::string back(data.size(), 0);
    // Nothing rewinds the stream between the two calls: the read finds the data from its start by
    // itself, though the write left off at 3000.
    ASSERT_EQ(ReadStgMedium(back.data(), UInt32(back.size()), &client), 0u);
    EXPECT_EQ(back, data);
    VKDestroyMemStream(&mem);

    std::string path = dir.Path("one.dat");
    FSSpec spec = Spec(path);
    vkStgMedium file{kVKMediumFile, &spec};
    ASSERT_EQ(WriteStgMedium(data.data(), UInt32(data.size()), &file), 0u);
    EXPECT_EQ(ReadFile(path), data);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, OSType(0x3F3F3F3F));
    back.assign(data.size(), 0);
    ASSERT_EQ(ReadStgMedium(back.data(), UInt32(back.size()), &file), 0u);
    EXPECT_EQ(back, data);
    // A shorter buffer replaces the whole file, leaving no tail of the old one.
    ASSERT_EQ(WriteStgMedium("short", 5, &file), 0u);
    EXPECT_EQ(ReadFile(path), "short");
    // Asking for more than the file holds.
    EXPECT_EQ(ReadStgMedium(back.data(), 100, &file), 39u);
    FSSpec missing = Spec(dir.Path("missing"));
    vkStgMedium none{kVKMediumFile, &missing};
    EXPECT_EQ(ReadStgMedium(back.data(), 1, &none), kVKErrFileOpen);

    // A locked file is not replaced.
    ASSERT_EQ(FSpSetFLock(&spec), noErr);
    EXPECT_EQ(WriteStgMedium(data.data(), UInt32(data.size()), &file), kVKErrFileOpen);
    EXPECT_EQ(ReadFile(path), "short");
    // The lock is taken off so that the next refusal can come only from the folder's permissions.
    ASSERT_EQ(FSpRstFLock(&spec), noErr);

    // A write that cannot be made leaves the file that was there as it was.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    // Some users, such as root, can write in spite of the mode 0500. For them the write would
    // succeed, so the check is made only where the folder really refuses.
    if (access(dir.path().c_str(), W_OK) != 0) {
        EXPECT_EQ(WriteStgMedium(data.data(), UInt32(data.size()), &file), kVKErrFileOpen);
        EXPECT_EQ(ReadFile(path), "short");
    }
    // Without write permission on the folder the files in it could not be removed.
    chmod(dir.path().c_str(), 0700);

    vkStgMedium other{2, &spec};
    vkStream s{};
    EXPECT_EQ(WriteStgMedium("x", 1, &other), kVKErrNotSupported);
    EXPECT_EQ(ReadStgMedium(back.data(), 1, &other), kVKErrNotSupported);
    EXPECT_EQ(NewGetvkStream(&other, &s, true), kVKErrNotSupported);
    EXPECT_EQ(FreeGetvkStream(&other, &s, false), kVKErrNotSupported);
    vkCallStream cs{};
    EXPECT_EQ(NewGetvkStreamCall(&other, &cs, true), kVKErrNotSupported);
    EXPECT_EQ(FreeGetvkStreamCall(&other, &cs, false), kVKErrNotSupported);
}

TEST(StorageMedium, GetStreamCopiesAClientStreamAndMakesAFileStream) {
    vkStream mem{};
    ASSERT_EQ(VKCreateMemStream(0, 0, &mem), 0u);
    vkStgMedium client{kVKMediumStream, &mem};
    vkStream s{};
    ASSERT_EQ(NewGetvkStream(&client, &s, true), 0u);
    // The copy shares its context with the client's stream, so only one of the two may destroy it.
    // Freeing the copy therefore leaves the context alone, even with true, which for a file medium
    // deletes the file.
    EXPECT_EQ(std::memcmp(&s, &mem, sizeof s), 0);
    EXPECT_EQ(FreeGetvkStream(&client, &s, true), 0u);
    EXPECT_EQ(s.context, mem.context);  // the client's stream is the client's
    VKDestroyMemStream(&mem);

    TempFolder dir;
    std::string path = dir.Path("get.dat");
    FSSpec spec = Spec(path);
    vkStgMedium file{kVKMediumFile, &spec};
    ASSERT_EQ(NewGetvkStream(&file, &s, true), 0u);
    EXPECT_TRUE(vardo::test::FileExists(path));
    EXPECT_EQ(s.open, &vkfileOpen);
    EXPECT_EQ(FreeGetvkStream(&file, &s, true), 0u);
    EXPECT_FALSE(vardo::test::FileExists(path));
}

struct ProgressLog {
    std::vector<UInt32> percents;
    UInt32 answer = 0;
};
// OnProgress reaches the log through this pointer and does not test it for null, so it must be set
// before a report can reach the callback.
ProgressLog* gLog = nullptr;

UInt32 OnProgress(vkEventParam* p) {
    auto* info = static_cast<vkProgressInfo*>(p->data);
    EXPECT_EQ(p->size, sizeof(vkProgressInfo));
    EXPECT_EQ(info->kind, kVKProgressTransfer);
    EXPECT_EQ(info->context, 0x5151u);
    EXPECT_EQ(p->context, 0x5151u);
    gLog->percents.push_back(info->percent);
    return gLog->answer;
}

TEST(Progress, ModesDecideWhichReportsReachTheCallback) {
    struct {
        UInt32 mode;
        std::vector<UInt32> percents;
    } cases[] = {
        {kVKProgressNever, {}},
        {kVKProgressAtEnd, {100}},
        {0, {0, 33, 66, 100}},
        {7, {0, 33, 66, 100}},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        // A value the callback alone returns: counting the 9s among the answers shows both that
        // its result is passed back and that a report held back does not return it.
        log.answer = 9;
        gLog = &log;
        std::vector<UInt32> answers;
        // Percentages are rounded down: 1000 of 3000 gives 33 and 2000 gives 66. At-end mode lets
        // only the report with 3000 done through.
        for (UInt32 done : {0u, 1000u, 2000u, 3000u})
            answers.push_back(CallvkProgressCall(OnProgress, 0x5151, c.mode, kVKProgressTransfer, done, 3000));
        EXPECT_EQ(log.percents, c.percents) << c.mode;
        size_t calls = 0;
        for (UInt32 a : answers)
            calls += a == 9;
        EXPECT_EQ(calls, c.percents.size());
    }
    EXPECT_EQ(CallvkProgressCall(nullptr, 0, 0, 1, 5, 10), 0u);
    // The logs were local to the loop, so the pointer must not outlive them.
    gLog = nullptr;
}

// The callback convention: every operation is an SDK callback with one parameter block.
TEST(CallStream, FileStreamThroughParameterBlocks) {
    TempFolder dir;
    std::string path = dir.Path("call.dat");
    FSSpec spec = Spec(path);
    vkStgMedium file{kVKMediumFile, &spec};
    vkCallStream s{};
    ASSERT_EQ(NewGetvkStreamCall(&file, &s, true), 0u);
    ASSERT_EQ(CallvkStreamOpenCall(&s, kVKStreamWrite), 0u);
    UInt32 n = 6;
    ASSERT_EQ(CallvkStreamWriteCall(&s, "camera", &n), 0u);
    EXPECT_EQ(n, 6u);
    UInt32 at = 0;
    ASSERT_EQ(CallvkStreamTellCall(&s, &at), 0u);
    EXPECT_EQ(at, 6u);
    ASSERT_EQ(CallvkStreamSeekCall(&s, kVKSeekFromStart, 2), 0u);
    char buffer[8] = {};
    // Eight bytes are asked for from position 2 of 6, so the read succeeds with a count of 4. It
    // also shows that a file opened for writing can be read.
    n = 8;
    ASSERT_EQ(CallvkStreamReadCall(&s, buffer, &n), 0u);
    EXPECT_EQ(std::string(buffer, n), "mera");
    ASSERT_EQ(CallvkStreamCloseCall(&s), 0u);
    EXPECT_EQ(ReadFile(path), "camera");
    // The context is a real one here, so the refusals are due to the null operations alone.
    vkCallStream partial{s.context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(CallvkStreamOpenCall(&partial, 1), kVKErrNotImplemented);
    EXPECT_EQ(CallvkStreamTellCall(&partial, &at), kVKErrNotImplemented);
    EXPECT_EQ(FreeGetvkStreamCall(&file, &s, true), 0u);
    EXPECT_EQ(s.context, nullptr);
    EXPECT_FALSE(vardo::test::FileExists(path));
}

} // namespace

// Finder information in extended attributes, and in AppleDouble sidecars where the file system
// has none; resource forks in sidecars.
#include "files/FileBridge.h"
#include "files/NewFileBatch.h"
#include "files/Resources.h"
#include "files/Sidecar.h"
#include "files/WorkFile.h"
#include "files/tests/support/TempTree.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace vardo::testing;

namespace {

TEST(Sidecar, LayoutFollowsTheAppleDoubleFormat) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("pic.jpg", "jpeg");
    FSRef ref = t.Ref("pic.jpg");
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo fi{};
    fi.fdType = 'JPEG';
    fi.fdCreator = 'Stpk';
    fi.fdFlags = kHasBeenInited;
    ASSERT_EQ(FSpSetFInfo(&spec, &fi), noErr);
    std::string b = t.ReadFile("._pic.jpg");
    const UInt8* p = reinterpret_cast<const UInt8*>(b.data());
    ASSERT_GE(b.size(), 26u);
    EXPECT_EQ(endian::ReadBE32(p), 0x00051607u);  // AppleDouble magic
    EXPECT_EQ(endian::ReadBE32(p + 4), 0x00020000u);
    UInt16 entries = endian::ReadBE16(p + 24);
    bool sawFinder = false;
    for (UInt16 i = 0; i < entries; ++i) {
        const UInt8* e = p + 26 + 12 * i;
        if (endian::ReadBE32(e) != 9)
            continue;
        sawFinder = true;
        UInt32 off = endian::ReadBE32(e + 4);
        ASSERT_GE(endian::ReadBE32(e + 8), 32u);
        EXPECT_EQ(std::string(b, off, 8), "JPEGStpk");
        EXPECT_EQ(endian::ReadBE16(p + off + 8), kHasBeenInited);
    }
    EXPECT_TRUE(sawFinder);
}

TEST(Sidecar, ReadsWhatOtherWritersLayOut) {
    // Resource fork first, Finder info of 32 bytes afterwards, an unknown entry between.
    std::string b(26 + 3 * 12, '\0');
    UInt8* p = reinterpret_cast<UInt8*>(b.data());
    endian::WriteBE32(p, 0x00051607);
    endian::WriteBE32(p + 4, 0x00020000);
    endian::WriteBE16(p + 24, 3);
    const UInt32 rsrcOff = UInt32(b.size()), otherOff = rsrcOff + 3, finderOff = otherOff + 5;
    UInt32 table[3][3] = {{2, rsrcOff, 3}, {15, otherOff, 5}, {9, finderOff, 32}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            endian::WriteBE32(p + 26 + 12 * i + 4 * j, table[i][j]);
    b += "RSC" + std::string("xxxxx") + "TEXTttxt" + std::string(24, '\0');
    vardo::files::SidecarData d;
    ASSERT_EQ(vardo::files::ParseAppleDouble(b, &d), noErr);
    EXPECT_EQ(d.resourceFork, "RSC");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.finderInfo), 8), "TEXTttxt");
    // An entry reaching past the end is refused.
    p = reinterpret_cast<UInt8*>(b.data());
    endian::WriteBE32(p + 26 + 8, 1000);
    EXPECT_NE(vardo::files::ParseAppleDouble(b, &d), noErr);
}

// What this process has read from files so far, as the kernel counts read and pread calls.
uint64_t BytesReadSoFar() {
    std::string io = vardo::test::ReadFile("/proc/self/io");
    size_t at = io.find("rchar:");
    return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 6, nullptr, 10);
}

TEST(Sidecar, AHugeSidecarIsReadOnlyForTheEntryAskedFor) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("clip.avi", "RIFF");
    // A sidecar planted beside the clip: its Finder information at the start, then a resource
    // fork of 250 MiB, sparse, so the test costs no disk.
    constexpr UInt32 kForkBytes = UInt32(250) << 20;
    std::string head(26 + 2 * 12, '\0');
    UInt8* p = reinterpret_cast<UInt8*>(head.data());
    endian::WriteBE32(p, 0x00051607);
    endian::WriteBE32(p + 4, 0x00020000);
    endian::WriteBE16(p + 24, 2);
    const UInt32 finderOff = UInt32(head.size()), rsrcOff = finderOff + 32;
    const UInt32 table[2][3] = {{9, finderOff, 32}, {2, rsrcOff, kForkBytes}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            endian::WriteBE32(p + 26 + 12 * i + 4 * j, table[i][j]);
    head += "VfW TVOD" + std::string(24, '\0');
    t.WriteFile("._clip.avi", head);
    ASSERT_EQ(::truncate(t.Path("._clip.avi").c_str(), off_t(rsrcOff) + kForkBytes), 0);

    const uint64_t before = BytesReadSoFar();
    FSRef ref = t.Ref("clip.avi");
    FSSpec spec;
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoRsrcSizes, &info, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(info.rsrcLogicalSize, kForkBytes);
    FInfo fi{};
    ASSERT_EQ(FSpGetFInfo(&spec, &fi), noErr);
    EXPECT_EQ(fi.fdType, OSType('VfW '));
    EXPECT_EQ(fi.fdCreator, OSType('TVOD'));
    // A fork past what the Resource Manager can address is refused unread.
    vardo::files::SidecarData d;
    EXPECT_EQ(vardo::files::ReadSidecar(t.Path("clip.avi"), &d, vardo::files::kSidecarResourceFork), fsDataTooBigErr);
    SInt16 saved = CurResFile();
    EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
    EXPECT_NE(ResError(), noErr);
    UseResFile(saved);
    EXPECT_LT(BytesReadSoFar() - before, uint64_t(1) << 20);
}

TEST(Sidecar, ResourceForkAndFinderInfoSurviveARename) {
    TempTree t;
    t.WriteFile("movie.avi", "RIFF");
    FSRef ref = t.Ref("movie.avi");
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    FSpCreateResFile(&spec, 'TVOD', 'VfW ', smSystemScript);
    FInfo fi{};
    fi.fdType = 'VfW ';
    fi.fdCreator = 'TVOD';
    ASSERT_EQ(FSpSetFInfo(&spec, &fi), noErr);
    SInt16 saved = CurResFile();
    SInt16 rf = FSpOpenResFile(&spec, fsRdWrPerm);
    Handle h = NewHandle(3);
    std::memcpy(*h, "THM", 3);
    AddResource(h, 'THMF', 128, nullptr);
    CloseResFile(rf);
    UseResFile(saved);

    auto name = U("renamed.avi");
    FSRef renamed;
    ASSERT_EQ(FSRenameUnicode(&ref, name.size(), UC(name), kTextEncodingUnknown, &renamed), noErr);
    EXPECT_FALSE(t.Exists("._movie.avi"));
    FSSpec rs;
    ASSERT_EQ(FSGetCatalogInfo(&renamed, 0, nullptr, nullptr, &rs, nullptr), noErr);
    FInfo got;
    ASSERT_EQ(FSpGetFInfo(&rs, &got), noErr);
    EXPECT_EQ(got.fdType, OSType('VfW '));
    EXPECT_EQ(got.fdCreator, OSType('TVOD'));
    rf = FSpOpenResFile(&rs, fsRdPerm);
    ASSERT_GT(rf, 0);
    Handle back = Get1Resource('THMF', 128);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(*back, 3), "THM");
    CloseResFile(rf);
    UseResFile(saved);
    // Deleting the file takes its sidecar along.
    ASSERT_EQ(FSDeleteObject(&renamed), noErr);
    EXPECT_FALSE(t.Exists("._renamed.avi"));
}

} // namespace

namespace {

// Catalog info hands Finder info over in host order, like FSpGetFInfo, so a type written by one
// call (or another AppleDouble writer) reads the same through the other.
TEST(Sidecar, CatalogInfoAndFInfoAgreeOnTheFinderFields) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("clip.aif", "FORM");
    FSRef ref = t.Ref("clip.aif");
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo fi{};
    fi.fdType = 'AIFF';
    fi.fdCreator = 'TVOD';
    fi.fdFlags = kHasBeenInited;
    ASSERT_EQ(FSpSetFInfo(&spec, &fi), noErr);

    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    FInfo read{};
    std::memcpy(&read, info.finderInfo, sizeof read);
    EXPECT_EQ(read.fdType, OSType('AIFF'));
    EXPECT_EQ(read.fdCreator, OSType('TVOD'));
    EXPECT_EQ(read.fdFlags, kHasBeenInited);

    read.fdType = 'WAVE';
    std::memcpy(info.finderInfo, &read, sizeof read);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    FInfo back{};
    ASSERT_EQ(FSpGetFInfo(&spec, &back), noErr);
    EXPECT_EQ(back.fdType, OSType('WAVE'));
    EXPECT_EQ(back.fdCreator, OSType('TVOD'));
    EXPECT_EQ(std::string(t.ReadFile("._clip.aif")).find("WAVETVOD") != std::string::npos, true);
}

} // namespace

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `write` in a child process whose file-size limit is `bytes`: true when the limit's
// signal ended it.
bool KilledAtSizeLimit(rlim_t bytes, const std::function<void()>& write) {
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        rlimit limit{bytes, bytes};
        signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &limit);
        write();
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// A writer killed between writing a sidecar and putting it in place (here by the file-size
// limit's signal) leaves its work file; the next writer in the folder sweeps it away, and the
// old sidecar is whole throughout.
TEST(Sidecar, WorkFileOfAKilledSidecarWriterIsSwept) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("clip.avi", "RIFF");
    vardo::files::SidecarData small;
    std::memcpy(small.finderInfo, "AVI VfW ", 8);
    ASSERT_EQ(vardo::files::WriteSidecar(t.Path("clip.avi"), small), noErr);
    const std::string before = t.ReadFile("._clip.avi");
    ASSERT_TRUE(KilledAtSizeLimit(4096, [&] {
        vardo::files::SidecarData big = small;
        big.resourceFork.assign(64 * 1024, 'r');
        vardo::files::WriteSidecar(t.Path("clip.avi"), big);
    }));
    EXPECT_EQ(t.ReadFile("._clip.avi"), before);
    ASSERT_EQ(Names(t.path()).size(), 3u);  // the file, its sidecar and the dead writer's work file

    t.WriteFile("other.avi", "RIFF");
    ASSERT_EQ(vardo::files::WriteSidecar(t.Path("other.avi"), small), noErr);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._clip.avi", "._other.avi", "clip.avi", "other.avi"}));
}

// A sidecar whose file is gone (deleted by another program) belongs to no file: whatever makes
// a new file under that name starts without its resources and Finder flags.
TEST(Sidecar, LeftoverSidecarIsNotTakenByANewFileOfItsName) {
    const std::function<OSErr(TempTree&, const std::string&)> makers[] = {
        [](TempTree& t, const std::string& leaf) {
            FSRef folder = t.Ref();
            auto name = U(leaf);
            return FSCreateFileUnicode(&folder, name.size(), UC(name), kFSCatInfoNone, nullptr, nullptr, nullptr);
        },
        [](TempTree& t, const std::string& leaf) {
            int fd = -1;
            OSErr err = vardo::files::CreateExclusive(t.Path(leaf), 0644, &fd);
            if (fd >= 0)
                close(fd);
            return err;
        },
        [](TempTree& t, const std::string& leaf) {
            vardo::files::WorkFile work;
            OSErr err = work.Create(t.Path(leaf));
            return err ? err : work.Commit();
        },
    };
    for (size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        TempTree t;
        t.WriteFile("take.mov", "old");
        vardo::files::SidecarData old;
        std::memcpy(old.finderInfo, "MooVTVOD", 8);
        old.resourceFork = "old fork";
        ASSERT_EQ(vardo::files::WriteSidecar(t.Path("take.mov"), old), noErr);
        ASSERT_EQ(unlink(t.Path("take.mov").c_str()), 0);  // removed behind the layer's back

        ASSERT_EQ(makers[i](t, "take.mov"), noErr);
        vardo::files::SidecarData side;
        ASSERT_EQ(vardo::files::ReadSidecar(t.Path("take.mov"), &side), noErr);
        EXPECT_FALSE(side.present);
        EXPECT_TRUE(side.resourceFork.empty());
    }
}

} // namespace

namespace {

// A new file's Finder information is made unnamed and named only when whole: a writer killed
// half-way leaves neither a sidecar nor a work file, a finished one leaves the sidecar alone
// beside the file, and a leftover sidecar of a gone file of that name is replaced whole.
TEST(Sidecar, NewFileTypeAppearsWholeWithoutAWorkFile) {
    SidecarRoad road;
    for (bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "leftover sidecar" : "no sidecar");
        TempTree t;
        t.WriteFile("still.jpg", "JFIF");
        if (leftover) {
            vardo::files::SidecarData old;
            std::memcpy(old.finderInfo, "TEXTttxt", 8);
            old.resourceFork.assign(64 * 1024, 'r');
            ASSERT_EQ(vardo::files::WriteSidecar(t.Path("still.jpg"), old), noErr);
        }
        const std::vector<std::string> before = Names(t.path());
        ASSERT_TRUE(KilledAtSizeLimit(16, [&] { vardo::files::SetNewFileType(t.Path("still.jpg"), 'JPEG', 0x3F3F3F3F); }));
        EXPECT_EQ(Names(t.path()), before);

        ASSERT_EQ(vardo::files::SetNewFileType(t.Path("still.jpg"), 'JPEG', 0x3F3F3F3F), noErr);
        EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._still.jpg", "still.jpg"}));
        vardo::files::SidecarData side;
        ASSERT_EQ(vardo::files::ReadSidecar(t.Path("still.jpg"), &side), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(side.finderInfo), 8), "JPEG????");
        EXPECT_TRUE(std::all_of(side.finderInfo + 8, side.finderInfo + 32, [](UInt8 b) { return b == 0; }));
        EXPECT_TRUE(side.resourceFork.empty());
    }
}

} // namespace

namespace {

std::string FinderOf(const std::string& path) {
    vardo::files::SidecarData side;
    if (vardo::files::ReadSidecar(path, &side) != noErr || !side.present)
        return "none";
    return std::string(reinterpret_cast<const char*>(side.finderInfo), 8) + (side.resourceFork.empty() ? "" : "+fork");
}

// A sidecar with Finder information and a resource fork whose file was removed behind the
// layer's back.
void LeaveSidecarOfAGoneFile(TempTree& t, const std::string& leaf) {
    vardo::files::SidecarData old;
    std::memcpy(old.finderInfo, "TEXTttxt", 8);
    old.resourceFork = "old fork";
    t.WriteFile(leaf, "old");
    ASSERT_EQ(vardo::files::WriteSidecar(t.Path(leaf), old), noErr);
    ASSERT_EQ(unlink(t.Path(leaf).c_str()), 0);
}

// Files of a batch have no names until the batch is named; then they get them in order, each
// with its sidecar. Something that takes a name meanwhile is never replaced: the batch ends
// there with -48, the files before it named, those after it gone. A sidecar left by a gone
// file of a name is replaced whole.
TEST(NewFileBatch, FilesAreNamedInOrderAndNeverOverATakenName) {
    SidecarRoad road;
    struct Case {
        const char* name;
        std::function<void(TempTree&)> meanwhile;  // between writing and naming
        OSErr err;
        size_t named;
        std::vector<std::string> names;
        std::string finderOfB;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", [](TempTree&) {}, noErr, 3, {"._a", "._b", "._c", "a", "b", "c"}, "JPEG????"},
        {"b's name taken", [](TempTree& t) { t.WriteFile("b", "user"); }, dupFNErr, 1, {"._a", "a", "b"}, "none"},
        {"b's name taken with its own sidecar",
         [](TempTree& t) {
             t.WriteFile("b", "user");
             vardo::files::SidecarData user;
             std::memcpy(user.finderInfo, "TEXTttxt", 8);
             user.resourceFork = "user fork";
             ASSERT_EQ(vardo::files::WriteSidecar(t.Path("b"), user), noErr);
         },
         dupFNErr, 1, {"._a", "._b", "a", "b"}, "TEXTttxt+fork"},
        {"b's name a dangling link", [](TempTree& t) { ASSERT_EQ(symlink("gone", t.Path("b").c_str()), 0); },
         dupFNErr, 1, {"._a", "a", "b"}, "none"},
        {"a sidecar left by a gone b",
         [](TempTree& t) {
             LeaveSidecarOfAGoneFile(t, "b");
         },
         noErr, 3, {"._a", "._b", "._c", "a", "b", "c"}, "JPEG????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        vardo::files::NewFileBatch batch(8);
        for (const char* leaf : {"a", "b", "c"}) {
            const std::string bytes(3000, *leaf);
            ASSERT_EQ(batch.Add(t.Path(leaf), bytes.data(), bytes.size(), 'JPEG', 0x3F3F3F3F), noErr);
        }
        EXPECT_EQ(batch.pending(), 3u);
        EXPECT_TRUE(Names(t.path()).empty());  // written, not named
        c.meanwhile(t);
        size_t named = 99;
        EXPECT_EQ(batch.Commit(&named), c.err);
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(batch.pending(), 0u);
        EXPECT_EQ(Names(t.path()), c.names);
        EXPECT_EQ(t.ReadFile("a"), std::string(3000, 'a'));
        EXPECT_EQ(FinderOf(t.Path("a")), "JPEG????");
        EXPECT_EQ(FinderOf(t.Path("b")), c.finderOfB);
        const bool planted = std::filesystem::is_regular_file(std::filesystem::symlink_status(t.Path("b"))) && c.err;
        EXPECT_EQ(t.ReadFile("b"), planted ? "user" : c.err ? "" : std::string(3000, 'b'));
        EXPECT_EQ(t.ReadFile("c"), c.err ? "" : std::string(3000, 'c'));
    }
}

// A name taken when the file comes is told at once, with nothing written; a full batch takes
// no more; a batch dropped or a writer killed before the naming leaves nothing, and what an
// earlier naming made stays whole.
TEST(NewFileBatch, UnnamedFilesLeaveNothingBehind) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("taken", "user");
    {
        vardo::files::NewFileBatch batch(2);
        EXPECT_EQ(batch.Add(t.Path("taken"), "x", 1, 'JPEG', 0), dupFNErr);
        EXPECT_EQ(batch.pending(), 0u);
        ASSERT_EQ(batch.Add(t.Path("one"), "1", 1, 'JPEG', 0), noErr);
        ASSERT_EQ(batch.Add(t.Path("two"), "2", 1, 0, 0), noErr);
        EXPECT_TRUE(batch.full());
        EXPECT_EQ(batch.Add(t.Path("three"), "3", 1, 'JPEG', 0), paramErr);
        batch.Discard();
        ASSERT_EQ(batch.Add(t.Path("four"), "4", 1, 'JPEG', 0), noErr);
    }  // dropped unnamed
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"taken"}));
    EXPECT_EQ(t.ReadFile("taken"), "user");

    ASSERT_TRUE(KilledAtSizeLimit(4096, [&] {
        vardo::files::NewFileBatch batch(8);
        const std::string small(1000, 's'), big(8000, 'b');
        size_t named = 0;
        if (batch.Add(t.Path("first"), small.data(), small.size(), 'JPEG', 0) != noErr || batch.Commit(&named) != noErr)
            return;
        batch.Add(t.Path("second"), small.data(), small.size(), 'JPEG', 0);
        batch.Add(t.Path("third"), big.data(), big.size(), 'JPEG', 0);  // killed here
    }));
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._first", "first", "taken"}));
    EXPECT_EQ(t.ReadFile("first"), std::string(1000, 's'));
    EXPECT_EQ(FinderOf(t.Path("first")), std::string("JPEG\0\0\0\0", 8));
}

// Two batches of files hold four descriptors a file until they are named: a batch takes no
// more files than fit in half of the limit of open files, however large it was asked to be.
TEST(NewFileBatch, CapacityStaysWithinTheLimitOfOpenFiles) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct {
        rlim_t limit;
        size_t asked, capacity;
    } cases[] = {{80, 1024, 10}, {80, 4, 4}, {4096, 1024, 512}, {16384, 1024, 1024}, {16384, 0, 1}};
    for (const auto& c : cases) {
        if (c.limit > saved.rlim_max)
            continue;
        struct rlimit small = saved;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
        const size_t capacity = vardo::files::NewFileBatch(c.asked).capacity();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(capacity, c.capacity) << "limit " << c.limit << ", asked " << c.asked;
    }
}

} // namespace

namespace {

// A sent batch is flushed while the next is written and named by the next call; a failure
// there drops everything sent or written since, as if the work had stopped at that file.
TEST(NewFileBatch, ASentBatchIsNamedByTheNextCall) {
    SidecarRoad road;
    TempTree t;
    vardo::files::NewFileBatch batch(2);
    auto add = [&](const char* leaf) { return batch.Add(t.Path(leaf), leaf, 1, 'JPEG', 0); };
    size_t named = 99;
    ASSERT_EQ(add("a"), noErr);
    ASSERT_EQ(add("b"), noErr);
    EXPECT_EQ(batch.Send(&named), noErr);
    EXPECT_EQ(named, 0u);
    EXPECT_TRUE(Names(t.path()).empty());
    ASSERT_EQ(add("c"), noErr);
    EXPECT_EQ(batch.Commit(&named), noErr);
    EXPECT_EQ(named, 3u);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._a", "._b", "._c", "a", "b", "c"}));

    ASSERT_EQ(add("d"), noErr);
    ASSERT_EQ(add("e"), noErr);
    EXPECT_EQ(batch.Send(&named), noErr);
    t.WriteFile("e", "user");  // taken after its file was written
    ASSERT_EQ(add("f"), noErr);
    ASSERT_EQ(add("g"), noErr);
    EXPECT_EQ(batch.Send(&named), dupFNErr);
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(batch.pending(), 0u);
    EXPECT_EQ(batch.Commit(&named), noErr);
    EXPECT_EQ(named, 0u);
    EXPECT_EQ(Names(t.path()),
              (std::vector<std::string>{"._a", "._b", "._c", "._d", "a", "b", "c", "d", "e"}));
    EXPECT_EQ(t.ReadFile("e"), "user");
    EXPECT_EQ(t.ReadFile("d"), "d");

    // The end of the work names the batch sent before and the last one together: a name taken
    // in the first stops it there, and nothing of the last stays.
    ASSERT_EQ(add("h"), noErr);
    ASSERT_EQ(add("i"), noErr);
    EXPECT_EQ(batch.Send(&named), noErr);
    t.WriteFile("i", "user");
    ASSERT_EQ(add("j"), noErr);
    EXPECT_EQ(batch.Commit(&named), dupFNErr);
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(batch.pending(), 0u);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._a", "._b", "._c", "._d", "._h", "a", "b", "c", "d", "e",
                                                          "h", "i"}));
    EXPECT_EQ(t.ReadFile("i"), "user");
}

} // namespace

namespace {

std::string AttributeOf(const std::string& path) {
    char buffer[64];
    const ssize_t n = lgetxattr(path.c_str(), vardo::files::kFinderInfoAttribute, buffer, sizeof buffer);
    return n < 0 ? "none" : std::string(buffer, size_t(n));
}

FSSpec SpecOf(TempTree& t, const std::string& leaf) {
    FSRef ref = t.Ref(leaf);
    FSSpec spec{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    return spec;
}

OSErr SetType(TempTree& t, const std::string& leaf, OSType type) {
    FSSpec spec = SpecOf(t, leaf);
    FInfo fi{};
    fi.fdType = type;
    fi.fdCreator = 'Stpk';
    fi.fdFlags = kHasBeenInited;
    return FSpSetFInfo(&spec, &fi);
}

OSType TypeOf(TempTree& t, const std::string& leaf) {
    FSSpec spec = SpecOf(t, leaf);
    FInfo fi{};
    return FSpGetFInfo(&spec, &fi) == noErr ? fi.fdType : 0;
}

// Where the file system has user attributes, the Finder information is the file's own: no
// "._" file appears beside it, and the information stays with the file through what the layer
// does to it (a rename, a replace through a work file, an exchange, a new file's type).
TEST(FinderInfoAttribute, TheFileCarriesItWithoutASidecar) {
    ASSERT_TRUE(vardo::files::FolderKeepsFinderInfoInAttributes(TempTree().path())) << "no user attributes here";
    struct Case {
        const char* name;
        std::function<void(TempTree&)> act;  // after "a" was given the type 'JPEG'
        const char* leaf;                     // where the type is then
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"set", [](TempTree&) {}, "a", {"a"}},
        {"renamed",
         [](TempTree& t) {
             FSRef a = t.Ref("a"), renamed;
             auto c = U("c");
             ASSERT_EQ(FSRenameUnicode(&a, c.size(), UC(c), kTextEncodingUnknown, &renamed), noErr);
         },
         "c", {"c"}},
        {"replaced through a work file",
         [](TempTree& t) {
             vardo::files::WorkFile work;
             ASSERT_EQ(work.Create(t.Path("a")), noErr);
             ASSERT_EQ(write(work.descriptor(), "new", 3), 3);
             ASSERT_EQ(work.Commit(), noErr);
             EXPECT_EQ(t.ReadFile("a"), "new");
         },
         "a", {"a"}},
        {"exchanged",
         [](TempTree& t) {
             t.WriteFile("b", "B");
             FSRef a = t.Ref("a"), b = t.Ref("b");
             ASSERT_EQ(FSExchangeObjects(&a, &b), noErr);
             EXPECT_EQ(t.ReadFile("b"), "A");
         },
         "b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.WriteFile("a", "A");
        ASSERT_EQ(SetType(t, "a", 'JPEG'), noErr);
        c.act(t);
        EXPECT_EQ(Names(t.path()), c.names);
        EXPECT_EQ(TypeOf(t, c.leaf), OSType('JPEG'));
        EXPECT_EQ(AttributeOf(t.Path(c.leaf)).substr(0, 8), "JPEGStpk");
        FSRef ref = t.Ref(c.leaf);
        FSCatalogInfo info{};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
        FInfo read{};
        std::memcpy(&read, info.finderInfo, sizeof read);
        EXPECT_EQ(read.fdType, OSType('JPEG'));
        EXPECT_EQ(read.fdFlags, kHasBeenInited);
    }

    // A new file's type; clearing it leaves no attribute.
    TempTree t;
    t.WriteFile("still.jpg", "JFIF");
    ASSERT_EQ(vardo::files::SetNewFileType(t.Path("still.jpg"), 'JPEG', 0x3F3F3F3F), noErr);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"still.jpg"}));
    EXPECT_EQ(FinderOf(t.Path("still.jpg")), "JPEG????");
    vardo::files::SidecarData none;
    ASSERT_EQ(vardo::files::WriteSidecar(t.Path("still.jpg"), none), noErr);
    EXPECT_EQ(AttributeOf(t.Path("still.jpg")), "none");
    EXPECT_EQ(FinderOf(t.Path("still.jpg")), "none");
}

// Both places are read, the attribute first: a sidecar another tool made gives the Finder
// information of a file without the attribute; a resource fork stays in the sidecar, which
// then carries the Finder information too, for those tools.
TEST(FinderInfoAttribute, ReadBeforeTheSidecarWhichKeepsResourceForks) {
    TempTree t;
    t.WriteFile("clip.avi", "RIFF");
    vardo::files::SidecarData other;
    std::memcpy(other.finderInfo, "VfW TVOD", 8);
    {
        SidecarRoad road;  // as another tool leaves it
        ASSERT_EQ(vardo::files::WriteSidecar(t.Path("clip.avi"), other), noErr);
    }
    EXPECT_EQ(AttributeOf(t.Path("clip.avi")), "none");
    EXPECT_EQ(FinderOf(t.Path("clip.avi")), "VfW TVOD");

    // Written by the layer: the attribute takes it, and the sidecar with nothing else goes.
    ASSERT_EQ(SetType(t, "clip.avi", 'AVI '), noErr);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"clip.avi"}));
    EXPECT_EQ(FinderOf(t.Path("clip.avi")), "AVI Stpk");

    vardo::files::SidecarData withFork;
    std::memcpy(withFork.finderInfo, "MooVTVOD", 8);
    withFork.resourceFork = "fork";
    ASSERT_EQ(vardo::files::WriteSidecar(t.Path("clip.avi"), withFork), noErr);
    EXPECT_EQ(AttributeOf(t.Path("clip.avi")).substr(0, 8), "MooVTVOD");
    vardo::files::SidecarData file;
    ASSERT_EQ(vardo::files::ParseAppleDouble(t.ReadFile("._clip.avi"), &file), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.finderInfo), 8), "MooVTVOD");
    EXPECT_EQ(file.resourceFork, "fork");
    EXPECT_EQ(FinderOf(t.Path("clip.avi")), "MooVTVOD+fork");
}

// A batch's files carry their Finder information from before they are named: no sidecar is
// written, a leftover sidecar of a gone file of a name is not inherited, and a name of 255
// bytes (no room for a sidecar's "._") is written whole. Without attributes such a name is
// refused with -37 at once, nothing written, and the longest name a caller may give is two
// bytes shorter.
TEST(NewFileBatch, FinderInformationRidesOnTheUnnamedFiles) {
    for (bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "attributes" : "sidecars");
        TempTree t;
        std::unique_ptr<SidecarRoad> road;
        if (!attributes)
            road = std::make_unique<SidecarRoad>();
        const size_t longest = vardo::files::LongestNameWithFinderInfo(t.path());
        EXPECT_EQ(longest, attributes ? 255u : 253u);
        const std::string longName(longest, 'n'), tooLong(255, 'x');
        LeaveSidecarOfAGoneFile(t, "b");

        vardo::files::NewFileBatch batch(8);
        if (!attributes) {
            EXPECT_EQ(batch.Add(t.Path(tooLong), "x", 1, 'JPEG', 0x3F3F3F3F), bdNamErr);
            EXPECT_EQ(batch.pending(), 0u);
        }
        for (const std::string& leaf : {std::string("a"), std::string("b"), longName})
            ASSERT_EQ(batch.Add(t.Path(leaf), leaf.data(), 1, 'JPEG', 0x3F3F3F3F), noErr);
        size_t named = 0;
        ASSERT_EQ(batch.Commit(&named), noErr);
        EXPECT_EQ(named, 3u);
        std::vector<std::string> expected{"a", "b", longName};
        if (!attributes)
            expected.insert(expected.end(), {"._a", "._b", "._" + longName});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(t.path()), expected);
        for (const std::string& leaf : {std::string("a"), std::string("b"), longName}) {
            EXPECT_EQ(FinderOf(t.Path(leaf)), "JPEG????") << leaf;
            EXPECT_EQ(AttributeOf(t.Path(leaf)).substr(0, 8), attributes ? "JPEG????" : "none") << leaf;
        }
    }
}

// A sidecar whose file is not there (a writer killed between naming the sidecar and its file)
// is swept by the next writer of the folder; a sidecar whose writer still holds it, and one
// whose file is there, stay.
TEST(Sidecar, ALoneSidecarIsSweptUnlessItsWriterLives) {
    SidecarRoad road;
    TempTree t;
    vardo::files::SidecarData side;
    std::memcpy(side.finderInfo, "JPEG????", 8);
    for (const char* leaf : {"lone", "held", "kept"}) {
        t.WriteFile(leaf, "x");
        ASSERT_EQ(vardo::files::WriteSidecar(t.Path(leaf), side), noErr);
    }
    ASSERT_EQ(unlink(t.Path("lone").c_str()), 0);
    ASSERT_EQ(unlink(t.Path("held").c_str()), 0);
    const int held = open(t.Path("._held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    vardo::files::NewFileBatch batch(2);
    ASSERT_EQ(batch.Add(t.Path("new"), "n", 1, 'JPEG', 0x3F3F3F3F), noErr);
    size_t named = 0;
    ASSERT_EQ(batch.Commit(&named), noErr);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._held", "._kept", "._new", "kept", "new"}));
    close(held);
    EXPECT_EQ(vardo::files::SweepAbandonedWorkFiles(t.path()), 1);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"._kept", "._new", "kept", "new"}));
}

} // namespace

namespace {

// Every file of a batch named and whole is the work done, even when the flush of their folder
// fails afterwards (an I/O error, as a failing disk gives it): the answer is the files', and
// the folder's failure is there for a caller that wants to tell it.
TEST(NewFileBatch, AFolderFlushFailingAfterTheNamesFailsNoFile) {
    TempTree t;
    vardo::files::NewFileBatch batch(2);
    for (const char* leaf : {"a", "b"})
        ASSERT_EQ(batch.Add(t.Path(leaf), leaf, 1, 'JPEG', 0x3F3F3F3F), noErr);
    vardo::files::NewFileBatch::SetFolderFlushFaultForTesting(EIO);
    size_t named = 0;
    const OSErr err = batch.Commit(&named);
    vardo::files::NewFileBatch::SetFolderFlushFaultForTesting(0);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(batch.folderFlushError(), ioErr);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.ReadFile("b"), "b");
    EXPECT_EQ(FinderOf(t.Path("b")), "JPEG????");
    // The next work starts without it.
    ASSERT_EQ(batch.Add(t.Path("c"), "c", 1, 'JPEG', 0x3F3F3F3F), noErr);
    EXPECT_EQ(batch.Commit(&named), noErr);
    EXPECT_EQ(batch.folderFlushError(), noErr);
}

} // namespace

// Names from outside (a camera's) that would pass for one of the layer's own files beside
// another file are told apart from ordinary names, hidden or not.
TEST(ReservedNames, TheLayersOwnNamesAreToldFromOrdinaryOnes) {
    const struct {
        const char* leaf;
        bool reserved;
    } cases[] = {
        {"._IMG_0001.JPG", true},          {".IMG_0001.JPG.vwork-ab12cd34", true},
        {".IMG_0001.JPG.exchange-0badf00d", true}, {"_._IMG_0001.JPG", false},
        {".IMG_0001.JPG", false},          {"IMG_0001.JPG.vwork-ab12cd34", false},
        {".IMG.exchange-0badf00g", false}, {"IMG_0001.JPG", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vardo::files::IsReservedName(c.leaf), c.reserved) << c.leaf;
}

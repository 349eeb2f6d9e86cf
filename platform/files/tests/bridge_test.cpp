// The file-system bridge: paths of references, whole reads and writes, exclusive creation.
#include "files/FileBridge.h"
#include "files/Resources.h"
#include "toolbox/MacErrors.h"

#include "files/tests/support/TempTree.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardo::testing;
using namespace vardo::files;

namespace {

TEST(FileBridge, PathsOfReferencesAndOfSpecsWhoseLeafIsMissing) {
    TempTree t;
    t.WriteFile("a.avi", "x");
    FSRef file = t.Ref("a.avi");
    std::string path;
    ASSERT_EQ(PathOfRef(&file, &path), noErr);
    EXPECT_EQ(path, t.Path("a.avi"));

    FSSpec spec;
    FSRef dir = t.Ref();
    ASSERT_EQ(FSGetCatalogInfo(&dir, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    FSSpec missing;
    unsigned char name[] = "\x05n.avi";
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&dir, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSMakeFSSpec(info.volume, SInt32(info.nodeID), name, &missing), fnfErr);
    ASSERT_EQ(PathOfSpec(&missing, &path), noErr);
    EXPECT_EQ(path, t.Path("n.avi"));
    EXPECT_EQ(PathOfRef(nullptr, &path), paramErr);
}

TEST(FileBridge, WholeReadsAndWritesAtAPositionOrTheMark) {
    TempTree t;
    int fd = ::open(t.Path("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string bytes(300000, 'q');
    EXPECT_EQ(WriteFully(fd, bytes.data(), bytes.size()), noErr);
    EXPECT_EQ(WriteFully(fd, "AB", 2, 10), noErr);
    std::string back(bytes.size(), 0);
    size_t got = 0;
    EXPECT_EQ(ReadFully(fd, back.data(), back.size(), 0, &got), noErr);
    EXPECT_EQ(got, bytes.size());
    EXPECT_EQ(back.substr(9, 4), "qABq");
    // Past the end: what there is comes, and the end is reported.
    char tail[10];
    EXPECT_EQ(ReadFully(fd, tail, sizeof tail, off_t(bytes.size() - 4), &got), eofErr);
    EXPECT_EQ(got, 4u);
    ::close(fd);
    EXPECT_EQ(ReadFully(fd, tail, 1, 0), rfNumErr);  // EBADF
    EXPECT_EQ(WriteFully(fd, tail, 1, 0), rfNumErr);
}

// Copies land at the output's position and move it, whichever road the bytes take: inside
// the kernel, through the buffer when the kernel refuses the output (appending), and from
// another file system; a source that ends first gives what it has and says so.
TEST(FileBridge, CopiesLandAtThePositionWhicheverRoadTheyTake) {
    TempTree t;
    std::string bytes(3 * 1048576 + 17, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + i / 4093);
    t.WriteFile("source", bytes);
    std::string shm = "/dev/shm/vardo-copy-" + std::to_string(::getpid());
    bool otherVolume = ::access("/dev/shm", W_OK) == 0;
    if (otherVolume) {
        int fd = ::open(shm.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        otherVolume = fd >= 0 && WriteFully(fd, bytes.data(), bytes.size()) == noErr;
        ::close(fd);
    }
    struct Case {
        const char* name;
        std::string source;
        int outFlags;
    } cases[] = {
        {"same volume", t.Path("source"), O_WRONLY},
        {"appending output", t.Path("source"), O_WRONLY | O_APPEND},
        {"other volume", otherVolume ? shm : t.Path("source"), O_WRONLY},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        t.WriteFile("out", "head");
        int in = ::open(c.source.c_str(), O_RDONLY), out = ::open(t.Path("out").c_str(), c.outFlags);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::lseek(out, 4, SEEK_SET), 4);
        size_t done = 0;
        EXPECT_EQ(CopyFully(in, 5, out, bytes.size() - 9, &done), noErr);
        EXPECT_EQ(done, bytes.size() - 9);
        EXPECT_EQ(::lseek(out, 0, SEEK_CUR), off_t(bytes.size() - 5));
        // Past the source's end.
        EXPECT_EQ(CopyFully(in, off_t(bytes.size() - 3), out, 10, &done), eofErr);
        EXPECT_EQ(done, 3u);
        ::close(in);
        ::close(out);
        EXPECT_EQ(t.ReadFile("out"), "head" + bytes.substr(5, bytes.size() - 9) + bytes.substr(bytes.size() - 3));
    }
    ::unlink(shm.c_str());
}

TEST(FileBridge, ExclusiveCreationNeverFollowsOrReplaces) {
    TempTree t;
    int fd;
    ASSERT_EQ(CreateExclusive(t.Path("new"), 0640, &fd), noErr);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mode_t(::umask(::umask(0))));
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(CreateExclusive(t.Path("new"), 0600, &fd), dupFNErr);
    ASSERT_EQ(::symlink(t.Path("target").c_str(), t.Path("link").c_str()), 0);
    EXPECT_EQ(CreateExclusive(t.Path("link"), 0600, &fd), dupFNErr);
    EXPECT_FALSE(t.Exists("target"));
    EXPECT_EQ(CreateExclusive(t.Path("no/such"), 0600, &fd), fnfErr);

    std::string a, b;
    int fa, fb;
    ASSERT_EQ(CreateTemporaryFile(t.path(), ".out.", ".tmp", &fa, &a), noErr);
    ASSERT_EQ(CreateTemporaryFile(t.path(), ".out.", ".tmp", &fb, &b), noErr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(t.Path(".out."), 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
    ASSERT_EQ(::fstat(fa, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(fa);
    ::close(fb);
}

TEST(FileBridge, MountsIncludeTheRootAndProc) {
    bool root = false, proc = false;
    for (const auto& m : Mounts()) {
        root |= m.point == "/";
        proc |= m.point == "/proc" && m.fsType == "proc";
    }
    EXPECT_TRUE(root);
    EXPECT_TRUE(proc);
}

// Every reader of a file named from outside answers at once when the name stands for a FIFO
// (which would block the open or the read for good), a device (whose read never ends) or a
// folder: notAFileErr. A file whose sidecar's name is taken by one of them is read as having
// no sidecar. Run in a child, bounded, so a reader that waits fails the test instead of
// hanging it.
TEST(FileBridge, ReadersRefuseWhatIsNotARegularFileAtOnce) {
    using vardo::test::NotAFile;
    TempTree t;
    SidecarRoad road;
    struct Reader {
        const char* name;
        std::function<OSErr(const std::string& path)> read;
    };
    const Reader readers[] = {
        {"OpenRegularFile for reading", [](const std::string& p) {
             int fd = -1;
             return OpenRegularFile(p, O_RDONLY, &fd);
         }},
        {"OpenRegularFile for writing", [](const std::string& p) {
             int fd = -1;
             return OpenRegularFile(p, O_RDWR, &fd);
         }},
        {"OpenRegularFileAt in its folder", [](const std::string& p) {
             const int folder = ::open(p.substr(0, p.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             int fd = -1;
             const OSErr err = OpenRegularFileAt(folder, p.substr(p.rfind('/') + 1).c_str(), O_RDONLY, &fd);
             ::close(folder);
             return err;
         }},
        {"ReadRegularFile", [](const std::string& p) {
             std::string bytes;
             return ReadRegularFile(p, 1 << 20, &bytes);
         }},
        {"FSOpenFork of the data fork", [&t](const std::string& p) {
             FSRef ref = t.Ref(p.substr(t.path().size() + 1));
             FSIORefNum fork = 0;
             return FSOpenFork(&ref, 0, nullptr, fsRdPerm, &fork);
         }},
        {"FSOpenFork of the resource fork", [&t](const std::string& p) {
             FSRef ref = t.Ref(p.substr(t.path().size() + 1));
             HFSUniStr255 name;
             FSGetResourceForkName(&name);
             FSIORefNum fork = 0;
             return FSOpenFork(&ref, name.length, name.unicode, fsRdPerm, &fork);
         }},
        {"FSOpenResourceFile of a data fork", [&t](const std::string& p) {
             FSRef ref = t.Ref(p.substr(t.path().size() + 1));
             SInt16 file = -1;
             return FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &file);
         }},
    };
    for (NotAFile kind : vardo::test::kNotFiles) {
        SCOPED_TRACE(vardo::test::NameOf(kind));
        const std::string item = t.Path(std::string("item-") + char('0' + int(kind)));
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, item));
        const std::string clip = t.Path(std::string("clip-") + char('0' + int(kind)) + ".avi");
        t.WriteFile(clip.substr(t.path().size() + 1), "RIFF");
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, t.Path(std::string("._clip-") + char('0' + int(kind)) + ".avi")));
        const int status = vardo::test::RunBounded([&] {
            int wrong = 0;
            for (const Reader& r : readers) {
                if (const OSErr err = r.read(item); err != notAFileErr) {
                    std::fprintf(stderr, "%s answered %d\n", r.name, int(err));
                    ++wrong;
                }
            }
            FSRef ref = t.Ref(clip.substr(t.path().size() + 1));
            FSCatalogInfo info{};
            if (const OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr)) {
                std::fprintf(stderr, "FSGetCatalogInfo beside the sidecar answered %d\n", int(err));
                ++wrong;
            }
            return wrong;
        });
        EXPECT_EQ(status, 0) << (status < 0 ? "a reader waited" : "readers answered wrongly (see above)");
    }
}

TEST(FileBridge, WholeReadsStopAtTheLimitTheCallerNames) {
    TempTree t;
    t.WriteFile("ten", "0123456789");
    std::string bytes;
    EXPECT_EQ(ReadRegularFile(t.Path("ten"), 10, &bytes), noErr);
    EXPECT_EQ(bytes, "0123456789");
    std::vector<UInt8> raw;
    EXPECT_EQ(ReadRegularFile(t.Path("ten"), 9, &raw), fsDataTooBigErr);
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(ReadRegularFile(t.Path("none"), 9, &bytes), fnfErr);
    ASSERT_EQ(::symlink("ten", t.Path("link").c_str()), 0);
    EXPECT_EQ(ReadRegularFile(t.Path("link"), 10, &bytes), noErr) << "links followed unless refused";
    EXPECT_EQ(ReadRegularFile(t.Path("link"), 10, &bytes, O_NOFOLLOW), fnfErr);

    // An endless source read to its end stops once past the limit.
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    EXPECT_EQ(ReadToEnd(zero, &bytes, 100000), fsDataTooBigErr);
    EXPECT_EQ(bytes.size(), 100000u);
    ::close(zero);
    const int ten = ::open(t.Path("ten").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ten, 0);
    EXPECT_EQ(ReadToEnd(ten, &bytes, 10), noErr) << "exactly the limit is whole";
    EXPECT_EQ(bytes, "0123456789");
    ::close(ten);
}

} // namespace

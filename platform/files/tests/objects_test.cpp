// Creating, deleting, renaming and exchanging through the File Manager layer.
#include "files/FileBridge.h"
#include "files/Files.h"
#include "files/FilesInternal.h"
#include "files/tests/support/TempTree.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardo::testing;

namespace {

// Drives creation, deletion, renaming and exchange of files through the File Manager calls and
// checks both the returned code and what is left on disk. A test builds a temporary tree, takes
// references or specs to its entries, makes the calls and reads data, names or Finder information
// back. The exchange tests steer the code into its fallback or into a failure through fault
// settings made before the call and cleared after it. The mount test does its work in a user
// namespace and reports through a number.
OSErr CreateIn(const FSRef& dir, const std::string& name, FSRef* out = nullptr, FSSpec* spec = nullptr) {
    auto n = U(name);
    return FSCreateFileUnicode(&dir, n.size(), UC(n), kFSCatInfoNone, nullptr, out, spec);
}

TEST(FileErrors, ErrnoTable) {
    // Several errno values share one code, so a caller cannot tell them apart afterwards:
    // ENOTEMPTY, EBUSY and ETXTBSY all become fBsyErr.
    struct Row { int err; OSErr code; } rows[] = {
        {0, noErr}, {ENOENT, fnfErr}, {ENOTDIR, dirNFErr}, {EEXIST, dupFNErr}, {ENOTEMPTY, fBsyErr},
        {EBUSY, fBsyErr}, {EACCES, afpAccessDenied}, {EPERM, afpAccessDenied}, {EROFS, wPrErr},
        {ENOSPC, dskFulErr}, {EDQUOT, dskFulErr}, {EFBIG, fsDataTooBigErr}, {EMFILE, tmfoErr}, {ENAMETOOLONG, bdNamErr},
        {ENOMEM, memFullErr}, {EXDEV, diffVolErr}, {EISDIR, notAFileErr}, {EBADF, rfNumErr},
        {EINVAL, paramErr}, {EIO, ioErr}, {EPROTO, ioErr},
        {ETXTBSY, fBsyErr}, {ENFILE, tmfoErr}, {ELOOP, fnfErr}, {ENXIO, nsvErr}, {ENODEV, nsvErr},
        {EOVERFLOW, posErr},
    };
    for (const auto& r : rows)
        EXPECT_EQ(vardo::files::ErrnoToOSErr(r.err), r.code) << std::strerror(r.err);
}

TEST(Create, ExclusiveAndDuplicateName) {
    TempTree t;
    FSRef dir = t.Ref(), file;
    FSSpec spec;
    ASSERT_EQ(CreateIn(dir, "a.mov", &file, &spec), noErr);
    EXPECT_TRUE(t.Exists("a.mov"));
    // With data in the file, a second create that truncated it would show as lost text and not
    // only as a wrong code.
    t.WriteFile("a.mov", "keep");
    EXPECT_EQ(CreateIn(dir, "a.mov"), dupFNErr);
    EXPECT_EQ(t.ReadFile("a.mov"), "keep");
    // A planted symbolic link is never followed by creation.
    symlink(t.Path("elsewhere").c_str(), t.Path("link").c_str());
    // The link's target does not exist, so following the link would create it; the link itself
    // counts as the taken name.
    EXPECT_EQ(CreateIn(dir, "link"), dupFNErr);
    EXPECT_FALSE(t.Exists("elsewhere"));
    auto d = U("sub");
    EXPECT_EQ(FSCreateDirectoryUnicode(&dir, d.size(), UC(d), 0, nullptr, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSCreateDirectoryUnicode(&dir, d.size(), UC(d), 0, nullptr, nullptr, nullptr, nullptr), dupFNErr);
    EXPECT_EQ(FSpCreate(&spec, 'TVOD', 'MooV', smSystemScript), dupFNErr);
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(CreateIn(dir, bad), bdNamErr) << bad;
}

TEST(Spec, NamesAFileThatDoesNotExistYet) {
    TempTree t;
    FSRef dir = t.Ref();
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&dir, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr), noErr);
    // A Pascal string: the first byte, 7, is the length of new.avi. The escape ends at the n,
    // which is no hex digit.
    unsigned char name[] = "\x07new.avi";
    FSSpec spec;
    // The spec is filled in although the answer is fnfErr, and FSpCreate uses it next. Callers
    // that want to make a new file must accept this code.
    EXPECT_EQ(FSMakeFSSpec(info.volume, SInt32(info.nodeID), name, &spec), fnfErr);
    EXPECT_FALSE(t.Exists("new.avi"));
    EXPECT_EQ(FSpCreate(&spec, 'TVOD', 'MooV', smSystemScript), noErr);
    EXPECT_TRUE(t.Exists("new.avi"));
    FSRef viaSpec, viaPath = t.Ref("new.avi");
    ASSERT_EQ(FSpMakeFSRef(&spec, &viaSpec), noErr);
    EXPECT_EQ(FSCompareFSRefs(&viaSpec, &viaPath), noErr);
    FInfo fi;
    ASSERT_EQ(FSpGetFInfo(&spec, &fi), noErr);
    EXPECT_EQ(fi.fdType, OSType('MooV'));
    EXPECT_EQ(fi.fdCreator, OSType('TVOD'));
    // A missing folder is reported as such.
    EXPECT_EQ(FSMakeFSSpec(0, 123456, name, &spec), dirNFErr);
}

TEST(Spec, LongNamesSurviveTheShortNameField) {
    TempTree t;
    // 120 letters plus .mov make 124 characters, about twice the 63 checked for below. The spec
    // can only hold a shortened name, from which the layer must still find the same file.
    std::string longName(120, 'x');
    longName += ".mov";
    t.WriteFile(longName, "data");
    FSRef ref = t.Ref(longName), back;
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    EXPECT_LE(spec.name[0], 63);
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_EQ(FSCompareFSRefs(&ref, &back), noErr);
}

// A name that is not UTF-8 (Latin-1 bytes, a lone continuation byte, an overlong form) is
// reported with its odd bytes as U+DC80..U+DCFF, and that reported name finds the same file;
// a UTF-8 name is reported as its characters.
TEST(Names, ReportedNamesFindTheSameFileAgain) {
    TempTree t;
    // An odd byte is reported as 0xDC00 plus its value, so E9 becomes DCE9. C0 AF, an overlong
    // slash, becomes two such units and not a slash, while the valid pair C3 A9 becomes the one
    // character U+00E9. The literals around 80 are split because the b would otherwise be read as
    // part of the hex escape.
    const struct {
        std::string bytes;
        std::u16string reported;
    } cases[] = {
        {"caf\xE9.avi", u"caf\xDCE9.avi"},
        {"a\x80" "b", u"a\xDC80" u"b"},
        {"\xC0\xAF", u"\xDCC0\xDCAF"},
        {"caf\xC3\xA9.avi", u"caf\u00E9.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        t.WriteFile(c.bytes, "x");
        FSRef ref = t.Ref(c.bytes), parent;
        HFSUniStr255 name;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, &parent), noErr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length), c.reported);
        FSRef again;
        ASSERT_EQ(FSMakeFSRefUnicode(&parent, name.length, name.unicode, kTextEncodingUnknown, &again), noErr);
        EXPECT_EQ(FSCompareFSRefs(&ref, &again), noErr);
        UInt8 path[1024];
        ASSERT_EQ(FSRefMakePath(&again, path, sizeof path), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), t.Path(c.bytes));
    }
}

TEST(Delete, RefusesAnOpenFileAndANonEmptyFolder) {
    TempTree t;
    t.WriteFile("open.mov", "data");
    FSRef file = t.Ref("open.mov");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork), noErr);
    // A fork open only for reading is enough to block deletion. POSIX unlink would remove the name
    // of an open file, so this refusal has to come from the layer.
    EXPECT_EQ(FSDeleteObject(&file), fBsyErr);
    EXPECT_EQ(t.ReadFile("open.mov"), "data");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_TRUE(info.nodeFlags & kFSNodeForkOpenMask);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(FSDeleteObject(&file), noErr);
    EXPECT_FALSE(t.Exists("open.mov"));
    EXPECT_EQ(FSDeleteObject(&file), fnfErr);

    mkdir(t.Path("full").c_str(), 0700);
    t.WriteFile("full/x", "1");
    FSRef dir = t.Ref("full");
    // A folder's contents are not removed along with it; once x is gone, the same call on the same
    // reference succeeds.
    EXPECT_EQ(FSDeleteObject(&dir), fBsyErr);
    EXPECT_TRUE(t.Exists("full/x"));
    FSRef x = t.Ref("full/x");
    ASSERT_EQ(FSDeleteObject(&x), noErr);
    EXPECT_EQ(FSDeleteObject(&dir), noErr);
    EXPECT_FALSE(t.Exists("full"));
}

TEST(Delete, LockedFileIsRefused) {
    TempTree t;
    t.WriteFile("l", "1");
    FSRef ref = t.Ref("l");
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    ASSERT_EQ(FSpSetFLock(&spec), noErr);
    // One lock gives two codes: fLckdErr for deletion and, below, permErr for opening to write.
    EXPECT_EQ(FSDeleteObject(&ref), fLckdErr);
    FSIORefNum fork;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &fork), permErr);
    ASSERT_EQ(FSpRstFLock(&spec), noErr);
    EXPECT_EQ(FSDeleteObject(&ref), noErr);
}

TEST(Rename, KeepsFinderInfoAndRefusesAnExistingName) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("a", "A");
    t.WriteFile("b", "B");
    FSRef a = t.Ref("a"), renamed;
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&a, 0, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo fi{};
    fi.fdType = 'JPEG';
    fi.fdCreator = 0x3F3F3F3F;  // four question marks
    // The Finder information of a is kept in the sidecar ._a, which the rename has to carry along
    // to ._c; left behind, the type would be lost.
    ASSERT_EQ(FSpSetFInfo(&spec, &fi), noErr);
    auto b = U("b"), c = U("c");
    // A plain POSIX rename would replace b. The refused call must also leave the reference usable,
    // since the next rename goes through it.
    EXPECT_EQ(FSRenameUnicode(&a, b.size(), UC(b), kTextEncodingUnknown, &renamed), dupFNErr);
    EXPECT_EQ(t.ReadFile("b"), "B");
    ASSERT_EQ(FSRenameUnicode(&a, c.size(), UC(c), kTextEncodingUnknown, &renamed), noErr);
    EXPECT_FALSE(t.Exists("._a"));
    EXPECT_TRUE(t.Exists("._c"));
    FSSpec cs;
    ASSERT_EQ(FSGetCatalogInfo(&renamed, 0, nullptr, nullptr, &cs, nullptr), noErr);
    FInfo got;
    ASSERT_EQ(FSpGetFInfo(&cs, &got), noErr);
    EXPECT_EQ(got.fdType, OSType('JPEG'));
    // The old reference follows the rename made through the layer.
    EXPECT_EQ(FSCompareFSRefs(&a, &renamed), noErr);
    HFSUniStr255 name;
    ASSERT_EQ(FSGetCatalogInfo(&a, 0, nullptr, &name, nullptr, nullptr), noErr);
    EXPECT_EQ(name.length, 1);
    EXPECT_EQ(name.unicode[0], UniChar('c'));
}

class Exchange : public ::testing::TestWithParam<int> {
protected:
    // A failed ASSERT leaves the test body early, so the fault is cleared here, where it cannot
    // stay set for the next test.
    void TearDown() override { vardo::files::SetExchangeFaultForTesting(0, noErr); }
};

// Steps 1 and 2 must hand back the injected ioErr with both files as they were. Steps 0 and 9 must
// succeed with the contents swapped, whichever way the exchange was done.
TEST_P(Exchange, KeepsDestinationNameAndNeverLosesIt) {
    SidecarRoad road;
    TempTree t;
    t.WriteFile("work", "finished");
    t.WriteFile("dest", "old");
    FSRef work = t.Ref("work"), dest = t.Ref("dest"), newWork, newDest;
    FSSpec ds;
    ASSERT_EQ(FSGetCatalogInfo(&dest, 0, nullptr, nullptr, &ds, nullptr), noErr);
    FInfo fi{};
    fi.fdType = 'VfW ';
    ASSERT_EQ(FSpSetFInfo(&ds, &fi), noErr);
    int step = GetParam();
    vardo::files::SetExchangeFaultForTesting(step, ioErr);
    OSErr err = FSExchangeObjectsCompat(&work, &dest, &newWork, &newDest);
    if (step == 1 || step == 2) {
        EXPECT_EQ(err, ioErr);
        EXPECT_EQ(t.ReadFile("dest"), "old");
        EXPECT_EQ(t.ReadFile("work"), "finished");
    } else {
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(t.ReadFile("dest"), "finished");
        EXPECT_EQ(t.ReadFile("work"), "old");
        // Both references still name their paths; the resource fork and Finder info travel.
        char path[1024];
        // The old reference still resolves to the path dest although the data there are new: a
        // reference stays with the name, not with the data that moved away.
        ASSERT_EQ(FSRefMakePath(&dest, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
        EXPECT_EQ(std::string(path), t.Path("dest"));
        EXPECT_EQ(FSCompareFSRefs(&dest, &newDest), noErr);
        FSSpec ws;
        ASSERT_EQ(FSGetCatalogInfo(&newWork, 0, nullptr, nullptr, &ws, nullptr), noErr);
        FInfo got;
        ASSERT_EQ(FSpGetFInfo(&ws, &got), noErr);
        // The type was set on dest only, so finding it on work shows that Finder information moves
        // with its data.
        EXPECT_EQ(got.fdType, OSType('VfW '));
    }
    // Nothing left behind in the folder besides the two files and the sidecar.
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(t.path()))
        count += e.path().filename().string().find("exchange") == std::string::npos;
    EXPECT_EQ(count, 3);
}

// A destination that is a symbolic link is written through: the file it names gets the data,
// the link stays; a dangling link is no file to exchange with.
TEST(ExchangeLinks, TheLinksFileTakesTheData) {
    TempTree t;
    ASSERT_EQ(mkdir(t.Path("real").c_str(), 0700), 0);
    t.WriteFile("real/movie.mov", "old");
    t.WriteFile("work", "finished");
    ASSERT_EQ(symlink("real/movie.mov", t.Path("movie.mov").c_str()), 0);
    ASSERT_EQ(symlink("real/gone.mov", t.Path("gone.mov").c_str()), 0);
    FSRef work = t.Ref("work"), link = t.Ref("movie.mov"), dangling = t.Ref("gone.mov");
    // The refused call comes first on purpose: had it touched work, the exchange after it could
    // not deliver the finished data.
    EXPECT_EQ(FSExchangeObjects(&work, &dangling), fnfErr);
    ASSERT_EQ(FSExchangeObjects(&work, &link), noErr);
    EXPECT_TRUE(std::filesystem::is_symlink(t.Path("movie.mov")));
    EXPECT_EQ(t.ReadFile("real/movie.mov"), "finished");
    EXPECT_EQ(t.ReadFile("work"), "old");
}

// A sidecar that cannot be written after the data were exchanged takes the data back: both
// files keep their data and Finder information, atomic exchange or fallback alike.
TEST(ExchangeSidecars, AFailedSidecarUndoesTheWholeExchange) {
    // Four combinations: the atomic exchange (0) and the complete fallback (9), each with sidecar
    // fault 1 and 2.
    for (int fallbackStep : {0, 9}) {
        for (int failing : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << fallbackStep << " " << failing);
            TempTree t;
            t.WriteFile("work", "finished");
            t.WriteFile("dest", "old");
            FSRef work = t.Ref("work"), dest = t.Ref("dest");
            FSSpec ws, ds;
            ASSERT_EQ(FSGetCatalogInfo(&work, 0, nullptr, nullptr, &ws, nullptr), noErr);
            ASSERT_EQ(FSGetCatalogInfo(&dest, 0, nullptr, nullptr, &ds, nullptr), noErr);
            FInfo wi{}, di{};
            // Different types on the two files make a mix-up of their sidecars visible.
            wi.fdType = 'NEWT';
            di.fdType = 'OLDT';
            ASSERT_EQ(FSpSetFInfo(&ws, &wi), noErr);
            ASSERT_EQ(FSpSetFInfo(&ds, &di), noErr);
            // The code is noErr because 9 serves only to force the fallback; the sidecar fault
            // alone is to make the exchange fail.
            vardo::files::SetExchangeFaultForTesting(fallbackStep, noErr);
            vardo::files::SetExchangeSidecarFaultForTesting(failing, dskFulErr);
            const OSErr err = FSExchangeObjectsCompat(&work, &dest, nullptr, nullptr);
            // Both faults are cleared before the checks, since this test has no TearDown and an
            // ASSERT below may return early.
            vardo::files::SetExchangeSidecarFaultForTesting(0, noErr);
            vardo::files::SetExchangeFaultForTesting(0, noErr);
            EXPECT_EQ(err, dskFulErr);
            EXPECT_EQ(t.ReadFile("dest"), "old");
            EXPECT_EQ(t.ReadFile("work"), "finished");
            FInfo got{};
            ASSERT_EQ(FSpGetFInfo(&ds, &got), noErr);
            EXPECT_EQ(got.fdType, OSType('OLDT'));
            ASSERT_EQ(FSpGetFInfo(&ws, &got), noErr);
            EXPECT_EQ(got.fdType, OSType('NEWT'));
        }
    }
}

// 0: the atomic exchange; 1 and 2: failures after the first and second fallback step;
// 9: the fallback running to its end.
INSTANTIATE_TEST_SUITE_P(Steps, Exchange, ::testing::Values(0, 1, 2, 9));

} // namespace

namespace {

// An exchange into a folder that is a read-only mount of a writable disk (a bind mount) is
// refused as a new file there is (-44), not as if the two were on different volumes; two
// writable mounts of one disk are still different volumes. Made in a user namespace, where
// this process may mount.
TEST(ExchangeMounts, IntoAReadOnlyMountSaysWriteProtected) {
    std::string why;
    // The lambda reports by number: 2 for failed setup, 3 for a reference that could not be made,
    // 10 for a wrong code on the read-only mount. A wrong code on the writable one gives 21, as
    // step has grown to 20 by then and 1 is added. 0 means both were right.
    const int result = vardo::test::RunInUserNamespace(
        [] {
            std::filesystem::create_directories("/tmp/work");
            int step = 10;
            for (bool readOnly : {true, false}) {
                const std::string folder = readOnly ? "/tmp/ro" : "/tmp/rw";
                std::filesystem::create_directories(folder);
                // The files are written before mounting because dest could not be created once the
                // folder is read-only. Linux ignores MS_RDONLY on the call that makes a bind
                // mount, so a second, remounting call has to set it.
                if (!vardo::test::WriteFile(folder + "/dest", "old") || !vardo::test::WriteFile("/tmp/work/new", "new") ||
                    mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    (readOnly && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
                    return 2;
                FSRef work, dest;
                if (FSPathMakeRef(reinterpret_cast<const UInt8*>("/tmp/work/new"), &work, nullptr) != noErr ||
                    FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/dest").c_str()), &dest, nullptr) != noErr)
                    return 3;
                // Linux rename answers EXDEV between two mounts even of one file system, which the
                // errno table turns into diffVolErr. The read-only folder must give wPrErr
                // instead, so the exchange has to tell the two cases apart.
                const OSErr err = FSExchangeObjects(&work, &dest);
                if (err != (readOnly ? wPrErr : diffVolErr))
                    return step + (readOnly ? 0 : 1);
                step += 10;
            }
            return 0;
        },
        &why);
    // -1 is none of the lambda's own codes; the test is then skipped with the reason from why, not
    // failed.
    if (result == -1)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0);
}

} // namespace

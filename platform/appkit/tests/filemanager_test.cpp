// The file manager over the platform's files, and calendar dates.
#include "appkit/NSCalendarDate.h"
#include "appkit/NSData.h"
#include "appkit/NSFileManager.h"
#include "files/Sidecar.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using vardo::test::FileExists;
using vardo::test::ReadFile;
using vardo::test::WriteFile;

// Runs the file manager's copies, moves, removals, attributes and listings inside a temporary
// folder, then checks the outcome mostly through plain POSIX calls. SetType gives a file a Finder
// type by writing its sidecar and TypeOf reads it back through the file manager, so the pair shows
// whether sidecars travel and go with their files. RawEntries lists what the file system holds, so
// leftovers that the file manager's own listing would hide still count. The later tests compare
// free space with Python's statvfs, calendar formats with fixed strings or strftime, and
// whole-file reads with items that are not regular files.
Ref<NSFileManager> FM() { return NSFileManager::defaultManager(); }

// Every entry of a folder as the file system has it, hidden ones included.
std::set<std::string> RawEntries(const std::string& folder) {
    // A folder that cannot be opened gives an empty set, the same as an empty folder, so a check
    // against named entries also fails when the folder has gone.
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// The type must be four characters and their closing zero, as in "APPL"; the 5 in the parameter is
// not enforced, because an array parameter is only a pointer. The creator is fixed.
void SetType(const std::string& path, const char type[5]) {
    vardo::files::SidecarData side;
    side.present = true;
    // Bytes 0..3 hold the type and bytes 4..7 the creator: "APPL" gives A P P L L m b r, which is
    // why the creator read back later is 'Lmbr'.
    for (int i = 0; i < 4; ++i) {
        side.finderInfo[i] = UInt8(type[i]);
        side.finderInfo[4 + i] = UInt8("Lmbr"[i]);
    }
    // A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
    // goes on without the type set.
    ASSERT_EQ(vardo::files::WriteSidecar(path, side), noErr);
}

// The path must exist, as the attributes are used without a null check. An item without a sidecar
// gives 0. With traverse NO a link is asked about itself and not about its target.
long long TypeOf(const std::string& path, BOOL traverse = YES) {
    Ref<NSDictionary> a = FM()->fileAttributesAtPath(path, traverse);
    return ref_cast<NSNumber>(a->objectForKey(NSFileHFSTypeCode))->longLongValue();
}

// Googletest builds a new fixture object for each test, so each test starts with its own temporary
// folder and may use the same leaf names as another.
class FileManager : public ::testing::Test {
protected:
    std::string P(const std::string& leaf) const { return fDir.Path(leaf); }
    // A folder with a file of type 'APPL', a link and a subfolder.
    void MakeTree(const std::string& root) {
        // Nothing here makes the folders first: WriteFile has to create the missing parents of the
        // path.
        ASSERT_TRUE(WriteFile(root + "/Contents/MacOSClassic/Lumbra", "program"));
        SetType(root + "/Contents/MacOSClassic/Lumbra", "APPL");
        ASSERT_TRUE(WriteFile(root + "/Contents/Info.txt", "info"));
        // The link's text is relative, so it is resolved from the folder the link stands in, and a
        // copied tree's link leads to the copy's own Info.txt.
        ASSERT_EQ(symlink("Info.txt", (root + "/Contents/Link").c_str()), 0);
    }
    vardo::test::TempFolder fDir{"vardo-fm"};
};

// Copy and move never replace what stands at the destination, and a refused or failed copy
// leaves nothing behind.
TEST_F(FileManager, CopyAndMoveRefuseWithoutTouchingAnything) {
    ASSERT_TRUE(WriteFile(P("a.jpg"), "new picture"));
    ASSERT_TRUE(WriteFile(P("b.jpg"), "old picture"));
    MakeTree(P("tree"));
    ASSERT_TRUE(WriteFile(P("other/keep.txt"), "keep"));
    // A check that follows links would report nothing at this path. The destination has to be
    // looked at as a link, or the copy and move onto it would not be refused.
    ASSERT_EQ(symlink("nowhere", P("dangling").c_str()), 0);
    ASSERT_TRUE(WriteFile(P("withpipe/file.txt"), "x"));
    // The folder also holds an ordinary file, so a copy may have written something before it meets
    // the pipe. That partial result must be gone again when the copy answers NO.
    ASSERT_EQ(mkfifo(P("withpipe/pipe").c_str(), 0600), 0);
    struct Row {
        const char* what;
        std::function<BOOL()> op;
    };
    // The lambdas run in the loop below, not while the table is built. The rows share one tree, so
    // each refused operation must leave it whole for the next row.
    const std::vector<Row> rows = {
        {"copy a file onto a file", [&] { return FM()->copyPath(P("a.jpg"), P("b.jpg"), nullptr); }},
        {"copy a folder onto a folder", [&] { return FM()->copyPath(P("tree"), P("other"), nullptr); }},
        {"copy a file onto a dangling link", [&] { return FM()->copyPath(P("a.jpg"), P("dangling"), nullptr); }},
        {"move a file onto a file", [&] { return FM()->movePath(P("a.jpg"), P("b.jpg"), nullptr); }},
        {"move a folder onto a folder", [&] { return FM()->movePath(P("tree"), P("other"), nullptr); }},
        {"move a file onto a dangling link", [&] { return FM()->movePath(P("a.jpg"), P("dangling"), nullptr); }},
        {"copy a folder into itself", [&] { return FM()->copyPath(P("tree"), P("tree/Contents/again"), nullptr); }},
        {"move a folder into itself", [&] { return FM()->movePath(P("tree"), P("tree/Contents/again"), nullptr); }},
        {"copy a folder holding a pipe", [&] { return FM()->copyPath(P("withpipe"), P("copied"), nullptr); }},
        {"copy what is not there", [&] { return FM()->copyPath(P("missing"), P("copied"), nullptr); }},
        {"move what is not there", [&] { return FM()->movePath(P("missing"), P("copied"), nullptr); }},
    };
    // Taken after the last item is set up and with hidden names included, so a leftover sidecar,
    // work folder or partial "copied" shows as a difference.
    const std::set<std::string> before = RawEntries(fDir.path());
    for (const Row& row : rows) {
        EXPECT_EQ(row.op(), NO) << row.what;
        EXPECT_EQ(RawEntries(fDir.path()), before) << row.what << ": nothing added or taken away";
        // The listing compares names only; an overwritten file would keep its name, so the
        // contents are read as well.
        EXPECT_EQ(ReadFile(P("b.jpg")), "old picture") << row.what;
        EXPECT_EQ(ReadFile(P("a.jpg")), "new picture") << row.what;
        EXPECT_EQ(RawEntries(P("other")), (std::set<std::string>{"keep.txt"})) << row.what;
        EXPECT_EQ(TypeOf(P("tree/Contents/MacOSClassic/Lumbra")), 'APPL') << row.what;
        EXPECT_FALSE(FileExists(P("tree/Contents/again"))) << row.what;
    }
}

// Copies a tree and checks its parts one by one, then takes a single file through a copy and a
// move, since its type lies outside its own bytes and could be lost on either path.
TEST_F(FileManager, CopiesAndMovesAreWholeWithTypesAndLinks) {
    MakeTree(P("tree"));
    struct stat original {};
    ASSERT_EQ(stat(P("tree/Contents/Info.txt").c_str(), &original), 0);
    ASSERT_EQ(FM()->copyPath(P("tree"), P("copy"), nullptr), YES);
    EXPECT_EQ(ReadFile(P("copy/Contents/MacOSClassic/Lumbra")), "program");
    EXPECT_EQ(TypeOf(P("copy/Contents/MacOSClassic/Lumbra")), 'APPL');
    char target[64] = {};
    // readlink does not write a closing zero. The buffer starts zeroed and one byte is held back,
    // so the target can be compared as a C string.
    ASSERT_GT(readlink(P("copy/Contents/Link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "Info.txt") << "links are copied as links";
    struct stat copied {};
    ASSERT_EQ(stat(P("copy/Contents/Info.txt").c_str(), &copied), 0);
    // Only whole seconds are compared; a copy that loses the fraction of the modification time
    // still passes.
    EXPECT_EQ(copied.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(RawEntries(fDir.path()), (std::set<std::string>{"tree", "copy"})) << "no work folder is left";
    // A single file takes its Finder type along, copied or moved.
    ASSERT_EQ(FM()->copyPath(P("tree/Contents/MacOSClassic/Lumbra"), P("one"), nullptr), YES);
    EXPECT_EQ(TypeOf(P("one")), 'APPL');
    ASSERT_EQ(FM()->movePath(P("one"), P("two"), nullptr), YES);
    EXPECT_FALSE(FileExists(P("one")));
    EXPECT_EQ(ReadFile(P("two")), "program");
    EXPECT_EQ(TypeOf(P("two")), 'APPL');
    ASSERT_EQ(FM()->movePath(P("copy"), P("moved"), nullptr), YES);
    EXPECT_EQ(ReadFile(P("moved/Contents/Info.txt")), "info");
}

// Removing a folder removes the links in it, never what they point to.
TEST_F(FileManager, RemovalNeverFollowsALinkOutOfTheTree) {
    MakeTree(P("doomed"));
    ASSERT_TRUE(WriteFile(P("outside/precious.jpg"), "precious"));
    ASSERT_EQ(symlink(P("outside").c_str(), P("doomed/Contents/escape").c_str()), 0);
    ASSERT_EQ(symlink(P("outside/precious.jpg").c_str(), P("doomed/picture.jpg").c_str()), 0);
    ASSERT_EQ(symlink(P("outside").c_str(), P("link-to-outside").c_str()), 0);
    EXPECT_EQ(FM()->removeFileAtPath(P("doomed"), nullptr), YES);
    EXPECT_FALSE(FileExists(P("doomed")));
    // A link given itself goes, not its folder.
    EXPECT_EQ(FM()->removeFileAtPath(P("link-to-outside"), nullptr), YES);
    // Read after both removals, the one that met links inside the tree and the one given a link
    // itself, so it covers both.
    EXPECT_EQ(ReadFile(P("outside/precious.jpg")), "precious");
    EXPECT_EQ(RawEntries(P("outside")), (std::set<std::string>{"precious.jpg"}));
    EXPECT_EQ(FM()->removeFileAtPath(P("doomed"), nullptr), NO) << "nothing there";
    // A file's sidecar goes with it.
    ASSERT_TRUE(WriteFile(P("typed"), "x"));
    SetType(P("typed"), "JPEG");
    EXPECT_EQ(FM()->removeFileAtPath(P("typed"), nullptr), YES);
    // The raw listing would show a sidecar left beside the removed file, which the file manager's
    // own listing leaves out.
    EXPECT_EQ(RawEntries(fDir.path()), (std::set<std::string>{"outside"}));
}

// The steps build on one folder. Its modification time is checked before the first file goes in,
// because adding an entry updates a folder's time and would overwrite the one asked for.
TEST_F(FileManager, NewFoldersAndFilesTakeTheirAttributes) {
    auto attributes = NSMutableDictionary::dictionary();
    // 2006-04-27 12:00:00 UTC
    attributes->setObject(NSDate::dateWithTimeIntervalSince1970(1146139200).get(), NSFileModificationDate);
    attributes->setObject(NSString::stringWithUTF8String("owner").get(), NSFileOwnerAccountName);
    attributes->setObject(NSString::stringWithUTF8String("group").get(), NSFileGroupOwnerAccountName);
    ASSERT_EQ(FM()->createDirectoryAtPath(P("newFolder"), attributes.get()), YES);
    struct stat st {};
    ASSERT_EQ(stat(P("newFolder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1146139200);
    EXPECT_EQ(st.st_uid, geteuid()) << "an account that does not exist is ignored";
    EXPECT_EQ(FM()->createDirectoryAtPath(P("newFolder"), nullptr), NO);
    // Starts as NO so that the YES expected below can only come from the call.
    BOOL isDirectory = NO;
    EXPECT_EQ(FM()->fileExistsAtPath(P("newFolder"), &isDirectory), YES);
    EXPECT_EQ(isDirectory, YES);
    Ref<NSDictionary> a = FM()->fileAttributesAtPath(P("newFolder"), YES);
    EXPECT_EQ(ref_cast<NSString>(a->objectForKey(NSFileType))->UTF8String(), NSFileTypeDirectory);
    EXPECT_EQ(ref_cast<NSDate>(a->objectForKey(NSFileModificationDate))->timeIntervalSince1970(), 1146139200);
    EXPECT_EQ(TypeOf(P("newFolder")), 0);

    // Null contents make an empty file, not a failure.
    ASSERT_EQ(FM()->createFileAtPath(P("newFolder/.localized"), nullptr, nullptr), YES);
    EXPECT_TRUE(FileExists(P("newFolder/.localized")));
    EXPECT_EQ(ReadFile(P("newFolder/.localized")), "");
    // The length is given because the first byte is zero: without it the string would end there
    // and be empty. Two control bytes, a space and the seven letters of "picture" make 10.
    const std::string bytes("\x00\x01 picture", 10);
    // The file already exists here. Creating a file replaces the old contents, whereas creating a
    // folder or copying onto an existing path is refused.
    ASSERT_EQ(FM()->createFileAtPath(P("newFolder/.localized"), NSData::dataWithBytes(bytes.data(), bytes.size()).get(),
                                     nullptr),
              YES);
    EXPECT_EQ(ReadFile(P("newFolder/.localized")), bytes);
    EXPECT_EQ(FM()->contentsAtPath(P("newFolder/.localized"))->length(), bytes.size());
    EXPECT_FALSE(FM()->contentsAtPath(P("newFolder")));
    // Missing parent folders are not made along the way.
    EXPECT_EQ(FM()->createFileAtPath(P("no/such/folder/file"), nullptr, nullptr), NO);

    // Listings leave out the layer's sidecars; dangling links do not exist.
    ASSERT_TRUE(WriteFile(P("newFolder/b"), "b"));
    SetType(P("newFolder/b"), "TEXT");
    ASSERT_EQ(symlink("nowhere", P("newFolder/a").c_str()), 0);
    Ref<NSArray> names = FM()->directoryContentsAtPath(P("newFolder"));
    // Stops the test before the indexes below could run past the end. The files were made in the
    // order .localized, b, a but are expected by name, and the dangling link is listed although
    // fileExistsAtPath denies it.
    ASSERT_EQ(names->count(), 3u);
    EXPECT_EQ(ref_cast<NSString>(names->objectAtIndex(0))->UTF8String(), ".localized");
    EXPECT_EQ(ref_cast<NSString>(names->objectAtIndex(1))->UTF8String(), "a");
    EXPECT_EQ(ref_cast<NSString>(names->objectAtIndex(2))->UTF8String(), "b");
    EXPECT_FALSE(FM()->directoryContentsAtPath(P("newFolder/b")));
    EXPECT_EQ(FM()->fileExistsAtPath(P("newFolder/a")), NO);
    EXPECT_EQ(TypeOf(P("newFolder/b")), 'TEXT');
}

// The Finder type comes from the sidecar, through a link when asked to traverse it.
TEST_F(FileManager, FinderTypesComeFromTheSidecar) {
    ASSERT_TRUE(WriteFile(P("Lumbra"), "program"));
    SetType(P("Lumbra"), "APPL");
    ASSERT_EQ(symlink("Lumbra", P("alias").c_str()), 0);
    ASSERT_TRUE(WriteFile(P("plain"), "x"));
    EXPECT_EQ(TypeOf(P("Lumbra")), 'APPL');
    EXPECT_EQ(TypeOf(P("alias"), YES), 'APPL');
    EXPECT_EQ(TypeOf(P("alias"), NO), 0);
    EXPECT_EQ(TypeOf(P("plain")), 0);
    Ref<NSDictionary> creator = FM()->fileAttributesAtPath(P("Lumbra"), YES);
    EXPECT_EQ(ref_cast<NSNumber>(creator->objectForKey(NSFileHFSCreatorCode))->longLongValue(), 'Lmbr');
    // The seven bytes of "program"; the sidecar's size is not added.
    EXPECT_EQ(ref_cast<NSNumber>(creator->objectForKey(NSFileSize))->longLongValue(), 7);
    EXPECT_FALSE(FM()->fileAttributesAtPath(P("missing"), YES));
}

// The free size is the file system's: what Python's os.statvfs tells for the same folder.
TEST_F(FileManager, FreeSizeIsTheFileSystemsOwn) {
    if (!vardo::test::ToolInstalled("python3"))
        VARDO_MISSING_TOOL() << "python3 is not installed";
    // A memory file system when there is one: less traffic from other programs than the disk.
    const std::string where = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fDir.path();
    // Gives the free and the total bytes. The free figure uses f_bavail, the blocks open to
    // ordinary users, not f_bfree. The checks inside are EXPECT because a failed ASSERT returns
    // nothing, which a lambda returning a pair cannot do; on failure the numbers stay 0.
    auto python = [&] {
        auto r = vardo::test::RunCommand(
            {"python3", "-c", "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize, s.f_blocks*s.f_frsize)",
             where});
        EXPECT_TRUE(r.ok()) << r.err;
        unsigned long long freeBytes = 0, size = 0;
        EXPECT_EQ(std::sscanf(r.out.c_str(), "%llu %llu", &freeBytes, &size), 2);
        return std::pair{freeBytes, size};
    };
    const auto before = python();
    Ref<NSDictionary> fs = FM()->fileSystemAttributesAtPath(where);
    // Other programs may change the free space meanwhile, so it is sampled on both sides of the
    // call. With 1000 before and 900 after, anything from 900 to 1000 is accepted; min and max
    // allow for a change in either direction.
    const auto after = python();
    const unsigned long long freeBytes = ref_cast<NSNumber>(fs->objectForKey(NSFileSystemFreeSize))->unsignedLongLongValue();
    EXPECT_GE(freeBytes, std::min(before.first, after.first));
    EXPECT_LE(freeBytes, std::max(before.first, after.first));
    EXPECT_EQ(ref_cast<NSNumber>(fs->objectForKey(NSFileSystemSize))->unsignedLongLongValue(), before.second);
    EXPECT_FALSE(FM()->fileSystemAttributesAtPath(P("missing")));
    // Sizes past the signed 64-bit range read back whole.
    EXPECT_EQ(NSNumber::numberWithUnsignedLongLong(~0ull)->unsignedLongLongValue(), ~0ull);
}

// Calendar formats in the local time zone, against the C library's strftime for the same moment.
TEST(CalendarDate, FormatsInTheLocalTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied at once, as the setenv calls below may invalidate the pointer from getenv. Afterwards
    // the pointer only tells whether TZ was set.
    const std::string savedTZ = saved ? saved : "";
    struct Row {
        const char* zone;
        double unixTime;
        const char* format;
        const char* expected;  // nullptr: as strftime has it
    };
    // In these zone strings the number counts hours west of UTC, so JST-9 is nine hours ahead.
    // 1230735600 is 2008-12-31 15:00 UTC and so midnight of 2009-01-01 there: the year, the day of
    // the year and the 12 AM hour all turn over. In the EST row the April noon falls in summer
    // time, four hours behind, hence 08:00. %F here means milliseconds, unlike in strftime, so
    // that row needs a fixed text.
    const std::vector<Row> rows = {
        {"UTC0", 1146139200, "%Y_%m_%d", "2006_04_27"},
        {"UTC0", 1146139200, "%Y", "2006"},
        {"UTC0", 1146139200, "%m", "04"},
        {"UTC0", 1146139200, "%y/%m/%d %H:%M", "06/04/27 12:00"},
        {"UTC0", 1146139200.25, "%H:%M:%S.%F %j %e %%", "12:00:00.250 117 27 %"},
        {"UTC0", 1146139200, "%I %p %q", "12 PM %q"},
        {"EST5EDT,M3.2.0,M11.1.0", 1146139200, "%y/%m/%d %H:%M", "06/04/27 08:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1136073599, "%Y_%m_%d %H:%M:%S", nullptr},
        {"JST-9", 1230735600, "%Y %j %I %p", nullptr},
    };
    for (const Row& row : rows) {
        setenv("TZ", row.zone, 1);
        // localtime_r need not look at TZ again by itself, so the new zone has to be loaded before
        // either side formats.
        tzset();
        // The reference date is the start of 2001 in UTC, so the Unix time is shifted: 1146139200
        // - 978307200 = 167832000.
        auto date = NSCalendarDate::dateWithTimeIntervalSinceReferenceDate(row.unixTime - kCFAbsoluteTimeIntervalSince1970);
        std::string expected;
        if (row.expected) {
            expected = row.expected;
        } else {
            time_t t = time_t(row.unixTime);
            struct tm local {};
            localtime_r(&t, &local);
            char buf[64];
            strftime(buf, sizeof buf, row.format, &local);
            expected = buf;
        }
        EXPECT_EQ(date->descriptionWithCalendarFormat(row.format)->UTF8String(), expected) << row.zone << " " << row.format;
    }
    // An unset TZ is put back as unset, since an empty TZ means UTC to the C library and not the
    // machine's own zone.
    if (saved)
        setenv("TZ", savedTZ.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // calendarDate is now, from the injectable clock.
    vardo::SetAbsoluteTimeForTesting([] { return 1146139200.0 - kCFAbsoluteTimeIntervalSince1970; });
    // EXPECT and not ASSERT, so that the test clock is taken out again below even when this check
    // fails.
    EXPECT_EQ(NSCalendarDate::calendarDate()->timeIntervalSince1970(), 1146139200.0);
    vardo::SetAbsoluteTimeForTesting(nullptr);
}

// A file's contents read whole: nothing from what is not a regular file (a FIFO would block
// the read for good, a device never end it), answered at once; a file's bytes as they are.
TEST(NSDataFiles, OnlyARegularFileIsReadWhole) {
    vardo::test::TempFolder dir("vardo-nsdata");
    // The length keeps the zero byte and the c after it; a reader that stopped at the zero would
    // give 2 bytes, not 4.
    ASSERT_TRUE(WriteFile(dir.Path("file"), std::string("ab\0c", 4)));
    Ref<NSData> data = NSData::dataWithContentsOfFile(dir.Path("file"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 4u);
    EXPECT_FALSE(NSData::dataWithContentsOfFile(dir.Path("missing")));
    for (vardo::test::NotAFile kind : vardo::test::kNotFiles) {
        // The kind's number gives each item its own name, "item0", "item1" and so on; it stays a
        // digit only while the values are below 10.
        const std::string item = dir.Path(std::string("item") + char('0' + int(kind)));
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, item));
        // The read runs under a time limit, so one that blocks fails this check instead of hanging
        // the test run. 0 means null came back, 1 that data was read, and a negative status that
        // the read was still waiting.
        const int status = vardo::test::RunBounded([&] { return NSData::dataWithContentsOfFile(item) ? 1 : 0; });
        EXPECT_EQ(status, 0) << vardo::test::NameOf(kind) << (status < 0 ? ": the read waited" : ": read");
    }
}

} // namespace

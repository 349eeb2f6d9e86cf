/*
 * Exercises the exporter's handling of progress, errors, work files, destination files, temporary
 * folders and tracks, and the automatic preview size. The fixture gives each test a fresh model
 * and its own folder on disk, and installs a program whose alerts are recorded instead of shown. A
 * test then runs an exporter over that model and judges it by return codes and by what is left on
 * disk. Two tests mount volumes inside a user namespace and hand back a number, where -1 means
 * skipped and 0 means passed. Progress and notifications arrive through plain function callbacks,
 * so their results sit in globals that a test resets before use.
 */
#include "cineloom/engine/export/MVModelExporter.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"

#include "library/Foundation/AlertPresenter.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/TempDirectory.h"
#include "corefoundation/CFString.h"
#include "files/FileBridge.h"
#include "quicktime/MovieFileSpec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace modeltest;
using namespace exportsupport;

namespace {

// Lists one level only, hidden names included. The set is sorted, so two snapshots of a folder
// compare equal whatever order the directory returns its entries in.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A file that cannot be opened reads as an empty string, so comparing with expected text also
// fails when the file is missing.
std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Takes the place of the user interface. CreateAlert reports success and keeps the text, and
// PresentAlert does nothing, so no alert can block a test while its wording stays open to checks.
struct RecordingAlerts : AlertPresenter {
    bool IsSheetWindow(WindowRef) override { return false; }
    bool CreateAlert(const AlertRequest& r) override {
        messages.push_back(r.message);
        return true;
    }
    void PresentAlert() override {}
    std::vector<std::string> messages;
};

// The exchange fails the way a file system can: nothing is touched.
class FailingExchange : public MVModelExporter {
public:
    using MVModelExporter::MVModelExporter;
    OSErr ExchangeFiles(const FSRef*, const FSRef*) override { return ioErr; }
};

// Members are destroyed in reverse order: traits goes before the alerts it points to, and the
// model before the folder holding its files.
class Exporter : public ::testing::Test {
protected:
    // The program registered here is a member of the fixture, so TearDown has to unregister it
    // before the fixture is destroyed.
    void SetUp() override {
        work = std::filesystem::path(dir.path()) / "work";
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
        traits.presenter = &alerts;
        SetCurrentProgram(&traits);
    }
    void TearDown() override {
        SetCurrentProgram(nullptr);
        // The work folder goes empty, so the program's folder object lets go of it.
        RemoveEditorTempFolder();
    }
    // The source file is written first, because an FSRef can only stand for something that exists.
    // Its content is four plain bytes, so this suits tests that care about which file a clip uses
    // and not about its media.
    void Add(StoryBoardItem* item, const std::string& source) {
        std::ofstream(source) << "clip";
        item->GetMovie()->SetFileRef(RefOf(source));
        model.InsertStoryBoardItem(item, -1);
    }

    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
    RecordingAlerts alerts;
    ProgramTraits traits;
};

std::vector<int> gShown;
// Percent arrives as a 16.16 fraction of one. Adding 0x8000 before the shift rounds to the nearest
// whole percent: 11% stored as 7208 gives 720800, which a bare shift would cut to 10, while 753568
// shifts to 11. Other progress messages are ignored.
OSErr RecordProgress(Movie, short message, short, Fixed percent, long) {
    if (message == movieProgressUpdatePercent)
        gShown.push_back(int((percent * 100 + 0x8000) >> 16));
    return noErr;
}

} // namespace

// The recorded list starts with the starting value and then shows one value per step. From 98 with
// four steps the bar stops at 100, so only two further values appear and no step goes past the
// end.
TEST_F(Exporter, ProgressBarSteps) {
    // The bar's window is the user interface's; a recorder stands in for the procedure.
    struct Recording : MVModelExporter {
        using MVModelExporter::MVModelExporter;
        // The base Init runs first, so the recorder is the last value put in fProgressUPP.
        void Init() override {
            MVModelExporter::Init();
            fProgressUPP = RecordProgress;
        }
    } exporter(&model);
    exporter.Init();
    struct { long from; long steps; std::vector<int> shown; long left; } cases[] = {
        {10, 4, {10, 11, 12, 13, 14}, 14},
        {98, 4, {98, 99, 100}, 100},
    };
    for (auto& c : cases) {
        // Cleared before SetProgressPercent, so that whatever the setter itself reports counts as
        // part of the expected list.
        gShown.clear();
        exporter.SetProgressPercent(c.from);
        EXPECT_EQ(exporter.IncreaseProgressBarManually(c.steps), noErr);
        EXPECT_EQ(gShown, c.shown);
        EXPECT_EQ(exporter.GetProgressPercent(), c.left);
    }
}

TEST_F(Exporter, StickyErrorAndWorkNames) {
    MVModelExporter exporter(&model);
    exporter.Init();
    // The first error wins: -43 does not replace -50, and a later 0 does not wipe it.
    // ClearStickyError is what resets it, and the check for 0 further down depends on that.
    exporter.SetStickyError(-50);
    exporter.SetStickyError(-43);
    exporter.SetStickyError(0);
    EXPECT_EQ(exporter.GetStickyError(), -50);
    exporter.ClearStickyError();
    // A taken name is skipped and leaves nothing recorded.
    std::ofstream(std::filesystem::path(dir.path()) / "_MVModelExporter00000000.mov") << "taken";
    FSRef folder = RefOf(dir.path());
    CFStringRef name = nullptr;
    // Number 00000000 is taken on disk, so the search moves on to 00000001. The name comes back as
    // a CFString that the caller releases.
    EXPECT_EQ(exporter.GetWorkMOVFile(&folder, &name, nullptr, nullptr), noErr);
    char buf[64];
    CFStringGetCString(name, buf, sizeof buf, kCFStringEncodingUTF8);
    EXPECT_STREQ(buf, "_MVModelExporter00000001.mov");
    CFRelease(name);
    EXPECT_EQ(exporter.GetStickyError(), 0);
    // The AVI name gets 00000002 although no AVI file exists yet: movie and AVI names draw on one
    // running number, which also moves on after a successful name.
    CFStringRef avi = exporter.GetWorkAVIFileName();
    CFStringGetCString(avi, buf, sizeof buf, kCFStringEncodingUTF8);
    EXPECT_STREQ(buf, "_MVModelExporter00000002.avi");
    CFRelease(avi);
    long w = 0, h = 0;
    exporter.GetCanvasSize(&w, &h);
    EXPECT_EQ(w, 320);
    exporter.GetTextTrackSize(&w, &h);
    EXPECT_EQ(h, 240);
    // Changing the work file size in the preferences after the exporter's Init leaves the size
    // reported for the dialog at 320 wide.
    prefs.model.fWorkFileWidth = 1024;
    prefs.model.fWorkFileHeight = 768;
    exporter.GetPreviewSizeForDialog(&w, &h);
    EXPECT_EQ(w, 320);
}

// A destination is refused with -47 when it is a file the project uses: a clip's source, a clip's
// work file or a sound's source. A name that matches none of them passes, and the file need not
// exist for that.
TEST_F(Exporter, DestinationCheckTable) {
    Add(MakeClip(2), dir.Path("a.mov"));
    StoryBoardItem* withWork = MakeClip(2);
    std::ofstream(dir.Path("_work.mov")) << "w";
    // This clip has two files, its source and a work file, and the table expects both names to be
    // refused.
    withWork->GetMovie()->SetWorkTempRef(RefOf(dir.Path("_work.mov")));
    Add(withWork, dir.Path("b.mov"));
    AudioLaneItem* sound = MakeSound(2);
    std::ofstream(dir.Path("s.wav")) << "s";
    sound->GetMovie()->SetFileRef(RefOf(dir.Path("s.wav")));
    model.InsertAudioLaneItem(sound, -1);
    MVModelExporter exporter(&model);
    exporter.Init();
    FSRef folder = RefOf(dir.path());
    struct { const char* name; OSErr expected; } cases[] = {
        {"a.mov", -47}, {"b.mov", -47}, {"s.wav", -47}, {"_work.mov", -47}, {"new.mov", 0},
    };
    for (auto& c : cases) {
        CFStringRef n = Str(c.name);
        EXPECT_EQ(exporter.CheckSaveFileIsRegisteredFile(&folder, n), c.expected) << c.name;
        CFRelease(n);
    }
}

// The replacement fails: the exchange itself (as a file system can fail it), or the data were
// exchanged but a sidecar could not be written (a full disk) and the exchange is undone. Either
// way the destination keeps its data and type, the work file its data, and the failure is told;
// the same move without the fault is whole: data, type and creator.
TEST_F(Exporter, ReplacementIsWholeOrLeavesBothFilesAsTheyWere) {
    FSRef folder = RefOf(dir.path());
    std::filesystem::create_directories(dir.Path("tmp"));
    FSRef tmp = RefOf(dir.Path("tmp"));
    CFStringRef workName = Str("_work.mov");
    CFStringRef destName = Str("dest.mov");
    // An ASSERT inside a lambda leaves only the lambda. On failure the test goes on with the
    // values the caller had set before, which is why type and creator start at 0.
    auto typeOf = [&](OSType* type, OSType* creator) {
        FSSpec spec = SpecOf(dir.Path("dest.mov"));
        FInfo info{};
        ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
        *type = info.fdType;
        *creator = info.fdCreator;
    };
    // 0: the exchange fails; 1 and 2: the destination's or the work file's sidecar.
    for (int failing : {0, 1, 2}) {
        // With no earlier destination, a failed move must leave none behind; with one, its data
        // and type must survive. Three faults times two starting states make six rounds.
        for (bool existing : {true, false}) {
            SCOPED_TRACE(::testing::Message() << failing << " " << existing);
            // Each round ends with a successful move that leaves dest.mov typed 'MooV'. The
            // sidecar has to go along with the data file, or the next round would begin with the
            // type and creator of the last one.
            std::filesystem::remove(dir.Path("dest.mov"));
            std::filesystem::remove(dir.Path("._dest.mov"));
            if (existing) {
                std::ofstream(dir.Path("dest.mov")) << "old";
                FSSpec old = SpecOf(dir.Path("dest.mov"));
                FInfo info{};
                info.fdType = 'OLDT';
                info.fdCreator = 'OLDC';
                ASSERT_EQ(FSpSetFInfo(&old, &info), noErr);
            }
            // Written again in every round, because the successful move at the end of the previous
            // one took the work file away.
            std::ofstream(dir.Path("tmp/_work.mov")) << "finished";
            FailingExchange failingExchange(&model);
            MVModelExporter plain(&model);
            // The conditional yields a base-class reference to one of the two objects without
            // copying. ExchangeFiles is virtual, so the failing override still takes effect
            // through it.
            MVModelExporter& exporter = failing == 0 ? failingExchange : plain;
            exporter.Init();
            vardo::files::SetExchangeSidecarFaultForTesting(failing, dskFulErr);
            const OSErr err =
                exporter.MoveWorkFileToSaveFile(&tmp, workName, &folder, destName, 'MooV', 'TVOD');
            // The fault is set through a free function, not on an exporter, so it must be switched
            // off here. The second move below needs it gone, and an ASSERT that ends the test
            // early must not leave it on for later tests.
            vardo::files::SetExchangeSidecarFaultForTesting(0, noErr);
            EXPECT_EQ(err, failing == 0 ? ioErr : dskFulErr);
            EXPECT_EQ(Read(dir.Path("tmp/_work.mov")), "finished");
            ASSERT_EQ(std::filesystem::exists(dir.Path("dest.mov")), existing);
            OSType type = 0, creator = 0;
            if (existing) {
                EXPECT_EQ(Read(dir.Path("dest.mov")), "old");
                typeOf(&type, &creator);
                EXPECT_EQ(type, OSType('OLDT'));
                EXPECT_EQ(creator, OSType('OLDC'));
            }
            // The retry uses the same work file the failed move left behind, so it also shows that
            // the failure did not use up or damage that file.
            ASSERT_EQ(plain.MoveWorkFileToSaveFile(&tmp, workName, &folder, destName, 'MooV', 'TVOD'),
                      noErr);
            EXPECT_EQ(Read(dir.Path("dest.mov")), "finished");
            EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp/_work.mov")));
            typeOf(&type, &creator);
            EXPECT_EQ(type, OSType('MooV'));
            EXPECT_EQ(creator, OSType('TVOD'));
        }
    }
    CFRelease(workName);
    CFRelease(destName);
}

// Saving over a name that is a symbolic link writes through it, as every writer does: the file
// it names takes the finished data and the type, and the link stays.
TEST_F(Exporter, ASaveOverALinkWritesTheFileItNames) {
    FSRef folder = RefOf(dir.path());
    std::filesystem::create_directories(dir.Path("tmp"));
    std::filesystem::create_directories(dir.Path("real"));
    FSRef tmp = RefOf(dir.Path("tmp"));
    std::ofstream(dir.Path("real/dest.mov")) << "old";
    // The link's target is relative, so it is resolved from the folder the link is in and not from
    // the process's current folder.
    std::filesystem::create_symlink("real/dest.mov", dir.Path("dest.mov"));
    std::ofstream(dir.Path("tmp/_work.mov")) << "finished";
    CFStringRef workName = Str("_work.mov");
    CFStringRef destName = Str("dest.mov");
    MVModelExporter exporter(&model);
    exporter.Init();
    EXPECT_EQ(exporter.MoveWorkFileToSaveFile(&tmp, workName, &folder, destName, 'MooV', 'TVOD'), noErr);
    // Putting the work file in the link's place would also make dest.mov read as finished, so the
    // link itself is checked along with the content of the file it names.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("dest.mov")));
    EXPECT_EQ(Read(dir.Path("real/dest.mov")), "finished");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp/_work.mov")));
    // The type is read at the real path, because it belongs to the file and not to the link.
    FSSpec spec = SpecOf(dir.Path("real/dest.mov"));
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, OSType('MooV'));
    CFRelease(workName);
    CFRelease(destName);
}

TEST_F(Exporter, TemporaryFolderOnTheDestinationsVolume) {
    MVModelExporter exporter(&model);
    exporter.Init();
    FSRef folder = RefOf(dir.path());
    FSRef made{};
    ASSERT_EQ(exporter.CreateTemporaryDirectory(&folder, &made, nullptr), noErr);
    UInt8 path[1024];
    FSRefMakePath(&made, path, sizeof path);
    std::string p(reinterpret_cast<char*>(path));
    EXPECT_NE(p.find("/_Exporter"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(p).type(), std::filesystem::file_type::directory);
    struct stat a, b;
    stat(p.c_str(), &a);
    stat(dir.path().c_str(), &b);
    // Equal device numbers mean one volume. Finishing a save exchanges the work file with the
    // destination, and that needs both on the same volume.
    EXPECT_EQ(a.st_dev, b.st_dev);
    // This form of remove throws on a folder that is not empty, so it also shows that creating the
    // folder put nothing in it.
    std::filesystem::remove(p);
}

// A save through a link whose file lies on another volume: the work file is made on that
// volume, so the exchange that finishes the save stays on one volume and the file the link
// names takes the data. Mounts are made in a user namespace, where this process may mount.
TEST_F(Exporter, ASaveThroughALinkToAnotherVolumeWorksOnThatVolume) {
    std::string why;
    // The body returns a distinct number for each step that fails, since ASSERT macros cannot be
    // used in a lambda that returns a value.
    const int result = vardo::test::RunInUserNamespace(
        [this] {
            std::filesystem::create_directories("/tmp/chosen");
            std::filesystem::create_directories("/tmp/other");
            if (mount("tmpfs", "/tmp/other", "tmpfs", 0, "mode=0777") != 0 ||
                !vardo::test::WriteFile("/tmp/other/dest.mov", "old"))
                return 2;
            std::filesystem::create_symlink("/tmp/other/dest.mov", "/tmp/chosen/dest.mov");
            FSRef chosen = RefOf("/tmp/chosen"), made{};
            CFStringRef destName = Str("dest.mov");
            MVModelExporter exporter(&model);
            exporter.Init();
            // The destination's name is passed along with its folder. The folder alone would point
            // to the volume of /tmp/chosen; only the name leads through the link to /tmp/other.
            if (exporter.CreateTemporaryDirectory(&chosen, &made, nullptr, destName) != noErr)
                return 3;
            UInt8 path[1024];
            FSRefMakePath(&made, path, sizeof path);
            const std::string folder(reinterpret_cast<char*>(path));
            struct stat a, b;
            if (stat(folder.c_str(), &a) != 0 || stat("/tmp/other", &b) != 0 || a.st_dev != b.st_dev)
                return 4;
            if (!vardo::test::WriteFile(folder + "/_work.mov", "finished"))
                return 5;
            CFStringRef workName = Str("_work.mov");
            const OSErr err = exporter.MoveWorkFileToSaveFile(&made, workName, &chosen, destName, 'MooV', 'TVOD');
            CFRelease(workName);
            CFRelease(destName);
            if (err != noErr)
                return 10 + (-err % 100);
            // Both must hold: the link is still a link, and the file on the other volume has the
            // new data.
            if (!std::filesystem::is_symlink("/tmp/chosen/dest.mov") || Read("/tmp/other/dest.mov") != "finished")
                return 6;
            return 0;
        },
        &why);
    if (result == -1)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0);
}

// An export the destination's volume cannot take leaves nothing on it: neither its own folder
// nor the temporary-items folder made at the volume's root for it, whether the volume had room
// for that folder alone or the export failed later and its work is discarded.
TEST_F(Exporter, AFailedExportLeavesNoTemporaryFolderOnTheVolume) {
    std::string why;
    const int result = vardo::test::RunInUserNamespace(
        [this] {
            const std::string volume = "/tmp/card";
            // The first round fills the volume so that creating the folder fails; the second
            // leaves room and abandons the export after a work file was written. Results 10 and 11
            // belong to the first round, 20 to 22 to the second.
            for (const bool fullAtOnce : {true, false}) {
                std::filesystem::create_directories(volume);
                // The volume is limited to 16 inodes, so a handful of empty files can fill it
                // without writing any data.
                if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k,nr_inodes=16") != 0)
                    return 2;
                int files = 0;
                // The loop runs only in the full round and stops at the first file that cannot be
                // made. Reaching 64 means the inode limit did not hold, and the check below then
                // gives up with 3.
                for (; fullAtOnce && files < 64; ++files)
                    if (!vardo::test::WriteFile(volume + "/f" + std::to_string(files), ""))
                        break;
                // One more entry fits: the temporary-items folder, and nothing in it.
                if (fullAtOnce && (files == 0 || files == 64 || unlink((volume + "/f0").c_str()) != 0))
                    return 3;
                // Taken after the filler files are in place, so these count as part of the state
                // that has to be restored.
                const std::set<std::string> before = Entries(volume);
                MVModelExporter exporter(&model);
                exporter.Init();
                FSRef folder = RefOf(volume), made{};
                const OSErr err = exporter.CreateTemporaryDirectory(&folder, &made, nullptr);
                if (fullAtOnce != (err == dskFulErr))
                    return fullAtOnce ? 10 : 20;
                if (!fullAtOnce) {
                    UInt8 path[1024];
                    FSRefMakePath(&made, path, sizeof path);
                    // This partial file plays the part of an export that broke off midway, so the
                    // discard has to remove a folder that is not empty.
                    if (!vardo::test::WriteFile(reinterpret_cast<char*>(path) + std::string("/_work.avi"), "part"))
                        return 21;
                    exporter.DiscardTemporaryDirectory(&made, true, Str("_work.avi"));
                }
                if (Entries(volume) != before)
                    return fullAtOnce ? 11 : 22;
                // Unmounting fails while a file on the volume is still open, so this also catches
                // a handle left behind. The next round mounts on the same path.
                if (umount(volume.c_str()) != 0)
                    return 4;
            }
            return 0;
        },
        &why);
    if (result == -1)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0);
}

// Runs the same track insertion twice, once pointing at the source's samples and once copying
// them, and expects the same duration, layer and sample count both times. Only the place where the
// samples live may differ.
TEST_F(Exporter, InsertTrackByReferenceAndByCopyAndAddMovie) {
    MVModelExporter exporter(&model);
    exporter.Init();
    Movie source = NewTestMovie();
    // Ten frames of 60 units at a scale of 600 make 600 units, the one second that the inserted
    // track must last.
    Track picture = AddPictureTrack(source, 64, 48, 10, 60, 600);
    AddSoundTrack(source, 1.0, 8000);
    // A layer other than the default, so that the check on the new track shows the value was
    // carried over.
    SetTrackLayer(picture, 3);
    // Copied samples go into the destination's own file: a work movie has one.
    for (bool byReference : {true, false}) {
        SCOPED_TRACE(byReference);
        Movie dest = nullptr;
        ASSERT_EQ(exporter.GetWorkMovie(&dest, nullptr), noErr);
        Track made = nullptr;
        ASSERT_EQ(exporter.InsertTrackToMovie(picture, 0, 600, 0, dest, byReference, &made), noErr);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(GetTrackDuration(made), 600);
        EXPECT_EQ(GetTrackLayer(made), 3);
        OSType sourceType = 0;
        GetMediaDataRef(GetTrackMedia(picture), 1, nullptr, &sourceType, nullptr);
        short refs = 0;
        GetMediaDataRefCount(GetTrackMedia(made), &refs);
        bool onSource = false;
        for (short i = 1; i <= refs; ++i) {
            OSType type = 0;
            GetMediaDataRef(GetTrackMedia(made), i, nullptr, &type, nullptr);
            // Storage is told apart by the type of the data reference alone, so this works only
            // while the source movie and the work movie use different kinds of storage. Reference
            // indexes start at 1.
            onSource = onSource || type == sourceType;
        }
        EXPECT_EQ(onSource, byReference) << "the samples stay in the source only by reference";
        EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(made)), 10);
        DisposeMovie(dest);
    }
    Movie dest = NewTestMovie();
    ASSERT_EQ(exporter.AddMovie(source, 0, dest), noErr);
    EXPECT_EQ(GetMovieTrackCount(dest), 2);
    EXPECT_EQ(GetMovieDuration(dest), GetMovieDuration(source)) << "each track whole";
    DisposeMovie(dest);
    // One data reference: no index 0 is read, -50 comes back.
    Movie other = NewTestMovie();
    Track t = NewMovieTrack(other, 0, 0, 0);
    Media m = nullptr;
    EXPECT_EQ(exporter.NewTrackMediaFromSrc(picture, t, 'vASF', 600, &m), paramErr);
    DisposeMovie(other);
    DisposeMovie(source);
}

TEST_F(Exporter, SavedReferenceFileReopensWithTheSameTracks) {
    MVModelExporter exporter(&model);
    exporter.Init();
    Movie source = NewTestMovie();
    AddPictureTrack(source, 64, 48, 10, 60, 600);
    AddSoundTrack(source, 1.0, 8000);
    Movie saved = nullptr;
    ASSERT_EQ(exporter.SaveQTRefFileBeforeRendering(source, &saved), noErr);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(GetMovieTrackCount(saved), 2);
    EXPECT_EQ(GetMovieDuration(saved), GetMovieDuration(source));
    // The saved file is noted in the delete pool, and DeleteWorkMovieFiles empties that pool. The
    // movie opened from the file is disposed of first, so nothing still uses the file when it is
    // deleted.
    EXPECT_EQ(exporter.GetDeletePoolCount(), 1u);
    DisposeMovie(saved);
    EXPECT_EQ(exporter.DeleteWorkMovieFiles(), noErr);
    EXPECT_EQ(exporter.GetDeletePoolCount(), 0u);
    DisposeMovie(source);
}

namespace {
int gPosted = 0;
// Counts notifications with code 16 and ignores others, so unrelated posts do not upset the count.
void Observe(const void*, unsigned long code) {
    if (code == 16)
        ++gPosted;
}
} // namespace

TEST_F(Exporter, AutomaticPreviewSize) {
    StoryBoardItem* vga = MakeClip(2, 640, 480);
    Add(vga, dir.Path("vga.mov"));
    gNotificationCenter.AddObserver(this, Observe);
    gPosted = 0;
    CFStringRef key = Str("Preview size change. %@");
    // The key is also the format of the message: its %@ takes the size text, here 4:3(640x480).
    // The result 1 reports a change, which brings one alert, new preferences and one notification.
    EXPECT_EQ(ReCalAutoPreviewSize(&model, key, nullptr), 1);
    ASSERT_EQ(alerts.messages.size(), 1u);
    EXPECT_NE(alerts.messages[0].find("4:3(640x480)"), std::string::npos);
    EXPECT_EQ(prefs.model.fWorkFileWidth, 640);
    EXPECT_EQ(prefs.model.fWorkFileHeight, 480);
    EXPECT_EQ(gPosted, 1);
    // A second run over the same storyboard finds the size already set, so it returns 0 and adds
    // neither an alert nor a notification.
    EXPECT_EQ(ReCalAutoPreviewSize(&model, key, nullptr), 0) << "unchanged";
    EXPECT_EQ(alerts.messages.size(), 1u);
    EXPECT_EQ(gPosted, 1);
    // The observer is registered under the fixture's address, which is no longer valid after the
    // test.
    gNotificationCenter.RemoveObserver(this);
    CFRelease(key);
}

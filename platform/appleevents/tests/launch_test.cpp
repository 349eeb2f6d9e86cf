// Launch Services, LaunchApplication and the front process, against bundles made at run time
// around the peer program and the build tree's registry of installed programs.
#include "appleevents/AppleEvents.h"
#include "appleevents/LaunchServices.h"
#include "appleevents/Processes.h"
#include "corefoundation/CFRunLoop.h"
#include "files/Aliases.h"
#include "files/Folders.h"
#include "files/Resources.h"
#include "files/FileBridge.h"
#include "testing/support/FileSpecs.h"
#include "testing/support/AEPeer.h"
#include "testing/support/AEPeer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vardo::test::EventTo;
using vardo::test::Peer;

namespace {

int CountRunning(OSType signature);

// Every test gets a folder of its own, in which bundles are made around the peer program. The
// launch calls take no test settings, so these travel in the environment: AE_PEER_SIGNATURE,
// AE_PEER_MODE and AE_PEER_RECORD, the file in which the peer writes what it sees. A test sets the
// signature before it launches, the same one as in the bundle.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep runs side by side apart; a folder left over
        // from an earlier process with the same number is removed first.
        fDir = fs::temp_directory_path() / ("ae-ls-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(fDir);
        fs::create_directories(fDir);
        fRecord = (fDir / "record.txt").string();
        setenv("AE_PEER_RECORD", fRecord.c_str(), 1);
        setenv("AE_PEER_MODE", "ok", 1);
    }
    // Processes are killed before their folder is removed, and the variables are cleared so that
    // programs started by later tests do not inherit them.
    void TearDown() override {
        for (pid_t p : fStarted)
            kill(p, SIGKILL);
        unsetenv("AE_PEER_RECORD");
        unsetenv("AE_PEER_SIGNATURE");
        unsetenv("AE_PEER_MODE");
        fs::remove_all(fDir);
    }

    // A bundle whose program is the peer, as the build lays bundles out.
    std::string MakeBundle(const std::string& name, const std::string& signature) {
        fs::path b = fDir / (name + ".app");
        fs::create_directories(b / "Contents" / "MacOS");
        std::ofstream(b / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>peer</string>"
               "<key>CFBundlePackageType</key><string>APPL</string>"
               "<key>CFBundleSignature</key><string>"
            << signature << "</string></dict></plist>\n";
        // A link is enough for a program here, and its name has to match CFBundleExecutable above.
        // LaunchFailures later deletes the link alone; the peer it points to stays.
        fs::create_symlink(AE_TEST_PEER, b / "Contents" / "MacOS" / "peer");
        return b.string();
    }

    // Reads the whole record again every 10 ms until it has atLeast lines, for about five seconds
    // at most. On running out of time it returns what is there, so callers check the size before
    // they index. There may also be more lines than asked for.
    std::vector<std::string> Record(size_t atLeast) {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(fRecord);
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            if (lines.size() >= atLeast)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return lines;
    }

    // An event as launch parameters, as the programs make them.
    static std::vector<UInt8> Parameters(AppleEvent* e) {
        // The result starts with a 4-byte length, followed by the event's wire form. Launch passes
        // a pointer into it, so the vector has to last through that call.
        AEDesc appa;
        EXPECT_EQ(AECoerceDesc(e, typeAppParameters, &appa), noErr);
        std::vector<UInt8> bytes(size_t(AEGetDescDataSize(&appa)));
        AEGetDescData(&appa, bytes.data(), Size(bytes.size()));
        AEDisposeDesc(&appa);
        return bytes;
    }

    // The processes running with this test's record file in their environment: the ones its
    // launches started (a launch passes the environment on), whether or not they came up yet.
    int StartedHere() const {
        // Goes by the environment rather than by signature, and so finds a program that was
        // started but is not yet in the process list. The record path differs from test to test,
        // which makes it a mark for this test's processes.
        std::string mark = "AE_PEER_RECORD=" + fRecord;
        int n = 0;
        for (auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // environ holds the variables separated by zero bytes. One that cannot be opened, as
            // with another user's process, gives no variables and is not counted.
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            for (std::string var; std::getline(in, var, '\0');)
                if (var == mark) {
                    n += name != std::to_string(getpid());
                    break;
                }
        }
        return n;
    }

    // Calls LaunchApplication with the bundle's FSSpec and notes the process for TearDown. psn may
    // be null; otherwise it is set even after a failure, and is then zero unless the call filled
    // it in.
    OSErr Launch(const std::string& bundle, std::vector<UInt8>* parameters, ProcessSerialNumber* psn) {
        OSErr found = fnfErr;
        FSSpec spec = vardo::test::SpecOf(bundle, &found);
        EXPECT_EQ(found, noErr) << bundle;
        LaunchParamBlockRec pb{};
        pb.launchBlockID = extendedBlock;
        pb.launchEPBLength = extendedBlockLen;
        pb.launchControlFlags = launchContinue | launchNoFileFlags;
        pb.launchAppSpec = &spec;
        pb.launchAppParameters = parameters ? reinterpret_cast<AppParametersPtr>(parameters->data()) : nullptr;
        OSErr err = LaunchApplication(&pb);
        // Low parts 0, 1 and 2 stand for no process, the system and the current process; only
        // greater ones are process numbers that kill can take. A 0 passed to kill would signal the
        // test's whole process group.
        if (err == noErr && pb.launchProcessSN.lowLongOfPSN > 2)
            fStarted.push_back(pid_t(pb.launchProcessSN.lowLongOfPSN));
        if (psn)
            *psn = pb.launchProcessSN;
        return err;
    }

    // Once a program of `signature` runs, it is ended with the test.
    void KeepStarted(OSType signature) {
        for (int i = 0; i < 500 && CountRunning(signature) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ProcessSerialNumber psn{0, kNoProcess};
        while (GetNextProcess(&psn) == noErr) {
            ProcessInfoRec info{};
            if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == signature)
                fStarted.push_back(pid_t(psn.lowLongOfPSN));
        }
    }

    fs::path fDir;
    std::string fRecord;
    // Process numbers that TearDown kills; a test that launches a program has to see that it gets
    // in here.
    std::vector<pid_t> fStarted;
};

int CountRunning(OSType signature) {
    int n = 0;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == signature)
            n++;
    }
    return n;
}

} // namespace

TEST_F(LaunchTest, LaunchWithAnEventDeliversItFirstAndARunningProgramGetsTheNextOne) {
    std::string bundle = MakeBundle("Wizard", "Tlw1");
    setenv("AE_PEER_SIGNATURE", "Tlw1", 1);
    AppleEvent e = EventTo('Tlw1', 'GLYM', kAEOpenDocuments);
    SInt16 index = 3;
    AEPutParamPtr(&e, keyDirectObject, typeSInt16, &index, 2);
    std::vector<UInt8> params = Parameters(&e);
    ProcessSerialNumber first{};
    ASSERT_EQ(Launch(bundle, &params, &first), noErr);
    auto lines = Record(2);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ready");
    // The launch event is the first event, in place of 'oapp'.
    EXPECT_EQ(lines[1], "event GLYM odoc from-self=1 param=shor:2:3");

    // Running already: activated and sent the event; no second process.
    index = 5;
    AEPutParamPtr(&e, keyDirectObject, typeSInt16, &index, 2);
    params = Parameters(&e);
    ProcessSerialNumber second{};
    ASSERT_EQ(Launch(bundle, &params, &second), noErr);
    lines = Record(4);
    // Exactly four lines: a second process would have added a 'ready' of its own to the same
    // record.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "activated");
    EXPECT_EQ(lines[3], "event GLYM odoc from-self=0 param=shor:2:5");
    Boolean same = false;
    EXPECT_EQ(SameProcess(&first, &second, &same), noErr);
    EXPECT_TRUE(same);
    EXPECT_EQ(CountRunning('Tlw1'), 1);
    // The launch file is gone once read.
    FSRef temp;
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    UInt8 tempPath[1024];
    ASSERT_EQ(FSRefMakePath(&temp, tempPath, sizeof tempPath), noErr);
    for (auto& entry : fs::directory_iterator(reinterpret_cast<char*>(tempPath)))
        EXPECT_NE(entry.path().filename().string().rfind("launch-", 0), 0u) << entry.path();
    AEDisposeDesc(&e);
}

TEST_F(LaunchTest, PlainLaunchAndOpenGiveOappOnceThenOnlyActivate) {
    std::string bundle = MakeBundle("Agent", "Tlw2");
    setenv("AE_PEER_SIGNATURE", "Tlw2", 1);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), &ref, nullptr), noErr);
    FSRef launched;
    ASSERT_EQ(LSOpenFSRef(&ref, &launched), noErr);
    auto lines = Record(2);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "event aevt oapp from-self=1 param=none");
    // LSOpenFSRef gives no process number, so the peer is noted here by its signature. This also
    // waits until the peer is in the process list, ahead of the second open.
    KeepStarted('Tlw2');
    ASSERT_EQ(LSOpenFSRef(&ref, nullptr), noErr);
    lines = Record(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "activated");
    // LaunchApplication without parameters on a running program: activation only.
    ASSERT_EQ(Launch(bundle, nullptr, nullptr), noErr);
    EXPECT_EQ(Record(4).back(), "activated");
    EXPECT_EQ(CountRunning('Tlw2'), 1);
}

// A launched program starts with no signal blocked, whatever the launcher holds back for
// itself (a launcher that takes TERM through a descriptor blocks it); what the launcher
// ignores stays ignored, as execve has it.
TEST_F(LaunchTest, AProgramStartsWithTheDefaultSignalHandling) {
    std::string bundle = MakeBundle("Signals", "Tlw9");
    setenv("AE_PEER_SIGNATURE", "Tlw9", 1);
    setenv("AE_PEER_MODE", "signals", 1);
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    struct sigaction ignore {}, kept {};
    ignore.sa_handler = SIG_IGN;
    // A blocked signal mask and an ignored signal both pass through execve. The expected line
    // therefore shows the launcher clearing the first and leaving the second alone.
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &kept), 0);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), &ref, nullptr), noErr);
    // The result is kept and checked only after both settings are put back: a failing ASSERT
    // returns at once and would leave this process with SIGTERM blocked and SIGUSR1 ignored for
    // the tests that follow.
    const OSStatus launched = LSOpenFSRef(&ref, nullptr);
    sigaction(SIGUSR1, &kept, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_EQ(launched, noErr);
    auto lines = Record(2);
    KeepStarted('Tlw9');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "signals term-blocked=0 usr1-ignored=1");
}

TEST_F(LaunchTest, LaunchFailures) {
    // A missing bundle: -43, nothing started.
    std::string missing = (fDir / "Missing.app").string();
    FSSpec spec{};
    FSRef dir;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(fDir.c_str()), &dir, nullptr), noErr);
    HFSUniStr255 name{};
    FSCatalogInfo cat{};
    ASSERT_EQ(FSGetCatalogInfo(&dir, kFSCatInfoNodeID, &cat, &name, nullptr, nullptr), noErr);
    // The name is a Pascal string: \x0b is its length, 11 for Missing.app. fnfErr is expected, and
    // the spec is still filled in for the absent file, which is what the launch then gets.
    ASSERT_EQ(FSMakeFSSpec(0, SInt32(cat.nodeID), reinterpret_cast<const UInt8*>("\x0bMissing.app"), &spec), fnfErr);
    LaunchParamBlockRec pb{};
    pb.launchAppSpec = &spec;
    EXPECT_EQ(LaunchApplication(&pb), fnfErr);

    // Parameters that hold no event are refused before anything starts.
    std::string bundle = MakeBundle("Broken", "Tlw3");
    setenv("AE_PEER_SIGNATURE", "Tlw3", 1);
    // Sixteen bytes: 4 for the length and 12 of content. A length of 0 promises no event at all;
    // 12 agrees with the block, so that time the refusal has to come from the content.
    std::vector<UInt8> junk(16, 0xFF);
    UInt32 length = 0;
    std::memcpy(junk.data(), &length, 4);
    EXPECT_EQ(Launch(bundle, &junk, nullptr), paramErr);
    length = 12;
    std::memcpy(junk.data(), &length, 4);
    EXPECT_EQ(Launch(bundle, &junk, nullptr), paramErr);
    // A launch returns only once its program runs: one started by these would be there now.
    EXPECT_EQ(StartedHere(), 0);
    EXPECT_EQ(CountRunning('Tlw3'), 0);

    // A folder that is no application, and a bundle without its program.
    FSRef plain;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(fDir.c_str()), &plain, nullptr), noErr);
    EXPECT_EQ(LSOpenFSRef(&plain, nullptr), kLSApplicationNotFoundErr);
    // The property list stays and still names the program, so the folder counts as an application
    // and the error is about the missing program alone.
    fs::remove(fs::path(bundle) / "Contents" / "MacOS" / "peer");
    FSRef noProgram;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), &noProgram, nullptr), noErr);
    EXPECT_EQ(LSOpenFSRef(&noProgram, nullptr), kLSNoExecutableErr);
}

TEST_F(LaunchTest, ItemInformation) {
    fs::create_directories(fDir / "folder");
    std::ofstream(fDir / "clip.MOV") << "x";
    std::ofstream(fDir / ".hidden") << "x";
    fs::create_symlink(fDir / "clip.MOV", fDir / "link");
    std::string bundle = MakeBundle("Tool", "Tlw4");
    // An alias file as the Finder makes them: the record as 'alis' 0 and the alias flag.
    FSRef target, aliasFile;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((fDir / "clip.MOV").c_str()), &target, nullptr), noErr);
    std::ofstream(fDir / "clip alias") << "";
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((fDir / "clip alias").c_str()), &aliasFile, nullptr), noErr);
    FSSpec aliasSpec;
    ASSERT_EQ(FSGetCatalogInfo(&aliasFile, kFSCatInfoNone, nullptr, nullptr, &aliasSpec, nullptr), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(&aliasFile, &target, &alias), noErr);
    FSpCreateResFile(&aliasSpec, 0, 0, smSystemScript);
    SInt16 saved = CurResFile();
    SInt16 refNum = FSpOpenResFile(&aliasSpec, fsRdWrPerm);
    ASSERT_GT(refNum, 0);
    // AddResource gives the handle to the open resource file, and CloseResFile writes it out and
    // releases it; alias must not be disposed of here.
    AddResource(reinterpret_cast<Handle>(alias), rAliasType, 0, nullptr);
    CloseResFile(refNum);
    UseResFile(saved);
    FInfo finder{};
    finder.fdFlags = kIsAlias;
    finder.fdType = 'MooV';
    finder.fdCreator = 'TVOD';
    ASSERT_EQ(FSpSetFInfo(&aliasSpec, &finder), noErr);

    // Bits in set must all be on and bits in clear all off; bits in neither are left open. The
    // symbolic link has to be reported as an alias file too.
    struct Case {
        std::string path;
        LSItemInfoFlags set;
        LSItemInfoFlags clear;
    } cases[] = {
        {(fDir / "folder").string(), kLSItemInfoIsContainer, kLSItemInfoIsPlainFile | kLSItemInfoIsAliasFile | kLSItemInfoIsPackage},
        {(fDir / "clip.MOV").string(), kLSItemInfoIsPlainFile, kLSItemInfoIsContainer | kLSItemInfoIsAliasFile},
        {(fDir / "clip alias").string(), kLSItemInfoIsPlainFile | kLSItemInfoIsAliasFile, kLSItemInfoIsContainer},
        {(fDir / "link").string(), kLSItemInfoIsSymlink | kLSItemInfoIsAliasFile, kLSItemInfoIsContainer},
        {(fDir / ".hidden").string(), kLSItemInfoIsInvisible | kLSItemInfoIsPlainFile, 0},
        {bundle, kLSItemInfoIsContainer | kLSItemInfoIsPackage | kLSItemInfoIsApplication, kLSItemInfoIsPlainFile},
        {"/", kLSItemInfoIsContainer | kLSItemInfoIsVolume, kLSItemInfoIsPlainFile},
    };
    for (auto& c : cases) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.path.c_str()), &ref, nullptr), noErr) << c.path;
        LSItemInfoRecord r{};
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &r), noErr) << c.path;
        EXPECT_EQ(r.flags & c.set, c.set) << c.path;
        EXPECT_EQ(r.flags & c.clear, 0u) << c.path;
        // The extension comes with a reference that the caller owns, and it may be null.
        if (r.extension)
            CFRelease(r.extension);
    }
    LSItemInfoRecord r{};
    ASSERT_EQ(LSCopyItemInfoForRef(&aliasFile, kLSRequestAllInfo, &r), noErr);
    EXPECT_EQ(r.filetype, OSType('MooV'));
    EXPECT_EQ(r.creator, OSType('TVOD'));
    // Asks for the extension alone. The comparison uses no options, so case counts: MOV has to
    // come back in capitals, as in the file name.
    ASSERT_EQ(LSCopyItemInfoForRef(&target, kLSRequestExtension, &r), noErr);
    ASSERT_NE(r.extension, nullptr);
    EXPECT_EQ(CFStringCompare(r.extension, CFSTR("MOV"), 0), kCFCompareEqualTo);
    CFRelease(r.extension);
}

// The volume flag agrees with the volumes the programs are shown: a test's own volume roots are
// volumes, a folder below one is not.
TEST_F(LaunchTest, TheVolumeFlagFollowsTheVolumesShown) {
    fs::create_directories(fDir / "Disk" / "Movies");
    // Replaces the list of volumes for the whole process by one test folder. The function captures
    // this, so it has to be taken out again before the fixture is gone.
    vardo::files::SetVolumeSource([this] {
        return std::vector<vardo::files::VolumeEntry>{{(fDir / "Disk").string(), "Disk", "ext4", false, false}};
    });
    struct Case {
        fs::path path;
        bool volume;
    } cases[] = {{fDir / "Disk", true}, {fDir / "Disk" / "Movies", false}, {"/", true}};
    for (const Case& c : cases) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.path.c_str()), &ref, nullptr), noErr) << c.path;
        LSItemInfoRecord r{};
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllFlags, &r), noErr) << c.path;
        EXPECT_EQ((r.flags & kLSItemInfoIsVolume) != 0, c.volume) << c.path;
    }
    vardo::files::SetVolumeSource(nullptr);
}

TEST_F(LaunchTest, RegistryOfInstalledPrograms) {
    // The build tree's entry of the photo-library stand-in: its bundle as the importer checks it.
    vardo::InstalledApplication lumbra;
    ASSERT_TRUE(vardo::LSFindApplicationByName("Lumbra", &lumbra));
    EXPECT_EQ(lumbra.signature, OSType('Lumb'));
    EXPECT_TRUE(vardo::LSFindApplicationByName("Lumbra.app", nullptr));
    // VARDO_APPLICATIONS_DIR has to be set by whatever runs the tests: a std::string cannot be
    // made from a null pointer.
    std::string expected = std::string(std::getenv("VARDO_APPLICATIONS_DIR")) + "/Vardo Utilities/Lumbra/Lumbra.app";
    EXPECT_EQ(lumbra.bundle, expected);
    FSRef exe;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((expected + "/Contents/MacOSClassic/Lumbra").c_str()), &exe, nullptr),
        noErr);
    FSSpec exeSpec;
    ASSERT_EQ(FSGetCatalogInfo(&exe, kFSCatInfoNone, nullptr, nullptr, &exeSpec, nullptr), noErr);
    FInfo finder;
    ASSERT_EQ(FSpGetFInfo(&exeSpec, &finder), noErr);
    EXPECT_EQ(finder.fdType, OSType('APPL'));
    EXPECT_EQ(finder.fdCreator, OSType('Lumb'));

    // The user's folder comes first; a signature met again later is left out; malformed entries
    // are skipped.
    const char* oldHome = std::getenv("XDG_DATA_HOME");
    // Copied now because setenv may invalidate what getenv returned; oldHome is used afterwards
    // only to tell whether the variable was set.
    std::string saved = oldHome ? oldHome : "";
    fs::create_directories(fDir / "data" / "applications");
    setenv("XDG_DATA_HOME", (fDir / "data").c_str(), 1);
    std::string bundle = MakeBundle("Faceless", "Tlw5");
    std::ofstream(fDir / "data" / "applications" / "a.desktop")
        << "[Desktop Entry]\nType=Application\nName=Faceless\nX-Vardo-Signature=Tlw5\nX-Vardo-Bundle=" << bundle
        << "\nX-Vardo-ProcessType=appe\n";
    // This second 'Lumb' entry stands in the user's folder and leads to another path, so the
    // lookup below shows which of the two wins.
    std::ofstream(fDir / "data" / "applications" / "b.desktop")
        << "[Desktop Entry]\nName=Lumbra\nX-Vardo-Signature=Lumb\nX-Vardo-Bundle=/elsewhere/Lumbra.app\n";
    std::ofstream(fDir / "data" / "applications" / "c.desktop")
        << "[Other Group]\nName=Nobody\nX-Vardo-Signature=Tlw6\nX-Vardo-Bundle=/x.app\n";
    ASSERT_TRUE(vardo::LSFindApplicationByName("Lumbra", &lumbra));
    EXPECT_EQ(lumbra.bundle, "/elsewhere/Lumbra.app");
    EXPECT_FALSE(vardo::LSFindApplicationBySignature('Tlw6', nullptr));

    // The process type and name of a running program come from its entry.
    setenv("AE_PEER_SIGNATURE", "Tlw5", 1);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(LSOpenFSRef(&ref, nullptr), noErr);
    ASSERT_GE(Record(2).size(), 2u);
    ProcessSerialNumber psn{0, kNoProcess};
    bool found = false;
    while (GetNextProcess(&psn) == noErr) {
        Str255 pname{};
        ProcessInfoRec pinfo{};
        pinfo.processInfoLength = sizeof pinfo;
        // The caller supplies the buffer for the name. It is filled as a Pascal string: length in
        // the first byte, text from the second, which is how the check below reads it.
        pinfo.processName = pname;
        if (GetProcessInformation(&psn, &pinfo) != noErr || pinfo.processSignature != 'Tlw5')
            continue;
        found = true;
        fStarted.push_back(pid_t(psn.lowLongOfPSN));
        EXPECT_EQ(pinfo.processType, OSType('appe'));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pname + 1), pname[0]), "Faceless");
    }
    // Without this the test would pass if the loop never met the peer, as its checks would not
    // run.
    EXPECT_TRUE(found);
    if (oldHome)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

namespace {
// Count of hook calls in this process; the peer's activations show in its output instead.
int gActivations = 0;
void CountActivation() { gActivations++; }
} // namespace

TEST(FrontProcess, AnnouncedActivationAndRequests) {
    ProcessSerialNumber psn;
    // This process must not count as active, or it would be the front process itself and the
    // peer's announcement would not be seen.
    vardo::SetApplicationActive(false);
    EXPECT_EQ(GetFrontProcess(&psn), procNotFound);
    Peer peer({"Tfp1", "front"});
    ASSERT_EQ(peer.Line(), "ready");
    EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
    // The peer announced on the bus that it is the active program.
    OSErr err = procNotFound;
    // The announcement travels over the bus in its own time, so the question is repeated for up to
    // about five seconds.
    for (int i = 0; i < 500 && err != noErr; ++i) {
        err = GetFrontProcess(&psn);
        if (err != noErr)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(psn.lowLongOfPSN, UInt32(peer.fPid));
    ProcessSerialNumber current;
    GetCurrentProcess(&current);
    Boolean same = true;
    SameProcess(&psn, &current, &same);
    EXPECT_FALSE(same);

    // A request to come forward is answered by the target's user-interface hook.
    EXPECT_EQ(SetFrontProcess(&psn), noErr);
    EXPECT_EQ(peer.Line(), "activated");
    // 0x7FFFFFF0 is far above the limit Linux sets on process numbers, 4194304, so no process can
    // have it.
    ProcessSerialNumber nobody{0, 0x7FFFFFF0};
    EXPECT_EQ(SetFrontProcess(&nobody), procNotFound);

    // This process active: it is the front one; its own request runs its hook on the main loop.
    vardo::SetApplicationActive(true);
    // Its own state goes before the peer's announcement, which has not been withdrawn.
    EXPECT_EQ(GetFrontProcess(&psn), noErr);
    SameProcess(&psn, &current, &same);
    EXPECT_TRUE(same);
    vardo::SetActivationHook(CountActivation);
    ProcessSerialNumber self{0, kCurrentProcess};
    EXPECT_EQ(SetFrontProcess(&self), noErr);
    // The request only queues the hook: the count is still 0 here and becomes 1 after a turn of
    // the loop.
    EXPECT_EQ(gActivations, 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    EXPECT_EQ(gActivations, 1);
    // Set back to inactive, or the last question would be answered with this process instead of
    // procNotFound.
    vardo::SetApplicationActive(false);
    vardo::SetActivationHook(nullptr);
    // The peer is gone: it no longer counts as the front process.
    kill(peer.fPid, SIGKILL);
    peer.Wait();
    EXPECT_EQ(GetFrontProcess(&psn), procNotFound);
}

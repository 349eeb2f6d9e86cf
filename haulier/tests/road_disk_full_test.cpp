// A full disk over the USB door, as real processes: the target folder is a small filesystem
// mounted for the hub and the program it starts only (mounts of their own). The disk-full alert
// is answered by the hub's 'KTLA'; the program stays, writes nothing, and ends on the finish
// event with the camera's mode restored, whenever that event comes. The alert is put up on
// every road to the disk-full handling (a request of either protocol with too little room, a
// batch that fills the disk, a ~/Pictures of its own volume), names the folder and how many
// pictures were not imported; a folder no one may write into, or a disk another program fills
// during a picture, gets an alert that names the folder and the reason. A request the camera
// makes while the disk-full alert is up is told with its pictures, over both doors; a network
// camera goes back to its host once the alert is answered.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadScripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// The hub heard the program idle (0) after the last time it heard it busy (1): the mode events
// the hub recorded, in the order they came.
bool IdleAfterBusy(const std::string& record) {
    std::istringstream lines(record);
    std::vector<char> modes;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("GLYM CPVS ", 0) == 0)
            modes.push_back(line.find("param=1") != std::string::npos ? '1' : '0');
    return !modes.empty() && modes.back() == '0' && std::find(modes.begin(), modes.end(), '1') != modes.end();
}

class RoadOnAFullDisk : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
        if (const std::string why = TargetASmallDisk(); !why.empty())
            VARDO_MISSING_TOOL() << why;
    }
    // What the program started beside the hub said.
    std::string Output() { return vardo::test::ReadFile(dir / "program.out"); }
};

TEST_F(RoadOnAFullDisk, TheAlertAnsweredByTheHubLeavesTheProgramRunningAndNothingWritten) {
    const int before = EventEmulateMode(camera);
    hub = StartHubOnSmallDisk();
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    // The program tells the hub it is busy (1) as the request comes, and again as it finds the
    // disk full and puts up its alert: an answer before that second word would answer nothing.
    const size_t diwi = Record().find("GLYM DIWI");
    ASSERT_TRUE(WaitFor([&] {
        std::istringstream lines(Record().substr(diwi));
        int busy = 0;
        for (std::string line; std::getline(lines, line);)
            busy += line.rfind("GLYM CPVS ", 0) == 0 && line.find("param=1") != std::string::npos;
        return busy >= 2;
    })) << Record();
    // The hub answers the alert; the program then tells it it is idle again (0).
    kill(hub, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] { return IdleAfterBusy(Record()); })) << Record();
    // It stays, with nothing written into the full folder.
    EXPECT_EQ(kill(program, 0), 0) << "the program ended";
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    EXPECT_EQ(FilesSeenByProgram(program), "");
    // Nor elsewhere (the target folder was the one the program used).
    EXPECT_EQ(vardo::test::RunCommand({"find", dir / "home", "-name", "IMG_0002.JPG"}).out, "");
    // The finish event still ends it in order, the camera back in its mode.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(EventEmulateMode(camera), before);
}

// The hub's finish event ends the program whenever it comes on the disk-full road: as the
// request is being refused, with the alert up, or right behind the hub's answer to the alert.
enum class Finish { BeforeTheAlert, AsTheAlertComesUp, WithTheAlertUp, RightAfterTheAnswer };

const char* NameOf(Finish f) {
    switch (f) {
    case Finish::BeforeTheAlert:
        return "BeforeTheAlert";
    case Finish::AsTheAlertComesUp:
        return "AsTheAlertComesUp";
    case Finish::WithTheAlertUp:
        return "WithTheAlertUp";
    default:
        return "RightAfterTheAnswer";
    }
}
void PrintTo(Finish f, std::ostream* out) { *out << NameOf(f); }

class RoadOnAFullDiskEndedByTheHub : public RoadOnAFullDisk, public ::testing::WithParamInterface<Finish> {};

TEST_P(RoadOnAFullDiskEndedByTheHub, TheProgramEndsInOrder) {
    const int before = EventEmulateMode(camera);
    HubLeavesTheProgram();
    hub = StartHubOnSmallDisk();
    ASSERT_GT(hub, 0);
    ASSERT_GT(StartProgramBesideHub(dir / "program.out"), 0) << Record();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    if (GetParam() == Finish::AsTheAlertComesUp) {
        // Looked for without a pause: the event comes while the alert is being put up.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (Output().find("Haulier: alert: The disk is full.") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    } else if (GetParam() != Finish::BeforeTheAlert) {
        ASSERT_TRUE(WaitFor([&] { return Output().find("Haulier: alert: The disk is full.") != std::string::npos; }))
            << Output();
    }
    if (GetParam() == Finish::RightAfterTheAnswer)
        kill(hub, SIGUSR2);
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(EventEmulateMode(camera), before);
    EXPECT_EQ(FilesSeenByProgram(hub), "");
    EXPECT_EQ(vardo::test::RunCommand({"find", dir / "home", "-name", "IMG_0002.JPG"}).out, "");
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadOnAFullDiskEndedByTheHub,
                         ::testing::Values(Finish::BeforeTheAlert, Finish::AsTheAlertComesUp,
                                           Finish::WithTheAlertUp, Finish::RightAfterTheAnswer),
                         [](const ::testing::TestParamInfo<Finish>& info) { return std::string(NameOf(info.param)); });

// The folder the pictures go into as the hub and the program see it, made by a shell script in
// their mounts ($1 the folder); the camera asks by its transfer request (protocol version 2) or
// by a storage job (version 1); what the program's log says of its alert.
struct Target {
    const char* name;
    const char* mounts;
    const char* protocol;
    std::vector<std::string> pictures;  // asked for in one request
    const char* alert;
    // The disk-full alert's words on the pictures not imported; none for another alert.
    const char* notImported = nullptr;
    // The target folder is gone: the pictures go to ~/Pictures, where the mounts are.
    bool intoPictures = false;
};

// Named by its case in the test's listing (not by its bytes).
void PrintTo(const Target& t, std::ostream* out) { *out << t.name; }

class RoadToATargetThatCannotTakeThePicture : public RoadWithThePhotoLibrary,
                                             public ::testing::WithParamInterface<Target> {
protected:
    RoadToATargetThatCannotTakeThePicture() { directTransfer = GetParam().protocol; }
    void SetUp() override {
        // Pictures of 1 MiB and 3 MiB besides the card's small ones.
        simcamtest::MakeCard(dir / "card");
        simcamtest::WriteAll(dir / "card/DCIM/100VARDO/IMG_0020.JPG", BigPicture(1u << 20));
        simcamtest::WriteAll(dir / "card/DCIM/100VARDO/IMG_0021.JPG", BigPicture(3u << 20));
        RoadWithThePhotoLibrary::SetUp();
        if (HasFatalFailure())
            return;
        target = GetParam().intoPictures ? dir / "home/Pictures" : dir / "target";
        std::filesystem::create_directories(target);
        SetText(CFSTR("PictavoHlAp"), CFSTR("TargetFolder"), GetParam().intoPictures ? dir / "gone" : target);
    }
    std::string Output() { return vardo::test::ReadFile(dir / "program.out"); }
    std::string target;  // where the pictures go
};

TEST_P(RoadToATargetThatCannotTakeThePicture, TheAlertSaysSoAndTheProgramStays) {
    const Target& t = GetParam();
    std::string why;
    HubLeavesTheProgram();
    hub = StartHubAfter(t.mounts, target, &why);
    if (hub <= 0)
        VARDO_MISSING_TOOL() << why;
    const pid_t program = StartProgramBesideHub(dir / "program.out");
    ASSERT_GT(program, 0) << Record();
    const bool v1 = std::string(t.protocol) == "ex";
    if (v1) {
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM CPVS"); })) << Record();
        ASSERT_TRUE(WaitFor([&] { return EventEmulateMode(camera) == 4; }));
        std::vector<UInt32> handles;
        for (const std::string& name : t.pictures)
            handles.push_back(Handle(name));
        SendScript(StorageJob("80000000", handles, handles.size()));
    } else {
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
        if (t.pictures.size() == 1) {
            ASSERT_TRUE(AskFor(t.pictures[0]));
        } else {
            ASSERT_TRUE(Select(t.pictures));
            Request(1, 0);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Output().find(t.alert) != std::string::npos; })) << Output() << Record();
    if (t.notImported) {
        EXPECT_NE(Output().find("Haulier: alert: The disk is full. Make room on the disk, then press OK.\n\n"
                                "There is no room left in the folder “" + target + "”, so " + t.notImported),
                  std::string::npos)
            << Output();
    } else {
        EXPECT_NE(Output().find("Haulier: alert: A file could not be written into the folder “" + target + "”. "),
                  std::string::npos)
            << Output();
    }
    if (std::string(t.name) == "FilledByTheBatch") {
        // The first picture of the batch landed, in the program's own mount.
        EXPECT_NE(vardo::test::RunCommand({"find", "/proc/" + std::to_string(program) + "/root" + target, "-name",
                                           "IMG_0020.JPG"})
                      .out,
                  "");
    }
    // The hub answers a disk-full alert (the other kind does not wait for it); the program then
    // tells it it is idle again, and stays.
    kill(hub, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] { return IdleAfterBusy(Record()); })) << Record();
    EXPECT_EQ(kill(program, 0), 0) << "the program ended";
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

// Less room than the picture, or more than the picture but under the 10 MiB the program keeps
// free; a batch whose first picture leaves less than that, or that finds less at its first; a
// ~/Pictures on a volume of its own, where the pictures go when the target folder is gone; a
// folder no one may write into (the program has no right that passes over its permissions).
INSTANTIATE_TEST_SUITE_P(
    Roads, RoadToATargetThatCannotTakeThePicture,
    ::testing::Values(
        Target{"FullRequest", "mount -t tmpfs -o size=600k tmpfs \"$1\"", "ex2", {"IMG_0020.JPG"},
               "Haulier: alert: The disk is full.", "1 picture was not imported."},
        Target{"NearlyFullRequest", "mount -t tmpfs -o size=3000k tmpfs \"$1\"", "ex2", {"IMG_0020.JPG"},
               "Haulier: alert: The disk is full.", "1 picture was not imported."},
        Target{"FullStorageJob", "mount -t tmpfs -o size=600k tmpfs \"$1\"", "ex", {"IMG_0020.JPG"},
               "Haulier: alert: The disk is full.", "1 picture was not imported."},
        Target{"NearlyFullStorageJob", "mount -t tmpfs -o size=8000k tmpfs \"$1\"", "ex", {"IMG_0020.JPG"},
               "Haulier: alert: The disk is full.", "1 picture was not imported."},
        // 10.5 MiB: the first picture (1 MiB, the batch goes by name) leaves less than 10.
        Target{"FilledByTheBatch", "mount -t tmpfs -o size=10752k tmpfs \"$1\"", "ex2",
               {"IMG_0020.JPG", "IMG_0021.JPG"}, "Haulier: alert: The disk is full.", "1 picture was not imported."},
        Target{"NearlyFullBatch", "mount -t tmpfs -o size=3000k tmpfs \"$1\"", "ex2",
               {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0020.JPG", "IMG_0021.JPG"}, "Haulier: alert: The disk is full.",
               "4 pictures were not imported."},
        Target{"PicturesOnAVolumeOfItsOwn", "mount -t tmpfs -o size=3000k tmpfs \"$1\"", "ex2", {"IMG_0020.JPG"},
               "Haulier: alert: The disk is full.", "1 picture was not imported.", true},
        Target{"Unwritable", "mount -t tmpfs -o size=64m tmpfs \"$1\" && chmod a-w \"$1\"", "ex2",
               {"IMG_0020.JPG"}, "”. You do not have permission to write there."}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// The camera asks for one picture with the disk full, then for two more while the disk-full alert
// is up, over either door: each request is told with its pictures (nothing lands, so what was
// told is what was asked), the alerts one after the other, the camera staying until the person
// answers. The hub answers both: a USB camera's program stays; a network camera goes back to its
// host at the first answer and the program ends at the last.
template <class Door>
class UnderTheDiskFullAlert : public Door {
protected:
    // The camera asks for these pictures in one request.
    virtual void Ask(const std::vector<std::string>& names) = 0;
    // The camera is still the host's.
    virtual bool CameraWithTheHost() = 0;
    virtual bool Network() = 0;

    void EachRequestIsToldWithItsPictures() {
        if (const std::string why = this->TargetASmallDisk(); !why.empty())
            VARDO_MISSING_TOOL() << why;
        this->HubLeavesTheProgram();
        this->hub = this->StartHubOnSmallDisk();
        ASSERT_GT(this->hub, 0);
        const std::string log = this->dir / "program.out";
        const pid_t program = this->StartProgramBesideHub(log);
        ASSERT_GT(program, 0) << this->Record();
        ASSERT_TRUE(WaitFor([&] { return this->Recorded("GLYM DIWI"); })) << this->Record();
        auto output = [&] { return vardo::test::ReadFile(log); };
        auto said = [&](const std::string& text) { return output().find(text) != std::string::npos; };
        const std::string noRoom = "There is no room left in the folder “" + this->smallDisk + "”, so ";
        Ask({"IMG_0002.JPG"});
        ASSERT_TRUE(WaitFor([&] { return said("Haulier: alert: The disk is full."); })) << output();
        EXPECT_TRUE(said(noRoom + "1 picture was not imported.")) << output();
        Ask({"IMG_0001.JPG", "MOV_0003.AVI"});
        ASSERT_TRUE(WaitFor([&] { return said("Haulier: alert: " + noRoom + "2 pictures were not imported."); }))
            << output() << this->Record();
        EXPECT_TRUE(CameraWithTheHost()) << "the camera was let go before the alert was answered";
        EXPECT_EQ(kill(program, 0), 0) << "the program ended before its alerts were answered";
        // The disk-full alert answered; the next alert comes up.
        kill(this->hub, SIGUSR2);
        ASSERT_TRUE(WaitFor([&] { return this->Recorded("sent GLYM KTLA err=0"); })) << this->Record();
        if (Network()) {
            EXPECT_TRUE(WaitFor([&] { return !CameraWithTheHost(); })) << "the camera was not given back";
        }
        EXPECT_EQ(kill(program, 0), 0) << "the program ended before its last alert was answered";
        kill(this->hub, SIGUSR2);
        if (Network()) {
            EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || this->ProgramPid() == 0; }, 60s))
                << this->Record();
        } else {
            kill(this->hub, SIGUSR1);
        }
        ASSERT_TRUE(WaitFor([&] { return this->Recorded("GLYM end "); })) << this->Record();
        // Nothing landed: the three pictures asked are the three told.
        EXPECT_EQ(vardo::test::RunCommand({"find", this->dir / "home", "-name", "*.JPG", "-o", "-name", "*.AVI"}).out,
                  "");
    }
};

class UnderTheDiskFullAlertOverUsb : public UnderTheDiskFullAlert<Road> {
protected:
    void SetUp() override {
        Road::SetUp();
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    }
    void Ask(const std::vector<std::string>& names) override {
        if (names.size() == 1) {
            ASSERT_TRUE(AskFor(names[0]));
            return;
        }
        ASSERT_TRUE(Select(names));
        Request(1, 0);
    }
    bool CameraWithTheHost() override { return EventEmulateMode(camera) >= 0; }
    bool Network() override { return false; }
};

TEST_F(UnderTheDiskFullAlertOverUsb, EachRequestIsToldWithItsPictures) { EachRequestIsToldWithItsPictures(); }

class UnderTheDiskFullAlertOverPtpIp : public UnderTheDiskFullAlert<RoadOverPtpIp> {
protected:
    void SetUp() override {
        RoadOverPtpIp::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(LoadSkyhook());
    }
    void Ask(const std::vector<std::string>& names) override {
        if (names.size() == 1) {
            sim->RaiseEvent(0xC011, {1, Handle(names[0]), 0});
            return;
        }
        ASSERT_TRUE(SelectOnCamera(names));
        sim->RaiseEvent(0xC011, {1, 0, 0});
    }
    bool CameraWithTheHost() override { return !Devices().empty() && door->SessionActive(); }
    bool Network() override { return true; }
};

TEST_F(UnderTheDiskFullAlertOverPtpIp, EachRequestIsToldWithItsPictures) { EachRequestIsToldWithItsPictures(); }

} // namespace

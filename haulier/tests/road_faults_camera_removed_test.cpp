// The USB camera unplugged, as real processes: the program learns of it from the SDK's device
// event and quits, saying 'end ' to the hub, whether the camera was idle or in the middle of a
// picture (whose cut-off file goes). When pictures the camera asked for were not imported, the
// program first says how many, in its log and in its alert, and ends once the alert is answered
// or the session or the hub ends it.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// What the program says when the camera goes with nothing more to tell while its alert is up.
constexpr const char* kGoneAfterAlert = "Haulier: the camera is gone: the program ends once its alert is answered";

// When the camera goes: idle, in the middle of a picture asked for alone or of a batch of three,
// or after the batch failed on the camera's side (a block refused, which the person is told of
// at once, so the removal that follows has nothing more to tell, and the program ends once that
// alert is answered);
// or its device host is killed in the middle of the batch, and the next host is started by
// whoever calls first, or at once by another client, serving the same camera again under the
// number the program still holds.
enum class Unplugged { Idle, MidPicture, MidBatch, AfterTheBatchFailed, HostKilledMidBatch, HostKilledAndRestarted };
enum class Answer { None, AlertOK, FinishEvent, Term };

struct Case {
    Unplugged when;
    Answer answer;
    const char* logged;  // the log's count of pictures not imported (none: nothing missed)
    const char* name;
    const char* alert = nullptr;  // the one alert of the import before the removal (none: no alert)
};

class RoadUnplugged : public RoadWithABigPicture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        // A picture numbered after the big one (made before the camera reads the card).
        simcamtest::MakeCard(dir / "card");
        std::filesystem::copy_file(dir / "card/DCIM/100VARDO/IMG_0002.JPG", dir / "card/DCIM/100VARDO/IMG_0010.JPG");
        RoadWithABigPicture::SetUp();
    }
    // The hub, and the program started by hand beside it so that its log is seen; `limit` a
    // prlimit option the program runs under (none when empty).
    void StartHubAndProgram(const std::string& limit = {}) {
        CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
        hub = StartHub();
        ASSERT_TRUE(WaitFor([&] { return Recorded("aevt oapp"); })) << Record();
        std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" 2>&1",
                                         std::string(HAULIER_APP) + "/Contents/MacOS/Haulier"};
        if (!limit.empty())
            argv.insert(argv.begin(), {"prlimit", limit});
        // What the sanitizer build finds left over at the program's end goes to files of its own.
        const char* options = getenv("LSAN_OPTIONS");
        argv.insert(argv.begin(), {"/usr/bin/env", "LSAN_OPTIONS=" + std::string(options ? options : "") +
                                                       (options && *options ? ":" : "") + "log_path=" +
                                                       (dir / "program-sanitizer")});
        program = simcamtest::Spawn(argv, dir / "program.out");
        ASSERT_GT(program, 0);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    }
    std::string Log() { return vardo::test::ReadFile(dir / "program.out"); }
    // The leaks the sanitizer build reported at the program's end (none in other builds).
    std::string LeaksReported() {
        std::string leaks;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("program-sanitizer")) {
                const std::string report = vardo::test::ReadFile(entry.path());
                if (report.find("LeakSanitizer") != std::string::npos)
                    leaks += report;
            }
        return leaks;
    }
    size_t TimesLogged(const std::string& text) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // This test's own call brings a new device host up, which serves the camera again.
    void RestartTheDeviceHost() {
        ICAGetDeviceListPB list{};
        ASSERT_TRUE(WaitFor([&] { return ICAGetDeviceList(&list, nullptr) == 0; }, 20s));
        ICAGetChildCountPB count{};
        count.object = list.object;
        ASSERT_TRUE(WaitFor([&] { return ICAGetChildCount(&count, nullptr) == 0 && count.count == 1; }, 20s));
    }
    pid_t program = 0;
};

TEST_P(RoadUnplugged, TheProgramEndsAndTellsOfThePicturesNotImported) {
    const Case& c = GetParam();
    StartHubAndProgram();
    if (HasFatalFailure())
        return;
    if (c.when != Unplugged::Idle) {
        // Blocks of 64 KiB, so the big picture takes many of them.
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        if (c.when == Unplugged::MidPicture) {
            ASSERT_TRUE(AskFor("IMG_0009.JPG"));
        } else {
            // The camera's selection of three: the first lands, the big one is cut off, and the
            // picture after it never comes.
            ASSERT_TRUE(Select({"IMG_0001.JPG", "IMG_0009.JPG", "IMG_0010.JPG"}));
            Request(1, 0);
            ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0001.JPG"); })) << Record();
        }
        ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
        if (c.when == Unplugged::AfterTheBatchFailed) {
            // The camera refuses the next block: the batch fails, and the hub hears the program
            // idle again, before the camera is pulled out.
            simcamtest::SendControl(control, "fault 1 refuse 901B");
            ASSERT_TRUE(WaitFor([&] {
                const std::string record = Record();
                const size_t last = record.rfind("GLYM CPVS");
                return !WritingAPicture() && last != std::string::npos &&
                       record.compare(record.find('\n', last) - 7, 7, "param=0") == 0;
            })) << Record();
        }
    }
    if (c.when == Unplugged::HostKilledMidBatch || c.when == Unplugged::HostKilledAndRestarted) {
        ASSERT_GT(KillTheDeviceHost(), 0);
        if (c.when == Unplugged::HostKilledAndRestarted)
            RestartTheDeviceHost();
    } else {
        simcamtest::SendControl(control, "unplug 1");
    }
    int status = 0;
    if (c.logged || c.alert) {
        const std::string line =
            c.logged ? std::string("Haulier: the camera was disconnected: ") + c.logged : std::string(kGoneAfterAlert);
        ASSERT_TRUE(WaitFor([&] { return Log().find(line) != std::string::npos; }, 30s)) << Log() << Record();
        // The alert stands: the program waits for its answer.
        ASSERT_FALSE(Exited(program, &status)) << "the program ended before its alert was answered\n" << Log();
        EXPECT_FALSE(Recorded("GLYM end ")) << Record();
        switch (c.answer) {
        case Answer::AlertOK:
            kill(hub, SIGUSR2);  // 'KTLA': the alert's OK
            break;
        case Answer::FinishEvent:
            kill(hub, SIGUSR1);
            break;
        case Answer::Term:
            kill(program, SIGTERM);
            break;
        case Answer::None:
            break;
        }
    }
    // Nothing more is needed: the program says 'end ' and is gone.
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Log() << Record();
    EXPECT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_TRUE(Landed().empty()) << "a cut-off file was left";
    // The camera's source is let go at the end even when the camera is gone.
    EXPECT_EQ(LeaksReported(), "");
    // Told once, and no other alert: the failed batch and the removal are one stop.
    EXPECT_EQ(TimesLogged("the camera was disconnected"), c.logged ? 1u : 0u) << Log();
    EXPECT_EQ(TimesLogged("Haulier: alert:"), c.alert ? 1u : 0u) << Log();
    if (c.alert) {
        EXPECT_EQ(TimesLogged(std::string("Haulier: alert: ") + c.alert), 1u) << Log();
    }
    if (c.when != Unplugged::Idle && c.when != Unplugged::MidPicture) {
        // The first picture is whole, and nothing else stands under a name.
        EXPECT_TRUE(LandedWhole("IMG_0001.JPG"));
        std::vector<std::string> named;
        for (const auto& [name, path] : FilesByName(false))
            named.push_back(name);
        EXPECT_EQ(named, std::vector<std::string>{"IMG_0001.JPG"}) << EverythingUnderPictures();
    }
}

// A batch that failed with the person told ("A file could not be written into...") is no picture the
// removal missed: the camera pulled out after it ends the program with no second alert, once the
// alert up is answered.
TEST_F(RoadUnplugged, AfterAFailureAlreadyToldTheRemovalEndsTheProgramOnceItsAlertIsAnswered) {
    // Files of the program may not grow beyond 4 MiB: the big picture fails in its middle.
    StartHubAndProgram("--fsize=4194304");
    if (HasFatalFailure())
        return;
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(Select({"IMG_0009.JPG", "IMG_0010.JPG"}));
    Request(1, 0);
    // The alert says where and why.
    ASSERT_TRUE(WaitFor([&] {
        return Log().find("Haulier: alert: A file could not be written into the folder “" + (dir / "home/Pictures/")) !=
                   std::string::npos &&
               Log().find("”. The file is larger than that disk or this session allows.") != std::string::npos;
    })) << Log() << Record();
    ASSERT_TRUE(WaitFor([&] { return !WritingAPicture(); })) << Record();
    simcamtest::SendControl(control, "unplug 1");
    ASSERT_TRUE(WaitFor([&] { return Log().find(kGoneAfterAlert) != std::string::npos; }, 30s)) << Log() << Record();
    int status = 0;
    ASSERT_FALSE(Exited(program, &status)) << "the program ended before its alert was answered\n" << Log();
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    kill(hub, SIGUSR2);  // 'KTLA': the alert's OK
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Log() << Record();
    EXPECT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_EQ(Log().find("the camera was disconnected"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    IdleOrMidImport, RoadUnplugged,
    ::testing::Values(Case{Unplugged::Idle, Answer::None, nullptr, "Idle"},
                      Case{Unplugged::MidPicture, Answer::AlertOK, "1 picture of the import not imported",
                           "MidPictureAnsweredWithOK"},
                      Case{Unplugged::MidBatch, Answer::FinishEvent, "2 pictures of the import not imported",
                           "MidBatchEndedByTheHub"},
                      Case{Unplugged::MidBatch, Answer::Term, "2 pictures of the import not imported",
                           "MidBatchEndedByTerm"},
                      Case{Unplugged::AfterTheBatchFailed, Answer::AlertOK, nullptr, "AfterTheBatchFailed",
                           "A picture could not be read from the camera, so 2 pictures were not imported."},
                      Case{Unplugged::HostKilledMidBatch, Answer::AlertOK, "2 pictures of the import not imported",
                           "HostKilledMidBatch"},
                      Case{Unplugged::HostKilledAndRestarted, Answer::FinishEvent,
                           "2 pictures of the import not imported", "HostKilledAndRestartedAtOnce"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace

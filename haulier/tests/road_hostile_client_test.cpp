// A client of the same user that misbehaves on the device host's wire while the program imports
// the card, over real processes and over both doors (the simulated camera's module as a USB
// camera, Skyhook for a network camera): a header that announces a payload that never comes, a
// flood of connections held open, a client that asks the big picture in one frame and reads it
// slowly, and a crowd (clients trickling the largest frames, a program holding more connections
// than the host has descriptors, silent, and clients that ask reads and never take them). Each
// costs only itself: every picture lands whole, another program's device list is answered
// meanwhile, and the host still serves. So does every picture with fifty other programs waiting
// for the camera.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadV2.h"
#include "testing/camera/fixtures/RawClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <functional>
#include <sys/resource.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
using simcamtest::RawClient;

enum class Hostility { kLyingHeader, kConnectionFlood, kSlowReader, kCrowd };
const auto kHostilities = ::testing::Values(Hostility::kLyingHeader, Hostility::kConnectionFlood,
                                            Hostility::kSlowReader, Hostility::kCrowd);

std::string NameOf(Hostility what) {
    switch (what) {
    case Hostility::kLyingHeader:
        return "LyingHeader";
    case Hostility::kConnectionFlood:
        return "ConnectionFlood";
    case Hostility::kSlowReader:
        return "SlowReader";
    case Hostility::kCrowd:
        return "Crowd";
    }
    return "Unknown";
}
std::string TestName(const ::testing::TestParamInfo<Hostility>& info) { return NameOf(info.param); }
void PrintTo(Hostility what, std::ostream* out) { *out << NameOf(what); }

// The hostile client: connections of this test's own to the host, kept until it stops.
class HostileClient {
public:
    ~HostileClient() { Stop(); }
    // Begins misbehaving against `device`, whose big picture has `handle` and `size` bytes.
    ::testing::AssertionResult Begin(Hostility what, ICAObject device, UInt32 handle, size_t size) {
        switch (what) {
        case Hostility::kLyingHeader:
            // The largest payload announced, a little of it sent, the rest never.
            for (int i = 0; i < 4; ++i) {
                held.push_back(std::make_unique<RawClient>());
                const UInt32 header[3] = {vardo::imagecapture::wire::kMaxPayload,
                                          vardo::imagecapture::wire::kSendMessage, 1};
                const UInt8 some[100] = {};
                if (write(held.back()->fd, header, sizeof header) != ssize_t(sizeof header) ||
                    write(held.back()->fd, some, sizeof some) != ssize_t(sizeof some))
                    return ::testing::AssertionFailure() << "a lying header could not be sent";
            }
            break;
        case Hostility::kConnectionFlood: {
            // The host's descriptors made few, then taken: past them each connection is refused.
            if (!simcamtest::LowerDescriptors(RawClient().HostPid(), 40))
                return ::testing::AssertionFailure() << "the host's descriptor limit could not be lowered";
            for (int i = 0; i < 200; ++i) {
                held.push_back(std::make_unique<RawClient>());
                if (held.back()->fd < 0)
                    return ::testing::AssertionFailure() << "connection " << i << " of the flood was not made";
            }
            break;
        }
        case Hostility::kCrowd: {
            // The host under the common limit of 1,024 descriptors, and another program of the
            // user holding 1,100 connections to it that never say a word (this process's own limit
            // raised so that program can open them).
            rlimit own{};
            getrlimit(RLIMIT_NOFILE, &own);
            if (own.rlim_max < 1200)
                return ::testing::AssertionFailure() << "no room for 1,100 connections: the hard limit is " << own.rlim_max;
            own.rlim_cur = own.rlim_max;
            setrlimit(RLIMIT_NOFILE, &own);
            const pid_t host = RawClient().HostPid();
            rlimit common{};
            if (host <= 0 || prlimit(host, RLIMIT_NOFILE, nullptr, &common) != 0)
                return ::testing::AssertionFailure() << "the host's descriptor limit could not be read";
            common.rlim_cur = std::min<rlim_t>(1024, common.rlim_max);
            if (prlimit(host, RLIMIT_NOFILE, &common, nullptr) != 0)
                return ::testing::AssertionFailure() << "the host's descriptor limit could not be set";
            silent = std::make_unique<simcamtest::ConnectionsOfAnotherProcess>(1100);
            if (!silent->made)
                return ::testing::AssertionFailure() << "the silent program did not make its connections";
            // Six clients each trickling the largest frame there is, a megabyte at a time.
            tricklers = std::make_unique<simcamtest::Tricklers>(6, size_t(1) << 20);
            // And 200 clients that each ask an 8 MiB read of the big picture and never take it.
            for (int i = 0; i < 200; ++i) {
                held.push_back(std::make_unique<RawClient>());
                if (!held.back()->AskObject(device, handle, 8u << 20))
                    return ::testing::AssertionFailure() << "non-reader " << i << " could not ask";
            }
            break;
        }
        case Hostility::kSlowReader: {
            held.push_back(std::make_unique<RawClient>());
            RawClient& slow = *held.back();
            if (!slow.AskObject(device, handle, UInt32(size)) || !slow.Readable(60s))
                return ::testing::AssertionFailure() << "the slow reader's answer did not begin";
            // 160 KiB a second, until the host drops it or the import is done.
            reader = std::thread([this, &slow, size] { slow.ReadSlowly(16 << 10, 100ms, size + 4096, &stop); });
            break;
        }
        }
        return ::testing::AssertionSuccess();
    }
    // Begins misbehaving around the import `import` starts: the flood takes the host's
    // descriptors once the program is connected; the others begin before, so the slow reader's
    // answer is under way when the program's first read comes.
    ::testing::AssertionResult Around(Hostility what, ICAObject device, UInt32 handle, size_t size,
                                      const std::function<void()>& import) {
        const bool before = what != Hostility::kConnectionFlood;
        if (auto begun = before ? Begin(what, device, handle, size) : ::testing::AssertionSuccess(); !begun)
            return begun;
        import();
        if (::testing::Test::HasFatalFailure() || before)
            return ::testing::AssertionSuccess();  // a failure of the import is its own
        return Begin(what, device, handle, size);
    }
    void Stop() {
        stop = true;
        if (reader.joinable())
            reader.join();
        tricklers.reset();
        held.clear();
        silent.reset();
    }

private:
    std::vector<std::unique_ptr<RawClient>> held;
    std::unique_ptr<simcamtest::ConnectionsOfAnotherProcess> silent;
    std::unique_ptr<simcamtest::Tricklers> tricklers;
    std::atomic<bool> stop{false};
    std::thread reader;
};

// Another program of the user asks the host for its device list, while the hostile client is
// at work, and is answered (within a bound) with the camera in it.
::testing::AssertionResult AnotherProgramIsAnswered() {
    const auto other = vardo::test::RunCommand({ICA_TEST_CLIENT, "list"}, 60s);
    if (other.status != 0 || other.out.empty())
        return ::testing::AssertionFailure() << "another program's device list was not answered (status " << other.status
                                             << "): " << other.err;
    return ::testing::AssertionSuccess();
}

class RoadBesideAHostileClient : public RoadV2WithABigPicture, public ::testing::WithParamInterface<Hostility> {};

TEST_P(RoadBesideAHostileClient, EveryPictureLandsWholeAndTheHostStillServes) {
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 big = HandleOf(camera, Name(kBig));
    ASSERT_NE(big, 0u);
    HostileClient hostile;
    ASSERT_TRUE(hostile.Around(GetParam(), camera, big, 24u << 20, [&] { ImportTheCard(); }));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); }, 180s)) << Record();
    for (const std::string& name : Names())
        EXPECT_TRUE(LandedWhole(name)) << name << " did not land; under ~/Pictures:\n" << EverythingUnderPictures();
    EXPECT_TRUE(AnotherProgramIsAnswered());
    hostile.Stop();
    EXPECT_TRUE(RawClient().Served()) << "the host no longer serves a new client";
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

INSTANTIATE_TEST_SUITE_P(Hostilities, RoadBesideAHostileClient,
                         kHostilities, TestName);

// Fifty other programs each keep a request waiting for the camera while the program imports the
// card in blocks of 4 MiB, which it takes as they come: none of its reads gives way, and every
// picture lands whole.
using RoadBesideWaitingPrograms = RoadV2WithABigPicture;

TEST_F(RoadBesideWaitingPrograms, EveryPictureLandsWhole) {
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x40, 0x00});
    simcamtest::WaitingPrograms waiting(50, camera);
    ASSERT_EQ(waiting.size(), 50u);
    ImportTheCard();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); }, 180s)) << Record();
    for (const std::string& name : Names())
        EXPECT_TRUE(LandedWhole(name)) << name << " did not land; under ~/Pictures:\n" << EverythingUnderPictures();
    EXPECT_EQ(waiting.ended(), 0u);
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

class RoadOverPtpIpBesideAHostileClient : public RoadOverPtpIpWithABigPicture,
                                          public ::testing::WithParamInterface<Hostility> {};

TEST_P(RoadOverPtpIpBesideAHostileClient, EveryPictureLandsWholeAndTheHostStillServes) {
    ASSERT_TRUE(LoadSkyhook());
    const UInt32 big = Handle(Name(kBig));
    ASSERT_NE(big, 0u);
    HostileClient hostile;
    ASSERT_TRUE(hostile.Around(GetParam(), camera, big, 24u << 20, [&] { ImportTheCard(); }));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WaitFor([&] { return LandedWhole(Names()); }, 180s))
        << "under ~/Pictures:\n" << EverythingUnderPictures() << Record();
    EXPECT_TRUE(AnotherProgramIsAnswered());
    hostile.Stop();
    EXPECT_TRUE(RawClient().Served()) << "the host no longer serves a new client";
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

INSTANTIATE_TEST_SUITE_P(Hostilities, RoadOverPtpIpBesideAHostileClient,
                         kHostilities, TestName);

// So over PTP/IP, whose module hands the blocks over from its own memory.
class RoadOverPtpIpBesideWaitingPrograms : public RoadOverPtpIpWithABigPicture {
protected:
    void Describe(simcam::CameraDescription& d) override { d.downloadBlockSize = 4u << 20; }
};

TEST_F(RoadOverPtpIpBesideWaitingPrograms, EveryPictureLandsWhole) {
    ASSERT_TRUE(LoadSkyhook());
    simcamtest::WaitingPrograms waiting(50, camera);
    ASSERT_EQ(waiting.size(), 50u);
    ImportTheCard();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WaitFor([&] { return LandedWhole(Names()); }, 180s))
        << "under ~/Pictures:\n" << EverythingUnderPictures() << Record();
    EXPECT_EQ(waiting.ended(), 0u);
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace

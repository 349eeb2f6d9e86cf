// The device host against a module that misbehaves: what a module writes past the room a
// client gave is refused, and a module that hangs in a callback loses its device while the
// host and its other modules go on. Real processes: the host started on demand by this test,
// with the simulated camera's module and the misbehaving one as hot-plug modules.
#include "imagecapture/ImageCapture.h"
#include "imagecapture/Wire.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFRunLoop.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/NetworkLoad.h"
#include "testing/camera/fixtures/RawClient.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<ICAEventNotificationPB> gNotes;

void Record(ICAHeader* h) { gNotes.push_back(*reinterpret_cast<ICAEventNotificationPB*>(h)); }

// A host of the test's own, started on demand by the next call, with these hot-plug modules, in
// a runtime folder under `dir` (answered).
std::string PrivateHost(const simcamtest::TempDir& dir, const char* hotplug)
{
    std::string runtime = dir / "run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", hotplug, 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
    return runtime;
}

class UnrulyModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        reports = dir / "reports";
        mkdir(reports.c_str(), 0700);
        simcamtest::SanitizerReportsTo(reports);
        simcamtest::MakeCard(dir / "card");
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", (std::string(SIMCAM_MODULE_BUNDLE) + ":" + ICA_UNRULY_BUNDLE).c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT", callbackLimit, 1);
        setenv("VARDO_SIMCAM_FOLDERS", (dir / "card").c_str(), 1);
        control = dir / "control";
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        if (objectBound)
            setenv("VARDO_IMAGECAPTURE_OBJECT_BOUND", objectBound, 1);
        else
            unsetenv("VARDO_IMAGECAPTURE_OBJECT_BOUND");
        release = dir / "release";
        setenv("VARDO_UNRULY_RELEASE", release.c_str(), 1);
        ICAGetDeviceListPB pb {};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        for (int i = 0; i < 500 && (!camera || !unruly); ++i) {
            ICAGetChildCountPB count {};
            count.object = list;
            ICAGetChildCount(&count, nullptr);
            for (UInt32 n = 0; n < count.count; ++n) {
                ICAGetNthChildPB nth {};
                nth.parentObject = list;
                nth.index = n;
                ICAGetNthChild(&nth, nullptr);
                (std::string(nth.childInfo.name) == "Unruly Camera" ? unruly : camera) = nth.childObject;
            }
            if (!camera || !unruly)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(camera, 0u);
        ASSERT_NE(unruly, 0u);
        gNotes.clear();
        ICARegisterEventNotificationPB reg {};
        reg.notifyProc = &Record;
        ASSERT_EQ(ICARegisterEventNotification(&reg, nullptr), 0);
    }
    // The host ends once this client is gone; cleanly (its leak check runs) unless a module's
    // callback was lost, whose module keeps what it holds.
    void TearDown() override
    {
        vardo::imagecapture::DisconnectFromHost();
        EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
    }

    static OSErr Message(ICAObject object, OSType type, std::vector<UInt8>& data, UInt32* size = nullptr)
    {
        ICAObjectSendMessagePB pb {};
        pb.object = object;
        pb.message.messageType = type;
        pb.message.dataPtr = data.data();
        pb.message.dataSize = UInt32(data.size());
        pb.message.dataType = kICATypeData;
        OSErr err = ICAObjectSendMessage(&pb, nullptr);
        if (size)
            *size = pb.message.dataSize;
        return err;
    }
    static OSErr GetDeviceInfo(ICAObject device)
    {
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 4096, 0);
        auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        b->commandCode = 0x1001;
        b->dataUsageMode = kICACameraPassThruReceive;
        b->dataSize = 4096;
        OSErr err = Message(device, kICAMessagePassThrough, block);
        return err == 0 && b->resultCode != 0x2001 ? OSErr(b->resultCode) : err;
    }

    static OSErr ChildCount(ICAObject object, UInt32* count)
    {
        ICAGetChildCountPB pb {};
        pb.object = object;
        OSErr err = ICAGetChildCount(&pb, nullptr);
        *count = pb.count;
        return err;
    }
    bool Removed(ICAObject device)
    {
        return vardo::test::RunLoopUntil([&] {
            for (auto& n : gNotes)
                if (n.eventType == kICAEventDeviceRemoved && n.object == device)
                    return true;
            return false;
        });
    }

    const char* callbackLimit = "1";
    const char* objectBound = nullptr;  // the host's own bound unless set
    simcamtest::TempDir dir;
    std::string runtime, release, reports, control;
    ICAObject list = 0, camera = 0, unruly = 0;
};

TEST_F(UnrulyModule, WhatAModuleWritesPastTheCallersRoomIsRefused)
{
    // A message whose module reports more bytes than it was sent.
    std::vector<UInt8> data(32, 0x11);
    std::vector<UInt8> guard(data);
    UInt32 size = 0;
    EXPECT_EQ(Message(unruly, 'over', data, &size), -50);
    EXPECT_LE(size, 32u);

    // A pass-through whose module answers more data than the block's room.
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 64 + 16, 0x5A);
    auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    memset(block.data(), 0, kICAPTPPassThroughHeaderSize);
    b->commandCode = 0x1001;
    b->dataUsageMode = kICACameraPassThruReceive;
    b->dataSize = 64;
    ICAObjectSendMessagePB pb {};
    pb.object = unruly;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = block.data();
    pb.message.dataSize = kICAPTPPassThroughHeaderSize + 64;  // the bytes behind stay the caller's
    pb.message.dataType = kICATypeData;
    EXPECT_EQ(ICAObjectSendMessage(&pb, nullptr), -50);
    EXPECT_EQ(b->dataSize, 0u);
    for (size_t i = kICAPTPPassThroughHeaderSize + 64; i < block.size(); ++i)
        ASSERT_EQ(block[i], 0x5A) << i;

    // A file-data read whose module claims more than the buffer: nothing comes back.
    std::vector<UInt8> buffer(100, 0);
    UInt32 length = 100;
    EXPECT_EQ(vardo::imagecapture::ReadFileData(unruly, 'file', 0, buffer.data(), &length), -50);
    EXPECT_EQ(length, 0u);

    // Both modules still serve.
    EXPECT_EQ(GetDeviceInfo(camera), 0);
    EXPECT_EQ(Message(unruly, 'fine', data), 0);
}

// The hang outlasts the host's limit by enough for the call queued behind it to reach the host
// on a loaded machine.
class HangingModule : public UnrulyModule {
protected:
    HangingModule() { callbackLimit = "5"; }
};

TEST_F(HangingModule, AModuleThatHangsLosesItsDeviceAndTheHostGoesOn)
{
    // The call that hangs and one queued behind it (sent once the module is in the hang) both
    // end with -9900.
    auto hung = std::async(std::launch::async, [&] {
        std::vector<UInt8> data(8);
        return Message(unruly, 'hang', data);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((release + ".hung").c_str(), F_OK) == 0; }));
    auto queued = std::async(std::launch::async, [&] {
        std::vector<UInt8> data(8);
        return Message(unruly, 'fine', data);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        for (auto& n : gNotes)
            if (n.eventType == kICAEventDeviceRemoved && n.object == unruly)
                return true;
        return false;
    }));
    ASSERT_EQ(hung.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(hung.get(), kICACommunicationErr);
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(queued.get(), kICACommunicationErr);

    // The device is gone for everyone; the other module's camera goes on.
    std::vector<UInt8> data(8);
    EXPECT_EQ(Message(unruly, 'fine', data), kICAInvalidObjectErr);
    ICAGetChildCountPB count {};
    count.object = list;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    EXPECT_EQ(count.count, 1u);
    EXPECT_EQ(GetDeviceInfo(camera), 0);
}

// Loads of a network camera that fail, one after another, as discovery makes them: the module
// of each, loaded for it on a thread of its own and unloaded after it, leaves nothing behind in
// the host (that thread's run loop, which watched the notification centre, among them), so the
// host's descriptors stay as they were however many loads come and go.
TEST(HostModuleLoads, FailedLoadsLeaveTheHostsDescriptorsAsTheyWere)
{
    constexpr int kLoads = 1000;
    simcamtest::TempDir dir;
    const std::string runtime = PrivateHost(dir, "");
    std::string reports = dir / "reports";
    mkdir(reports.c_str(), 0700);
    simcamtest::SanitizerReportsTo(reports);
    std::string release = dir / "release";
    std::ofstream(release).put('1');  // the module's network open fails at once
    setenv("VARDO_UNRULY_RELEASE", release.c_str(), 1);
    setenv("VARDO_UNRULY_NO_DEVICE", "1", 1);
    gNotes.clear();
    ICARegisterEventNotificationPB reg {};
    reg.notifyProc = &Record;
    ASSERT_EQ(ICARegisterEventNotification(&reg, nullptr), 0);
    const pid_t host = simcamtest::HostPid(vardo::imagecapture::HostSocketPath());
    ASSERT_GT(host, 0);
    const size_t threads = simcamtest::ThreadsOf(host);
    CFMutableDictionaryRef params = simcamtest::NetworkLoadParams(ICA_UNRULY_BUNDLE, "127.0.0.1", 1);
    auto failed = [] {
        return std::count_if(gNotes.begin(), gNotes.end(),
            [](const ICAEventNotificationPB& n) { return n.eventType == kICAEventDeviceOpenFailed; });
    };
    // One load, over once its open has failed and the module's threads have ended.
    auto load = [&](int n) {
        ICALoadDeviceModulePB pb {};
        pb.paramDictionary = params;
        return ICALoadDeviceModule(&pb, nullptr) == 0 && vardo::test::RunLoopUntil([&] { return failed() == n; })
            && vardo::test::RunLoopUntil([&] { return simcamtest::ThreadsOf(host) <= threads; });
    };
    // The first sets up what the host keeps for good (the listening of its notification centre).
    ASSERT_TRUE(load(1));
    const size_t files = simcamtest::OpenFilesOf(host);
    for (int i = 2; i <= kLoads + 1; ++i)
        ASSERT_TRUE(load(i)) << "load " << i;
    // Read until it settles: one the host holds a moment for its own ends (a leak of each load's
    // would be a thousand) may be open at a single look on a busy machine.
    size_t open = 0;
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return (open = simcamtest::OpenFilesOf(host)) <= files; },
        std::chrono::seconds(10)))
        << open << " descriptors, " << files << " before: left behind by " << kLoads << " loads";
    CFRelease(params);
    unsetenv("VARDO_UNRULY_NO_DEVICE");
    unsetenv("VARDO_UNRULY_RELEASE");
    vardo::imagecapture::DisconnectFromHost();
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
}

// A module whose thread the test holds ('wait') and which notes the file-data reads it is
// asked for; no watchdog, as the hold is long on purpose.
class HeldModule : public UnrulyModule {
protected:
    HeldModule() { callbackLimit = "0"; }
    void SetUp() override
    {
        gate = dir / "gate";
        reads = dir / "reads";
        setenv("VARDO_UNRULY_WAIT_GATE", gate.c_str(), 1);
        setenv("VARDO_UNRULY_READS", reads.c_str(), 1);
        UnrulyModule::SetUp();
    }
    void TearDown() override
    {
        std::ofstream(gate).put('1');
        UnrulyModule::TearDown();
        unsetenv("VARDO_UNRULY_WAIT_GATE");
        unsetenv("VARDO_UNRULY_READS");
    }
    // File-data reads of the unruly camera (request IDs 1 to `count`, `room` bytes at `offset`)
    // sent on the connection, then a question the host answers itself, whose answer says the reads
    // were taken (a connection's requests are taken in order).
    bool ReadsTaken(simcamtest::RawClient& c, UInt32 count, UInt32 offset, UInt32 room)
    {
        namespace wire = vardo::imagecapture::wire;
        wire::Writer read, info;
        read.U32(unruly);
        read.U32('file');
        read.U32(offset);
        read.U32(room);
        info.U32(unruly);
        bool sent = true;
        for (UInt32 id = 1; id <= count; ++id)
            sent = sent && c.Send(wire::kReadFileData, read.bytes(), id);
        wire::Frame answer;
        return sent && c.Send(wire::kObjectInfo, info.bytes(), 0) && c.Readable(std::chrono::seconds(30))
            && wire::ReceiveFrame(c.fd, &answer, 60000) && answer.requestID == 0;
    }
    std::string gate, reads;
};

// A client that asks for file data and goes before the module's thread has come to it: the
// module is never asked for those data.
TEST_F(HeldModule, AReadOfAClientThatLeftBeforeItsTurnNeverReachesTheModule)
{
    auto held = std::async(std::launch::async, [&] {
        std::vector<UInt8> none(4);
        return Message(unruly, 'wait', none);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((gate + ".waiting").c_str(), F_OK) == 0; }));
    const std::string socket = vardo::imagecapture::HostSocketPath();
    const pid_t host = simcamtest::HostPid(socket);
    ASSERT_GT(host, 0);
    const size_t threads = simcamtest::ThreadsOf(host);
    // The other client, a connection of its own, with its read.
    auto other = std::make_unique<simcamtest::RawClient>();
    ASSERT_TRUE(ReadsTaken(*other, 1, 0, 100));
    other.reset();
    // The host has seen it go once the threads that served it have ended.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return simcamtest::ThreadsOf(host) <= threads; }));
    std::ofstream(gate).put('1');
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(held.get(), 0);
    // This client's own read, queued after the other's: once answered, the other's had its turn.
    std::vector<UInt8> buffer(100);
    UInt32 length = 100;
    vardo::imagecapture::ReadFileData(unruly, 'file', 0, buffer.data(), &length);
    EXPECT_EQ(vardo::test::ReadFile(reads), "read 0\n") << "the read of the client that left reached the module";
}

// A program that asks for many big reads, over many connections, and never reads what comes
// back holds up another program's read by one of its own at the most: the camera takes the
// programs in turn. Every read is served.
TEST_F(HeldModule, AProgramsManyReadsHoldUpAnotherProgramsReadByOneOfThemAtTheMost)
{
    namespace wire = vardo::imagecapture::wire;
    constexpr int kConnections = 8;
    constexpr UInt32 kReads = 4;
    // The module's thread is held while every read is queued.
    auto held = std::async(std::launch::async, [&] {
        std::vector<UInt8> none(4);
        return Message(unruly, 'wait', none);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((gate + ".waiting").c_str(), F_OK) == 0; }));
    // The other program's reads of 8 MiB, at offset 0; it reads nothing more.
    const auto other = simcamtest::RawClient::OfAnotherProgram(kConnections);
    for (const auto& c : other)
        ASSERT_TRUE(ReadsTaken(*c, kReads, 0, 8 << 20)) << "the other program's reads were not taken";
    // This program's read, at offset 1.
    simcamtest::RawClient own;
    ASSERT_TRUE(ReadsTaken(own, 1, 1, 100));
    std::ofstream(gate).put('1');
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(held.get(), 0);
    wire::Frame answer;
    ASSERT_TRUE(own.Readable(std::chrono::seconds(30))) << "this program's read was not answered";
    ASSERT_TRUE(wire::ReceiveFrame(own.fd, &answer, 60000));
    EXPECT_EQ(answer.requestID, 1u);
    // The module's reads in the order it served them.
    std::vector<std::string> served;
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] {
        std::istringstream lines(vardo::test::ReadFile(reads));
        served.clear();
        for (std::string line; std::getline(lines, line);)
            served.push_back(line);
        return served.size() >= size_t(kConnections * kReads + 1);
    })) << served.size() << " reads served";
    EXPECT_EQ(served.size(), size_t(kConnections * kReads + 1));
    const size_t before = size_t(std::find(served.begin(), served.end(), "read 1") - served.begin());
    EXPECT_LE(before, 1u) << "this program's read was served after " << before << " of the other program's";
}

// Data sent with a message that waits for the module's thread stays counted with what comes in
// from all clients (a bound of 9 MiB here): others' frames must fit beside it, and one whose
// bytes have stopped coming gives way to a frame that waits.
class HeldWithSmallIncoming : public HeldModule {
protected:
    void SetUp() override
    {
        setenv("VARDO_IMAGECAPTURE_INCOMING_BOUND", std::to_string(size_t(9) << 20).c_str(), 1);
        HeldModule::SetUp();
    }
    void TearDown() override
    {
        HeldModule::TearDown();
        unsetenv("VARDO_IMAGECAPTURE_INCOMING_BOUND");
    }
};

TEST_F(HeldWithSmallIncoming, DataWaitingForTheModuleCountsWithWhatComesIn)
{
    namespace wire = vardo::imagecapture::wire;
    auto held = std::async(std::launch::async, [&] {
        std::vector<UInt8> none(4);
        return Message(unruly, 'wait', none);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((gate + ".waiting").c_str(), F_OK) == 0; }));
    const std::vector<UInt8> bytes(6u << 20, 0x5A);
    // The host has read all the client sent.
    const auto allRead = [](simcamtest::RawClient& c) {
        return vardo::test::RunLoopUntil([&] {
            int unread = -1;
            return ioctl(c.fd, SIOCOUTQ, &unread) == 0 && unread == 0;
        });
    };
    // 6 MiB sent with a message to the held module's device.
    simcamtest::RawClient sender;
    wire::Writer message;
    message.U32(unruly);
    message.U32('data');
    message.U32(0);
    message.U32(kICATypeData);
    message.U32(UInt32(bytes.size()));
    message.U32(UInt32(bytes.size()));
    ASSERT_TRUE(wire::SendFrame2(sender.fd, wire::kSendMessage, 3, message.bytes().data(), message.bytes().size(),
        bytes.data(), bytes.size()));
    ASSERT_TRUE(allRead(sender));
    // Another program's frame of 2.5 MiB, 2 MiB of it sent: it fits beside the data.
    auto partial = simcamtest::RawClient::OfAnotherProgram(1);
    ASSERT_TRUE(partial[0]->Served());  // it has spoken: no bound of a first request drops it
    const UInt32 header[3] = {5u << 19, wire::kDeviceList, 4};
    ASSERT_EQ(send(partial[0]->fd, header, sizeof header, MSG_NOSIGNAL), ssize_t(sizeof header));
    ASSERT_EQ(send(partial[0]->fd, bytes.data(), 2u << 20, MSG_NOSIGNAL), ssize_t(2u << 20));
    ASSERT_TRUE(allRead(*partial[0]));
    // A third program's 4 MiB fits beside neither: the partial frame gives way, and the third
    // waits for the module to be done with the data.
    auto third = simcamtest::RawClient::OfAnotherProgram(1);
    bool sent = false;
    std::thread sending([&] {
        // It waits as long as the module holds the data.
        const timeval forever {0, 0};
        setsockopt(third[0]->fd, SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof forever);
        const UInt32 whole[3] = {4u << 20, wire::kDeviceList, 5};
        sent = send(third[0]->fd, whole, sizeof whole, MSG_NOSIGNAL) == ssize_t(sizeof whole)
            && send(third[0]->fd, bytes.data(), 4u << 20, MSG_NOSIGNAL) == ssize_t(4u << 20);
    });
    wire::Frame dropped;
    const bool gaveWay = partial[0]->Readable(std::chrono::seconds(30))
        && wire::ReceiveFrame(partial[0]->fd, &dropped, 30000) && dropped.kind == wire::kDropped;
    EXPECT_TRUE(gaveWay && wire::Reader(dropped.payload.data(), dropped.payload.size()).Text().find("held room")
        != std::string::npos) << "the data waiting for the module was not counted";
    std::ofstream(gate).put('1');
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(held.get(), 0);
    for (auto* c : {&sender, third[0].get()}) {
        wire::Frame answer;
        EXPECT_TRUE(c->Readable(std::chrono::seconds(60)) && wire::ReceiveFrame(c->fd, &answer, 60000)
            && answer.kind == wire::kReply);
    }
    sending.join();
    EXPECT_TRUE(sent);
}

TEST_F(UnrulyModule, AModuleThatAnswersAfterTheLimitIsNeverCalledAgain)
{
    // Describing the device's files stalls past the limit while the host enumerates them.
    std::vector<UInt8> data(8);
    ASSERT_EQ(Message(unruly, 'slow', data), 0);
    auto counting = std::async(std::launch::async, [&] {
        UInt32 count = 0;
        return ChildCount(unruly, &count);
    });
    ASSERT_TRUE(Removed(unruly));
    ASSERT_EQ(counting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(counting.get(), kICACommunicationErr);

    // Now the module answers and goes on with the parent it was given: the host neither frees
    // it nor asks for the next file (by the time the module's thread is idle again).
    std::ofstream(release).put('1');
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((release + ".idle").c_str(), F_OK) == 0; }));
    EXPECT_NE(access((release + ".again").c_str(), F_OK), 0);
    EXPECT_EQ(GetDeviceInfo(camera), 0);
    UInt32 count = 0;
    EXPECT_EQ(ChildCount(unruly, &count), kICAInvalidObjectErr);
    ASSERT_EQ(ChildCount(list, &count), 0);
    EXPECT_EQ(count, 1u);
}

// A network open that never returns: the watchdog gives it up, the clients hear that it failed
// and why, and the camera can be opened again (whose open then fails in its own words).
TEST_F(UnrulyModule, AnOpenGivenUpFailsWithItsReasonAndTheCameraCanBeOpenedAgain)
{
    CFMutableDictionaryRef params = simcamtest::NetworkLoadParams(ICA_UNRULY_BUNDLE, "192.0.2.1", 15740);
    auto load = [&] {
        ICALoadDeviceModulePB pb {};
        pb.paramDictionary = params;
        return ICALoadDeviceModule(&pb, nullptr);
    };
    auto failures = [&] {
        std::vector<SInt32> reasons;
        for (auto& note : gNotes)
            if (note.eventType == kICAEventDeviceOpenFailed)
                reasons.push_back(SInt32(note.rawEventType));
        return reasons;
    };
    ASSERT_EQ(load(), 0);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !failures().empty(); })) << "no failure heard";
    EXPECT_EQ(failures(), std::vector<SInt32>{kICACommunicationErr});
    // The hung open may return now; it says nothing more, and the new open runs as its own.
    std::ofstream(release).put('1');
    ASSERT_EQ(load(), 0) << "the camera given up stays \"already opened\"";
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return failures().size() == 2; }));
    EXPECT_EQ(failures(), (std::vector<SInt32>{kICACommunicationErr, -36}));
    CFRelease(params);
    EXPECT_EQ(GetDeviceInfo(camera), 0);
}

// The host's first start: the first device list a client reads already holds the camera the
// hot-plug module found at start, however long its open takes.
TEST(HostStart, TheFirstDeviceListHoldsTheCameraFoundAtStart)
{
    simcamtest::TempDir dir;
    PrivateHost(dir, ICA_UNRULY_BUNDLE);
    std::string gate = dir / "gate";
    setenv("VARDO_UNRULY_OPEN_GATE", gate.c_str(), 1);
    auto first = std::async(std::launch::async, [] {
        ICAGetDeviceListPB pb {};
        if (ICAGetDeviceList(&pb, nullptr) != 0)
            return -1;
        ICAGetChildCountPB count {};
        count.object = pb.object;
        return ICAGetChildCount(&count, nullptr) == 0 ? int(count.count) : -1;
    });
    // Once the host listens, one that answers before its camera is open does so at once; the
    // wait is only a bound, the answer is checked after the gate opens either way.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        return access(vardo::imagecapture::HostSocketPath().c_str(), F_OK) == 0;
    }));
    first.wait_for(std::chrono::milliseconds(500));
    std::ofstream(gate).put('1');
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), 1);
    unsetenv("VARDO_UNRULY_OPEN_GATE");
    vardo::imagecapture::DisconnectFromHost();
}

// A hot-plug module whose entry takes long (a card of many files scanned) holds up no one: a
// client is answered while it starts, and TERM ends the host's service at once. The device
// list's wait for the module's start is made to outlast the test's patience: a client or TERM
// held as long as that wait fails the test rather than passing it late.
TEST(HostStart, AModuleThatStartsSlowlyHoldsUpNoClientAndTheHostHearsTerm)
{
    simcamtest::TempDir dir;
    const std::string runtime = PrivateHost(dir, ICA_UNRULY_BUNDLE);
    std::string reports = dir / "reports";
    mkdir(reports.c_str(), 0700);
    simcamtest::SanitizerReportsTo(reports);
    std::string gate = dir / "gate";
    setenv("VARDO_UNRULY_START_GATE", gate.c_str(), 1);
    setenv("VARDO_IMAGECAPTURE_START_BOUND", "3600", 1);
    auto answered = std::async(std::launch::async, [] {
        ICARegisterEventNotificationPB reg {};
        reg.notifyProc = &Record;
        return ICARegisterEventNotification(&reg, nullptr);
    });
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return access((gate + ".waiting").c_str(), F_OK) == 0; },
        std::chrono::seconds(20)));
    const bool served = vardo::test::RunLoopUntil(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20));
    EXPECT_TRUE(served) << "a client waited for a module's start";
    const std::string socket = vardo::imagecapture::HostSocketPath();
    const pid_t host = simcamtest::HostPid(socket);
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGTERM), 0);
    // The host has stopped serving once its socket is gone; the module is still in its entry.
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return access(socket.c_str(), F_OK) != 0; }, std::chrono::seconds(20)))
        << "TERM was not heard while a module started";
    std::ofstream(gate).put('1');
    if (served) {
        EXPECT_EQ(answered.get(), 0);
    }
    unsetenv("VARDO_UNRULY_START_GATE");
    unsetenv("VARDO_IMAGECAPTURE_START_BOUND");
    vardo::imagecapture::DisconnectFromHost();
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
}

// Streaming waits on the client inside the callback: no limit that a loaded machine could reach.
class UnrulyStreaming : public UnrulyModule {
protected:
    void SetUp() override
    {
        callbackLimit = "0";
        UnrulyModule::SetUp();
    }
};

TEST_F(UnrulyStreaming, ReceivedDataGoesToTheClientInPartsWhileTheModuleStillRuns)
{
    // Written to the area and reported, the module gives back the first megabyte's pages only
    // once the host sent them, which it does before the call ends. Handed over from the
    // module's own memory (the last bytes written to the area), the area's pages before them
    // are never touched. Either way every byte arrives in its place, none past the room.
    struct Case {
        const char* what;
        UInt32 handOver;
        const char* refused;
        const char* pages;
    } cases[] = {
        {"reported in the area", 0, "a report that skips ahead or runs past the room was taken",
            "the first part was still held when the module finished"},
        {"handed over", 1, "bytes past the room, or a report mixed with handed-over bytes, were taken",
            "the area's pages were touched"},
    };
    constexpr size_t kRoom = 3 * 1024 * 1024 + 123;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + kRoom + 64, 0x5A);
        auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        memset(block.data(), 0, kICAPTPPassThroughHeaderSize);
        b->commandCode = 0x1009;
        b->numOfInputParams = 1;
        b->params[0] = c.handOver;
        b->dataUsageMode = kICACameraPassThruReceive;
        b->dataSize = UInt32(kRoom);
        ICAObjectSendMessagePB pb {};
        pb.object = unruly;
        pb.message.messageType = kICAMessagePassThrough;
        pb.message.dataPtr = block.data();
        pb.message.dataSize = UInt32(kICAPTPPassThroughHeaderSize + kRoom);
        pb.message.dataType = kICATypeData;
        ASSERT_EQ(ICAObjectSendMessage(&pb, nullptr), 0);
        EXPECT_EQ(b->resultCode, 0x2001u);
        EXPECT_EQ(b->params[0], 1u) << c.refused;
        EXPECT_EQ(b->params[1], 1u) << c.pages;
        ASSERT_EQ(b->dataSize, kRoom);
        for (size_t i = 0; i < kRoom; ++i)
            ASSERT_EQ(b->data[i], UInt8((i >> 12) * 31 + i)) << i;
        for (size_t i = kICAPTPPassThroughHeaderSize + kRoom; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0x5A) << i;
        // The connection goes on as before.
        EXPECT_EQ(GetDeviceInfo(camera), 0);
    }
}

// The byte the unruly camera streams at `i`.
UInt8 StreamByte(size_t i) { return UInt8((i >> 12) * 31 + i); }

// Reads the raw connection's frames as they come (each waited for 30 s at the most) until the
// reply to its request: the reply's status (1 when none came), the parts' bytes in *data.
OSErr ReplyAfterParts(simcamtest::RawClient& client, std::vector<UInt8>* data)
{
    namespace wire = vardo::imagecapture::wire;
    for (;;) {
        UInt32 header[3];
        if (!client.Readable(std::chrono::seconds(30)) || !wire::ReceiveHeader(client.fd, header))
            return 1;
        std::vector<UInt8> payload(header[0]);
        if (!wire::ReceiveBytes(client.fd, payload.data(), payload.size()))
            return 1;
        if (header[1] == wire::kReplyPart)
            data->insert(data->end(), payload.begin(), payload.end());
        SInt32 status = 1;
        if (header[1] == wire::kReply && payload.size() >= 4) {
            memcpy(&status, payload.data(), 4);
            return OSErr(status);
        }
    }
}

// A module may call a read final in steps of any size within the room, larger than the window
// the host reads ahead of what its client took: each is taken once what came before it has gone
// out, and the read is answered whole.
TEST_F(UnrulyStreaming, AReadReportedInStepsLargerThanTheWindowIsAnswered)
{
    constexpr UInt32 kRoom = 20u << 20;
    for (const UInt32 step : {6u << 20, kRoom}) {
        SCOPED_TRACE(step);
        simcamtest::RawClient reader;
        ASSERT_TRUE(reader.Ask(unruly, 0x1009, {0, step, 0}, kRoom, true));
        std::vector<UInt8> data;
        EXPECT_EQ(ReplyAfterParts(reader, &data), 0) << "the read was not answered";
        ASSERT_EQ(data.size(), kRoom);
        for (size_t i = 0; i < kRoom; ++i)
            ASSERT_EQ(data[i], StreamByte(i)) << i;
        EXPECT_EQ(GetDeviceInfo(camera), 0);
    }
}

// A client that keeps up with a slow camera has nothing to take between its parts: however long
// the camera takes, its read never gives way to the programs waiting meanwhile.
TEST_F(UnrulyStreaming, AClientThatKeepsUpWithASlowCameraNeverGivesWay)
{
    constexpr UInt32 kRoom = 3u << 20;
    simcamtest::WaitingPrograms waiting(2, unruly);
    ASSERT_EQ(waiting.size(), 2u);
    simcamtest::RawClient reader;
    // A megabyte every three seconds, longer than a read may stall.
    ASSERT_TRUE(reader.Ask(unruly, 0x1009, {0, 1u << 20, 3000}, kRoom, true));
    std::vector<UInt8> data;
    EXPECT_EQ(ReplyAfterParts(reader, &data), 0) << "the read gave way";
    EXPECT_EQ(data.size(), kRoom);
    EXPECT_EQ(waiting.ended(), 0u);
}

// Bytes a module hands over from its own memory go out only as fast as the client takes them, a
// window ahead: one that takes nothing costs the host that much, not the whole read, and its read
// gives way to another program that waits for the camera.
TEST_F(UnrulyStreaming, HandedOverBytesWaitForTheirClientWithinTheWindow)
{
    constexpr UInt32 kRoom = 48u << 20;
    const pid_t host = simcamtest::RawClient().HostPid();
    const long before = simcamtest::StatusKB(host, "VmRSS");
    ASSERT_GT(before, 0);
    auto never = simcamtest::RawClient::OfAnotherProgram(1);
    ASSERT_TRUE(never[0]->Ask(unruly, 0x1009, {1}, kRoom, true));
    ASSERT_TRUE(never[0]->Readable(std::chrono::seconds(30)));
    // This program waits for the camera, answered once the read has given way.
    GetDeviceInfo(unruly);
    EXPECT_LT(simcamtest::StatusKB(host, "VmHWM") - before, 24 * 1024) << "the host held what its client did not take";
    std::vector<UInt8> data;
    EXPECT_EQ(ReplyAfterParts(*never[0], &data), memFullErr) << "the read did not give way";
    EXPECT_LT(data.size(), kRoom);
}

// The files the unruly camera is given, listed: its child count, then every child by index,
// each a distinct ID that is neither 0 nor the device list's (the IDs in *seen).
void ListMany(ICAObject device, ICAObject list, UInt32 files, UInt32* count, std::set<ICAObject>* seen)
{
    std::vector<UInt8> data(4);
    memcpy(data.data(), &files, 4);
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = 'many';
    pb.message.dataPtr = data.data();
    pb.message.dataSize = 4;
    pb.message.dataType = kICATypeData;
    ASSERT_EQ(ICAObjectSendMessage(&pb, nullptr), 0);
    ICAGetChildCountPB c {};
    c.object = device;
    ASSERT_EQ(ICAGetChildCount(&c, nullptr), 0);
    *count = c.count;
    for (UInt32 i = 0; i < c.count; ++i) {
        ICAGetNthChildPB nth {};
        nth.parentObject = device;
        nth.index = i;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0) << i;
        ASSERT_NE(nth.childObject, list) << i;
        ASSERT_NE(nth.childObject, 0u) << i;
        seen->insert(nth.childObject);
    }
}

// The simulated camera is unplugged and plugged in again: it must come back under a new ID,
// whose arrival the clients are told of (notifications keep their order, so any told before
// it has been delivered too by then). 0 when it did not come back.
ICAObject ReplugCamera(const std::string& control, ICAObject camera)
{
    auto told = [](OSType type, ICAObject other) {
        for (auto& n : gNotes)
            if (n.eventType == type && n.object != other)
                return n.object;
        return ICAObject(0);
    };
    simcamtest::SendControl(control, "unplug 1");
    if (!vardo::test::RunLoopUntil([&] { return told(kICAEventDeviceRemoved, 0) == camera; }))
        return 0;
    simcamtest::SendControl(control, "plug 1");
    ICAObject again = 0;
    vardo::test::RunLoopUntil([&] { return (again = told(kICAEventDeviceAdded, camera)) != 0; });
    return again;
}

TEST_F(UnrulyModule, ACardOfAHundredThousandFilesIsListedWholeAndASecondCameraStillOpens)
{
    constexpr UInt32 kFiles = 100000;
    UInt32 count = 0;
    std::set<ICAObject> seen;
    ListMany(unruly, list, kFiles, &count, &seen);
    EXPECT_EQ(count, kFiles);
    EXPECT_EQ(seen.size(), size_t(kFiles));

    // A camera that comes (back) meanwhile opens, with an ID of its own, and works.
    ICAObject again = ReplugCamera(control, camera);
    ASSERT_NE(again, 0u);
    EXPECT_FALSE(seen.count(again));
    EXPECT_EQ(GetDeviceInfo(again), 0);
    // Nothing was cut, so nothing was told.
    for (auto& n : gNotes)
        EXPECT_NE(n.extendedEventType, kICAEventObjectsNotListed);
}

struct BoundCase {
    const char* what;
    UInt32 files;
    UInt32 listed;
    std::optional<UInt32> notListed;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.what; }

class UnrulyBound : public UnrulyModule, public ::testing::WithParamInterface<BoundCase> {
protected:
    UnrulyBound() { objectBound = "1000"; }
};

TEST_P(UnrulyBound, ACardPastTheBoundIsListedToItAndTheClientsAreToldHowManyAreNot)
{
    const BoundCase& c = GetParam();
    UInt32 count = 0;
    std::set<ICAObject> seen;
    ListMany(unruly, list, c.files, &count, &seen);
    EXPECT_EQ(count, c.listed);
    EXPECT_EQ(seen.size(), size_t(c.listed));
    // A camera that comes meanwhile opens; the other goes on.
    ICAObject again = ReplugCamera(control, camera);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(GetDeviceInfo(again), 0);
    std::vector<ICAEventNotificationPB> told;
    for (auto& n : gNotes)
        if (n.extendedEventType == kICAEventObjectsNotListed)
            told.push_back(n);
    if (!c.notListed) {
        EXPECT_TRUE(told.empty());
        return;
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rawEventType, *c.notListed);
    EXPECT_EQ(told[0].object, unruly);
    EXPECT_EQ(told[0].deviceObject, unruly);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnrulyBound,
    ::testing::Values(BoundCase {"AtTheBound", 1000, 1000, std::nullopt}, BoundCase {"OnePast", 1001, 1000, 1},
        BoundCase {"FarPast", 70000, 1000, 69000}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.what); });

} // namespace

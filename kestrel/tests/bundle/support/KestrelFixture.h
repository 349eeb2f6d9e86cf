// What the tests of Kestrel.bundle share: the bundle loaded through CFBundle as its clients load
// it, a peer process using the same camera, and a fixture with its own device host serving two
// simulated USB cameras (the first a "Vardo" camera, the second another maker's).
#pragma once

#include "kestrel/KTLTypes.h"

#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestreltest {

using vardo::test::RunLoopUntil;

struct Kestrel {
    CFBundleRef bundle = nullptr;
    UInt32 (*GetFunctions)(KTL_FUNCTION_TABLE*) = nullptr;
    KTL_FUNCTION_TABLE table {};

    template <class F>
    F Slot(int slot) const { return reinterpret_cast<F>(table.Slot[slot - 1]); }
    UInt32 Start() const { return Slot<UInt32 (*)()>(2)(); }
    UInt32 Finish() const { return Slot<UInt32 (*)()>(3)(); }
    UInt32 List(UInt32* size, void* list) const { return Slot<UInt32 (*)(UInt32*, void*)>(4)(size, list); }
    UInt32 Create(const void* record, KTHandle* h) const { return Slot<UInt32 (*)(const void*, KTHandle*)>(5)(record, h); }
    UInt32 Call(int slot, KTHandle h) const { return Slot<UInt32 (*)(KTHandle)>(slot)(h); }
    UInt32 Read(int slot, KTHandle h, UInt32* size, void* buffer) const
    {
        return Slot<UInt32 (*)(KTHandle, UInt32*, void*)>(slot)(h, size, buffer);
    }
};

inline Kestrel& Lib()
{
    static Kestrel k = [] {
        Kestrel k;
        CFStringRef path = CFStringCreateWithCString(nullptr, KESTREL_BUNDLE_DIR, kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        k.bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        CFRelease(path);
        if (k.bundle) {
            CFStringRef name = CFStringCreateWithCString(nullptr, "GetFunctions", kCFStringEncodingUTF8);
            k.GetFunctions = reinterpret_cast<UInt32 (*)(KTL_FUNCTION_TABLE*)>(
                CFBundleGetFunctionPointerForName(k.bundle, name));
            CFRelease(name);
        }
        if (k.GetFunctions) {
            k.table.Version = 6;
            k.GetFunctions(&k.table);
        }
        return k;
    }();
    return k;
}

// A peer process with pipes on its standard input and output.
class Peer {
public:
    Peer()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(KESTREL_TEST_PEER), nullptr};
        if (posix_spawn(&fPid, KESTREL_TEST_PEER, &actions, nullptr, argv, environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        fIn = in[1];
        fOut = fdopen(out[0], "r");
    }
    ~Peer()
    {
        if (fIn >= 0)
            close(fIn);
        if (fOut)
            fclose(fOut);
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    void Send(const std::string& line)
    {
        std::string text = line + "\n";
        ASSERT_EQ(write(fIn, text.data(), text.size()), ssize_t(text.size()));
    }
    // The next line of output ("" at its end).
    std::string Line()
    {
        char buf[256];
        do {
            if (!fOut || !fgets(buf, sizeof buf, fOut))
                return "";
        } while (strncmp(buf, "Devive", 6) == 0);  // the enumeration's own remarks
        return std::string(buf, strcspn(buf, "\n"));
    }
    void Kill()
    {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
        fPid = -1;
    }
    // Its exit status once its input has ended (-1: it did not exit by itself).
    int Wait()
    {
        close(fIn);
        fIn = -1;
        int status = 0;
        pid_t pid = waitpid(fPid, &status, 0);
        fPid = -1;
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t fPid = -1;
    int fIn = -1;
    FILE* fOut = nullptr;
};

class KestrelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Lib().GetFunctions, nullptr);
        // Camera locks are named by the device object. Each test's own host numbers objects
        // in an ID space that this test holds alone while it runs, so tests that run at once
        // never share a lock.
        int space = TakeIdSpace();
        ASSERT_GE(space, 0);
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        simcamtest::MakeCard(dir / "card1");
        simcamtest::MakeCard(dir / "card2");
        PrepareCards();
        control = runtime + "/simcam.control";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_ID_SPACE", std::to_string(space).c_str(), 1);
        setenv("VARDO_SIMCAM_FOLDERS", ((dir / "card1") + ":" + (dir / "card2")).c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", ":Other Maker Model", 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_FRAMEWORK", VARDO_IMAGECAPTURE_FRAMEWORK, 1);
        ICAGetDeviceListPB pb {};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        deviceList = pb.object;
        for (int i = 0; i < 500 && Count(pb.object) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Count(pb.object), 2u);
        ICAGetNthChildPB child {};
        child.parentObject = pb.object;
        ASSERT_EQ(ICAGetNthChild(&child, nullptr), 0);
        firstDevice = child.childObject;
        ASSERT_EQ(Lib().Start(), 0u);
    }
    void TearDown() override
    {
        Lib().Finish();
        vardo::imagecapture::DisconnectFromHost();
        if (spaceFd >= 0)
            close(spaceFd);
    }
    // The first free space of this user's test spaces, held by an flock until TearDown (a
    // crashed test's space is free again); -1 when none could be taken.
    int TakeIdSpace()
    {
        for (int n = 0; n < 4096; ++n) {
            std::string path = "/tmp/vardo-kestrel-tests." + std::to_string(getuid()) + "." + std::to_string(n) + ".lock";
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
                return -1;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                spaceFd = fd;
                return kFirstTestSpace + n;
            }
            close(fd);
        }
        return -1;
    }
    // Far from the user IDs of people, whose own hosts use their IDs as the space.
    static constexpr int kFirstTestSpace = 0xC000;
    static UInt32 Count(ICAObject object)
    {
        ICAGetChildCountPB pb {};
        pb.object = object;
        ICAGetChildCount(&pb, nullptr);
        return pb.count;
    }
    std::vector<UInt8> DeviceList()
    {
        UInt32 size = 0;
        EXPECT_EQ(Lib().List(&size, nullptr), kKTErrBufferTooSmall);
        std::vector<UInt8> list(size);
        EXPECT_EQ(Lib().List(&size, list.data()), 0u);
        return list;
    }
    KTHandle FirstCamera()
    {
        std::vector<UInt8> list = DeviceList();
        KTHandle h = 0;
        EXPECT_GE(list.size(), 4u + kKTDeviceRecordSize);
        if (list.size() >= 4 + kKTDeviceRecordSize) {
            EXPECT_EQ(Lib().Create(list.data() + 4, &h), 0u);
        }
        return h;
    }
    // The camera's lock file in this test's private runtime folder.
    std::string LockFile(ICAObject device) const
    {
        return runtime + "/vardo-kestrel/" + std::to_string(SInt32(device)) + ".lock";
    }
    ICAObject ListObject() const { return deviceList; }
    // Files a test adds to the cards before the cameras scan them.
    virtual void PrepareCards() {}
    // A line for the simulated cameras' control socket ("event 1 4009 5", "unplug 1", ...).
    void Control(const std::string& line)
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(control.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, control.c_str(), control.size());
        EXPECT_EQ(sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            ssize_t(line.size()));
        close(fd);
    }
    simcamtest::TempDir dir;
    std::string runtime;
    std::string control;
    ICAObject deviceList = 0;
    ICAObject firstDevice = 0;
    int spaceFd = -1;
};

} // namespace kestreltest

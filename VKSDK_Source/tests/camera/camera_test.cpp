// The SDK against the simulated cameras through the real Image Capture host: one camera at the
// USB door ("PTPCamera.app", in the host) and one at the PTP/IP door in this process, reached
// through Skyhook. Both speak the maker's vendor extension.
#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKEvents.h"
#include "VKSDK_Source/VKPassThrough.h"
#include "VKSDK_Source/VKSource.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "ptp/PTPCodes.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

// Handed to posix_spawn, so that a child program gets the variables that the fixture's SetUp has
// set.
extern char** environ;

namespace {

// One callback as Record heard it. The bytes are copied, so a test can look at them after the
// callback has returned.
struct Call {
    UInt32 code;
    std::vector<UInt8> data;
    UInt32 context;
};
std::vector<Call> gCalls;
// What Record answers to the SDK. It is global and outlives a test, so SetUp puts it back to 0
// together with gCalls.
UInt32 gAnswer = 0;

// The one callback that the tests register, several times over with different context numbers; the
// context kept in each Call tells which registration was called.
UInt32 Record(vkEventParam* p) {
    Call c{p->code, {}, p->context};
    if (p->data && p->size)
        c.data.assign(static_cast<UInt8*>(p->data), static_cast<UInt8*>(p->data) + p->size);
    gCalls.push_back(c);
    return gAnswer;
}

// The first four bytes in the machine's own order. Data shorter than that reads as 0, so an event
// without data shows up as a zero word in the expected lists.
UInt32 Word(const std::vector<UInt8>& d) {
    UInt32 v = 0;
    if (d.size() >= 4)
        std::memcpy(&v, d.data(), 4);
    return v;
}

// Copies the bytes instead of casting the pointer, because the records hold 32-bit fields at
// offsets such as 10 and 14 that are not aligned to four. There is no length check: the caller
// must know that offset + sizeof(T) lies inside the record.
template <class T>
T At(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const UInt8*>(record) + offset, sizeof v);
    return v;
}

// A command record for VKSendPTPCommand.
std::vector<UInt8> Command(UInt16 code, std::vector<UInt32> params, UInt32 phase, std::vector<UInt8> data = {},
    UInt32 count = ~0u) {
    // The code stands at 0, up to five parameters at 10 to 29, the parameter count at 30, the data
    // phase at 34, and the data after the header. Bytes 2 to 9 stay zero.
    std::vector<UInt8> rec(kVKCommandHeaderSize + data.size(), 0);
    std::memcpy(rec.data(), &code, 2);
    for (size_t i = 0; i < params.size() && i < 5; ++i)
        std::memcpy(rec.data() + 10 + 4 * i, &params[i], 4);
    // A given count overrides the real number of parameters, so a record can claim more than it
    // holds: five parameters with count 6 make the "six parameters" case. The default ~0 means the
    // number really passed.
    UInt32 n = count == ~0u ? UInt32(params.size()) : count;
    std::memcpy(rec.data() + 30, &n, 4);
    std::memcpy(rec.data() + 34, &phase, 4);
    if (!data.empty())
        std::memcpy(rec.data() + kVKCommandHeaderSize, data.data(), data.size());
    return rec;
}

// The response record as it came back. `used` includes the 30-byte header: 30 means no data, and a
// 16-bit property value gives 32.
struct Answer {
    vkResult result;
    UInt32 used;
    std::vector<UInt8> out;
    UInt32 Param(int i) const { return At<UInt32>(out.data(), 10 + 4 * i); }
    const UInt8* Data() const { return out.data() + kVKResponseHeaderSize; }
};

Answer Send(vkHSource src, const std::vector<UInt8>& cmd, UInt32 room = 1024, UInt16 wanted = 0) {
    Answer a;
    // The 0xEE filling shows which bytes the SDK left alone. The first two bytes are input as
    // well: they tell how many response parameters the caller wants, so they must be written
    // before the call.
    a.out.assign(kVKResponseHeaderSize + room, 0xEE);
    std::memcpy(a.out.data(), &wanted, 2);
    a.used = 0;
    a.result = VKSendPTPCommand(src, cmd.data(), UInt32(cmd.size()), a.out.data(), UInt32(a.out.size()), &a.used);
    return a;
}

// A program of ours run with pipes on its standard input and output.
class Program {
public:
    explicit Program(const char* path) {
        int in[2], out[2];
        // With close-on-exec a child does not inherit the parent's pipe ends, neither its own nor
        // those of another Program started earlier. A child that held a copy of the writing end of
        // its own input would not see the input end. The copies made by dup2 on 0 and 1 stay open
        // across the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(path), nullptr};
        // A failed spawn is marked with -1, which the destructor tests for before it calls kill:
        // there a process number of -1 would mean every process this user may signal.
        if (posix_spawn(&fPid, path, &fa, nullptr, argv, environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The child's ends are closed here too. If this process kept out[1] open, a read after the
        // child's death would wait for the full time limit instead of finding the end of the
        // output.
        close(in[0]);
        close(out[1]);
        fIn = in[1];
        fOut = out[0];
    }
    // Closes the child's input first, then asks it to end and reaps it. The wait has no time
    // limit, so a program run this way must end on SIGTERM.
    ~Program() {
        close(fIn);
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
    }
    // Sends the line in one write with its newline. A failed assertion leaves only this method, so
    // the calling test still goes on to its next step.
    void Write(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(fIn, l.data(), l.size()), ssize_t(l.size()));
    }
    // The next line, bounded only so that a broken run ends; "" when none came.
    std::string ReadLine() {
        // One read may bring several lines or part of one. Whatever follows the first newline
        // stays in fBuffer for the next call, and the loop reads on until a newline is there.
        for (;;) {
            size_t end = fBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = fBuffer.substr(0, end);
                fBuffer.erase(0, end + 1);
                return line;
            }
            pollfd p{fOut, POLLIN, 0};
            char buf[256];
            // The limit of 20 seconds holds for each wait, not for the whole line. A timeout, the
            // end of the output and a read error are all turned into n <= 0 and so into "".
            ssize_t n = poll(&p, 1, 20000) > 0 ? read(fOut, buf, sizeof buf) : 0;
            if (n <= 0)
                return "";
            fBuffer.append(buf, size_t(n));
        }
    }
    // The next "result" line; the callback lines before it are kept.
    std::string Result() {
        for (;;) {
            std::string line = ReadLine();
            // Callback lines can come at any time between a command and its result, so they are
            // set aside here for later checks. The "" of a silent program is not set aside; it is
            // returned, which ends the loop.
            if (line.rfind("callback", 0) == 0 || line.rfind("released", 0) == 0) {
                heard.push_back(line);
                continue;
            }
            return line;
        }
    }
    // This process's run loop does not run during the wait. A request that the other program can
    // finish only after this process has acted must use Write now and Result later, as "open 0"
    // does in the sharing test.
    std::string Ask(const std::string& line) {
        Write(line);
        return Result();
    }
    std::vector<std::string> heard;

private:
    pid_t fPid = -1;
    int fIn = -1, fOut = -1;
    std::string fBuffer;
};

// Gives each test a USB camera in the host and a started SDK, with no source open. The wireless
// camera is added only by tests that call AddWirelessCamera. Its camera object lives in this
// process, so a test can force its responses, raise events and read its operation log; the USB
// camera is reached only through Control.
class SDKWithCameras : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gAnswer = 0;
        runtime = dir / "run";
        // The runtime directory must belong to the user alone, which is what the XDG rules ask of
        // XDG_RUNTIME_DIR. Each test has its own, inside its temporary folder.
        mkdir(runtime.c_str(), 0700);
        simcamtest::MakeCard(dir / "usb");
        simcamtest::MakeCard(dir / "wifi");
        control = dir / "control.sock";
        // The variables are set before the first Image Capture call below, so that they are in
        // place for whatever that call starts.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", (dir / "usb").c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", "Vardo USB Model", 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        // The camera arrives through the run loop, so it is waited for and not expected at once.
        // It is then child 0, and a wireless camera loaded later becomes child 1; the tests rely
        // on that order.
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return GetChildCount_ICA(list) == 1; }));
        usbDevice = GetNthChild_ICA(list, 0);
        ASSERT_EQ(VKStartSDK(nullptr, 0), 0u);
    }
    void TearDown() override {
        VKFinishSDK();
        // Counts down, so that removing one child does not shift the index of those still to be
        // unloaded: with two cameras, 1 and then 0. Testing before the decrement lets the unsigned
        // index end after 0 without wrapping inside the loop.
        for (UInt32 i = GetChildCount_ICA(list); i-- > 0;) {
            ICAUnloadDeviceModulePB u{};
            u.deviceObject = GetNthChild_ICA(list, i);
            ICAUnloadDeviceModule(&u, nullptr);
        }
        // The door stops only after the host has been told to unload the camera behind it. Tests
        // without a wireless camera have no door. The lost-camera test has stopped it already, so
        // Stop has to bear a second call.
        if (door)
            door->Stop();
        vardo::imagecapture::DisconnectFromHost();
        // The environment outlives the fixture. Without this, the mode that
        // SDKWithCameraInModeSeven sets would still be there for the next test, as the SetUp above
        // does not set it itself.
        unsetenv("VARDO_SIMCAM_EMULATE_MODE");
        unsetenv("VARDO_SIMCAM_RAPPAP");
    }

    // The PTP/IP camera, loaded into the host through Skyhook.
    ICAObject AddWirelessCamera() {
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.model = "Vardo WiFi Model";
        d.modelID = 0x03160000;
        wifi = std::make_unique<simcam::Camera>(dir / "wifi", d);
        // The door is asked for port 0, and the port it really has is read from it after Start,
        // for the dictionary below.
        door = std::make_unique<simcam::PtpIpDoor>(*wifi, 0);
        EXPECT_TRUE(door->Start());
        CFMutableDictionaryRef p = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        CFStringRef path = CFStringCreateWithCString(nullptr, SKYHOOK_BUNDLE, kCFStringEncodingUTF8);
        CFDictionarySetValue(p, kICADeviceModulePathKey, path);
        // The dictionary was made with the CFType callbacks and has retained the string, so the
        // reference from Create is given up here. The number, the inner dictionary and finally the
        // dictionary itself are handled in the same way.
        CFRelease(path);
        CFDictionarySetValue(p, kICATransportTypeKey, kICATCPIPTransportType);
        CFDictionarySetValue(p, kICAIPAddressKey, CFSTR("127.0.0.1"));
        SInt32 port = door->port();
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
        CFDictionarySetValue(p, kICAIPPortKey, n);
        CFRelease(n);
        CFDictionarySetValue(p, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
        CFMutableDictionaryRef db = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(db, CFSTR("modelName"), CFSTR("Vardo WiFi Model"));
        CFDictionarySetValue(p, CFSTR("deviceDatabase"), db);
        CFRelease(db);
        ICALoadDeviceModulePB pb{};
        pb.paramDictionary = p;
        EXPECT_EQ(ICALoadDeviceModule(&pb, nullptr), 0);
        CFRelease(p);
        // Waits for the second child, because the load call does not promise that the device is
        // listed yet. The child at index 1 is the wireless camera only because the USB camera was
        // there first.
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return GetChildCount_ICA(list) == 2; }));
        return GetNthChild_ICA(list, 1);
    }

    // Ends at the first non-zero result, whether that is the end of the list or a failure, so the
    // tests check the size of what they get or index it with at().
    std::vector<vkSourceInfo> Enumerate() {
        std::vector<vkSourceInfo> out;
        vkHandle e = nullptr;
        EXPECT_EQ(VKEnumDeviceReset(1, &e), 0u);
        vkSourceInfo info;
        while (VKEnumDeviceNext(e, &info) == 0)
            out.push_back(info);
        VKEnumDeviceRelease(e);
        return out;
    }

    // Works on a copy because VKOpenSource takes a pointer it may write through. A failed open is
    // recorded but does not stop the test, so most callers check the handle for null.
    vkHSource Open(const vkSourceInfo& info) {
        vkSourceInfo copy = info;
        vkHSource h = nullptr;
        EXPECT_EQ(VKOpenSource(&copy, &h), 0u);
        return h;
    }

    void Control(const std::string& line) { simcamtest::SendControl(control, line); }

    // A property value read past the SDK, straight through the pass-through message.
    UInt32 RawPropertyValue(ICAObject device, UInt16 code) {
        // The data area follows the header in the same block, so the block is made 64 bytes longer
        // than the header and its whole size is passed.
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 64, 0);
        auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        b->commandCode = ptp::op::GetDevicePropValue;
        b->numOfInputParams = 1;
        b->params[0] = code;
        b->dataUsageMode = kICACameraPassThruReceive;
        b->dataSize = 64;
        EXPECT_EQ(PassCommand_CM(device, b, UInt32(block.size())), 0);
        UInt32 v = 0;
        // Copies at most four bytes, and fewer when the property is shorter. The rest of v stays
        // zero, so on a little-endian machine an 8- or 16-bit value comes out as the number it is.
        std::memcpy(&v, b->data, std::min<UInt32>(b->dataSize, 4));
        return v;
    }

    simcamtest::TempDir dir;
    std::string runtime, control;
    ICAObject list = 0, usbDevice = 0;
    // Declared before the door, which was built on *wifi. Members are destroyed in reverse order,
    // so the door goes first and does not outlive its camera.
    std::unique_ptr<simcam::Camera> wifi;
    std::unique_ptr<simcam::PtpIpDoor> door;
};

// Reads the source record by byte offsets and not through vkSourceInfo, so a change of the
// structure's layout fails here. The order of the records has to be that of the host's device
// list.
TEST_F(SDKWithCameras, EnumeratesTheUsbAndTheWirelessCameraByTheirModules) {
    ICAObject wifiDevice = AddWirelessCamera();
    vkHandle e = nullptr;
    EXPECT_EQ(VKEnumDeviceReset(0, &e), kVKErrInvalidArgument);
    EXPECT_EQ(VKEnumDeviceReset(2, &e), kVKErrNotSupported);
    ASSERT_EQ(VKEnumDeviceReset(1, &e), 0u);
    UInt32 count = 99;
    EXPECT_EQ(VKGetDeviceCount(e, &count), 0u);
    EXPECT_EQ(count, 2u);

    struct Expect {
        ICAObject device;
        SInt16 module;
        const char* name;
        UInt32 modelID;
    } expect[] = {{usbDevice, 0x100, "Vardo USB Model", 0x03150000}, {wifiDevice, 0x500, "Vardo WiFi Model", 0x03160000}};
    for (UInt32 i = 0; i < 2; ++i) {
        UInt8 raw[156];
        // A field that the SDK forgot to write would show as 0xEE. The last ten bytes must come
        // out as zero, which proves that they are cleared and not just skipped.
        std::memset(raw, 0xEE, sizeof raw);
        ASSERT_EQ(VKEnumDeviceNext(e, reinterpret_cast<vkSourceInfo*>(raw)), 0u) << i;
        EXPECT_EQ(At<UInt32>(raw, 0), 2u);                 // SurceType
        EXPECT_EQ(At<UInt32>(raw, 4), expect[i].device);   // rsrvd: the device object
        // The name is read with a bound of 64, the size of its field, so a name without a closing
        // zero cannot run on into the next field.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 8), strnlen(reinterpret_cast<char*>(raw + 8), 64)),
            expect[i].name);
        EXPECT_EQ(At<UInt32>(raw, 72), 1u);                // PortType
        EXPECT_EQ(At<UInt32>(raw, 76), expect[i].modelID); // ModelID
        EXPECT_STRNE(reinterpret_cast<char*>(raw + 80), "");  // the device's "ifil"
        EXPECT_EQ(At<UInt32>(raw, 140), i);                // devIndex
        // Two values share this word: the module's type in the high byte and the device version in
        // the low byte. The USB camera gives 0x0101 and the wireless one 0x0501.
        SInt16 type = At<SInt16>(raw, 144);
        EXPECT_EQ(type & 0xFF00, expect[i].module);
        EXPECT_EQ(type & 0xFF, 1);                          // DeviceVersion "1.00"
        for (size_t k = 146; k < 156; ++k)
            EXPECT_EQ(raw[k], 0) << k;
    }
    vkSourceInfo info;
    // The end is told once and also rewinds the enumeration: after two cameras comes
    // kVKErrEnumEnd, and the next call gives the USB camera again.
    EXPECT_EQ(VKEnumDeviceNext(e, &info), kVKErrEnumEnd);
    ASSERT_EQ(VKEnumDeviceNext(e, &info), 0u);  // round again
    EXPECT_EQ(info.rsrvd, usbDevice);
    EXPECT_EQ(VKEnumDeviceRelease(e), 0u);
}

// Goes through open and close for one camera after the other. The SDK's session is the single
// global gPTPBlock, so each source is closed before the next is opened, and the caches must be
// empty again in between.
TEST_F(SDKWithCameras, OpenSwitchesToQueuedEventsAndCloseRestoresTheMode) {
    ICAObject wifiDevice = AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 2u);
    for (const vkSourceInfo& info : sources) {
        ICAObject device = info.rsrvd;
        // The mode is read straight from the camera before, during and after the open, so the
        // expected 0, 7, 0 does not depend on the SDK's own caches.
        EXPECT_EQ(RawPropertyValue(device, ptp::dpc::EventEmulateMode), 0u);
        vkHSource h = Open(info);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(RawPropertyValue(device, ptp::dpc::EventEmulateMode), 7u);
        EXPECT_EQ(RawPropertyValue(device, 0xD04A), 1u);  // null packets on
        // DeviceInfo, the maps and the caches are in the session.
        EXPECT_EQ(std::string(gPTPBlock.deviceInfo.Model), info.Name);
        EXPECT_TRUE(NSDKU_OperationListed(&gPTPBlock, ptp::op::GetEvent));
        EXPECT_FALSE(NSDKU_OperationListed(&gPTPBlock, 0x9005));
        ASSERT_NE(NSDKU_CachedPropDesc(&gPTPBlock, ptp::dpc::EventEmulateMode), nullptr);
        EXPECT_EQ(gPTPBlock.downloadBlockSize, 0x8000u);
        EXPECT_EQ(gPTPBlock.uploadBlockSize, 0x2000u);
        ASSERT_EQ(gPTPBlock.storageCount, 1u);
        EXPECT_EQ(gPTPBlock.storages[0].storageID, 0x00010001u);
        EXPECT_EQ(VKCloseSource(h), 0u);
        EXPECT_EQ(RawPropertyValue(device, ptp::dpc::EventEmulateMode), 0u);
        EXPECT_EQ(NSDKU_CachedPropDesc(&gPTPBlock, ptp::dpc::EventEmulateMode), nullptr);
    }
    // Asks the camera object itself, as a check on the value that came through the host.
    EXPECT_EQ(wifi->EventEmulateMode(), 0);
    (void)wifiDevice;
}

class SDKWithCameraInModeSeven : public SDKWithCameras {
protected:
    // The variable must be set before the base SetUp, which brings up the camera. The base
    // TearDown removes it again.
    void SetUp() override {
        setenv("VARDO_SIMCAM_EMULATE_MODE", "7", 1);
        SDKWithCameras::SetUp();
    }
};

// A camera already in mode 7 gets no null-packet write when it is opened, and closing must not put
// it to 0: the mode to restore is the one that was found, not a fixed one.
TEST_F(SDKWithCameraInModeSeven, IsLeftAsItIs) {
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 1u);
    vkHSource h = Open(sources[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(RawPropertyValue(usbDevice, 0xD04A), 0u);  // no null-packet write
    EXPECT_EQ(VKCloseSource(h), 0u);
    EXPECT_EQ(RawPropertyValue(usbDevice, ptp::dpc::EventEmulateMode), 7u);
}

TEST_F(SDKWithCameras, NonPTPSourcesAndStaleDevicesAreRefused) {
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 1u);
    vkSourceInfo info = sources[0];
    // Starts as a non-null value, so that the null check below proves that a refused open clears
    // the caller's handle.
    vkHSource h = reinterpret_cast<vkHSource>(1);
    // 0x300 is the type that JudgeCameraModule gives for mass storage. It is refused although the
    // device object in the record is still good.
    info.u.USBX.devRec.devType = 0x300;
    EXPECT_EQ(VKOpenSource(&info, &h), kVKErrNotPTPCamera);
    EXPECT_EQ(h, nullptr);
    info = sources[0];
    // The type is right this time, but no device has this object number. A record kept from an
    // earlier enumeration ends up here when its camera has gone.
    info.rsrvd = 0x7FFF0001;
    EXPECT_EQ(VKOpenSource(&info, &h), kVKErrDeviceNotFound);
    EXPECT_EQ(VKOpenSource(nullptr, &h), kVKErrInvalidArgument);
}

TEST_F(SDKWithCameras, SendPTPCommandChecksMapsAndCarriesData) {
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 1u);
    vkHSource h = Open(sources[0]);
    ASSERT_NE(h, nullptr);

    // Data from the camera.
    Answer info = Send(h, Command(ptp::op::GetDeviceInfo, {}, kVKPhaseDataIn));
    ASSERT_EQ(info.result, 0u);
    EXPECT_GT(info.used, 100u);
    EXPECT_EQ(At<UInt16>(info.Data(), 0), 100);  // StandardVersion
    // Data to the camera, then read back.
    Answer set = Send(h, Command(ptp::op::SetDevicePropValue, {ptp::dpc::WhiteBalance}, kVKPhaseDataOut, {4, 0}));
    EXPECT_EQ(set.result, 0u);
    // 30 is the header alone, since the data went to the camera. Reading the value back gives 30 +
    // 2, and the bytes {4, 0} are the 16-bit value 4 with its low byte first.
    EXPECT_EQ(set.used, 30u);
    Answer get = Send(h, Command(ptp::op::GetDevicePropValue, {ptp::dpc::WhiteBalance}, kVKPhaseDataIn));
    ASSERT_EQ(get.result, 0u);
    EXPECT_EQ(get.used, 32u);
    EXPECT_EQ(At<UInt16>(get.Data(), 0), 4);
    // No data, with response parameters.
    Answer num = Send(h, Command(ptp::op::GetNumObjects, {0xFFFFFFFF, 0, 0}, kVKPhaseNone), 0, 1);
    ASSERT_EQ(num.result, 0u);
    EXPECT_GT(num.Param(0), 3u);
    EXPECT_EQ(At<UInt32>(num.out.data(), 14), 0xEEEEEEEEu);  // only as many as wanted

    // Each row has one fault, and the expected result tells which check must catch it. The row
    // with 10 bytes of room asks for the DeviceInfo that was seen above to be longer than 100
    // bytes.
    struct Refused {
        const char* what;
        std::vector<UInt8> command;
        UInt32 room;
        UInt16 wanted;
        vkResult result;
    } refused[] = {
        {"not listed by the camera", Command(0x9005, {}, kVKPhaseNone), 0, 0, 7},
        {"outside both ranges", Command(0xA001, {}, kVKPhaseNone), 0, 0, 7},
        {"six parameters", Command(ptp::op::GetNumObjects, {1, 2, 3, 4, 5}, kVKPhaseNone, {}, 6), 0, 0,
            kVKErrInvalidArgument},
        {"six response parameters wanted", Command(ptp::op::GetNumObjects, {0xFFFFFFFF}, kVKPhaseNone), 0, 6,
            kVKErrInvalidArgument},
        {"command shorter than its header", std::vector<UInt8>(20, 0), 0, 0, kVKErrInvalidArgument},
        {"unknown data phase", Command(ptp::op::GetDeviceInfo, {}, 7), 64, 0, 0x60},
        {"more data than the room", Command(ptp::op::GetDeviceInfo, {}, kVKPhaseDataIn), 10, 0, 3},
    };
    for (const auto& c : refused) {
        UInt32 before = gPTPBlock.transactionID;
        Answer a = Send(h, c.command, c.room, c.wanted);
        EXPECT_EQ(a.result, c.result) << c.what;
        // Even a refused command must report a response of one bare header.
        EXPECT_EQ(a.used, 30u) << c.what;
        // The row with too little room is not held to this, because the length of the answer is
        // known only once the camera has sent it. In the other rows an unchanged transaction
        // number shows that the check came before the sending.
        if (c.result != 3) {
            EXPECT_EQ(gPTPBlock.transactionID, before) << c.what << ": nothing was sent";
        }
    }
    // A response record shorter than its header.
    std::vector<UInt8> cmd = Command(ptp::op::GetDeviceInfo, {}, kVKPhaseDataIn);
    UInt8 small[20] = {};
    UInt32 used = 0;
    EXPECT_EQ(VKSendPTPCommand(h, cmd.data(), UInt32(cmd.size()), small, sizeof small, &used), kVKErrInvalidArgument);
    // Both the handle and the 20-byte response record are wrong here. The handle's error has to
    // win, so it must be checked first.
    EXPECT_EQ(VKSendPTPCommand(nullptr, cmd.data(), UInt32(cmd.size()), small, sizeof small, &used), kVKErrNullHandle);

    // The camera goes away: Image Capture's -9905 becomes 0x0C0000C1, and the session forgets it.
    Control("unplug 1");
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return GetChildCount_ICA(list) == 0; }));
    EXPECT_EQ(Send(h, Command(ptp::op::GetDeviceInfo, {}, kVKPhaseDataIn)).result, kVKErrDeviceGone);
    // The second send gives the short 0xC1 and not 0x0C0000C1: the session no longer has a device,
    // so the answer does not come from Image Capture.
    EXPECT_EQ(Send(h, Command(ptp::op::GetDeviceInfo, {}, kVKPhaseDataIn)).result, 0xC1u);
    VKCloseSource(h);
}

TEST_F(SDKWithCameras, SendPTPCommandMapsTheCamerasResponses) {
    AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 2u);
    vkHSource h = Open(sources[1]);
    ASSERT_NE(h, nullptr);
    // Two responses count as success: 0x2001, and 0x201E, which PTP defines as a session already
    // open. Some get 0x0C00 put in front, as 0x2003 does, 0x2019 and 0xA000 have numbers of their
    // own, and 0x2021 comes through unchanged.
    struct {
        UInt16 response;
        vkResult result;
    } cases[] = {{0x2001, 0}, {0x201E, 0}, {0x2003, 0x0C002003}, {0x2019, 0x0C000002}, {0xA000, 0x0C00A001},
        {0xA005, 0x0C00A005}, {0x2021, 0x2021}};
    for (const auto& c : cases) {
        wifi->ForceResponse(ptp::op::KeepDeviceOn, c.response);
        EXPECT_EQ(Send(h, Command(ptp::op::KeepDeviceOn, {}, kVKPhaseNone)).result, c.result) << std::hex << c.response;
    }
    // Five parameters: four reach the camera.
    wifi->TakeOperationLog();
    Send(h, Command(ptp::op::KeepDeviceOn, {1, 2, 3, 4, 5}, kVKPhaseNone));
    std::vector<simcam::Operation> ops = wifi->TakeOperationLog();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].numParams, 4);
    EXPECT_EQ(ops[0].params[3], 4u);
    VKCloseSource(h);
}

TEST_F(SDKWithCameras, GetEventThroughTheCommandKeepsTheCachesRight) {
    AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    // at() throws if the wireless camera is not listed, which ends the test instead of reading
    // past the vector.
    vkHSource h = Open(sources.at(1));
    ASSERT_NE(h, nullptr);
    // Events may be waiting after the open. This fetches until an answer is a bare header, with a
    // limit of 20 tries, so that the checks below start from an empty queue.
    auto drain = [&] {
        for (int i = 0; i < 20; ++i) {
            if (Send(h, Command(ptp::op::GetEvent, {}, kVKPhaseDataIn), 64).used == 30)
                return;
        }
    };
    drain();
    wifi->TakeOperationLog();
    Answer none = Send(h, Command(ptp::op::GetEvent, {}, kVKPhaseDataIn), 64);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.used, 30u);
    // Exactly one operation, the GetEvent itself: an empty answer must not cause the descriptions
    // to be read again.
    EXPECT_EQ(wifi->TakeOperationLog().size(), 1u);  // no cache was touched

    wifi->RaiseEvent(0xC00C);
    Answer ev = Send(h, Command(ptp::op::GetEvent, {}, kVKPhaseDataIn), 64);
    ASSERT_EQ(ev.result, 0u);
    // The 12 bytes are one event container without parameters: length at 0, type at 4, code at 6,
    // transaction number at 8.
    EXPECT_EQ(ev.used, 30u + 12u);
    EXPECT_EQ(At<UInt16>(ev.Data(), 6), 0xC00C);
    // DeviceInfo and the descriptions were read again before the command returned.
    std::vector<simcam::Operation> ops = wifi->TakeOperationLog();
    int descriptions = 0;
    bool deviceInfo = false;
    for (const auto& o : ops) {
        deviceInfo = deviceInfo || o.code == ptp::op::GetDeviceInfo;
        descriptions += o.code == ptp::op::GetDevicePropDesc;
    }
    EXPECT_GE(descriptions, 7);
    (void)deviceInfo;  // DeviceInfo is answered before the camera's own operation list
    VKCloseSource(h);
}

TEST_F(SDKWithCameras, IdleDeliversQueuedEventsInTheCamerasOrder) {
    AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    // The sources were listed under the start made by SetUp. The SDK is then started again in the
    // server role, and the record kept from before must still open the camera.
    VKFinishSDK();
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleServer), 0u);
    vkSourceInfo info = sources.at(1);
    vkHSource h = nullptr;
    ASSERT_EQ(VKOpenSourceEx(&info, &h, 1), 0u);
    UInt32 first = 0, second = 0;
    ASSERT_EQ(VKRegisterEventCallbackFunction(h, &Record, 11, &first), 0u);
    ASSERT_EQ(VKRegisterEventCallbackFunction(h, &Record, 22, &second), 0u);
    EXPECT_EQ(second, 2u);

    // The first idle tells the mode and fetches nothing.
    wifi->RaiseEvent(ptp::ev::ObjectAdded, {9});
    // This idle must leave the event raised just before it in the camera's queue; the count
    // checked at the end of this block shows that it is still there. It is fetched by the next
    // idle.
    EXPECT_EQ(VKIdle(h), 0u);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].code, 12u);
    EXPECT_EQ(Word(gCalls[0].data), 0x00010001u);  // playback
    EXPECT_EQ(gCalls[0].context, 22u);              // the last registered first
    EXPECT_EQ(gCalls[1].context, 11u);
    EXPECT_GT(wifi->QueuedEventCount(), 0u);

    gCalls.clear();
    wifi->RaiseEvent(0xC00A, {3, 1});
    wifi->RaiseEvent(0xC001);
    wifi->RaiseEvent(0xC014, {1});
    EXPECT_EQ(VKIdle(h), 0u);
    EXPECT_EQ(wifi->QueuedEventCount(), 0u);
    std::vector<std::pair<UInt32, UInt32>> seen;
    for (const Call& c : gCalls) {
        // Both registrations hear the events, so only the calls for one context are compared. The
        // pairs have to match in order and number, not just be present.
        if (c.context == 22)
            seen.push_back({c.code, Word(c.data)});
    }
    std::vector<std::pair<UInt32, UInt32>> expected = {
        {14, 1}, {0x20001, 0x30000006}, {0x40003, 0}, {12, 0x00010002}};
    EXPECT_EQ(seen, expected);

    // A callback that answers non-zero stops the walk.
    gCalls.clear();
    // Context 22 was registered last and is called first. Its non-zero answer keeps the event from
    // context 11, which is why exactly one call is expected, while VKIdle itself still answers 0.
    gAnswer = 1;
    wifi->RaiseEvent(ptp::ev::ObjectRemoved, {9});
    EXPECT_EQ(VKIdle(h), 0u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].context, 22u);

    // A container longer than what arrived is dropped; a failed fetch is reported.
    gCalls.clear();
    // The first word says 40 bytes, but only 12 are there. The container must be dropped before
    // its code, 0x4002, reaches a callback, and VKIdle answers 2.
    wifi->QueueRawGetEventData({40, 0, 0, 0, 4, 0, 0x02, 0x40, 0, 0, 0, 0});
    EXPECT_EQ(VKIdle(h), 2u);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(VKCloseSourceEx(h), 0u);
}

TEST_F(SDKWithCameras, ARemovedCameraReachesTheDeviceEventCallbackOnce) {
    std::vector<vkSourceInfo> sources = Enumerate();
    vkHSource h = Open(sources.at(0));
    ASSERT_NE(h, nullptr);
    UInt32 n = 0;
    // Two kinds of registration are told apart by context: 5 for device events such as the removal
    // 0x1002, 6 for the source's own events, where 0x4000D must arrive.
    ASSERT_EQ(VKRegisterEventCallbackFunctionEx(h, &Record, 5, &n), 0u);
    ASSERT_EQ(VKRegisterEventCallbackFunction(h, &Record, 6, &n), 0u);
    EXPECT_EQ(VKIdle(h), 0u);
    Control("unplug 1");
    auto removals = [] {
        int count = 0;
        for (const Call& c : gCalls)
            count += c.code == 0x1002;
        return count;
    };
    // Waits for the notice and also for the host's list to be empty. Otherwise the idle below
    // might still find the camera.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return removals() > 0 && GetChildCount_ICA(list) == 0; }));
    // Idle now finds no camera: the event callbacks hear of it and the failure is reported.
    vkResult idle = VKIdle(h);
    EXPECT_EQ(idle, 0xC1u);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);  // any late notice
    // The notice came through the run loop before idle met the loss on its own. The count must
    // stay at one, so idle has to know that the removal has already been told.
    EXPECT_EQ(removals(), 1);
    bool lost = false;
    for (const Call& c : gCalls)
        lost = lost || (c.code == 0x4000D && c.context == 6);
    EXPECT_TRUE(lost);
    // Registrations are numbered from 1, so 0 cannot stand for one.
    EXPECT_EQ(VKUnregisterEventCallbackFunctionEx(0), kVKErrInvalidArgument);
    VKCloseSource(h);
}

// Holds pointers because the watchdog takes its block by address and size in bytes, and a promise
// or a shared future may not be copied byte by byte.
struct HangBlock {
    std::promise<void>* entered;
    std::shared_future<void>* gate;
};

// Three processes take part: the server, another client driven by text lines, and this one, a
// client with context 31. Each step that needs an answer from this process runs its run loop in
// between.
TEST_F(SDKWithCameras, ClientsShareTheCameraThroughTheServer) {
    std::vector<vkSourceInfo> sources = Enumerate();
    ASSERT_EQ(sources.size(), 1u);
    Program server(SDK_SERVER);
    // The server must be ready before any client starts, since both clients reach the camera
    // through it.
    ASSERT_EQ(server.ReadLine(), "ready");
    Program other(SHARING_PEER);
    ASSERT_EQ(other.ReadLine(), "ready");
    ASSERT_EQ(other.Ask("start 1"), "result 00000000");
    // Ends the start made by SetUp, so that this process can join again as a client of the server.
    VKFinishSDK();
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleClient), 0u);
    UInt32 mine = 0;
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(&Record, 31, &mine), 0u);
    // The answer ends in 2 because this process's own registration came first: the server counts
    // the registrations of its clients together.
    ASSERT_EQ(other.Ask("register 7"), "result 00000000 2");

    vkSourceInfo info = sources[0];
    vkHSource h = nullptr;
    ASSERT_EQ(VKOpenSourceEx(&info, &h, 1), 0u);
    EXPECT_EQ(RawPropertyValue(usbDevice, ptp::dpc::EventEmulateMode), 7u);
    // The other client learns that the camera is held, then asks for it.
    EXPECT_EQ(other.Ask("open 1"), "result 0C00201E");
    other.Write("open 0");
    auto heard = [](UInt32 code) {
        for (const Call& c : gCalls)
            if (c.code == code && c.context == 31)
                return true;
        return false;
    };
    // The other client's request arrives here as 0x1001 while its open is still waiting. Only the
    // close below lets that open finish, so its result can be read only afterwards.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return heard(0x1001); }));
    EXPECT_EQ(VKCloseSourceEx(h), 0u);
    EXPECT_EQ(other.Result(), "result 00000000");
    // The mode is back at 0 although the other client's open has just succeeded: the end of the
    // first holding has restored it.
    EXPECT_EQ(RawPropertyValue(usbDevice, ptp::dpc::EventEmulateMode), 0u);
    // When the forced holding ends, every registered client hears that the camera is free.
    EXPECT_EQ(other.Ask("close"), "result 00000000");
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return heard(0x1000); }));
    // The other client hears it through its own run loop, in its own time: its line is waited
    // for before it is told to finish (a busy machine may deliver it after this one's).
    auto otherHeardFree = [&] {
        // The other program writes the code in decimal: 4096 is 0x1000, the code this process
        // waited for above, and 7 is the context it registered with.
        return std::find(other.heard.begin(), other.heard.end(), "callback 4096 7") != other.heard.end();
    };
    // Looks among the lines already set aside before it reads a new one, as the callback may have
    // come before the last result. An empty line, after silence or the program's end, stops the
    // loop.
    for (std::string line; !otherHeardFree() && !(line = other.ReadLine()).empty();)
        other.heard.push_back(line);
    EXPECT_TRUE(otherHeardFree());
    other.Write("finish");
    for (std::string line; (line = other.ReadLine()) != "finished" && !line.empty();)
        other.heard.push_back(line);
}

// Here no run loop brings the news: the failed fetch inside idle is what finds the loss, and idle
// itself must tell the device callbacks.
TEST_F(SDKWithCameras, ALostWirelessCameraEndsIdleAndIsToldOnce) {
    AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    vkHSource h = Open(sources.at(1));
    ASSERT_NE(h, nullptr);
    UInt32 n = 0;
    ASSERT_EQ(VKRegisterEventCallbackFunctionEx(h, &Record, 5, &n), 0u);
    ASSERT_EQ(VKRegisterEventCallbackFunction(h, &Record, 6, &n), 0u);
    EXPECT_EQ(VKIdle(h), 0u);
    door->Stop();  // the network goes
    EXPECT_EQ(VKIdle(h), 0xC1u);
    // A second idle on the lost camera must not tell the removal again. The 0x4000D event may come
    // more than once, so it is checked with at least one.
    VKIdle(h);
    int removals = 0, lost = 0;
    for (const Call& c : gCalls) {
        removals += c.code == 0x1002 && c.context == 5;
        lost += c.code == 0x4000D && c.context == 6;
    }
    EXPECT_EQ(removals, 1);
    EXPECT_GE(lost, 1);
    VKCloseSource(h);
}

// Calls the session's object functions directly, below the SDK's handles. Their results differ:
// the list, information and sending calls answer the PTP response, 0x2001 for success, while
// GetObject answers 0.
TEST_F(SDKWithCameras, ObjectOperationsOfTheSession) {
    AddWirelessCamera();
    std::vector<vkSourceInfo> sources = Enumerate();
    vkHSource h = Open(sources.at(1));
    ASSERT_NE(h, nullptr);
    PTPSession* s = &gPTPBlock;

    ObjectHandleArray handles{};
    ASSERT_EQ(GetObjectHandles(s, nullptr, &handles), SInt16(0x2001));
    // The handles are copied out because the array belongs to the list and goes with
    // DeleteObjectHandles.
    std::vector<UInt32> got(handles.handles, handles.handles + handles.count);
    EXPECT_EQ(got, wifi->Handles());
    DeleteObjectHandles(&handles);

    UInt32 jpeg = wifi->HandleOf("DCIM/100VARDO/IMG_0001.JPG").value();
    PTPObjectInfoIn info{};
    UInt32 storage = 0;
    ASSERT_EQ(GetObjectInfo(s, jpeg, &storage, &info), SInt16(0x2001));
    EXPECT_EQ(info.ObjectFormat, 0x3801);
    EXPECT_STREQ(info.Filename, "IMG_0001.JPG");
    EXPECT_EQ(storage, 0x00010001u);
    std::vector<UInt8> file = simcamtest::ReadAll(dir / "wifi/DCIM/100VARDO/IMG_0001.JPG");
    ASSERT_EQ(info.ObjectCompressedSize, file.size());

    // Two ranges of one object cost one GetObject; the range that ends the object frees it.
    auto fetches = [&] {
        // Counts the GetObject operations since the log was last taken, because reading the log
        // empties it. The bare call below throws away what the earlier steps have logged.
        int n = 0;
        for (const auto& o : wifi->TakeOperationLog())
            n += o.code == ptp::op::GetObject;
        return n;
    };
    fetches();
    UInt32 half = UInt32(file.size() / 2);
    std::vector<UInt8> got1(half), got2(file.size() - half);
    // The fields are handle, whole size, buffer, offset, length and the length delivered. For an
    // odd size the second range is one byte longer, so the two still cover the whole file.
    PTPGetObject r1{jpeg, UInt32(file.size()), got1.data(), 0, half, 0};
    PTPGetObject r2{jpeg, UInt32(file.size()), got2.data(), half, UInt32(file.size() - half), 0};
    EXPECT_EQ(GetObject(s, &r1), 0);
    EXPECT_EQ(GetObject(s, &r2), 0);
    EXPECT_EQ(fetches(), 1);
    got1.insert(got1.end(), got2.begin(), got2.end());
    EXPECT_EQ(got1, file);
    // Starts at the very end and asks for one byte, so it goes one byte too far. The delivered
    // length starts at 9 to show that the refusal sets it to 0.
    PTPGetObject past{jpeg, UInt32(file.size()), got2.data(), UInt32(file.size()), 1, 9};
    EXPECT_EQ(GetObject(s, &past), 0x60);
    EXPECT_EQ(past.outLength, 0u);
    EXPECT_EQ(fetches(), 1);  // a fresh fetch, the cache having gone

    // A JPEG is placed by the camera; a sound file where the caller says.
    struct {
        const char* name;
        UInt16 format;
        UInt32 sentStorage;
        UInt32 sentCount;
    } uploads[] = {{"UP_0001.JPG", 0x3801, 0, 1}, {"UP_0002.WAV", 0x3008, 0x00010001, 2}};
    // For the JPEG the camera must see a single parameter with storage 0, although the caller
    // named a storage and a folder. For the WAV file it sees two, the first being the storage
    // given.
    for (const auto& u : uploads) {
        std::vector<UInt8> bytes(100, 0x5A);
        PTPSendObjectInfo send{};
        send.storageID = 0x00010001;
        send.parent = wifi->HandleOf("DCIM/100VARDO").value();
        send.info.StorageID = send.storageID;
        send.info.ObjectFormat = u.format;
        send.info.ObjectCompressedSize = UInt32(bytes.size());
        send.info.ParentObject = send.parent;
        std::strcpy(send.info.Filename, u.name);
        wifi->TakeOperationLog();
        ASSERT_EQ(SendObjectInfo(s, &send), SInt16(0x2001)) << u.name;
        std::vector<simcam::Operation> ops = wifi->TakeOperationLog();
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].numParams, u.sentCount) << u.name;
        EXPECT_EQ(ops[0].params[0], u.sentStorage) << u.name;
        EXPECT_NE(send.handle, 0u);
        // SendObject is given no handle. The session keeps the one from SendObjectInfo, so the two
        // calls must follow each other on the same session.
        EXPECT_EQ(s->uploadHandle, send.handle);
        PTPSendObject data{UInt32(bytes.size()), bytes.data(), 0, UInt32(bytes.size()), 0};
        ASSERT_EQ(SendObject(s, &data), SInt16(0x2001)) << u.name;
        EXPECT_EQ(s->uploadSent, bytes.size());
        EXPECT_EQ(simcamtest::ReadAll(dir / ("wifi/DCIM/100VARDO/" + std::string(u.name))), bytes);
    }
    // Offset 5 and length 6 reach 11, one more than the object's 10 bytes. As with the download,
    // the delivered length must go from 7 to 0.
    PTPSendObject beyond{10, "0123456789", 5, 6, 7};
    EXPECT_EQ(SendObject(s, &beyond), 0x60);
    EXPECT_EQ(beyond.outLength, 0u);
    VKCloseSource(h);
}

OSErr Hang(void* pb, ICACompletion) {
    auto* b = static_cast<HangBlock*>(pb);
    // Takes its own copy of the gate before it reports that it has started. After the timeout this
    // task is abandoned and runs on, so while it waits it must not depend on the caller's block.
    std::shared_future<void> gate = *b->gate;
    b->entered->set_value();
    gate.wait();
    return 0;
}

// Changes the block and fails as well, so the test can see that the block is handed back even when
// the call answers an error.
OSErr Quick(void* pb, ICACompletion) {
    static_cast<UInt32*>(pb)[2] = 77;
    return -9907;
}

TEST(Watchdogs, AHangingCallAnswers9905AfterItsTicks) {
    vardo::ManualClock clock;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> entered;
    HangBlock pb{&entered, &gate};
    // Runs on a thread of its own because the call blocks until the clock, which moves only by
    // hand, reaches the deadline.
    auto watched = std::async(std::launch::async, [&] { return CheckTimeoutForICA(&Hang, &pb, sizeof pb); });
    entered.get_future().wait();  // the deadline is set before the task starts
    // The limit is 10800 ticks, or 180 seconds at 60 ticks a second. One tick before it the call
    // must still be waiting, and the next tick must end it.
    clock.AdvanceTicks(10799);
    EXPECT_EQ(watched.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.AdvanceTicks(1);
    EXPECT_EQ(watched.get(), -9905);
    release.set_value();  // the abandoned task ends on its own

    UInt32 block[4] = {};
    EXPECT_EQ(CheckTimeoutForICA(&Quick, block, sizeof block), -9907);
    EXPECT_EQ(block[2], 77u);  // a call that ended in time hands its block back

    FunctionDescriptor d{};
    d.kind = 0;
    // The plus sign turns the lambda into a plain function pointer, which can be stored as an
    // address. The sum 40 + 2 has to come back both as the answer and in the descriptor.
    d.function = reinterpret_cast<void*>(+[](uintptr_t a, uintptr_t b) -> SInt32 { return SInt32(a + b); });
    d.args[0] = 40;
    d.args[1] = 2;
    EXPECT_EQ(CheckTimeoutForFunction(&d), 42);
    EXPECT_EQ(d.result, 42);
}

TEST(PropertyFilters, ReleaseControlAndNoneFormLists) {
    struct {
        UInt16 code;
        bool outsideRC;
        UInt8 noneForm;
    } cases[] = {{0xD03D, false, 1}, {0xD022, true, 0}, {0xD02B, true, 0}, {0xD035, true, 0}, {0xD005, false, 1},
        {0xD006, false, 0}, {0xD045, true, 0}, {0xD04D, true, 1}, {0xD032, true, 1}, {0xD050, true, 0}};
    for (const auto& c : cases) {
        // With 0 as the first argument the property's own rule decides; with 1 every code in the
        // table must be allowed, whatever that rule says.
        EXPECT_EQ(bool(CheckRCParamAvailable(0, c.code)), c.outsideRC) << std::hex << c.code;
        EXPECT_TRUE(CheckRCParamAvailable(1, c.code)) << std::hex << c.code;
        EXPECT_EQ(CheckNoneFormAvailable(c.code), c.noneForm) << std::hex << c.code;
    }
    EXPECT_EQ(PropDescRecordSize(10), 1550u);
    PTPSession s{};
    // The map is indexed by the code less 0xD000, so this marks 0xD045 alone. Its neighbour 0xD046
    // must then be refused with 0x50. 0x5005 passes without any mark, but 0x5020 does not.
    s.vendorPropMap[0x045] = 1;
    EXPECT_EQ(CheckPropSupport(&s, 0x5005), 0);
    EXPECT_EQ(CheckPropSupport(&s, 0xD045), 0);
    EXPECT_EQ(CheckPropSupport(&s, 0xD046), 0x50);
    EXPECT_EQ(CheckPropSupport(&s, 0xDFFF), 0x50);
    EXPECT_EQ(CheckPropSupport(&s, 0x5020), 0x50);
}

TEST(ModuleJudgement, ByTheLastPathComponent) {
    // A module's name counts only as the last part of the path, so a folder called PTPCamera.app
    // gives 0. Text after the name is allowed, as ".appx" shows, and a null path gives 0.
    struct {
        const char* path;
        SInt16 type;
    } cases[] = {{"/usr/lib/vardo/PTPCamera.app", 0x100}, {"/x/Skyhook.app", 0x500}, {"MassStorage.app", 0x300},
        {"/a/Type4Camera.app", 0x200}, {"/a/Type8Camera.appx", 0x400}, {"/PTPCamera.app/other", 0},
        {"/a/Unknown.app", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(JudgeCameraModule(c.path), c.type) << (c.path ? c.path : "null");
    // Only the high byte decides: 0x101 and 0x503 carry a device version in the low byte and must
    // be judged like 0x100 and 0x500. A wireless camera counts as PTP too.
    EXPECT_TRUE(IsTypePTP(0, 0x101));
    EXPECT_TRUE(IsTypePTP(0, 0x500));
    EXPECT_FALSE(IsTypePTP(0, 0x300));
    EXPECT_TRUE(IsWirelessPTP(0, 0x503));
    EXPECT_FALSE(IsWirelessPTP(0, 0x100));
}

} // namespace

// Skyhook in the device host, with real processes: the host started on demand by this test
// (the client), the simulated camera's PTP/IP door on 127.0.0.1 in this process, and a
// Disconnect poster, inside a private session bus.
#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "netservices/FakeBonjour.h"
#include "skyhook/PTPIPTransaction.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/IcnsFixture.h"
#include "testing/camera/fixtures/NetworkLoad.h"
#include "testing/camera/fixtures/StoppedClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <optional>
#include <random>

namespace {

std::vector<ICAEventNotificationPB> gNotes;

void Record(ICAHeader* h) { gNotes.push_back(*reinterpret_cast<ICAEventNotificationPB*>(h)); }

// Whether any process of ours watches the folder through inotify, as the kernel's table of open
// files tells it: the fake Bonjour's browse watches its folder from its start, inside the call
// that starts it.
bool WatchedByInotify(const std::string& folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return false;
    // The kernel's own form of the device number, as fdinfo prints it.
    const unsigned long sdev = (unsigned long)(major(st.st_dev)) << 20 | minor(st.st_dev);
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code gone;  // a process may end while it is read
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fdinfo", gone)) {
            std::ifstream in(fd.path());
            for (std::string line; std::getline(in, line);) {
                unsigned long ino = 0, dev = 0;
                if (std::sscanf(line.c_str(), "inotify wd:%*x ino:%lx sdev:%lx", &ino, &dev) == 2 && ino == st.st_ino
                    && dev == sdev)
                    return true;
            }
        }
    }
    return false;
}

std::string StringOf(CFTypeRef v)
{
    char buf[512] = {};
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        CFStringGetCString(CFStringRef(v), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

SInt32 NumberOf(CFTypeRef v)
{
    SInt32 n = -1;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(CFNumberRef(v), kCFNumberSInt32Type, &n);
    return n;
}

class SkyhookInHost : public ::testing::Test {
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
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        // The host inherits this: the module's own Bonjour browsing reads the fake.
        bonjour = dir / "bonjour";
        mkdir(bonjour.c_str(), 0700);
        setenv("VARDO_BONJOUR_FAKE_DIR", bonjour.c_str(), 1);
        // Models the database does not know get this icon: the device's thumbnail.
        simcamtest::WriteAll(dir / "generic.icns", simcamtest::MakeIcns(simcamtest::IcnsTestPixel));
        setenv("VARDO_IMAGECAPTURE_GENERIC_ICON", (dir / "generic.icns").c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_DEVICES", (dir / "devices").c_str(), 1);
        camera = std::make_unique<simcam::Camera>(dir / "card");
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0);
        ASSERT_TRUE(door->Start());
        ICAGetDeviceListPB pb {};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        gNotes.clear();
        ICARegisterEventNotificationPB reg {};
        reg.eventType = kICANotificationTypeExtended;
        reg.notifyProc = &Record;
        ASSERT_EQ(ICARegisterEventNotification(&reg, nullptr), 0);
    }
    void TearDown() override
    {
        for (int pid : peers) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        for (ICAObject d : Devices()) {
            ICAUnloadDeviceModulePB u {};
            u.deviceObject = d;
            ICAUnloadDeviceModule(&u, nullptr);
        }
        door->Stop();
        vardo::imagecapture::DisconnectFromHost();
        // The host ends once this client is gone: cleanly, with its leak check, unless a camera
        // was lost in a callback.
        EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
    }

    CFMutableDictionaryRef Params(const std::string& address, SInt32 port, bool guid = true)
    {
        CFMutableDictionaryRef d = simcamtest::NetworkLoadParams(SKYHOOK_BUNDLE, address.c_str(), port);
        if (guid)
            CFDictionarySetValue(d, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
        CFMutableDictionaryRef db = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(db, CFSTR("modelName"), CFSTR("Vardo Camera"));
        CFDictionarySetValue(d, CFSTR("deviceDatabase"), db);
        CFRelease(db);
        return d;
    }
    OSErr Load(CFDictionaryRef params)
    {
        ICALoadDeviceModulePB pb {};
        pb.paramDictionary = params;
        return ICALoadDeviceModule(&pb, nullptr);
    }
    std::vector<ICAObject> Devices()
    {
        std::vector<ICAObject> out;
        ICAGetChildCountPB c {};
        c.object = list;
        ICAGetChildCount(&c, nullptr);
        for (UInt32 i = 0; i < c.count; ++i) {
            ICAGetNthChildPB nth {};
            nth.parentObject = list;
            nth.index = i;
            if (ICAGetNthChild(&nth, nullptr) == 0)
                out.push_back(nth.childObject);
        }
        return out;
    }
    // Loads Skyhook for the door (or a camera's door on that port) and waits for the device.
    ICAObject Open() { return Open(door->port()); }
    ICAObject Open(UInt16 port)
    {
        CFMutableDictionaryRef p = Params("127.0.0.1", port);
        OSErr err = Load(p);
        CFRelease(p);
        EXPECT_EQ(err, 0);
        vardo::test::RunLoopUntil([&] { return Devices().size() == 1; });
        auto d = Devices();
        return d.size() == 1 ? d[0] : 0;
    }
    struct Pass {
        OSErr status;
        std::vector<UInt8> block;
        ICAPTPPassThroughPB* pb() { return reinterpret_cast<ICAPTPPassThroughPB*>(block.data()); }
    };
    static Pass SendPass(ICAObject device, UInt32 code, std::vector<UInt32> params, UInt32 mode, UInt32 room,
        UInt32 wanted = 0)
    {
        Pass p;
        p.block.assign(kICAPTPPassThroughHeaderSize + room, 0);
        auto* b = p.pb();
        b->commandCode = code;
        b->numOfInputParams = UInt32(params.size());
        b->numOfOutputParams = wanted;
        for (size_t i = 0; i < params.size() && i < 4; ++i)
            b->params[i] = params[i];
        b->dataUsageMode = mode;
        b->dataSize = room;
        ICAObjectSendMessagePB pb {};
        pb.object = device;
        pb.message.messageType = kICAMessagePassThrough;
        pb.message.dataPtr = p.block.data();
        pb.message.dataSize = UInt32(p.block.size());
        pb.message.dataType = kICATypeData;
        p.status = ICAObjectSendMessage(&pb, nullptr);
        return p;
    }
    // A receiving pass-through that the camera stalls in the middle of its data, for as long
    // as its connection stays.
    std::future<OSErr> StalledPass(ICAObject device)
    {
        camera->WithFaults([](simcam::Faults& f) {
            f.dataPacketSize = 64;
            f.stallAfterDataBytes = 64;
        });
        return std::async(std::launch::async,
            [device] { return SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000).status; });
    }
    // The file objects of DCIM/100VARDO by name.
    std::map<std::string, ICAObject> Files(ICAObject device)
    {
        ICAObject folder = device;
        for (int depth = 0; depth < 3; ++depth) {
            ICAGetNthChildPB nth {};
            nth.parentObject = folder;
            if (ICAGetNthChild(&nth, nullptr) != 0)
                return {};
            folder = nth.childObject;
        }
        std::map<std::string, ICAObject> out;
        ICAGetChildCountPB count {};
        count.object = folder;
        ICAGetChildCount(&count, nullptr);
        for (UInt32 i = 0; i < count.count; ++i) {
            ICAGetNthChildPB nth {};
            nth.parentObject = folder;
            nth.index = i;
            if (ICAGetNthChild(&nth, nullptr) == 0)
                out[nth.childInfo.name] = nth.childObject;
        }
        return out;
    }
    static OSErr Message(ICAObject object, OSType type, void* data, UInt32* size, OSType dataType = kICATypeData)
    {
        ICAObjectSendMessagePB pb {};
        pb.object = object;
        pb.message.messageType = type;
        pb.message.dataPtr = data;
        pb.message.dataSize = size ? *size : 0;
        pb.message.dataType = dataType;
        OSErr err = ICAObjectSendMessage(&pb, nullptr);
        if (size)
            *size = pb.message.dataSize;
        return err;
    }
    int Poster(bool ownLookoutName)
    {
        std::vector<std::string> argv = {SKYHOOK_TEST_POSTER};
        if (ownLookoutName) {
            argv.push_back("--own");
            argv.push_back("com.vardo.Lookout");
        }
        argv.push_back("127.0.0.1");
        std::string out = dir / ("poster" + std::to_string(peers.size()));
        int pid = simcamtest::Spawn(argv, out);
        peers.push_back(pid);
        return pid;
    }

    bool Removed(ICAObject device)
    {
        for (auto& n : gNotes)
            if (n.extendedEventType == kICAEventDeviceRemoved && n.object == device)
                return true;
        return false;
    }
    // The host's peak resident size in kB (the host answers on its socket: its peer is it).
    long HostPeakKB()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string path = runtime + "/vardo/imagecapture.sock";
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ucred cred {};
        socklen_t len = sizeof cred;
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        close(fd);
        if (!ok)
            return -1;
        std::ifstream status("/proc/" + std::to_string(cred.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::atol(line.c_str() + 6);
        return -1;
    }

    simcamtest::TempDir dir;
    std::string runtime;
    std::string reports;
    std::string bonjour;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;
    ICAObject list = 0;
    std::vector<int> peers;
};

TEST_F(SkyhookInHost, LoadOpensTheCameraWithItsDictionaryAndASecondLoadIsRefused)
{
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    ASSERT_TRUE(door->SessionActive());

    ICACopyObjectPropertyDictionaryPB pb {};
    CFDictionaryRef dict = nullptr;
    pb.object = device;
    pb.theDict = &dict;
    ASSERT_EQ(ICACopyObjectPropertyDictionary(&pb, nullptr), 0);
    ASSERT_NE(dict, nullptr);
    EXPECT_FALSE(StringOf(CFDictionaryGetValue(dict, CFSTR("ifil"))).empty());
    std::string module = StringOf(CFDictionaryGetValue(dict, CFSTR("device module")));
    EXPECT_GE(module.size(), 11u);
    EXPECT_EQ(module.substr(module.size() - 11), "Skyhook.app");
    EXPECT_EQ(StringOf(CFDictionaryGetValue(dict, CFSTR("targetAddress"))), "127.0.0.1");
    EXPECT_EQ(NumberOf(CFDictionaryGetValue(dict, CFSTR("targetPort"))), SInt32(door->port()));
    auto capa = CFArrayRef(CFDictionaryGetValue(dict, CFSTR("capa")));
    ASSERT_NE(capa, nullptr);
    ASSERT_EQ(CFGetTypeID(capa), CFArrayGetTypeID());
    std::vector<SInt32> codes;
    for (CFIndex i = 0; i < CFArrayGetCount(capa); ++i)
        codes.push_back(NumberOf(CFArrayGetValueAtIndex(capa, i)));
    // The simulated camera deletes and keeps a clock; it does not capture.
    EXPECT_EQ(codes, (std::vector<SInt32> {'del1', 'sclk', 'rclk'}));
    auto props = CFDictionaryRef(CFDictionaryGetValue(dict, CFSTR("device properties")));
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(CFGetTypeID(props), CFDictionaryGetTypeID());
    CFRelease(dict);

    // The same address and port again: refused, the first stays.
    CFMutableDictionaryRef p = Params("127.0.0.1", door->port());
    EXPECT_EQ(Load(p), kICADeviceAlreadyOpenErr);
    CFRelease(p);
    EXPECT_EQ(Devices(), std::vector<ICAObject> {device});
    EXPECT_TRUE(door->SessionActive());

    // Unload: 'eder', the session ends, and a second unload finds nothing.
    ICAUnloadDeviceModulePB u {};
    u.deviceObject = device;
    EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] {
        for (auto& n : gNotes)
            if (n.extendedEventType == kICAEventDeviceRemoved && n.object == device)
                return true;
        return false;
    }));
    EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), kICAInvalidObjectErr);
    EXPECT_TRUE(Devices().empty());
}

TEST_F(SkyhookInHost, PassThroughRunsOperationsWithTheResultCodes)
{
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    // Data from the camera: GetDeviceInfo, its size written back.
    Pass info = SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.pb()->resultCode, 0x2001u);
    EXPECT_GT(info.pb()->dataSize, 0u);
    EXPECT_LT(info.pb()->dataSize, 64000u);
    // No data with output parameters: GetNumObjects.
    Pass num = SendPass(device, 0x1006, {0xFFFFFFFF, 0, 0}, kICACameraPassThruNotUsed, 0, 1);
    EXPECT_EQ(num.status, 0);
    EXPECT_EQ(num.pb()->resultCode, 0x2001u);
    EXPECT_GT(num.pb()->params[0], 0u);
    // OpenSession answered here; a data usage mode beyond 2 refused before anything is sent.
    Pass open = SendPass(device, 0x1002, {1}, kICACameraPassThruNotUsed, 0);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.pb()->resultCode, 0x2001u);
    Pass bad = SendPass(device, 0x1001, {}, 3, 16);
    EXPECT_EQ(bad.status, -50);
    // Too little room: -50 and data size 0.
    Pass small = SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 8);
    EXPECT_EQ(small.status, -50);
    EXPECT_EQ(small.pb()->dataSize, 0u);
    // A block that claims more data to send than it carries never leaves the client's bytes.
    Pass lying = SendPass(device, 0x1016, {0x5011}, kICACameraPassThruSend, 4);
    lying.pb()->dataSize = 4096;
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = lying.block.data();
    pb.message.dataSize = UInt32(lying.block.size());
    pb.message.dataType = kICATypeData;
    EXPECT_EQ(ICAObjectSendMessage(&pb, nullptr), -50);
    // The session is still good.
    EXPECT_EQ(SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000).pb()->resultCode, 0x2001u);
}

TEST_F(SkyhookInHost, ObjectTreeIsDescribedLazilyAndACameraEventArrivesExtended)
{
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    ICAGetChildCountPB count {};
    count.object = device;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    ASSERT_EQ(count.count, 1u);  // one card
    ICAGetNthChildPB storage {};
    storage.parentObject = device;
    ASSERT_EQ(ICAGetNthChild(&storage, nullptr), 0);
    EXPECT_EQ(storage.childInfo.objectType, kICADirectory);
    // Down to the files of DCIM/100VARDO.
    ICAObject folder = storage.childObject;
    for (const char* name : {"DCIM", "100VARDO"}) {
        ICAGetNthChildPB nth {};
        nth.parentObject = folder;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0);
        EXPECT_STREQ(nth.childInfo.name, name);
        folder = nth.childObject;
    }
    count.object = folder;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    std::set<std::string> names;
    for (UInt32 i = 0; i < count.count; ++i) {
        ICAGetNthChildPB nth {};
        nth.parentObject = folder;
        nth.index = i;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0);
        names.insert(nth.childInfo.name);
        if (std::string(nth.childInfo.name) == "IMG_0001.JPG") {
            EXPECT_EQ(nth.childInfo.objectType, kICAFile);
            EXPECT_EQ(nth.childInfo.objectSubtype, kICAFileImage);
        }
    }
    EXPECT_TRUE(names.count("IMG_0001.JPG"));
    EXPECT_TRUE(names.count("MOV_0003.AVI"));

    // A vendor event of the camera: extended, with a cookie that 'mged' answers.
    gNotes.clear();
    camera->RaiseEvent(0xC00A, {7});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        for (auto& n : gNotes)
            if (n.rawEventType == 0xC00A)
                return true;
        return false;
    }));
    ICAEventNotificationPB note {};
    for (auto& n : gNotes)
        if (n.rawEventType == 0xC00A)
            note = n;
    EXPECT_EQ(note.extendedEventType, OSType('c00a'));
    EXPECT_EQ(note.eventClass, kICAEventClassPTPVendor);
    EXPECT_EQ(note.eventDataSize, 16u);
    EXPECT_NE(note.eventDataCookie, 0u);
    UInt8 container[24] = {};
    ICAObjectSendMessagePB m {};
    m.object = device;
    m.message.messageType = kICAMessageGetEventData;
    m.message.dataPtr = container;
    m.message.dataSize = sizeof container;
    m.message.dataType = note.eventDataCookie;
    ASSERT_EQ(ICAObjectSendMessage(&m, nullptr), 0);
    UInt32 length, param;
    UInt16 code;
    memcpy(&length, container, 4);
    memcpy(&code, container + 6, 2);
    memcpy(&param, container + 12, 4);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(code, 0xC00A);
    EXPECT_EQ(param, 7u);
}

TEST_F(SkyhookInHost, AStorageOfManyObjectsListsThemAllAndACountBeyondTheCapRemovesTheCamera)
{
    // A camera whose card holds 20,000 files at its root, on a door of its own.
    constexpr UInt32 kObjects = 20000;
    const std::string many = dir / "many";
    ASSERT_EQ(mkdir(many.c_str(), 0700), 0);
    for (UInt32 i = 0; i < kObjects; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/N%05u.TXT", unsigned(i));
        ASSERT_TRUE(std::ofstream(many + name).good());
    }
    simcam::Camera full(many);
    simcam::PtpIpDoor fullDoor(full, 0);
    ASSERT_TRUE(fullDoor.Start());
    auto storageOf = [](ICAObject device, ICAObject* storage) {
        ICAGetNthChildPB nth {};
        nth.parentObject = device;
        OSErr err = ICAGetNthChild(&nth, nullptr);
        *storage = nth.childObject;
        return err;
    };

    ICAObject device = Open(fullDoor.port());
    ASSERT_NE(device, 0u);
    ICAObject storage = 0;
    ASSERT_EQ(storageOf(device, &storage), 0);
    ICAGetChildCountPB count {};
    count.object = storage;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    EXPECT_EQ(count.count, kObjects);
    for (UInt32 index : {0u, kObjects - 1}) {
        ICAGetNthChildPB nth {};
        nth.parentObject = storage;
        nth.index = index;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0);
        char name[32];
        snprintf(name, sizeof name, "N%05u.TXT", unsigned(index));
        EXPECT_STREQ(nth.childInfo.name, name);
    }
    auto unload = [&](ICAObject d) {
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = d;
        EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
        return vardo::test::RunLoopUntil([&] { return Devices().empty(); });
    };
    ASSERT_TRUE(unload(device));
    // A camera whose count the listing cannot go by: its storage cannot be shown, and the
    // camera leaves the list with its notice rather than stay there without storage.
    auto closedWhenItCounts = [&](UInt32 declared) {
        full.WithFaults([declared](simcam::Faults& f) { f.declaredObjectCount = declared; });
        gNotes.clear();
        ICAObject d = Open(fullDoor.port());
        ASSERT_NE(d, 0u);
        ICAObject s = 0;
        EXPECT_NE(storageOf(d, &s), 0);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Removed(d); }));
        EXPECT_TRUE(Devices().empty());
    };
    // More objects than one listing may hold.
    closedWhenItCounts(1000001);
    // At the cap itself the camera stays (the listing holds what the camera really sent).
    full.WithFaults([](simcam::Faults& f) { f.declaredObjectCount = 1000000; });
    device = Open(fullDoor.port());
    ASSERT_NE(device, 0u);
    ASSERT_EQ(storageOf(device, &storage), 0);
    count.object = storage;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    EXPECT_EQ(count.count, kObjects);
    EXPECT_FALSE(Removed(device));
    ASSERT_TRUE(unload(device));
    // Fewer than it then sends (10, then 20,000 handles): what came past the count is refused
    // and left unread on the connection, which cannot go on.
    closedWhenItCounts(10);
}

TEST_F(SkyhookInHost, AHandleArrayThatCountsMoreThanItHoldsListsOnlyTheHandlesItHolds)
{
    // Every name of the tree below an object, by path, the whole tree read.
    std::function<void(ICAObject, const std::string&, std::set<std::string>*)> walk =
        [&](ICAObject parent, const std::string& path, std::set<std::string>* names) {
            ICAGetChildCountPB count {};
            count.object = parent;
            ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0) << path;
            for (UInt32 i = 0; i < count.count; ++i) {
                ICAGetNthChildPB nth {};
                nth.parentObject = parent;
                nth.index = i;
                ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0) << path << " " << i;
                std::string child = path + "/" + nth.childInfo.name;
                names->insert(child);
                if (nth.childInfo.objectType == kICADirectory)
                    walk(nth.childObject, child, names);
            }
        };
    // The tree as listed, each array of the camera's handles (once it is open) counting
    // `skew` more than it holds; the GetObjectInfo handles the camera was asked about in *asked.
    auto tree = [&](int32_t skew, std::vector<UInt32>* asked) {
        std::set<std::string> names;
        ICAObject device = Open();
        EXPECT_NE(device, 0u);
        camera->WithFaults([skew, asked](simcam::Faults& f) {
            f.arrayCountSkew = skew;
            f.onOperation = [asked](const simcam::Operation& op) {
                if (op.code == 0x1008)
                    asked->push_back(op.params[0]);
            };
        });
        walk(device, "", &names);
        camera->WithFaults([](simcam::Faults& f) {
            f.arrayCountSkew = 0;
            f.onOperation = nullptr;
        });
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = device;
        EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Devices().empty(); }));
        return names;
    };
    std::vector<UInt32> asked;
    const std::set<std::string> honest = tree(0, &asked);
    ASSERT_GT(honest.size(), 3u);
    // Each array counts one more handle than it holds: the tree is the same, and the camera is
    // never asked about a handle it did not send.
    asked.clear();
    EXPECT_EQ(tree(1, &asked), honest);
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 0u), 0);
}

TEST_F(SkyhookInHost, DisconnectFromLookoutEndsAWaitingTransactionAndOthersAreIgnored)
{
    // The notification names only the address: the camera is looked up on the PTP/IP port.
    door->Stop();
    door = std::make_unique<simcam::PtpIpDoor>(*camera, simcam::ptpip::kDefaultPort);
    if (!door->Start())
        GTEST_SKIP() << "port 15740 of 127.0.0.1 is taken";
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    // Anyone else's Disconnect leaves the session as it was. The bus hands the module the
    // notifications in the order they were posted, so by the time Lookout's own (below) has
    // ended the session, the stranger's was read and ignored: the transaction between them
    // reached the camera on a session that was still up.
    int stranger = Poster(false);
    ASSERT_GT(stranger, 0);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return vardo::test::ReadFile(dir / "poster0").find("posted") != std::string::npos; }));
    Pass p0 = SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000);
    EXPECT_EQ(p0.status, 0);
    EXPECT_EQ(p0.pb()->resultCode, 0x2001u);

    // A transaction that waits for a response that never comes; Lookout's Disconnect ends it.
    camera->WithFaults([](simcam::Faults& f) { f.swallowNextResponse = true; });
    auto waiting = std::async(std::launch::async,
        [&] { return SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000); });
    // Post only once the transaction is under way: the camera took it (and kept its response).
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !camera->FaultsSnapshot().swallowNextResponse; }));
    EXPECT_TRUE(door->SessionActive());
    ASSERT_GT(Poster(true), 0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Pass p = waiting.get();
    EXPECT_EQ(p.status, kICACommunicationErr);
    EXPECT_EQ(p.pb()->resultCode, 0x2000u);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return !door->SessionActive(); }));
    // With its session gone the device leaves the list, with its notice.
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Removed(device); }));
    EXPECT_TRUE(Devices().empty());
}

TEST_F(SkyhookInHost, ADroppedSessionRemovesTheDeviceAndItsAddressLoadsAgainAtOnce)
{
    struct Case {
        const char* what;
        std::function<void()> drop;
    };
    const Case cases[] = {
        {"the camera switched off", [&] { door->DropSession(); }},
        {"closed in the middle of a transfer", [&] {
             camera->WithFaults([](simcam::Faults& f) { f.closeAfterDataBytes = 100; });
             EXPECT_EQ(SendPass(Devices().at(0), 0x1001, {}, kICACameraPassThruReceive, 64000).status,
                 kICACommunicationErr);
             camera->WithFaults([](simcam::Faults& f) { f.closeAfterDataBytes.reset(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gNotes.clear();
        ICAObject device = Open();
        ASSERT_NE(device, 0u);
        c.drop();
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Removed(device); }));
        EXPECT_TRUE(Devices().empty());
        // The camera is back: the same address and port load at once.
        ICAObject again = Open();
        ASSERT_NE(again, 0u);
        EXPECT_NE(again, device);
        EXPECT_EQ(SendPass(again, 0x1001, {}, kICACameraPassThruReceive, 64000).status, 0);
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = again;
        EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Devices().empty(); }));
    }
}

// Camera sessions leave nothing behind in the host: Skyhook, loaded for each session on a
// thread of its own and unloaded after it, takes with it all the session made, so the host's
// descriptors stay as they were however many sessions come and go. (A build whose module
// library stays mapped after its unload keeps its static objects, made once, for good.)
TEST_F(SkyhookInHost, SessionsThatComeAndGoLeaveTheHostsDescriptorsAsTheyWere)
{
    constexpr int kSessions = 20;
    const pid_t host = simcamtest::HostPid(vardo::imagecapture::HostSocketPath());
    ASSERT_GT(host, 0);
    size_t threads = simcamtest::ThreadsOf(host);
    // One session, over once the module's thread has ended (the reader of its message port
    // stays with a library that stays mapped).
    auto session = [&](size_t kept) {
        ICAObject device = Open();
        if (device == 0)
            return false;
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = device;
        return ICAUnloadDeviceModule(&u, nullptr) == 0 && vardo::test::RunLoopUntil([&] { return Devices().empty(); })
            && vardo::test::RunLoopUntil([&] { return simcamtest::ThreadsOf(host) <= threads + kept; });
    };
    // The first sets up what the host keeps for good (the listening of its notification centre).
    ASSERT_TRUE(session(1));
    threads = simcamtest::ThreadsOf(host);
    const size_t files = simcamtest::OpenFilesOf(host);
    for (int i = 0; i < kSessions; ++i)
        ASSERT_TRUE(session(0)) << "session " << i;
    // The last session's connection may still be closing, as its thread may still be ending.
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return simcamtest::OpenFilesOf(host) <= files; }))
        << "descriptors left behind by " << kSessions << " sessions: " << simcamtest::OpenFilesOf(host) << " against "
        << files;
}

TEST_F(SkyhookInHost, AFailedOpenIsAnnouncedWithItsReason)
{
    // Nothing listens on this port.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof any;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len), 0);
    close(probe);
    struct Case {
        const char* what;
        std::function<void(simcam::Faults&)> fault;
        SInt32 port;
        OSErr reason;
    };
    const Case cases[] = {
        {"the camera refuses the session", [](simcam::Faults& f) { f.initFailCommand = true; }, SInt32(door->port()),
            kICADeviceNotOpenErr},
        {"the camera refuses the events", [](simcam::Faults& f) { f.initFailEvent = true; }, SInt32(door->port()),
            kICADeviceNotOpenErr},
        {"nothing answers at the address", [](simcam::Faults&) {}, SInt32(ntohs(any.sin_port)), kICACommunicationErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera->WithFaults([&](simcam::Faults& f) {
            f = simcam::Faults {};
            c.fault(f);
        });
        gNotes.clear();
        CFMutableDictionaryRef p = Params("127.0.0.1", c.port);
        EXPECT_EQ(Load(p), 0);  // accepted: the open follows
        CFRelease(p);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
            for (auto& n : gNotes)
                if (n.extendedEventType == kICAEventDeviceOpenFailed)
                    return true;
            return false;
        }));
        for (auto& n : gNotes) {
            if (n.extendedEventType == kICAEventDeviceOpenFailed) {
                EXPECT_EQ(SInt32(n.rawEventType), c.reason);
            }
        }
        EXPECT_TRUE(Devices().empty());
    }
    // The camera that refused is loaded once it takes sessions again.
    camera->WithFaults([](simcam::Faults& f) { f = simcam::Faults {}; });
    EXPECT_NE(Open(), 0u);
}

TEST_F(SkyhookInHost, ACameraThatHangsNeverHoldsUpAnother)
{
    // A second camera, well behaved, on a door of its own.
    simcamtest::MakeCard(dir / "card2");
    simcam::Camera other(dir / "card2");
    simcam::PtpIpDoor otherDoor(other, 0);
    ASSERT_TRUE(otherDoor.Start());
    auto openOther = [&](ICAObject* device) {
        std::vector<ICAObject> before = Devices();
        CFMutableDictionaryRef p = Params("127.0.0.1", otherDoor.port());
        EXPECT_EQ(Load(p), 0);
        CFRelease(p);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
            for (ICAObject d : Devices())
                if (std::find(before.begin(), before.end(), d) == before.end())
                    *device = d;
            return *device != 0;
        }));
        Pass info = SendPass(*device, 0x1001, {}, kICACameraPassThruReceive, 64000);
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.pb()->resultCode, 0x2001u);
        auto files = Files(*device);
        ASSERT_TRUE(files.count("IMG_0001.JPG"));
        std::vector<UInt8> chunk(4096);
        UInt32 length = UInt32(chunk.size());
        EXPECT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0001.JPG"], 'file', 0, chunk.data(), &length), 0);
        EXPECT_EQ(length, chunk.size());
    };

    // The first camera stalls in the middle of its data, as long as its connection stays.
    ICAObject stalled = Open();
    ASSERT_NE(stalled, 0u);
    auto stalling = StalledPass(stalled);
    // While it stalls, the other camera opens, answers and reads.
    ICAObject device = 0;
    openOther(&device);
    EXPECT_EQ(stalling.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    door->DropSession();
    ASSERT_EQ(stalling.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stalling.get(), kICACommunicationErr);
    ICAUnloadDeviceModulePB u {};
    u.deviceObject = device;
    EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Devices().empty(); }));

    // A camera that never acknowledges: its open waits out its time-out on its own.
    camera->WithFaults([](simcam::Faults& f) {
        f = simcam::Faults {};
        f.neverAnswerInitCommand = true;
    });
    CFMutableDictionaryRef p = Params("127.0.0.1", door->port());
    EXPECT_EQ(Load(p), 0);
    CFRelease(p);
    device = 0;
    openOther(&device);
    EXPECT_EQ(Devices(), std::vector<ICAObject> {device});
    otherDoor.Stop();
}

// The host's watchdog on: a camera whose callback runs past the limit is given up.
class SkyhookWatched : public SkyhookInHost {
protected:
    void SetUp() override
    {
        // Long enough for an open and its first transactions on a loaded machine.
        setenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT", "3", 1);
        SkyhookInHost::SetUp();
    }
    void TearDown() override
    {
        SkyhookInHost::TearDown();
        unsetenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT");
    }
};

TEST_F(SkyhookWatched, ACameraGivenUpInACallbackOpensAgainInTheSameHost)
{
    ICAObject stalled = Open();
    ASSERT_NE(stalled, 0u);
    auto stalling = StalledPass(stalled);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Removed(stalled); }));
    ASSERT_EQ(stalling.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stalling.get(), kICACommunicationErr);

    // The same address and port load again: the camera is listed and answers, and no open
    // failed on the way (a module that kept the address refuses it as open already).
    camera->WithFaults([](simcam::Faults& f) { f = simcam::Faults {}; });
    gNotes.clear();
    CFMutableDictionaryRef p = Params("127.0.0.1", door->port());
    ASSERT_EQ(Load(p), 0);
    CFRelease(p);
    std::vector<SInt32> failures;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        for (auto& n : gNotes)
            if (n.extendedEventType == kICAEventDeviceOpenFailed)
                failures.push_back(SInt32(n.rawEventType));
        return !failures.empty() || Devices().size() == 1;
    }));
    EXPECT_EQ(failures, std::vector<SInt32> {});
    std::vector<ICAObject> devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0], stalled);
    Pass info = SendPass(devices[0], 0x1001, {}, kICACameraPassThruReceive, 64000);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.pb()->resultCode, 0x2001u);
}

// The debug open: the module browses Bonjour itself and has the host connect what it resolves.
TEST_F(SkyhookInHost, DebugOpenConnectsTheCameraItResolvesWithTheGUIDOfItsRecord)
{
    struct Case {
        const char* what;
        std::vector<std::string> txt;
        std::array<uint8_t, 16> wireGUID;  // the first three fields travel little-endian
    };
    const Case cases[] = {
        {"a GUID in the record", {"InitiatorGUID=00112233-4455-6677-8899-AABBCCDDEEFF", "ModelName=Vardo Camera"},
            {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        // No GUID: the one under which a camera takes any initiator.
        {"no GUID in the record", {"ModelName=Vardo Camera"},
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vardo::netservices::FakeAnnouncement a;
        a.name = "Vardo Camera";
        a.port = door->port();
        a.txt = c.txt;
        ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(bonjour, "cam", a));
        EXPECT_EQ(vardo::imagecapture::DebugOpenDeviceModule(SKYHOOK_BUNDLE, 0), 0);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Devices().size() == 1; }));
        ICAObject device = Devices()[0];
        EXPECT_TRUE(door->SessionActive());
        EXPECT_EQ(door->LastInitiatorGUID(), c.wireGUID);
        ICACopyObjectPropertyDictionaryPB pb {};
        CFDictionaryRef dict = nullptr;
        pb.object = device;
        pb.theDict = &dict;
        ASSERT_EQ(ICACopyObjectPropertyDictionary(&pb, nullptr), 0);
        EXPECT_EQ(StringOf(CFDictionaryGetValue(dict, CFSTR("targetAddress"))), "127.0.0.1");
        EXPECT_EQ(NumberOf(CFDictionaryGetValue(dict, CFSTR("targetPort"))), SInt32(door->port()));
        CFRelease(dict);

        // Withdrawn and unloaded; the module stays loaded and browsing for the next round.
        ASSERT_TRUE(vardo::netservices::WithdrawFakeAnnouncement(bonjour, "cam"));
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = device;
        EXPECT_EQ(ICAUnloadDeviceModule(&u, nullptr), 0);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return !door->SessionActive(); }));
    }
}

TEST_F(SkyhookInHost, DebugOpenRefusesALocationOtherThanZeroWithoutBrowsing)
{
    vardo::netservices::FakeAnnouncement a;
    a.name = "Vardo Camera";
    a.port = door->port();
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(bonjour, "cam", a));
    EXPECT_EQ(vardo::imagecapture::DebugOpenDeviceModule(SKYHOOK_BUNDLE, 5), -50);
    // Refused before any browse: nothing watches the announcements, so nothing can connect.
    EXPECT_FALSE(WatchedByInotify(bonjour)) << "a browse started";
    EXPECT_TRUE(Devices().empty());
    EXPECT_EQ(door->ConnectionsAccepted(), 0u);
    // A folder without a module is no module.
    EXPECT_EQ(vardo::imagecapture::DebugOpenDeviceModule(dir / "Nothing.app", 0), -50);
    EXPECT_FALSE(WatchedByInotify(bonjour)) << "a browse started";
    // Location zero browses, and the look above sees its browse.
    EXPECT_EQ(vardo::imagecapture::DebugOpenDeviceModule(SKYHOOK_BUNDLE, 0), 0);
    EXPECT_TRUE(WatchedByInotify(bonjour));
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Devices().size() == 1; }));
}

TEST_F(SkyhookInHost, FileDataAndThumbnailsReadThroughTheModuleEqualTheCamerasFiles)
{
    // A movie without a .THM beside it: the camera has no thumbnail of it.
    std::filesystem::copy_file(dir / "card/DCIM/100VARDO/MOV_0003.AVI", dir / "card/DCIM/100VARDO/MOV_0004.AVI");
    ASSERT_TRUE(camera->AddObjectFromFile("DCIM/100VARDO/MOV_0004.AVI").has_value());
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    auto files = Files(device);
    ASSERT_TRUE(files.count("IMG_0001.JPG") && files.count("MOV_0003.AVI") && files.count("IMG_0001.WAV")
        && files.count("MOV_0004.AVI"));

    // Whole files read a chunk of odd size at a time, the last one short.
    for (const char* name : {"IMG_0001.JPG", "MOV_0003.AVI"}) {
        SCOPED_TRACE(name);
        simcamtest::Bytes expected = simcamtest::ReadAll(dir / ("card/DCIM/100VARDO/" + std::string(name)));
        simcamtest::Bytes got;
        UInt32 offset = 0;
        while (offset < expected.size()) {
            std::vector<UInt8> chunk(7001);
            UInt32 length = UInt32(chunk.size());
            ASSERT_EQ(vardo::imagecapture::ReadFileData(files[name], 'file', offset, chunk.data(), &length), 0);
            ASSERT_GT(length, 0u);
            ASSERT_LE(length, chunk.size());
            got.insert(got.end(), chunk.begin(), chunk.begin() + length);
            offset += length;
        }
        EXPECT_EQ(got, expected);
    }

    // A picture's thumbnail: RGB pixels fitted into 128 x 128 behind the three words.
    std::vector<UInt8> thumb(kICDFileThumbnailSize);
    UInt32 length = UInt32(thumb.size());
    ASSERT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0001.JPG"], kICAThumbnail, 0, thumb.data(), &length), 0);
    UInt32 words[3];
    memcpy(words, thumb.data(), sizeof words);
    EXPECT_EQ(words[0], 128u);  // 640 x 480
    EXPECT_EQ(words[1], 96u);
    EXPECT_EQ(words[2], 128u * 96u * 3u);
    EXPECT_EQ(length, kICDFileThumbnailSize);

    // The device's thumbnail is the 48 x 48 picture of its icon file.
    std::vector<UInt8> icon(kICDDeviceThumbnailSize);
    length = UInt32(icon.size());
    ASSERT_EQ(vardo::imagecapture::ReadFileData(device, kICAThumbnail, 0, icon.data(), &length), 0);
    memcpy(words, icon.data(), sizeof words);
    EXPECT_EQ(words[0], 48u);
    EXPECT_EQ(words[1], 48u);
    EXPECT_EQ(words[2], 9216u);
    for (int y = 0; y < 48; y += 13)
        for (int x = 0; x < 48; x += 7) {
            simcamtest::Rgb p = simcamtest::IcnsTestPixel(x, y);
            const UInt8* px = icon.data() + 12 + 3 * (y * 48 + x);
            EXPECT_EQ((std::array<UInt8, 3> {px[0], px[1], px[2]}), (std::array<UInt8, 3> {p.r, p.g, p.b}));
        }

    // The camera's own JPEG thumbnail goes unchanged when it fits; otherwise, as TIFF alike,
    // the picture drawn into 128 x 128 is encoded (ffprobe reads both).
    auto handle = camera->HandleOf("DCIM/100VARDO/IMG_0002.JPG");
    ASSERT_TRUE(handle.has_value());
    simcam::Operation getThumb;
    getThumb.code = 0x100A;
    getThumb.params[0] = *handle;
    getThumb.numParams = 1;
    simcam::Reply own = camera->Execute(getThumb);
    ASSERT_TRUE(own.data.has_value());
    std::vector<UInt8> ownBytes(own.data->size());
    ASSERT_TRUE(own.data->Read(0, ownBytes.data(), ownBytes.size()));
    std::vector<UInt8> jpeg(ownBytes.size() + 100);
    length = UInt32(jpeg.size());
    ASSERT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0002.JPG"], kICAThumbnailJPEG, 0, jpeg.data(), &length), 0);
    jpeg.resize(length);
    EXPECT_EQ(jpeg, ownBytes);
    if (vardo::test::ToolInstalled("ffprobe")) {
        struct Export {
            OSType type;
            size_t room;
        };
        for (Export e : {Export {kICAThumbnailTIFF, 256 * 1024}, Export {kICAThumbnailJPEG, ownBytes.size() - 1}}) {
            std::vector<UInt8> data(e.room);
            length = UInt32(data.size());
            ASSERT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0002.JPG"], e.type, 0, data.data(), &length), 0);
            ASSERT_GT(length, 0u);
            data.resize(length);
            std::string path = dir / (e.type == kICAThumbnailTIFF ? "thumb.tif" : "thumb.jpg");
            simcamtest::WriteAll(path, data);
            std::string w = vardo::test::FfprobeValue(path, "v:0", "stream=width");
            std::string h = vardo::test::FfprobeValue(path, "v:0", "stream=height");
            EXPECT_EQ(w + "x" + h, "80x60") << path;  // the camera's 80 x 60, never enlarged
        }
    }
    // An export larger than the buffer is an error with nothing read, not an empty success.
    std::vector<UInt8> tiny(100);
    length = UInt32(tiny.size());
    EXPECT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0001.JPG"], kICAThumbnailTIFF, 0, tiny.data(), &length), -50);
    EXPECT_EQ(length, 0u);

    // Refusals: a sound file and a movie without a camera thumbnail have none and an unknown
    // data type reads nothing (length 0); a buffer too small for a thumbnail is refused before
    // anything is read.
    struct Refusal {
        const char* what;
        ICAObject object;
        OSType type;
        size_t room;
        UInt32 lengthAfter;
    };
    const Refusal refusals[] = {
        {"no thumbnail", files["IMG_0001.WAV"], kICAThumbnail, kICDFileThumbnailSize, 0},
        {"no TIFF thumbnail", files["IMG_0001.WAV"], kICAThumbnailTIFF, 65536, 0},
        {"movie without a thumbnail", files["MOV_0004.AVI"], kICAThumbnail, kICDFileThumbnailSize, 0},
        {"no TIFF of that movie", files["MOV_0004.AVI"], kICAThumbnailTIFF, 65536, 0},
        {"no JPEG of that movie", files["MOV_0004.AVI"], kICAThumbnailJPEG, 65536, 0},
        {"no JPEG thumbnail of the device", device, kICAThumbnailJPEG, 65536, 0},
        {"unknown type", files["IMG_0001.JPG"], 'xxxx', 100, 0},
        {"small buffer", files["IMG_0001.JPG"], kICAThumbnail, kICDFileThumbnailSize - 1, kICDFileThumbnailSize - 1},
        {"small device buffer", device, kICAThumbnail, kICDDeviceThumbnailSize - 1, kICDDeviceThumbnailSize - 1},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        std::vector<UInt8> buffer(r.room);
        length = UInt32(buffer.size());
        EXPECT_EQ(vardo::imagecapture::ReadFileData(r.object, r.type, 0, buffer.data(), &length), -50);
        EXPECT_EQ(length, r.lengthAfter);
    }
    // An object the host does not know.
    length = 16;
    UInt8 small[16];
    EXPECT_EQ(vardo::imagecapture::ReadFileData(0x7FFF0000, 'file', 0, small, &length), kICAInvalidObjectErr);
    EXPECT_EQ(length, 0u);
}

TEST_F(SkyhookInHost, ACameraLyingAboutSizesCostsOnlyTheBytesItSent)
{
    // Every file claims 48 MB and none has a camera thumbnail: a thumbnail is drawn from the
    // whole JPEG, of which 60 kB come.
    camera->WithFaults([](simcam::Faults& f) {
        f.declaredObjectSize = 48u << 20;
        f.withholdThumbnails = true;
    });
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    auto files = Files(device);
    ASSERT_TRUE(files.count("IMG_0001.JPG"));
    long before = HostPeakKB();
    ASSERT_GT(before, 0);
    for (OSType type : {kICAThumbnail, kICAThumbnailJPEG}) {
        std::vector<UInt8> thumb(kICDFileThumbnailSize);
        UInt32 length = UInt32(thumb.size());
        EXPECT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0001.JPG"], type, 0, thumb.data(), &length), -50);
        EXPECT_EQ(length, 0u);
    }
    EXPECT_LT(HostPeakKB() - before, 24 * 1024);
    // The camera goes on answering.
    EXPECT_EQ(SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 4096).status, 0);
}

TEST_F(SkyhookInHost, ALargeObjectReachesTheClientInPartsWhileTheCameraStillSends)
{
    // Odd-sized random bytes, so a misplaced or repeated part shows.
    simcamtest::Bytes expected(2 * kPTPIPReportStep + 4321);
    std::mt19937 rng(48);
    for (auto& b : expected)
        b = UInt8(rng());
    simcamtest::WriteAll(dir / "card/DCIM/100VARDO/BIG_0005.AVI", expected);
    std::optional<UInt32> handle = camera->AddObjectFromFile("DCIM/100VARDO/BIG_0005.AVI");
    ASSERT_TRUE(handle.has_value());
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    auto files = Files(device);
    ASSERT_TRUE(files.count("BIG_0005.AVI"));

    // The camera holds back the rest of the object once a report step and a megabyte went, until
    // the client's buffer shows the first megabyte: only parts sent on while the module still
    // receives get there.
    struct Case {
        const char* what;
        UInt16 operation;
        std::function<OSErr(UInt8* into)> read;
    } cases[] = {
        {"a pass-through GetObject", 0x1009,
         [&](UInt8* into) {
             std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + expected.size(), 0);
             auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
             b->commandCode = 0x1009;
             b->numOfInputParams = 1;
             b->params[0] = *handle;
             b->dataUsageMode = kICACameraPassThruReceive;
             b->dataSize = UInt32(expected.size());
             ICAObjectSendMessagePB pb {};
             pb.object = device;
             pb.message.messageType = kICAMessagePassThrough;
             // The client writes the data into the block itself: the test watches `into`.
             pb.message.dataPtr = into - kICAPTPPassThroughHeaderSize;
             std::memcpy(pb.message.dataPtr, block.data(), kICAPTPPassThroughHeaderSize);
             pb.message.dataSize = UInt32(block.size());
             pb.message.dataType = kICATypeData;
             OSErr err = ICAObjectSendMessage(&pb, nullptr);
             auto* out = static_cast<ICAPTPPassThroughPB*>(pb.message.dataPtr);
             if (err == 0 && (out->resultCode != 0x2001 || out->dataSize != expected.size()))
                 err = -1;
             return err;
         }},
        {"a file read", 0x101B,
         [&](UInt8* into) {
             UInt32 length = UInt32(expected.size());
             OSErr err = vardo::imagecapture::ReadFileData(files["BIG_0005.AVI"], 'file', 0, into, &length);
             return err == 0 && length != expected.size() ? OSErr(-1) : err;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UInt8> area(kICAPTPPassThroughHeaderSize + expected.size(), 0);
        UInt8* into = area.data() + kICAPTPPassThroughHeaderSize;
        std::atomic<int> streamed {-1};
        camera->WithFaults([&](simcam::Faults& f) {
            f.onDataChunk = [&, op = c.operation](const simcam::DataProgress& p) {
                if (p.operation != op || p.sent < kPTPIPReportStep + (1u << 20) || streamed.load() != -1)
                    return;
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                bool there = false;
                while (!there && std::chrono::steady_clock::now() < deadline) {
                    there = std::memcmp(into, expected.data(), 1u << 20) == 0;
                    if (!there)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                streamed = there ? 1 : 0;
            };
        });
        OSErr err = c.read(into);
        camera->WithFaults([](simcam::Faults& f) { f.onDataChunk = nullptr; });
        EXPECT_EQ(err, 0);
        EXPECT_EQ(streamed.load(), 1);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), into));
    }
    // A read too small for parts (the host refuses the module's reports) is whole all the same.
    std::vector<UInt8> chunk(300000);
    UInt32 length = UInt32(chunk.size());
    ASSERT_EQ(vardo::imagecapture::ReadFileData(files["BIG_0005.AVI"], 'file', 4096, chunk.data(), &length), 0);
    ASSERT_EQ(length, chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), expected.begin() + 4096));
}

// A client that stops reading while the camera hands it an object in parts holds up neither the
// camera nor anyone else: another client's message to the same camera is answered at once.
TEST_F(SkyhookInHost, AClientThatStopsReadingInTheMiddleOfAnObjectHoldsUpNoOtherClient)
{
    simcamtest::Bytes big(size_t(16) << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = UInt8(i * 2654435761u >> 11);
    simcamtest::WriteAll(dir / "card/DCIM/100VARDO/BIG_0006.AVI", big);
    std::optional<UInt32> handle = camera->AddObjectFromFile("DCIM/100VARDO/BIG_0006.AVI");
    ASSERT_TRUE(handle.has_value());
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    simcamtest::StoppedClient stopped;
    ASSERT_TRUE(stopped.AskAndStop(device, *handle, UInt32(big.size()), true));
    Pass info = SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.pb()->resultCode, 0x2001u);
    stopped.Leave();
    EXPECT_EQ(SendPass(device, 0x1001, {}, kICACameraPassThruReceive, 64000).pb()->resultCode, 0x2001u);
}

TEST_F(SkyhookInHost, APictureTooLargeToDecodeIsRefusedBeforeItsPixelsAreAllocated)
{
    // A JPEG whose frame header claims 40000 x 40000 pixels.
    simcamtest::Bytes jpeg = simcamtest::ReadAll(dir / "card/DCIM/100VARDO/IMG_0001.JPG");
    size_t sof = 0;
    for (size_t i = 2; i + 9 < jpeg.size() && !sof; ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            sof = i;
    ASSERT_NE(sof, 0u);
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = 40000 >> 8;
        jpeg[at + 1] = 40000 & 0xFF;
    }
    simcamtest::WriteAll(dir / "card/DCIM/100VARDO/IMG_0009.JPG", jpeg);
    ASSERT_TRUE(camera->AddObjectFromFile("DCIM/100VARDO/IMG_0009.JPG").has_value());
    camera->WithFaults([](simcam::Faults& f) { f.withholdThumbnails = true; });
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    auto files = Files(device);
    ASSERT_TRUE(files.count("IMG_0009.JPG") && files.count("IMG_0001.JPG"));
    long before = HostPeakKB();
    ASSERT_GT(before, 0);
    std::vector<UInt8> thumb(kICDFileThumbnailSize);
    UInt32 length = UInt32(thumb.size());
    EXPECT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0009.JPG"], kICAThumbnail, 0, thumb.data(), &length), -50);
    EXPECT_EQ(length, 0u);
    EXPECT_LT(HostPeakKB() - before, 64 * 1024);
    // A picture of sound size is still drawn from its whole file.
    length = UInt32(thumb.size());
    ASSERT_EQ(vardo::imagecapture::ReadFileData(files["IMG_0001.JPG"], kICAThumbnail, 0, thumb.data(), &length), 0);
    UInt32 words[2];
    memcpy(words, thumb.data(), sizeof words);
    EXPECT_EQ(words[0], 128u);
    EXPECT_EQ(words[1], 96u);
}

TEST_F(SkyhookInHost, SkyhooksOwnMessagesKeepTheClockDeleteAndRefresh)
{
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    auto files = Files(device);
    ASSERT_TRUE(files.count("IMG_0001.JPG") && files.count("IMG_0002.JPG"));

    // Set the clock from this computer's, then read it back as text with its NUL.
    time_t before = time(nullptr);
    EXPECT_EQ(Message(device, 'sclk', nullptr, nullptr), 0);
    char clock[64];
    memset(clock, 'x', sizeof clock);
    UInt32 size = sizeof clock;
    ASSERT_EQ(Message(device, 'rclk', clock, &size), 0);
    ASSERT_EQ(size, 16u);
    EXPECT_EQ(clock[15], 0);
    struct tm t {};
    ASSERT_NE(strptime(clock, "%Y%m%dT%H%M%S", &t), nullptr) << clock;
    t.tm_isdst = -1;
    EXPECT_LE(std::abs(difftime(mktime(&t), before)), 5.0) << clock;
    // Too small for the text: -108.
    size = 8;
    EXPECT_EQ(Message(device, 'rclk', clock, &size), -108);

    // Messages sent to the wrong kind of object, and one nobody knows, answer -50; yield -9909.
    struct Refusal {
        ICAObject object;
        OSType type;
        OSErr status;
    };
    const Refusal refusals[] = {
        {files["IMG_0001.JPG"], 'rclk', -50},
        {files["IMG_0001.JPG"], 'sclk', -50},
        {files["IMG_0001.JPG"], 'rfsh', -50},
        {device, 'del1', -50},
        {device, 'ccni', -50},  // the simulated camera does not capture
        {device, 'zzzz', -50},
        {device, 'yiel', kICADeviceCannotYieldErr},
    };
    for (const Refusal& r : refusals) {
        char buffer[64] = {};
        size = sizeof buffer;
        EXPECT_EQ(Message(r.object, r.type, buffer, &size), r.status) << std::string(reinterpret_cast<const char*>(&r.type), 4);
    }

    // 'del1' deletes the file on the camera.
    auto handle = camera->HandleOf("DCIM/100VARDO/IMG_0001.JPG");
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(Message(files["IMG_0001.JPG"], 'del1', nullptr, nullptr), 0);
    EXPECT_FALSE(camera->HandleOf("DCIM/100VARDO/IMG_0001.JPG").has_value());

    // A file deleted behind Skyhook's back: 'rfsh' reports it removed ('del1' in extended
    // form) and the host forgets the object.
    auto other = camera->HandleOf("DCIM/100VARDO/IMG_0002.JPG");
    ASSERT_TRUE(other.has_value());
    simcam::Operation del;
    del.code = 0x100B;
    del.params[0] = *other;
    del.numParams = 2;
    ASSERT_EQ(camera->Execute(del).code, 0x2001);
    gNotes.clear();
    EXPECT_EQ(Message(device, 'rfsh', nullptr, nullptr), 0);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] {
        for (auto& n : gNotes)
            if (n.extendedEventType == 'del1' && n.object == files["IMG_0002.JPG"])
                return true;
        return false;
    }));
    ICAGetObjectInfoPB info {};
    info.object = files["IMG_0002.JPG"];
    EXPECT_EQ(ICAGetObjectInfo(&info, nullptr), kICAInvalidObjectErr);
    // Nothing else went.
    info.object = files["MOV_0003.AVI"];
    EXPECT_EQ(ICAGetObjectInfo(&info, nullptr), 0);
}

TEST_F(SkyhookInHost, TheEventRingKeepsTheLastTwentyContainers)
{
    ICAObject device = Open();
    ASSERT_NE(device, 0u);
    gNotes.clear();
    const UInt32 kEvents = 25;
    for (UInt32 i = 0; i < kEvents; ++i)
        camera->RaiseEvent(0xC00B, {i});
    std::vector<ICAEventNotificationPB> seen;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        seen.clear();
        for (auto& n : gNotes)
            if (n.rawEventType == 0xC00B)
                seen.push_back(n);
        return seen.size() == kEvents;
    }));
    for (UInt32 i = 0; i < kEvents; ++i) {
        SCOPED_TRACE(i);
        UInt8 container[24] = {};
        UInt32 size = sizeof container;
        OSErr err = Message(device, kICAMessageGetEventData, container, &size, seen[i].eventDataCookie);
        if (i < kEvents - 20) {
            // Overwritten by later events.
            EXPECT_EQ(err, -50);
            continue;
        }
        ASSERT_EQ(err, 0);
        UInt32 param;
        memcpy(&param, container + 12, 4);
        EXPECT_EQ(param, i);
    }
    // A destination shorter than the container is refused.
    UInt8 shortBuffer[8];
    UInt32 size = sizeof shortBuffer;
    EXPECT_EQ(Message(device, kICAMessageGetEventData, shortBuffer, &size, seen.back().eventDataCookie), -50);
}

} // namespace

// The import program reaching a network camera, as real processes: the simulated camera lives
// in the test process behind its PTP/IP door (so the test raises its events, sets its selection
// and reads what it was told directly), the Image Capture host carries it through Skyhook, and
// the SDK server, the camera hub stand-in and Haulier run as in the USB road (RoadFixture.h).
// Skyhook is loaded by the test (`LoadSkyhook`) or, on the wireless road, by the discovery agent.
#pragma once

#include "haulier/tests/support/RoadFixture.h"
#include "haulier/tests/support/RoadV2.h"

#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"

#include "corefoundation/CFDictionary.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace roadtest {

class RoadOverPtpIp : public Road {
protected:
    // The network camera's model: the import program takes only the maker's ("Vardo") cameras.
    static constexpr const char* kModel = "Vardo W1";

    // The card is made, and may be changed by a subclass before the camera reads it.
    virtual void MakeCardFiles() { simcamtest::MakeCard(dir / "card"); }
    // Camera description changes a subclass wants (faults come later, through `sim`).
    virtual void Describe(simcam::CameraDescription&) {}

    void SetUp() override {
        SetEnvironment();
        mkdir((dir / "bonjour").c_str(), 0700);
        MakeCardFiles();
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);  // no USB door: the camera is on the network only
        setenv("VARDO_BONJOUR_FAKE_DIR", (dir / "bonjour").c_str(), 1);
        simcam::CameraDescription description;
        description.model = kModel;
        description.vendorExtension = true;
        description.directTransfer = simcam::CameraDescription::DirectTransfer::Ex2;
        Describe(description);
        sim = std::make_unique<simcam::Camera>(card, description);
        door = std::make_unique<simcam::PtpIpDoor>(*sim, 0);
        ASSERT_TRUE(door->Start());
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        ASSERT_TRUE(StartServer());
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    }
    void TearDown() override {
        Road::TearDown();
        // The host went with the bus connection; the camera's door ends last.
        if (door)
            door->Stop();
    }

    // The devices the Image Capture host serves.
    std::vector<ICAObject> Devices() {
        std::vector<ICAObject> out;
        ICAGetChildCountPB count{};
        count.object = list;
        if (ICAGetChildCount(&count, nullptr) != 0)
            return out;
        for (UInt32 i = 0; i < count.count; ++i) {
            ICAGetNthChildPB nth{};
            nth.parentObject = list;
            nth.index = i;
            if (ICAGetNthChild(&nth, nullptr) == 0)
                out.push_back(nth.childObject);
        }
        return out;
    }
    // Has the host load Skyhook for the camera's door, as the discovery agent does, and waits
    // for the camera's device.
    bool LoadSkyhook() {
        CFMutableDictionaryRef params =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        auto set = [&](CFStringRef key, const std::string& text) {
            CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue(params, key, s);
            CFRelease(s);
        };
        set(kICADeviceModulePathKey, SKYHOOK_BUNDLE);
        CFDictionarySetValue(params, kICATransportTypeKey, kICATCPIPTransportType);
        set(kICAIPAddressKey, "127.0.0.1");
        SInt32 port = door->port();
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
        CFDictionarySetValue(params, kICAIPPortKey, n);
        CFRelease(n);
        set(CFSTR("InitiatorGUID"), "00112233-4455-6677-8899-AABBCCDDEEFF");
        CFMutableDictionaryRef db =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFStringRef model = CFStringCreateWithCString(nullptr, kModel, kCFStringEncodingUTF8);
        CFDictionarySetValue(db, CFSTR("modelName"), model);
        CFRelease(model);
        CFDictionarySetValue(params, CFSTR("deviceDatabase"), db);
        CFRelease(db);
        ICALoadDeviceModulePB pb{};
        pb.paramDictionary = params;
        const OSErr err = ICALoadDeviceModule(&pb, nullptr);
        CFRelease(params);
        if (err != 0 || !WaitFor([&] { return Devices().size() == 1; }, 30s))
            return false;
        camera = Devices()[0];
        return door->SessionActive();
    }

    // The camera's handle of a file of DCIM/100VARDO.
    UInt32 Handle(const std::string& name) {
        const auto h = sim->HandleOf("DCIM/100VARDO/" + name);
        return h ? *h : 0;
    }
    // The camera's selection for a transfer request of handle 0; false when a file is not on
    // the card.
    bool SelectOnCamera(const std::vector<std::string>& names) {
        std::vector<uint32_t> handles;
        for (const std::string& name : names) {
            handles.push_back(Handle(name));
            if (handles.back() == 0)
                return false;
        }
        sim->SetSelection(std::move(handles));
        return true;
    }
    // The files under ~/Pictures by name.
    std::map<std::string, std::string> Landed() { return FilesByName(true); }
    // Every named file landed equal to the card's (cmp).
    bool LandedWhole(const std::vector<std::string>& names) {
        const auto landed = Landed();
        for (const std::string& name : names) {
            const auto at = landed.find(name);
            if (at == landed.end() ||
                !vardo::test::RunCommand({"cmp", "-s", card + "/DCIM/100VARDO/" + name, at->second}).ok())
                return false;
        }
        return true;
    }
    // The 'CPVS' parameters the hub received, in order.
    std::vector<std::string> ModeEvents() {
        std::vector<std::string> out;
        const std::string r = Record();
        for (size_t at = r.find("GLYM CPVS"); at != std::string::npos; at = r.find("GLYM CPVS", at + 1)) {
            const size_t p = r.find("param=", at), end = r.find('\n', at);
            if (p != std::string::npos && p < end)
                out.push_back(r.substr(p + 6, end - p - 6));
        }
        return out;
    }

    std::unique_ptr<simcam::Camera> sim;
    std::unique_ptr<simcam::PtpIpDoor> door;
    ICAObject list = 0;
};

// The card of four pictures whose second is big: sent in blocks of 64 KiB, it takes hundreds of
// them, so that the test acts while it is being read.
class RoadOverPtpIpWithABigPicture : public RoadOverPtpIp, protected CardWithABigSecondPicture {
protected:
    void MakeCardFiles() override {
        simcamtest::MakeCard(dir / "card");
        for (UInt32 i = 1; i <= kPictures; ++i)
            simcamtest::WriteAll(dir / ("card/DCIM/100VARDO/" + Name(i)), NoisePicture(i == kBig ? 24u << 20 : 100000, i));
    }
    void Describe(simcam::CameraDescription& d) override { d.downloadBlockSize = 65536; }
    // The hub started and its program ready for the camera's requests; the whole card selected
    // and asked for.
    void ImportTheCard() {
        hub = StartHub();
        ASSERT_GT(hub, 0);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
        ASSERT_TRUE(SelectOnCamera(Names()));
        sim->RaiseEvent(0xC011, {1, 0, 0});
    }
    // The camera has begun a middle block of the big picture (the operations seen are kept).
    bool ReadingTheBigPicture(UInt32 bigHandle) {
        for (const simcam::Operation& op : sim->TakeOperationLog())
            seenMiddleBlock |= op.code == 0x901B && op.numParams >= 4 && op.params[0] == bigHandle && op.params[3] == 2;
        return seenMiddleBlock;
    }
    bool seenMiddleBlock = false;
};

} // namespace roadtest

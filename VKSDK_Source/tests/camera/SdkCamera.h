// The SDK opened on the simulated USB camera through the real Image Capture host, for tests of
// what the SDK does with a camera's storage. A test adds its own files to the card in
// PrepareCard before the camera starts.
#pragma once

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKItems.h"
#include "VKSDK_Source/VKSource.h"

#include "corefoundation/CFRunLoop.h"
#include "files/Files.h"
#include "testing/support/FileSpecs.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace sdkcamtest {

// The file specification of a full path, for file media.
using vardo::test::SpecOf;

class UsbCamera : public ::testing::Test {
protected:
    // Called with the card's folder after the standard card is made, before the camera starts.
    virtual void PrepareCard(const std::string& card) { (void)card; }

    void SetUp() override {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        cardDir = dir / "usb";
        simcamtest::MakeCard(cardDir);
        PrepareCard(cardDir);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", cardDir.c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", "Vardo USB Model", 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return GetChildCount_ICA(list) == 1; }));
        ASSERT_EQ(VKStartSDK(nullptr, 0), 0u);
        vkHandle e = nullptr;
        ASSERT_EQ(VKEnumDeviceReset(1, &e), 0u);
        vkSourceInfo info;
        ASSERT_EQ(VKEnumDeviceNext(e, &info), 0u);
        VKEnumDeviceRelease(e);
        ASSERT_EQ(VKOpenSource(&info, &source), 0u);
    }
    void TearDown() override {
        if (source)
            VKCloseSource(source);
        VKFinishSDK();
        for (UInt32 i = GetChildCount_ICA(list); i-- > 0;) {
            ICAUnloadDeviceModulePB u{};
            u.deviceObject = GetNthChild_ICA(list, i);
            ICAUnloadDeviceModule(&u, nullptr);
        }
        vardo::imagecapture::DisconnectFromHost();
    }

    vkHandle Volume() {
        vkEnumHandle e = nullptr;
        EXPECT_EQ(VKEnumVolumeReset(source, &e), 0u);
        vkHandle v = nullptr;
        EXPECT_EQ(VKEnumVolumeNext(e, &v), 0u);
        VKEnumVolumeRelease(e);
        return v;
    }

    // The items under an object by name, each with its information record.
    std::vector<vkHandle> Items(vkHandle under, UInt32 options) {
        vkEnumHandle e = nullptr;
        EXPECT_EQ(VKEnumItemReset(under, options, &e), 0u);
        std::vector<vkHandle> out;
        vkHandle item = nullptr;
        while (VKEnumItemNext(e, &item) == 0)
            out.push_back(item);
        VKEnumItemRelease(e);
        return out;
    }
    static std::string Name(vkHandle item) {
        vkItemInfo info{};
        EXPECT_EQ(VKGetItemInfo(item, &info), 0u);
        return info.name;
    }
    vkHandle Child(vkHandle under, const std::string& name) {
        for (vkHandle h : Items(under, 0))
            if (Name(h) == name)
                return h;
        std::string seen;
        for (vkHandle h : Items(under, 0))
            seen += Name(h) + " ";
        ADD_FAILURE() << name << " not among: " << seen;
        return nullptr;
    }
    static std::set<std::string> Names(const std::vector<vkHandle>& items) {
        std::set<std::string> out;
        for (vkHandle h : items)
            out.insert(Name(h));
        return out;
    }

    simcamtest::TempDir dir;
    std::string runtime;
    std::string cardDir;
    ICAObject list = 0;
    vkHSource source = nullptr;
};

} // namespace sdkcamtest

// The pictures of a camera the device host did not list (it lists a bounded number a camera):
// the program hears it from the host and says how many were not offered for import. With a
// real host on a private runtime folder, its bound made small, and a module that gives its
// camera as many files as it is asked for.
#include "haulier/app/HLNotOffered.h"

#include "testing/support/RunLoop.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

TEST(HaulierNotOffered, TheTextSaysHowManyPicturesWereNotOffered) {
    EXPECT_EQ(HLNotOfferedText(1), "The camera holds more than can be listed, so 1 picture was not offered for import.");
    EXPECT_EQ(HLNotOfferedText(4468),
              "The camera holds more than can be listed, so 4468 pictures were not offered for import.");
}

TEST(HaulierNotOffered, WhatTheHostDidNotListOfTheCameraIsSaidWithItsNumber) {
    vardo::test::TempFolder dir("notoffered");
    const std::string runtime = dir.Path("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", ICA_UNRULY_BUNDLE, 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
    setenv("VARDO_IMAGECAPTURE_OBJECT_BOUND", "10", 1);
    ICAGetDeviceListPB list{};
    ASSERT_EQ(ICAGetDeviceList(&list, nullptr), 0);
    ICAGetNthChildPB camera{};
    camera.parentObject = list.object;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return ICAGetNthChild(&camera, nullptr) == 0; }));

    std::vector<std::string> shown;
    ASSERT_EQ(HLWatchNotOffered(camera.childObject, [&](const std::string& text) { shown.push_back(text); }), 0);
    // The camera holds 25 files; the host lists 10 and tells of the 15 others.
    UInt32 files = 25;
    ICAObjectSendMessagePB many{};
    many.object = camera.childObject;
    many.message.messageType = 'many';
    many.message.dataPtr = &files;
    many.message.dataSize = sizeof files;
    many.message.dataType = kICATypeData;
    ASSERT_EQ(ICAObjectSendMessage(&many, nullptr), 0);
    ICAGetChildCountPB count{};
    count.object = camera.childObject;
    ASSERT_EQ(ICAGetChildCount(&count, nullptr), 0);
    EXPECT_EQ(count.count, 10u);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<std::string>{HLNotOfferedText(15)});
    vardo::imagecapture::DisconnectFromHost();
}

} // namespace

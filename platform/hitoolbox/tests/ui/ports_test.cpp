// The current port through GetPort/SetPort, across a window's port and an offscreen world, and
// a port's text font.
#include "hitoolbox/Screens.h"
#include "quickdraw/QuickDrawText.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

TEST(Ports, GetAndSetPortRoundTripAcrossAWindowAndAnOffscreen) {
    vardo::hit::InitializeUserInterface();
    const Rect content{100, 100, 300, 400};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &window), noErr);
    ShowWindow(window);
    GWorldPtr offscreen = nullptr;
    const Rect bounds{0, 0, 20, 30};
    ASSERT_EQ(NewGWorld(&offscreen, 32, &bounds, nullptr, nullptr, 0), noErr);
    GDHandle device = GetMainDevice();

    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPortWindowPort(window);
    GrafPtr now = nullptr;
    GetPort(&now);
    EXPECT_EQ(now, GetWindowPort(window));
    EXPECT_EQ(GetWindowFromPort(now), window);

    // SetGWorld and SetPort move the one current port; SetPort leaves the device alone.
    SetGWorld(offscreen, device);
    GetPort(&now);
    EXPECT_EQ(now, offscreen);
    SetPort(GetWindowPort(window));
    CGrafPtr port = nullptr;
    GDHandle currentDevice = nullptr;
    GetGWorld(&port, &currentDevice);
    EXPECT_EQ(port, GetWindowPort(window));
    EXPECT_EQ(currentDevice, device);
    SetPort(saved);
    GetPort(&now);
    EXPECT_EQ(now, saved);

    // The text font is the port's own: setting it in one port leaves the other's.
    SetPort(GetWindowPort(window));
    TextFont(22);
    SetPort(offscreen);
    EXPECT_EQ(GetPortTextFont(offscreen), 0);
    TextFont(3);
    EXPECT_EQ(GetPortTextFont(GetWindowPort(window)), 22);
    EXPECT_EQ(GetPortTextFont(offscreen), 3);
    EXPECT_EQ(GetPortTextFont(nullptr), 0);

    SetGWorld(saved, nullptr);
    DisposeGWorld(offscreen);
    DisposeWindow(window);
    QApplication::processEvents();
}

} // namespace

// The current port through GetPort/SetPort, across a window's port and an offscreen world, and
// a port's text font.
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Screens.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDrawText.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <cstring>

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

// A window resized before anything is drawn in it hands out a port of its last size, every
// pixel the colour it was made with (a dialog the style's face, a document white), whatever
// background was asked for since; a port taken once keeps its pixels through later resizes.
TEST(Ports, AWindowResizedBeforeItsFirstDrawingHasAPortOfItsLastSizeInItsMakingColour) {
    vardo::hit::InitializeUserInterface();
    struct Case {
        WindowClass kind;
        bool dialogFace;
    } const cases[] = {{kDocumentWindowClass, false}, {kMovableModalWindowClass, true}};
    const QColor face = QApplication::palette().color(QPalette::Window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Rect made{100, 100, 300, 400};
        WindowRef window = nullptr;
        ASSERT_EQ(CreateNewWindow(c.kind, 0, &made, &window), noErr);
        ASSERT_EQ(SetThemeWindowBackground(window, kThemeBrushBlack, false), noErr);
        for (const Rect& r : {Rect{100, 100, 500, 700}, Rect{50, 60, 250, 360}}) {
            ASSERT_EQ(SetWindowBounds(window, kWindowContentRgn, &r), noErr);
            ASSERT_EQ(InvalWindowRect(window, &made), noErr);
        }
        CGrafPtr port = GetWindowPort(window);
        ASSERT_NE(port, nullptr);
        Rect bounds{};
        GetPortBounds(port, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, 300);
        EXPECT_EQ(bounds.bottom - bounds.top, 200);
        const UInt8 want[4] = {0xFF, UInt8(c.dialogFace ? face.red() : 0xFF),
                               UInt8(c.dialogFace ? face.green() : 0xFF), UInt8(c.dialogFace ? face.blue() : 0xFF)};
        const PixMap& pm = port->pixMap;
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                wrong += std::memcmp(pm.baseAddr + long(y) * pm.rowBytes + x * 4, want, 4) != 0;
        EXPECT_EQ(wrong, 0);

        // Drawn now, the pixels stay where they fit when the window grows.
        SetPortWindowPort(window);
        const Rect dot{0, 0, 1, 1};
        RGBColor red{0xFFFF, 0, 0};
        RGBForeColor(&red);
        PaintRect(&dot);
        const Rect larger{50, 60, 450, 660};
        ASSERT_EQ(SetWindowBounds(window, kWindowContentRgn, &larger), noErr);
        EXPECT_EQ(GetWindowPort(window), port);
        const UInt8 redPixel[4] = {0xFF, 0xFF, 0, 0};
        EXPECT_EQ(std::memcmp(port->pixMap.baseAddr, redPixel, 4), 0);
        GetPortBounds(port, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, 600);
        DisposeWindow(window);
    }
    QApplication::processEvents();
}

/*
 * Builds the main window once for a test suite, opens and closes it around each test, and gives
 * the tests ways to drive it: command events, mouse clicks and the open-documents handler. While a
 * test runs, the interaction hook records what the program asks in fAsked and replies with
 * fAsked.answer, so a test sets the answer before the action that asks. Click, Command and
 * SetMovie end with Settle, and a test reads the window's state after they return.
 */
#include "stillpick/app/tests/support/WindowFixture.h"

#include "stillpick/app/StillpickStartup.h"

#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/ControlByID.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace sptest {
namespace {

// Every test process keeps its settings in a folder of its own, so no saved bounds leak in.
struct PrivateSettings {
    PrivateSettings() { vardo::test::UsePrivateSettings("stillpick", false); }
} gPrivateSettings;

} // namespace

ControlRef Control(WindowRef window, SInt32 id) { return vardo::test::ControlByID(window, kSPQApplicationSignature, id); }

std::string Text(CFStringRef text) {
    // Zeroed, so a null text comes back as an empty string.
    char buffer[1024] = {};
    if (text)
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

OSStatus SendCommandToControl(ControlRef control, UInt32 id) {
    return vardo::test::SendCommandTo(GetControlEventTarget(control), id);
}

bool QuitGoesThrough() {
    int quits = 0;
    vardo::hit::SetApplicationQuitHook([&quits] { ++quits; });
    EventRef quit = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kEventClassApplication, kEventAppQuit, 0, 0, &quit), noErr);
    EXPECT_EQ(SendEventToEventTarget(quit, GetApplicationEventTarget()), noErr) << "the quit is handled either way";
    ReleaseEvent(quit);
    // The hook holds a reference to the local count, so it must be gone before this function
    // returns.
    vardo::hit::SetApplicationQuitHook(nullptr);
    return quits > 0;
}

void Click(ControlRef control) {
    auto* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(control));
    ASSERT_NE(widget, nullptr);
    // Eight pixels in, or the middle of a control narrower than 16: one 10 wide is clicked at 5.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(std::min(8, widget->width() / 2), widget->height() / 2));
    Settle();
}

void StillpickWindowTest::SetUpTestSuite() {
    vardo::SetMainBundlePathForTesting(STILLPICK_BUNDLE);
    InstallStillpickTraits();
    InitializeStillpick();
    sWindow = LoadMainWindowAndMenuFromNib();
    RegisterStillpickHelp();
}

void StillpickWindowTest::SetUp() {
    // Set before the window opens, so a question asked during opening is answered too; TearDown
    // removes it only after closing.
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        fAsked.requests.push_back(r);
        return fAsked.answer;
    });
    OpenMainWindow();
}

void StillpickWindowTest::TearDown() {
    CloseMainWindow();
    vardo::hit::SetInteractionHook(nullptr);
}

void StillpickWindowTest::Command(UInt32 id) {
    vardo::test::SendCommandTo(GetWindowEventTarget(fWindow->GetWindow()), id);
    Settle();
}

void StillpickWindowTest::SetMovie(const std::string& path) {
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    fWindow->HandleSetMovieFile(&ref);
    Settle();
}

// Calls the handler directly instead of sending the event, so the status is the handler's own.
// With no handler installed the test is marked failed and noErr is returned.
OSErr HandOver(DescType type, const void* data, Size size) {
    AEEventHandlerUPP handler = nullptr;
    long refcon = 0;
    if (AEGetEventHandler(kCoreEventClass, kAEOpenDocuments, &handler, &refcon, false) != noErr || !handler) {
        ADD_FAILURE() << "no open-documents handler";
        return noErr;
    }
    AEDescList list{};
    AECreateList(nullptr, 0, false, &list);
    AEPutPtr(&list, 0, type, data, size);
    AppleEvent event{};
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEPutParamDesc(&event, keyDirectObject, &list);
    AppleEvent reply{};
    const OSErr err = handler(&event, &reply, refcon);
    AEDisposeDesc(&event);
    AEDisposeDesc(&list);
    return err;
}

} // namespace sptest

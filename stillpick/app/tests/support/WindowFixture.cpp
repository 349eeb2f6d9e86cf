#include "stillpick/app/tests/support/WindowFixture.h"

#include "stillpick/app/StillpickStartup.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Nibs.h"

#include <QApplication>

#include <cstdlib>

namespace sptest {
namespace {

// Every test process keeps its settings in a folder of its own, so no saved bounds leak in.
struct PrivateSettings {
    PrivateSettings() {
        char tmpl[] = "/tmp/vardo-stillpick-settings-XXXXXX";
        const char* made = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", made ? made : "/tmp", 1);
    }
} gPrivateSettings;

} // namespace

ControlRef Control(WindowRef window, SInt32 id) {
    ControlID cid{kSPQApplicationSignature, id};
    ControlRef c = nullptr;
    GetControlByID(window, &cid, &c);
    return c;
}

Rect Content(WindowRef window) {
    Rect r{};
    GetWindowBounds(window, kWindowContentRgn, &r);
    return r;
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        RunCurrentEventLoop(0);
    }
}

std::string Text(CFStringRef text) {
    char buffer[1024] = {};
    if (text)
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

OSStatus SendCommandToControl(ControlRef control, UInt32 id) {
    HICommand command{0, id, {nullptr, 0}};
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    const OSStatus result = SendEventToEventTarget(e, GetControlEventTarget(control));
    ReleaseEvent(e);
    return result;
}

void StillpickWindowTest::SetUpTestSuite() {
    vardo::SetMainBundlePathForTesting(STILLPICK_BUNDLE);
    InstallStillpickTraits();
    InitializeStillpick();
    sWindow = LoadMainWindowAndMenuFromNib();
    RegisterStillpickHelp();
}

void StillpickWindowTest::SetUp() {
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        fAsked.requests.push_back(r);
        return fAsked.answer;
    });
    WindowRef window = sWindow;
    sWindow = nullptr;
    if (!window) {
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
        DisposeNibReference(nib);
    }
    fWindow = std::make_unique<MainWindow>(window);
    fWindow->Init();
    ShowWindow(window);
    Settle();
}

void StillpickWindowTest::TearDown() {
    WindowRef window = fWindow->GetWindow();
    fWindow.reset();
    DisposeWindow(window);
    vardo::hit::SetInteractionHook(nullptr);
}

void StillpickWindowTest::Command(UInt32 id) {
    HICommand command{0, id, {nullptr, 0}};
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    SendEventToEventTarget(e, GetWindowEventTarget(fWindow->GetWindow()));
    ReleaseEvent(e);
    Settle();
}

void StillpickWindowTest::SetMovie(const std::string& path) {
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    fWindow->HandleSetMovieFile(&ref);
    Settle();
}

} // namespace sptest

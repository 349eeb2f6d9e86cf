/*
 * Supplies the shared set-up, input helpers and tool-bar lookup for tests that drive the real main
 * window. Program start-up and nib loading happen once per process, while each test gets fresh
 * preference values, an opened window and an interaction hook that records every question. Helpers
 * that change the window settle the event loop before they return, so a test can check the result
 * straight away. Files reach the program either through the window's own add operation or through
 * a hand-built open-documents event.
 */
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/CineloomStartup.h"

#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/ControlByID.h"

#include <QApplication>

#include <cstdlib>

namespace apptest {
namespace {

// Every test process keeps its settings and work files in folders of its own.
struct PrivateSettings {
    PrivateSettings() { vardo::test::UsePrivateSettings("cineloom", true); }
} gPrivateSettings;

} // namespace

ControlRef Control(WindowRef window, SInt32 id) { return vardo::test::ControlByID(window, kCNLApplicationSignature, id); }

void CineloomWindowTest::SetUpTestSuite() {
    vardo::SetMainBundlePathForTesting(CINELOOM_BUNDLE);
    // The function-local static runs start-up once per process, although gtest calls this function
    // for each suite that uses the fixture.
    static const bool started = [] {
        InstallCineloomTraits();
        InitializeCineloom();
        return true;
    }();
    (void)started;
    if (!sWindow) {
        static bool loaded = false;
        if (!loaded) {
            sWindow = LoadMainWindowAndMenuFromNib();
            RegisterCineloomHelp();
            loaded = true;
        }
    }
}

// The preferences are globals that outlive a test, so they are put back to known values before the
// window opens; otherwise one test's changes would reach the next.
void CineloomWindowTest::SetUp() {
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        fAsked.push_back(r);
        return fAnswer;
    });
    gCNLPreferencesModel.fMainWindowBounds = Rect{};
    gCNLPreferencesModel.fGuidanceState = true;
    gCNLPreferencesModel.fStoryBoardScale = 2;
    gCNLPreferencesModel.fWorkFileAutoSizing = false;
    gCNLPreferencesModel.fWorkFileWidth = 640;
    gCNLPreferencesModel.fWorkFileHeight = 480;
    OpenMainWindow();
}

// The hook stays in place while the window closes and events settle, so late questions are still
// answered. It must go before the fixture is destroyed because it captures this.
void CineloomWindowTest::TearDown() {
    CloseMainWindow();
    Settle();
    vardo::hit::SetInteractionHook(nullptr);
}

OSStatus SendCommand(WindowRef window, UInt32 id) {
    const OSStatus err = vardo::test::SendCommandTo(GetWindowEventTarget(window), id);
    Settle();
    return err;
}

void CineloomWindowTest::AddMovies(const std::vector<std::string>& paths) {
    std::vector<FSRef> refs;
    for (const std::string& p : paths)
        refs.push_back(RefOf(p));
    // An exception becomes a recorded failure, so the loop below still settles and the test
    // carries on.
    try {
        fWindow->HandleOpenMovies(refs.data(), short(refs.size()), -1, true);
    } catch (const FoundationException& e) {
        ADD_FAILURE() << "adding failed with " << e.GetCode();
    }
    Settle();
}

OSErr CineloomWindowTest::OpenDocuments(const std::vector<std::string>& paths) {
    AEDescList list{};
    AECreateList(nullptr, 0, false, &list);
    // Apple event lists count from 1.
    long i = 1;
    for (const std::string& p : paths) {
        FSRef ref;
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr) == noErr)
            AEPutPtr(&list, i++, typeFSRef, &ref, sizeof ref);
        else
            AEPutPtr(&list, i++, typeFilePath, p.data(), Size(p.size()));
    }
    AppleEvent event{};
    AEDesc target{};
    OSType sig = kCNLApplicationSignature;
    AECreateDesc(typeApplSignature, &sig, sizeof sig, &target);
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEPutParamDesc(&event, keyDirectObject, &list);
    AEEventHandlerUPP handler = nullptr;
    long refcon = 0;
    EXPECT_EQ(AEGetEventHandler(kCoreEventClass, kAEOpenDocuments, &handler, &refcon, false), noErr);
    AppleEvent reply{};
    // The handler is called directly, so its own result comes back rather than a dispatch status.
    // With none installed, the expectation above has already failed and -1 is returned.
    const OSErr err = handler ? handler(&event, &reply, refcon) : OSErr(-1);
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
    // The event holds its own copy of the list, so both need disposing.
    AEDisposeDesc(&list);
    return err;
}

// A length of 2 becomes d=2.000000 and gives 60 frames. If ffmpeg fails, the test is marked failed
// but the path is still returned.
std::string CineloomWindowTest::Clip(const std::string& leaf, double seconds) {
    const std::string path = fFolder.Path(leaf);
    const std::string d = std::to_string(seconds);
    const auto made = RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=s=320x240:r=30:d=" + d, "-f", "lavfi", "-i",
                                  "sine=f=440:r=22050:d=" + d, "-c:v", "mjpeg", "-huffman", "default",
                                  "-c:a", "pcm_s16le", "-ac", "1", path});
    EXPECT_TRUE(made.ok()) << made.err;
    return path;
}

ControlRef ToolBarItem(WindowRef window, UInt32 command, bool visibleOnly) {
    for (SInt32 pane = 1501; pane <= 1504; ++pane) {
        ControlRef p = Control(window, pane);
        UInt16 count = 0;
        if (!p || (visibleOnly && !IsControlVisible(p)) || CountSubControls(p, &count) != noErr)
            continue;
        for (UInt16 i = 1; i <= count; ++i) {
            ControlRef sub = nullptr;
            UInt32 id = 0;
            // A subcontrol without a command ID returns an error and is passed over; the first
            // match in pane order wins.
            if (GetIndexedSubControl(p, i, &sub) == noErr && GetControlCommandID(sub, &id) == noErr && id == command)
                return sub;
        }
    }
    return nullptr;
}

bool ToolBarItemEnabled(WindowRef window, UInt32 command) {
    // Hidden panes are searched too, so a command can be checked while another step is showing.
    ControlRef item = ToolBarItem(window, command, false);
    if (!item)
        ADD_FAILURE() << "no tool-bar item for the command";
    return item && IsControlEnabled(item);
}

} // namespace apptest

/*
 * Brings the program up, runs its event loop and takes it down again. StillpickMain sets the
 * order: first the traits that errors and alerts rely on, then the shared services, the nib's
 * window and menus, the help book and the MainWindow, and last the Apple event start and the loop.
 * A StillpickException on the way destroys the window, shows a stop alert and becomes the exit
 * code. While the loop runs, StillpickEventHandler takes the application's events for menus,
 * quitting and the cursor.
 */
#include "stillpick/app/StillpickStartup.h"

#include "stillpick/app/MainWindow.h"
#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ApplicationEvents.h"
#include "library/Foundation/ui/ProgramStartup.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/Resources.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "stillpick/model/ModelMessageTable.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "toolbox/Gestalt.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr MenuCommand kSPQSaveCommand = 'save';

// Falls back to the key at each step that can fail, so a message always has some text.
std::string LocalizeFromBundle(const std::string& key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
    if (!k)
        return key;
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CFRelease(k);
    if (!text)
        return key;
    char buffer[2048];
    // The buffer includes the terminator. A translation of 2048 bytes or more in UTF-8 does not
    // fit, and the key is returned instead of a cut text.
    std::string out = CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : key;
    CFRelease(text);
    return out;
}

} // namespace

void InstallStillpickTraits() {
    // Kept to the process's end: alerts may still show while static objects go.
    static StandardAlertPresenter& presenter = *new StandardAlertPresenter;
    static ProgramTraits traits = [] {
        ProgramTraits t;
        t.signature = kSPQApplicationSignature;
        t.numericKeyFilter = NumericKeyFilterPolicy::DigitCounts;
        t.osErrorTable = kQRDExceptionMessageTable;
        t.modelTable = kMVModelExceptionMessageTable;
        t.localize = LocalizeFromBundle;
        t.presenter = &presenter;
        return t;
    }();
    // Hands over an address, which is why the traits are static and outlive this call.
    SetCurrentProgram(&traits);
}

void InitializeStillpick() {
    static IconRefLoaderInformation list[] = {
        {kSPQToolBarAddMovieCommand, CFSTR("toolbar_selectmovie.icns")},
        {kSPQToolBarRotateCommand, CFSTR("toolbar_rotate.icns")},
        {kSPQToolBarThumbnailSizeCommand, CFSTR("toolbar_thumbsize.icns")},
        {kSPQToolBarCheckAllCommand, CFSTR("toolbar_checkall.icns")},
        {kSPQToolBarClearAllCommand, CFSTR("toolbar_clearall.icns")},
        {kSPQToolBarClearPrevCommand, CFSTR("toolbar_clearprev.icns")},
        {kSPQToolBarClearNextCommand, CFSTR("toolbar_clearnext.icns")},
        {kSPQToolBarExportImageCommand, CFSTR("toolbar_save.icns")},
        {kSPQToolBarHelpCommand, CFSTR("toolbar_help.icns")},
        {0, nullptr},
    };
    // Stands outside the try, so an exception from here keeps its own wording.
    EnterMoviesWithExportComponent();
    try {
        gQRDSystemVersion = 0;
        if (OSErr err = Gestalt(gestaltSystemVersion, &gQRDSystemVersion))
            throw StillpickException(err, nullptr);
        gFileIdentifier.Init();
        gPreferencesModel.Init();
        // Registered now, so it runs before the layers the preferences are written with go.
        static const bool saveAtExit = [] {
            // Exit handlers run in reverse order of registration, together with the destructors of
            // static objects, so those completed earlier are still there for the save. If
            // gPreferencesModel.Init throws, this point is not reached and nothing is saved at
            // exit.
            std::atexit([] { gPreferencesModel.SaveToPreferencesFile(); });
            return true;
        }();
        (void)saveAtExit;
        gIconRefLoader.Load(list);
        gTimerCenter.Init(true);
    } catch (const StillpickException& e) {
        // Changes the message but keeps the original code, which StillpickMain returns as the exit
        // code.
        throw StillpickException("Couldn't initialize the application.", kQuittedExplanation, e.GetCode());
    }
    OpenProgramResourceFile(CFSTR("Stillpick"));
}

namespace {

// The application menu holds Quit and Preferences: the menu that holds Save and the Preferences
// item with its separator are not shown.
void TrimAquaMenus() {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    // A null menu starts the search at the root menu, and 1 asks for the first match.
    if (GetIndMenuItemWithCommandID(nullptr, kSPQSaveCommand, 1, &menu, &item) == noErr && menu) {
        // Out of the bar nothing refers to it any more.
        DeleteMenu(GetMenuID(menu));
        DisposeMenu(menu);
    }
    if (GetIndMenuItemWithCommandID(nullptr, kHICommandPreferences, 1, &menu, &item) == noErr && menu) {
        // The item goes first and the separator above it second, so the lower index is still
        // right: for item 4, delete 4 and then 3. An item at position 1 has nothing above it.
        DeleteMenuItem(menu, item);
        if (item > 1)
            DeleteMenuItem(menu, MenuItemIndex(item - 1));
    }
    DrawMenuBar();
}

} // namespace

WindowRef LoadMainWindowAndMenuFromNib() {
    return LoadProgramMainNib(TrimAquaMenus, StillpickEventHandler);
}

void RegisterStillpickHelp() {
    RegisterHelpBookWithGuidance(kSPQHelpShowHideGuidanceMessage);
}

// Menus are recognised by the commands they hold and not by id or title, so they may be moved or
// renamed in the nib.
OSStatus StillpickEventHandler(EventHandlerCallRef, EventRef event, void*) {
    try {
        const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
        if (cls == kEventClassMenu && kind == kEventMenuEnableItems) {
            MenuRef menu = nullptr;
            if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu))
                return eventNotHandledErr;
            if (MenuHoldsCommand(menu, kHICommandQuit)) {
                DisableMenuCommand(menu, kHICommandAbout);
                DisableMenuCommand(menu, kHICommandQuit);
            }
            // Menu items count from 1, so the loop includes the last index.
            if (MenuHoldsCommand(menu, kSPQSaveCommand))
                for (UInt16 i = 1; i <= CountMenuItems(menu); ++i)
                    DisableMenuItem(menu, i);
            if (MenuHoldsCommand(menu, kSPQHelpShowHideGuidanceMessage))
                DisableMenuCommand(menu, kSPQHelpShowHideGuidanceMessage);
            // Reported as not handled although items were changed, so that the event's usual
            // processing goes on.
            return eventNotHandledErr;
        }
        return HandleQuitAndCursorEvent(event);
    } catch (...) {
        // Menu enabling and cursor changes come many a second: logged, never an alert each.
        std::fprintf(stderr, "Stillpick: an application event could not be handled\n");
    }
    return eventNotHandledErr;
}

int StillpickMain(int argc, char** argv) {
    InstallStillpickTraits();
    // Declared outside the try so that the catch block can still reach it and destroy the window
    // before the alert shows.
    std::unique_ptr<MainWindow> mainWindow;
    try {
        InitializeStillpick();
        WindowRef window = LoadMainWindowAndMenuFromNib();
        RegisterStillpickHelp();
        mainWindow = std::make_unique<MainWindow>(window);
        mainWindow->Init();
        ShowWindow(window);
        HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
        // Selects the first step as a click on its tab would; the MainWindow has to be initialised
        // by then.
        mainWindow->HandleToolTabCommand(step1, nullptr);
        // The program's name on the bus and its first event: the movies of the command line
        // arrive as an open-documents event once the loop runs; SIGTERM becomes 'quit'.
        if (OSErr err = vardo::AEStartApplication(kSPQApplicationSignature, argc, argv))
            throw StillpickException(err, "main()");
        RunApplicationEventLoop();
        // Destroyed here, while the global services exist and before the exit handler writes the
        // preferences.
        mainWindow.reset();
        return 0;
    } catch (const StillpickException& e) {
        mainWindow.reset();
        e.ShowStopAlert(nullptr);
        // A Unix parent process sees the low 8 bits alone: code -43 arrives as 213.
        return int(e.GetCode());
    }
}

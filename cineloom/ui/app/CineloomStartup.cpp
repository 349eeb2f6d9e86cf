/*
 * Takes the process from its entry to its exit code. CineloomMain installs the program's traits,
 * StartCineloom then brings up the libraries, preferences, icons, menu bar, help book and main
 * window in that order, and the event loop runs until the program quits. On a normal exit the
 * window goes first and the preferences are saved after it, because its destructor puts its last
 * bounds into them. The application event handler works beneath the window's own: it disables menu
 * items that the window may enable again.
 */
#include "cineloom/ui/app/CineloomStartup.h"

#include "cineloom/ui/app/CineloomConstants.h"
#include "cineloom/ui/app/MainWindow.h"

#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelMessageTable.h"
#include "cineloom/engine/model/Rasterly.h"
#include "cineloom/ui/progress/ProgressWindow.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/TempDirectory.h"
#include "library/Foundation/ui/ApplicationEvents.h"
#include "library/Foundation/ui/ProgramStartup.h"
#include "library/Foundation/ui/BackgroundNotice.h"
#include "library/Foundation/ui/IconRefUtility.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/Resources.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "toolbox/Gestalt.h"

#include <memory>

// Allocated and never deleted, so both outlive every static object's destructor. The model's own
// destructor therefore never saves this one; CineloomMain does it explicitly.
PreferencesModel& gCNLPreferencesModel = *new PreferencesModel;
IconRefLoader& gIconRefLoader = *new IconRefLoader;

void InstallCineloomTraits() {
    // Kept to the process's end: alerts may still show while static objects go.
    static StandardAlertPresenter& presenter = *new StandardAlertPresenter;
    // Built once, on the first call, and static because SetCurrentProgram is given its address.
    static ProgramTraits traits = [] {
        ProgramTraits t;
        t.signature = kCNLApplicationSignature;
        t.numericKeyFilter = NumericKeyFilterPolicy::TextLength;
        t.osErrorTable = kCNLExceptionMessageTable;
        t.modelTable = kMVModelExceptionMessageTable;
        t.localize = BundleLocalizedText;
        t.notifyToUser = CineloomNotifyToUser;
        t.presenter = &presenter;
        return t;
    }();
    SetCurrentProgram(&traits);
    UseProgressWindow();
}

void InitializeCineloom() {
    // The tool bar asks for its icons by these command codes in MainWindow::CreateToolBarItems,
    // which throws when one can't be had. A new tool therefore needs a row here, before the zero
    // row that ends the list.
    static const IconRefLoaderInformation kCNLIconRefLoaderList[] = {
        {kCNLPlayCommand, CFSTR("toolbar_play.icns")},
        {kCNLAddMovieCommand, CFSTR("toolbar_addmovie.icns")},
        {kCNLAddSoundCommand, CFSTR("toolbar_addaudio.icns")},
        {kCNLMoveLeftCommand, CFSTR("toolbar_left.icns")},
        {kCNLMoveRightCommand, CFSTR("toolbar_right.icns")},
        {kCNLDeleteCommand, CFSTR("toolbar_delete.icns")},
        {kCNLZoomInCommand, CFSTR("toolbar_zoomin.icns")},
        {kCNLZoomOutCommand, CFSTR("toolbar_zoomout.icns")},
        {kCNLExportCommand, CFSTR("toolbar_save.icns")},
        {kCNLPropertyCommand, CFSTR("toolbar_property.icns")},
        {kCNLTextCommand, CFSTR("toolbar_text.icns")},
        {kCNLTransitionCommand, CFSTR("toolbar_transition.icns")},
        {kCNLEffectCommand, CFSTR("toolbar_effect.icns")},
        {kCNLTrimCommand, CFSTR("toolbar_trimming.icns")},
        {kCNLAudioInfoCommand, CFSTR("toolbar_audioinfo.icns")},
        {kCNLTurnCommand, CFSTR("toolbar_turn.icns")},
        {kCNLZoomCommand, CFSTR("toolbar_zoom.icns")},
        {kCNLHelpCommand, CFSTR("toolbar_help.icns")},
        {0, nullptr},
    };
    // Outside the try below, so that this failure keeps its own message instead of the general
    // one.
    if (const long err = InitializeRasterly())
        throw CineloomException("Couldn't initialize Rasterly.", kQuittedExplanation, err);
    EnterMoviesWithExportComponent();
    try {
        gCNLSystemVersion = 0;
        if (OSErr err = Gestalt(gestaltSystemVersion, &gCNLSystemVersion))
            throw CineloomException(err, nullptr);
        gFileIdentifier.Init();
        gCNLPreferencesModel.SetNotificationCenter(&gNotificationCenter);
        gCNLPreferencesModel.SetTempDirectory(&gTempDirectory);
        gCNLPreferencesModel.Init();
        // Published only after Init: code that tests this pointer for null, as the main window
        // does, never meets a model whose values are not loaded yet.
        gPreferencesModel = &gCNLPreferencesModel;
        gIconRefLoader.Load(kCNLIconRefLoaderList);
        gTimerCenter.Init(true);
    } catch (const CineloomException& e) {
        // The user sees one general message for any of these steps, while the code of the
        // exception that caused it is carried along.
        throw CineloomException("Couldn't initialize the application.", kQuittedExplanation, e.GetCode());
    }
    OpenProgramResourceFile(CFSTR("Cineloom"));
}

namespace {

// The application menu holds Quit: the File menu's Quit with its separator, and then the File
// menu itself, leave the menu bar.
void TrimAquaMenus() {
    MenuRef saveMenu = nullptr, quitMenu = nullptr;
    MenuItemIndex saveItem = 0, quitItem = 0;
    // The menu is found by its Save command rather than by an ID. Quit is then searched from that
    // menu, and the comparison rejects one found in a submenu, whose item number would not fit
    // saveMenu.
    if (GetIndMenuItemWithCommandID(nullptr, kCNLSaveCommand, 1, &saveMenu, &saveItem) == noErr && saveMenu &&
        GetIndMenuItemWithCommandID(saveMenu, kCNLQuitCommand, 1, &quitMenu, &quitItem) == noErr &&
        quitMenu == saveMenu) {
        // Quit goes before the separator above it: deleting the higher item first leaves the lower
        // number valid. With Quit as item 1 there is nothing above it to delete.
        DeleteMenuItem(saveMenu, quitItem);
        if (quitItem > 1)
            DeleteMenuItem(saveMenu, MenuItemIndex(quitItem - 1));
        // Out of the bar nothing refers to it any more.
        DeleteMenu(GetMenuID(saveMenu));
        DisposeMenu(saveMenu);
        DrawMenuBar();
    }
    MenuRef sizeMenu = nullptr;
    MenuItemIndex sizeItem = 0;
    // Searched in all menus again, whether or not the File menu was found, so the 1024 size goes
    // in either case.
    if (GetIndMenuItemWithCommandID(nullptr, kCNLSize1024Command, 1, &sizeMenu, &sizeItem) == noErr && sizeMenu)
        DeleteMenuItem(sizeMenu, sizeItem);
}

} // namespace

WindowRef LoadMainWindowAndMenuFromNib() {
    return LoadProgramMainNib(TrimAquaMenus, CineloomEventHandler);
}

void RegisterCineloomHelp() {
    RegisterHelpBookWithGuidance(kCNLShowGuidanceCommand);
}

// Menu items start out disabled here and the event is reported as not handled, so that others
// still see it. MainWindowEventHandler calls the next handlers first and adjusts the menus after
// them, so its view of what is possible wins; with no window the items stay disabled.
OSStatus CineloomEventHandler(EventHandlerCallRef, EventRef event, void*) {
    try {
        const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
        if (cls == kEventClassMenu && kind == kEventMenuEnableItems) {
            MenuRef menu = nullptr;
            if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu))
                return eventNotHandledErr;
            if (MenuHoldsCommand(menu, kCNLQuitCommand))
                for (MenuCommand c : {kCNLAboutCommand, kCNLPreferencesCommand, kCNLQuitCommand})
                    DisableMenuCommand(menu, c);
            if (MenuHoldsCommand(menu, kCNLSaveCommand) || MenuHoldsCommand(menu, kCNLSelectAllCommand) ||
                MenuHoldsCommand(menu, kCNLPropertyCommand))
                for (UInt16 i = 1; i <= CountMenuItems(menu); ++i)
                    DisableMenuItem(menu, i);
            if (MenuHoldsCommand(menu, kCNLShowGuidanceCommand))
                DisableMenuCommand(menu, kCNLShowGuidanceCommand);
            return eventNotHandledErr;
        }
        return HandleQuitAndCursorEvent(event);
    } catch (...) {
        // Caught here because a C++ exception must not pass through the toolbox code that called
        // this handler.
        std::fprintf(stderr, "Cineloom: an application event could not be handled\n");
    }
    return eventNotHandledErr;
}

std::unique_ptr<MainWindow> StartCineloom(int argc, char** argv) {
    InitializeCineloom();
    WindowRef window = LoadMainWindowAndMenuFromNib();
    RegisterCineloomHelp();
    // Held by a unique_ptr from the start, so if a later step throws, the destructor takes the
    // handlers and the observer away again. ShowWindow waits for Init, so the window first appears
    // with its contents laid out.
    auto mainWindow = std::make_unique<MainWindow>(window);
    mainWindow->Init();
    ShowWindow(window);
    // The program's name on the bus and its first event: the files of the command line
    // arrive as an open-documents event once the loop runs; SIGTERM becomes 'quit'.
    if (OSErr err = vardo::AEStartApplication(kCNLApplicationSignature, argc, argv))
        throw CineloomException(err, nullptr);
    return mainWindow;
}

int CineloomMain(int argc, char** argv) {
    // Done before the try, so the alert presenter and the message tables are in place when the
    // catch below has to show an error.
    InstallCineloomTraits();
    std::unique_ptr<MainWindow> mainWindow;
    try {
        mainWindow = StartCineloom(argc, argv);
        RunApplicationEventLoop();
        // The window must go before the save: its destructor stores the bounds and the zoom state
        // in the model, and takes away the observer that would otherwise recalculate the movie
        // when the save posts its notification.
        mainWindow.reset();
        gCNLPreferencesModel.SaveToPreferencesFile();
        return 0;
    } catch (...) {
        mainWindow.reset();
        return int(ShowCurrentException(nullptr));
    }
}

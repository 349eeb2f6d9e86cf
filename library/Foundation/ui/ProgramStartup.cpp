/*
 * Separate start-up steps that talk to the toolbox and turn its status codes into
 * FoundationException. EnterMoviesWithExportComponent, RegisterHelpBookWithGuidance and
 * LoadProgramMainNib throw with a text for the user, while OpenProgramResourceFile returns quietly
 * when the bundle or the resource is missing. Core Foundation objects obtained through Copy calls
 * are released here, on the failing paths too; the main bundle comes from a Get call and is not.
 */
#include "library/Foundation/ui/ProgramStartup.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ui/ApplicationEvents.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/Resources.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Nibs.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "toolbox/Gestalt.h"

void EnterMoviesWithExportComponent() {
    if (OSErr err = EnterMovies())
        throw FoundationException("Couldn't initialize QuickTime.", kQuittedExplanation, err);
    // The two zeros are the flags and their mask, so a component matches by type, subtype and
    // manufacturer whatever its flags are.
    ComponentDescription exporter{'spit', 'MJAV', 'VRDO', 0, 0};
    if (!FindNextComponent(nullptr, &exporter))
        throw FoundationException("Couldn't initialize the application.",
                                  "A Clipwright.component file wasn't installed.", 1);
}

void OpenProgramResourceFile(CFStringRef name) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFURLRef url = bundle ? CFBundleCopyResourceURL(bundle, name, CFSTR("rsrc"), nullptr) : nullptr;
    if (!url)
        return;
    FSRef ref;
    if (CFURLGetFSRef(url, &ref)) {
        // The reference number is dropped on return, so nothing here closes the file again.
        SInt16 refNum = 0;
        vardo::files::OpenApplicationResFile(&ref, &refNum);
    }
    CFRelease(url);
}

void RegisterHelpBookWithGuidance(MenuCommand guidanceCommand) {
    // Both are declared outside the try block and start as null, so the handler can release
    // whatever had been obtained when a step failed.
    CFStringRef title = nullptr;
    CFURLRef url = nullptr;
    try {
        CFBundleRef bundle = CFBundleGetMainBundle();
        url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
        FSRef ref;
        if (!url || !CFURLGetFSRef(url, &ref))
            throw FoundationException(fnfErr, nullptr);
        if (OSStatus err = AHRegisterHelpBook(&ref))
            throw FoundationException(err, nullptr);
        MenuRef help = nullptr;
        MenuItemIndex first = 0;
        if (OSStatus err = HMGetHelpMenu(&help, &first))
            throw FoundationException(err, nullptr);
        title = CFBundleCopyLocalizedString(bundle, CFSTR("Guidance"), CFSTR("Guidance"), nullptr);
        if (!title)
            throw FoundationException(memFullErr, nullptr);
        // Inserting after item 0 puts the item at the top, which is why the check mark below goes
        // to item 1.
        if (OSStatus err = InsertMenuItemTextWithCFString(help, title, 0, 0, guidanceCommand))
            throw FoundationException(err, nullptr);
        CheckMenuItem(help, 1, true);
    } catch (const FoundationException& e) {
        // The inner exceptions carry just a status; it is passed on under the text meant for the
        // user once both references are released.
        if (url)
            CFRelease(url);
        if (title)
            CFRelease(title);
        throw FoundationException("Couldn't regist a help book.", kQuittedExplanation,
                                  e.GetCode());
    }
    CFRelease(url);
    CFRelease(title);
}

WindowRef LoadProgramMainNib(void (*trimAquaMenus)(), EventHandlerUPP handler) {
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    // Captures nib by reference and so sees its value at the time of the failure. It ends by
    // throwing, so the steps below need no return after it.
    auto fail = [&](OSStatus err) {
        if (nib)
            DisposeNibReference(nib);
        throw FoundationException("Couldn't load a main nib file.", kQuittedExplanation,
                                  err);
    };
    if (OSStatus err = CreateNibReference(CFSTR("main"), &nib))
        fail(err);
    if (OSStatus err = SetMenuBarFromNib(nib, CFSTR("MenuBar")))
        fail(err);
    SInt32 menuAttributes = 0;
    // When Gestalt fails the menus stay as the nib has them. The menu bar must already be set,
    // since trimAquaMenus works on its menus.
    if (Gestalt(gestaltMenuMgrAttr, &menuAttributes) == noErr && (menuAttributes & gestaltMenuMgrAquaLayoutMask))
        trimAquaMenus();
    if (OSStatus err = CreateWindowFromNib(nib, CFSTR("MainWindow"), &window))
        fail(err);
    static const EventTypeSpec kEvents[] = {
        {kEventClassMenu, kEventMenuEnableItems},
        {kEventClassWindow, kEventWindowCursorChange},
        {kEventClassApplication, kEventAppQuit},
    };
    // The count 3 must match the entries of kEvents.
    if (OSStatus err = InstallApplicationEventHandler(handler, 3, kEvents, nullptr, nullptr))
        fail(err);
    if (OSErr err = AEInstallEventHandler(kCoreEventClass, kAEQuitApplication,
                                          NewAEEventHandlerUPP(QuitThroughApplicationEvent), 0, false))
        fail(err);
    // The menu bar and the window outlive the nib reference they were made from.
    DisposeNibReference(nib);
    return window;
}

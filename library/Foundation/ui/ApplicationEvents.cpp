/*
 * Answers application-level events for quitting and the cursor, and reads file lists out of Apple
 * events. HandleQuitAndCursorEvent is the entry for Carbon events: noErr consumes the event,
 * eventNotHandledErr lets it travel on to the next handler. A quit Apple event is turned into a
 * Carbon quit event, so both kinds of quit can meet the same front-window test. No state is kept
 * between calls.
 */
#include "library/Foundation/ui/ApplicationEvents.h"

#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "files/Files.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

#include <cstdio>

bool FrontIsNonDocumentWindow() {
    WindowRef front = FrontNonFloatingWindow();
    WindowClass cls = 0;
    // With no window in front, or a class that cannot be read, the answer is false and a quit is
    // not held back.
    return front && GetWindowClass(front, &cls) == noErr && cls != kDocumentWindowClass;
}

OSStatus SetCursorForWindowEvent(EventRef event) {
    WindowRef window = nullptr;
    Point where{};
    if (GetEventParameter(event, kEventParamDirectObject, typeWindowRef, nullptr, sizeof window, nullptr, &window) ||
        GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr, &where))
        return eventNotHandledErr;
    // GlobalToLocal converts for the current port, so the window's port is set for the conversion
    // and the control search, and the caller's port is put back afterwards.
    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPortWindowPort(window);
    GlobalToLocal(&where);
    ControlPartCode part = 0;
    ControlRef control = FindControlUnderMouse(where, window, &part);
    SetPort(saved);
    ThemeCursor cursor = kThemeArrowCursor;
    ControlKind k{};
    // Kind numbers have meaning only within their signature, so both are compared.
    if (control && GetControlKind(control, &k) == noErr && k.signature == kControlKindSignatureApple &&
        (k.kind == kControlKindEditText || k.kind == kControlKindEditUnicodeText)) {
        // If the locked state cannot be read, the arrow stays.
        Boolean locked = false;
        if (GetControlData(control, kControlNoPart, kControlEditTextLockedTag, sizeof locked, &locked, nullptr) ==
                noErr &&
            !locked && IsControlEnabled(control))
            cursor = kThemeIBeamCursor;
    }
    SetThemeCursor(cursor);
    return noErr;
}

OSErr QuitThroughApplicationEvent(const AppleEvent*, AppleEvent*, long) {
    try {
        EventRef quit = nullptr;
        if (CreateEvent(nullptr, kEventClassApplication, kEventAppQuit, 0, kEventAttributeNone, &quit) != noErr)
            return noErr;
        // The result is dropped, so the sender of the Apple event gets noErr even when the quit
        // was refused.
        SendEventToEventTarget(quit, GetApplicationEventTarget());
        ReleaseEvent(quit);
    } catch (...) {
        std::fprintf(stderr, "the quit event could not be handled\n");
    }
    return noErr;
}

bool MenuHoldsCommand(MenuRef menu, MenuCommand command) {
    MenuRef found = nullptr;
    MenuItemIndex item = 0;
    // The search starts at the menu bar's root and asks for match 1, so a command present in two
    // menus counts only for the first.
    return menu && GetIndMenuItemWithCommandID(nullptr, command, 1, &found, &item) == noErr && found == menu;
}

OSStatus HandleQuitAndCursorEvent(EventRef event) {
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    // A dialog in front holds the person's Quit back; the session's end or a termination signal
    // ends the program whatever is in front (its modal runs have been ended for it).
    if (cls == kEventClassApplication && kind == kEventAppQuit)
        return FrontIsNonDocumentWindow() && !vardo::AETerminationUnderWay() ? OSStatus(noErr) : eventNotHandledErr;
    if (cls == kEventClassWindow && kind == kEventWindowCursorChange)
        return SetCursorForWindowEvent(event);
    return eventNotHandledErr;
}

std::string DescribeEventFiles(const AEDesc* event, const char* unreadablePath) {
    AEDescList list{};
    if (AEGetParamDesc(event, keyDirectObject, typeAEList, &list) != noErr)
        return "(no file list)";
    // Stays 0 if counting fails, which ends in "(no files)".
    long count = 0;
    AECountItems(&list, &count);
    std::string out;
    // Apple event lists count from 1. Items that cannot be read still use up one of the 16 places:
    // of 20 items, numbers 17 to 20 are never looked at.
    for (long i = 1; i <= count && i <= 16; ++i) {
        FSRef ref;
        AEKeyword key = 0;
        DescType type = 0;
        Size size = 0;
        if (AEGetNthPtr(&list, i, typeFSRef, &key, &type, &ref, sizeof ref, &size) != noErr)
            continue;
        // A path that does not fit these 1024 bytes is treated as one that cannot be made.
        UInt8 path[1024];
        if (FSRefMakePath(&ref, path, sizeof path) == noErr)
            out += (out.empty() ? "" : ", ") + std::string(reinterpret_cast<const char*>(path));
        else if (unreadablePath)
            out += (out.empty() ? "" : ", ") + std::string(unreadablePath);
    }
    if (count > 16)
        out += ", ...";
    // The list is this function's own copy, so it is disposed of here.
    AEDisposeDesc(&list);
    return out.empty() ? "(no files)" : out;
}

std::string MissingPathOfItem(const AEDescList* list, long index) {
    char path[4096];
    AEKeyword key = 0;
    DescType type = 0;
    Size size = 0;
    // The size reported is that of the whole item, even when only part of it fitted, so an
    // overlong path gives an empty string instead of a cut one.
    if (AEGetNthPtr(list, index, typeFilePath, &key, &type, path, sizeof path, &size) != noErr || size <= 0 ||
        size_t(size) > sizeof path)
        return {};
    // The length comes from size because the item's data need not end in a zero byte.
    return std::string(path, size_t(size));
}

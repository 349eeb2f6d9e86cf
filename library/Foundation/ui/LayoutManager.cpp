/*
 * Follows a window's size changes and shifts or stretches the controls listed in its table by the
 * same amounts. Init, called after construction, installs LayoutEventHandler, which answers the
 * size queries from the stored minimum and the owner's procedure and passes size changes to
 * HandleResizeWindow. Layout is relative: each change is added to the controls' present bounds, so
 * a change that arrives while the manager is disabled is not made up for later. The table is kept
 * by pointer and must live as long as the manager.
 */
#include "library/Foundation/ui/LayoutManager.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"

LayoutManager::LayoutManager(WindowRef window, const LayoutTable* table, IdealSizeProc idealSizeProc,
                             void* idealSizeData, short minWidth, short minHeight)
    : fWindow(window), fLayoutTable(table), fMinWidth(minWidth), fMinHeight(minHeight),
      fIdealSizeProc(idealSizeProc), fIdealSizeData(idealSizeData) {
    // Each direction is decided by itself, and 0 is kept as a real minimum: -1 and 300 take the
    // width from the window and leave the height at 300.
    if (minWidth < 0 || minHeight < 0) {
        Rect content{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        if (minWidth < 0)
            fMinWidth = static_cast<SInt16>(content.right - content.left);
        if (minHeight < 0)
            fMinHeight = static_cast<SInt16>(content.bottom - content.top);
    }
}

LayoutManager::~LayoutManager() {
    // The window may outlive the manager; its handler must not reach a dead one.
    if (fHandler)
        RemoveEventHandler(fHandler);
    DisposeEventHandlerUPP(fHandlerUPP);
}

void LayoutManager::Init() {
    fHandlerUPP = NewEventHandlerUPP(LayoutEventHandler);
    const EventTypeSpec types[] = {{kEventClassWindow, kEventWindowBoundsChanged},
                                   {kEventClassWindow, kEventWindowGetMinimumSize},
                                   {kEventClassWindow, kEventWindowGetIdealSize}};
    // The handler receives this object's address, so the object must stay where it is until the
    // destructor removes the handler.
    OSStatus err = InstallEventHandler(GetWindowEventTarget(fWindow), fHandlerUPP, 3, types, this, &fHandler);
    if (err != noErr)
        throw FoundationException(err, "LayoutManager::Init");
    // The handler is already installed, so when this enlarges the window the controls are laid out
    // by the ordinary size-change event. The top left corner stays: with a minimum width of 400,
    // content from 100 to 450 is widened to end at 500.
    Rect content{};
    GetWindowBounds(fWindow, kWindowContentRgn, &content);
    if (content.right - content.left < fMinWidth)
        content.right = static_cast<short>(content.left + fMinWidth);
    if (content.bottom - content.top < fMinHeight)
        content.bottom = static_cast<short>(content.top + fMinHeight);
    SetWindowBounds(fWindow, kWindowContentRgn, &content);
}

void LayoutManager::GetMinWindowSize(short& width, short& height) const {
    width = fMinWidth;
    height = fMinHeight;
}

void LayoutManager::SetMinWindowSize(short width, short height) {
    fMinWidth = width;
    fMinHeight = height;
}

void LayoutManager::InvalWindowControl(WindowRef window, ControlRef control) const {
    Rect bounds{};
    GetControlBounds(control, &bounds);
    // A negative inset enlarges the rectangle: a control from 10 to 50 invalidates 2 to 58.
    InsetRect(&bounds, -8, -8);
    InvalWindowRect(window, &bounds);
}

void LayoutManager::HandleResizeWindow(long dWidth, long dHeight) const {
    if (!fEnabled || !fLayoutTable)
        return;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const short dh = static_cast<short>(dWidth), dv = static_cast<short>(dHeight);
    const OSType signature = CurrentProgram().signature;
    for (const LayoutTable* row = fLayoutTable; row->id != 0; ++row) {
        const ControlID id{signature, row->id};
        ControlRef control = nullptr;
        // A row whose control is not in the window is passed over, and the rest of the table still
        // applies.
        if (GetControlByID(fWindow, &id, &control) != noErr || !control)
            continue;
        Rect old{};
        GetControlBounds(control, &old);
        // The flags add up. With dh 20, a control from 100 to 200 becomes 100 to 220 with growW,
        // 120 to 220 with moveH, and 120 to 240 with both. Negative amounts shrink and move back
        // in the same way.
        Rect moved = old;
        if (row->growW)
            moved.right = static_cast<short>(moved.right + dh);
        if (row->growH)
            moved.bottom = static_cast<short>(moved.bottom + dv);
        if (row->moveH)
            OffsetRect(&moved, dh, 0);
        if (row->moveV)
            OffsetRect(&moved, 0, dv);
        // A control this change does not affect, such as one that only follows the width when the
        // height changed, is not invalidated.
        if (EqualRect(&moved, &old))
            continue;
        // Invalidated before and after the move, since the call reads the control's present
        // bounds: first the place it leaves, then the place it takes.
        InvalWindowControl(fWindow, control);
        SetControlBounds(control, &moved);
        InvalWindowControl(fWindow, control);
    }
}

OSStatus LayoutManager::LayoutEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    try {
        auto* manager = static_cast<LayoutManager*>(data);
        if (GetEventClass(event) != kEventClassWindow)
            return eventNotHandledErr;
        switch (GetEventKind(event)) {
        case kEventWindowGetIdealSize: {
            // Without a procedure the query is left to the window's standard handling.
            if (!manager->fIdealSizeProc)
                return eventNotHandledErr;
            Point size{0, 0};
            manager->fIdealSizeProc(&size, manager->fIdealSizeData);
            return SetEventParameter(event, kEventParamDimensions, typeQDPoint, sizeof size, &size) == noErr
                       ? noErr
                       : eventNotHandledErr;
        }
        case kEventWindowGetMinimumSize: {
            // A QuickDraw Point holds the vertical value first, so the height comes before the
            // width.
            const Point size{manager->fMinHeight, manager->fMinWidth};
            return SetEventParameter(event, kEventParamDimensions, typeQDPoint, sizeof size, &size) == noErr
                       ? noErr
                       : eventNotHandledErr;
        }
        case kEventWindowBoundsChanged: {
            UInt32 attributes = 0;
            Rect previous{}, current{};
            if (GetEventParameter(event, kEventParamAttributes, typeUInt32, nullptr, sizeof attributes, nullptr,
                                  &attributes) != noErr ||
                GetEventParameter(event, kEventParamPreviousBounds, typeQDRectangle, nullptr, sizeof previous,
                                  nullptr, &previous) != noErr ||
                GetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof current,
                                  nullptr, &current) != noErr)
                return eventNotHandledErr;
            // A window that was only moved leaves its controls alone. The differences compare
            // sizes, not edges: from 0 to 400 before and 50 to 510 now gives a dWidth of 60.
            if (attributes & kWindowBoundsChangeSizeChanged)
                manager->HandleResizeWindow((current.right - current.left) - (previous.right - previous.left),
                                            (current.bottom - current.top) - (previous.bottom - previous.top));
            // Answered even after a layout, so that other handlers of the window still see the
            // change.
            return eventNotHandledErr;
        }
        default:
            return eventNotHandledErr;
        }
    } catch (...) {
        // A failed layout leaves the change to the standard handler.
        return eventNotHandledErr;
    }
}

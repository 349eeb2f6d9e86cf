// The storyboard view's behaviour: the selection rules of one hit, the mouse in the pane, the
// thumbnails' controllers, keys, the wheel, the contextual menu and the program's notices.
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/storyboard/StoryBoardHost.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "hitoolbox/Menus.h"
#include "quicktime/MovieController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Null when the model has no item at n, so the callers test the result before using it. An item
// that exists must have a movie, because GetMovie() is dereferenced unchecked.
MovieController ControllerOf(CineloomModel* model, short n) {
    StoryBoardItem* item = model->GetStoryBoardItem(n);
    return item ? item->GetMovie()->GetMovieController() : nullptr;
}

// Takes the rectangle by value, so the caller's copy stays in content coordinates.
Rect Moved(Rect r, short dh, short dv) {
    OffsetRect(&r, dh, dv);
    return r;
}

// The wheel's vertical axis (kEventParamMouseWheelAxis).
constexpr UInt16 kWheelAxisVertical = 1;

// T has to match the size of the event type asked for, since sizeof *value is the buffer size
// passed. The result is false when the parameter is absent. Callers preset a default for optional
// parameters, such as 0 for modifiers and 1 for clicks, and ignore the result for those.
template <typename T>
bool ReadParameter(EventRef event, EventParamName name, EventParamType type, T* value) {
    return GetEventParameter(event, name, type, nullptr, sizeof *value, nullptr, value) == noErr;
}

} // namespace

// ---- the selection rules of one hit

void StoryBoardView::HandleSelectItem(short n, bool extend, bool keepIfSelected, EventRecord* event) {
    short s, e;
    GetSelectItems(s, e);
    // A contextual click on a selected item leaves a multiple selection whole, so the menu acts on
    // all of it.
    if (keepIfSelected && s <= n && n < e)
        return;
    if (!extend) {
        // IsDragEvent is asked only when n is already selected. A press that turns into a drag
        // then carries the whole selection; any other plain click reduces it to item n.
        if (!(s <= n && n < e && fDragController.IsDragEvent(event)))
            SelectItems(n, short(n + 1), false, true);
    } else {
        // The middle of the selection decides which end moves. For [2,7) m is 2 + 4/2 = 4: a hit
        // on 5 moves the end and gives [2,6), a hit on 3 moves the start and gives [3,7), and a
        // hit on 9 grows it to [2,10). The test n > fSelectStart matters for short ranges: in
        // [3,5) m is 3, and a hit on 3 has to keep the end at 5.
        const short m = short(fSelectStart + (fSelectEnd - fSelectStart - 1) / 2);
        if (n > fSelectStart && n >= m) {
            // The start does not move here, so its flag is carried across the SelectItems call.
            // The other branch does the same for the end's flag.
            const SInt32 startItem = fSelectStartItem;
            SelectItems(fSelectStart, short(n + 1), false, true);
            fSelectStartItem = startItem;
        } else {
            const SInt32 endTransition = fSelectEndTransition;
            SelectItems(n, fSelectEnd, false, true);
            fSelectEndTransition = endTransition;
        }
        // The flags are written back after SelectItems has returned, so the range is invalidated
        // again to draw with their final values.
        InvalidateItems(fSelectStart, fSelectEnd);
    }
    PostSelectionChange();
}

// Transition n shares its index with item n, the box before it. Two flags refine the range:
// fSelectStartItem tells whether the first index includes its item, fSelectEndTransition whether
// the last index includes its transition.
void StoryBoardView::HandleSelectTransition(short n, bool extend, bool keepIfSelected) {
    short s, e;
    GetSelectTransitions(s, e);
    if (keepIfSelected && s <= n && n < e)
        return;
    if (!extend) {
        // The range [n, n+1) with the start item off and the end transition on means transition n
        // alone. The flags have to be set after SelectItems, not before.
        SelectItems(n, short(n + 1), false, true);
        fSelectEndTransition = true;
        fSelectStartItem = false;
    } else {
        // Both flags are saved first, because the branches below put back the one belonging to the
        // end that stays.
        const SInt32 oldStartItem = fSelectStartItem, oldEndTransition = fSelectEndTransition;
        const short m = short(fSelectStart + (fSelectEnd - fSelectStart - 1) / 2);
        if (n <= fSelectStart) {
            SelectItems(n, fSelectEnd, false, true);
            // Tested after SelectItems, so it is true only if the selection was the single index n
            // before the hit. With item 3 selected, a hit on transition 3 keeps the item and adds
            // its transition.
            if (fSelectStart == fSelectEnd - 1) {
                fSelectStartItem = oldStartItem;
                fSelectEndTransition = true;
            } else {
                // The selection now begins with the transition itself, so item n drops out. With
                // [2,7) and a hit on transition 2 the range stays [2,7), but item 2 is no longer
                // part of it.
                fSelectStartItem = false;
                fSelectEndTransition = oldEndTransition;
            }
        } else if (n < m) {
            SelectItems(n, fSelectEnd, false, true);
            fSelectStartItem = false;
            fSelectEndTransition = oldEndTransition;
        } else {
            // From the middle on, the end moves to the transition that was hit. With [2,7) and a
            // hit on transition 5 the result is [2,6), closing with transition 5.
            SelectItems(fSelectStart, short(n + 1), false, true);
            fSelectStartItem = oldStartItem;
            fSelectEndTransition = true;
        }
    }
    InvalidateItems(fSelectStart, fSelectEnd);
    PostSelectionChange();
}

// Part A of a slot can stand for several audio entries, partAFirst to partALast inclusive, of
// which currentEntry is the one in front; part B stands for one. If both parts are hit, A wins.
// The first plain click on a stacked part A selects its current entry, and a further click, with
// the selection already inside the stack, opens a menu to pick another.
void StoryBoardView::HandleSelectAudioLane(short slot, const AudioLaneDisplayInfo* info, bool partA, bool partB,
                                           bool extend, bool keepIfSelected, EventRecord* event) {
    if (!partA && !partB)
        throw CineloomException(paramErr, "partA || partB");
    const bool multi = partA && info->partAFirst < info->partALast;
    const bool single = fAudioSelectStart == fAudioSelectEnd - 1;
    const bool inA = info->partAFirst <= fAudioSelectStart && fAudioSelectStart <= info->partALast;
    const bool notEmpty = fAudioSelectStart < fAudioSelectEnd;
    const bool within = info->partAFirst <= fAudioSelectStart && info->partALast >= fAudioSelectEnd - 1;
    short s, e;
    GetSelectAudios(s, e, true);
    short target = partA ? info->partAFirst : info->partB;
    // In a stack, one selected entry counts as a hit even when it is not the first. With entries 4
    // to 6 and entry 5 selected, target is 4 and lies outside [5,6), yet the contextual click
    // keeps entry 5.
    if (keepIfSelected &&
        ((multi && single && inA) || (fAudioSelectStart <= target && target < fAudioSelectEnd)))
        return;
    short newStart, newEnd;
    if (extend) {
        // Same middle rule as for items, but without the extra test on the start. With [2,7) a hit
        // on 3 gives [3,7) and a hit on 5 gives [2,6); with [3,5) a hit on 3 gives [3,4).
        const short m = short(fAudioSelectStart + (fAudioSelectEnd - fAudioSelectStart - 1) / 2);
        if (target < m) {
            newStart = target;
            newEnd = fAudioSelectEnd;
        } else {
            newStart = fAudioSelectStart;
            newEnd = short(target + 1);
        }
    } else {
        // The start of a drag leaves the selection alone and posts no change. This test comes
        // before the popup, so dragging a stacked part does not open its menu.
        if (s <= target && target < e && fDragController.IsDragEvent(event))
            return;
        if (multi) {
            if ((single && inA) || (notEmpty && within)) {
                const short chosen = HandleAudioLanePopup(info);
                // Nothing was picked from the menu, so the selection and the planner keep their
                // state.
                if (chosen < 0)
                    return;
                if (chosen != info->currentEntry)
                    fAudioLaneLayoutPlanner.SetSelection(slot, chosen);
                // The menu has used up this mouse press. With what at 0, HandleMouseClick no
                // longer takes it for a double click or the start of a drag.
                if (event)
                    event->what = 0;
                target = chosen;
            } else {
                target = info->currentEntry;
            }
        }
        newStart = target;
        newEnd = short(target + 1);
    }
    // Items and audio entries are not selected together. newStart and newEnd are worked out before
    // this call, because it is also asked to clear the audio selection whose fields they were
    // derived from.
    SelectItems(0, 0, false, true);
    InvalidateAudios(fAudioSelectStart, fAudioSelectEnd);
    fAudioSelectStart = newStart;
    fAudioSelectEnd = newEnd;
    InvalidateAudios(fAudioSelectStart, fAudioSelectEnd);
    PostSelectionChange();
}

// Returns the index of the chosen entry, or -1 if the menu closes without a choice. Menu items
// count from 1 while entries count from partAFirst: for entries 4 to 6 with 5 current, item 2 gets
// the check mark, and choosing item 3 returns 4 + 3 - 1 = 6.
short StoryBoardView::HandleAudioLanePopup(const AudioLaneDisplayInfo* info) {
    MenuRef menu = nullptr;
    if (OSStatus err = CreateNewMenu(200, 0, &menu))
        throw CineloomException(err, nullptr);
    short result = -1;
    try {
        for (short entry = info->partAFirst; entry <= info->partALast; ++entry) {
            // The name stays empty if the entry has no audio or no path, but its line is still
            // added. Leaving it out would shift the later items against their entries.
            std::string leaf;
            if (MVModelMovie* audio = fModel->GetAudio(entry)) {
                FSRef file = audio->GetFileRef();
                UInt8 path[1024];
                if (FSRefMakePath(&file, path, sizeof path) == noErr) {
                    leaf = reinterpret_cast<const char*>(path);
                    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the
                    // whole string is kept.
                    leaf = leaf.substr(leaf.find_last_of('/') + 1);
                }
            }
            CFStringRef text = CreateCFString(std::to_string(entry + 1) + " : " + leaf);
            AppendMenuItemTextWithCFString(menu, text, 0, 0, nullptr);
            if (text)
                CFRelease(text);
        }
        const MenuItemIndex current = MenuItemIndex(info->currentEntry - info->partAFirst + 1);
        CheckMenuItem(menu, current, true);
        Rect content{};
        GetWindowBounds(fWindow, kWindowContentRgn, &content);
        const Rect pane = GetViewBounds();
        // From content to screen coordinates: subtract the scroll position, then add the pane's
        // origin in the window and the window's origin on the screen.
        const short top = short(info->partARect.top + pane.top - fScrollV + content.top);
        const short left = short(info->partARect.left + pane.left - fScrollH + content.left);
        const SInt32 chosen = PopUpMenuSelect(menu, top, left, short(current));
        // The low word of the result is the item number, 0 when nothing was chosen.
        if ((chosen & 0xFFFF) != 0)
            result = short(info->partAFirst + (chosen & 0xFFFF) - 1);
    } catch (...) {
        // Building the strings can throw, and the menu must be released on that path too.
        DisposeMenu(menu);
        throw;
    }
    DisposeMenu(menu);
    return result;
}

// ---- the mouse in the pane

bool StoryBoardView::HandleMouseClick(Point global, Point content, unsigned long modifiers,
                                      unsigned long clickCount, bool contextual) {
    EventRecord event{};
    event.what = mouseDown;
    // Event times are in seconds, the record wants ticks of a sixtieth, rounded: 2.0 seconds
    // become 120.
    event.when = UInt32(GetCurrentEventTime() * 60.0 + 0.5);
    event.where = global;
    event.modifiers = UInt16(modifiers & 0xFFFF);
    const bool shift = (modifiers & shiftKey) != 0;
    // Shift without an existing selection acts as a plain click. Both flags are read before the
    // handlers below change the ranges.
    const bool extendItems = shift && fSelectStart != fSelectEnd;
    const bool extendAudio = shift && fAudioSelectStart != fAudioSelectEnd;

    bool hit = false;
    const short first = GetFirstDisplayNumber(false), end = GetLastDisplayNumber(false);
    for (short n = first; n < end && !hit; ++n) {
        Rect r;
        GetItemBounds(&r, n);
        if (PtInRect(content, &r)) {
            HandleSelectItem(n, extendItems, contextual, &event);
            hit = true;
            break;
        }
        GetTransitionContentBounds(&r, n);
        if (PtInRect(content, &r)) {
            HandleSelectTransition(n, extendItems, contextual);
            hit = true;
        }
    }
    if (!hit) {
        const short slotEnd = GetLastDisplayNumber(true);
        for (short n = GetFirstDisplayNumber(true); n < slotEnd; ++n) {
            AudioLaneDisplayInfo info;
            if (!GetAudioLaneDisplayInformation(&info, n))
                break;
            const bool inA = PtInRect(content, &info.partARect);
            const bool inB = PtInRect(content, &info.partBRect);
            if (inA || inB) {
                HandleSelectAudioLane(n, &info, inA, inB, extendAudio, contextual, &event);
                hit = true;
                break;
            }
        }
    }

    // Index of the thumbnail whose controller may stay open. A contextual click leaves it at -1,
    // so the loop further down closes every visible one in the displayed range.
    short kept = -1;
    if (!contextual) {
        const Rect pane = GetViewBounds();
        // Offset from content to window coordinates. With the pane at 10 and a horizontal scroll
        // of 200, dh is -190, and content position 250 lies at 60 in the window.
        const short dh = short(pane.left - fScrollH), dv = short(pane.top - fScrollV);
        for (short n = first; n < end; ++n) {
            MovieController controller = ControllerOf(fModel, n);
            if (!controller)
                continue;
            Rect movie, bounds;
            GetMovieBounds(&movie, n);
            const bool visible = MCGetVisible(controller);
            // A visible controller is hit on its bar as well as on the picture, a hidden one on
            // the picture alone.
            if (visible)
                GetControllerBounds(&bounds, n);
            else
                bounds = movie;
            if (!PtInRect(content, &bounds))
                continue;
            if (!PtInRect(content, &movie)) {
                event.what = 0; // on the visible controller's bar
            } else if (fDragController.IsDragEvent(&event)) {
                // kept is not set, so the controller of a dragged thumbnail is closed below before
                // the drag starts.
                continue;
            } else if (!visible) {
                Boolean useBadge = false;
                // A hidden controller that shows a badge gets the press only if it falls on the
                // badge. Elsewhere on the picture the click is an ordinary one.
                if (MCDoAction(controller, mcActionGetUseBadge, &useBadge) == noErr && useBadge) {
                    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
                    QDViewCoordinator origin(nullptr, 0, 0);
                    RgnHandle movieRegion = NewRgn();
                    RgnHandle badge = nullptr;
                    if (movieRegion) {
                        const Rect w = Moved(movie, dh, dv);
                        RectRgn(movieRegion, &w);
                        MCDrawBadge(controller, movieRegion, &badge);
                        // Point lists v before h.
                        const Point local{short(content.v + dv), short(content.h + dh)};
                        if (badge && PtInRgn(local, badge)) {
                            EventRecord local_event = event;
                            MCIsPlayerEvent(controller, &local_event);
                            // The controller has had the press, so it must not also start playback
                            // or a drag.
                            event.what = 0;
                        }
                        if (badge)
                            DisposeRgn(badge);
                        DisposeRgn(movieRegion);
                    }
                }
            }
            kept = n;
            hit = true;
            break;
        }
    }
    {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        for (short n = first; n < end; ++n) {
            MovieController controller = ControllerOf(fModel, n);
            if (n != kept && controller && MCGetVisible(controller)) {
                // The parameter of mcActionPlay is the rate itself, so a null pointer means rate 0
                // and stops the movie before its controller is hidden.
                MCDoAction(controller, mcActionPlay, nullptr);
                MCSetVisible(controller, false);
            }
        }
    }
    if (!hit) {
        // A click on empty board clears items and audio. The false result makes
        // HandleContextualMenu show no menu and HandleEvent report the event as not handled.
        SelectItems(0, 0, true, true);
        return false;
    }
    // A double click takes precedence over a drag. It counts only while the press is unused, so
    // quick clicks on a controller bar do not start playback.
    if (event.what == mouseDown && clickCount > 1 && fModel->GetMovieCount() > 0) {
        SendCommandToWindow(fWindow, 'Play');
        return true;
    }
    if (event.what == mouseDown && !contextual)
        fDragController.DoStartDrag(&event);
    return true;
}

// Gives a primary button press on the bar of a visible controller to that controller. Presses on
// the picture are left out and go to HandleMouseClick, which selects and drags.
bool StoryBoardView::HandleMovieController(Point global, Point content, unsigned long modifiers,
                                           unsigned short button) {
    if (button != 1)
        return false;
    const short end = GetLastDisplayNumber(false);
    for (short n = GetFirstDisplayNumber(false); n < end; ++n) {
        MovieController controller = ControllerOf(fModel, n);
        if (!controller || !MCGetVisible(controller))
            continue;
        Rect bounds, movie;
        GetControllerBounds(&bounds, n);
        GetMovieBounds(&movie, n);
        if (!PtInRect(content, &bounds) || PtInRect(content, &movie))
            continue;
        EventRecord event{};
        event.what = mouseDown;
        event.when = UInt32(GetCurrentEventTime() * 60.0 + 0.5);
        event.where = global;
        event.modifiers = UInt16(modifiers & 0xFFFF);
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCIsPlayerEvent(controller, &event);
        return true;
    }
    return false;
}

// The first visible controller in the displayed range gets the key, and the key then counts as
// handled whatever the controller answers. With none visible, the key passes on.
bool StoryBoardView::HandleKeyDown(EventRef event) {
    const short end = GetLastDisplayNumber(false);
    for (short n = GetFirstDisplayNumber(false); n < end; ++n) {
        MovieController controller = ControllerOf(fModel, n);
        if (!controller || !MCGetVisible(controller))
            continue;
        EventRecord record{};
        if (!ConvertEventRefToEventRecord(event, &record))
            return false;
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCIsPlayerEvent(controller, &record);
        return true;
    }
    return false;
}

bool StoryBoardView::HandleMouseWheel(EventRef event) {
    if (!IsControlVisible(fControl))
        return false;
    UInt16 axis = 0;
    SInt32 delta = 0;
    UInt32 modifiers = 0;
    if (!ReadParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, &axis) ||
        !ReadParameter(event, kEventParamMouseWheelDelta, typeSInt32, &delta))
        return false;
    // Optional: without it modifiers stays 0 and the step is one unit.
    ReadParameter(event, kEventParamKeyModifiers, typeUInt32, &modifiers);
    if (axis != kWheelAxisVertical)
        return false;
    const long step = fScrollUnitH * ((modifiers & optionKey) ? 10 : 1);
    // The board is a row, so the vertical wheel moves it sideways, and a positive delta scrolls
    // back towards the start. If fScrollUnitH were 16, a delta of 2 would scroll by -32, or by
    // -320 with the option key.
    ScrollBy(-delta * step, 0);
    return true;
}

bool StoryBoardView::HandleContextualMenu(Point global, Point content) {
    // Runs the click in contextual mode first, so the menu applies to what lies under the pointer:
    // an unselected box becomes the selection, a selected one keeps the selection as it is.
    if (!HandleMouseClick(global, content, 0, 1, true))
        return false;
    // The menu holds control until it closes, so the changed selection is drawn now. Validating
    // the pane afterwards saves drawing it a second time.
    RgnHandle update = NewRgn();
    if (update) {
        GetWindowRegion(fWindow, kWindowUpdateRgn, update);
        if (!EmptyRgn(update)) {
            DrawContents();
            const Rect pane = GetViewBounds();
            ValidWindowRect(fWindow, &pane);
        }
        DisposeRgn(update);
    }
    // Everything starts disabled because the menu is kept between uses and would otherwise show
    // the state of the last selection.
    DisableAllMenuItems(fContextualMenu);
    short s, e, ts, te, as, ae;
    GetSelectItems(s, e);
    GetSelectTransitions(ts, te);
    GetSelectAudios(as, ae, false);
    const bool items = s < e, trans = ts < te, audios = as < ae;
    // Deleting a transition needs exactly one selected, and one of a real type. A gap of type none
    // still enables 'Tran' and 'Prop', but not 'DelM'.
    bool oneTransition = false;
    if (te - ts == 1)
        if (MVModelTransition* t = fModel->GetMovieTransition(ts))
            oneTransition = t->GetTransitionType() != kMVMTransitionNone;
    bool any = false;
    auto enable = [&](MenuCommand command) {
        EnableMenuCommand(fContextualMenu, command);
        any = true;
    };
    // Depends on the movies, not on the selection, and bypasses enable(), so 'Play' alone does not
    // make the menu open.
    if (fModel->GetMovieCount() > 0)
        EnableMenuCommand(fContextualMenu, 'Play');
    if (items)
        for (MenuCommand c : {'Trim', 'Text', 'Efct', 'Turn', 'Zoom'})
            enable(c);
    if (trans)
        enable('Tran');
    if (items || audios)
        enable('aInf');
    if (items || trans || audios)
        enable('Prop');
    if (items || oneTransition || audios)
        enable('DelM');
    if (any) {
        UInt32 selectionType = 0;
        MenuID menuID = 0;
        MenuItemIndex item = 0;
        const OSStatus err = ContextualMenuSelect(fContextualMenu, global, false, 0, nullptr, nullptr,
                                                  &selectionType, &menuID, &item);
        // Closing the menu without a choice is a normal outcome, not a failure.
        if (err != noErr && err != userCanceledErr)
            throw CineloomException(err, nullptr);
    }
    return true;
}

// Called for activation and deactivation only; a kind other than kEventControlActivate is treated
// as deactivation. The controllers are redrawn only while the pane is visible. The event counts as
// handled if at least one item is in the displayed range.
bool StoryBoardView::HandleMovieEvent(EventRef event) {
    const bool activate = GetEventKind(event) == kEventControlActivate;
    const short first = GetFirstDisplayNumber(false), end = GetLastDisplayNumber(false);
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const bool visible = IsControlVisible(fControl);
    for (short n = first; n < end; ++n) {
        if (MovieController controller = ControllerOf(fModel, n)) {
            MCActivate(controller, fWindow, activate);
            if (visible)
                MCDraw(controller, fWindow);
        }
    }
    if (activate)
        Activate();
    else
        Deactivate();
    return first < end;
}

// ---- entry points

OSStatus StoryBoardView::HandleEvent(EventRef event) {
    const UInt32 eventClass = GetEventClass(event), kind = GetEventKind(event);
    bool handled = false;
    Rect windowContent{};
    GetWindowBounds(fWindow, kWindowContentRgn, &windowContent);
    if (eventClass == kEventClassControl) {
        switch (kind) {
        case kEventControlClick: {
            Point global{};
            UInt32 modifiers = 0, clicks = 1;
            if (!ReadParameter(event, kEventParamMouseLocation, typeQDPoint, &global))
                throw CineloomException(eventParameterNotFoundErr, nullptr);
            ReadParameter(event, kEventParamKeyModifiers, typeUInt32, &modifiers);
            ReadParameter(event, kEventParamClickCount, typeUInt32, &clicks);
            handled = HandleMouseClick(global, GlobalToContent(global), modifiers, clicks, false);
            break;
        }
        case kEventControlContextualMenuClick: {
            Point where{};
            if (!ReadParameter(event, kEventParamMouseLocation, typeQDPoint, &where))
                throw CineloomException(eventParameterNotFoundErr, nullptr);
            if (gCNLSystemVersion > 0x101F) {
                // Window-local on these systems.
                where.h = short(where.h + windowContent.left);
                where.v = short(where.v + windowContent.top);
            }
            handled = HandleContextualMenu(where, GlobalToContent(where));
            break;
        }
        case kEventControlActivate:
        case kEventControlDeactivate:
            handled = HandleMovieEvent(event);
            break;
        default:
            break;
        }
    } else if (eventClass == kEventClassMouse) {
        // Mouse events are not bound to the pane's control here, so a hidden pane has to turn them
        // down itself.
        if (IsControlVisible(fControl)) {
            if (kind == kEventMouseWheelMoved) {
                handled = HandleMouseWheel(event);
            } else if (kind == kEventMouseDown) {
                Point global{};
                UInt32 modifiers = 0;
                // Without the parameter the press counts as the primary button.
                UInt16 button = 1;
                if (!ReadParameter(event, kEventParamMouseLocation, typeQDPoint, &global))
                    throw CineloomException(eventParameterNotFoundErr, nullptr);
                ReadParameter(event, kEventParamKeyModifiers, typeUInt32, &modifiers);
                ReadParameter(event, kEventParamMouseButton, typeMouseButton, &button);
                handled = HandleMovieController(global, GlobalToContent(global), modifiers, button);
            }
        }
    } else if (eventClass == kEventClassKeyboard) {
        handled = HandleKeyDown(event);
    }
    return handled ? noErr : eventNotHandledErr;
}

OSStatus StoryBoardView::StoryBoardViewEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    // The class has two bases, so the pointer registered must be a StoryBoardView* itself. One
    // converted to ControlItemSource* could hold another address, and this cast would not correct
    // it.
    auto* view = static_cast<StoryBoardView*>(data);
    try {
        return view->HandleEvent(event);
    } catch (...) {
        // A bare status or a failed allocation is shown as the program's own failures are,
        // on the main window; the event counts as not handled by us.
        return ShowCurrentException(view->fWindow);
    }
}

// code is a set of bits, and one call can carry several. The steps build on each other: geometry
// table, thumbnails, audio lane, layout, then the report of changed control items.
void StoryBoardView::HandleNotification(unsigned long code) {
    if (code & kCNLNotificationChangePreferences) {
        // The height test guards the division; without a usable size the current table stays. The
        // casts keep the fraction: 720 by 576 gives 1.25, where integers would give 1.
        if (gPreferencesModel && gPreferencesModel->fWorkFileHeight > 0)
            LoadGeometry(double(gPreferencesModel->fWorkFileWidth) / double(gPreferencesModel->fWorkFileHeight));
    }
    const bool layout = code & (kCNLNotificationChangeStoryBoard | kCNLNotificationChangeScale |
                                kCNLNotificationChangePreferences);
    if (code & (kCNLNotificationChangeScale | kCNLNotificationChangePreferences)) {
        short width, height;
        // Read after LoadGeometry, so a new aspect already counts in the size the thumbnails are
        // remade at.
        GetThumbnailSize(width, height);
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        fModel->ReMakeThumbnailMovie(fWindow, true, width, height, -1, -1);
    }
    if (layout) {
        // The audio lane is planned anew before AdjustLayout measures the view.
        if (code & kCNLNotificationChangeStoryBoard)
            UpdateAudioLaneLayout();
        AdjustLayout();
        InvalidateContents();
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        // Goes through all movies, not just the displayed ones, so those scrolled in later have
        // the right badge setting too.
        const short count = fModel->GetMovieCount();
        for (short n = 0; n < count; ++n) {
            MovieController controller = ControllerOf(fModel, n);
            if (!controller)
                continue;
            Boolean useBadge = false;
            if (MCDoAction(controller, mcActionGetUseBadge, &useBadge) != noErr)
                continue;
            const Boolean want = fModel->GetMovie(n)->GetMovieType() == kMVMMovieTypeMovie && fScale != 0;
            // Set only on a difference. The action takes the flag's value in its pointer argument,
            // not the address of a variable.
            if (bool(useBadge) != bool(want))
                MCDoAction(controller, mcActionSetUseBadge, reinterpret_cast<void*>(intptr_t(want)));
        }
    }
    if (code & (kCNLNotificationChangeStoryBoard | kCNLNotificationChangeScale | kCNLNotificationChangeSelection))
        ControlItemsChanged(fControl);
    // Timer ticks give visible movie controllers the time they need to play on. Hidden
    // controllers, and items that are not of the movie type, are skipped.
    if ((code & kCNLNotificationFireTimer) && IsControlVisible(fControl)) {
        const short end = GetLastDisplayNumber(false);
        for (short n = GetFirstDisplayNumber(false); n < end; ++n) {
            MovieController controller = ControllerOf(fModel, n);
            if (controller && MCGetVisible(controller) &&
                fModel->GetMovie(n)->GetMovieType() == kMVMMovieTypeMovie)
                MCIdle(controller);
        }
    }
}

void StoryBoardView::StoryBoardViewNotificationCallback(const void* owner, unsigned long code) {
    // The centre hands its owner back as const, but handling a notice changes the view.
    auto* view = const_cast<StoryBoardView*>(static_cast<const StoryBoardView*>(owner));
    try {
        view->HandleNotification(code);
    } catch (...) {
        // Thumbnails that cannot be remade are reported on the main window; the centre goes on.
        ShowCurrentException(view->fWindow);
    }
}

// Drag sessions without Qt: the items and flavours of a drag, the windows' handlers, and the
// walk of a drag over the windows (enter, in-window, leave, receive). The window layer feeds
// it the mouse and names the window under it.
#include "hitoolbox/Drag.h"

#include "files/Aliases.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

// One drag with its own copy of every flavour's bytes, created by NewDrag and freed by
// DisposeDrag. TrackDrag drives it for the program's own drags; MoveDragOver and DropDrag drive it
// for incoming ones.
struct OpaqueDragRef {
    struct Flavor {
        FlavorType type;
        FlavorFlags flags;
        std::vector<UInt8> data;
    };
    struct Item {
        // Number given by whoever adds the item. FindItem looks items up by it, and
        // AddDragItemFlavor only makes an item for a number it has not seen, so it stays unique
        // within the drag.
        DragItemRef ref;
        std::vector<Flavor> flavors;
    };
    std::vector<Item> items;
    DragAttributes attributes = 0;
    Point mouse{0, 0};
    UInt32 modifiers = 0;
    // True while TrackDrag runs this drag, receive handlers included; DisposeDrag refuses the drag
    // during that time.
    bool tracking = false;
    // Stays null for a drag from NewIncomingDrag, so the sender-window attributes never change for
    // it.
    WindowRef sender = nullptr;  // the window the program's own drag started in
    WindowRef over = nullptr;    // the window the drag is in now
};

namespace {

// The proc is stored untyped so that tracking and receive handlers can share Install and Remove.
// CallTracking and CallReceive cast it back, so a handler must only ever enter the list of its own
// kind.
struct Handler {
    void* proc;
    WindowRef window;
    void* refCon;
};

std::vector<Handler>& TrackingHandlers() {
    static std::vector<Handler> handlers;
    return handlers;
}

std::vector<Handler>& ReceiveHandlers() {
    static std::vector<Handler> handlers;
    return handlers;
}

// Offset of the file name's length byte inside an HFSFlavor. The name is a Pascal string, so the
// characters follow that byte and the flavour can end after the last one used.
constexpr size_t kHFSFlavorNameOffset = offsetof(HFSFlavor, fileSpec) + offsetof(FSSpec, name);

vardo::hit::DragPlatform* gPlatform = nullptr;
// The drag TrackDrag runs (one at a time).
DragRef gTracked = nullptr;

// The key is proc plus window; refCon is not part of it. The same proc may serve two windows, but
// installing it again on one window with another refCon gives duplicateHandlerErr and keeps the
// first refCon.
OSErr Install(std::vector<Handler>& list, void* proc, WindowRef window, void* refCon) {
    if (!proc || !window)
        return paramErr;
    for (const Handler& h : list)
        if (h.proc == proc && h.window == window)
            return duplicateHandlerErr;
    list.push_back({proc, window, refCon});
    return noErr;
}

OSErr Remove(std::vector<Handler>& list, void* proc, WindowRef window) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Handler& h) { return h.proc == proc && h.window == window; });
    if (it == list.end())
        return handlerNotFoundErr;
    list.erase(it);
    return noErr;
}

// Asked about entries of a copied list, to learn whether the live list still holds that proc and
// window.
bool StillInstalled(const std::vector<Handler>& list, const Handler& h) {
    return std::any_of(list.begin(), list.end(), [&](const Handler& o) {
        return o.proc == h.proc && o.window == h.window;
    });
}

// The program's handlers run here: nothing they throw may reach the loop that called us.
OSErr CallTracking(const Handler& h, DragTrackingMessage message, DragRef drag) {
    try {
        return reinterpret_cast<DragTrackingHandlerUPP>(h.proc)(message, h.window, h.refCon, drag);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drag: a tracking handler threw (%s); message %d ignored\n", e.what(), message);
    } catch (...) {
        std::fprintf(stderr, "drag: a tracking handler threw; message %d ignored\n", message);
    }
    return paramErr;
}

// A throw turns into paramErr, which Receive treats like any other refusal: it goes on to the
// window's next handler.
OSErr CallReceive(const Handler& h, DragRef drag) {
    try {
        return reinterpret_cast<DragReceiveHandlerUPP>(h.proc)(h.window, h.refCon, drag);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drag: a receive handler threw (%s); the drop is refused\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "drag: a receive handler threw; the drop is refused\n");
    }
    return paramErr;
}

// Walks a copy because installing or removing inside a handler would invalidate iterators of the
// live list. The StillInstalled test skips a handler that an earlier one removed during this pass;
// one installed during the pass first hears the next message. Handler results are ignored.
void SendTracking(DragRef drag, WindowRef window, DragTrackingMessage message) {
    std::vector<Handler> now = TrackingHandlers();  // a handler may remove itself
    for (const Handler& h : now)
        if (h.window == window && StillInstalled(TrackingHandlers(), h))
            CallTracking(h, message, drag);
}

// The pointer goes into the items vector, so adding an item to the drag may invalidate it. The
// drag must not be null.
OpaqueDragRef::Item* FindItem(DragRef drag, DragItemRef ref) {
    for (auto& item : drag->items)
        if (item.ref == ref)
            return &item;
    return nullptr;
}

// Errors go from the outside in: bad drag, then unknown item, then missing flavour. The out
// pointer is written only on success and holds until the item's flavours or the drag's items
// change.
OSErr FindFlavor(DragRef drag, DragItemRef ref, FlavorType type, OpaqueDragRef::Flavor** out) {
    if (!drag)
        return badDragRefErr;
    OpaqueDragRef::Item* item = FindItem(drag, ref);
    if (!item)
        return badDragItemErr;
    for (auto& f : item->flavors)
        if (f.type == type) {
            *out = &f;
            return noErr;
        }
    return badDragFlavorErr;
}

void Leave(DragRef drag) {
    WindowRef w = drag->over;
    if (!w)
        return;
    // Cleared before the handlers run, so a nested Leave finds no window and the old one hears a
    // single leave message.
    drag->over = nullptr;
    if (w == drag->sender) {
        drag->attributes &= ~kDragInsideSenderWindow;
        // This bit stays set when the drag returns to the sender window: MoveDragOver adds the
        // inside bit again but does not take this one away.
        drag->attributes |= kDragHasLeftSenderWindow;
    }
    SendTracking(drag, w, kDragTrackingLeaveWindow);
}

// Sends the leave message first, then offers the drop to the window's handlers in order of
// installation until one returns noErr. If the first returns paramErr and the second noErr, the
// result is noErr. If all refuse it is dragNotAcceptedErr; with no window or no handler it is
// userCanceledErr.
OSErr Receive(DragRef drag) {
    // Must be read before Leave, which clears it.
    WindowRef w = drag->over;
    Leave(drag);
    if (!w)
        return userCanceledErr;
    std::vector<Handler> now = ReceiveHandlers();
    bool any = false;
    for (const Handler& h : now) {
        if (h.window != w || !StillInstalled(ReceiveHandlers(), h))
            continue;
        any = true;
        if (CallReceive(h, drag) == noErr)
            return noErr;
    }
    return any ? dragNotAcceptedErr : userCanceledErr;
}

} // namespace

OSErr InstallTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window, void* refCon) {
    return Install(TrackingHandlers(), reinterpret_cast<void*>(handler), window, refCon);
}

OSErr InstallReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window, void* refCon) {
    return Install(ReceiveHandlers(), reinterpret_cast<void*>(handler), window, refCon);
}

OSErr RemoveTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window) {
    return Remove(TrackingHandlers(), reinterpret_cast<void*>(handler), window);
}

OSErr RemoveReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window) {
    return Remove(ReceiveHandlers(), reinterpret_cast<void*>(handler), window);
}

OSErr NewDrag(DragRef* theDrag) {
    if (!theDrag)
        return paramErr;
    *theDrag = new (std::nothrow) OpaqueDragRef;
    return *theDrag ? noErr : memFullErr;
}

OSErr DisposeDrag(DragRef theDrag) {
    if (!theDrag)
        return badDragRefErr;
    if (theDrag->tracking)
        return paramErr;  // a handler may not end the drag it is handling
    delete theDrag;
    return noErr;
}

// Copies the data, so the caller's buffer can go afterwards. The first flavour for an unknown item
// number creates the item; a second flavour of the same type on one item is refused and the first
// kept. Zero bytes with a null pointer is a valid, empty flavour.
OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                        Size dataSize, FlavorFlags theFlags) {
    if (!theDrag)
        return badDragRefErr;
    if (dataSize < 0 || (dataSize > 0 && !dataPtr))
        return paramErr;
    OpaqueDragRef::Item* item = FindItem(theDrag, theItemRef);
    if (!item) {
        theDrag->items.push_back({theItemRef, {}});
        // Taken after the push_back, which may move the whole vector.
        item = &theDrag->items.back();
    }
    for (const auto& f : item->flavors)
        if (f.type == theType)
            return duplicateFlavorErr;
    const auto* bytes = static_cast<const UInt8*>(dataPtr);
    item->flavors.push_back({theType, theFlags, std::vector<UInt8>(bytes, bytes + dataSize)});
    return noErr;
}

OSErr CountDragItems(DragRef theDrag, UInt16* numItems) {
    if (!theDrag)
        return badDragRefErr;
    if (!numItems)
        return paramErr;
    *numItems = static_cast<UInt16>(theDrag->items.size());
    return noErr;
}

OSErr GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef) {
    if (!theDrag)
        return badDragRefErr;
    if (!theItemRef)
        return paramErr;
    // Indexes start at 1: index 1 reads items[0], and 0 is refused before the subtraction below
    // could wrap.
    if (index < 1 || index > theDrag->items.size())
        return badDragItemErr;
    *theItemRef = theDrag->items[index - 1].ref;
    return noErr;
}

OSErr GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags) {
    OpaqueDragRef::Flavor* f = nullptr;
    if (OSErr err = FindFlavor(theDrag, theItemRef, theType, &f))
        return err;
    // The output is optional, so a caller can pass null just to ask whether the flavour exists.
    if (theFlags)
        *theFlags = f->flags;
    return noErr;
}

OSErr GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize) {
    OpaqueDragRef::Flavor* f = nullptr;
    if (OSErr err = FindFlavor(theDrag, theItemRef, theType, &f))
        return err;
    if (!dataSize)
        return paramErr;
    *dataSize = static_cast<Size>(f->data.size());
    return noErr;
}

// On entry dataSize holds the room in dataPtr, on return the bytes copied. With a 10-byte flavour,
// offset 8 and room for 4, it copies 2 and sets dataSize to 2. An offset equal to the size gives
// noErr with 0 bytes; a larger one gives cantGetFlavorErr.
OSErr GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr,
                    Size* dataSize, UInt32 dataOffset) {
    OpaqueDragRef::Flavor* f = nullptr;
    if (OSErr err = FindFlavor(theDrag, theItemRef, theType, &f))
        return err;
    if (!dataSize || *dataSize < 0 || (*dataSize > 0 && !dataPtr))
        return paramErr;
    const std::vector<UInt8>& data = f->data;
    // A file flavour that stops inside its own name names no file.
    if (theType == kDragFlavorTypeHFS) {
        // Counts everything up to and including the length byte, so data[kFixed - 1] is the name's
        // length. A length of 5 needs kFixed + 5 bytes. The first size test must come first, as it
        // guards the read in the second. The whole flavour is checked, whatever part the caller
        // asks for.
        constexpr size_t kFixed = kHFSFlavorNameOffset + 1;
        if (data.size() < kFixed || data.size() < kFixed + data[kFixed - 1])
            return paramErr;
    }
    if (dataOffset > data.size())
        return cantGetFlavorErr;
    // The offset test above keeps this subtraction from wrapping below zero.
    size_t n = std::min(static_cast<size_t>(*dataSize), data.size() - dataOffset);
    // With nothing to copy, either pointer may be null, which memcpy does not allow even for zero
    // bytes.
    if (n)
        std::memcpy(dataPtr, data.data() + dataOffset, n);
    *dataSize = static_cast<Size>(n);
    return noErr;
}

// Both outputs receive the same stored point, and either may be null.
OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse) {
    if (!theDrag)
        return badDragRefErr;
    if (mouse)
        *mouse = theDrag->mouse;
    if (globalPinnedMouse)
        *globalPinnedMouse = theDrag->mouse;
    return noErr;
}

OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags) {
    if (!theDrag)
        return badDragRefErr;
    if (!flags)
        return paramErr;
    *flags = theDrag->attributes;
    return noErr;
}

OSErr GetDragHiliteColor(WindowRef window, RGBColor* color) {
    if (!color)
        return paramErr;
    if (gPlatform) {
        *color = gPlatform->HiliteColor(window);
        return noErr;
    }
    *color = RGBColor{0x3030, 0x8C8C, 0xC6C6};  // the selection colour of the standard theme
    return noErr;
}

// Runs the whole drag and returns only after a release or a cancel. A handler that starts another
// drag meanwhile gets paramErr, because gTracked is still set.
OSErr TrackDrag(DragRef theDrag, const EventRecord* theEvent, RgnHandle theRegion) {
    using vardo::hit::DragPlatform;
    if (!theDrag)
        return badDragRefErr;
    if (!theEvent || !gPlatform || gTracked)
        return paramErr;
    // Held locally so that the drag ends on the platform it began on, even if a handler calls
    // SetDragPlatform.
    DragPlatform* platform = gPlatform;
    gTracked = theDrag;
    theDrag->tracking = true;
    const Point start = theEvent->where;
    theDrag->sender = platform->WindowAt(start);
    theDrag->attributes = kDragInsideSenderApplication | (theDrag->sender ? DragAttributes(kDragInsideSenderWindow) : DragAttributes(0));
    // A null window makes the first MoveDragOver send an enter message even to the window the drag
    // starts in.
    theDrag->over = nullptr;
    theDrag->modifiers = theEvent->modifiers;
    platform->BeginTracking();
    platform->ShowOutline(theRegion, Point{0, 0});
    Point at = start;
    UInt32 modifiers = theEvent->modifiers;
    vardo::hit::MoveDragOver(theDrag, platform->WindowAt(at), at, modifiers);
    OSErr result = userCanceledErr;
    for (;;) {
        DragPlatform::Mouse m = platform->NextMouse(&at, &modifiers);
        if (m == DragPlatform::Mouse::Cancelled) {
            Leave(theDrag);
            result = userCanceledErr;
            break;
        }
        // The outline moves by the distance from the start, vertical first: from v 100, h 200 to v
        // 110, h 190 is an offset of 10, -10.
        platform->ShowOutline(theRegion, Point{static_cast<SInt16>(at.v - start.v),
                                               static_cast<SInt16>(at.h - start.h)});
        // A release where the mouse already was is no move.
        WindowRef under = platform->WindowAt(at);
        // The window can also change under a still mouse. The new one must get its enter message
        // before Receive below, which delivers to the window stored in the drag.
        if (m == DragPlatform::Mouse::Moved || under != theDrag->over || at.h != theDrag->mouse.h ||
            at.v != theDrag->mouse.v)
            vardo::hit::MoveDragOver(theDrag, under, at, modifiers);
        if (m == DragPlatform::Mouse::Released) {
            result = Receive(theDrag);
            break;
        }
    }
    platform->ShowOutline(nullptr, Point{0, 0});
    platform->EndTracking();
    // Cleared only after the last handler has run; from here the caller may dispose of the drag or
    // start another.
    theDrag->tracking = false;
    gTracked = nullptr;
    return result;
}

namespace vardo::hit {

// Keeps the pointer without taking ownership, so the platform must outlive its use here.
void SetDragPlatform(DragPlatform* platform) { gPlatform = platform; }

// The caller owns the result and frees it with DisposeDrag; null means no memory.
DragRef NewIncomingDrag() {
    DragRef drag = nullptr;
    if (NewDrag(&drag) != noErr)
        return nullptr;
    drag->attributes = kDragHasLeftSenderWindow;
    return drag;
}

// Going from window A to B sends leave to A, then enter and in-window to B; a further move inside
// B sends in-window alone. A null window only leaves the old one.
void MoveDragOver(DragRef drag, WindowRef window, Point global, UInt32 modifiers) {
    if (!drag)
        return;
    // Stored before any message, so handlers that call GetDragMouse, the leave handlers included,
    // see the new point.
    drag->mouse = global;
    drag->modifiers = modifiers;
    if (window != drag->over) {
        Leave(drag);
        // Set after Leave, which needs the old window and clears the field, and before the enter
        // message, so handlers work on the current state.
        drag->over = window;
        if (window) {
            if (window == drag->sender)
                drag->attributes |= kDragInsideSenderWindow;
            SendTracking(drag, window, kDragTrackingEnterWindow);
        }
    }
    // A handler may have moved the drag on (a nested loop); only the window still under it
    // hears of this move.
    if (drag->over && drag->over == window)
        SendTracking(drag, window, kDragTrackingInWindow);
}

// The point does not choose the window: the drop goes to the one from the last MoveDragOver.
// Without such a call the result is userCanceledErr.
OSErr DropDrag(DragRef drag, Point global) {
    if (!drag)
        return badDragRefErr;
    drag->mouse = global;
    return Receive(drag);
}

// Adds one item with two flavours, the file's HFSFlavor and an alias to it. Everything that can
// fail on the file side is done before the first flavour is added, so those errors leave the drag
// unchanged.
OSErr AddFileDragItem(DragRef drag, const std::string& path) {
    if (!drag)
        return badDragRefErr;
    FSRef ref;
    Boolean isFolder = false;
    if (OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isFolder))
        return static_cast<OSErr>(err);
    FSCatalogInfo info{};
    HFSFlavor hfs{};
    if (OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, nullptr,
                                     &hfs.fileSpec, nullptr))
        return err;
    if (info.nodeFlags & kFSNodeIsDirectoryMask) {
        FSVolumeRefNum volume = 0;
        FSRef root;
        // Each call fills what the next one reads, and the && stops at the first failure. A folder
        // whose volume can't be looked up is thus treated as a plain folder.
        bool isRoot = FSGetVRefNum(&ref, &volume) == noErr && FSGetVolumeMountPoint(volume, &root) == noErr &&
                      FSCompareFSRefs(&ref, &root) == noErr;
        hfs.fileType = isRoot ? OSType('disk') : OSType('fold');
        hfs.fileCreator = 'MACS';
    } else {
        FInfo finder;
        std::memcpy(&finder, info.finderInfo, sizeof finder);
        hfs.fileType = finder.fdType;
        hfs.fileCreator = finder.fdCreator;
        hfs.fdFlags = finder.fdFlags;
    }
    AliasHandle alias = nullptr;
    if (OSErr err = FSNewAliasMinimal(&ref, &alias))
        return err;
    // The alias varies in length, so its size comes from the handle, and the bytes must be copied
    // out before the handle is disposed of.
    std::vector<UInt8> aliasBytes(reinterpret_cast<const UInt8*>(*alias),
                                  reinterpret_cast<const UInt8*>(*alias) + GetHandleSize(reinterpret_cast<Handle>(alias)));
    DisposeHandle(reinterpret_cast<Handle>(alias));
    // Gives 1 in an empty drag and 3 after two items. This is a new number as long as the other
    // items were numbered the same way; a number already in use would add to that item.
    DragItemRef item = static_cast<DragItemRef>(drag->items.size() + 1);
    // Cuts the flavour after the last used character of the name, which is the shortest length
    // GetFlavorData accepts.
    const Size hfsSize = static_cast<Size>(kHFSFlavorNameOffset + 1 + hfs.fileSpec.name[0]);
    if (OSErr err = AddDragItemFlavor(drag, item, kDragFlavorTypeHFS, &hfs, hfsSize, 0))
        return err;
    return AddDragItemFlavor(drag, item, kDragFlavorTypeAlias, aliasBytes.data(),
                             static_cast<Size>(aliasBytes.size()), 0);
}

} // namespace vardo::hit

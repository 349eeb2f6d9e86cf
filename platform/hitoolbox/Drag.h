// The Drag Manager: drags made by the program (items of flavours, tracked in a nested loop
// from a recorded mouse-down) and drops from other programs, both delivered to the windows'
// tracking and receive handlers as one kind of session. A session belongs to the platform,
// not to Qt: the window layer only feeds it mouse positions and the window under them.
//
// Nothing leaves the process: flavours are kept here, so a flavour marked flavorSenderOnly
// is seen by this program alone; drops from other programs arrive as local files only, each
// one item with an 'hfs ' and an 'alis' flavour.
#pragma once

#include "hitoolbox/EventRecord.h"
#include "hitoolbox/MacWindows.h"
#include "files/Files.h"

#include <string>

struct OpaqueDragRef;
typedef struct OpaqueDragRef* DragRef;
typedef UInt32 DragItemRef;
typedef OSType FlavorType;
typedef UInt32 FlavorFlags;
typedef UInt32 DragAttributes;
typedef SInt16 DragTrackingMessage;

enum : FlavorFlags {
    flavorSenderOnly = 0x00000001,
    flavorSenderTranslated = 0x00000002,
    flavorNotSaved = 0x00000004,
    flavorSystemTranslated = 0x00000100,
};

enum : DragAttributes {
    kDragHasLeftSenderWindow = 0x00000001,
    kDragInsideSenderApplication = 0x00000002,
    kDragInsideSenderWindow = 0x00000004,
};

enum : DragTrackingMessage {
    kDragTrackingEnterHandler = 1,
    kDragTrackingEnterWindow = 2,
    kDragTrackingInWindow = 3,
    kDragTrackingLeaveWindow = 4,
    kDragTrackingLeaveHandler = 5,
};

inline constexpr OSErr badDragRefErr = -1850;
inline constexpr OSErr badDragItemErr = -1851;
inline constexpr OSErr badDragFlavorErr = -1852;
inline constexpr OSErr duplicateFlavorErr = -1853;
inline constexpr OSErr cantGetFlavorErr = -1854;
inline constexpr OSErr duplicateHandlerErr = -1855;
inline constexpr OSErr handlerNotFoundErr = -1856;
inline constexpr OSErr dragNotAcceptedErr = -1857;

inline constexpr FlavorType kDragFlavorTypeHFS = 'hfs ';
inline constexpr FlavorType kDragFlavorTypeAlias = 'alis';

#pragma pack(push, 2)
// The 'hfs ' flavour: a file named by its FSSpec with its Finder type, creator and flags.
// Valid data holds at least the bytes up to the name's last character (17 + its length).
struct HFSFlavor {
    OSType fileType;
    OSType fileCreator;
    UInt16 fdFlags;
    FSSpec fileSpec;
};
#pragma pack(pop)
static_assert(sizeof(HFSFlavor) == 80);

typedef OSErr (*DragTrackingHandlerProcPtr)(DragTrackingMessage message, WindowRef theWindow,
                                            void* handlerRefCon, DragRef theDrag);
typedef OSErr (*DragReceiveHandlerProcPtr)(WindowRef theWindow, void* handlerRefCon, DragRef theDrag);
typedef DragTrackingHandlerProcPtr DragTrackingHandlerUPP;
typedef DragReceiveHandlerProcPtr DragReceiveHandlerUPP;
inline DragTrackingHandlerUPP NewDragTrackingHandlerUPP(DragTrackingHandlerProcPtr p) { return p; }
inline DragReceiveHandlerUPP NewDragReceiveHandlerUPP(DragReceiveHandlerProcPtr p) { return p; }
inline void DisposeDragTrackingHandlerUPP(DragTrackingHandlerUPP) {}
inline void DisposeDragReceiveHandlerUPP(DragReceiveHandlerUPP) {}

// Handlers of a window, called in the order installed; the same procedure twice on one
// window is duplicateHandlerErr. A window's handlers are no longer called once it is gone.
OSErr InstallTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window, void* refCon);
OSErr InstallReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window, void* refCon);
OSErr RemoveTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window);
OSErr RemoveReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window);

OSErr NewDrag(DragRef* theDrag);
OSErr DisposeDrag(DragRef theDrag);
// Adds a flavour to the item (made on first use); the data is copied. A flavour already on
// the item is duplicateFlavorErr.
OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                        Size dataSize, FlavorFlags theFlags);
OSErr CountDragItems(DragRef theDrag, UInt16* numItems);
// index counts from 1.
OSErr GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef);
// badDragFlavorErr when the item has no such flavour.
OSErr GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags);
OSErr GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize);
// Copies at most *dataSize bytes from dataOffset and answers how many came. An 'hfs '
// flavour whose data ends before its file name does is refused with paramErr.
OSErr GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr,
                    Size* dataSize, UInt32 dataOffset);

// The mouse now, global; the pinned point is the same (nothing constrains a drag).
OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse);
// kDragInsideSenderApplication for the program's own drags, kDragInsideSenderWindow while
// over the window it started in, kDragHasLeftSenderWindow once it has left it; a drag from
// another program has always left its sender's window.
OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags);
OSErr GetDragHiliteColor(WindowRef window, RGBColor* color);

// Runs the drag from the recorded mouse-down until the button is released: the outline
// (global) follows the mouse, the windows under it get enter, in-window on every move and
// leave, event-loop timers keep firing. On a release over a window of the program, that
// window's tracking handlers get leave and its receive handlers the drag: 0 once one took
// it, dragNotAcceptedErr when they failed. Escape, or a release over no window of the
// program (or one without receive handlers), answers userCanceledErr.
OSErr TrackDrag(DragRef theDrag, const EventRecord* theEvent, RgnHandle theRegion);

namespace vardo::hit {

// What the session needs from the window layer. Without one, TrackDrag answers paramErr.
class DragPlatform {
public:
    enum class Mouse { Moved, Released, Cancelled };
    virtual ~DragPlatform() = default;
    // Around TrackDrag's loop: input belongs to the drag in between.
    virtual void BeginTracking() = 0;
    virtual void EndTracking() = 0;
    // The program's visible window whose content holds the global point, front first.
    virtual WindowRef WindowAt(Point global) = 0;
    // Waits (timers firing) for the next move, the release or Escape.
    virtual Mouse NextMouse(Point* global, UInt32* modifiers) = 0;
    // The outline, global, moved by the offset; a null region hides it.
    virtual void ShowOutline(RgnHandle outline, Point offset) = 0;
    virtual RGBColor HiliteColor(WindowRef window) = 0;
};
void SetDragPlatform(DragPlatform* platform);

// Drops from other programs, as the window layer meets them.
// A drag with no sender in this program (kDragHasLeftSenderWindow set from the start).
DragRef NewIncomingDrag();
// Adds the local file or folder at path as the next item: 'hfs ' (type, creator and Finder
// flags from the file's Finder information; 'fold'/'MACS' for a folder, 'disk'/'MACS' for a
// volume's root) and 'alis'. A path the file layer cannot name gives its error and no item.
OSErr AddFileDragItem(DragRef drag, const std::string& path);
// The drag is over this window (null: over none of ours) at the global point: leave and
// enter as the window changes, then in-window.
void MoveDragOver(DragRef drag, WindowRef window, Point global, UInt32 modifiers);
// Released at the global point over the window it is over: leave, then the receive
// handlers. The same answers as TrackDrag.
OSErr DropDrag(DragRef drag, Point global);

// The outline now shown and its global bounds (tests).
bool DragOutlineBounds(Rect* global);

} // namespace vardo::hit

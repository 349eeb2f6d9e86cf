// Icon Services: icon families read from .icns files, registered under {creator, type}, looked
// up, plotted into ports and shown by icon controls. An icon is kept as one 32 x 32 image with
// straight alpha, made from the family's 32-pixel member or scaled from the nearest other.
#pragma once

#include "files/Files.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacTypes.h"

#include <vector>

typedef struct OpaqueIconRef* IconRef;
typedef SInt16 IconAlignmentType;
typedef UInt16 IconTransformType;
typedef UInt32 IconServicesUsageFlags;

enum : IconAlignmentType { kAlignNone = 0 };
enum : IconTransformType { kTransformNone = 0, kTransformSelected = 0x4000 };
enum : IconServicesUsageFlags { kIconServicesNormalUsageFlag = 0 };
enum : SInt16 { kOnSystemDisk = -32768 };

// Reads the file's icon family and registers it, replacing an earlier registration of the
// pair; the icon comes back retained. A file that cannot be read answers its File Manager
// error; one that is no icon family, or holds no member this system can decode, answers
// paramErr and registers nothing.
OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef);
// The registration goes; icons handed out stay valid until released.
OSErr UnregisterIconRef(OSType creator, OSType iconType);
// A registered icon, retained for the caller; fnfErr (-43) when the pair is not registered.
OSErr GetIconRef(SInt16 vRefNum, OSType creator, OSType iconType, IconRef* theIconRef);
OSErr AcquireIconRef(IconRef theIconRef);
// Releasing an icon that is not alive answers paramErr and does nothing.
OSErr ReleaseIconRef(IconRef theIconRef);
// Draws the icon into the current port, scaled to the largest square that fits the rectangle
// and centred in it, blended by its alpha; the selected transform draws it darkened.
OSErr PlotIconRef(const Rect* theRect, IconAlignmentType align, IconTransformType transform,
                  IconServicesUsageFlags usage, IconRef theIconRef);

// True when the point falls on a pixel the icon draws (alpha above zero) with it placed in
// the rectangle as PlotIconRef places it; false outside the square, on transparent pixels
// and for an icon that is not alive.
Boolean PtInIconRef(const Point* testPt, const Rect* iconRect, IconAlignmentType align,
                    IconServicesUsageFlags usage, IconRef theIconRef);

namespace vardo::hit {
inline constexpr int kIconSize = 32;
// The icon's image, 32 x 32 rows of A, R, G, B with straight alpha, darkened when selected.
bool IconImage(IconRef icon, IconTransformType transform, std::vector<UInt8>* argb);
// The 32 x 32 image of an icon family held in memory; false when none can be made.
bool DecodeIconFamily(const UInt8* bytes, size_t size, std::vector<UInt8>* argb);
// Live icons and registrations (tests).
int LiveIconCount();
} // namespace vardo::hit

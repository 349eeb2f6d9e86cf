// The import program's Apple events: the private 'GLYM' events to and from the camera hub, the
// open-documents event that hands new files to the photo library, and the reading of the
// camera source record the hub sends. What comes from another program is checked: a source
// record that cannot be read whole, or is longer than the record, starts nothing.
#pragma once

#include "appleevents/AppleEvents.h"

#include <functional>
#include <string>
#include <vector>

inline constexpr AEEventClass kHLEventClass = 'GLYM';
inline constexpr OSType kHLSignature = 'HlAp';
inline constexpr OSType kHubSignature = 'Pctv';
inline constexpr OSType kPhotoLibrarySignature = 'Lumb';
inline constexpr Size kHLSourceInfoSize = 156;
// How long the photo library is given to become ready for the open-documents event.
inline constexpr double kHLLaunchLUTimeLimit = 30.0;

// The direct parameter as 'appa' into buffer: noErr; paramErr when it is missing, cannot be
// read or is longer than maxSize (nothing is copied then). *actual gets its size.
OSErr GetParameters(const AppleEvent* event, void* buffer, Size maxSize, Size* actual);

// 'class'/'id' to the program of signature with the 4 bytes of data as a 'sign' direct
// parameter, no reply; the build error (the send's result is not reported).
OSErr SendPlamAE(AEEventClass eventClass, AEEventID eventID, OSType target, const void* data, Size size);
// 'GLYM'/'CPVS' with the mode as 'shor'.
OSErr SendChangeModeAE(SInt16 mode);

// 'aevt'/'odoc' to target with minimal aliases of the paths that exist (the others are left
// out); the send's result, or the build error. *count gets the number of aliases sent.
OSErr CAP_SendAEToLU_CurrentFile(OSType target, const std::vector<std::string>& paths, long* count = nullptr);

// Hands the files to the photo library: sends the open-documents event until the library takes
// it, every 0.05 s on the injectable clock, for at most kHLLaunchLUTimeLimit; then logs that it
// gave up. true when sent. `send` is the sending step (tests replace it).
bool SendToPhotoLibraryWithRetry(const std::vector<std::string>& paths,
                                 const std::function<OSErr(const std::vector<std::string>&)>& send = {});

// Direct print: 'aevt'/'pdoc' to the photo library with a minimal alias of the file (an empty
// list when it cannot be named), 'CPpm' 4 and 'CPdn' a list of one 'utxt', the file's last path
// component (at most 256 characters).
OSErr CreatePrintAE(const std::string& path, AppleEvent* event);
// Sends it when the photo library runs, else launches the library with it as launch parameters.
// true when sent or launched.
bool DirectPrintAppleEvent(const std::string& path);

// The desktop picture: 'core'/'setd' to the Finder ('MACS') setting its desktop-picture
// property to an alias of the file; no reply, no time-out. Where no such program runs, the file
// becomes the desktop's picture, placed "Crop" (filling the screen) or "Centered" (any other
// text), through the desktop portal or the desktop's own settings. paramErr when the file has
// no alias; else the build or send error, or procNotFound when no desktop took the picture.
inline constexpr OSType kFinderSignature = 'MACS';
OSErr SetDesktopPictureAE(const std::string& path, const std::string& placement);
// The placement recorded for every desktop of the "com.apple.desktop" domain's "Background"
// entries; "synchronize failed" is logged when the domain cannot be written.
void SetDeskTopPlacement(const std::string& placement);

// The source record the hub sent with 'GLYM'/'VKSI' and the connection start it runs.
extern UInt8 gSourceInfo[kHLSourceInfoSize];
extern std::function<void()> gHLConnectionStart;
// 'GLYM'/'VKSI': paramErr (and no connection start) for a record that cannot be read whole or
// is longer than 156 bytes.
OSErr AEVKSourceInfoCallback(const AppleEvent* event, AppleEvent* reply, long refcon);

// What 'aevt'/'obit' from the pairing program runs: the camera taken back for the transfer.
inline constexpr OSType kPairingSignature = 'LKWD';
extern std::function<void()> gHLRevivalFromPairingSetup;
// 'aevt'/'obit': runs gHLRevivalFromPairingSetup when the direct parameter, read as 'appa', is
// the pairing program's signature; any other program's, or a parameter over 4 bytes, does
// nothing. noErr.
OSErr AEApplicationDiedCallback(const AppleEvent* event, AppleEvent* reply, long refcon);

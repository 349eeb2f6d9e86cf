// Release control and the view finder: a client puts the camera into remote release, chooses
// which data of a shot the camera hands over, and runs the view finder, whose frames reach it
// from VKIdle. While release control is on, the objects the camera announces as released are
// fetched into files of the SDK's private temporary folder when it reports the capture complete.
#pragma once

#include "VKSDK_Source/VKSource.h"
#include "VKSDK_Source/VKStreams.h"

#include <string>
#include <vector>

inline constexpr UInt32 kVKReleasedObjectSlots = 1024;
inline constexpr UInt32 kVKReleaseCacheEntries = 10;
inline constexpr UInt32 kVKViewFinderChunk = 0x8000;
// A frame the camera says is larger than this is not fetched: no view finder sends such.
inline constexpr UInt32 kVKViewFinderMaxFrame = 16u << 20;
inline constexpr UInt16 kVKReleasedThumbnail = 16;
inline constexpr UInt16 kVKReleasedImage = 32;
inline constexpr UInt16 kVKRelTransMode = 0xD029;
inline constexpr UInt16 kVKCaptureMode = 0xD005;

// Release notifications (to the release callback).
inline constexpr UInt32 kVKReleaseCancelled = 10;
inline constexpr UInt32 kVKReleaseCaptureStarted = 28;
inline constexpr UInt32 kVKReleaseObjectsFetched = 29;
// Released data is copied to a client in chunks of at most this many bytes.
inline constexpr UInt32 kVKReleasedDataChunk = 66048;

// One object the camera announced as released: the thumbnail's and the image's handles (0 for
// none), the files their data went into (empty when none) and the bytes written.
struct vkReleasedObject {
    UInt32 thumbHandle;
    std::string thumbFile;
    UInt32 thumbSize;
    UInt32 imageHandle;
    std::string imageFile;
    UInt32 imageSize;
    UInt32 otherHandle;  // data kind 80
    std::string otherFile;
    UInt32 otherSize;
};

// The release cache: ten entries whose fifth word is a numbered temporary file, or 0.
struct vkReleaseCacheEntry {
    UInt32 words[4];
    UInt32 tempFile;
};
static_assert(sizeof(vkReleaseCacheEntry) == 20);
struct vkReleaseCache {
    UInt32 count;
    UInt32 second;
    vkReleaseCacheEntry* entries;
};

// A source's release state, behind VKSourceRecord::releaseControl.
struct VKReleaseState {
    vkReleaseCache cache{};
    UInt8 on = 0;
    UInt16 dataKinds = 0;
    UInt32 objectCount = 0;
    std::vector<vkReleasedObject> objects;  // kVKReleasedObjectSlots once the first is listed
};

// What the view-finder callback receives for each frame; the data belongs to the SDK and is
// valid only during the call.
struct vkViewFinderFrame {
    void* data;
    UInt32 size;
    UInt32 kind;
    UInt32 context;
};
typedef UInt32 (*vkViewFinderCallback)(vkViewFinderFrame* frame);

// A source's view finder, behind VKSourceRecord::viewFinder (the flag is the record's).
struct VKViewFinderState {
    vkViewFinderCallback callback = nullptr;
    UInt32 kind = 0;
    UInt32 context = 0;
    vkStream stream{};  // a memory stream of the view finder's own
};
inline constexpr UInt32 kVKViewFinderStreamSize = 30720;
inline constexpr UInt32 kVKViewFinderStreamValue = 10240;

VK_EXPORT vkResult VKEnterReleaseControl(vkHSource source, vkEventCallback callback, UInt32 context);
VK_EXPORT vkResult VKExitReleaseControl(vkHSource source);
VK_EXPORT vkResult VKSelectReleaseDataKind(vkHSource source, UInt16 kinds);
VK_EXPORT vkResult VKStartViewfinder(vkHSource source, UInt32 kind, vkViewFinderCallback callback, UInt32 context);
VK_EXPORT vkResult VKTermViewfinder(vkHSource source);

// Internal operations: mapped PTP results, 0x0C000060 for a missing argument.
vkResult InitiateReleaseControl_Operation(PTPSession* session);
vkResult TerminateReleaseControl_Operation(PTPSession* session);
vkResult Release_Operation(PTPSession* session);
vkResult InitiateViewFinder_Operation(PTPSession* session);
vkResult TerminateViewFinder_Operation(PTPSession* session);
vkResult TransferViewFinderData_Operation(PTPSession* session, void* buffer, UInt32* size, UInt32* total,
    UInt32* offset);
vkResult SetTransferMode_Operation(PTPSession* session, UInt16 mode);
vkResult GetTransferMode_Operation(PTPSession* session, UInt16* mode);
vkResult GetCaptureMode_Operation(PTPSession* session, UInt8* mode);
// The data of one released object (kind 16 thumbnail, 32 image) into a new temporary file
// "Thm<handle>" or "Img<handle>"; requested 0 takes the object's whole size.
vkResult TransferReleasedData_Operation(PTPSession* session, UInt16 kind, UInt32 handle, std::string* file,
    UInt32* size, UInt32 requested = 0);

// The view finder's frame of this idle call, handed to its callback.
vkResult GetViewFinderData(vkHSource source);
// Fetches the thumbnail and image of one released object; the first failure is the result.
vkResult GetTransferData(PTPSession* session, vkReleasedObject* entry);
// Event translation: the camera announced a released thumbnail (0xC009) or image (0xC008).
void AddReleasedObject(vkHSource source, UInt16 event, UInt32 handle);
// Event translation at capture complete: fetches every listed object in order, then empties the
// list; the first failure is the result.
vkResult GetAllTransferData(vkHSource source);
// Deletes the numbered temporary files the release cache names and empties it.
void ReleaseCacheClear(vkReleaseCache* cache);
// Waits for the end of a release, turning VKIdle: 0 once the released objects are fetched
// (notification 29), 0x0C000005 when the camera cancels the release (10), 0x0C000085 when `ticks`
// pass first, or the result of a failing idle call. Meanwhile the client's release callback hears
// the notifications through SyncReleaseCallback (28 and 29 only with passThrough); it is back in
// place afterwards.
vkResult WaitReleaseComplete(vkHSource source, UInt32 ticks, Boolean passThrough);
UInt32 SyncReleaseCallback(vkEventParam* param);
// Gives each object listed as released a new numbered temporary file of its own, recorded in
// the release cache so that leaving release control deletes it. Outside release control
// 0x0C0000F1; a full cache 0x0C000003.
vkResult ReleaseCacheGetData(vkHSource source);

// What GetReleasedData reports of the data it copied.
struct vkReleasedDataInfo {
    UInt32 handle;
    UInt32 kind;  // 1 JPEG (0x3801), 2 anything else
    UInt32 size;
};
// Copies the fetched data of a released object (its image, else its thumbnail) from its
// temporary file into a client's medium: a callback-convention stream (kind 1, vkCallStream) or a
// file, which appears only whole. Progress goes to the client's callback; a non-zero answer
// stops the copy with that value. No fetched data: 0x0C000022.
vkResult GetReleasedData(vkHSource source, vkEventCallback progress, UInt32 context, UInt32 progressMode,
    const vkReleasedObject* entry, vkReleasedDataInfo* info, const vkStgMedium* medium);
// The copy itself: `size` bytes of the file in chunks through write, with progress reports.
vkResult CopyTransferData(vkEventCallback progress, UInt32 context, UInt32 progressMode, const std::string& file,
    UInt32 size, const vkCallStream* stream);
// One chunk of a released data file: *size in the bytes wanted, out the bytes read; a file
// shorter than asked for gives 0x0C000020.
vkResult CopyReleasedData_Operation(const std::string& file, UInt32 offset, UInt32* size, void* buffer);

// The source closes: release and view-finder state go with it.
void NSDKU_DisposeReleaseState(VKSourceRecord* record);

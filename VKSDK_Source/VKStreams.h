// Streams: everything the SDK copies to or from a client goes through a descriptor of six
// operations. A client hands over a storage medium that is either its own stream or a file
// (an FSSpec), which the SDK turns into a stream of its own; clients can also ask for memory
// streams whose data grows with every write. Progress reports of long transfers and the
// one-shot copies of a whole buffer to or from a medium live here too.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include "files/Files.h"
#include "files/WorkFile.h"

// Operations of a stream. Each reports its SDK result through `result` (0 for success).
typedef void (*vkStreamOpenProc)(void* context, UInt16 mode, vkResult* result);
typedef void (*vkStreamCloseProc)(void* context, vkResult* result);
// *size: in the bytes wanted (or to write), out the bytes read (or written).
typedef void (*vkStreamReadProc)(void* context, void* buffer, UInt32* size, vkResult* result);
typedef void (*vkStreamWriteProc)(void* context, const void* buffer, UInt32* size, vkResult* result);
typedef void (*vkStreamSeekProc)(void* context, UInt16 origin, SInt32 offset, vkResult* result);
typedef UInt32 (*vkStreamTellProc)(void* context, vkResult* result);

inline constexpr UInt16 kVKStreamRead = 1;
inline constexpr UInt16 kVKStreamWrite = 2;
inline constexpr UInt16 kVKSeekFromStart = 1;
inline constexpr UInt16 kVKSeekFromCurrent = 2;
inline constexpr UInt16 kVKSeekFromEnd = 3;

// Held by whoever owns the stream. For the SDK's own streams the context is a stream record and
// the operations are the SDK's; for a client stream all seven words are the client's.
struct vkStream {
    void* context;
    vkStreamOpenProc open;
    vkStreamCloseProc close;
    vkStreamReadProc read;
    vkStreamWriteProc write;
    vkStreamSeekProc seek;
    vkStreamTellProc tell;
};

// What a client hands to a transfer.
inline constexpr UInt32 kVKMediumStream = 1;  // pointer: the client's vkStream
inline constexpr UInt32 kVKMediumFile = 3;    // pointer: an FSSpec
struct vkStgMedium {
    UInt32 kind;
    void* pointer;
};

// The record behind the SDK's own streams ('STCT'). One with a file spec is a file stream, one
// without a memory stream.
struct vkStreamRecord {
    OSType magic;
    UInt32 clientValue;  // kept for the client, never read here
    Handle data;         // memory stream: its data
    UInt32 capacity;     // size of the data handle
    UInt32 length;       // bytes written (every byte below it was written or zero-filled)
    UInt32 position;
    UInt16 lockedForClient;
    FSSpec* spec;  // file stream: points at `specCopy`
    FSIORefNum refNum;  // -1 while closed
    SInt16 permission;
    FSSpec specCopy;
};

// The block a progress callback receives as its event data.
struct vkProgressInfo {
    UInt32 percent;
    UInt32 kind;  // 1 for transfers
    UInt32 context;
};
inline constexpr UInt32 kVKProgressTransfer = 1;
inline constexpr UInt32 kVKProgressNever = 1;
inline constexpr UInt32 kVKProgressAtEnd = 2;

VK_EXPORT vkResult VKCreateMemStream(UInt32 initialSize, UInt32 clientValue, vkStream* stream);
VK_EXPORT vkResult VKDestroyMemStream(vkStream* stream);
// Locks the data once and hands out its address and the written length.
VK_EXPORT vkResult VKGetStreamInfo(vkStream* stream, UInt32* length, void** data);

// Internal.
vkResult NewMemvkStream(UInt32 initialSize, UInt32 clientValue, vkStream* stream);
vkResult NewFilevkStream(const FSSpec* spec, Boolean create, vkStream* stream);
vkResult DeletevkStream(vkStream* stream, Boolean deleteFile);
vkResult GetvkStreamBuffer(vkStream* stream, UInt32* length, void** data);
vkResult GetvkStreamGetPos(vkStream* stream, UInt32* position);

// A medium as a stream: a file medium becomes an SDK file stream, a client stream is copied.
vkResult NewGetvkStream(const vkStgMedium* medium, vkStream* stream, Boolean create);
vkResult FreeGetvkStream(const vkStgMedium* medium, vkStream* stream, Boolean deleteFile);

// The SDK's operations, in descriptor order.
void vkfileOpen(void* context, UInt16 mode, vkResult* result);
void vkfileClose(void* context, vkResult* result);
void vkfileRead(void* context, void* buffer, UInt32* size, vkResult* result);
void vkfileWrite(void* context, const void* buffer, UInt32* size, vkResult* result);
void vkfileSeek(void* context, UInt16 origin, SInt32 offset, vkResult* result);
UInt32 vkfileTell(void* context, vkResult* result);

// One operation of a descriptor; a missing operation gives 0x0C000001.
vkResult CallvkStreamOpen(const vkStream* stream, UInt16 mode);
vkResult CallvkStreamClose(const vkStream* stream);
vkResult CallvkStreamRead(const vkStream* stream, void* buffer, UInt32* size);
vkResult CallvkStreamWrite(const vkStream* stream, const void* buffer, UInt32* size);
vkResult CallvkStreamSeek(const vkStream* stream, UInt16 origin, SInt32 offset);
vkResult CallvkStreamTell(const vkStream* stream, UInt32* position);

// Reports done of total to the client's progress callback as the mode asks; answers the
// callback's result (0 when it was not called). Non-zero cancels the reporting transfer.
UInt32 CallvkProgressCall(vkEventCallback callback, UInt32 context, UInt32 mode, UInt32 kind, UInt32 done,
    UInt32 total);

// One buffer to or from a medium in one go. A file is written whole or not at all: the data
// goes to a work file that replaces the file only once everything is written.
vkResult WriteStgMedium(const void* buffer, UInt32 size, const vkStgMedium* medium);
// Whether the file a spec names exists and is locked (no write permission at all), which a
// replacement through a work file must respect as an open for writing would.
Boolean IsLockedFile(const FSSpec* spec);
vkResult ReadStgMedium(void* buffer, UInt32 size, const vkStgMedium* medium);
// Puts a work file written for a file medium in place of the file the spec names; a file that
// did not exist before gets the type and creator '????'.
vkResult CommitMediumWorkFile(vardo::files::WorkFile* work, const FSSpec* spec, Boolean existed);

// The callback-convention family: a descriptor of the same shape whose operations are SDK
// callbacks, each receiving one parameter block as its event data.
struct vkStreamOpenBlock {
    void* context;
    UInt16 mode;
    vkResult* result;
};
struct vkStreamCloseBlock {
    void* context;
    vkResult* result;
};
struct vkStreamIOBlock {
    void* context;
    void* buffer;
    UInt32* size;
    vkResult* result;
};
struct vkStreamSeekBlock {
    void* context;
    UInt16 origin;
    SInt32 offset;
    vkResult* result;
};
struct vkStreamTellBlock {
    void* context;
    vkResult* result;
};
struct vkCallStream {
    void* context;
    vkEventCallback open;
    vkEventCallback close;
    vkEventCallback read;
    vkEventCallback write;
    vkEventCallback seek;
    vkEventCallback tell;
};
// A client medium of kind 1 leads to the client's vkCallStream here.
vkResult NewGetvkStreamCall(const vkStgMedium* medium, vkCallStream* stream, Boolean create);
vkResult NewFilevkStreamCall(const FSSpec* spec, Boolean create, vkCallStream* stream);
vkResult FreeGetvkStreamCall(const vkStgMedium* medium, vkCallStream* stream, Boolean deleteFile);
vkResult DeletevkStreamCall(vkCallStream* stream, Boolean deleteFile);
UInt32 vkfileOpenCall(vkEventParam* param);
UInt32 vkfileCloseCall(vkEventParam* param);
UInt32 vkfileReadCall(vkEventParam* param);
UInt32 vkfileWriteCall(vkEventParam* param);
UInt32 vkfileSeekCall(vkEventParam* param);
UInt32 vkfileTellCall(vkEventParam* param);  // answers the position
vkResult CallvkStreamOpenCall(const vkCallStream* stream, UInt16 mode);
vkResult CallvkStreamCloseCall(const vkCallStream* stream);
vkResult CallvkStreamReadCall(const vkCallStream* stream, void* buffer, UInt32* size);
vkResult CallvkStreamWriteCall(const vkCallStream* stream, const void* buffer, UInt32* size);
vkResult CallvkStreamSeekCall(const vkCallStream* stream, UInt16 origin, SInt32 offset);
vkResult CallvkStreamTellCall(const vkCallStream* stream, UInt32* position);

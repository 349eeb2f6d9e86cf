// The object operations of the PTP layer: handles, object information, whole and partial
// objects, uploads, and the vendor object operations. Statuses as the other wrappers.
#pragma once

#include "VKSDK_Source/PTPSession.h"

struct PTPObjectFilter {
    UInt32 storageID;
    UInt32 format;
    UInt32 parent;
};

// Without a filter every object of every storage.
SInt16 GetObjectHandles(PTPSession* s, const PTPObjectFilter* filter, ObjectHandleArray* handles);
SInt16 GetObjectInfo(PTPSession* s, UInt32 handle, UInt32* storageID, PTPObjectInfoIn* info);
SInt16 GetThumb(PTPSession* s, UInt32 handle, void* destination, UInt32* size);

// A byte range of an object, read whole once into the session's object cache; the range that
// ends at the object's end frees the cache. 0 on success.
struct PTPGetObject {
    UInt32 handle;
    UInt32 objectSize;
    void* destination;
    UInt32 offset;
    UInt32 length;
    UInt32 outLength;
};
SInt16 GetObject(PTPSession* s, PTPGetObject* request);

struct PTPGetPartialObject {
    UInt32 handle;
    UInt32 offset;
    UInt32 size;
    void* destination;
    UInt32 received;
};
SInt16 GetPartialObject(PTPSession* s, PTPGetPartialObject* request);

struct PTPGetPartialObjectEx {
    UInt32 handle;
    UInt32 offset;
    UInt32 size;  // lowered to what the camera says it sent
    UInt32 flag;
    void* destination;
};
SInt16 GetPartialObjectEx(PTPSession* s, PTPGetPartialObjectEx* request);

struct PTPSendObjectInfo {
    UInt32 storageID;  // in and out
    UInt32 parent;     // in and out
    UInt32 handle;     // out
    PTPObjectInfoOut info;
};
SInt16 SendObjectInfo(PTPSession* s, PTPSendObjectInfo* request);

struct PTPSendObject {
    UInt32 dataSize;
    const void* data;
    UInt32 offset;
    UInt32 length;
    UInt32 outLength;
};
SInt16 SendObject(PTPSession* s, PTPSendObject* request);

struct PTPSendPartialObject {
    UInt32 handle;
    UInt32 size;
    UInt32 flag;  // 0 whole, 1 first, 2 middle, 3 last
    const void* data;
    UInt32 lastHandle;
};
SInt16 SendPartialObject(PTPSession* s, PTPSendPartialObject* request, UInt32* sent);

SInt16 GetObjectHandleByName(PTPSession* s, const char* path, UInt32* handle);

// Filter given: the objects it selects; else the one object `handle`. *capacity in entries.
SInt16 GetObjectInfoEx(PTPSession* s, const PTPObjectFilter* filter, UInt32 handle, UInt32* capacity,
    PTPObjectInfoExEntry* entries);

// Named message ports of the user's session: a local port receives on the run loop where its
// source is added, a remote port sends one-way messages to it, in order. Names live as sockets
// in a folder of the user's runtime folder (mode 0700); a port drops connections of another
// user, and the name is free again when the port is invalidated or its process ends.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "files/FileBridge.h"

#include <string>

struct __CFMessagePort;
typedef struct __CFMessagePort* CFMessagePortRef;

enum : SInt32 {
    kCFMessagePortSuccess = 0,
    kCFMessagePortSendTimeout = -1,
    kCFMessagePortReceiveTimeout = -2,
    kCFMessagePortIsInvalid = -3,
    kCFMessagePortTransportError = -4,
    kCFMessagePortBecameInvalidError = -5
};

struct CFMessagePortContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// data is the receiver's own copy, valid during the call; a reply returned is released unread
// (every send of this platform is one-way).
typedef CFDataRef (*CFMessagePortCallBack)(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);
typedef void (*CFMessagePortInvalidationCallBack)(CFMessagePortRef ms, void* info);

CFTypeID CFMessagePortGetTypeID();
// NULL when the name is taken (by a live port) or cannot be made.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef alloc, CFStringRef name,
    CFMessagePortCallBack callout, CFMessagePortContext* context, Boolean* shouldFreeInfo);
// NULL when no live local port has the name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef alloc, CFStringRef name);
Boolean CFMessagePortIsValid(CFMessagePortRef ms);
Boolean CFMessagePortIsRemote(CFMessagePortRef ms);
CFStringRef CFMessagePortGetName(CFMessagePortRef ms);
void CFMessagePortGetContext(CFMessagePortRef ms, CFMessagePortContext* context);
void CFMessagePortSetInvalidationCallBack(CFMessagePortRef ms, CFMessagePortInvalidationCallBack callout);
// The name becomes free and queued messages are dropped.
void CFMessagePortInvalidate(CFMessagePortRef ms);
CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef alloc, CFMessagePortRef local, CFIndex order);
// One-way: answers once the message is queued for the receiver (a port of this process, also
// one served by the sending thread itself, only queues). replyMode and returnData are accepted;
// no reply is ever waited for and *returnData is set to NULL.
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
    CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout, CFStringRef replyMode, CFDataRef* returnData);

namespace vardo {
// The folder that holds the port names (made on first use); tests may point it elsewhere.
std::string MessagePortFolder();
// The file layer's check of a folder only this user may enter, made when missing.
using files::MakePrivateFolder;
// A private folder (as above) for a program's sockets and locks, the same for every program of
// the user: "$XDG_RUNTIME_DIR/<name>"; without a runtime folder "/tmp/<name>-<uid>", or when
// that name holds anything else (another user made it first) "<cache>/vardo-run/<name>" in the
// user's own cache ($XDG_CACHE_HOME, else ~/.cache). Empty, with the reason on stderr, when
// there is no such folder.
std::string PrivateRuntimeFolder(const std::string& name);
}

// Stream sockets served by a run loop: connect with a time-out, a data callback that reads only
// while a mode holding the socket's source runs, and sends bounded by a time-out that never
// raise SIGPIPE.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFRunLoop.h"

struct __CFSocket;
typedef struct __CFSocket* CFSocketRef;
typedef int CFSocketNativeHandle;

typedef CFIndex CFSocketError;
enum : CFIndex { kCFSocketSuccess = 0, kCFSocketError = -1, kCFSocketTimeout = -2 };

typedef CFOptionFlags CFSocketCallBackType;
enum : CFOptionFlags {
    kCFSocketNoCallBack = 0,
    kCFSocketReadCallBack = 1,
    kCFSocketAcceptCallBack = 2,
    kCFSocketDataCallBack = 3,
    kCFSocketConnectCallBack = 4,
    kCFSocketWriteCallBack = 8
};

struct CFSocketSignature {
    SInt32 protocolFamily;
    SInt32 socketType;
    SInt32 protocol;
    CFDataRef address; // a sockaddr_in
};

struct CFSocketContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// For kCFSocketDataCallBack, data is a CFDataRef of the bytes read (empty once at the end of the
// stream or on a read error, after which no call comes); address is NULL for a connected stream.
typedef void (*CFSocketCallBack)(CFSocketRef s, CFSocketCallBackType type, CFDataRef address,
    const void* data, void* info);

CFTypeID CFSocketGetTypeID();
// Blocks the caller until connected or the time-out passes; NULL with errno set on failure
// (ECONNREFUSED, ENETUNREACH, ETIMEDOUT, EINVAL for a malformed signature).
CFSocketRef CFSocketCreateConnectedToSocketSignature(CFAllocatorRef alloc,
    const CFSocketSignature* signature, CFOptionFlags callBackTypes, CFSocketCallBack callout,
    const CFSocketContext* context, CFTimeInterval timeout);
// Takes ownership of a connected stream descriptor (closed by CFSocketInvalidate).
CFSocketRef CFSocketCreateWithNative(CFAllocatorRef alloc, CFSocketNativeHandle sock,
    CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context);
CFSocketNativeHandle CFSocketGetNative(CFSocketRef s);
void CFSocketGetContext(CFSocketRef s, CFSocketContext* context);
CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef alloc, CFSocketRef s, CFIndex order);
// address must be NULL (connected stream). 0 all sent, -1 error (also once invalidated), -2 time-out.
CFSocketError CFSocketSendData(CFSocketRef s, CFDataRef address, CFDataRef data, CFTimeInterval timeout);
// Closes the descriptor and takes the socket's source out of every mode at once.
void CFSocketInvalidate(CFSocketRef s);
Boolean CFSocketIsValid(CFSocketRef s);

/*
 * Carries PTP transactions to a camera through Image Capture and wraps other Image Capture calls
 * in plain functions that answer a value or a status. A transaction starts from the request
 * container already in the session: its code and parameters go into a pass-through block,
 * PassCommand_CM sends the block, and the answer is written back into the session as a response
 * container. Calls that may hang go through RunWatched, which runs them in a Multiprocessing task
 * and gives up at a tick deadline. Removal events for the registered device end in
 * HandleDeviceRemoved.
 */
#include "VKSDK_Source/ICATransport.h"

#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKSource.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"
#include "toolbox/Clock.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/Multiprocessing.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

ICAObject mDeviceList = 0;
ICAObject gRegistObj = 0;

namespace {

UInt32 ReadLE32(const UInt8* p) { return endian::ReadLE32(p); }
UInt16 ReadLE16(const UInt8* p) { return endian::ReadLE16(p); }
// Writing byte by byte needs no alignment and gives little-endian order on any host: 20 becomes 14
// 00 00 00.
void WriteLE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
    p[2] = UInt8(v >> 16);
    p[3] = UInt8(v >> 24);
}

// What every transaction shares: the operation and parameters read back from the request
// container, and the answer written into the session afterwards.
void FillHeader(const PTPSession* s, ICAPTPPassThroughPB* block, UInt32 inputCount, UInt32 outputCount) {
    // A PTP container has its code at offset 6 and its parameters from offset 12, four bytes
    // apiece; length, type and transaction number take up the rest of the first 12 bytes.
    block->commandCode = ReadLE16(s->request + 6);
    block->numOfInputParams = inputCount;
    block->numOfOutputParams = outputCount;
    for (UInt32 i = 0; i < std::min<UInt32>(inputCount, 4); ++i)
        block->params[i] = ReadLE32(s->request + 12 + 4 * i);
}

// Also runs after a failed send, so the session describes that transaction and not an earlier one.
// The answer is read from the block, so a block on the heap must be freed after this call, not
// before.
void StoreAnswer(PTPSession* s, const ICAPTPPassThroughPB* block, UInt32 outputCount, SInt16 status) {
    s->lastResponse = block->resultCode;
    SetTransferError(s, status);
    std::memset(s->response, 0, kPTPContainerSize);
    // The length counts the 12 header bytes and the parameters: two output parameters give 12 + 4
    // * 2 = 20.
    WriteLE32(s->response, 12 + 4 * std::min<UInt32>(outputCount, 4));
    // Type 3 marks a PTP response container; the high byte of the type stays zero from the
    // clearing above.
    s->response[4] = 3;
    s->response[6] = UInt8(block->resultCode);
    s->response[7] = UInt8(block->resultCode >> 8);
    // The transaction number is taken over from the request so that the answer pairs with it.
    std::memcpy(s->response + 8, s->request + 8, 4);
    for (UInt32 i = 0; i < std::min<UInt32>(outputCount, 4); ++i)
        WriteLE32(s->response + 12 + 4 * i, block->params[i]);
}

// A call run in a Multiprocessing task under a deadline. The job is shared with the task, so
// a task that overran writes only into the job.
struct WatchJob {
    // When empty, the task hands back the result already stored in the job.
    std::function<SInt32()> call;
    SInt32 result = 0;
};

OSStatus WatchTask(void* parameter) {
    // Takes over the heap-held pointer made by RunWatched and frees it on leaving. The job itself
    // lives on as long as either the task or the caller holds a share.
    std::unique_ptr<std::shared_ptr<WatchJob>> own(static_cast<std::shared_ptr<WatchJob>*>(parameter));
    std::shared_ptr<WatchJob> job = *own;
    try {
        job->result = job->call ? job->call() : job->result;
    } catch (...) {
        // An exception must not leave a task's entry function, so it becomes an ordinary error
        // result.
        job->result = paramErr;
    }
    return OSStatus(job->result);
}

// Runs the job in its own task and waits for the task's end message on a queue. Answers the job's
// result, kWatchdogNoTask when the queue or the task could not be made, or kICADeviceGone with
// timedOut set when the deadline passed first.
SInt32 RunWatched(const std::shared_ptr<WatchJob>& job, UInt32 ticks, bool* timedOut) {
    *timedOut = false;
    UInt32 deadline = TickCount() + ticks;
    MPQueueID queue = nullptr;
    if (MPCreateQueue(&queue) != noErr)
        return kWatchdogNoTask;
    // This extra share belongs to the task once it exists, so it is deleted here only when the
    // creation fails.
    auto* parameter = new std::shared_ptr<WatchJob>(job);
    MPTaskID task = nullptr;
    if (MPCreateTask(&WatchTask, parameter, 0, queue, nullptr, nullptr, 0, &task) != noErr) {
        delete parameter;
        MPDeleteQueue(queue);
        return kWatchdogNoTask;
    }
    SInt32 result;
    for (;;) {
        // A short wait in place of a busy poll: the calling thread still sees the deadline
        // within a millisecond of its passing.
        if (MPWaitOnQueue(queue, nullptr, nullptr, nullptr, 1) == noErr) {
            // The end message comes after the task has stored its result, so this read does not
            // race with the write.
            result = job->result;
            break;
        }
        // The signed difference survives a wrap of the tick counter: with a deadline of 5 and a
        // count of 0xFFFFFFF0 it is -21, so the wait goes on. The queue is asked first, so a job
        // that has just ended wins over the deadline.
        if (SInt32(TickCount() - deadline) >= 0) {
            MPTerminateTask(task, kICAInvalidObjectErr);
            *timedOut = true;
            result = kICADeviceGone;
            break;
        }
    }
    MPDeleteQueue(queue);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PTP transport

SInt16 PassCommand_CM(ICAObject device, ICAPTPPassThroughPB* block, UInt32 size) {
    if (!device)
        return kPTPStatusNoDevice;
    if (!block)
        return kPTPStatusBadArgument;
    ICAObjectSendMessagePB pb{};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.startByte = 0;
    pb.message.dataPtr = block;
    pb.message.dataSize = size;
    pb.message.dataType = kICATypeData;
    // Without a completion routine the call is synchronous, so the parameter block may live on the
    // stack. This status concerns the message; the camera's own answer code is read from
    // block->resultCode.
    return ICAObjectSendMessage(&pb, nullptr);
}

// With a destination, up to *size bytes are copied there. Without one, *data points into the
// session's shared buffer and holds until the next fetch that uses this buffer. On return *size is
// the count received, 0 after a failed transaction.
SInt16 ConvertGetDataCmd_ICA(PTPSession* s, void* destination, UInt32* size, UInt8** data, UInt32 inputCount,
    UInt32 outputCount) {
    // Once the session records a lost wireless link, nothing more is sent and the stored answer
    // stays as it was.
    if (s && GetTransferError(s) == kPTPWirelessLost)
        return kPTPWirelessLost;
    if (!s || !s->dataBuffer || !s->request || !size || (!destination && !data))
        return kPTPStatusBadArgument;
    if (!destination)
        *size = kPTPSharedRoom;
    UInt32 wanted = *size;
    // A request that does not fit the session's buffer together with the header gets a block of
    // its own. The comparison adds in 64 bits so that the sum cannot wrap.
    bool isPrivate = destination && UInt64(wanted) + kPTPPassHeaderSize > kPTPDataBufferSize;
    UInt8* memory = s->dataBuffer;
    UInt32 room = kPTPSharedRoom;
    if (isPrivate) {
        memory = static_cast<UInt8*>(PTPNewPtrClear(SInt32(wanted + kPTPPassHeaderSize)));
        if (!memory)
            return kPTPStatusTooLong;
        room = wanted;
    }
    // The block offers its whole room, so a camera that sends more than the caller asked for
    // is told apart (status 3) from a failed transaction.
    std::memset(memory, 0, room + kPTPPassHeaderSize);
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(memory);
    FillHeader(s, block, inputCount, outputCount);
    block->dataUsageMode = kICACameraPassThruReceive;
    block->dataSize = room;
    SInt16 status = PassCommand_CM(s->device, block, room + kPTPPassHeaderSize);
    // The reported size is capped at the room offered, which keeps the copy below inside the
    // block.
    UInt32 received = status == 0 ? std::min(block->dataSize, room) : 0;
    if (!destination) {
        *data = block->data;
    } else if (status == 0 && received > wanted) {
        // Nothing is copied, yet *size reports the larger count: asked for 100 bytes and sent 120
        // through the shared buffer, the destination is untouched and *size becomes 120.
        status = kPTPStatusTooLong;
    } else if (received) {
        std::memcpy(destination, block->data, received);
    }
    *size = received;
    StoreAnswer(s, block, outputCount, status);
    if (isPrivate)
        PTPDisposePtr(memory);
    return status;
}

SInt16 ConvertSetDataCmd_ICA(PTPSession* s, const void* data, UInt32 size, UInt32 inputCount, UInt32 outputCount) {
    if (s && GetTransferError(s) == kPTPWirelessLost)
        return kPTPWirelessLost;
    // Null data is accepted when size is 0; the block then goes out with its header alone.
    if (!s || !s->request || (size && !data))
        return kPTPStatusBadArgument;
    auto* memory = static_cast<UInt8*>(PTPNewPtrClear(SInt32(size + kPTPPassHeaderSize)));
    if (!memory)
        return kPTPStatusTooLong;
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(memory);
    FillHeader(s, block, inputCount, outputCount);
    block->dataUsageMode = kICACameraPassThruSend;
    block->dataSize = size;
    if (size)
        std::memcpy(block->data, data, size);
    SInt16 status = PassCommand_CM(s->device, block, size + kPTPPassHeaderSize);
    StoreAnswer(s, block, outputCount, status);
    PTPDisposePtr(memory);
    return status;
}

SInt16 ConvertSimpleCmd_ICA(PTPSession* s, UInt32 inputCount, UInt32 outputCount) {
    if (s && GetTransferError(s) == kPTPWirelessLost)
        return kPTPWirelessLost;
    if (!s || !s->request)
        return kPTPStatusBadArgument;
    // There is no data phase, so a small block on the stack will do. It starts zeroed, which
    // leaves unused parameters at zero.
    alignas(4) UInt8 memory[48] = {};
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(memory);
    FillHeader(s, block, inputCount, outputCount);
    block->dataUsageMode = kICACameraPassThruNotUsed;
    block->dataSize = sizeof memory;
    SInt16 status = PassCommand_CM(s->device, block, sizeof memory);
    StoreAnswer(s, block, outputCount, status);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Image Capture wrappers

ICAObject GetDeviceList_ICA() {
    ICAGetDeviceListPB pb{};
    return ICAGetDeviceList(&pb, nullptr) == noErr ? pb.object : 0;
}

// A failed fetch leaves 0 in the cache, so the next call asks again; a list once found is kept.
ICAObject NSDKU_DeviceList() {
    if (!mDeviceList)
        mDeviceList = GetDeviceList_ICA();
    return mDeviceList;
}

UInt32 GetChildCount_ICA(ICAObject object) {
    if (!object)
        return 0;
    ICAGetChildCountPB pb{};
    pb.object = object;
    return ICAGetChildCount(&pb, nullptr) == noErr ? pb.count : 0;
}

ICAObject GetNthChild_ICA(ICAObject object, UInt32 index) {
    ICAGetNthChildPB pb{};
    pb.parentObject = object;
    pb.index = index;
    return ICAGetNthChild(&pb, nullptr) == noErr ? pb.childObject : 0;
}

void GetObjectInfo_ICA(OSType* typeAndSubtype, ICAObject object) {
    // The caller provides room for two codes; both stay zero when the lookup fails.
    typeAndSubtype[0] = typeAndSubtype[1] = 0;
    ICAGetObjectInfoPB pb{};
    pb.object = object;
    if (ICAGetObjectInfo(&pb, nullptr) == noErr) {
        typeAndSubtype[0] = pb.objectInfo.objectType;
        typeAndSubtype[1] = pb.objectInfo.objectSubtype;
    }
}

// The buffer is zeroed first, so a failure leaves an empty Pascal string. With retry set, a failed
// copy is repeated until kICAWatchdogTicks have passed since the start, but a time-out ends the
// loop at once.
SInt16 GetStrPropOfDictionary_ICA(const char* key, ICAObject object, StringPtr buffer, UInt32 size, Boolean retry) {
    if (!buffer || size == 0)
        return kPTPStatusBadArgument;
    std::memset(buffer, 0, size);
    UInt32 deadline = TickCount() + kICAWatchdogTicks;
    SInt16 status;
    for (;;) {
        // The dictionary lands in the job, never in the caller's frame, should the call overrun.
        struct Result {
            CFDictionaryRef dict = nullptr;
            ~Result() {
                if (dict)
                    CFRelease(dict);
            }
        };
        auto out = std::make_shared<Result>();
        auto job = std::make_shared<WatchJob>();
        // Capturing out by value gives the task a share in the dictionary's holder, so its
        // destructor waits for the last user.
        job->call = [object, out] {
            ICACopyObjectPropertyDictionaryPB pb{};
            pb.object = object;
            pb.theDict = &out->dict;
            return SInt32(ICACopyObjectPropertyDictionary(&pb, nullptr));
        };
        bool timedOut = false;
        status = SInt16(RunWatched(job, kICAWatchdogTicks, &timedOut));
        if (status == kICADeviceGone)
            break;
        if (status == noErr) {
            CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            CFTypeRef value = out->dict ? CFDictionaryGetValue(out->dict, k) : nullptr;
            CFRelease(k);
            // A value that is not a string leaves this empty, and the result is a string of length
            // 0.
            char text[256] = {};
            if (!value)
                std::strcpy(text, "/PTPCamera.app");  // no module named: Apple's PTP module
            else if (CFGetTypeID(value) == CFStringGetTypeID())
                CFStringGetCString(CFStringRef(value), text, sizeof text, kCFStringEncodingUTF8);
            // One byte of the buffer goes to the length, so a size of 32 allows 31 bytes of text.
            size_t n = std::min<size_t>({std::strlen(text), size - 1, 255});
            buffer[0] = UInt8(n);
            std::memcpy(buffer + 1, text, n);
            break;
        }
        if (!retry || SInt32(TickCount() - deadline) >= 0)
            break;
    }
    return status;
}

SInt16 RegisterEventNotification_ICA(ICAObject device) {
    // Set before registering, so that an event arriving early already finds its device.
    gRegistObj = device;
    ICARegisterEventNotificationPB pb{};
    pb.objectOfInterest = 0;
    pb.eventType = 0;
    pb.notifyProc = &EventNotificationCallBack_ICA;
    return ICARegisterEventNotification(&pb, nullptr);
}

void EventNotificationCallBack_ICA(ICAHeader* header) {
    try {
        auto* n = reinterpret_cast<ICAEventNotificationPB*>(header);
        // The registration names no particular object or event type, so the selection is made
        // here.
        if (!n || !gRegistObj || n->object != gRegistObj || n->eventType != kICAEventDeviceRemoved)
            return;
        HandleDeviceRemoved(gRegistObj);
    } catch (...) {
        // Nothing unwinds into Image Capture's notification; the removal not handled is said.
        std::fprintf(stderr, "VKSDK: the camera's removal could not be handled\n");
    }
}

void HandleDeviceRemoved(ICAObject device) { PTP_DeviceRemoved(device); }

UInt32 GetPropertyCount_ICA(ICAObject object) {
    ICAGetPropertyCountPB pb{};
    pb.object = object;
    return ICAGetPropertyCount(&pb, nullptr) == noErr ? pb.count : 0;
}

CFStringRef GetNthPropertyInfo_ICA(ICAObject object, UInt32 index) {
    ICAGetNthPropertyPB pb{};
    pb.object = object;
    pb.index = index;
    return ICAGetNthProperty(&pb, nullptr) == noErr ? pb.property : nullptr;
}

uintptr_t GetObjectRefCon_ICA(ICAObject object) {
    ICAGetObjectRefConPB pb{};
    pb.object = object;
    return ICAGetObjectRefCon(&pb, nullptr) == noErr ? pb.objectRefCon : 0;
}

void SetObjectRefCon_ICA(ICAObject object, uintptr_t refcon) {
    ICASetObjectRefConPB pb{};
    pb.object = object;
    pb.objectRefCon = refcon;
    ICASetObjectRefCon(&pb, nullptr);
}

ICAObject GetParentOfObject_ICA(ICAObject object) {
    ICAGetParentOfObjectPB pb{};
    pb.object = object;
    return ICAGetParentOfObject(&pb, nullptr) == noErr ? pb.parentObject : 0;
}

// ---------------------------------------------------------------------------------------------
// Watchdogs

SInt16 CheckTimeoutForICA(ICAFunction function, void* pb, size_t pbSize) {
    // A null pb gives an empty copy; the job then has no call and answers 0.
    auto copy = std::make_shared<std::vector<UInt8>>(static_cast<UInt8*>(pb), static_cast<UInt8*>(pb) + (pb ? pbSize : 0));
    auto job = std::make_shared<WatchJob>();
    if (function && pb)
        job->call = [function, copy] { return SInt32(function(copy->data(), nullptr)); };
    bool timedOut = false;
    // At about 60 ticks a second, 10800 ticks give the call three minutes.
    SInt32 result = RunWatched(job, kICAWatchdogTicks, &timedOut);
    // After a time-out the task may still be writing to the copy, so pb keeps the caller's values.
    if (!timedOut && result != kWatchdogNoTask && pb)
        std::memcpy(pb, copy->data(), pbSize);
    return SInt16(result);
}

SInt16 CheckTimeoutForFunction(FunctionDescriptor* d) {
    if (!d)
        return kPTPStatusBadArgument;
    auto job = std::make_shared<WatchJob>();
    // Without a function, or with a kind above 2, no call is made and this preset value comes
    // back.
    job->result = d->result;
    // The task works from a copy because the caller's descriptor may be gone before an overrun
    // task ends.
    FunctionDescriptor copy = *d;
    if (copy.function && copy.kind <= 2) {
        job->call = [copy] {
            const uintptr_t* a = copy.args;
            switch (copy.kind) {
            case 0:
                return reinterpret_cast<SInt32 (*)(uintptr_t, uintptr_t)>(copy.function)(a[0], a[1]);
            case 1:
                return reinterpret_cast<SInt32 (*)(uintptr_t, uintptr_t, uintptr_t)>(copy.function)(a[0], a[1], a[2]);
            default:
                return reinterpret_cast<SInt32 (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t)>(copy.function)(
                    a[0], a[1], a[2], a[3]);
            }
        };
    }
    bool timedOut = false;
    SInt32 result = RunWatched(job, kFunctionWatchdogTicks, &timedOut);
    // The descriptor receives the full 32-bit result, while the return value carries its low 16
    // bits.
    d->result = result;
    return SInt16(result);
}

// The typed form the SDK's own watched calls use.
SInt32 NSDKU_CallWatched(std::function<SInt32()> call, UInt32 ticks) {
    // The job owns the call, and with it whatever the call captured by value; an empty call
    // answers 0.
    auto job = std::make_shared<WatchJob>();
    job->call = std::move(call);
    bool timedOut = false;
    return RunWatched(job, ticks, &timedOut);
}

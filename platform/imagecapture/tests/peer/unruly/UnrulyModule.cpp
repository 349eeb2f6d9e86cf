// A device module that misbehaves on request, for the host's refusals and its watchdog. It
// attaches one device at start; messages to the device choose the misbehaviour:
//   'hang'  never returns from the callback, once in it leaving "<VARDO_UNRULY_RELEASE>.hung"
//   'over'  reports a data size larger than the bytes it was sent
//   'pass'  answers a receiving pass-through with more data than the block's room; with
//           command 0x1009 it behaves instead: fills the room a megabyte at a time (or
//           params[1] bytes at a time, waiting params[2] ms before each, when given) with
//           StreamByte(i), calls each part final, and answers in params[0] whether reports
//           that skip ahead or run past the room were refused, in params[1] whether the first
//           part's memory was given back while the call still ran (the host sent it on)
//   'many'  gives the device as many files as the message's first four bytes say
//   'slow'  makes describing the device's second file wait, past the host's callback limit,
//           until the file named by VARDO_UNRULY_RELEASE exists; a later description then
//           leaves "<that name>.again" behind (the host called the lost module again), and
//           "<that name>.idle" appears once the module's thread is back in its run loop after
//           the stalled call (whatever the host did right after the call is done by then)
//   'wait'  holds the module's thread until the file named by VARDO_UNRULY_WAIT_GATE exists,
//           once in it leaving "<that name>.waiting"
// and every file-data read claims more bytes than the buffer holds, each one noted as a line
// "read <offset>" in the file named by VARDO_UNRULY_READS when that is set. Anything else answers 0. The entry
// serves only once the file named by VARDO_UNRULY_START_GATE exists, when that is set, having
// left "<that name>.waiting" (a module that starts slowly); it attaches its device unless
// VARDO_UNRULY_NO_DEVICE is set. While loaded it watches the distributed notification centre
// from its thread, as a network module watches for its discovery agent's word.
// A network open waits, past the host's callback limit, until the file named by
// VARDO_UNRULY_RELEASE exists, and then fails with -36. The device found at start opens only
// once the file named by VARDO_UNRULY_OPEN_GATE exists, when that is set.
#include "imagecapture/ICADeviceModule.h"

#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Built on the module's thread when the host loads the module, gone when it unloads it.
struct Watching {
    Watching()
    {
        CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, &Heard,
            CFSTR("com.vardo.unruly.word"), nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~Watching() { CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetDistributedCenter(), this); }
    static void Heard(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) {}
} gWatching;

UInt32 gFiles = 0;
bool gSlow = false;
bool gReleased = false;

// Until the file `gate` names exists (none: at once), having left "<gate>.waiting".
void WaitAtGate(const char* gate)
{
    if (!gate)
        return;
    if (FILE* f = fopen((std::string(gate) + ".waiting").c_str(), "w"))
        fclose(f);
    while (access(gate, F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

OSErr OpenUSB(UInt32 location, ICDObjectInfo* record)
{
    const char* gate = getenv("VARDO_UNRULY_OPEN_GATE");
    while (gate && access(gate, F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record->objectType = kICADevice;
    record->objectSubtype = kICADeviceCamera;
    record->flags = 1;
    strcpy(record->name, "Unruly Camera");
    record->uniqueID = location;
    return 0;
}

OSErr GetObjectInfo(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* info)
{
    const char* release = getenv("VARDO_UNRULY_RELEASE");
    if (gReleased && release) {
        std::string again = std::string(release) + ".again";
        if (FILE* f = fopen(again.c_str(), "w"))
            fclose(f);
    }
    // Reading the parent is what a real module does: the host must keep it alive.
    if (!parent || parent->uniqueID != 1)
        return -50;
    if (gSlow && index == 1 && release) {
        while (access(release, F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gReleased = true;
        // Runs only when the thread next waits in its run loop, after this call's aftermath.
        CFRunLoopSourceContext context {};
        context.perform = [](void*) {
            std::string idle = std::string(getenv("VARDO_UNRULY_RELEASE")) + ".idle";
            if (FILE* f = fopen(idle.c_str(), "w"))
                fclose(f);
        };
        static CFRunLoopSourceRef idle = CFRunLoopSourceCreate(nullptr, 0, &context);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), idle, kCFRunLoopCommonModes);
        CFRunLoopSourceSignal(idle);
    }
    if (index >= gFiles)
        return kICAIndexOutOfRangeErr;
    info->objectType = kICAFile;
    info->dataSize = 1;
    snprintf(info->name, sizeof info->name, "F%07u.JPG", unsigned(index));
    return 0;
}

OSErr OpenTCPIP(CFDictionaryRef, ICDObjectInfo*)
{
    const char* release = getenv("VARDO_UNRULY_RELEASE");
    while (release && access(release, F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return -36;
}

OSErr Close(ICDObjectInfo*) { return 0; }

UInt8 StreamByte(size_t i) { return UInt8((i >> 12) * 31 + i); }

// Whether none of the whole pages inside [p, p + n) is resident, waiting up to 20 s for it.
bool GivenBack(const UInt8* p, size_t n)
{
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) / page * page;
    if (to <= from)
        return false;
    std::vector<unsigned char> resident((to - from) / page);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0)
            return false;
        bool any = false;
        for (unsigned char r : resident)
            any = any || (r & 1);
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Stream(ICAPTPPassThroughPB* block)
{
    constexpr size_t kPart = size_t(1) << 20;
    const size_t step = block->numOfInputParams >= 2 && block->params[1] ? block->params[1] : kPart;
    const auto pause = std::chrono::milliseconds(block->numOfInputParams >= 3 ? block->params[2] : 0);
    size_t room = block->dataSize;
    UInt8* area = block->data;
    // An empty hand-over changes nothing: the reports below still go out in parts.
    bool refused = ICDDataReceived(area + 1, 1) == -50 && ICDDataReceived(area, UInt32(room + 1)) == -50
        && ICDDataHandedOver(area, 0) == 0;
    for (size_t at = 0; at < room; at += step) {
        std::this_thread::sleep_for(pause);  // a slow camera's pace
        size_t n = std::min(step, room - at);
        for (size_t i = 0; i < n; ++i)
            area[at + i] = StreamByte(at + i);
        ICDDataReceived(area + at, UInt32(n));
    }
    block->params[0] = refused;
    block->params[1] = GivenBack(area, std::min(kPart, room));
    block->numOfOutputParams = 2;
    block->resultCode = 0x2001;
}

// The same bytes handed over from the module's own megabyte, the last 123 written to the area;
// the area's pages before them must never have been touched.
void HandOver(ICAPTPPassThroughPB* block)
{
    constexpr size_t kPart = size_t(1) << 20;
    constexpr size_t kWritten = 123;
    size_t room = block->dataSize;
    UInt8* area = block->data;
    static std::vector<UInt8> own(kPart);
    bool refused = room > kWritten && ICDDataHandedOver(own.data(), UInt32(room + 1)) == -50;
    size_t at = 0;
    while (at + kWritten < room) {
        size_t n = std::min(kPart, room - kWritten - at);
        for (size_t i = 0; i < n; ++i)
            own[i] = StreamByte(at + i);
        if (ICDDataHandedOver(own.data(), UInt32(n)) != 0)
            refused = false;
        at += n;
        // Once bytes were handed over, a report of the area's bytes does not mix with them.
        if (at == n)
            refused = refused && ICDDataReceived(area + at, 1) == -50;
    }
    for (size_t i = at; i < room; ++i)
        area[i] = StreamByte(i);
    block->params[0] = refused;
    block->params[1] = GivenBack(area, at);
    block->numOfOutputParams = 2;
    block->resultCode = 0x2001;
}

OSErr SendMessage(const ICDObjectInfo*, ICAObjectSendMessagePB* pb, ICDCompletion)
{
    switch (pb->message.messageType) {
    case 'hang':
        if (const char* release = getenv("VARDO_UNRULY_RELEASE"))
            if (FILE* f = fopen((std::string(release) + ".hung").c_str(), "w"))
                fclose(f);
        for (;;)
            poll(nullptr, 0, -1);
    case 'wait':
        WaitAtGate(getenv("VARDO_UNRULY_WAIT_GATE"));
        return 0;
    case 'many':
        if (pb->message.dataPtr && pb->message.dataSize >= 4)
            memcpy(&gFiles, pb->message.dataPtr, 4);
        return 0;
    case 'slow':
        gSlow = true;
        gFiles = 4;
        return 0;
    case 'over':
        pb->message.dataSize += 100;
        return 0;
    case 'pass': {
        auto* block = static_cast<ICAPTPPassThroughPB*>(pb->message.dataPtr);
        if (block->commandCode == 0x1009) {
            if (block->numOfInputParams == 1 && block->params[0] == 1)
                HandOver(block);
            else
                Stream(block);
            return 0;
        }
        block->resultCode = 0x2001;
        block->dataSize = pb->message.dataSize - kICAPTPPassThroughHeaderSize + 1000;
        return 0;
    }
    default:
        return 0;
    }
}

OSErr ReadFileData(const ICDObjectInfo*, UInt32, Ptr buffer, UInt32 offset, UInt32* length)
{
    if (const char* reads = getenv("VARDO_UNRULY_READS"))
        if (FILE* f = fopen(reads, "a")) {
            fprintf(f, "read %u\n", unsigned(offset));
            fclose(f);
        }
    memset(buffer, 0xAB, *length);
    *length += 16;
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ICDModuleMain(int argc, const char* argv[])
{
    gICDCallbackFunctions.f_ICD_OpenUSBDevice = &OpenUSB;
    gICDCallbackFunctions.f_ICD_CloseDevice = &Close;
    gICDCallbackFunctions.f_ICD_OpenTCPIPDevice = &OpenTCPIP;
    gICDCallbackFunctions.f_ICD_SendMessage = &SendMessage;
    gICDCallbackFunctions.f_ICD_ReadFileData = &ReadFileData;
    gICDCallbackFunctions.f_ICD_GetObjectInfo = &GetObjectInfo;
    if (!getenv("VARDO_UNRULY_NO_DEVICE"))
        ICDDeviceAttached(1);
    WaitAtGate(getenv("VARDO_UNRULY_START_GATE"));
    return ICD_main(argc, argv);
}

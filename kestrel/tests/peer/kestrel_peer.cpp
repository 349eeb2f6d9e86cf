// A second process that uses the first camera through Kestrel.bundle, driven line by line on
// standard input: "lock", "unlock", "disconnect", "exit". It answers each command on standard
// output; while a lock waits, its run loop prints "tick" from a timer.
#include "kestrel/KTLTypes.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Slots are numbered from 1 and the array from 0. The cast checks nothing, so F must match the
// slot's real signature.
template <class F>
F Slot(const KTL_FUNCTION_TABLE& table, int slot)
{
    return reinterpret_cast<F>(table.Slot[slot - 1]);
}

void Tick(CFRunLoopTimerRef, void*)
{
    // Standard output may be a pipe, which is fully buffered, so each line is flushed or the
    // reader would not see it in time.
    printf("tick\n");
    fflush(stdout);
}

} // namespace

// Each setup step that fails has its own exit status, 2 to 6, which tells the parent how far the
// peer got. End of input ends it like "exit", with status 0.
int main()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, KESTREL_BUNDLE_DIR, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFRelease(path);
    if (!bundle)
        return 2;
    CFStringRef name = CFSTR("GetFunctions");
    auto getFunctions = reinterpret_cast<UInt32 (*)(KTL_FUNCTION_TABLE*)>(CFBundleGetFunctionPointerForName(bundle, name));
    KTL_FUNCTION_TABLE table {};
    table.Version = 6;
    if (!getFunctions || getFunctions(&table) != 0)
        return 3;
    Slot<UInt32 (*)()>(table, 2)();
    UInt32 size = 0;
    // Asks for the size alone; the second call fills a list of that size.
    Slot<UInt32 (*)(UInt32*, void*)>(table, 4)(&size, nullptr);
    std::vector<UInt8> list(size);
    // A 4-byte count and one 1106-byte record make 1110 bytes, so a list without a camera stops
    // here.
    if (Slot<UInt32 (*)(UInt32*, void*)>(table, 4)(&size, list.data()) != 0 || size < 4 + 1106)
        return 4;
    KTHandle camera = 0;
    if (Slot<UInt32 (*)(const void*, KTHandle*)>(table, 5)(list.data() + 4, &camera) != 0)
        return 5;
    if (Slot<UInt32 (*)(KTHandle)>(table, 7)(camera) != 0)
        return 6;
    // Tells the parent that the camera is connected and commands can follow.
    printf("connected\n");
    fflush(stdout);

    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        std::string command(line, strcspn(line, "\n"));
        UInt32 r = 0;
        if (command == "lock") {
            // First fires after 50 ms, then every 50 ms. It sits on this thread's run loop, so
            // ticks appear only if the lock call below keeps that loop running while it waits.
            CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.05, 0.05, 0, 0, &Tick, nullptr);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
            r = Slot<UInt32 (*)(KTHandle)>(table, 18)(camera);
            // Done before the answer is printed, so no tick can follow "locked".
            CFRunLoopTimerInvalidate(timer);
            CFRelease(timer);
            printf("locked %x\n", r);
        } else if (command == "unlock") {
            r = Slot<UInt32 (*)(KTHandle)>(table, 19)(camera);
            printf("unlocked %x\n", r);
        } else if (command == "disconnect") {
            r = Slot<UInt32 (*)(KTHandle)>(table, 8)(camera);
            printf("disconnected %x\n", r);
        } else if (command == "exit") {
            // Leaves through the finish call in slot 3 rather than returning at once.
            break;
        }
        fflush(stdout);
    }
    Slot<UInt32 (*)()>(table, 3)();
    return 0;
}

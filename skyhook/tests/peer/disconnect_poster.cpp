// Posts the Disconnect notification for an address, as Lookout does, then stays alive until it
// is ended (the receiver checks who posted while the poster still runs).
//   skyhook_test_poster [--own NAME] ADDRESS     --own: first take NAME on the session bus
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/SessionBus.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    int i = 1;
    std::string own;
    if (argc > 3 && strcmp(argv[1], "--own") == 0) {
        own = argv[2];
        i = 3;
    }
    if (i >= argc)
        return 2;
    auto* bus = vardo::SessionBus::Get();
    if (!bus)
        return 3;
    if (!own.empty()) {
        int r = -1;
        bus->Run([&](sd_bus* b) { r = sd_bus_request_name(b, own.c_str(), 0); });
        if (r < 0)
            return 4;
    }
    CFStringRef address = CFStringCreateWithCString(nullptr, argv[i], kCFStringEncodingUTF8);
    const void* keys[] = {CFSTR("IPAddress")};
    const void* values[] = {address};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(),
        CFSTR("com.vardo.Skyhook.Disconnect"), CFSTR("com.vardo.Lookout"), info, true);
    bus->Run([](sd_bus* b) { sd_bus_flush(b); });
    printf("posted\n");
    fflush(stdout);
    CFRelease(info);
    CFRelease(address);
    pause();
    return 0;
}

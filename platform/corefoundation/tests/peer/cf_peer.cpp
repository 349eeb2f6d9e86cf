// The other process of the message-port and notification tests. Commands:
//   port-send NAME COUNT          sends COUNT one-way messages (ID i, data "m<i>"), prints results
//   port-own NAME                 owns a local port, prints "ready", waits to be killed
//   note-post NAME OBJECT|- [KEY=VALUE...]  posts a distributed notification (numbers as SInt32)
//   as-user UID CMD ...           drops to UID first (the test runs as root)
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/SessionBus.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

int main(int argc, char** argv) {
    int i = 1;
    if (argc > 3 && std::strcmp(argv[i], "as-user") == 0) {
        uid_t uid = uid_t(std::atoi(argv[i + 1]));
        if (setgid(uid) != 0 || setuid(uid) != 0)
            return 3;
        i += 2;
    }
    if (argc - i < 2)
        return 2;
    std::string cmd = argv[i];
    CFStringRef name = Str(argv[i + 1]);
    if (cmd == "port-send" && argc - i >= 3) {
        CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
        if (!remote) {
            std::printf("no-port\n");
            return 1;
        }
        int n = std::atoi(argv[i + 2]);
        for (int k = 0; k < n; ++k) {
            std::string text = "m" + std::to_string(k);
            CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
            SInt32 r = CFMessagePortSendRequest(remote, k, d, 1, 0, nullptr, nullptr);
            std::printf("%d\n", int(r));
            CFRelease(d);
        }
        CFRelease(remote);
        CFRelease(name);
        return 0;
    }
    if (cmd == "note-post" && argc - i >= 3) {
        CFStringRef object = std::strcmp(argv[i + 2], "-") == 0 ? nullptr : Str(argv[i + 2]);
        CFMutableDictionaryRef info = nullptr;
        for (int k = i + 3; k < argc; ++k) {
            if (!info)
                info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            std::string kv = argv[k];
            auto eq = kv.find('=');
            CFStringRef key = Str(kv.substr(0, eq).c_str());
            std::string v = kv.substr(eq + 1);
            char* end = nullptr;
            long num = std::strtol(v.c_str(), &end, 10);
            CFTypeRef value;
            if (!v.empty() && *end == 0) {
                SInt32 n = SInt32(num);
                value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
            } else {
                value = Str(v.c_str());
            }
            CFDictionarySetValue(info, key, value);
            CFRelease(key);
            CFRelease(value);
        }
        CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), name, object, info, true);
        if (auto* bus = vardo::SessionBus::Get())
            bus->Run([](sd_bus* b) { sd_bus_flush(b); });
        std::printf("posted\n");
        if (object)
            CFRelease(object);
        if (info)
            CFRelease(info);
        CFRelease(name);
        return 0;
    }
    if (cmd == "port-own") {
        CFMessagePortRef local = CFMessagePortCreateLocal(nullptr, name, nullptr, nullptr, nullptr);
        std::printf(local ? "ready\n" : "taken\n");
        std::fflush(stdout);
        if (!local) {
            CFRelease(name);
            return 1;
        }
        pause();
        return 0;
    }
    return 2;
}

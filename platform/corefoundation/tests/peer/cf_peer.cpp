// The other process of the message-port and notification tests. Commands:
//   port-send NAME COUNT          sends COUNT one-way messages (ID i, data "m<i>"), prints results
//   port-own NAME                 owns a local port, prints "ready", waits to be killed
//   note-post NAME OBJECT|- [KEY=VALUE...]  posts a distributed notification (numbers as SInt32)
//   note-post-exit NAME COUNT     posts COUNT distributed notifications and exits at once,
//                                 leaving their sending to the exit
//   note-nest NAME DEPTH          sends the notification signal by hand, its user info nesting
//                                 lists DEPTH deep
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
    if (cmd == "note-post-exit" && argc - i >= 3) {
        CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
        for (long k = 0, n = std::atol(argv[i + 2]); k < n; ++k)
            CFNotificationCenterPostNotification(dc, name, nullptr, nullptr, true);
        std::exit(0);
    }
    if (cmd == "note-nest" && argc - i >= 3) {
        // A Notification signal made by hand, as any process of the session can send one: its
        // user info is a dictionary holding lists nested this deep.
        long depth = std::atol(argv[i + 2]);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (long d = 0; d < depth; ++d)
            xml += "<array>";
        for (long d = 0; d < depth; ++d)
            xml += "</array>";
        xml += "</dict></plist>";
        std::string n = argv[i + 1];
        int r = -1;
        if (auto* bus = vardo::SessionBus::Get())
            bus->Run([&](sd_bus* b) {
                sd_bus_message* m = nullptr;
                r = sd_bus_message_new_signal(b, &m, "/com/vardo/DistributedNotificationCenter",
                    "com.vardo.DistributedNotificationCenter", "Notification");
                if (r >= 0)
                    r = sd_bus_message_append(m, "sbs", n.c_str(), 0, "");
                if (r >= 0)
                    r = sd_bus_message_append_array(m, 'y', xml.data(), xml.size());
                if (r >= 0)
                    r = sd_bus_send(b, m, nullptr);
                sd_bus_message_unref(m);
                sd_bus_flush(b);
            });
        std::printf(r >= 0 ? "posted\n" : "not posted\n");
        CFRelease(name);
        return r >= 0 ? 0 : 1;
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

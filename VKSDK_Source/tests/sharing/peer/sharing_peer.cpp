// A second (and third) application of the sharing tests. It reads one command a line on its
// standard input and answers one line; callbacks of the SDK print lines of their own
// ("callback <code> <context>"). Commands:
//   start <role>                      VKStartSDK
//   register <context>                -> result <hex> <registration>
//   unregister <registration>         -> result <hex>
//   open <option>                     ask the server, then record the holding -> result <hex>
//   begin <option> | end <option> <opened 0/1> | close | status -> result <hex> [held]
//   keep                              from now on a release request is heard but not obeyed
//   forge <0 to server|1 from server> <type> <from> <to> <p1> <p2> <p3>  -> posted
//   finish                            VKFinishSDK, then the program ends
// A release request (0x1001) is obeyed as the camera import application does: the callback
// closes the camera at once and prints "released <hex>".
#include "VKSDK_Source/tests/sharing/support/OpenSteps.h"
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/VKSDK.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

bool gKeep = false;
std::string gPending;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Hex(vkResult r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", unsigned(r));
    return buf;
}

UInt32 Callback(vkEventParam* p) {
    Say("callback " + std::to_string(p->code) + " " + std::to_string(p->context));
    if (p->code == kAppNotifyReleaseCamera && !gKeep)
        Say("released " + Hex(CloseWithArbitration()));
    return 0;
}

void Forge(std::istringstream& in) {
    int toServer = 0;
    SInt32 v[6] = {};
    in >> toServer;
    for (SInt32& x : v)
        in >> x;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    auto set = [&](CFStringRef key, SInt32 value) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        CFDictionarySetValue(d, key, n);
        CFRelease(n);
    };
    set(CFSTR("NotifyType"), v[0]);
    set(CFSTR("NotifyFrom"), v[1]);
    set(CFSTR("NotifyTo"), v[2]);
    set(CFSTR("NotifyErrCode"), 0);
    set(CFSTR("NotifyParamCnt"), 3);
    set(CFSTR("NotifyParam1"), v[3]);
    set(CFSTR("NotifyParam2"), v[4]);
    set(CFSTR("NotifyParam3"), v[5]);
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(),
        toServer == 0 ? CFSTR("Ptarmigan_ToServer") : CFSTR("Ptarmigan_FromServer"), nullptr, d, true);
    CFRelease(d);
    Say("posted");
}

void Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "start") {
        UInt32 role = 0;
        in >> role;
        Say("result " + Hex(VKStartSDK(nullptr, role)));
    } else if (cmd == "register") {
        UInt32 context = 0, registration = 0;
        in >> context;
        vkResult r = VKRegisterHaulierCallbackFunction(Callback, context, &registration);
        Say("result " + Hex(r) + " " + std::to_string(registration));
    } else if (cmd == "unregister") {
        UInt32 registration = 0;
        in >> registration;
        Say("result " + Hex(VKUnRegisterHaulierCallbackFunction(registration)));
    } else if (cmd == "open") {
        int option = 0;
        in >> option;
        vkResult r = AskToOpen(UInt32(option));
        if (r == 0)
            r = RecordOpen(UInt32(option), true);
        Say("result " + Hex(r));
    } else if (cmd == "begin") {
        int option = 0;
        in >> option;
        Say("result " + Hex(AskToOpen(UInt32(option))));
    } else if (cmd == "end") {
        int option = 0, opened = 0;
        in >> option >> opened;
        Say("result " + Hex(RecordOpen(UInt32(option), opened != 0)));
    } else if (cmd == "close") {
        Say("result " + Hex(CloseWithArbitration()));
    } else if (cmd == "status") {
        UInt32 held = 0;
        vkResult r = GetConnectionFlagStatusReqTask(&held);
        Say("result " + Hex(r) + " " + std::to_string(held));
    } else if (cmd == "keep") {
        gKeep = true;
        Say("ok");
    } else if (cmd == "forge") {
        Forge(in);
    } else if (cmd == "finish") {
        VKFinishSDK();
        Say("finished");
        CFRunLoopStop(CFRunLoopGetCurrent());
    } else {
        Say("unknown " + cmd);
    }
}

void OnInput(int fd, short, void*) {
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    }
    gPending.append(buf, size_t(n));
    size_t end;
    while ((end = gPending.find('\n')) != std::string::npos) {
        std::string line = gPending.substr(0, end);
        gPending.erase(0, end + 1);
        Run(line);
    }
}

} // namespace

int main() {
    CFRunLoopSourceRef input = vardo::CFRunLoopSourceCreateForDescriptor(0, POLLIN, OnInput, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), input, kCFRunLoopDefaultMode);
    Say("ready");
    CFRunLoopRun();
    CFRunLoopSourceInvalidate(input);
    CFRelease(input);
    return 0;
}

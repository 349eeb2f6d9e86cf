// Stand-in for the camera hub ('Pctv'), as far as Lookout needs it: it starts, records every
// Apple event it receives (one line "class ID" each, the first being its 'oapp') in the file
// named by the setting "RecordFile" of domain com.vardo.Pictavo, and ends on 'quit'.
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "hitoolbox/EventLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Code(OSType c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

std::string RecordFile() {
    CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("RecordFile"), CFSTR("com.vardo.Pictavo"));
    std::string out;
    if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
        std::vector<char> buf(size_t(CFStringGetLength(static_cast<CFStringRef>(v))) * 4 + 1);
        if (CFStringGetCString(static_cast<CFStringRef>(v), buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8))
            out = buf.data();
    }
    if (v)
        CFRelease(v);
    return out;
}

OSErr Record(const AppleEvent* e, AppleEvent*, long) {
    OSType cls = 0, id = 0;
    AEGetAttributePtr(e, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
    AEGetAttributePtr(e, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    std::string file = RecordFile();
    if (!file.empty()) {
        std::string line = Code(cls) + " " + Code(id) + " pid=" + std::to_string(getpid()) + "\n";
        int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t w = write(fd, line.data(), line.size());
            (void)w;
            close(fd);
        }
    }
    if (cls == kCoreEventClass && id == kAEQuitApplication)
        QuitApplicationEventLoop();
    return noErr;
}

} // namespace

int main(int argc, char** argv) {
    for (AEEventID id : {kAEOpenApplication, kAEQuitApplication})
        AEInstallEventHandler(kCoreEventClass, id, NewAEEventHandlerUPP(Record), 0, false);
    if (vardo::AEStartApplication('Pctv', argc, argv) != noErr) {
        std::fprintf(stderr, "Pictavo: no session bus\n");
        return 1;
    }
    RunApplicationEventLoop();
    return 0;
}

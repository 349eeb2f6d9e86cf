// Stand-in for the maker's photo library ('Lumb'): a faceless program that takes the
// open-documents, print-documents and quit events, appends one line per event to the record
// file named by the setting "RecordFile" (domain com.vardo.Lumbra) and, when the setting
// "OpenWithViewer" is true, opens the files with the desktop's default viewer.
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "hitoolbox/EventLoop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Turns incoming Apple events into lines of a record file and, on request, into launched viewers.
// One handler serves three core events from inside the event loop: it renders each parameter as
// text, gathers the file paths of the direct parameter, appends the finished line, and after that
// opens the files or ends the loop. Nothing is remembered between events, and the settings are
// asked for again at each one.
extern char** environ;

namespace {

const CFStringRef kDomain = CFSTR("com.vardo.Lumbra");

// The high byte comes first, so 0x6F646F63 becomes "odoc".
std::string Code(OSType c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

std::string Utf8(CFStringRef s) {
    if (!s)
        return "";
    // Four bytes per UTF-16 unit is more than UTF-8 can need, plus one for the NUL: 10 units get
    // 41 bytes.
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? buf.data() : "";
}

std::string SettingText(CFStringRef key) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, kDomain);
    // A preference may hold another type, so the type is checked before the cast. Utf8 copies the
    // text out, which lets the value be released below.
    std::string out = v && CFGetTypeID(v) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(v)) : "";
    if (v)
        CFRelease(v);
    return out;
}

bool SettingOn(CFStringRef key) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, kDomain);
    // Anything but a real boolean counts as off, even the string "true" or the number 1.
    bool on = v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    if (v)
        CFRelease(v);
    return on;
}

// A descriptor as record text: files as their paths, text as UTF-8, numbers in decimal.
std::string Describe(const AEDesc& d) {
    // Lists recurse item by item with indexes from 1, so two files come out as [/a/x.jpg
    // /a/y.jpg].
    if (d.descriptorType == typeAEList) {
        std::string out = "[";
        long n = 0;
        AECountItems(&d, &n);
        for (long i = 1; i <= n; ++i) {
            AEDesc item;
            AEKeyword key;
            AEGetNthDesc(&d, i, typeWildCard, &key, &item);
            out += (i > 1 ? " " : "") + Describe(item);
            AEDisposeDesc(&item);
        }
        return out + "]";
    }
    AEDesc c;
    if (AECoerceDesc(&d, typeFSRef, &c) == noErr) {
        FSRef ref;
        UInt8 path[4096] = {};
        AEGetDescData(&c, &ref, sizeof ref);
        AEDisposeDesc(&c);
        if (AEGetDescDataSize(&d) > 0 && FSRefMakePath(&ref, path, sizeof path) == noErr)
            return reinterpret_cast<char*>(path);
    }
    // Whatever coerces to a 32-bit integer ends here, ahead of the text cases below. A file
    // reference whose path cannot be made also falls through to this test.
    if (AECoerceDesc(&d, typeSInt32, &c) == noErr) {
        SInt32 v = 0;
        AEGetDescData(&c, &v, 4);
        AEDisposeDesc(&c);
        return std::to_string(v);
    }
    if (d.descriptorType == typeUnicodeText) {
        std::vector<UniChar> chars(size_t(AEGetDescDataSize(&d)) / 2);
        AEGetDescData(&d, chars.data(), Size(chars.size() * 2));
        CFStringRef s = CFStringCreateWithCharacters(nullptr, chars.data(), CFIndex(chars.size()));
        std::string out = Utf8(s);
        CFRelease(s);
        return out;
    }
    if (d.descriptorType == typeChar) {
        std::string out(size_t(AEGetDescDataSize(&d)), '\0');
        AEGetDescData(&d, out.data(), Size(out.size()));
        return out;
    }
    // Other types leave their quoted type code in the record, not their data.
    return "'" + Code(d.descriptorType) + "'";
}

void CollectPaths(const AEDesc& d, std::vector<std::string>* paths) {
    long n = 0;
    if (AECountItems(&d, &n) != noErr)
        return;
    for (long i = 1; i <= n; ++i) {
        FSRef ref;
        UInt8 path[4096] = {};
        // An item that yields no file reference or no path is skipped, so the result can be
        // shorter than the list. Order and duplicates are kept.
        if (AEGetNthPtr(&d, i, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr) == noErr &&
            FSRefMakePath(&ref, path, sizeof path) == noErr)
            paths->push_back(reinterpret_cast<char*>(path));
    }
}

std::string FileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void OpenWithViewer(const std::string& path) {
    std::string url = FileURL(path);
    char prog[] = "xdg-open";
    // The URL travels as one argument with no shell in between. The argument array needs writable
    // char pointers, hence the local array and the string's own buffer.
    char* argv[] = {prog, url.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "Lumbra: cannot start xdg-open for %s\n", path.c_str());
}

OSErr Record(const AppleEvent* e, AppleEvent*, long) {
    OSType cls = 0, id = 0;
    AEGetAttributePtr(e, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
    AEGetAttributePtr(e, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    std::string line = Code(cls) + " " + Code(id);
    std::vector<std::string> paths;
    long n = 0;
    AECountItems(e, &n);
    for (long i = 1; i <= n; ++i) {
        AEKeyword key;
        AEDesc param;
        if (AEGetNthDesc(e, i, typeWildCard, &key, &param) != noErr)
            continue;
        // With the parameter's keyword in front, a line can read: aevt odoc ----=[/a/x.jpg
        // /a/y.jpg]
        line += " " + Code(key) + "=" + Describe(param);
        if (key == keyDirectObject) {
            AEDesc list;
            // Coercing to a list lets a single file and several files go through the same loop.
            if (AECoerceDesc(&param, typeAEList, &list) == noErr)
                CollectPaths(list, &paths);
            AEDisposeDesc(&list);
        }
        AEDisposeDesc(&param);
    }
    std::string file = SettingText(CFSTR("RecordFile"));
    if (!file.empty()) {
        // O_APPEND puts the write at the file's current end, and the newline is added first so
        // that text and line end go out in one call.
        int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            line += "\n";
            ssize_t w = write(fd, line.data(), line.size());
            (void)w;
            close(fd);
        }
    }
    // Print requests open the viewer too; only quit is excluded. Without a record file the event
    // is still acted on.
    if (id != kAEQuitApplication && SettingOn(CFSTR("OpenWithViewer")))
        for (auto& p : paths)
            OpenWithViewer(p);
    if (id == kAEQuitApplication)
        QuitApplicationEventLoop();
    return noErr;
}

} // namespace

int main(int argc, char** argv) {
    // Ignoring SIGCHLD makes the kernel reap finished children, so no zombies pile up.
    signal(SIGCHLD, SIG_IGN); // viewers are never waited for
    // Handlers go in before the application starts, so they are in place for whatever the start or
    // the loop delivers.
    for (AEEventID id : {kAEOpenDocuments, kAEPrintDocuments, kAEQuitApplication})
        AEInstallEventHandler(kCoreEventClass, id, NewAEEventHandlerUPP(Record), 0, false);
    if (vardo::AEStartApplication('Lumb', argc, argv) != noErr) {
        std::fprintf(stderr, "Lumbra: no session bus\n");
        return 1;
    }
    RunApplicationEventLoop();
    return 0;
}

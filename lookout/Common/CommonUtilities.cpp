#include "lookout/Common/CommonUtilities.h"

#include "lookout/Common/MyLog.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFURLFSRef.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

bool GetCStringFromCFString(CFStringRef string, char* buffer, CFIndex size) {
    return CFStringGetCString(string, buffer, size, kCFStringEncodingMacRoman);
}

CFStringRef CreateIPAddressFromAsciiString(const char* text) {
    CFStringRef s = text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman) : nullptr;
    if (!s)
        MyLogReturnsNULL(__FILE__, __LINE__, "CreateIPAddressFromAsciiString", "CFStringCreateWithCString");
    return s;
}

const char* GetIPAddressFromAddressing(CFArrayRef addressing, char* buffer, UInt16* port) {
    if (!buffer)
        return nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(addressing); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(addressing, i);
        if (CFGetTypeID(item) != CFDataGetTypeID())
            continue;
        auto data = static_cast<CFDataRef>(item);
        size_t length = size_t(CFDataGetLength(data));
        const UInt8* bytes = CFDataGetBytePtr(data);
        // Copies, so that a short or unaligned item is never read past its end.
        sa_family_t family = 0;
        if (length >= sizeof(sockaddr_in))
            std::memcpy(&family, bytes + offsetof(sockaddr, sa_family), sizeof family);
        if (family == AF_INET) {
            sockaddr_in in;
            std::memcpy(&in, bytes, sizeof in);
            if (inet_ntop(AF_INET, &in.sin_addr, buffer, 256)) {
                if (port)
                    *port = ntohs(in.sin_port);
                return buffer;
            }
        } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6;
            std::memcpy(&in6, bytes, sizeof in6);
            if (inet_ntop(AF_INET6, &in6.sin6_addr, buffer, 256)) {
                if (port)
                    *port = ntohs(in6.sin6_port);
                return buffer;
            }
        }
    }
    return nullptr;
}

void DumpFSRef(const FSRef* ref) {
    MyLog(CFSTR("DumpFSRef"));
    if (!ref || !FSIsFSRefValid(ref)) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "DumpFSRef", "FSIsFSRefValid");
        return;
    }
    FSCatalogInfo info;
    OSErr err = FSGetCatalogInfo(ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
    if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "DumpFSRef", "FSGetCatalogInfo", err);
        return;
    }
    CFURLRef url = CFURLCreateFromFSRef(nullptr, ref);
    if (!url) {
        MyLogReturnsNULL(__FILE__, __LINE__, "DumpFSRef", "CFURLCreateFromFSRef");
        return;
    }
    CFStringRef path = CFURLGetString(url);
    if (!path)
        MyLogReturnsNULL(__FILE__, __LINE__, "DumpFSRef", "CFURLGetString");
    else
        MyLog(CFSTR("  path=%@"), path);
    CFRelease(url);
}

// Sends one Apple event from another process: ae_send SIGN CLAS EVID number. Exits with the
// send's status (0 when delivered).
#include "appleevents/AppleEvents.h"

#include <cstdlib>
#include <cstring>

namespace {
OSType Code(const char* s) {
    return (OSType(UInt8(s[0])) << 24) | (OSType(UInt8(s[1])) << 16) | (OSType(UInt8(s[2])) << 8) |
        OSType(UInt8(s[3]));
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strlen(argv[1]) != 4 || std::strlen(argv[2]) != 4 || std::strlen(argv[3]) != 4)
        return 2;
    OSType sig = Code(argv[1]);
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent(Code(argv[2]), Code(argv[3]), &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    SInt32 n = std::atoi(argv[4]);
    AEPutParamPtr(&e, keyDirectObject, typeSInt32, &n, 4);
    OSErr err = AESend(&e, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    AEDisposeDesc(&e);
    return err == noErr ? 0 : 1;
}

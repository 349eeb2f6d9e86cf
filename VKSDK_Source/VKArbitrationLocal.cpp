// The arbitration this library does on its own while no notification manager is linked in:
// the role the SDK was started in and, for a server, its own connection record. The manager's
// definitions take the place of these weak ones.
#include "VKArbitration.h"

#include "VKErrors.h"
#include "VKSDKState.h"

namespace {
struct LocalConnection {
    bool valid = false;
    UInt32 holder = 0;
    UInt32 option = 0;
} gLocal;
} // namespace

__attribute__((weak)) UInt32 GetThisObjectType() { return NSDKU_InterAppRole(); }
__attribute__((weak)) UInt32 GetThisObjectRef() { return 0; }
__attribute__((weak)) void SetOpenSourceOption(UInt32) {}
__attribute__((weak)) void SetRequestInSDKCall(bool) {}
__attribute__((weak)) bool IsConnected() { return gLocal.valid; }
__attribute__((weak)) bool IsReserved() { return false; }
__attribute__((weak)) vkResult StopConnection() { return gLocal.valid && gLocal.holder == 0 ? kVKErrCameraHeld : 0; }
__attribute__((weak)) vkResult SetConnectionFlag(UInt32 identity, UInt32 option) {
    if (gLocal.valid)
        return kVKErrCameraHeld;
    gLocal = {true, identity, option};
    return 0;
}
__attribute__((weak)) vkResult ResetConnectionFlag() {
    gLocal = {};
    return 0;
}
// Without the manager there is no server to ask.
__attribute__((weak)) vkResult CloseConnectionReqTask() { return kVKErrNoAnswer; }
__attribute__((weak)) vkResult SetConnectionFlagReqTask(UInt32, UInt32) { return kVKErrNoAnswer; }
__attribute__((weak)) vkResult ResetConnectionFlagReqTask() { return kVKErrNoAnswer; }
__attribute__((weak)) vkResult GetConnectionFlagStatusReqTask(UInt32* held) {
    if (held)
        *held = 0;
    return kVKErrNoAnswer;
}

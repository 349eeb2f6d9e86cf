#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKMemory.h"
#include "VKSDK_Source/VKResources.h"
#include "VKSDK_Source/VKSDKState.h"
#include "VKSDK_Source/NSDKUtil.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

// Every step runs whatever the earlier ones gave; only the work buffer decides the result.
VK_EXPORT vkResult VKStartSDK(vkVersionInfo*, UInt32 role) {
    NSDKU_ForgetDeviceList();
    NSDKU_InitPTPBlock();
    vkResult result = MacErrorTovkError(InitSDKMemory());
    NSDKU_ClearDeviceEventTable();
    NSDKU_SetInterAppRole(role);
    return result;
}

VK_EXPORT vkResult VKFinishSDK(void) {
    NSDKU_EndInterAppRole();
    NSDKU_ClearDeviceEventTable();
    TermSDKMemory();
    NSDKU_ForgetDeviceList();
    NSDKU_ReleasePTPBlock();
    return 0;
}

VK_EXPORT vkResult VKGetSDKVersion(vkVersionInfo* info) {
    if (!info)
        return kVKErrInvalidArgument;
    OSErr err = OpenVKSDKRes();
    if (err != noErr) {
        CloseVKSDKRes();
        return vkResult(SInt32(err));
    }
    Handle vers = NSDKU_Get1Resource('vers', 1);
    CloseVKSDKRes();
    // A 'vers' resource holds at least the four version bytes, the region code and the
    // short version string's length byte.
    if (!vers || GetHandleSize(vers) < 7) {
        if (vers)
            DisposeHandle(vers);
        return kVKErrInvalidArgument;
    }
    vkVersionInfo v;
    std::memset(&v, 0, sizeof v);
    v.size = sizeof(vkVersionInfo);
    const UInt8* bytes = reinterpret_cast<const UInt8*>(*vers);
    v.major = UInt16((bytes[0] >> 4) * 10 + (bytes[0] & 0x0F));
    v.minor = UInt16(bytes[1] >> 4);
    Str31 text;
    NSDKU_GetVersionString(bytes, text);
    if (text[0] > 0)
        std::memcpy(v.text, text + 1, std::min<size_t>(text[0], sizeof v.text - 1));
    DisposeHandle(vers);
    *info = v;
    return 0;
}

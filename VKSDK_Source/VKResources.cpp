/*
 * Gives the SDK nested access to its bundle's resource map through an exchangeable resource
 * manager. The first successful OpenVKSDKRes remembers the current map and makes the bundle's map
 * current; the last matching CloseVKSDKRes closes it and restores the old one. The nesting count
 * and the map live in gSDKRes, and installing another manager resets them.
 */
#include "VKSDK_Source/VKResources.h"

#include "VKSDK_Source/VKBundleResources.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include "ptp/PTPData.h"

namespace {

VKBundleResourceManager gBundleResources;
VKResourceManager* gResources = &gBundleResources;

struct {
    int users = 0;
    SInt16 map = -1;
    SInt16 saved = 0;
    bool bundleFound = false;
} gSDKRes;

} // namespace

void NSDKU_SetResourceManager(VKResourceManager* manager) {
    gResources = manager ? manager : &gBundleResources;
    gSDKRes = {};
}

OSErr OpenVKSDKRes() {
    // Counted before anything can fail, so a failed open must also be paired with CloseVKSDKRes,
    // as NSDKU_GetIndString does.
    ++gSDKRes.users;
    if (gSDKRes.map != -1) {
        if (gResources->CurResFile() != gSDKRes.map)
            gResources->UseResFile(gSDKRes.map);
        return noErr;
    }
    gSDKRes.saved = gResources->CurResFile();
    SInt16 map = gResources->OpenBundleResourceMap(kVKSDKBundleIdentifier);
    OSErr err = map == -1 ? gResources->ResError() : noErr;
    // The manager may report no error although the map is -1; the caller must still see a failure.
    if (map == -1 && err == noErr)
        err = resFNotFound;
    if (err == noErr) {
        gSDKRes.bundleFound = true;
        gSDKRes.map = map;
        gResources->UseResFile(map);
    }
    return err;
}

void CloseVKSDKRes() {
    if (gSDKRes.users > 0)
        --gSDKRes.users;
    if (gSDKRes.users > 0 || gSDKRes.map == -1)
        return;
    gResources->CloseResFile(gSDKRes.map);
    gResources->UseResFile(gSDKRes.saved);
    gSDKRes = {};
}

Handle NSDKU_Get1Resource(ResType type, SInt16 id) { return gResources->Get1Resource(type, id); }

bool NSDKU_GetIndString(SInt16 id, UInt16 index, std::string* out) {
    if (OpenVKSDKRes() != noErr) {
        CloseVKSDKRes();
        return false;
    }
    Handle h = gResources->Get1Resource('STR#', id);
    CloseVKSDKRes();
    if (!h)
        return false;
    ptp::Reader r(*h, size_t(GetHandleSize(h)));
    // 'STR#' is big-endian: a count, then Pascal strings.
    auto b = r.Bytes(2);
    UInt16 count = b.empty() ? 0 : UInt16((b[0] << 8) | b[1]);
    bool found = false;
    // Item 3 is reached by reading past items 1 and 2; index 0 never enters the loop and gives
    // false.
    for (UInt16 i = 1; r.ok() && i <= count && i <= index; ++i) {
        UInt8 len = r.U8();
        auto text = r.Bytes(len);
        if (r.ok() && i == index) {
            out->assign(text.begin(), text.end());
            found = true;
        }
    }
    DisposeHandle(h);
    return found;
}

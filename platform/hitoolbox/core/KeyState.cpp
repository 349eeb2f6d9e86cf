// GetKeys: the keys the window layer reports, and those a test holds (in the process or through
// the environment of a program it starts).
#include "hitoolbox/Events.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vardo::hit {

namespace {

// Guards gLive and gHeld.
std::mutex gLock;
std::function<void(UInt32 keys[4])> gLive;
std::vector<UInt8> gHeld;

void Set(UInt32 keys[4], unsigned code) {
    // Four words of 32 keys each: code 0x3A (58) is bit 26 of word 1. Codes from 128 up are
    // dropped.
    if (code < 128)
        keys[code / 32] |= 1u << (code % 32);
}

bool Down(const UInt32 keys[4], unsigned code) { return code < 128 && (keys[code / 32] >> (code % 32)) & 1; }

// "0x3A,0x37,38": codes in any base strtoul reads; anything else ends the list. At most 128.
void AddFromEnvironment(UInt32 keys[4]) {
    const char* list = std::getenv("VARDO_TEST_HELD_KEYS");
    if (!list || std::strlen(list) > 1024)
        return;
    const char* p = list;
    for (int n = 0; *p && n < 128; ++n) {
        char* end = nullptr;
        unsigned long code = std::strtoul(p, &end, 0);
        if (end == p)
            return;
        // Clamped before narrowing, since a large value could otherwise wrap to a valid code; Set
        // ignores 128.
        Set(keys, static_cast<unsigned>(code < 128 ? code : 128));
        p = end;
        if (*p != ',')
            return;
        ++p;
    }
}

} // namespace

void SetLiveKeySource(std::function<void(UInt32 keys[4])> source) {
    std::lock_guard g(gLock);
    gLive = std::move(source);
}

void HoldKeysForTesting(const std::vector<UInt8>& codes) {
    std::lock_guard g(gLock);
    gHeld = codes;
}

} // namespace vardo::hit

using namespace vardo::hit;

void GetKeys(UInt32 keys[4]) {
    if (!keys)
        return;
    std::memset(keys, 0, sizeof(UInt32) * 4);
    std::function<void(UInt32[4])> live;
    {
        std::lock_guard g(gLock);
        // Copied here and called after the lock is released, so a source that calls one of the
        // setters above cannot deadlock.
        live = gLive;
        for (UInt8 code : gHeld)
            Set(keys, code);
    }
    AddFromEnvironment(keys);
    // The array already holds the test keys, so the source must add its bits with OR; overwriting
    // a word would lose them.
    if (live)
        live(keys);
}

UInt32 GetCurrentKeyModifiers() {
    KeyMap keys;
    GetKeys(keys);
    UInt32 out = 0;
    // Left and right keys share one bit, so either or both give the same result.
    if (Down(keys, kVirtualCommandKey) || Down(keys, kVirtualRightCommandKey))
        out |= 0x0100;
    if (Down(keys, kVirtualShiftKey) || Down(keys, kVirtualRightShiftKey))
        out |= 0x0200;
    if (Down(keys, kVirtualCapsLockKey))
        out |= 0x0400;
    if (Down(keys, kVirtualOptionKey) || Down(keys, kVirtualRightOptionKey))
        out |= 0x0800;
    if (Down(keys, kVirtualControlKey) || Down(keys, kVirtualRightControlKey))
        out |= 0x1000;
    return out;
}

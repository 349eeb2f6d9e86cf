// The keyboard's state now: GetKeys and the modifier keys read from it. In a program with
// windows the window layer answers from the window system (keys whose events arrived, and the
// modifiers held at the call); a faceless program has no keyboard of its own and sees only keys
// a test holds.
#pragma once

#include "toolbox/MacTypes.h"

#include <functional>
#include <vector>

typedef UInt32 KeyMap[4];
// Keys held now, one bit per Mac virtual key code (bit k % 32 of word k / 32).
void GetKeys(UInt32 keys[4]);
// The classic modifier bits (command 0x100, shift 0x200, caps lock 0x400, option 0x800,
// control 0x1000) of the modifier keys held now.
UInt32 GetCurrentKeyModifiers();

namespace vardo::hit {

// Mac virtual key codes of the modifier keys.
enum : UInt8 {
    kVirtualCommandKey = 0x37,
    kVirtualShiftKey = 0x38,
    kVirtualCapsLockKey = 0x39,
    kVirtualOptionKey = 0x3A,
    kVirtualControlKey = 0x3B,
    kVirtualRightCommandKey = 0x36,
    kVirtualRightShiftKey = 0x3C,
    kVirtualRightOptionKey = 0x3D,
    kVirtualRightControlKey = 0x3E,
};

// What the window layer knows of the keyboard; it adds its keys to the map.
void SetLiveKeySource(std::function<void(UInt32 keys[4])> source);
// Keys a test holds down (Mac virtual key codes below 128) until it holds others; an empty list
// lets them go. A program started by a test is held the same way through the environment:
// $VARDO_TEST_HELD_KEYS lists codes separated by commas ("0x3A,0x37,0x26" is Option+Command+J).
void HoldKeysForTesting(const std::vector<UInt8>& codes);

} // namespace vardo::hit

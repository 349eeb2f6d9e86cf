// GetKeys without windows: the keys a test holds, in the process or through the environment of
// a program it starts, and the modifier bits read from them.
#include "hitoolbox/Events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

bool Down(const KeyMap keys, unsigned code) { return (keys[code / 32] >> (code % 32)) & 1u; }

std::vector<unsigned> Held() {
    KeyMap keys;
    GetKeys(keys);
    std::vector<unsigned> out;
    for (unsigned k = 0; k < 128; ++k)
        if (Down(keys, k))
            out.push_back(k);
    return out;
}

TEST(Keys, NothingHeldWithoutAKeyboard) {
    unsetenv("VARDO_TEST_HELD_KEYS");
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(GetCurrentKeyModifiers(), 0u);
}

TEST(Keys, HeldThroughTheHookOrTheEnvironment) {
    struct Case {
        const char* env;  // nullptr: unset
        std::vector<UInt8> hook;
        std::vector<unsigned> held;
        UInt32 modifiers;
    };
    const Case cases[] = {
        {nullptr, {0x3A, 0x37, 0x26}, {0x26, 0x37, 0x3A}, 0x0900},
        {"0x3A,0x37,0x26", {}, {0x26, 0x37, 0x3A}, 0x0900},
        {"56,0x3B", {0x36}, {0x36, 0x38, 0x3B}, 0x1300},  // right Command counts as Command
        {"0x39", {}, {0x39}, 0x0400},
        {"0x3A,junk,0x37", {}, {0x3A}, 0x0800},  // the list ends at what is no number
        {"0x3A,300,0x37", {}, {0x37, 0x3A}, 0x0900},  // codes past the map are ignored
        {"", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(hook)");
        if (c.env)
            setenv("VARDO_TEST_HELD_KEYS", c.env, 1);
        else
            unsetenv("VARDO_TEST_HELD_KEYS");
        vardo::hit::HoldKeysForTesting(c.hook);
        EXPECT_EQ(Held(), c.held);
        EXPECT_EQ(GetCurrentKeyModifiers(), c.modifiers);
    }
    unsetenv("VARDO_TEST_HELD_KEYS");
    vardo::hit::HoldKeysForTesting({});
    EXPECT_TRUE(Held().empty());
}

} // namespace

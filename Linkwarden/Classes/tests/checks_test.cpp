// What the user may type: the formatters while typing, the finished-entry check, the network
// key per security item and the address dialog's rule.
#include "Linkwarden/Classes/LWDChecks.h"

#include <gtest/gtest.h>

namespace {

TEST(Formatters, LengthAndCharacterSetPerField) {
    struct {
        LWDFormatterRule rule;
        std::string text;
        bool accepted;
    } cases[] = {
        {LWDFormatterRule::RegName(), "0123456789", true},
        {LWDFormatterRule::RegName(), "0123456789A", false},
        {LWDFormatterRule::RegName(), "", true},
        {LWDFormatterRule::SSID(), "My Net~!", true},
        {LWDFormatterRule::SSID(), "Caf\xC3\xA9", false},
        {LWDFormatterRule::SSID(), "tab\there", false},
        {LWDFormatterRule::SSID(), std::string(33, 'a'), false},
        {LWDFormatterRule::NetworkKeyWEP(), std::string(26, 'F'), true},
        {LWDFormatterRule::NetworkKeyWEP(), std::string(27, 'F'), false},
        {LWDFormatterRule::NetworkKeyWPA(), std::string(64, 'k'), true},
        {LWDFormatterRule::NetworkKeyWPA(), std::string(65, 'k'), false},
        {LWDFormatterRule::IP(), "...............", true},
        {LWDFormatterRule::IP(), "192.168.0.1", true},
        {LWDFormatterRule::IP(), "192.168.0.a", false},
        {LWDFormatterRule::IP(), "1 2", false},
        {LWDFormatterRule::Base(), std::string(32, ' '), true},
        {LWDFormatterRule::SSID(), "\xFF\xFE", false},  // not UTF-8
    };
    for (auto& c : cases)
        EXPECT_EQ(c.rule.isPartialStringValid(c.text), c.accepted) << c.text;
    CFStringRef ten = CFSTR("abcdefghij");
    EXPECT_TRUE(LWDFormatterRule::RegName().isPartialStringValid(ten));
}

// An edit is judged against the text it changes: where that text already breaks the rule (a
// name the program took from the camera's record), deleting is taken, lengthening it past the
// limit or adding a character outside the set is not.
TEST(Formatters, AnEditOfATextAlreadyBreakingTheRuleMayOnlyTakeAway) {
    const std::string pasted20(20, 'p');
    struct {
        std::string original, text;
        bool accepted;
    } cases[] = {
        {"abcdefghijkl", "abcdefghijklx", false},
        {"abcdefghijkl", "xabcdefghijkl", false},
        {"abcdefghijkl", "abcdefghijk", true},
        {"abcdefghijkl", "abcdefghijkL", true},  // replaced, no longer
        {"abcdefghijkl", "abcdefghij", true},
        {"Caf\xC3\xA9", "Caf\xC3\xA9" + pasted20, false},
        {"Caf\xC3\xA9", "Caf\xC3\xA9\xC3\xBC", false},
        {"Caf\xC3\xA9", "Caf", true},
        {"Caf\xC3\xA9", "Cafe", true},
        {"Caf\xC3\xA9", "Caf\xC3\xA9s", true},  // within the limit, no new character outside the set
        {"abcdefghijk\xC3\xA9", "abcdefghijk\xC3\xA9\xC3\xA9", false},
        // A text that keeps the rule is judged by the rule alone.
        {"0123456789", "0123456789A", false},
        {"012345678", "012345678\xC3\xA9", false},
        {"", "abc", true},
        {"abcdefghijkl", "", true},
    };
    for (auto& c : cases) {
        CFStringRef original = CFStringCreateWithCString(nullptr, c.original.c_str(), kCFStringEncodingUTF8);
        CFStringRef text = CFStringCreateWithCString(nullptr, c.text.c_str(), kCFStringEncodingUTF8);
        EXPECT_EQ(LWDFormatterRule::RegName().isPartialStringValid(text, original), c.accepted)
            << c.original << " -> " << c.text;
        CFRelease(original);
        CFRelease(text);
    }
}

TEST(Checks, FinishedEntries) {
    EXPECT_STREQ(LWDCheckASCII(""), "ErrMes_NoEntered");
    EXPECT_STREQ(LWDCheckASCII("Caf\xC3\xA9"), "ErrMes_InvalidChar");
    EXPECT_EQ(LWDCheckASCII("fine ~"), nullptr);
    // A field of the camera's record: the ASCII check first, then the field's length.
    struct {
        std::string text;
        int limit;
        const char* error;
    } cases[] = {
        {std::string(32, 'a'), 32, nullptr},
        {std::string(33, 'a'), 32, "tooLong"},
        {"Caf\xC3\xA9-\xC3\x9C net", 32, "ErrMes_InvalidChar"},
        {"Zimmer-K\xC3\xBC" "che12", 10, "ErrMes_InvalidChar"},
        {"Zimmer-Kueche12", 10, "tooLong"},
        {"Zimmer-K12", 10, nullptr},
        {"", 10, "ErrMes_NoEntered"},
    };
    for (auto& c : cases) {
        const char* e = LWDCheckEntry(c.text, c.limit, "tooLong");
        EXPECT_EQ(std::string(e ? e : "ok"), std::string(c.error ? c.error : "ok")) << c.text;
    }
}

TEST(Checks, NetworkKeyPerItem) {
    struct {
        int item;
        std::string key;
        const char* error;
    } cases[] = {
        {1, "abcde", nullptr},
        {1, "abcdefghij", "ErrMes_InvalidCharWEP"},
        {2, "0123456789", nullptr},
        {1, "a!c@e#g$i%k^m", nullptr},
        {1, std::string(26, 'x'), "ErrMes_InvalidCharWEP"},
        {1, std::string(26, 'A'), nullptr},
        {1, "abcdef", "ErrMes_InvalidCharWEP"},
        {3, "1234567", "ErrMes_InvalidCharTKIP"},
        {3, "12345678", nullptr},
        {4, std::string(63, 'z'), nullptr},
        {4, std::string(64, 'z'), "ErrMes_InvalidCharTKIP"},
        {4, std::string(64, 'e'), nullptr},
        {3, "", "ErrMes_NoEntered"},
        {4, "p\xC3\xA4sswort", "ErrMes_InvalidChar"},
        {0, "", nullptr},
    };
    for (auto& c : cases) {
        const char* e = LWDCheckNetKey(c.item, c.key);
        EXPECT_EQ(std::string(e ? e : "ok"), std::string(c.error ? c.error : "ok")) << c.item << " " << c.key;
    }
}

TEST(Checks, AddressDialogRule) {
    struct {
        std::string text;
        int answer;
        uint32_t value;
    } cases[] = {
        {"192.168.1.10", 0, 0xC0A8010A},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0, 0xFFFFFFFF},
        {"010.0.0.1", 0, 0x0A000001},
        {"192.168.1", -1, 0},
        {"1.2.3.256", -1, 0},
        {"1..2.3", -1, 0},
        {"1.2.3.4.", -1, 0},
        {"", -1, 0},
        {"1.2.3.a", -1, 0},
        {"1.2.3.99999999999999999999999999", -1, 0},
        {"0000000000000000000001.2.3.4", 0, 0x01020304},
    };
    for (auto& c : cases) {
        EXPECT_EQ(LWDCheckIPString(c.text), c.answer) << c.text;
        if (c.answer == 0) {
            EXPECT_EQ(LWDGetLongValueIP(c.text), c.value) << c.text;
        }
    }
}

// A number written with a leading zero is ambiguous (decimal here, octal to other tools): the
// dialog refuses it; a lone 0 is a number like any other.
TEST(Checks, AddressNumbersWithoutLeadingZeros) {
    const std::pair<std::string, int> cases[] = {
        {"192.168.1.32", 0},     {"0.0.0.0", 0},          {"10.0.0.100", 0},  {"192.168.001.032", -1},
        {"010.0.0.1", -1},       {"1.2.3.00", -1},        {"255.255.255.000", -1},
        {"0000000000000000000001.2.3.4", -1},
    };
    for (const auto& [text, answer] : cases)
        EXPECT_EQ(LWDCheckNoLeadingZeros(text), answer) << text;
}

// Beyond the dotted form: the mask a run of ones then zeros, the camera's address one device's
// on the network the mask gives.
TEST(Checks, AddressesAndMasks) {
    struct {
        uint32_t ip, mask;
        int maskAnswer, hostAnswer;  // hostAnswer is judged only under a valid mask
    } cases[] = {
        {0xC0A8010A, 0xFFFFFF00, 0, 0},   // 192.168.1.10/24
        {0xA9FE1234, 0xFFFF0000, 0, 0},   // 169.254.18.52/16
        {0x0A000001, 0xFF000000, 0, 0},   // 10.0.0.1/8
        {0x00000000, 0x00000000, -1, -1}, // 0.0.0.0 with 0.0.0.0
        {0x00000000, 0xFFFFFF00, 0, -1},  // 0.0.0.0
        {0xC0A80100, 0xFFFFFF00, 0, -1},  // the network's own address
        {0xC0A801FF, 0xFFFFFF00, 0, -1},  // its broadcast address
        {0xFFFFFFFF, 0xFFFFFF00, 0, -1},  // everyone's broadcast
        {0x7F000001, 0xFF000000, 0, -1},  // loopback
        {0xE0000001, 0xFFFFFF00, 0, -1},  // multicast
        {0x0A000001, 0xFFFF00FF, -1, 0},  // 255.255.0.255: a mask with a gap
        {0x0A000001, 0xFF00FF00, -1, 0},  // 255.0.255.0
        {0x0A000001, 0xFFFFFFFF, -1, 0},  // no host part
        {0x0A000001, 0x80000000, 0, 0},   // 128.0.0.0
        {0x0A000000, 0xFFFFFFFE, 0, 0},   // a two-address link: both are hosts
    };
    for (auto& c : cases) {
        EXPECT_EQ(LWDCheckSubnetMask(c.mask), c.maskAnswer) << std::hex << c.mask;
        if (c.maskAnswer == 0) {
            EXPECT_EQ(LWDCheckHostAddress(c.ip, c.mask), c.hostAnswer) << std::hex << c.ip << "/" << c.mask;
        }
    }
}

} // namespace

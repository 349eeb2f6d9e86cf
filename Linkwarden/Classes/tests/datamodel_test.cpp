// The wizard's data model and its generators: defaults (the initiator GUID in upper case),
// display texts, the link-local pair, random names and keys, and the MAC address text.
#include "Linkwarden/Classes/LWDCommon.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

// Whether text is `prefix` followed by `n` characters of 0-9 and A-Z.
bool Drawn(const std::string& text, const std::string& prefix, size_t n) {
    // Length is settled first, so the loop sees exactly n drawn characters: with the 15-character
    // prefix VARDO-WLCAMERA- and n 5, a text can pass at 20 characters and at no other length.
    if (text.size() != prefix.size() + n || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < text.size(); ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'Z')))
            return false;
    return true;
}

class DataModel : public ::testing::Test {
protected:
    void SetUp() override {
        // Both preference locations point into the test's own folder before a model is built, so
        // the GUID written by SetGUID stays out of the user's real preferences.
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", fDir.Path("system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", fDir.Path("home").c_str(), 1);
    }
    void SetGUID(const char* guid) {
        CFStringRef v = CFStringCreateWithCString(nullptr, guid, kCFStringEncodingUTF8);
        // Written before the model is built, so it does not matter whether the model reads the
        // GUID at construction or when asked.
        CFPreferencesSetValue(CFSTR("InitiatorGUID"), v, CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser,
                              kCFPreferencesCurrentHost);
        CFRelease(v);
    }
    vardo::test::TempFolder fDir{"linkwarden"};
};

TEST_F(DataModel, FreshModelHasItsDefaultsAndTheGuidInUpperCaseBraces) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    LWDDataManager m;
    int v = 0;
    m.Get_WizardMode(&v);
    EXPECT_EQ(v, 0);
    m.Get_NetworkType(&v);
    EXPECT_EQ(v, -1);
    m.Get_KeyIndex(&v);
    EXPECT_EQ(v, 1);
    bool apply = false;
    m.Get_ApplyToComputer(&apply);
    EXPECT_TRUE(apply);
    CStringObject uuid;
    m.Get_DeviceUUID(&uuid);
    EXPECT_EQ(uuid.UTF8(), "{0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF}");
    EXPECT_FALSE(m.Get_OriginalEntry().has_value());

    m.Set_SSID(CStringObject("X"));
    m.Set_NetworkType(2);
    uint8_t entry[248] = {};
    m.Set_OriginalEntry(entry);
    m.setDefaultParam();
    // Starts non-empty so that a getter leaving its argument alone would fail the check below.
    CStringObject ssid("unchanged");
    m.Get_SSID(&ssid);
    EXPECT_TRUE(ssid.IsEmpty());
    m.Get_NetworkType(&v);
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(m.Get_OriginalEntry().has_value());
}

TEST_F(DataModel, DisplayTextsAndFlags) {
    LWDDataManager m;
    CStringObject text;
    int v = 0;
    m.Set_ConnectionType(0);
    m.Set_Channel(0);
    // The answer is a flag, not an error: 1 comes with the automatic text, 0 with the plain
    // number. Connection type and channel change together between the two halves, so the test does
    // not show which of them decides.
    EXPECT_EQ(m.Get_Channel(&v, &text), 1);
    EXPECT_EQ(text.UTF8(), "Item_Auto");  // no strings file here: the key itself
    m.Set_ConnectionType(1);
    m.Set_Channel(6);
    EXPECT_EQ(m.Get_Channel(&v, &text), 0);
    EXPECT_EQ(text.UTF8(), "6");
    m.Set_DeviceType(7);
    m.Get_DeviceType(&v, &text);
    EXPECT_EQ(text.UTF8(), "-");
    // Highest byte first: A9 FE 12 FF reads 169.254.18.255.
    m.Set_IPaddress(0xA9FE12FF);
    uint32_t a = 0;
    m.Get_IPaddress(&a, &text);
    EXPECT_EQ(text.UTF8(), "169.254.18.255");
    m.Set_AutheEnc(0);
    // Null is accepted for the value, and the answer alone is checked: 1 under security item 0, 0
    // under item 2.
    EXPECT_EQ(m.Get_NetworkKey(nullptr), 1);
    EXPECT_EQ(m.Get_KeyIndex(nullptr), 1);
    m.Set_AutheEnc(2);
    EXPECT_EQ(m.Get_NetworkKey(nullptr), 0);
    EXPECT_EQ(m.Get_KeyIndex(nullptr), 0);
    m.Set_IPmode(1);
    // Filled beforehand, because in IP mode 1 the getter must empty the text rather than skip it.
    text = "x";
    m.Get_IPmode(&v, &text);
    EXPECT_EQ(text.UTF8(), "");
}

TEST(LinkLocal, PairFromOneDraw) {
    struct {
        uint32_t r, camera, computer;
    } cases[] = {{0x12FF, 0xA9FE12FF, 0xA9FE1201}, {0x1200, 0xA9FE1200, 0xA9FE1201}, {0x0000, 0xA9FE0000, 0xA9FE0001},
                 {0xFFFE, 0xA9FEFFFE, 0xA9FEFFFF}, {0x1FFFF, 0xA9FEFFFF, 0xA9FEFF01}};
    // Only the low 16 bits of r count, so 0x1FFFF gives the camera FFFF. The computer gets the
    // camera's address with the last byte raised by one, and FF goes to 01, not to 00 or into the
    // next byte: 12FF pairs with 1201, FFFE with FFFF.
    for (auto c : cases) {
        uint32_t camera = 0, computer = 0;
        LWDCommon::LinkLocalPair(c.r, &camera, &computer);
        EXPECT_EQ(camera, c.camera) << std::hex << c.r;
        EXPECT_EQ(computer, c.computer) << std::hex << c.r;
    }
}

// The two draws are added without sign: with draws near RAND_MAX the sum passes INT_MAX, and the
// pair is still the sum modulo 65536 (a signed sum would trap under the sanitizer).
TEST(LinkLocal, DrawsAreAddedWithoutOverflow) {
    LWDCommon common;
    for (unsigned seed = 1; seed < 200; ++seed) {
        std::srand(seed);
        uint32_t a = uint32_t(std::rand()), b = uint32_t(std::rand());
        uint32_t expected = 0;
        LWDCommon::LinkLocalPair((a + b) % 65536, &expected, nullptr);
        // Seeding again replays the same numbers inside createIPString, which must therefore build
        // the address from the first two std::rand draws; their order does not matter to a sum.
        std::srand(seed);
        uint32_t camera = 0, computer = 0;
        common.createIPString(&camera, &computer);
        EXPECT_EQ(camera, expected) << seed;
        EXPECT_EQ(computer >> 8, camera >> 8);
    }
    uint32_t untouched = 7;
    // Without a place for the camera's address, the computer's is left unwritten as well.
    common.createIPString(nullptr, &untouched);
    EXPECT_EQ(untouched, 7u);
}

TEST(Generators, NetworkNamesAndKeys) {
    LWDCommon common;
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(Drawn(common.createSSIDString().UTF8(), "VARDO-WLCAMERA-", 5));
    // Keys: 13 characters of 0-9 and A-Z, no fixed part, never the same twice.
    std::set<std::string> keys;
    std::set<char> firsts;
    for (int i = 0; i < 1000; ++i) {
        std::string k = common.createNetworkKeyString().UTF8();
        ASSERT_TRUE(Drawn(k, "", 13)) << k;
        keys.insert(k);
        firsts.insert(k[0]);
    }
    EXPECT_EQ(keys.size(), 1000u);
    // There are 36 possible characters, so a thousand even draws show nearly all of them; a
    // constant first character would leave one.
    EXPECT_GT(firsts.size(), 20u);
}

TEST(Generators, MacAddressTextAndSummaryLine) {
    LWDCommon common;
    const uint8_t mac[6] = {0x00, 0x1E, 0x8F, 0x0A, 0x0B, 0x0C};
    EXPECT_EQ(common.MACAddress2String(mac).UTF8(), "00-1E-8F-0A-0B-0C");
    EXPECT_EQ(common.MACAddress2String(nullptr).UTF8(), "");
    EXPECT_EQ(common.getComfirmString(CStringObject("HOME"), "Item_SSID").UTF8(), "Item_SSID : HOME\n");
    CFStringRef set = CFSTR(".0123456789");
    EXPECT_EQ(common.checkCharacter(set, CFSTR("192.168.0.1")), 0);
    EXPECT_EQ(common.checkCharacter(set, CFSTR("")), 0);
    EXPECT_EQ(common.checkCharacter(set, CFSTR("1.2.3.a")), -1);
    // A null set means no restriction, while a given set still lets an empty text pass.
    EXPECT_EQ(common.checkCharacter(nullptr, CFSTR("anything")), 0);
}

} // namespace

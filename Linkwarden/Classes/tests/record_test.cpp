// The pairing record: bytes written from the data model against a record laid out here from
// the record's offsets, the read-back into the data model, the code lists, the address and
// UUID texts, default names, and answers from a camera that claims more than it sends.
#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/PairingRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace pairing;
using Bytes = std::vector<uint8_t>;

// Least significant byte first whatever the host's order, so 248 becomes F8 00 00 00.
Bytes LE(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes At(const uint8_t* record, size_t offset, size_t n) { return Bytes(record + offset, record + offset + n); }

// Pads with zeros up to width, so comparing a whole field also checks its ending zero and the
// bytes after the text: "HOME" in 33 bytes is four letters and 29 zeros. A text of width or more
// is cut and gets no zero.
Bytes Text(const std::string& s, size_t width) {
    Bytes b(width, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), width));
    return b;
}

// The starting model that the write tests share; each test changes just the values it is about.
// The 13-character key matters, because the encryption code written for the camera depends on its
// length.
LWDDataManager WepModel() {
    LWDDataManager m;
    m.Set_SSID(CStringObject("HOME"));
    m.Set_ConnectionType(0);
    m.Set_Channel(6);
    m.Set_AutheEnc(1);
    m.Set_Authentication(0);
    m.Set_Encryption(1);
    m.Set_NetworkKey(CStringObject("ABCDEFGHIJKLM"));
    m.Set_KeyIndex(1);
    m.Set_IPmode(0);
    m.Set_CameraSettingName(CStringObject("Computer-1"));
    m.Set_DeviceUUID(CStringObject("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    return m;
}

// A GetPairingInfo answer holding these entries (count as given).
Bytes GetAnswer(const std::vector<Bytes>& entries, uint32_t count) {
    // The first word is the answer's true length, 12 header bytes plus 248 for each entry, so one
    // entry gives 260. The count is passed separately so that a test can claim more entries than
    // it sends.
    Bytes out = LE(12 + 248 * uint32_t(entries.size()));
    for (auto v : {LE(0xFFFFFFFF), LE(count)})
        out.insert(out.end(), v.begin(), v.end());
    for (const Bytes& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

// An entry is the 256-byte record without its first two words, so an entry offset is the record
// offset less 8: the SSID at record offset 16 is at 8 in the entry, the name at 200 is at 192.
Bytes EntryOf(const uint8_t* record) { return Bytes(record + 8, record + 256); }

TEST(PairingRecord, WepInfrastructureSettingIsLaidOutAtTheRecordsOffsets) {
    LWDDataManager m = WepModel();
    uint8_t r[256];
    ASSERT_TRUE(MakeWirelessSettingFromOptionMngr(2, 4, &m, r));
    // The record's own length, 0x100 = 256, little-endian.
    EXPECT_EQ(At(r, 0, 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(At(r, 4, 4), (Bytes{0x64, 0, 0, 0}));
    EXPECT_EQ(At(r, 8, 4), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(r[12], 1);
    EXPECT_EQ(At(r, 16, 33), Text("HOME", 33));
    // The model's connection type 0 is the camera's 1, and the other way round in the ad hoc case
    // of the next test.
    EXPECT_EQ(At(r, 52, 4), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(At(r, 56, 4), (Bytes{0, 0, 0, 0}));
    // Encryption 1 with a 13-character key is the camera's code 5; a key of 5 or 10 characters
    // would give 4.
    EXPECT_EQ(At(r, 60, 4), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(At(r, 64, 65), Text("ABCDEFGHIJKLM", 65));
    // The model holds channel 6, yet an infrastructure setting writes 0. The next test has
    // connection type 1, and there the channel is written.
    EXPECT_EQ(r[129], 0);
    EXPECT_EQ(r[136], 1);
    // IP mode 0 is the camera's 2. The model was given no addresses, and the two fields still hold
    // a full text, not an empty one.
    EXPECT_EQ(At(r, 140, 4), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(At(r, 144, 20), Text("0.0.0.0", 20));
    EXPECT_EQ(At(r, 164, 20), Text("0.0.0.0", 20));
    EXPECT_EQ(At(r, 184, 4), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(At(r, 196, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(At(r, 200, 20), Text("Computer-1", 20));
    // The UUID's bytes stand in the order of its text; no group is byte-swapped.
    EXPECT_EQ(At(r, 240, 16), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                     0xDD, 0xEE, 0xFF}));
    // A slot at or past the count, or no model: no record.
    EXPECT_FALSE(MakeWirelessSettingFromOptionMngr(4, 4, &m, r));
    EXPECT_FALSE(MakeWirelessSettingFromOptionMngr(0, 4, nullptr, r));
}

TEST(PairingRecord, ChannelPowerSaveManualAddressAndCutTexts) {
    LWDDataManager m = WepModel();
    m.Set_ConnectionType(1);
    m.Set_Channel(11);
    m.Set_PowerSaveMode(true);
    m.Set_IPmode(1);
    // The first part of the address is the highest byte: C0 A8 00 0A is written as 192.168.0.10.
    m.Set_IPaddress(0xC0A8000A);
    m.Set_SubnetMask(0xFFFFFF00);
    m.Set_DeviceType(2);  // never written: the record is always a computer's
    m.Set_SSID(CStringObject(std::string(40, 'S')));
    m.Set_CameraSettingName(CStringObject(std::string(25, 'N')));
    uint8_t r[256];
    ASSERT_TRUE(MakeWirelessSettingFromOptionMngr(0, 1, &m, r));
    EXPECT_EQ(r[129], 0x0B);
    EXPECT_EQ(At(r, 52, 4), (Bytes{0, 0, 0, 0}));
    // The flag lands in the last of these four bytes, unlike the little-endian words around it.
    EXPECT_EQ(At(r, 132, 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(At(r, 140, 4), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(At(r, 144, 20), Text("192.168.0.10", 20));
    EXPECT_EQ(At(r, 164, 20), Text("255.255.255.0", 20));
    EXPECT_EQ(At(r, 196, 4), (Bytes{0, 0, 0, 0}));
    // Texts too long for their field are cut one short of its width so that a zero still ends
    // them: 32 of 40 letters in 33 bytes, and below 19 of 25 in 20.
    EXPECT_EQ(At(r, 16, 33), Text(std::string(32, 'S'), 33));
    EXPECT_EQ(At(r, 200, 20), Text(std::string(19, 'N'), 20));
}

// For encryption 1, lengths 5 and 10 (a 40-bit WEP key as characters or as hex digits) give 4, and
// the other lengths tried, even 0 and 7, give 5. The remaining codes come out the same whatever
// the length, and the unknown code 9 falls back to 0.
TEST(PairingRecord, WepKeyLengthChoosesTheCamerasEncryption) {
    struct {
        int encryption;
        size_t length;
        int camera;
    } cases[] = {{1, 5, 4}, {1, 10, 4}, {1, 13, 5}, {1, 26, 5}, {1, 7, 5}, {1, 0, 5},
                 {0, 10, 0}, {2, 10, 2}, {3, 26, 3}, {9, 10, 0}};
    for (auto c : cases)
        EXPECT_EQ(GetEncryptionTypeW2C(c.encryption, c.length), c.camera) << c.encryption << "/" << c.length;
}

// The lists are not exact inverses. The camera's encryption codes 4 and 5 both become 1, so
// writing a setting back needs the key length to choose between them again. Unknown connection
// types fall back to infrastructure in both directions, which is 1 for the camera and 0 for the
// model.
TEST(PairingRecord, CodeListsTakeTheLastMatchingPairOrTheirDefault) {
    struct {
        int (*convert)(int);
        int in, out;
    } cases[] = {
        {GetConnectionTypeW2C, 0, 1}, {GetConnectionTypeW2C, 1, 0}, {GetConnectionTypeW2C, 5, 1},
        {GetConnectionTypeC2W, 0, 1}, {GetConnectionTypeC2W, 1, 0}, {GetConnectionTypeC2W, 7, 0},
        {GetEncryptionTypeC2W, 4, 1}, {GetEncryptionTypeC2W, 5, 1}, {GetEncryptionTypeC2W, 9, 0},
        {GetAddressingW2C, 0, 2}, {GetAddressingW2C, 1, 1}, {GetAddressingW2C, 3, 2},
        {GetAddressingC2W, 2, 0}, {GetAddressingC2W, 1, 1}, {GetAuthenticationTypeW2C, 6, 6},
        {GetAuthenticationTypeW2C, 7, 0}, {GetDeviceTypeC2W, 2, 2}, {GetDeviceTypeC2W, 3, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(c.convert(c.in), c.out) << c.in;
}

TEST(PairingRecord, ReadBackFillsTheModelAndKeepsTheEntryBytes) {
    LWDDataManager written = WepModel();
    written.Set_PowerSaveMode(true);
    uint8_t r[256];
    ASSERT_TRUE(MakeWirelessSettingFromOptionMngr(1, 3, &written, r));
    Bytes entry = EntryOf(r);
    // Changed after the record was made, so a restore rebuilt from the model's fields could not
    // reproduce them and the last comparison would fail.
    entry[122] = 0x33;  // time to live, an unnamed word and the UUID: not in the data model
    entry[177] = 0x44;
    entry[232] = 0x99;
    Bytes answer = GetAnswer({entry}, 1);
    LWDDataManager read;
    ASSERT_TRUE(MakeOptionMngrFromWirelessSetting(GetData{answer.data(), answer.size()}, &read));
    CStringObject text;
    read.Get_SSID(&text);
    EXPECT_EQ(text.UTF8(), "HOME");
    read.Get_NetworkKey(&text);
    EXPECT_EQ(text.UTF8(), "ABCDEFGHIJKLM");
    read.Get_CameraSettingName(&text);
    EXPECT_EQ(text.UTF8(), "Computer-1");
    int v = -1;
    read.Get_AutheEnc(&v, nullptr);
    EXPECT_EQ(v, 1);
    read.Get_Encryption(&v);
    EXPECT_EQ(v, 1);
    bool powerSave = false;
    read.Get_PowerSaveMode(&powerSave);
    EXPECT_TRUE(powerSave);
    // Written back, the kept bytes give the camera the very entry it had.
    ASSERT_TRUE(read.Get_OriginalEntry().has_value());
    uint8_t restored[256];
    // The restore puts the length and the word 100 in front of the 248 kept bytes, which go back
    // unchanged.
    MakeRestoreRecord(read.Get_OriginalEntry()->data(), restored);
    EXPECT_EQ(At(restored, 0, 8), (Bytes{0, 1, 0, 0, 100, 0, 0, 0}));
    EXPECT_EQ(EntryOf(restored), entry);
}

// The first six rows give the security items 0 to 4, with both WEP codes, 4 and 5, giving item 1.
// The pairs 2/2 and 3/0 match no item and also come out as 1.
TEST(PairingRecord, AutheEncFromTheCamerasPair) {
    struct {
        uint32_t authentication, encryption;
        int autheEnc;
    } cases[] = {{0, 0, 0}, {0, 4, 1}, {0, 5, 1}, {1, 5, 2}, {3, 2, 3}, {3, 3, 4}, {2, 2, 1}, {3, 0, 1}};
    for (auto c : cases) {
        Bytes entry(248, 0);
        entry[4] = 1;
        // Entry offsets 48 and 52 are the record's 56 and 60, authentication and then encryption.
        std::memcpy(entry.data() + 48, LE(c.authentication).data(), 4);
        std::memcpy(entry.data() + 52, LE(c.encryption).data(), 4);
        Bytes answer = GetAnswer({entry}, 1);
        LWDDataManager m;
        ASSERT_TRUE(MakeOptionMngrFromWirelessSetting(GetData{answer.data(), answer.size()}, &m));
        int v = -1;
        m.Get_AutheEnc(&v, nullptr);
        EXPECT_EQ(v, c.autheEnc) << c.authentication << "/" << c.encryption;
    }
}

TEST(PairingRecord, DefaultNameIsTheFirstNotRegistered) {
    // Byte 4 says whether the entry is in use, and the name starts at 192. The rest stays zero,
    // which also ends the name.
    auto named = [](const std::string& name, bool valid) {
        Bytes e(248, 0);
        e[4] = valid;
        std::memcpy(e.data() + 192, name.data(), name.size());
        return e;
    };
    struct Case {
        std::vector<Bytes> entries;
        const char* expected;  // null: none free
    };
    std::vector<Bytes> all;
    // With all nine names taken there is no tenth to offer, so the search fails.
    for (int n = 1; n <= 9; ++n)
        all.push_back(named("Computer-" + std::to_string(n), true));
    // The first gap wins, not the number after the highest. Names are compared by case, so
    // "computer-1" does not take "Computer-1", and neither does an entry whose valid byte is 0.
    Case cases[] = {
        {{named("Computer-1", true), named("Computer-3", true)}, "Computer-2"},
        {{named("computer-1", true)}, "Computer-1"},
        {{named("Computer-1", false)}, "Computer-1"},
        {all, nullptr},
        {{}, "Computer-1"},
    };
    for (const Case& c : cases) {
        Bytes answer = GetAnswer(c.entries, uint32_t(c.entries.size()));
        // Preset so that a failed search can be seen to leave the caller's name alone.
        std::string name = "unchanged";
        bool ok = FirstFreeSettingName(GetData{answer.data(), answer.size()}, &name);
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(name, c.expected ? c.expected : "unchanged");
    }
}

TEST(PairingRecord, UuidTextsOfEitherCaseGiveTheSameBytes) {
    const Bytes expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Braces and dashes are skipped, so only the 32 hex digits count.
    for (const char* text : {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-aabbccddeeff}",
                             "00112233445566778899AaBbCcDdEeFf"}) {
        uint8_t out[16] = {};
        ASSERT_TRUE(UUIDConvString2UUIDArray(text, out)) << text;
        EXPECT_EQ(Bytes(out, out + 16), expected) << text;
    }
    uint8_t out[16];
    std::memset(out, 0x5A, sizeof out);
    // 34 digits fail untouched; one digit succeeds without writing; a 33rd digit is dropped.
    EXPECT_FALSE(UUIDConvString2UUIDArray("0011223344556677889900112233445566", out));
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_TRUE(UUIDConvString2UUIDArray("{7}", out));
    EXPECT_EQ(out[0], 0x5A);
    // Two digits make one byte: AB is written, the unpaired C is dropped, and the second byte
    // keeps its 0x5A.
    EXPECT_TRUE(UUIDConvString2UUIDArray("ABC", out));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x5A);
    EXPECT_TRUE(UUIDConvString2UUIDArray("00112233445566778899AABBCCDDEEFF1", out));
    EXPECT_EQ(Bytes(out, out + 16), expected);
    EXPECT_FALSE(UUIDConvString2UUIDArray(nullptr, out));
    std::string back;
    ASSERT_TRUE(UUIDConvUUIDArray2String(expected.data(), &back));
    EXPECT_EQ(back, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

// Dots in a row count as one separator and missing parts at the end are zero, so "10..1" is
// 10.1.0.0. A part is read up to its first non-digit: "1a" is 1, and "x" is 0 but keeps its place.
// A fifth part is ignored. In the last row the sum wraps at 32 bits: 0x01000000 + 0xFFFF0000 +
// 0x0304 is 0x00FF0304.
TEST(PairingRecord, AddressTexts) {
    struct {
        const char* text;
        uint32_t address;
    } cases[] = {
        {"192.168.0.10", 0xC0A8000A},
        {"192.168.0.10.99", 0xC0A8000A},
        {"", 0},
        {"...", 0},
        {"10..1", 0x0A010000},
        {"1a.2b.3c.4d", 0x01020304},
        {"x.1.2.3", 0x00010203},
        {"169.254.18.255", 0xA9FE12FF},
        // A digit run far past any number: no overflow, the number held at its largest.
        {"1.99999999999999999999999999999999999999.3.4", 0x01000000 + (0xFFFFFFFFu << 16) + 0x0304},
    };
    for (auto c : cases) {
        // Not zero beforehand, so the rows that expect 0 prove that the result was written.
        uint32_t v = 0x12345678;
        ASSERT_TRUE(IPConvCString2DWORD(c.text, &v)) << c.text;
        EXPECT_EQ(v, c.address) << c.text;
    }
    uint32_t v;
    EXPECT_FALSE(IPConvCString2DWORD(nullptr, &v));
    EXPECT_FALSE(IPConvCString2DWORD("1.2.3.4", nullptr));
}

// A camera that claims more than it sends: counts bounded by the entries received, texts
// read within their fields.
TEST(PairingRecord, HostileAnswersAreReadWithinWhatArrived) {
    Bytes full(248, 'Z');  // every text field without its zero
    full[4] = 1;
    struct {
        Bytes answer;
        uint32_t count;
    } cases[] = {
        {GetAnswer({full}, 1000), 1},
        {GetAnswer({full, full}, 0xFFFFFFFF), 2},
        {GetAnswer({}, 5), 0},
        {Bytes{1, 2, 3}, 0},
        {Bytes(11, 0xFF), 0},
        {[&] { Bytes a = GetAnswer({full}, 1); a.pop_back(); return a; }(), 0},
    };
    // The count is the smaller of the claimed number and the whole entries received: 1000 claimed
    // with one sent is 1. An answer shorter than the 12-byte header, or an entry missing its last
    // byte, counts as 0, and then the read-back fails.
    for (auto& c : cases) {
        GetData d{c.answer.data(), c.answer.size()};
        EXPECT_EQ(d.EntryCount(), c.count) << c.answer.size();
        LWDDataManager m;
        EXPECT_EQ(MakeOptionMngrFromWirelessSetting(d, &m), c.count > 0);
        std::string name;
        // The result is not compared; the call is here to run the name search over the same short
        // answers.
        FirstFreeSettingName(d, &name);
    }
    Bytes answer = GetAnswer({full}, 1);
    LWDDataManager m;
    ASSERT_TRUE(MakeOptionMngrFromWirelessSetting(GetData{answer.data(), answer.size()}, &m));
    CStringObject text;
    m.Get_SSID(&text);
    // With no zero in the field, reading stops at its width: 33 bytes for the SSID, 20 for the
    // name, 65 for the key.
    EXPECT_EQ(text.UTF8(), std::string(33, 'Z'));
    m.Get_CameraSettingName(&text);
    EXPECT_EQ(text.UTF8(), std::string(20, 'Z'));
    m.Get_NetworkKey(&text);
    EXPECT_EQ(text.UTF8(), std::string(65, 'Z'));
    EXPECT_EQ(FieldText(full.data(), kIPAddress, kAddressField), std::string(20, 'Z'));
}

} // namespace

namespace {

// The device record's model name: a character in either byte of its 16-bit unit, read within
// the field's 32 units even without a zero, into a buffer that always ends with one.
TEST(DeviceName, ConvertedWithinItsFieldAndTheBuffer) {
    UInt16 lowByte[32] = {'V', 'a', 'r', 'd', 'o', 0};
    // The same letters in the upper byte: 'V' becomes 0x5600.
    UInt16 highByte[32] = {'V' << 8, 'a' << 8, 'r' << 8, 0};
    UInt16 full[32];
    for (UInt16& u : full)
        u = 'X';
    char out[1024];
    ASSERT_TRUE(KTLUtilsBase::ConvertUnicodeToASCII(out, lowByte, 32, sizeof out));
    EXPECT_STREQ(out, "Vardo");
    ASSERT_TRUE(KTLUtilsBase::ConvertUnicodeToASCII(out, highByte, 32, sizeof out));
    EXPECT_STREQ(out, "Var");
    ASSERT_TRUE(KTLUtilsBase::ConvertUnicodeToASCII(out, full, 32, sizeof out));
    EXPECT_EQ(std::string(out), std::string(32, 'X'));
    // The last argument is the buffer's size including the ending zero, so four bytes take three
    // of the 32 characters.
    char small[4];
    ASSERT_TRUE(KTLUtilsBase::ConvertUnicodeToASCII(small, full, 32, sizeof small));
    EXPECT_STREQ(small, "XXX");
    EXPECT_FALSE(KTLUtilsBase::ConvertUnicodeToASCII(nullptr, full, 32, 10));
    EXPECT_EQ(KTLUtilsBase::CallbackCodeOf(0xC00A), KTL_CALLBACK_LOW_BATTERY);
}

} // namespace

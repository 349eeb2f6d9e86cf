// The program's strings file: every key the code shows is there, and the texts that are
// formats have exactly the one placeholder the code fills.
#include "Linkwarden/Classes/LWDFlow.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Reads entries of the form "key" = "value"; that start right after a line break, so a
// commented-out line is passed over. Values stay as written in the file, escapes included, and a
// repeated key keeps its last value.
std::map<std::string, std::string> Strings() {
    std::string text = vardo::test::ReadFile(std::string(VARDO_SOURCE_DIR) + "/Linkwarden/Resources/en.lproj/Localizable.strings");
    std::map<std::string, std::string> out;
    size_t at = 0;
    while ((at = text.find("\n\"", at)) != std::string::npos) {
        // A search that finds nothing gives npos, and npos + 1 wraps to 0, so the later positions
        // mean nothing once one has failed. All three are therefore checked before any is used.
        size_t keyEnd = text.find('"', at + 2);
        size_t valueStart = text.find('"', keyEnd + 1);
        size_t valueEnd = text.find("\";", valueStart + 1);
        if (keyEnd == std::string::npos || valueStart == std::string::npos || valueEnd == std::string::npos)
            break;
        out[text.substr(at + 2, keyEnd - at - 2)] = text.substr(valueStart + 1, valueEnd - valueStart - 1);
        at = valueEnd;
    }
    return out;
}

// Counts percent signs, not whole placeholders, so an escaped "%%" would count as two.
size_t Placeholders(const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find('%'); at != std::string::npos; at = s.find('%', at + 1))
        ++n;
    return n;
}

TEST(StringsFile, EveryKeyTheCodeShowsIsThere) {
    auto strings = Strings();
    std::vector<std::string> keys = {"TitleName", "AskMes_Exit", "AskMes_Del", "BtnName_No", "BtnName_Yes",
                                     "ErrMes_FailedRegToCamera", "ErrMes_FailedSetSameReg", "ErrMes_FailedDelFromCamera",
                                     "ErrMes_FailedGetFromCamera", "NoRegist", "ErrMes_InvalidCharNetKey",
                                     "ErrMes_InvalidCharWEP", "ErrMes_InvalidCharTKIP", "ErrMes_InvalidIP",
                                     "ErrMes_InvalidSubnet", "ErrMes_InvalidSubnetMask", "ErrMes_InvalidIPHost",
                                     "ErrMes_TooLongSSID", "ErrMes_TooLongRegName", "Item_Infrastructure", "Item_Adhoc", "Item_Auto", "Item_DHCP",
                                     "Item_Invalid", "Item_WEPOpen", "Item_WEPShare", "Item_TKIP", "Item_AES",
                                     "ConnectTo_Computer", "ConnectTo_Printer", "ConnectTo_Adapter"};
    // These keys come from the flow code itself, so a key changed there is looked up here without
    // editing the list.
    for (KTL_CALLBACK_CODE code : {KTL_CALLBACK_DISCONNECTED, KTL_CALLBACK_LOW_BATTERY})
        for (const char* k : lwd::ActionForEvent(code).alertKeys)
            keys.push_back(k);
    for (const char* k : {"D_Start", "D5", "D1"})
        keys.push_back(lwd::NextButtonKey(k));
    for (const char* k : {"ErrMes_FailedGetInfo", "ErrMes_DirectLaunch", "ErrMes_FailedConnect", "ErrMes_CameraFirmVer"})
        keys.push_back(k);
    for (const std::string& k : keys)
        EXPECT_TRUE(strings.count(k)) << k;
    // The formats with one field name (or the title) in them.
    for (const char* k : {"ErrMes_NoEntered", "ErrMes_InvalidChar", "ErrMes_FailedGetInfo"}) {
        // Must come before strings[k], which would add an empty text for a missing key. One
        // percent sign in all, together with a "%@" found, means that sign is the placeholder.
        ASSERT_TRUE(strings.count(k)) << k;
        EXPECT_EQ(Placeholders(strings[k]), 1u) << k;
        EXPECT_NE(strings[k].find("%@"), std::string::npos) << k;
    }
    // Every other text is shown as it stands.
    for (auto& [k, v] : strings) {
        // The same three formats as in the loop above; a new format has to be added to both lists,
        // or its placeholder fails here.
        if (k != "ErrMes_NoEntered" && k != "ErrMes_InvalidChar" && k != "ErrMes_FailedGetInfo") {
            EXPECT_EQ(Placeholders(v), 0u) << k;
        }
    }
}

} // namespace

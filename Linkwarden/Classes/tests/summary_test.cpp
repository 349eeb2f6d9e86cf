// The confirmation and summary pages' texts: which lines each kind of setting lists, the
// computer's version, the MAC address part and the printed page.
#include "Linkwarden/Classes/LWDSummary.h"

#include <gtest/gtest.h>

namespace {

LWDDataManager Model(int connection, int autheEnc, int ipMode) {
    LWDDataManager m;
    m.Set_SSID(CStringObject("HOME"));
    m.Set_ConnectionType(connection);
    m.Set_Channel(11);
    m.Set_AutheEnc(autheEnc);
    m.Set_NetworkKey(CStringObject(autheEnc ? "secretkey" : ""));
    m.Set_KeyIndex(2);
    m.Set_IPmode(ipMode);
    m.Set_IPaddress(0xA9FE1234);
    m.Set_SubnetMask(0xFFFF0000);
    m.Set_IPaddressOfPC(0xA9FE1235);
    m.Set_CameraSettingName(CStringObject("Computer-2"));
    return m;
}

// No strings file in the tests: each line shows its key.
TEST(Summary, LinesPerKindOfSetting) {
    // Channel is listed for the ad hoc row alone, the key index for the WEP row alone, and the
    // subnet mask where the address is fixed. Item 0 still lists its key line, with nothing after
    // the colon.
    struct {
        int connection, autheEnc, ipMode;
        std::string lines;
    } cases[] = {
        {0, 4, 0,
         "ItemName_SSID : HOME\nItemName_NetType : Item_Infrastructure\nItemName_NetAuth : Item_AES\n"
         "ItemName_NetKey : secretkey\nItemName_IP : Item_DHCP\n"},
        {1, 1, 1,
         "ItemName_SSID : HOME\nItemName_NetType : Item_Adhoc\nItemName_Channel : 11\nItemName_NetAuth : Item_WEPOpen\n"
         "ItemName_NetKey : secretkey\nItemName_KeyIndex : 2\nItemName_IP : 169.254.18.52\n"
         "ItemName_SubnetMask : 255.255.0.0\n"},
        {0, 0, 0,
         "ItemName_SSID : HOME\nItemName_NetType : Item_Infrastructure\nItemName_NetAuth : Item_Invalid\n"
         "ItemName_NetKey : \nItemName_IP : Item_DHCP\n"},
    };
    for (auto& c : cases) {
        LWDDataManager m = Model(c.connection, c.autheEnc, c.ipMode);
        EXPECT_EQ(LWDSettingsLines(m) + LWDCameraAddressLines(m), c.lines);
    }
}

TEST(Summary, CameraAndComputerVersionsAndThePrintedPage) {
    LWDDataManager m = Model(1, 2, 1);
    const uint8_t mac[6] = {0x00, 0x1E, 0x8F, 0x0A, 0x0B, 0x0C};
    std::string camera = LWDContentsString(m, false, mac);
    // rfind with position 0 matches at the very start or not at all, so a result of 0 means
    // "starts with".
    EXPECT_EQ(camera.rfind("ItemName_RegName : Computer-2\n", 0), 0u);
    EXPECT_NE(camera.find(std::string(42, '-') + "\nItemName_CameraAddress : 00-1E-8F-0A-0B-0C\n"), std::string::npos);
    // Without a MAC address the dashed separator goes too, not just the address line.
    EXPECT_EQ(LWDContentsString(m, false, nullptr).find("---"), std::string::npos);
    std::string computer = LWDContentsString(m, true, mac);
    EXPECT_EQ(computer.find("RegName"), std::string::npos);
    EXPECT_EQ(computer.find("CameraAddress"), std::string::npos);
    // The computer's version takes its own address, ending in .53, where the camera's has .52.
    EXPECT_NE(computer.find("ItemName_IP : 169.254.18.53\nItemName_SubnetMask : 255.255.0.0\n"), std::string::npos);
    std::string page = LWDPrintText(m, mac, "26/12/15 07:30");
    std::string sixty(60, '-'), ten(10, '-');
    EXPECT_EQ(page.rfind(sixty + "\nAppName\n" + sixty + "\n\nPrintText_Message\nPrintText_Datetime 26/12/15 07:30\n\n" +
                             ten + "\nItemName_RegName",
                         0),
              0u);
    // The last 11 characters are one line break and ten dashes, so the page ends without a
    // trailing break.
    EXPECT_EQ(page.substr(page.size() - 11), "\n" + ten);
    EXPECT_TRUE(LWDShowComputerPanel(1, false));
    EXPECT_FALSE(LWDShowComputerPanel(0, false));
    EXPECT_TRUE(LWDShowComputerPanel(2, true));
    EXPECT_EQ(LWDProposedRegName(nullptr), "");
    // The pointer starts non-null so that the test can see the call reset it when it fails without
    // a controller.
    const char* alert = "x";
    EXPECT_EQ(LWDAddCameraSetting(nullptr, m, &alert), -1);
    EXPECT_EQ(alert, nullptr);
}

} // namespace

// The network settings page's enabling and visibility per network type and item, the codes of
// each item, and its Next button.
#include "Linkwarden/Classes/LWDPageD3State.h"

#include <gtest/gtest.h>

namespace {

TEST(PageD3, ControlsPerNetworkTypeAndItem) {
    struct {
        int type, connection, item;
        bool debug;
        bool ssid, auth, channel;
        int items;
        bool key, keyIndex, keyIndexHidden;
        int formatter;
    } cases[] = {
        // The computer's infrastructure network: SSID fixed, key index only for WEP.
        {2, 0, 4, false, false, true, true, 5, true, false, true, 64},
        {2, 0, 1, false, false, true, true, 5, true, true, false, 26},
        {2, 0, 0, true, false, true, true, 5, false, false, false, 0},
        // The computer's ad hoc network: SSID, security and channel fixed.
        {3, 1, 2, false, false, false, false, 3, true, true, false, 26},
        // A new ad hoc network and the manual page.
        {1, 1, 1, false, true, true, true, 3, true, true, false, 26},
        {4, 0, 3, false, true, true, false, 5, true, false, false, 64},
        {4, 1, 0, false, true, true, true, 3, false, false, false, 0},
        {0, 0, 4, false, true, true, true, 5, true, false, false, 64},
        {4, 7, 0, false, true, true, true, 0, false, false, false, 0},
    };
    for (auto c : cases) {
        LWDPageD3State s = LWDPageD3Controls(c.type, c.connection, c.item, c.debug);
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.connection << "/" << c.item);
        EXPECT_EQ(s.ssidEnabled, c.ssid);
        EXPECT_EQ(s.authEnabled, c.auth);
        EXPECT_EQ(s.channelEnabled, c.channel);
        EXPECT_EQ(s.authItems, c.items);
        EXPECT_EQ(s.keyEnabled, c.key);
        EXPECT_EQ(s.keyIndexEnabled, c.keyIndex);
        EXPECT_EQ(s.keyIndexHidden, c.keyIndexHidden);
        EXPECT_EQ(s.keyFormatterLength, c.formatter);
    }
}

TEST(PageD3, ItemCodesAdhocFallbackAndNextButton) {
    struct {
        int item, a, e;
    } codes[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {3, 3, 2}, {4, 3, 3}, {5, 0, 0}, {-1, 0, 0}};
    for (auto c : codes) {
        int a = -9, e = -9;
        LWDCodesOfItem(c.item, &a, &e);
        EXPECT_EQ(a, c.a) << c.item;
        EXPECT_EQ(e, c.e) << c.item;
    }
    EXPECT_EQ(LWDItemAfterAdhoc(4), 0);
    EXPECT_EQ(LWDItemAfterAdhoc(3), 0);
    EXPECT_EQ(LWDItemAfterAdhoc(2), 2);
    EXPECT_FALSE(LWDIsEnableNextButton(0, "", "", false, ""));
    EXPECT_TRUE(LWDIsEnableNextButton(0, "", "HOME", false, ""));
    EXPECT_FALSE(LWDIsEnableNextButton(0, "", "HOME", true, ""));
    EXPECT_TRUE(LWDIsEnableNextButton(0, "", "HOME", true, "k"));
    EXPECT_FALSE(LWDIsEnableNextButton(2, "", "HOME", false, ""));
    EXPECT_TRUE(LWDIsEnableNextButton(2, "Computer-1", "HOME", false, ""));
}

} // namespace

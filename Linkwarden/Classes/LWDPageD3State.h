// The network settings page's controls as its network type, connection type and security item
// leave them (what loadData, setItemByNetworkType and setItemByAuthEnc decide), the codes stored
// with an item, and when its Next (or the dialog's OK) button is enabled.
#pragma once

#include <string>

struct LWDPageD3State {
    bool ssidEnabled = true;
    bool authEnabled = true;
    bool channelEnabled = true;  // meaningful for network types 1, 3 and 4 (the others have none)
    int authItems = 5;           // infrastructure: five items, ad hoc: three, other: none
    bool keyEnabled = false;
    bool keyIndexEnabled = false;
    bool keyIndexHidden = false;
    int keyFormatterLength = 0;  // 26 for WEP, 64 for WPA, 0: the field keeps its formatter
};

LWDPageD3State LWDPageD3Controls(int networkType, int connectionType, int item, bool debug);
// Authentication and encryption codes stored with an item; outside 0-4: 0 and 0.
void LWDCodesOfItem(int item, int* authentication, int* encryption);
// The ad hoc radio: a WPA item (3 or 4) falls back to item 0; others stay.
int LWDItemAfterAdhoc(int item);
bool LWDIsEnableNextButton(int wizardMode, const std::string& regName, const std::string& ssid, bool keyEnabled,
                           const std::string& key);

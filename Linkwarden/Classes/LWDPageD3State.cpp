/*
 * Derives the state of the D3 pages' controls from the network type, the connection and the
 * security item, and maps the item to its pair of codes. The functions keep no state, so the
 * caller must ask again after each change.
 */
#include "Linkwarden/Classes/LWDPageD3State.h"

LWDPageD3State LWDPageD3Controls(int type, int connection, int item, bool debug) {
    LWDPageD3State s;
    s.ssidEnabled = !(type == 2 || type == 3);
    s.authEnabled = type != 3;
    if (connection == 0) {
        s.authItems = 5;
        // Types 0 and 2 keep the default of the state structure.
        if (type != 0 && type != 2)
            s.channelEnabled = false;
    } else if (connection == 1) {
        // Three entries leave items 0 to 2; LWDItemAfterAdhoc turns a selected 3 or 4 into 0 to
        // match.
        s.authItems = 3;
        if (type != 0 && type != 2)
            s.channelEnabled = type != 3;
    } else {
        s.authItems = 0;
    }
    bool wep = item == 1 || item == 2;
    // On the computer's infrastructure network the key index shows only for WEP (or in debug mode).
    s.keyIndexHidden = !debug && type == 2 && !wep;
    s.keyEnabled = item >= 1 && item <= 4;
    s.keyIndexEnabled = wep;
    s.keyFormatterLength = wep ? 26 : (item == 3 || item == 4) ? 64 : 0;
    return s;
}

void LWDCodesOfItem(int item, int* a, int* e) {
    // The row is the item: item 3 gives 3 and 2. An item out of range takes row 0.
    static const int kCodes[5][2] = {{0, 0}, {0, 1}, {1, 1}, {3, 2}, {3, 3}};
    int i = item >= 0 && item <= 4 ? item : 0;
    if (a)
        *a = kCodes[i][0];
    if (e)
        *e = kCodes[i][1];
}

int LWDItemAfterAdhoc(int item) { return item == 3 || item == 4 ? 0 : item; }

bool LWDIsEnableNextButton(int mode, const std::string& regName, const std::string& ssid, bool keyEnabled,
                           const std::string& key) {
    if (mode == 2 && regName.empty())
        return false;
    if (ssid.empty())
        return false;
    // An empty key blocks the button only while the key field is enabled.
    return !keyEnabled || !key.empty();
}

/*
 * Turns a data model into localized text, one line per setting, and writes a model into a free
 * camera slot. The longer texts are built by nesting: LWDPrintText frames LWDContentsString, which
 * puts LWDSettingsLines ahead of the address lines. The order of the appends is therefore the
 * order on the page.
 */
#include "Linkwarden/Classes/LWDSummary.h"

#include "Linkwarden/Classes/LWDCommon.h"
#include "Linkwarden/Classes/LWDRegistration.h"

namespace {

std::string Line(const char* key, const std::string& value) {
    return LWDCommon().getComfirmString(CStringObject(value), key).UTF8();
}

std::string Line(const char* key, const CStringObject& value) { return Line(key, value.UTF8()); }

} // namespace

std::string LWDSettingsLines(const LWDDataManager& m) {
    std::string out;
    CStringObject text;
    int v = 0;
    m.Get_SSID(&text);
    out += Line("ItemName_SSID", text);
    // The same string serves several getters, so it is emptied first: a getter that left it alone
    // would otherwise show the SSID under this label.
    text = "";
    m.Get_ConnectionType(&v, &text);
    out += Line("ItemName_NetType", text);
    // A nonzero return drops the whole line instead of showing an empty value; the key index below
    // follows the same rule.
    if (m.Get_Channel(&v, &text) == 0)
        out += Line("ItemName_Channel", text);
    text = "";
    m.Get_AutheEnc(&v, &text);
    out += Line("ItemName_NetAuth", text);
    m.Get_NetworkKey(&text);
    out += Line("ItemName_NetKey", text);
    if (m.Get_KeyIndex(&v) == 0)
        out += Line("ItemName_KeyIndex", std::to_string(v));
    return out;
}

std::string LWDCameraAddressLines(const LWDDataManager& m) {
    CStringObject text;
    int mode = 0;
    m.Get_IPmode(&mode, &text);
    // In mode 0 the text from Get_IPmode stands in for the address, and no mask line follows.
    if (mode == 0)
        return Line("ItemName_IP", text);
    uint32_t a = 0;
    m.Get_IPaddress(&a, &text);
    std::string out = Line("ItemName_IP", text);
    m.Get_SubnetMask(&a, &text);
    return out + Line("ItemName_SubnetMask", text);
}

std::string LWDContentsString(const LWDDataManager& m, bool forComputer, const uint8_t* mac6) {
    std::string out;
    CStringObject text;
    uint32_t a = 0;
    if (!forComputer) {
        m.Get_CameraSettingName(&text);
        out += Line("ItemName_RegName", text);
    }
    out += LWDSettingsLines(m);
    if (forComputer) {
        m.Get_IPaddressOfPC(&a, &text);
        out += Line("ItemName_IP", text);
        // The model holds one mask, shown here with the computer's address and in
        // LWDCameraAddressLines with the camera's.
        m.Get_SubnetMask(&a, &text);
        out += Line("ItemName_SubnetMask", text);
        return out;
    }
    out += LWDCameraAddressLines(m);
    if (mac6) {
        out += std::string(42, '-') + "\n";
        out += Line("ItemName_CameraAddress", LWDCommon().MACAddress2String(mac6));
    }
    return out;
}

std::string LWDPrintText(const LWDDataManager& m, const uint8_t* mac6, const std::string& date) {
    const std::string sixty(60, '-'), ten(10, '-');
    // Each contents line brings its own line end, so the closing ten dashes start on a fresh line
    // without one being added.
    return sixty + "\n" + LWDLocalized("AppName").UTF8() + "\n" + sixty + "\n\n" +
           LWDLocalized("PrintText_Message").UTF8() + "\n" + LWDLocalized("PrintText_Datetime").UTF8() + " " + date +
           "\n\n" + ten + "\n" + LWDContentsString(m, false, mac6) + ten;
}

bool LWDShowComputerPanel(int networkType, bool debug) { return networkType == 1 || debug; }

std::string LWDProposedRegName(KTLUtilsWL* glue) {
    CStringObject name;
    if (!glue || !glue->GenAutoSettingName(&name))
        return "";
    return name.UTF8();
}

int LWDAddCameraSetting(KTLUtilsWL* glue, const LWDDataManager& model, const char** alert) {
    // Cleared before the search, so that -1 with a null alert means no slot was found and -1 with
    // a text means the write was refused.
    if (alert)
        *alert = nullptr;
    int slot = 0;
    if (LWDGetEmptyPairingIndex(glue, &slot) != 0)
        return -1;
    const char* refused = LWDRegisterCameraSetting(glue, model, slot);
    if (alert)
        *alert = refused;
    return refused ? -1 : 0;
}

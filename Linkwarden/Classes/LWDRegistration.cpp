/*
 * Searches, lists and fills the camera's registration slots through a KTLUtilsWL that each
 * function is handed and none keeps. A slot read gives two answers, whether the slot could be read
 * and whether it is registered, and an unreadable slot is not treated as a free one in the search,
 * the table or the delete check. Slot 0 takes no part in the search and can be neither edited nor
 * deleted.
 */
#include "Linkwarden/Classes/LWDRegistration.h"

int LWDGetEmptyPairingIndex(KTLUtilsWL* glue, int* slot) {
    if (!glue || !slot)
        return -1;
    LWDDataManager temporary;
    int count = glue->GetWirelessSettingCount();
    // Starting at 1 keeps slot 0 from being handed out: with a count of 3, slots 1 and 2 are
    // tried.
    for (int i = 1; i < count; ++i) {
        bool registered = true;
        if (glue->GetWirelessSetting(i, &temporary, &registered) && !registered) {
            *slot = i;
            return 0;
        }
    }
    return -1;
}

const char* LWDRegisterCameraSetting(KTLUtilsWL* glue, const LWDDataManager& model, int slot) {
    int r = glue ? glue->SetWirelessSetting(slot, &model) : -1;
    if (r == 0)
        return nullptr;
    return r == -2 ? "ErrMes_FailedSetSameReg" : "ErrMes_FailedRegToCamera";
}

std::vector<LWDRegRow> LWDRegistrationRows(KTLUtilsWL* glue, bool* nextEnable) {
    std::vector<LWDRegRow> rows;
    bool marked = false;
    int count = glue ? glue->GetWirelessSettingCount() : 0;
    for (int i = 0; i < count; ++i) {
        LWDDataManager m;
        bool registered = false;
        if (!glue->GetWirelessSetting(i, &m, &registered)) {
            rows.push_back({"-", "-", "-"});
            continue;
        }
        if (!registered) {
            rows.push_back({LWDLocalized("NoRegist").UTF8(), "-", "-"});
            // A free slot turns Next off just as a type 0 registration does below; an unreadable
            // slot adds its row and leaves the flag alone.
            marked = true;
            continue;
        }
        CStringObject name, ssid, connectTo;
        int type = 0;
        m.Get_CameraSettingName(&name);
        m.Get_SSID(&ssid);
        m.Get_DeviceType(&type, &connectTo);
        rows.push_back({name.UTF8(), ssid.UTF8(), connectTo.UTF8()});
        if (type == 0)
            marked = true;
    }
    if (nextEnable)
        *nextEnable = !marked;
    return rows;
}

bool LWDIsEnableEdit(KTLUtilsWL* glue, int slot, bool modified) {
    if (slot == 0 || modified)
        return false;
    LWDDataManager m;
    bool registered = false;
    // A free slot and an unreadable one both count as editable; a registered slot goes on to the
    // device type, where 0 alone passes.
    if (!glue || !glue->GetWirelessSetting(slot, &m, &registered) || !registered)
        return true;
    int type = 0;
    m.Get_DeviceType(&type, nullptr);
    return type == 0;
}

bool LWDIsEnableDelete(KTLUtilsWL* glue, int slot, bool deleted) {
    if (slot == 0 || deleted)
        return false;
    LWDDataManager m;
    bool registered = false;
    // Deletion is blocked when the slot reads as free; a failed read or a null glue falls through
    // to true.
    if (glue && glue->GetWirelessSetting(slot, &m, &registered) && !registered)
        return false;
    return true;
}

LWDRegWriteOutcome LWDRegModalWrite(KTLUtilsWL* glue, int slot, const LWDDataManager& model) {
    // The new registration goes over the old one in its slot, which the camera replaces whole:
    // until the new one is there the old one stays, so a refusal, an unplugged camera or a
    // killed wizard never leaves the slot empty.
    LWDRegWriteOutcome out;
    out.alert = LWDRegisterCameraSetting(glue, model, slot);
    out.written = out.alert == nullptr;
    return out;
}

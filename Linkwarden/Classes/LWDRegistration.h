// The camera's registrations as the pages use them, apart from their windows: the free slot
// for a new setting, one registration written with the alert a refusal shows, the rows of the
// registrations table, which rows can be edited or deleted, and the registration dialog's
// write, which replaces a registration in its slot without ever leaving the slot empty.
#pragma once

#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include <string>
#include <vector>

// The first slot after slot 0 that reads and is free; -1 (slot untouched) when there is none or
// no glue.
int LWDGetEmptyPairingIndex(KTLUtilsWL* glue, int* slot);
// Null when written, else the alert: "ErrMes_FailedSetSameReg" for the camera's same-registration
// refusal, "ErrMes_FailedRegToCamera" for any other.
const char* LWDRegisterCameraSetting(KTLUtilsWL* glue, const LWDDataManager& model, int slot);

struct LWDRegRow {
    std::string regName, ssid, connectTo;
};
// One row per slot (row n is slot n); a slot that cannot be read shows "-" in every column.
// `nextEnable` (edit mode): no slot is free or holds a computer's registration.
std::vector<LWDRegRow> LWDRegistrationRows(KTLUtilsWL* glue, bool* nextEnable);
bool LWDIsEnableEdit(KTLUtilsWL* glue, int slot, bool modified);
bool LWDIsEnableDelete(KTLUtilsWL* glue, int slot, bool deleted);

struct LWDRegWriteOutcome {
    bool written = false;         // the dialog ends with 101
    const char* alert = nullptr;  // the refusal's alert
};
// The dialog's OK after its checks passed: the dialog's setting is written over the slot's old
// registration (if any); when the camera refuses it, the old one is still in the slot as it was.
LWDRegWriteOutcome LWDRegModalWrite(KTLUtilsWL* glue, int slot, const LWDDataManager& model);

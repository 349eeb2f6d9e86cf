/*
 * Keeps up to four ColorSync profiles in slots, each paired with a mode code, and joins them into
 * one colour world. Slot changes go through replaceSavedProfile, which keeps the reference counts
 * balanced. The getters for source, proof and destination look a system default up again, so
 * buildColorWorld follows a display profile changed since the setter ran; the abstract slot is
 * used as it stands.
 */
#include "haulier/Classes/ColorMatch/ConcatProfileSet.h"

#include <array>

namespace {

bool IsDefaultUse(OSType mode) { return mode == cmDisplayUse || mode == cmOutputUse || mode == cmProofUse; }
bool IsDefaultSpace(OSType mode) { return mode == cmSRGBData || mode == cmRGBData; }

} // namespace

// A fresh set matches sRGB to the display, with the abstract and proof slots empty.
ConcatProfileSet* ConcatProfileSet::init() {
    setSrcModeAndProfile(cmSRGBData, nullptr);
    setDestModeAndProfile(cmDisplayUse, nullptr);
    return this;
}

ConcatProfileSet::~ConcatProfileSet() {
    for (CMProfileRef* slot : {&srcProf, &absProf, &prfProf, &dstProf})
        replaceSavedProfile(nullptr, slot);
}

// The slot clones the profile, so the caller still closes its own reference. The early return
// matters: closing a profile already in the slot could drop its last reference before it is
// cloned.
void ConcatProfileSet::replaceSavedProfile(CMProfileRef profile, CMProfileRef* slot) {
    if (*slot == profile)
        return;
    if (*slot)
        CMCloseProfile(*slot);
    *slot = profile;
    if (profile)
        CMCloneProfileRef(profile);
}

void ConcatProfileSet::getProfileByUseOrSpace(OSType mode, CMProfileRef* slot) {
    CMProfileRef found = nullptr;
    CMError err = noErr;
    if (IsDefaultUse(mode))
        err = CMGetDefaultProfileByUse(mode, &found);
    else if (IsDefaultSpace(mode))
        err = CMGetDefaultProfileBySpace(mode, &found);
    else
        return;
    // The slot takes its own reference; the look-up's goes back.
    replaceSavedProfile(err == noErr ? found : nullptr, slot);
    // This also balances the look-up when it finds the profile already in the slot, where
    // replaceSavedProfile takes no new reference.
    if (found)
        CMCloseProfile(found);
}

void ConcatProfileSet::setSrcModeAndProfile(OSType mode, CMProfileRef profile) {
    if (mode == kModeEmbedded || mode == kModeOther)
        replaceSavedProfile(profile, &srcProf);
    else
        getProfileByUseOrSpace(mode, &srcProf);
    fSourceMode = mode;
}

void ConcatProfileSet::setAbsModeAndProfile(OSType mode, CMProfileRef profile) {
    // Here kModeNone stores the profile handed in, so passing null with it clears the slot. The
    // source and destination setters don't list it and would keep their old profile.
    if (mode == kModeOther || mode == kModeNone)
        replaceSavedProfile(profile, &absProf);
    else
        getProfileByUseOrSpace(mode, &absProf);
    fEffectsMode = mode;
}

void ConcatProfileSet::setProofModeAndProfile(OSType mode, CMProfileRef profile) {
    if (mode == kModeOther || mode == kModeNone)
        replaceSavedProfile(profile, &prfProf);
    else
        getProfileByUseOrSpace(mode, &prfProf);
    fProofMode = mode;
}

void ConcatProfileSet::setDestModeAndProfile(OSType mode, CMProfileRef profile) {
    if (mode == kModeOther)
        replaceSavedProfile(profile, &dstProf);
    else
        getProfileByUseOrSpace(mode, &dstProf);
    fDestinationMode = mode;
}

CMProfileRef ConcatProfileSet::srcModeProfile() {
    getProfileByUseOrSpace(fSourceMode, &srcProf);
    return srcProf;
}

CMProfileRef ConcatProfileSet::prfModeProfile() {
    getProfileByUseOrSpace(fProofMode, &prfProf);
    return prfProf;
}

CMProfileRef ConcatProfileSet::destModeProfile() {
    getProfileByUseOrSpace(fDestinationMode, &dstProf);
    return dstProf;
}

OSStatus ConcatProfileSet::buildColorWorld(CMWorldRef* world) {
    if (!world)
        return -1;
    // Room for the four entries after the set's header (one entry is inside it).
    struct {
        NCMConcatProfileSet set;
        NCMConcatProfileSpec more[3];
    } storage{};
    NCMConcatProfileSet& set = storage.set;
    set.cmm = kDefaultCMMSignature;
    set.flags = cmGamutCheckingMask;
    set.flagsMask = cmGamutCheckingMask;
    // Indexing runs past the one entry inside set into more, so more must stay directly behind it.
    NCMConcatProfileSpec* specs = set.profileSpecs;
    for (int i = 0; i < 4; ++i) {
        specs[i].renderingIntent = 0;
        specs[i].transformTag = i == 0 ? kDeviceToPCS : kPCSToPCS;
    }
    UInt32 count = 0;
    // Only filled slots advance count, which keeps the entries packed and in matching order.
    for (CMProfileRef profile : std::array{srcModeProfile(), fxModeProfile(), prfModeProfile(), destModeProfile()}) {
        if (profile)
            specs[count++].profile = profile;
    }
    set.profileCount = count;
    // The last profile leads out to the device. With source and display alone, count is 2: entry 0
    // stays device to PCS and entry 1 turns from PCS to PCS into PCS to device.
    if (count > 0)
        specs[count - 1].transformTag = kPCSToDevice;
    return NCWConcatColorWorld(world, &set, nullptr, nullptr);
}

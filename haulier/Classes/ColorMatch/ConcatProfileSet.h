// The profiles a picture is matched through: a source, an optional abstract and proofer
// profile, and a destination, each chosen by a mode code. A mode that names a system default
// ('sRGB', 'RGB ', 'dply', 'outp', 'pruf') is looked up again each time the profile is asked
// for; 'embd' and 'othr' keep the profile handed in. The set holds its own reference on every
// profile it keeps and gives them back when it goes.
#pragma once

#include "appkit/NSObject.h"
#include "colorsync/ColorSync.h"

enum : OSType {
    kModeEmbedded = 'embd',
    kModeOther = 'othr',
    kModeNone = 0,
};

class ConcatProfileSet : public NSObject {
public:
    ConcatProfileSet* init() override;
    ~ConcatProfileSet() override;

    // A colour world through the set's profiles in order, empty slots skipped.
    OSStatus buildColorWorld(CMWorldRef* world);

    void setSrcModeAndProfile(OSType mode, CMProfileRef profile);
    void setAbsModeAndProfile(OSType mode, CMProfileRef profile);
    void setProofModeAndProfile(OSType mode, CMProfileRef profile);
    void setDestModeAndProfile(OSType mode, CMProfileRef profile);
    void setSrcProfile(CMProfileRef profile) { replaceSavedProfile(profile, &srcProf); }
    void setAbstractProfile(CMProfileRef profile) { replaceSavedProfile(profile, &absProf); }
    void setProoferProfile(CMProfileRef profile) { replaceSavedProfile(profile, &prfProf); }
    void setDestProfile(CMProfileRef profile) { replaceSavedProfile(profile, &dstProf); }

    // The profile in use for each slot (owned by the set).
    CMProfileRef srcModeProfile();
    CMProfileRef fxModeProfile() { return absProf; }
    CMProfileRef prfModeProfile();
    CMProfileRef destModeProfile();

    // Fills the slot with the system default for a use or colour space mode; other modes leave
    // it as it is.
    void getProfileByUseOrSpace(OSType mode, CMProfileRef* slot);

    OSType sourceMode() const { return fSourceMode; }
    OSType effectsMode() const { return fEffectsMode; }
    OSType proofMode() const { return fProofMode; }
    OSType destinationMode() const { return fDestinationMode; }

    const char* className() const override { return "ConcatProfileSet"; }

private:
    void replaceSavedProfile(CMProfileRef profile, CMProfileRef* slot);

    CMProfileRef srcProf = nullptr;
    CMProfileRef absProf = nullptr;
    CMProfileRef prfProf = nullptr;
    CMProfileRef dstProf = nullptr;
    OSType fSourceMode = kModeNone;
    OSType fEffectsMode = kModeNone;
    OSType fProofMode = kModeNone;
    OSType fDestinationMode = kModeNone;
};

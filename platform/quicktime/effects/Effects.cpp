// Effect descriptions and the reading of effect parameter containers.
#include "quicktime/Effects.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace effects = vardo::qt::effects;

namespace vardo::qt::effects {

// Tells which effect types are supported and builds the image description that opens an effect
// sequence. IsEffectType is the gate for both MakeImageDescriptionForEffect and
// DecompressSequenceBeginS, so a type missing from its list is refused with noCodecErr in either
// place.
bool IsEffectType(OSType t) {
    switch (t) {
    case 'brco': case 'rgbb': case 'tint': case 'fmns': case 'embs': case 'smpt': case 'smp3':
    case 'smp4': case 'dslv': case 'push': case 'zoom': case 'xplo':
        return true;
    default:
        return false;
    }
}

// A subset of the IsEffectType list, kept by hand: a transition added here must be added there
// too.
bool IsTransition(OSType t) {
    switch (t) {
    case 'smpt': case 'smp3': case 'smp4': case 'dslv': case 'push': case 'zoom': case 'xplo':
        return true;
    default:
        return false;
    }
}

} // namespace vardo::qt::effects

OSErr MakeImageDescriptionForEffect(OSType effectType, ImageDescriptionHandle* description) {
    if (!description)
        return paramErr;
    *description = nullptr;
    if (!effects::IsEffectType(effectType))
        return noCodecErr;
    // Cleared memory leaves width, height and dataSize at zero. The caller owns the handle on
    // success.
    Handle h = NewHandleClear(vardo::qt::imagedesc::kSize);
    if (!h)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = vardo::qt::imagedesc::kSize;
    d->cType = effectType;
    d->vendor = 'appl';
    d->temporalQuality = codecNormalQuality;
    d->spatialQuality = codecNormalQuality;
    d->hRes = 72 << 16;
    d->vRes = 72 << 16;
    d->frameCount = 1;
    d->depth = 24;
    d->clutID = -1;
    *description = reinterpret_cast<ImageDescriptionHandle>(h);
    return noErr;
}

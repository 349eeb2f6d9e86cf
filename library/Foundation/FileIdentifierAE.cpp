// The Apple-event half of the file identification utilities.
#include "Foundation/FileIdentifier.h"

#include <cstring>

namespace {

// The descriptor's data as `type`, only when it is exactly `size` bytes (a descriptor from
// another process may carry anything).
OSErr CopyExact(const AEDesc* desc, DescType type, void* out, Size size) {
    AEDesc coerced;
    AEInitializeDesc(&coerced);
    const AEDesc* source = desc;
    if (desc->descriptorType != type) {
        OSErr err = AECoerceDesc(desc, type, &coerced);
        if (err != noErr)
            return err;
        source = &coerced;
    }
    OSErr err = AEGetDescDataSize(source) == size ? AEGetDescData(source, out, size) : errAECoercionFail;
    AEDisposeDesc(&coerced);
    return err;
}

} // namespace

OSErr GetFSRefFromAEDesc(FSRef* ref, AEDesc* desc) {
    if (!ref || !desc)
        return paramErr;
    FSRef found;
    OSErr err = CopyExact(desc, typeFSRef, &found, sizeof found);
    if (err != noErr) {
        FSSpec spec;
        err = CopyExact(desc, typeFSS, &spec, sizeof spec);
        if (err == noErr)
            err = FSpMakeFSRef(&spec, &found);
    }
    if (err == noErr)
        *ref = found;
    return err;
}

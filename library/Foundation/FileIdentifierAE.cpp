// The Apple-event half of the file identification utilities.
#include "library/Foundation/FileIdentifier.h"

#include "appleevents/LaunchServices.h"
#include "files/Aliases.h"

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

Boolean FileIdentifiedNavObjectFilterProc(AEDesc* item, void*, void*, NavFilterModes filterMode, FileIdentifierTest test) {
    if (filterMode != kNavFilteringBrowserList || !item || !test)
        return false;
    try {
        FSRef ref;
        if (GetFSRefFromAEDesc(&ref, item) != noErr)
            return false;
        // The alias flag is looked at again after each resolution (a chain resolves one link
        // at a time when a link is itself an alias file of another kind).
        for (int hops = 0;; ++hops) {
            LSItemInfoRecord info{};
            LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info);
            if (info.extension)
                CFRelease(info.extension);
            if (info.flags & kLSItemInfoIsAliasFile) {
                Boolean isFolder = false, wasAliased = false;
                if (hops > 32 || FSResolveAliasFileWithMountFlags(&ref, true, &isFolder, &wasAliased, kResolveAliasFileNoUI) != noErr ||
                    !wasAliased)
                    return false;
                continue;
            }
            if (info.flags & kLSItemInfoIsContainer)
                return true;
            return (gFileIdentifier.*test)(&ref);
        }
    } catch (...) {
        // An item that cannot be looked at is not offered.
        return false;
    }
}

Boolean AudioFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode) {
    return FileIdentifiedNavObjectFilterProc(item, info, userData, filterMode, &FileIdentifier::IsAudioFile);
}

Boolean MovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode) {
    return FileIdentifiedNavObjectFilterProc(item, info, userData, filterMode, &FileIdentifier::IsMovieFile);
}

Boolean ImageOrMovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode) {
    return FileIdentifiedNavObjectFilterProc(item, info, userData, filterMode, &FileIdentifier::IsImageOrMovieFile);
}

Boolean QuickTimeFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode) {
    return FileIdentifiedNavObjectFilterProc(item, info, userData, filterMode, &FileIdentifier::IsQuickTimeFile);
}

Boolean QuickTimeMovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode) {
    return FileIdentifiedNavObjectFilterProc(item, info, userData, filterMode, &FileIdentifier::IsQuickTimeMovieFile);
}

/*
 * Stores a thumbnail handle in a file's resource fork. AddTHMResource resolves the path, opens the
 * fork, creating it if need be, and has ResourceAddFileID swap the resource before the fork is
 * closed and the volume flushed.
 */
#include "haulier/Classes/Engine/THMResource.h"

#include "toolbox/MacMemory.h"

OSErr uni2FSRef(const std::string& path, FSSpec* spec) {
    FSRef ref;
    Boolean isDirectory = false;
    if (path.empty() || FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDirectory) != noErr)
        return fnfErr;
    if (isDirectory)
        return notAFileErr;
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
}

OSErr ResourceAddFileID(SInt16 refNum, Handle h, ResType type, SInt16 id, Boolean detach) {
    StCurResFile current(refNum);
    // The old resource goes first, since AddResource does not replace one of the same type and ID.
    if (Handle old = Get1Resource(type, id)) {
        RemoveResource(old);
        // A removed resource's handle is ours to dispose; one still in its file is released.
        if (ResError() == noErr)
            DisposeHandle(old);
        else
            ReleaseResource(old);
    }
    static const UInt8 kNoName[1] = {0};
    AddResource(h, type, id, kNoName);
    OSErr err = ResError();
    if (err != noErr)
        return err;
    // Written before detaching, because a detached handle no longer belongs to the file; the error
    // is read first, as DetachResource sets ResError anew.
    WriteResource(h);
    err = ResError();
    if (detach)
        DetachResource(h);
    return err;
}

OSErr AddTHMResource(Handle thm, const std::string& path) {
    FSSpec spec;
    OSErr err = uni2FSRef(path, &spec);
    if (err != noErr)
        return err;  // no such file: nothing is touched
    FInfo info;
    err = FSpGetFInfo(&spec, &info);
    if (err != noErr)
        return err;
    SInt16 refNum = FSpOpenResFile(&spec, fsWrPerm);
    if (refNum == -1) {
        FSpCreateResFile(&spec, info.fdCreator, info.fdType, smSystemScript);
        refNum = FSpOpenResFile(&spec, fsWrPerm);
    }
    if (refNum == -1) {
        // ioErr stands in when ResError reports nothing, so a failed open never returns noErr.
        err = ResError();
        return err != noErr ? err : ioErr;
    }
    err = ResourceAddFileID(refNum, thm, kTHMResourceType, kTHMResourceID, true);
    CloseResFile(refNum);
    FlushVol(nullptr, spec.vRefNum);
    return err;
}

/*
 * Decides which offered items may hold the work area, finds the temporary-items folder of a chosen
 * volume and turns a folder into the path text to show. The test starts from a chooser's
 * descriptor and follows aliases before it looks at the volume itself; the other two functions
 * start from a file reference. They share no state, and a failure comes back as false, an error
 * code or null.
 */
#include "cineloom/ui/dialogs/PreferencesVolumes.h"

#include "appleevents/LaunchServices.h"
#include "corefoundation/CFURL.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/Aliases.h"
#include "files/Folders.h"


namespace {

// Alias files followed before an item counts as what it stands for; a loop of aliases ends.
constexpr int kAliasHops = 16;

} // namespace

bool IsWorkAreaVolume(const AEDesc* item) {
    FSRef ref{};
    if (!item || item->descriptorType != typeFSRef || AEGetDescDataSize(item) != Size(sizeof ref) ||
        AEGetDescData(item, &ref, sizeof ref) != noErr)
        return false;
    LSItemInfoRecord info{};
    for (int hop = 0;; ++hop) {
        info = LSItemInfoRecord{};
        if (LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &info) != noErr)
            return false;
        if (info.extension)
            CFRelease(info.extension);
        if (!(info.flags & kLSItemInfoIsAliasFile))
            break;
        Boolean isFolder = false, wasAliased = false;
        // Hops 0 to 15 may each resolve one alias; an item that is still an alias at hop 16 is
        // refused.
        if (hop == kAliasHops ||
            FSResolveAliasFileWithMountFlags(&ref, false, &isFolder, &wasAliased, kResolveAliasFileNoUI) != noErr ||
            !wasAliased)
            return false;
    }
    if (!(info.flags & kLSItemInfoIsVolume))
        return false;
    FSCatalogInfo catalog{};
    if (FSGetCatalogInfo(&ref, kFSCatInfoVolume, &catalog, nullptr, nullptr, nullptr) != noErr)
        return false;
    GetVolParmsInfoBuffer parms{};
    UInt32 size = 0;
    // The extended attributes read below are filled in from version 3 of this record on, so an
    // older record cannot answer and counts as no.
    if (FSGetVolParms(catalog.volume, sizeof parms, &parms, &size) != noErr || parms.vMVersion < 3)
        return false;
    return (parms.vMExtendedAttributes & (1 << bSupportsLongNames)) != 0 &&
           (parms.vMExtendedAttributes & (1 << bIsEjectable)) == 0;
}

OSStatus WorkAreaOfVolume(const FSRef& chosen, FSRef* folder) {
    FSCatalogInfo catalog{};
    if (OSErr err = FSGetCatalogInfo(&chosen, kFSCatInfoVolume, &catalog, nullptr, nullptr, nullptr))
        return err;
    return FSFindFolder(catalog.volume, kTemporaryFolderType, kCreateFolder, folder);
}

CFStringRef CopyColonPathOf(const FSRef& folder) {
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &folder);
    if (!url)
        return nullptr;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLHFSPathStyle);
    CFRelease(url);
    return path;
}

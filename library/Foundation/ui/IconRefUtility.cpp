/*
 * Registers icon files with Icon Services and takes the registrations back. IconRefLoader counts
 * the rows of a list, makes one IconRefUtility for each and has it register its file; Unload
 * undoes this in reverse. A non-null fIconRef is the sign that a registration is held, and
 * resetting without one does nothing, so Unload and the destructors may follow each other freely.
 */
#include "library/Foundation/ui/IconRefUtility.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURLFSRef.h"
#include "quickdraw/Fonts.h"
#include "toolbox/MacErrors.h"

#include <new>
#include <vector>

namespace {
constexpr char kLocation[] = "SetIconRefFromAppResoIcnsFile";
}

IconRefUtility::~IconRefUtility() { ResetIconRef(); }

OSStatus IconRefUtility::GetApplicationResourceFSRefFromBundle(FSRef* directory) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle || !directory)
        return fnfErr;
    CFURLRef url = CFBundleCopyResourcesDirectoryURL(bundle);
    if (!url)
        return fnfErr;
    const Boolean found = CFURLGetFSRef(url, directory);
    // The URL comes from a Copy function and is owned here, so it is released whether or not the
    // folder was found.
    CFRelease(url);
    return found ? noErr : fnfErr;
}

void IconRefUtility::SetIconRefFromAppResoIcnsFile(OSType creator, OSType iconType, CFStringRef fileName) {
    // The old registration goes before the new pair is stored, because ResetIconRef unregisters by
    // the stored creator and type.
    ResetIconRef();
    fCreator = creator;
    fIconType = iconType;
    FSRef resources;
    OSStatus err = GetApplicationResourceFSRefFromBundle(&resources);
    if (err != noErr)
        throw FoundationException(err, kLocation);
    const CFIndex length = fileName ? CFStringGetLength(fileName) : 0;
    if (length == 0)
        throw FoundationException(paramErr, kLocation);
    std::vector<UniChar> name;
    try {
        name.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        throw FoundationException(memFullErr, kLocation);
    }
    CFStringGetCharacters(fileName, CFRangeMake(0, length), name.data());
    FSRef file;
    err = FSMakeFSRefUnicode(&resources, static_cast<UniCharCount>(length), name.data(), kTextEncodingMacRoman,
                             &file);
    if (err != noErr)
        throw FoundationException(err, kLocation);
    err = RegisterIconRefFromFSRef(creator, iconType, &file, &fIconRef);
    if (err != noErr) {
        // Leaves no reference behind, so a later reset does not unregister a pair that was never
        // registered.
        fIconRef = nullptr;
        throw FoundationException(err, kLocation);
    }
}

void IconRefUtility::ResetIconRef() {
    if (!fIconRef)
        return;
    ReleaseIconRef(fIconRef);
    fIconRef = nullptr;
    UnregisterIconRef(fCreator, fIconType);
}

IconRefLoader::~IconRefLoader() { Unload(); }

void IconRefLoader::Load(const IconRefLoaderInformation* list) {
    Unload();
    size_t rows = 0;
    // A null list counts as empty, as does one whose first row has type 0.
    while (list && list[rows].iconType != 0)
        ++rows;
    if (rows == 0)
        return;
    fUtilities = new IconRefUtility[rows];
    // Set before the rows are registered: if one throws, Unload still covers the whole array, and
    // the rows not reached have nothing to reset.
    fCount = rows;
    for (size_t i = 0; i < rows; ++i)
        fUtilities[i].SetIconRefFromAppResoIcnsFile(CurrentProgram().signature, list[i].iconType, list[i].fileName);
}

void IconRefLoader::Unload() {
    if (!fUtilities)
        return;
    // The test comes before the decrement, so the unsigned index ends properly: for 3 rows it runs
    // 2, 1, 0.
    for (size_t i = fCount; i-- > 0;)
        fUtilities[i].ResetIconRef();
    delete[] fUtilities;
    fUtilities = nullptr;
    fCount = 0;
}

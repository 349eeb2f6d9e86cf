// The tool-bar commands' icons: each registered with Icon Services under {program signature,
// command code} from an .icns file in the application bundle's Resources folder, so tool-bar
// and menu code can ask for them by that pair.
#pragma once

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "hitoolbox/Icons.h"

// One registration; the destructor takes it back.
class IconRefUtility {
public:
    IconRefUtility() = default;
    IconRefUtility(const IconRefUtility&) = delete;
    IconRefUtility& operator=(const IconRefUtility&) = delete;
    virtual ~IconRefUtility();

    // Registers Resources/fileName; every failure is thrown as the program's exception with
    // "SetIconRefFromAppResoIcnsFile".
    void SetIconRefFromAppResoIcnsFile(OSType creator, OSType iconType, CFStringRef fileName);
    IconRef GetIconRef() const { return fIconRef; }
    OSType GetCreator() const { return fCreator; }
    OSType GetIconType() const { return fIconType; }
    // The main bundle's Resources folder; -43 when there is none.
    static OSStatus GetApplicationResourceFSRefFromBundle(FSRef* directory);
    void ResetIconRef();

private:
    IconRef fIconRef = nullptr;
    OSType fCreator = 0;
    OSType fIconType = 0;
};

// One row of a program's icon list; a row with type 0 ends it.
struct IconRefLoaderInformation {
    OSType iconType;
    CFStringRef fileName;
};

class IconRefLoader {
public:
    IconRefLoader() = default;
    IconRefLoader(const IconRefLoader&) = delete;
    IconRefLoader& operator=(const IconRefLoader&) = delete;
    virtual ~IconRefLoader();

    // Registers every row under the program's signature, after unloading an earlier list. A
    // failing row's exception passes out; the rows before it stay registered until Unload.
    void Load(const IconRefLoaderInformation* list);
    // Unregisters from the last row to the first.
    void Unload();
    // The registrations made (tests).
    size_t GetCount() const { return fCount; }

private:
    IconRefUtility* fUtilities = nullptr;
    size_t fCount = 0;
};

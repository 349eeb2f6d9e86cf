// A movie's thumbnail resources as a test reads them back: the bytes of each 'THMF' 128 of the
// file's resource fork (none when the file or its fork cannot be opened).
#pragma once

#include "haulier/Classes/Engine/THMResource.h"
#include "toolbox/MacMemory.h"

#include <string>
#include <vector>

namespace hltest {

inline std::vector<std::vector<UInt8>> THMResources(const std::string& path) {
    std::vector<std::vector<UInt8>> out;
    FSSpec spec;
    if (uni2FSRef(path, &spec) != noErr)
        return out;
    SInt16 ref = FSpOpenResFile(&spec, fsRdPerm);
    if (ref == -1)
        return out;
    {
        StCurResFile current(ref);
        for (SInt16 i = 1; i <= Count1Resources(kTHMResourceType); ++i) {
            Handle h = Get1IndResource(kTHMResourceType, i);
            SInt16 id = 0;
            ResType type = 0;
            Str255 name;
            GetResInfo(h, &id, &type, name);
            if (id == kTHMResourceID)
                out.emplace_back(reinterpret_cast<UInt8*>(*h), reinterpret_cast<UInt8*>(*h) + GetHandleSize(h));
        }
    }
    CloseResFile(ref);
    return out;
}

} // namespace hltest

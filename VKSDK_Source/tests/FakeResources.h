// A resource map held in memory, standing in for the bundle's map in tests.
#pragma once

#include "VKSDK_Source/VKResources.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <map>
#include <utility>
#include <vector>

class FakeResources : public VKResourceManager {
public:
    SInt16 CurResFile() override { return current; }
    void UseResFile(SInt16 r) override { current = r; }
    SInt16 OpenBundleResourceMap(const char* id) override {
        ++opens;
        // The count above goes up even for a refused open, so opens and closes match only when the
        // open succeeded.
        if (openError != noErr || std::string(id) != "PtarmiganBundle")
            return -1;
        return kMap;
    }
    void CloseResFile(SInt16) override { ++closes; }
    // Finds nothing until UseResFile(kMap) has been called. Each hit is a new handle that the fake
    // does not keep.
    Handle Get1Resource(ResType type, SInt16 id) override {
        if (current != kMap)
            return nullptr;
        auto it = resources.find({type, id});
        if (it == resources.end())
            return nullptr;
        Handle h = NewHandle(Size(it->second.size()));
        // An empty resource still gives a handle, of size 0.
        if (!it->second.empty())
            BlockMove(it->second.data(), *h, Size(it->second.size()));
        return h;
    }
    // Not tied to the last call: resNotFound is the answer even after a successful lookup.
    OSErr ResError() override { return openError != noErr ? openError : resNotFound; }

    static constexpr SInt16 kMap = 77;
    SInt16 current = 3;
    OSErr openError = noErr;
    int opens = 0, closes = 0;
    std::map<std::pair<ResType, SInt16>, std::vector<UInt8>> resources;
};

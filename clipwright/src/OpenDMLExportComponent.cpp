#include "clipwright/src/OpenDMLExportComponent.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "clipwright/src/ExportDialog.h"
#include "clipwright/src/ExportDriver.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

ComponentResult OpenDMLExportOpen(OpenDMLExportGlobals, ComponentInstance self) {
    auto g = reinterpret_cast<OpenDMLExportGlobals>(NewPtrClear(sizeof(OpenDMLExportGlobalsRecord)));
    if (OSErr err = MemError())
        return err;
    if (!g)
        return memFullErr;
    g->instance = self;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
    g->clientProgressProc = nullptr;
    g->clientRefcon = 0;
    g->ownProgressProc = NewMovieProgressUPP(&OpenDMLExportMovieProgressProc);
    g->progressBase = 0;
    g->settings = CreateDefaultAtom();
    return g->settings ? noErr : paramErr;  // Close frees the record
}

ComponentResult OpenDMLExportClose(OpenDMLExportGlobals g, ComponentInstance) {
    if (!g)
        return noErr;
    if (g->settings)
        QTDisposeAtomContainer(g->settings);
    if (g->ownProgressProc)
        DisposeMovieProgressUPP(g->ownProgressProc);
    DisposePtr(reinterpret_cast<Ptr>(g));
    return noErr;
}

ComponentResult OpenDMLExportVersion(OpenDMLExportGlobals) { return kClipwrightVersion; }

ComponentResult OpenDMLExportCanDo(OpenDMLExportGlobals, SInt16 selector);

ComponentResult OpenDMLExportSetProgressProc(OpenDMLExportGlobals g, MovieProgressUPP proc,
                                             long refcon) {
    g->clientProgressProc = proc;
    g->clientRefcon = refcon;
    return noErr;
}

ComponentResult OpenDMLExportGetSettingsAsAtomContainer(OpenDMLExportGlobals g,
                                                        QTAtomContainer* settings) {
    if (!settings)
        return paramErr;
    return QTCopyAtom(g->settings, kParentAtomIsContainer, settings);
}

// A byte copy of the caller's container, content unchecked. A failed resize keeps the old
// settings and reports the failure.
ComponentResult OpenDMLExportSetSettingsFromAtomContainer(OpenDMLExportGlobals g,
                                                          QTAtomContainer settings) {
    if (!settings || !*settings)
        return paramErr;
    const Size size = GetHandleSize(settings);
    Handle copy = NewHandle(size);
    if (!copy)
        return MemError() ? MemError() : memFullErr;
    const SInt8 state = HGetState(settings);
    HLock(settings);
    std::memcpy(*copy, *settings, size_t(size));
    HSetState(settings, state);
    QTDisposeAtomContainer(g->settings);
    g->settings = copy;
    return MemError();
}

ComponentResult OpenDMLExportGetFileNameExtension(OpenDMLExportGlobals, OSType* extension) {
    if (!extension)
        return paramErr;
    *extension = 'avi ';
    return noErr;
}

ComponentResult OpenDMLExportGetShortFileTypeString(OpenDMLExportGlobals, StringPtr type) {
    if (!type)
        return paramErr;
    std::memcpy(type, "\x04" "AVI \0", 6);
    return noErr;
}

ComponentResult OpenDMLExportGetSourceMediaType(OpenDMLExportGlobals, OSType* mediaType) {
    if (!mediaType)
        return paramErr;
    *mediaType = 0;
    return noErr;
}

struct RoutineEntry {
    ComponentFunctionUPP routine;  // null: not implemented
};

const RoutineEntry* kStandardRange() {
    static const RoutineEntry table[6] = {
        {nullptr},                                     // -6 target
        {nullptr},                                     // -5 register
        {ComponentFunction<&OpenDMLExportVersion>()},  // -4
        {ComponentFunction<&OpenDMLExportCanDo>()},    // -3
        {ComponentFunction<&OpenDMLExportClose>()},    // -2
        {ComponentFunction<&OpenDMLExportOpen>()},     // -1
    };
    return table;
}

constexpr int kExportRangeSize = 18;
const RoutineEntry* kExportRange() {
    static const RoutineEntry table[kExportRangeSize] = {
        {nullptr},                                                           // 0x80
        {ComponentFunction<&OpenDMLExportToFile>()},                         // 0x81
        {nullptr},                                                           // 0x82
        {nullptr},                                                           // 0x83
        {ComponentFunction<&OpenDMLExportSetProgressProc>()},                // 0x84
        {nullptr},                                                           // 0x85
        {ComponentFunction<&OpenDMLExportDoUserDialog>()},                   // 0x86
        {nullptr},                                                           // 0x87
        {nullptr},                                                           // 0x88
        {nullptr},                                                           // 0x89
        {nullptr},                                                           // 0x8A
        {nullptr},                                                           // 0x8B
        {ComponentFunction<&OpenDMLExportGetSettingsAsAtomContainer>()},     // 0x8C
        {ComponentFunction<&OpenDMLExportSetSettingsFromAtomContainer>()},   // 0x8D
        {ComponentFunction<&OpenDMLExportGetFileNameExtension>()},           // 0x8E
        {ComponentFunction<&OpenDMLExportGetShortFileTypeString>()},         // 0x8F
        {ComponentFunction<&OpenDMLExportGetSourceMediaType>()},             // 0x90
        {nullptr},                                                           // 0x91
    };
    return table;
}

// Selectors below 0x80 are not movie-export selectors and have no entry (looking them up by
// their low seven bits would alias them onto the export range).
ComponentFunctionUPP OpenDMLExportFindRoutineUPP(SInt32 selector) {
    if (selector < 0) {
        const int index = selector + 6;
        return index >= 0 ? kStandardRange()[index].routine : nullptr;
    }
    if (selector < 0x80 || selector > 0xFF)
        return nullptr;
    const int index = selector & 0x7F;
    return index < kExportRangeSize ? kExportRange()[index].routine : nullptr;
}

ComponentResult OpenDMLExportCanDo(OpenDMLExportGlobals, SInt16 selector) {
    return OpenDMLExportFindRoutineUPP(selector) ? 1 : 0;
}

} // namespace

OSErr OpenDMLExportMovieProgressProc(Movie movie, short message, short, Fixed percent,
                                     long refcon) {
    auto g = reinterpret_cast<OpenDMLExportGlobals>(refcon);
    if (!g)
        return noErr;
    if (message == 1 && g->clientProgressProc) {
        double value = g->progressBase + (1 - g->progressBase) * 0.1 * Fix2X(percent);
        value = std::min(value, 0.9);
        return g->clientProgressProc(movie, 1, 12, X2Fix(value), g->clientRefcon);
    }
    if (message == 2)
        g->progressBase += 0.1;
    return noErr;
}

} // namespace clipwright

extern "C" ComponentResult OpenDMLExportComponentDispatch(ComponentParameters* params,
                                                          Handle storage) {
    if (!params)
        return badComponentSelector;
    ComponentFunctionUPP routine = clipwright::OpenDMLExportFindRoutineUPP(params->what);
    if (!routine)
        return badComponentSelector;
    // Nothing is thrown across the entry point: a failed allocation anywhere below is -108.
    try {
        return CallComponentFunctionWithStorage(storage, params, routine);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

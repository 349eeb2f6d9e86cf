/*
 * Keeps one process-wide list of components and lets callers search it, open instances and send
 * selectors to them. The list is built once, on first use: the built-in components, then shared
 * objects found in folders. A lookup yields a pointer to a list record; opening it makes an
 * instance that pairs the record with a storage handle, and CallComponentDispatch passes that
 * handle to the record's entry point. On the component's side, DispatchComponentSelector turns a
 * selector into a routine and checks its parameters. An instance must be opened before use and
 * ends with CloseComponent, while its record outlives it.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "quicktime/Components.h"
#include "quicktime/GraphicsExport.h"
#include "quicktime/GraphicsImport.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieFileExport.h"
#include "quicktime/MovieImport.h"
#include "quicktime/WaveExport.h"
#include "files/Resources.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;

struct ComponentRecord {
    ComponentDescription description;
    ComponentRoutineUPP entryPoint;
    std::string name;
    std::string info;
    std::string file;  // the shared object it came from; empty for the others
    bool registered = true;  // cleared by UnregisterComponent; the record itself stays
};

// Created by OpenAComponent and deleted by CloseComponent, or by OpenAComponent itself when the
// open fails.
struct ComponentInstanceRecord {
    // Not owned: it points into the registry's list.
    ComponentRecord* component;
    // Set through SetComponentInstanceStorage. Closing deletes the instance but not this handle,
    // so the component has to free it in its close routine.
    Handle storage;
};

namespace {

#ifndef VARDO_BUILD_COMPONENT_DIR
#define VARDO_BUILD_COMPONENT_DIR ""
#endif
#ifndef VARDO_INSTALLED_COMPONENT_DIR
#define VARDO_INSTALLED_COMPONENT_DIR "/usr/local/lib/vardo/components"
#endif

// Registrations never move or die, so a Component stays valid for the process's life and
// readers only need the lock while walking the list.
struct Registry {
    std::shared_mutex lock;
    // A deque because push_back leaves references to existing elements valid; a vector would move
    // the records and break every Component handed out.
    std::deque<ComponentRecord> components;
    // Leaf names ScanFolder has already taken, without their folders. Guarded by the lock, like
    // the list.
    std::set<std::string> loadedFileNames;
    std::once_flag built;
};

Registry& TheRegistry() {
    // Never destroyed: a program's static objects may still look components up at exit.
    static auto* registry = new Registry;
    return *registry;
}

// Takes the lock exclusively, so a caller must not hold it already. A null entry point is refused
// here, which is why CallComponentDispatch can call through a record without checking.
Component AddRegistration(const ComponentDescription& d, ComponentRoutineUPP entry,
                          std::string name, std::string info, std::string file = {}) {
    if (!entry)
        return nullptr;
    Registry& r = TheRegistry();
    std::unique_lock guard(r.lock);
    ComponentDescription stored = d;
    // The mask has meaning only in a search, so stored descriptions, and those GetComponentInfo
    // returns, carry zero.
    stored.componentFlagsMask = 0;
    r.components.push_back(
        ComponentRecord{stored, entry, std::move(name), std::move(info), std::move(file)});
    return &r.components.back();
}

// Returns how many components were added, or an error code. The registry lock must not be held,
// since AddRegistration takes it for each entry.
long LoadComponentFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fnfErr;
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in others loaded later.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return internalComponentErr;
    auto entry = reinterpret_cast<VardoComponentEntryProc>(
        ::dlsym(library, kVardoComponentEntrySymbol));
    if (!entry) {
        ::dlclose(library);
        return internalComponentErr;
    }
    // The library stays loaded: its entry points are now referenced by the registry.
    long added = 0;
    // The table ends at the first entry with a zero componentType. An entry with a null entry
    // point is skipped and not counted, and the walk goes on.
    for (const VardoComponentRegistration* reg = entry(); reg && reg->description.componentType;
         ++reg) {
        if (AddRegistration(reg->description, reg->entryPoint, reg->name ? reg->name : "",
                            reg->info ? reg->info : "", path))
            ++added;
    }
    return added;
}

void ScanFolder(const std::string& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code, a folder that is missing or can't be opened gives an empty range
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".so")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // stable registration order
    Registry& r = TheRegistry();
    for (const auto& file : files) {
        std::string leaf = file.filename().string();
        {
            // The lock covers only the name check. It has to be released before LoadComponentFile,
            // because a shared_mutex can't be locked again by the thread that holds it.
            std::unique_lock guard(r.lock);
            // The first folder scanned wins: a later folder's file with the same leaf name is
            // passed over, even if the first one failed to load.
            if (!r.loadedFileNames.insert(leaf).second)
                continue;
        }
        LoadComponentFile(file.string());
    }
}

// Nothing called from inside this once-block may come back to BuildRegistry, as re-entering
// call_once on the same flag deadlocks. Code run here can register through VardoRegisterComponent,
// which doesn't build the registry, but not through RegisterComponent, which does.
void BuildRegistry() {
    std::call_once(TheRegistry().built, [] {
        // Built-ins are registered here rather than by static initialisers, which would run
        // only when their object file happens to be linked into the program.
        RegisterStandardCompressionComponent();
        RegisterImageDecompressorComponents();
        graphicsimport::RegisterImporters();
        graphicsexport::RegisterExporters();
        movieimport::RegisterImporterComponents();
        waveexport::RegisterWaveExporter();
        moovexport::RegisterMovieExporter();
        // VARDO_COMPONENT_FOLDERS (folders separated by ':') replaces the two folders: a
        // program can then be run, and tested, with its components elsewhere or without them.
        if (const char* folders = std::getenv("VARDO_COMPONENT_FOLDERS")) {
            std::string list = folders;
            for (size_t start = 0; start <= list.size();) {
                // The min turns "not found" into the end of the list. For "a::b" the ranges are
                // 0-1, 2-2 and 3-4: the empty middle one is skipped, then start becomes 5 and the
                // loop ends.
                const size_t end = std::min(list.find(':', start), list.size());
                if (end > start)
                    ScanFolder(list.substr(start, end - start));
                start = end + 1;
            }
            return;
        }
        ScanFolder(VARDO_BUILD_COMPONENT_DIR);
        ScanFolder(VARDO_INSTALLED_COMPONENT_DIR);
    });
}

// A zero type, subtype or manufacturer in the wanted description matches anything. Flags are
// compared only in the bits of its mask: with mask 6 and flags 2, a record with flags 3 matches (3
// & 6 is 2) and one with flags 7 does not (7 & 6 is 6).
bool Matches(const ComponentRecord& c, const ComponentDescription& want) {
    if (!c.registered)
        return false;
    const ComponentDescription& have = c.description;
    if (want.componentType && want.componentType != have.componentType)
        return false;
    if (want.componentSubType && want.componentSubType != have.componentSubType)
        return false;
    if (want.componentManufacturer && want.componentManufacturer != have.componentManufacturer)
        return false;
    return (have.componentFlags & want.componentFlagsMask) ==
           (want.componentFlags & want.componentFlagsMask);
}

// Writes a length byte and then the text, cut to the 255 bytes that byte can count: 300 characters
// give a 256-byte handle. If the resize fails, nothing is written and MemError holds the reason.
Handle PascalHandle(Handle h, const std::string& text) {
    size_t n = std::min<size_t>(text.size(), 255);
    SetHandleSize(h, Size(n + 1));
    if (MemError() == noErr) {
        (*h)[0] = char(n);
        std::memcpy(*h + 1, text.data(), n);
    }
    return h;
}

std::string FromPascalHandle(Handle h) {
    if (!h || GetHandleSize(h) < 1)
        return {};
    // The length byte is not relied on beyond the handle's real size: a 4-byte handle that claims
    // 10 characters yields 3.
    size_t n = std::min<size_t>(UInt8((*h)[0]), size_t(GetHandleSize(h) - 1));
    return std::string(*h + 1, n);
}

} // namespace

// Returns the next match after previous in registration order, or the first match when previous is
// null. Previous only marks a position and need not match, so a walk can continue from a record
// unregistered meanwhile. A pointer that isn't in the list ends the search.
Component FindNextComponent(Component previous, ComponentDescription* description) {
    if (!description)
        return nullptr;
    BuildRegistry();
    Registry& r = TheRegistry();
    std::shared_lock guard(r.lock);
    auto it = r.components.begin();
    if (previous) {
        it = std::find_if(r.components.begin(), r.components.end(),
                          [&](const ComponentRecord& c) { return &c == previous; });
        if (it == r.components.end())
            return nullptr;
        ++it;
    }
    for (; it != r.components.end(); ++it) {
        if (Matches(*it, *description))
            return &*it;
    }
    return nullptr;
}

// Only hides the record from searches. Instances already open keep working, and a second call for
// the same component returns invalidComponentID.
OSErr UnregisterComponent(Component component) {
    if (!component)
        return OSErr(invalidComponentID);
    BuildRegistry();
    Registry& r = TheRegistry();
    std::unique_lock guard(r.lock);
    if (!component->registered)
        return OSErr(invalidComponentID);
    component->registered = false;
    return noErr;
}

// Takes the lock afresh for each step, so registrations made by other threads during the count may
// be included. A null description counts as 0.
long CountComponents(ComponentDescription* description) {
    long count = 0;
    for (Component c = FindNextComponent(nullptr, description); c;
         c = FindNextComponent(c, description))
        ++count;
    return count;
}

OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name,
                       Handle info, Handle icon) {
    if (!component)
        return OSErr(invalidComponentID);
    if (description)
        *description = component->description;
    if (name)
        PascalHandle(name, component->name);
    if (info)
        PascalHandle(info, component->info);
    // No icon is kept for a component, so the caller's handle is emptied.
    if (icon)
        SetHandleSize(icon, 0);
    return MemError();
}

Component RegisterComponent(ComponentDescription* description, ComponentRoutineUPP entryPoint,
                            SInt16, Handle name, Handle info, Handle) {
    if (!description)
        return nullptr;
    BuildRegistry();
    return AddRegistration(*description, entryPoint, FromPascalHandle(name),
                           FromPascalHandle(info));
}

Component VardoRegisterComponent(const ComponentDescription& description,
                                 ComponentRoutineUPP entryPoint, const char* name,
                                 const char* info) {
    return AddRegistration(description, entryPoint, name ? name : "", info ? info : "");
}

// Returns the same count or error as LoadComponentFile. The leaf names kept for folder scans are
// neither consulted nor updated.
long VardoRegisterComponentFile(const char* path) {
    if (!path)
        return paramErr;
    BuildRegistry();
    return LoadComponentFile(path);
}

ComponentResult CallComponentDispatch(ComponentInstance instance, ComponentParameters* params) {
    if (!instance || !instance->component)
        return badComponentInstance;
    return instance->component->entryPoint(params, instance->storage);
}

OSErr OpenAComponent(Component component, ComponentInstance* instance) {
    if (!instance)
        return paramErr;
    *instance = nullptr;
    if (!component)
        return OSErr(invalidComponentID);
    auto* opened = new (std::nothrow) ComponentInstanceRecord{component, nullptr};
    if (!opened)
        return memFullErr;
    // The instance must exist before the open call, since the component's open routine receives it
    // and may attach storage to it.
    ComponentResult result = CallComponentSelector(opened, kComponentOpenSelect, opened);
    // Any result but noErr fails the open. The close call's own result is dropped so that the
    // caller sees why the open failed.
    if (result != noErr) {
        // Close frees whatever open managed to store.
        CallComponentSelector(opened, kComponentCloseSelect, opened);
        delete opened;
        return OSErr(result);
    }
    *instance = opened;
    return noErr;
}

ComponentInstance OpenComponent(Component component) {
    ComponentInstance instance = nullptr;
    OpenAComponent(component, &instance);
    return instance;
}

OSErr OpenADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance) {
    if (!instance)
        return paramErr;
    *instance = nullptr;
    // Manufacturer, flags and mask are zero, so the earliest registered component of this type and
    // subtype is taken.
    ComponentDescription d{type, subtype, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    if (!c)
        return OSErr(invalidComponentID);
    return OpenAComponent(c, instance);
}

ComponentInstance OpenDefaultComponent(OSType type, OSType subtype) {
    ComponentInstance instance = nullptr;
    OpenADefaultComponent(type, subtype, &instance);
    return instance;
}

OSErr CloseComponent(ComponentInstance instance) {
    if (!instance)
        return OSErr(badComponentInstance);
    ComponentResult result = CallComponentSelector(instance, kComponentCloseSelect, instance);
    // The instance is deleted even when the component's close routine reports an error, so the
    // caller must not use or close it again.
    delete instance;
    return OSErr(result);
}

long GetComponentVersion(ComponentInstance instance) {
    if (!instance)
        return 0;
    ComponentResult result = CallComponentSelector(instance, kComponentVersionSelect);
    // A component that doesn't answer the version selector counts as version 0; other errors pass
    // through unchanged.
    return result == badComponentSelector ? 0 : long(result);
}

long ComponentFunctionImplemented(ComponentInstance instance, SInt16 selector) {
    if (!instance)
        return 0;
    ComponentResult result = CallComponentSelector(instance, kComponentCanDoSelect, selector);
    // Other errors come through as they are, so test for a result above zero rather than for
    // nonzero.
    return result == badComponentSelector ? 0 : long(result);
}

void SetComponentInstanceStorage(ComponentInstance instance, Handle storage) {
    if (instance)
        instance->storage = storage;
}

Handle GetComponentInstanceStorage(ComponentInstance instance) {
    return instance ? instance->storage : nullptr;
}

Component GetComponentFromInstance(ComponentInstance instance) {
    return instance ? instance->component : nullptr;
}

ComponentResult CallComponentFunctionWithStorage(Handle storage, ComponentParameters* params,
                                                 ComponentFunctionUPP function) {
    if (!params || !function || !function->invoke)
        return badComponentSelector;
    // paramSize is in bytes and each parameter takes one intptr_t slot: with 8-byte slots, a
    // routine with three needs at least 24. More is accepted, less is refused before the routine
    // can read past the block.
    if (params->paramSize < function->slotCount * sizeof(intptr_t))
        return paramErr;
    return function->invoke(storage, params);
}

// Version and can-do are answered before the routines lookup, so that function need not know them.
// Open and close do go through it: with no routine for open the answer is badComponentSelector,
// which OpenAComponent takes as a failure.
ComponentResult vardo::DispatchComponentSelector(ComponentParameters* params, Handle storage,
                                                 ComponentFunctionUPP (*routines)(SInt16 selector),
                                                 ComponentResult version) {
    try {
        if (params->what == kComponentVersionSelect)
            return version;
        if (params->what == kComponentCanDoSelect) {
            if (params->paramSize < sizeof(intptr_t))
                return false;
            const SInt16 asked = SInt16(params->params[0]);
            return routines(asked) != nullptr || asked == kComponentCanDoSelect ||
                   asked == kComponentVersionSelect;
        }
        ComponentFunctionUPP routine = routines(params->what);
        if (!routine)
            return badComponentSelector;
        return CallComponentFunctionWithStorage(storage, params, routine);
    } catch (...) {
        return internalComponentErr;
    }
}

// Returns either a reference number or an error code in the same SInt16. Only components loaded
// from a shared object have a file to look beside.
SInt16 OpenComponentResFile(Component component) {
    if (!component)
        return SInt16(invalidComponentID);
    std::string file;
    {
        std::shared_lock guard(TheRegistry().lock);
        file = component->file;
    }
    if (file.empty())
        return SInt16(resFNotFound);
    // The resource file sits next to the library under the same name: /x/Foo.so gives /x/Foo.rsrc.
    const std::filesystem::path rsrc = std::filesystem::path(file).replace_extension(".rsrc");
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(rsrc.c_str()), &ref, nullptr) != noErr)
        return SInt16(fnfErr);
    SInt16 refNum = 0;
    // A positive error would look like a reference number to the caller, so it is replaced by
    // ioErr.
    if (OSErr err = FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &refNum))
        return err < 0 ? err : SInt16(ioErr);
    return refNum;
}

OSErr CloseComponentResFile(SInt16 refNum) {
    // Refuses zero and the negative error codes OpenComponentResFile can return.
    if (refNum <= 0)
        return paramErr;
    CloseResFile(refNum);
    return ResError();
}

// Component Manager: an in-process registry of components and the calling convention
// between a client and a component's entry point.
//
// A component is registered with a description {type, subtype, manufacturer, flags}, an
// entry point and name/info texts. Registrations come from three places, in this order:
//   1. built-in components of the layer (the standard image compression component, and
//      the decoders, graphics importers and exporters, movie importers and the WAVE exporter);
//   2. component shared objects in the build tree's component folder;
//   3. component shared objects in the installed lib/vardo/components folder
//      (a file name already loaded from an earlier folder is skipped).
// A component shared object exports the C function named by kVardoComponentEntrySymbol,
// which answers an array of VardoComponentRegistration records ended by one whose type is 0.
//
// Calling convention (Linux form of the parameter block): the block holds the selector and
// pointer-sized parameter slots in the routine's order. Clients call selectors with
// CallComponentSelector(instance, what, args...); component dispatchers forward to typed
// routines with CallComponentFunctionWithStorage(storage, params, ComponentFunction<&Routine>()).
// Every call runs synchronously on the caller's thread.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "toolbox/MacErrors.h"
#include "toolbox/MacTypes.h"

typedef SInt32 ComponentResult;

// No registration answers the description or the Component is not a registration.
inline constexpr OSErr invalidComponentID = -3000;

struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

struct ComponentRecord;
struct ComponentInstanceRecord;
typedef ComponentRecord* Component;
typedef ComponentInstanceRecord* ComponentInstance;

enum { kComponentMaxParameterSlots = 12 };

struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize;  // bytes of parameters: slots used x sizeof(intptr_t)
    SInt16 what;
    intptr_t params[kComponentMaxParameterSlots];
};

typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* params, Handle storage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

// Standard selectors.
enum {
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentCanDoSelect = -3,
    kComponentVersionSelect = -4,
    kComponentRegisterSelect = -5,
    kComponentTargetSelect = -6,
};

// Flags searched with a mask.
enum {
    canMovieImportFiles = 1 << 1,
    movieImportSubTypeIsFileExtension = 1 << 12,
    movieExportHasConfigDialog = 1 << 5,
};

// Registration record exported by a component shared object.
struct VardoComponentRegistration {
    ComponentDescription description;  // mask ignored
    ComponentRoutineUPP entryPoint;
    const char* name;                  // may be null
    const char* info;                  // may be null
};
typedef const VardoComponentRegistration* (*VardoComponentEntryProc)();
inline constexpr const char kVardoComponentEntrySymbol[] = "VardoComponentRegistrations";

// --- registry ---------------------------------------------------------------------------
Component FindNextComponent(Component previous, ComponentDescription* description);
long CountComponents(ComponentDescription* description);
OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name,
                       Handle info, Handle icon);
// Registers a component (global registration; 'global' is accepted and ignored). The name
// and info handles hold Pascal strings and are copied; all may be null. Answers the new
// registration or null.
Component RegisterComponent(ComponentDescription* description, ComponentRoutineUPP entryPoint,
                            SInt16 global, Handle name, Handle info, Handle icon);
// Takes a registration out of the searches; instances already open keep working.
OSErr UnregisterComponent(Component component);
// The same with C strings, for the layer's own built-in components.
Component VardoRegisterComponent(const ComponentDescription& description,
                                 ComponentRoutineUPP entryPoint, const char* name,
                                 const char* info);
// Loads one component shared object and registers what it exports; answers the number of
// registrations added, or a negative OS error (-43 missing file, -2070 not a component).
long VardoRegisterComponentFile(const char* path);


// --- instances --------------------------------------------------------------------------
ComponentInstance OpenComponent(Component component);
OSErr OpenAComponent(Component component, ComponentInstance* instance);
ComponentInstance OpenDefaultComponent(OSType type, OSType subtype);
OSErr OpenADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance);
OSErr CloseComponent(ComponentInstance instance);
long GetComponentVersion(ComponentInstance instance);
long ComponentFunctionImplemented(ComponentInstance instance, SInt16 selector);
void SetComponentInstanceStorage(ComponentInstance instance, Handle storage);
Handle GetComponentInstanceStorage(ComponentInstance instance);
Component GetComponentFromInstance(ComponentInstance instance);

// The resources delivered with a component shared object: the .rsrc file beside it (its
// resource text compiled at build time), opened read-only and made the current resource file.
// Answers the reference number, or a negative error (no such file, or a component that did
// not come from a shared object). Close it with CloseComponentResFile, which makes the file
// opened before it current again.
SInt16 OpenComponentResFile(Component component);
OSErr CloseComponentResFile(SInt16 refNum);

// Calls the instance's entry point with a prepared parameter block.
ComponentResult CallComponentDispatch(ComponentInstance instance, ComponentParameters* params);

namespace vardo::component_detail {
template <typename T>
intptr_t ToSlot(T value) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return reinterpret_cast<intptr_t>(value);
    else
        return static_cast<intptr_t>(value);
}
template <typename T>
T FromSlot(intptr_t slot) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(slot);
    else
        return static_cast<T>(slot);
}
} // namespace vardo::component_detail

// Client side: packs the arguments into slots and calls the instance's selector.
template <typename... Args>
ComponentResult CallComponentSelector(ComponentInstance instance, SInt16 what, Args... args) {
    static_assert(sizeof...(Args) <= kComponentMaxParameterSlots);
    ComponentParameters params{};
    params.what = what;
    params.paramSize = UInt8(sizeof...(Args) * sizeof(intptr_t));
    int i = 0;
    ((params.params[i++] = vardo::component_detail::ToSlot(args)), ...);
    (void)i;
    return CallComponentDispatch(instance, &params);
}

// Component side: one descriptor per routine, generated from the routine's own signature, so
// the routine is called with its exact parameter types (storage first, then the slots).
struct ComponentFunctionRecord {
    ComponentResult (*invoke)(Handle storage, const ComponentParameters* params);
    UInt8 slotCount;
};
typedef const ComponentFunctionRecord* ComponentFunctionUPP;

namespace vardo::component_detail {
template <auto Routine, typename R, typename Storage, typename... Args, size_t... I>
ComponentResult InvokeRoutine(Handle storage, const ComponentParameters* p,
                              std::index_sequence<I...>) {
    return ComponentResult(Routine(reinterpret_cast<Storage>(storage),
                                   FromSlot<Args>(p->params[I])...));
}
template <auto Routine, typename F>
struct RoutineTraits;
template <auto Routine, typename R, typename Storage, typename... Args>
struct RoutineTraits<Routine, R (*)(Storage, Args...)> {
    static ComponentResult Invoke(Handle storage, const ComponentParameters* p) {
        return InvokeRoutine<Routine, R, Storage, Args...>(storage, p,
                                                           std::index_sequence_for<Args...>{});
    }
    static constexpr UInt8 kSlots = UInt8(sizeof...(Args));
};
} // namespace vardo::component_detail

template <auto Routine>
ComponentFunctionUPP ComponentFunction() {
    using Traits = vardo::component_detail::RoutineTraits<Routine, decltype(Routine)>;
    static constexpr ComponentFunctionRecord record{&Traits::Invoke, Traits::kSlots};
    return &record;
}

// Calls the routine with the storage first and the block's slots after. A block carrying
// fewer parameters than the routine takes answers paramErr instead of reading stale slots.
ComponentResult CallComponentFunctionWithStorage(Handle storage, ComponentParameters* params,
                                                 ComponentFunctionUPP function);

namespace vardo {
// The entry point of a component whose selectors are all typed routines: version and can-do
// are answered here (can-do is true for every selector `routines` knows, and for those two),
// every other selector goes to its routine, an unknown one answers badComponentSelector, and
// nothing thrown crosses the entry point (internalComponentErr).
ComponentResult DispatchComponentSelector(ComponentParameters* params, Handle storage,
                                          ComponentFunctionUPP (*routines)(SInt16 selector),
                                          ComponentResult version);
} // namespace vardo

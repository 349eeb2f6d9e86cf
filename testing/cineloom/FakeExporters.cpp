/*
 * Registers movie-export components whose behaviour is read from FakeExporter records held by the
 * tests. A component call arrives at Entry, which answers the version itself and sends other
 * selectors through Routine to a handler; the handler goes from instance to component to record by
 * way of the Fakes map. Handlers also write what they receive into the record, so a test fills it
 * in before the engine runs and inspects it afterwards. A record has to stay alive from
 * RegisterFake to UnregisterFake, because the map holds only its address. SettingsBuilder makes
 * the containers that such records and tests use as settings.
 */
#include "testing/cineloom/FakeExporters.h"

#include "quicktime/DataRef.h"
#include "quicktime/MovieExport.h"
#include "toolbox/Endian.h"

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "files/FileBridge.h"

namespace {

std::map<Component, FakeExporter*>& Fakes() {
    static std::map<Component, FakeExporter*> fakes;
    return fakes;
}

// Instances are looked up by their component, so all instances of one component share one record.
// The result is null when the component is not in the map.
FakeExporter* FakeOf(ComponentInstance self) {
    auto it = Fakes().find(GetComponentFromInstance(self));
    return it == Fakes().end() ? nullptr : it->second;
}

// Copies the whole container from its root. Null gives null, so settings that were never set stay
// unset.
QTAtomContainer Copy(QTAtomContainer c) {
    QTAtomContainer out = nullptr;
    if (c)
        QTCopyAtom(c, kParentAtomIsContainer, &out);
    return out;
}

// The slot takes ownership of `with`, which is why the handlers pass a fresh copy or null. The old
// container is disposed first, so `with` must not be the one already in the slot.
void Replace(QTAtomContainer* slot, QTAtomContainer with) {
    if (*slot)
        QTDisposeAtomContainer(*slot);
    *slot = with;
}

// The storage handle is the instance itself, so each routine finds its fake.
using Self = ComponentInstance;

ComponentResult Open(Handle, ComponentInstance self) {
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(self));
    return noErr;
}
ComponentResult Close(Handle, ComponentInstance) { return noErr; }
ComponentResult GetSettings(Handle s, QTAtomContainer* out) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    *out = Copy(f->settings);
    // With no settings in the record the caller gets a new empty container, so it has one to
    // dispose in either case.
    if (!*out)
        QTNewAtomContainer(out);
    return noErr;
}
ComponentResult SetSettings(Handle s, QTAtomContainer in) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    // Stores a copy, because the container passed in remains the caller's. The counter rises on
    // each call, even when the settings are the same as before.
    Replace(&f->settings, Copy(in));
    ++f->settingsApplied;
    return noErr;
}
ComponentResult Creator(Handle s, OSType* out) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    // A creator of 0 makes the component answer as if it did not implement this selector.
    if (!f->creator)
        return badComponentSelector;
    *out = f->creator;
    return noErr;
}
ComponentResult Extension(Handle s, OSType* out) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    *out = f->extension;
    return noErr;
}
ComponentResult Dialog(Handle s, Movie, Track, TimeValue, TimeValue, Boolean* cancelled) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    // The snapshot is taken before the settings can be rewritten, so it shows what the dialog was
    // opened with. Cancelling is reported only through the flag, with noErr as the result, and
    // leaves the settings alone.
    Replace(&f->settingsSeenByDialog, Copy(f->settings));
    *cancelled = f->dialogCancels;
    if (!f->dialogCancels && f->dialogSettings)
        Replace(&f->settings, Copy(f->dialogSettings));
    return noErr;
}
ComponentResult SetProgress(Handle s, MovieProgressUPP proc, long refCon) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    f->progress = proc;
    f->progressRefCon = refCon;
    return noErr;
}
ComponentResult ToFile(Handle s, const FSSpec* file, Movie movie, Track, TimeValue, TimeValue) {
    FakeExporter* f = FakeOf(reinterpret_cast<Self>(s));
    // Counted on entry, so exports that are stopped or fail count too.
    ++f->exports;
    if (f->progress) {
        if (OSErr err = f->progress(movie, movieProgressOpen, 0, 0, f->progressRefCon))
            return err;
        // Progress is a 16.16 fraction: 0x8000 is one half and 0x10000 at the close is the whole.
        // A nonzero answer to this call or to the open call ends the export with that code before
        // a file is written.
        if (OSErr err = f->progress(movie, movieProgressUpdatePercent, 0, 0x8000,
                                    f->progressRefCon))
            return err;
    }
    // A failed source read ends here, with no file written and no closing progress call.
    if (!f->unreadSource.empty())
        return vardo::qt::dataref::NoteFailedRead(f->exportResult, f->unreadSource);
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(file, &path))
        return err;
    // The payload is written whatever exportResult says, so an export that reports an error can
    // still leave a file.
    std::ofstream(path, std::ios::binary) << f->payload;
    if (f->progress)
        f->progress(movie, movieProgressClose, 0, 0x10000, f->progressRefCon);
    return f->exportResult;
}

ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&Open>();
    case kComponentCloseSelect: return ComponentFunction<&Close>();
    case kMovieExportGetSettingsAsAtomContainerSelect: return ComponentFunction<&GetSettings>();
    case kMovieExportSetSettingsFromAtomContainerSelect: return ComponentFunction<&SetSettings>();
    case kMovieExportGetCreatorTypeSelect: return ComponentFunction<&Creator>();
    case kMovieExportGetFileNameExtensionSelect: return ComponentFunction<&Extension>();
    case kMovieExportDoUserDialogSelect: return ComponentFunction<&Dialog>();
    case kMovieExportSetProgressProcSelect: return ComponentFunction<&SetProgress>();
    case kMovieExportToFileSelect: return ComponentFunction<&ToFile>();
    default: return nullptr;
    }
}

ComponentResult Entry(ComponentParameters* params, Handle storage) {
    // Answered here because Routine has no case for the version selector.
    if (params->what == kComponentVersionSelect) {
        FakeExporter* f = FakeOf(reinterpret_cast<Self>(storage));
        return f ? ComponentResult(f->version) : 0;
    }
    return vardo::DispatchComponentSelector(params, storage, &Routine, 0);
}

} // namespace

void ReplaceContainer(QTAtomContainer* slot, QTAtomContainer with) {
    Replace(slot, with);
}

void RegisterFake(FakeExporter* fake, bool withDialog) {
    // Works on a copy, so the flags set for registration do not change the record's own
    // description.
    ComponentDescription d = fake->description;
    d.componentFlags = withDialog ? movieExportHasConfigDialog : 0;
    d.componentFlagsMask = 0;
    fake->registration = RegisterComponent(&d, &Entry, 0, nullptr, nullptr, nullptr);
    Fakes()[fake->registration] = fake;
}

void UnregisterFake(FakeExporter* fake) {
    // A second call returns here, since the first one cleared the registration.
    if (!fake->registration)
        return;
    UnregisterComponent(fake->registration);
    Fakes().erase(fake->registration);
    fake->registration = nullptr;
    Replace(&fake->settings, nullptr);
    Replace(&fake->dialogSettings, nullptr);
    Replace(&fake->settingsSeenByDialog, nullptr);
}

SettingsBuilder::SettingsBuilder() {
    QTNewAtomContainer(&container);
}

SettingsBuilder::~SettingsBuilder() {
    QTDisposeAtomContainer(container);
}

namespace {
// Finds the parent atom with ID 1 or creates it on first use, so repeated Video calls gather under
// one 'vide' atom and Sound calls under one 'soun' atom.
QTAtom Parent(QTAtomContainer c, OSType type) {
    QTAtom a = QTFindChildByID(c, kParentAtomIsContainer, type, 1, nullptr);
    if (!a)
        QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 0, nullptr, &a);
    return a;
}
} // namespace

SettingsBuilder& SettingsBuilder::Video(OSType atom, const void* data, long size) {
    QTInsertChild(container, Parent(container, 'vide'), atom, 1, 0, size, data, nullptr);
    return *this;
}
SettingsBuilder& SettingsBuilder::Sound(OSType atom, const void* data, long size) {
    QTInsertChild(container, Parent(container, 'soun'), atom, 1, 0, size, data, nullptr);
    return *this;
}
SettingsBuilder& SettingsBuilder::VideoLong(OSType atom, UInt32 value) {
    UInt8 b[4];
    endian::WriteBE32(b, value);
    return Video(atom, b, 4);
}
SettingsBuilder& SettingsBuilder::SoundLong(OSType atom, UInt32 value) {
    UInt8 b[4];
    endian::WriteBE32(b, value);
    return Sound(atom, b, 4);
}
SettingsBuilder& SettingsBuilder::SoundShort(OSType atom, UInt16 value) {
    // Big-endian like the long values: 0x1234 is stored as 0x12, 0x34.
    UInt8 b[2] = {UInt8(value >> 8), UInt8(value)};
    return Sound(atom, b, 2);
}
SettingsBuilder& SettingsBuilder::Spatial(OSType codec) {
    // The codec fills the first four of the 14 bytes; the rest stay zero.
    UInt8 b[14] = {};
    endian::WriteBE32(b, codec);
    return Video('sptl', b, 14);
}
SettingsBuilder& SettingsBuilder::Temporal(Fixed rate) {
    UInt8 b[12] = {};
    // The rate goes at offset 4 as a 16.16 number: 15 frames a second is 0x000F0000, so bytes 4 to
    // 7 are 0, 15, 0, 0.
    endian::WriteBE32(b + 4, UInt32(rate));
    return Video('tprl', b, 12);
}
QTAtomContainer SettingsBuilder::Make() const {
    // The copy outlives the builder, whose destructor disposes its own container.
    return Copy(container);
}

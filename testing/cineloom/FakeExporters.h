// Movie-export components made by the tests: each keeps its settings container and what the
// engine did to it in a FakeExporter record that outlives its instances, so a test can read
// back the settings an export applied.
#pragma once

#include "quicktime/AtomContainer.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"

#include <string>

struct FakeExporter {
    ComponentDescription description{};
    long version = 0x00010000;
    OSType creator = 0;
    OSType extension = 0;
    QTAtomContainer settings = nullptr;  // what the component reports and last received
    int settingsApplied = 0;
    // The settings dialog: cancel, or rewrite the settings with `dialogSettings`.
    bool dialogCancels = false;
    QTAtomContainer dialogSettings = nullptr;
    QTAtomContainer settingsSeenByDialog = nullptr;
    // The export: a small file with `payload`, answering `exportResult`.
    std::string payload = "exported";
    OSErr exportResult = noErr;
    // A source whose samples the export fails to read (with exportResult), as the movie
    // toolbox notes it; empty for a failure of the component's own.
    std::string unreadSource;
    int exports = 0;
    MovieProgressUPP progress = nullptr;
    long progressRefCon = 0;

    Component registration = nullptr;
};

// Disposes what the slot holds and puts `with` there.
void ReplaceContainer(QTAtomContainer* slot, QTAtomContainer with);

// Registers the fake (flags 0x20 when withDialog); Unregister takes it out of the searches
// and frees its containers.
void RegisterFake(FakeExporter* fake, bool withDialog = false);
void UnregisterFake(FakeExporter* fake);

// Settings containers in the published layout.
struct SettingsBuilder {
    SettingsBuilder();
    ~SettingsBuilder();
    SettingsBuilder& Video(OSType atom, const void* data, long size);
    SettingsBuilder& Sound(OSType atom, const void* data, long size);
    SettingsBuilder& VideoLong(OSType atom, UInt32 value);
    SettingsBuilder& SoundLong(OSType atom, UInt32 value);
    SettingsBuilder& SoundShort(OSType atom, UInt16 value);
    SettingsBuilder& Spatial(OSType codec);
    SettingsBuilder& Temporal(Fixed rate);
    // A copy the caller owns.
    QTAtomContainer Make() const;

    QTAtomContainer container = nullptr;
    QTAtom video = 0;
    QTAtom sound = 0;
};

// The link of a movie program to the photo library ('Lumb'): Init installs the program's
// open-documents handler, Notify hands the library aliases of new files.
#pragma once

#include "appleevents/AppleEvents.h"
#include "files/Files.h"

class MainWindow;

inline constexpr OSType kLumbraSignature = 'Lumb';

// Each program supplies its own handler (bound by name when it is linked); it gets the Lumbra
// object as its reference value.
OSErr OpenDocumentsAppleEventHandler(const AEDesc* event, AEDesc* reply, long refcon);

class Lumbra {
public:
    explicit Lumbra(MainWindow* window) : fMainWindow(window) {}
    virtual ~Lumbra();
    Lumbra(const Lumbra&) = delete;
    Lumbra& operator=(const Lumbra&) = delete;

    // Throws the install status.
    virtual void Init();
    // One 'aevt'/'odoc' of minimal aliases, in order, sent without waiting; the send's result is
    // ignored (the library may not run). Failures while building are thrown; nothing is sent.
    void Notify(const FSRef* files, long count) const;

    MainWindow* fMainWindow;
    AEEventHandlerUPP fOpenDocumentsUPP = nullptr;
};

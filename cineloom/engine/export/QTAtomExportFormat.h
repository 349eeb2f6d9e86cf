// A movie-export component's settings in summary, and the reader that takes them from the
// component's settings container. The readers never fail: what a container lacks (or holds
// shorter than its record) keeps the field's start value.
#pragma once

#include "quicktime/AtomContainer.h"
#include "toolbox/MacTypes.h"

struct MVModelAtomExportFormat {
    OSType videoCodec = 0;
    SInt32 width = 0;
    SInt32 height = 0;
    Fixed frameRate = 0;
    SInt32 videoDataRate = 0;        // bits per second; 0 when not limited
    UInt8 keepAspectRatio = true;
    OSType soundFormat = 0;
    SInt32 sampleRate = 0;           // whole Hz
    SInt32 sampleSize = 0;           // bits
    SInt32 channels = 0;
    SInt32 soundDataRate = 0;        // bits per second
    OSType fileNameExtension = 0;
    SInt32 componentVersion = 0;
};

class QTAtomExportFormat {
public:
    QTAtomExportFormat() = default;
    QTAtomExportFormat(const QTAtomExportFormat&) = delete;
    QTAtomExportFormat& operator=(const QTAtomExportFormat&) = delete;
    virtual ~QTAtomExportFormat();

    // Keeps a private copy of the whole container (null: holds nothing).
    void SetFormat(QTAtomContainer container);
    // A new copy the caller disposes of, or null.
    QTAtomContainer GetFormat() const;

    // The standard-compression atoms.
    MVModelAtomExportFormat GetExportFormat();
    // The motion-JPEG AVI component's: always 'dmb1' when a container is held.
    MVModelAtomExportFormat GetClipwrightFormat();
    MVModelAtomExportFormat GetVardoMPEG4ASFFormat();
    MVModelAtomExportFormat GetVardoMPEG2PSFormat();

    // Writes the format's width and height into *settings (not into the held copy).
    void SetExportFormat(MVModelAtomExportFormat format, QTAtomContainer* settings);

    // Copies at most size bytes of the child {type, id} of parent; bytes past a shorter atom
    // read as zero. -50 for no container or no such atom.
    OSErr GetAtomParamData(QTAtomContainer container, QTAtom parent, QTAtomType type,
                           QTAtomID id, short* index, long size, void* data);

private:
    // The atom's bytes when it holds at least `size`; false leaves `data` alone.
    bool ReadRecord(QTAtom parent, QTAtomType type, long size, void* data);

    QTAtomContainer fContainer = nullptr;
};

// Builders of the component's default settings container and a typed reader over it.
#pragma once

#include "clipwright/client/ClipwrightSettingsFormat.h"
#include "quicktime/AtomContainer.h"

namespace clipwright {

inline constexpr char kDefaultISFT[] = "ClipwrightExporter1.4.0";

// A new container holding the defaults, or null when any step fails.
QTAtomContainer CreateDefaultAtom();

OSErr addOpenDMLAVISettings(QTAtomContainer c, long width, long height, UInt32 scale,
                            UInt32 rate, short channels, UInt32 sampleRate, short bitsPerSample,
                            long isftLength, const char* isft, bool junk);
OSErr addMotionJPEGSettings(QTAtomContainer c, UInt16 marker);
OSErr addVideoSettings(QTAtomContainer c, UInt32 spatialQuality, Fixed frameRate, Fixed width,
                       Fixed height);
OSErr addSoundSettings(QTAtomContainer c, OSType format, UnsignedFixed sampleRate, short bits,
                       short channels);

// Spatial settings as stored in 'sptl' and temporal ones in 'tprl' (host order here).
struct SpatialSettings {
    OSType codecType;
    UInt32 codec;
    SInt16 depth;
    UInt32 spatialQuality;
};
struct TemporalSettings {
    UInt32 temporalQuality;
    Fixed frameRate;
    UInt32 keyFrameRate;
};

// Reads a container it does not own. Every getter answers 0, -50 (missing parent or child,
// or a child of the wrong size; the destination is then unchanged) or the copy's error.
class COpenDMLAtom {
public:
    void initialize(QTAtomContainer settings) { fSettings = settings; }
    QTAtomContainer container() const { return fSettings; }

    OSErr getAVIH(MainAVIHeader* h) const;
    OSErr getVStH(MiniAVIStreamHeader* h) const;
    OSErr getVStF(tagBITMAPINFOHEADER* h) const;
    OSErr getAStH(MiniAVIStreamHeader* h) const;
    OSErr getAStF(pcmwaveformat_tag* h) const;
    // Resizes the caller's handle to the text and copies it; *length is its byte count.
    OSErr getISFT(long* length, Handle buffer) const;
    OSErr getJUNK(UInt8* flag) const;
    OSErr getDHT(UInt16* marker) const;
    OSErr getsptl(SpatialSettings* s) const;
    OSErr gettprl(TemporalSettings* t) const;
    OSErr getfiel(UInt8* fields) const;
    OSErr getwdth(Fixed* w) const;
    OSErr gethegt(Fixed* h) const;
    // Always 0; an absent or unreadable atom yields 0.
    OSErr getKpAR(UInt8* keep) const;
    OSErr getssct(OSType* format) const;
    OSErr getssrt(UnsignedFixed* rate) const;
    OSErr getssss(SInt16* bits) const;
    OSErr getsscc(SInt16* channels) const;

    OSErr getTargetData(OSType parent, OSType child, void* data, long size) const {
        return ReadSettingsAtom(fSettings, parent, child, data, size);
    }

private:
    QTAtomContainer fSettings = nullptr;
};

} // namespace clipwright

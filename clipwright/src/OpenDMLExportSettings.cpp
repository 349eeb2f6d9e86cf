#include "clipwright/src/OpenDMLExportSettings.h"

#include <cstring>

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

bool IsAllowedSide(long side) {
    for (long s : {120, 160, 240, 320, 480, 640, 768, 1024})
        if (s == side)
            return true;
    return false;
}

bool IsAllowedRate(Fixed rate) {
    for (Fixed r : {kRate10, kRate12_5, kRate14_985, kRate15, kRate20, kRate30, kRate59_94})
        if (r == rate)
            return true;
    return false;
}

void FourCC(char* dst, const char* text) { std::memcpy(dst, text, 4); }

OSErr InsertLeaf(QTAtomContainer c, QTAtom parent, OSType type, long size, const void* data) {
    return QTInsertChild(c, parent, QTAtomType(type), 0, 0, size, data, nullptr);
}

OSErr InsertParent(QTAtomContainer c, OSType type, QTAtom* parent) {
    return QTInsertChild(c, kParentAtomIsContainer, QTAtomType(type), 0, 0, 0, nullptr, parent);
}

OSErr InsertBE32(QTAtomContainer c, QTAtom parent, OSType type, UInt32 value) {
    UInt8 b[4];
    endian::WriteBE32(b, value);
    return InsertLeaf(c, parent, type, 4, b);
}

OSErr InsertBE16(QTAtomContainer c, QTAtom parent, OSType type, UInt16 value) {
    UInt8 b[2];
    endian::WriteBE16(b, value);
    return InsertLeaf(c, parent, type, 2, b);
}

} // namespace

OSErr addOpenDMLAVISettings(QTAtomContainer c, long width, long height, UInt32 scale,
                            UInt32 rate, short channels, UInt32 sampleRate, short bitsPerSample,
                            long isftLength, const char* isft, bool junk) {
    if (!c || !IsAllowedSide(width) || !IsAllowedSide(height) ||
        !IsAllowedFrameSize(width, height) || (channels != 1 && channels != 2) ||
        !IsAllowedSound(bitsPerSample, sampleRate, channels) || rate == 0 || scale == 0 ||
        isftLength < 0 || (isftLength > 0 && !isft))
        return paramErr;
    const UInt32 bytesPerSample = UInt32(bitsPerSample / 8);

    MainAVIHeader avih{};
    avih.dwMicroSecPerFrame = UInt32(UInt64(scale) * 1000000 / rate);
    avih.dwFlags = 0x00010010;
    avih.dwStreams = 2;
    avih.dwWidth = UInt32(width);
    avih.dwHeight = UInt32(height);

    MiniAVIStreamHeader vsth{};
    FourCC(vsth.fccType, "vids");
    FourCC(vsth.fccHandler, "mjpg");
    vsth.dwScale = scale;
    vsth.dwRate = rate;
    vsth.dwQuality = 10000;
    vsth.rcFrame[2] = SInt16(width);
    vsth.rcFrame[3] = SInt16(height);

    tagBITMAPINFOHEADER vstf{};
    vstf.biSize = 40;
    vstf.biWidth = SInt32(width);
    vstf.biHeight = SInt32(height);
    vstf.biPlanes = 1;
    vstf.biBitCount = 24;
    FourCC(vstf.biCompression, "MJPG");
    vstf.biSizeImage = UInt32(((width * 3 + 3) & ~3L) * height);

    MiniAVIStreamHeader asth{};
    FourCC(asth.fccType, "auds");
    asth.dwScale = bytesPerSample;
    asth.dwRate = sampleRate * bytesPerSample;
    asth.dwSuggestedBufferSize = sampleRate * bytesPerSample;
    asth.dwQuality = 10000;
    asth.dwSampleSize = bytesPerSample;

    pcmwaveformat_tag astf{};
    astf.wFormatTag = 1;
    astf.nChannels = UInt16(channels);
    astf.nSamplesPerSec = sampleRate;
    astf.nAvgBytesPerSec = sampleRate * bytesPerSample * UInt32(channels);
    astf.nBlockAlign = UInt16(bytesPerSample * UInt32(channels));
    astf.wBitsPerSample = UInt16(bitsPerSample);

    const UInt8 junkFlag = junk ? 1 : 0;
    QTAtom odml = 0;
    OSErr err = InsertParent(c, kODMLAtom, &odml);
    if (!err) err = InsertLeaf(c, odml, kAVIHAtom, sizeof avih, &avih);
    if (!err) err = InsertLeaf(c, odml, kVStHAtom, sizeof vsth, &vsth);
    if (!err) err = InsertLeaf(c, odml, kVStFAtom, sizeof vstf, &vstf);
    if (!err) err = InsertLeaf(c, odml, kAStHAtom, sizeof asth, &asth);
    if (!err) err = InsertLeaf(c, odml, kAStFAtom, sizeof astf, &astf);
    if (!err) err = InsertLeaf(c, odml, kISFTAtom, isftLength, isft);
    if (!err) err = InsertLeaf(c, odml, kJUNKAtom, 1, &junkFlag);
    return err;
}

OSErr addMotionJPEGSettings(QTAtomContainer c, UInt16 marker) {
    if (!c || (marker != kDHTMarkerAPP2 && marker != kDHTMarkerDHT))
        return paramErr;
    QTAtom mjpg = 0;
    OSErr err = InsertParent(c, kMJPGAtom, &mjpg);
    if (!err) err = InsertBE16(c, mjpg, kDHTAtom, marker);
    return err;
}

OSErr addVideoSettings(QTAtomContainer c, UInt32 spatialQuality, Fixed frameRate, Fixed width,
                       Fixed height) {
    if (!c || !IsAllowedRate(frameRate) || (width & 0xFFFF) || (height & 0xFFFF) ||
        !IsAllowedSide(width >> 16) || !IsAllowedSide(height >> 16) ||
        !IsAllowedFrameSize(width >> 16, height >> 16))
        return paramErr;
    UInt8 sptl[14];
    endian::WriteBE32(sptl, 'mjpa');
    endian::WriteBE32(sptl + 4, 0);
    endian::WriteBE16(sptl + 8, 24);
    endian::WriteBE32(sptl + 10, spatialQuality);
    UInt8 tprl[12] = {};
    endian::WriteBE32(tprl + 4, UInt32(frameRate));

    QTAtomContainer cdec = nullptr;
    OSErr err = QTNewAtomContainer(&cdec);
    const UInt8 fields = 1;
    if (!err) err = InsertLeaf(cdec, kParentAtomIsContainer, kFielAtom, 1, &fields);
    QTAtom vide = 0;
    if (!err) err = InsertParent(c, kVideAtom, &vide);
    if (!err) err = InsertLeaf(c, vide, kSptlAtom, sizeof sptl, sptl);
    if (!err) err = InsertLeaf(c, vide, kTprlAtom, sizeof tprl, tprl);
    if (!err) {
        QTLockContainer(cdec);
        err = InsertLeaf(c, vide, kCdecAtom, GetHandleSize(cdec), *cdec);
        QTUnlockContainer(cdec);
    }
    if (!err) err = InsertBE32(c, vide, kWdthAtom, UInt32(width));
    if (!err) err = InsertBE32(c, vide, kHegtAtom, UInt32(height));
    if (cdec)
        QTDisposeAtomContainer(cdec);
    return err;
}

OSErr addSoundSettings(QTAtomContainer c, OSType format, UnsignedFixed sampleRate, short bits,
                       short channels) {
    const UInt32 rate = sampleRate >> 16;
    if (!c || (sampleRate & 0xFFFF) || !IsAllowedSound(bits, rate, channels) ||
        (format == 'raw ' && bits != 8) || (format == 'sowt' && bits != 16) ||
        (format != 'raw ' && format != 'sowt'))
        return paramErr;
    QTAtom soun = 0;
    OSErr err = InsertParent(c, kSounAtom, &soun);
    if (!err) err = InsertBE32(c, soun, kSsctAtom, format);
    if (!err) err = InsertBE32(c, soun, kSsrtAtom, sampleRate);
    if (!err) err = InsertBE16(c, soun, kSsssAtom, UInt16(bits));
    if (!err) err = InsertBE16(c, soun, kSsccAtom, UInt16(channels));
    return err;
}

QTAtomContainer CreateDefaultAtom() {
    QTAtomContainer c = nullptr;
    if (QTNewAtomContainer(&c))
        return nullptr;
    OSErr err = addOpenDMLAVISettings(c, 320, 240, 66666, 1000000, 1, 22050, 16,
                                      long(sizeof kDefaultISFT - 1), kDefaultISFT, true);
    if (!err) err = addMotionJPEGSettings(c, kDHTMarkerAPP2);
    if (!err) err = addVideoSettings(c, 0x200, kRate15, 320 << 16, 240 << 16);
    if (!err) err = addSoundSettings(c, 'sowt', 22050u << 16, 16, 1);
    if (err) {
        QTDisposeAtomContainer(c);
        return nullptr;
    }
    return c;
}

// --- reader ---------------------------------------------------------------------------

OSErr COpenDMLAtom::getAVIH(MainAVIHeader* h) const {
    return getTargetData(kODMLAtom, kAVIHAtom, h, sizeof *h);
}
OSErr COpenDMLAtom::getVStH(MiniAVIStreamHeader* h) const {
    return getTargetData(kODMLAtom, kVStHAtom, h, sizeof *h);
}
OSErr COpenDMLAtom::getVStF(tagBITMAPINFOHEADER* h) const {
    return getTargetData(kODMLAtom, kVStFAtom, h, sizeof *h);
}
OSErr COpenDMLAtom::getAStH(MiniAVIStreamHeader* h) const {
    return getTargetData(kODMLAtom, kAStHAtom, h, sizeof *h);
}
OSErr COpenDMLAtom::getAStF(pcmwaveformat_tag* h) const {
    return getTargetData(kODMLAtom, kAStFAtom, h, sizeof *h);
}

OSErr COpenDMLAtom::getISFT(long* length, Handle buffer) const {
    if (!length || !buffer || !fSettings)
        return paramErr;
    QTAtom odml = QTFindChildByID(fSettings, kParentAtomIsContainer, kODMLAtom, 1, nullptr);
    QTAtom isft = odml ? QTFindChildByID(fSettings, odml, kISFTAtom, 1, nullptr) : 0;
    if (!isft)
        return paramErr;
    if (OSErr err = QTCopyAtomDataToHandle(fSettings, isft, buffer))
        return err;
    *length = GetHandleSize(buffer);
    return noErr;
}

OSErr COpenDMLAtom::getJUNK(UInt8* flag) const {
    return getTargetData(kODMLAtom, kJUNKAtom, flag, 1);
}

OSErr COpenDMLAtom::getDHT(UInt16* marker) const {
    UInt8 b[2];
    OSErr err = getTargetData(kMJPGAtom, kDHTAtom, b, 2);
    if (!err)
        *marker = endian::ReadBE16(b);
    return err;
}

OSErr COpenDMLAtom::getsptl(SpatialSettings* s) const {
    UInt8 b[14];
    OSErr err = getTargetData(kVideAtom, kSptlAtom, b, sizeof b);
    if (!err)
        *s = {endian::ReadBE32(b), endian::ReadBE32(b + 4), SInt16(endian::ReadBE16(b + 8)),
              endian::ReadBE32(b + 10)};
    return err;
}

OSErr COpenDMLAtom::gettprl(TemporalSettings* t) const {
    UInt8 b[12];
    OSErr err = getTargetData(kVideAtom, kTprlAtom, b, sizeof b);
    if (!err)
        *t = {endian::ReadBE32(b), Fixed(endian::ReadBE32(b + 4)), endian::ReadBE32(b + 8)};
    return err;
}

OSErr COpenDMLAtom::getfiel(UInt8* fields) const {
    if (!fSettings)
        return paramErr;
    QTAtom vide = QTFindChildByID(fSettings, kParentAtomIsContainer, kVideAtom, 1, nullptr);
    QTAtom cdec = vide ? QTFindChildByID(fSettings, vide, kCdecAtom, 1, nullptr) : 0;
    if (!cdec)
        return paramErr;
    Handle nested = NewHandle(0);
    if (!nested)
        return memFullErr;
    OSErr err = QTCopyAtomDataToHandle(fSettings, cdec, nested);
    if (!err) {
        // The nested container must hold exactly one child: 'fiel', one byte.
        QTAtom fiel = QTFindChildByID(nested, kParentAtomIsContainer, kFielAtom, 1, nullptr);
        if (QTCountChildrenOfType(nested, kParentAtomIsContainer, 0) != 1 || !fiel)
            err = paramErr;
        else
            err = QTCopyAtomDataToPtr(nested, fiel, false, 1, fields, nullptr);
    }
    DisposeHandle(nested);
    return err;
}

namespace {
OSErr ReadBE32Atom(const COpenDMLAtom& r, OSType parent, OSType child, UInt32* out) {
    UInt8 b[4];
    OSErr err = r.getTargetData(parent, child, b, 4);
    if (!err)
        *out = endian::ReadBE32(b);
    return err;
}
OSErr ReadBE16Atom(const COpenDMLAtom& r, OSType parent, OSType child, SInt16* out) {
    UInt8 b[2];
    OSErr err = r.getTargetData(parent, child, b, 2);
    if (!err)
        *out = SInt16(endian::ReadBE16(b));
    return err;
}
} // namespace

OSErr COpenDMLAtom::getwdth(Fixed* w) const {
    return ReadBE32Atom(*this, kVideAtom, kWdthAtom, reinterpret_cast<UInt32*>(w));
}
OSErr COpenDMLAtom::gethegt(Fixed* h) const {
    return ReadBE32Atom(*this, kVideAtom, kHegtAtom, reinterpret_cast<UInt32*>(h));
}
OSErr COpenDMLAtom::getKpAR(UInt8* keep) const {
    UInt8 b = 0;
    *keep = getTargetData(kVideAtom, kKpARAtom, &b, 1) == noErr ? b : 0;
    return noErr;
}
OSErr COpenDMLAtom::getssct(OSType* format) const {
    return ReadBE32Atom(*this, kSounAtom, kSsctAtom, format);
}
OSErr COpenDMLAtom::getssrt(UnsignedFixed* rate) const {
    return ReadBE32Atom(*this, kSounAtom, kSsrtAtom, rate);
}
OSErr COpenDMLAtom::getssss(SInt16* bits) const {
    return ReadBE16Atom(*this, kSounAtom, kSsssAtom, bits);
}
OSErr COpenDMLAtom::getsscc(SInt16* channels) const {
    return ReadBE16Atom(*this, kSounAtom, kSsccAtom, channels);
}

} // namespace clipwright

#include "clipwright/src/OpenDMLMJPEG.h"

#include <array>
#include <cstring>
#include <new>

#include "quicktime/ImageCompression.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

const UInt8 Vardo_SOI[2] = {0xFF, 0xD8};
const UInt8 Vardo_APP0[18] = {0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const UInt8 Vardo_DRI[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
const UInt8 Vardo_SOF[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03,
                             0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
const UInt8 Vardo_SOS[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                             0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
const UInt8 Vardo_EOI[2] = {0xFF, 0xD9};

namespace {

// The typical Huffman tables of ITU-T T.81 Annex K.3 (Tables K.3 to K.6): code counts per
// length 1..16, then the symbol values.
constexpr UInt8 kDCLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr UInt8 kDCChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr UInt8 kDCValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr UInt8 kACLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr UInt8 kACLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
constexpr UInt8 kACChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr UInt8 kACChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
    0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
    0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
    0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

constexpr std::array<UInt8, 420> BuildTableSegment() {
    std::array<UInt8, 420> s{};
    size_t p = 0;
    s[p++] = 0xFF;
    s[p++] = 0xE2;
    s[p++] = 0x01;
    s[p++] = 0xA2;
    auto put = [&](UInt8 classId, const UInt8* bits, const UInt8* values, size_t count) {
        s[p++] = classId;
        for (int i = 0; i < 16; ++i)
            s[p++] = bits[i];
        for (size_t i = 0; i < count; ++i)
            s[p++] = values[i];
    };
    put(0x00, kDCLuminanceBits, kDCValues, 12);
    put(0x10, kACLuminanceBits, kACLuminanceValues, 162);
    put(0x01, kDCChrominanceBits, kDCValues, 12);
    put(0x11, kACChrominanceBits, kACChrominanceValues, 162);
    return s;
}
constexpr std::array<UInt8, 420> kTableSegment = BuildTableSegment();

// Settings container of the standard compression component for one field of the codec.
QTAtomContainer BuildCompressorSettings(const COpenDMLAtom& settings, OSErr* err) {
    UInt8 sptl[14], tprl[12];
    UInt8 fields = 0;
    *err = settings.getTargetData(kVideAtom, kSptlAtom, sptl, sizeof sptl);
    if (!*err) *err = settings.getTargetData(kVideAtom, kTprlAtom, tprl, sizeof tprl);
    if (!*err) *err = settings.getfiel(&fields);
    if (*err)
        return nullptr;
    QTAtomContainer c = nullptr, cdec = nullptr;
    const UInt8 zeros[16] = {};
    const UInt8 fdom = 1, rtpj = 0;
    QTAtom vide = 0;
    *err = QTNewAtomContainer(&c);
    if (!*err) *err = QTNewAtomContainer(&cdec);
    if (!*err) *err = QTInsertChild(cdec, 0, kFielAtom, 1, 1, 1, &fields, nullptr);
    if (!*err) *err = QTInsertChild(cdec, 0, 'fdom', 1, 1, 1, &fdom, nullptr);
    if (!*err) *err = QTInsertChild(cdec, 0, 'rtpj', 1, 1, 1, &rtpj, nullptr);
    if (!*err) *err = QTInsertChild(c, 0, kVideAtom, 1, 1, 0, nullptr, &vide);
    if (!*err) *err = QTInsertChild(c, vide, kSptlAtom, 1, 1, sizeof sptl, sptl, nullptr);
    if (!*err) *err = QTInsertChild(c, vide, kTprlAtom, 1, 1, sizeof tprl, tprl, nullptr);
    if (!*err) *err = QTInsertChild(c, vide, 'drat', 1, 1, 16, zeros, nullptr);
    if (!*err) *err = QTInsertChild(c, vide, 'cflg', 1, 1, 2, zeros, nullptr);
    if (!*err) *err = QTInsertChild(c, vide, 'clut', 1, 1, 0, nullptr, nullptr);
    if (!*err) *err = QTInsertChild(c, vide, kCdecAtom, 1, 1, GetHandleSize(cdec), *cdec, nullptr);
    if (cdec)
        QTDisposeAtomContainer(cdec);
    if (*err && c) {
        QTDisposeAtomContainer(c);
        c = nullptr;
    }
    return c;
}

} // namespace

const std::array<UInt8, 420> Vardo_APP2 = kTableSegment;

COpenDMLMJPEG::COpenDMLMJPEG(const COpenDMLAtom& settings) {
    Fixed w = 0, h = 0;
    fInitResult = settings.getwdth(&w);
    if (!fInitResult) fInitResult = settings.gethegt(&h);
    if (!fInitResult) fInitResult = settings.getDHT(&fTableMarker);
    if (fInitResult)
        return;
    fWidth = UInt16(w >> 16);
    fHeight = UInt16(h >> 16);
    fCompressor = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    if (!fCompressor) {
        fInitResult = invalidComponentID;
        return;
    }
    QTAtomContainer sc = BuildCompressorSettings(settings, &fInitResult);
    if (sc) {
        fInitResult = OSErr(SCSetSettingsFromAtomContainer(fCompressor, sc));
        QTDisposeAtomContainer(sc);
    }
    if (fInitResult)
        return;
    // What the compressor now compresses with ('sptl': codec type, then the quality at 10).
    UInt8 sptl[14];
    fInitResult = settings.getTargetData(kVideAtom, kSptlAtom, sptl, sizeof sptl);
    fCodec = endian::ReadBE32(sptl);
    fQuality = endian::ReadBE32(sptl + 10);
    fDescription = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    if (!fInitResult && !fDescription)
        fInitResult = memFullErr;
}

COpenDMLMJPEG::~COpenDMLMJPEG() {
    if (fDescription)
        DisposeHandle(reinterpret_cast<Handle>(fDescription));
    if (fCompressor)
        CloseComponent(fCompressor);
}

OSErr COpenDMLMJPEG::createQTMJPEGA(PixMapHandle pixMap, Handle* data, long* size) {
    ImageDescriptionHandle desc = nullptr;
    OSErr err = OSErr(SCCompressImage(fCompressor, pixMap, nullptr, &desc, data));
    if (err)
        return err;
    *size = (**desc).dataSize;
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return noErr;
}

OSErr COpenDMLMJPEG::CreateOpenDMLMJPEG(PixMapHandle pixMap, Ptr* data, long* size) {
    if (!data || !size)
        return paramErr;
    *data = nullptr;
    *size = 0;
    if (!pixMap || !*pixMap)
        return paramErr;
    if (!fCompressor)
        return fInitResult ? fInitResult : OSErr(invalidComponentID);
    if (fInitResult)
        return fInitResult;
    const Rect& b = (**pixMap).bounds;
    // The frame header states the export size; a picture of any other size would not match it.
    if (b.right - b.left != fWidth || b.bottom - b.top != fHeight)
        return paramErr;
    long capacity = 0;
    OSErr err = GetMaxCompressionSize(pixMap, nullptr, 0, fQuality, fCodec, nullptr, &capacity);
    if (err)
        return err;
    if (fCompressed.size() < size_t(capacity)) {
        try {
            fCompressed.resize(size_t(capacity));
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
    }
    err = CompressImage(pixMap, nullptr, fQuality, fCodec, fDescription, reinterpret_cast<Ptr>(fCompressed.data()));
    if (err)
        return err;
    return Rebuild(fCompressed.data(), (**fDescription).dataSize, data, size);
}

OSErr COpenDMLMJPEG::convertQTMJPEGAToOpenDMLMJPEG(Handle mjpa, long size, Ptr* data,
                                                   long* outSize) {
    if (!mjpa || !*mjpa || size <= 0 || size > GetHandleSize(mjpa) || !data || !outSize)
        return paramErr;
    const SInt8 state = HGetState(mjpa);
    HLock(mjpa);
    const OSErr err = Rebuild(reinterpret_cast<const UInt8*>(*mjpa), size, data, outSize);
    HSetState(mjpa, state);
    return err;
}

OSErr COpenDMLMJPEG::Rebuild(const UInt8* start, long size, Ptr* data, long* outSize) const {
    if (size <= 0)
        return paramErr;
    const UInt8* end = start + size;

    OSErr err = noErr;
    bool missing = false;
    const UInt8* dqt = searchMarker(start, end, 0xDB, &missing);
    long dqtLength = 0;
    if (!missing && dqt + 4 <= end) {
        dqtLength = long(endian::ReadBE16(dqt + 2)) + 2;
        if (dqt + dqtLength > end)
            missing = true;
    } else {
        missing = true;
    }
    const UInt8* scan = missing ? end : searchStartOfData(start, end, &missing);
    const UInt8* fieldEnd = missing ? end : searchMarker(start, end, 0xD9, &missing);
    if (missing || fieldEnd <= scan || fieldEnd > end)
        err = kFrameNotRebuildableErr;

    if (!err) {
        const long scanLength = long(fieldEnd - scan);
        const long body = 2 + 18 + 6 + dqtLength + 19 + 420 + 14 + scanLength + 2;
        const long total = (body + 3) & ~3L;
        // The exact size is known before copying, so the frame is allocated once, never shrunk.
        Ptr out = NewPtr(total);
        if (!out) {
            err = memFullErr;
        } else {
            UInt8* p = reinterpret_cast<UInt8*>(out);
            auto put = [&p](const void* src, size_t n) {
                std::memcpy(p, src, n);
                p += n;
            };
            put(Vardo_SOI, sizeof Vardo_SOI);
            put(Vardo_APP0, sizeof Vardo_APP0);
            put(Vardo_DRI, sizeof Vardo_DRI);
            put(dqt, size_t(dqtLength));
            UInt8* sof = p;
            put(Vardo_SOF, sizeof Vardo_SOF);
            endian::WriteBE16(sof + 5, fHeight);
            endian::WriteBE16(sof + 7, fWidth);
            UInt8* tables = p;
            put(Vardo_APP2.data(), Vardo_APP2.size());
            endian::WriteBE16(tables, fTableMarker);
            put(Vardo_SOS, sizeof Vardo_SOS);
            put(scan, size_t(scanLength));
            put(Vardo_EOI, sizeof Vardo_EOI);
            std::memset(p, 0, size_t(total - body));
            *data = out;
            *outSize = total;
        }
    }
    return err;
}

const UInt8* COpenDMLMJPEG::searchMarker(const UInt8* start, const UInt8* end, UInt8 marker,
                                         bool* notFound) {
    const UInt8* p = start + 2;
    while (end - p > 1) {
        if (marker == 0xD9 && p[0] == 0xFF && p[1] == 0xE1) {
            // The Motion-JPEG A header names the field's size; its EOI ends the field.
            if (end - p < 16)
                break;
            const UInt32 fieldSize = endian::ReadBE32(p + 12);
            if (fieldSize < 4 || fieldSize > UInt32(end - start))
                break;
            return start + fieldSize - 2;
        }
        if (p[0] == 0xFF && p[1] == marker)
            return p;
        if (end - p < 4)
            break;
        p += 2 + endian::ReadBE16(p + 2);
    }
    if (notFound)
        *notFound = true;
    return end;
}

const UInt8* COpenDMLMJPEG::searchStartOfData(const UInt8* start, const UInt8* end,
                                              bool* notFound) {
    const UInt8* p = start;
    while (end - p > 1 && !(p[0] == 0xFF && p[1] == 0xD8))
        ++p;
    if (end - p > 1) {
        p += 2;
        while (end - p > 1) {
            if (p[0] == 0xFF && p[1] == 0xD9)
                break;
            if (p[0] == 0xFF && p[1] != 0x00 && p[1] != 0xFF) {
                if (end - p < 4)
                    break;
                p += 2 + endian::ReadBE16(p + 2);
                if (p < end && *p != 0xFF)
                    return p;
                continue;
            }
            ++p;
        }
    }
    if (notFound)
        *notFound = true;
    return end;
}

} // namespace clipwright

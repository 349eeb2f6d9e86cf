#include "clipwright/client/ClipwrightSettingsFormat.h"

#include "toolbox/MacErrors.h"

namespace clipwright {

bool IsAllowedFrameSize(long width, long height) {
    static constexpr long kSizes[][2] = {{1024, 768}, {640, 480}, {320, 240}, {160, 120},
                                         {768, 1024}, {480, 640}, {240, 320}, {120, 160}};
    for (const auto& s : kSizes)
        if (s[0] == width && s[1] == height)
            return true;
    return false;
}

bool IsAllowedSound(short bits, UInt32 sampleRate, short channels) {
    return (bits == 8 && sampleRate == 11024 && channels == 1) ||
           (bits == 16 && sampleRate == 16000 && channels == 1) ||
           (bits == 16 && sampleRate == 22050 && (channels == 1 || channels == 2)) ||
           (bits == 16 && sampleRate == 44100 && channels == 2);
}

namespace {
QTAtom FindChild(QTAtomContainer c, OSType parent, OSType child) {
    if (!c)
        return 0;
    QTAtom p = QTFindChildByID(c, kParentAtomIsContainer, QTAtomType(parent), 1, nullptr);
    return p ? QTFindChildByID(c, p, QTAtomType(child), 1, nullptr) : 0;
}
} // namespace

OSErr ReadSettingsAtom(QTAtomContainer c, OSType parent, OSType child, void* data, long size) {
    QTAtom atom = FindChild(c, parent, child);
    if (!atom)
        return paramErr;
    long have = 0;
    if (OSErr err = QTGetAtomDataPtr(c, atom, &have, nullptr))
        return err;
    if (have != size)
        return paramErr;
    return QTCopyAtomDataToPtr(c, atom, false, size, data, nullptr);
}

OSErr WriteSettingsAtom(QTAtomContainer c, OSType parent, OSType child, const void* data,
                        long size) {
    QTAtom atom = FindChild(c, parent, child);
    if (!atom)
        return paramErr;
    return QTSetAtomData(c, atom, size, data);
}

} // namespace clipwright

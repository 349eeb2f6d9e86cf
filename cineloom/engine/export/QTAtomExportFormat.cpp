/*
 * Keeps a private copy of an export component's settings container and turns its big-endian atoms
 * into a flat MVModelAtomExportFormat. SetFormat replaces the copy. Each reader then finds the
 * 'vide' or 'soun' parent and takes its children through ReadRecord, which checks an atom's length
 * before its bytes are used. GetExportFormat reads the shared atoms, and the other three readers
 * start from its result and overwrite what their component fixes or stores differently.
 * SetExportFormat goes the other way and touches only the caller's container.
 */
#include "cineloom/engine/export/QTAtomExportFormat.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

QTAtomExportFormat::~QTAtomExportFormat() {
    SetFormat(nullptr);
}

// The old copy is released before the new one is made, so a null argument or a failed copy leaves
// the object holding nothing rather than the earlier settings.
void QTAtomExportFormat::SetFormat(QTAtomContainer container) {
    if (fContainer) {
        QTDisposeAtomContainer(fContainer);
        fContainer = nullptr;
    }
    if (!container)
        return;
    QTAtomContainer copy = nullptr;
    if (QTCopyAtom(container, kParentAtomIsContainer, &copy) == noErr)
        fContainer = copy;
    else if (copy)
        QTDisposeAtomContainer(copy);
}

QTAtomContainer QTAtomExportFormat::GetFormat() const {
    if (!fContainer)
        return nullptr;
    QTAtomContainer copy = nullptr;
    if (QTCopyAtom(fContainer, kParentAtomIsContainer, &copy) != noErr) {
        if (copy)
            QTDisposeAtomContainer(copy);
        return nullptr;
    }
    return copy;
}

OSErr QTAtomExportFormat::GetAtomParamData(QTAtomContainer container, QTAtom parent,
                                           QTAtomType type, QTAtomID id, short* index,
                                           long size, void* data) {
    return CopyAtomParamData(container, parent, type, id, index, size, data);
}

bool QTAtomExportFormat::ReadRecord(QTAtom parent, QTAtomType type, long size, void* data) {
    // Callers must have checked fContainer already. Records are looked up under ID 1 only.
    QTAtom atom = QTFindChildByID(fContainer, parent, type, 1, nullptr);
    if (atom == 0)
        return false;
    long held = 0;
    Ptr p = nullptr;
    // A record shorter than its layout is no record: its fields would be guesses.
    if (QTGetAtomDataPtr(fContainer, atom, &held, &p) != noErr || held < size)
        return false;
    // GetAtomParamData would pad a short atom with zeros and still succeed, so the length test has
    // to come first. A longer atom passes, and only its first size bytes are copied.
    return GetAtomParamData(fContainer, parent, type, 1, nullptr, size, data) == noErr;
}

MVModelAtomExportFormat QTAtomExportFormat::GetExportFormat() {
    MVModelAtomExportFormat f;
    if (!fContainer)
        return f;
    // Sized for the longest record read below, the 16 bytes of 'drat'.
    UInt8 b[16];
    QTAtom video = QTFindChildByID(fContainer, kParentAtomIsContainer, 'vide', 1, nullptr);
    if (video) {
        if (ReadRecord(video, 'sptl', 14, b))
            f.videoCodec = endian::ReadBE32(b);
        // Sizes are stored as 16.16 Fixed: 0x02800000 becomes 640.
        if (ReadRecord(video, 'wdth', 4, b))
            f.width = SInt32(Fix2Long(Fixed(endian::ReadBE32(b))));
        if (ReadRecord(video, 'hegt', 4, b))
            f.height = SInt32(Fix2Long(Fixed(endian::ReadBE32(b))));
        // The rate is the second 4-byte field of the record and stays Fixed, so 30 frames a second
        // is 0x001E0000.
        if (ReadRecord(video, 'tprl', 12, b))
            f.frameRate = Fixed(endian::ReadBE32(b + 4));
        // Stored in bytes per second, kept in bits: 250000 becomes 2000000.
        if (ReadRecord(video, 'drat', 16, b))
            f.videoDataRate = SInt32(endian::ReadBE32(b) * 8u);
    }
    QTAtom sound = QTFindChildByID(fContainer, kParentAtomIsContainer, 'soun', 1, nullptr);
    if (sound) {
        if (ReadRecord(sound, 'ssct', 4, b))
            f.soundFormat = endian::ReadBE32(b);
        // An unsigned Fixed: 44100 Hz has the top bit of the integer part set.
        if (ReadRecord(sound, 'ssrt', 4, b))
            f.sampleRate = SInt32(endian::ReadBE32(b) >> 16);
        if (ReadRecord(sound, 'ssss', 2, b))
            f.sampleSize = SInt16(endian::ReadBE16(b));
        if (ReadRecord(sound, 'sscc', 2, b))
            f.channels = SInt16(endian::ReadBE16(b));
    }
    return f;
}

MVModelAtomExportFormat QTAtomExportFormat::GetClipwrightFormat() {
    MVModelAtomExportFormat f = GetExportFormat();
    // With no container the codec stays 0, so an empty object still returns plain start values.
    if (fContainer)
        f.videoCodec = 'dmb1';
    return f;
}

MVModelAtomExportFormat QTAtomExportFormat::GetVardoMPEG4ASFFormat() {
    MVModelAtomExportFormat f = GetExportFormat();
    if (!fContainer)
        return f;
    f.videoCodec = 'MP4S';
    UInt8 b[4];
    if (QTAtom video = QTFindChildByID(fContainer, kParentAtomIsContainer, 'vide', 1, nullptr)) {
        if (ReadRecord(video, 'FRat', 4, b))
            f.frameRate = Fixed(endian::ReadBE32(b));
        // Taken without the factor of 8 that 'drat' needs, and it replaces that value. The two
        // types differ only in case but are different atoms.
        if (ReadRecord(video, 'DRat', 4, b))
            f.videoDataRate = SInt32(endian::ReadBE32(b));
        if (ReadRecord(video, 'KpAR', 1, b))
            f.keepAspectRatio = b[0];
    }
    // Zero means that no sound format was read, which is reported here as an explicit 'NONE'.
    if (f.soundFormat == 0)
        f.soundFormat = 'NONE';
    // Overrides whatever sample size 'ssss' gave.
    if (f.soundFormat == 'G726')
        f.sampleSize = 4;
    return f;
}

MVModelAtomExportFormat QTAtomExportFormat::GetVardoMPEG2PSFormat() {
    MVModelAtomExportFormat f = GetExportFormat();
    if (!fContainer)
        return f;
    f.videoCodec = 'm2VS';
    UInt8 b[4];
    if (QTAtom video = QTFindChildByID(fContainer, kParentAtomIsContainer, 'vide', 1, nullptr)) {
        if (ReadRecord(video, 'FRat', 4, b))
            f.frameRate = Fixed(endian::ReadBE32(b));
        if (ReadRecord(video, 'BRat', 4, b))
            f.videoDataRate = SInt32(endian::ReadBE32(b));
        if (ReadRecord(video, 'KpAR', 1, b))
            f.keepAspectRatio = b[0];
    }
    // The type's trailing space is part of the comparison. For other sound formats soundDataRate
    // stays 0.
    if (f.soundFormat == 'AC3 ') {
        if (QTAtom sound = QTFindChildByID(fContainer, kParentAtomIsContainer, 'soun', 1, nullptr))
            if (ReadRecord(sound, 'AbRt', 4, b))
                f.soundDataRate = SInt32(endian::ReadBE32(b));
    }
    return f;
}

namespace {

// Sets a 4-byte child of parent in place, or inserts it with ID 1 at index 0.
bool PutFixed(QTAtomContainer c, QTAtom parent, QTAtomType type, Fixed value) {
    UInt8 b[4];
    endian::WriteBE32(b, UInt32(value));
    // Updating in place avoids a second child with the same type and ID.
    if (QTAtom atom = QTFindChildByID(c, parent, type, 1, nullptr))
        return QTSetAtomData(c, atom, 4, b) == noErr;
    return QTInsertChild(c, parent, type, 1, 0, 4, b, nullptr) == noErr;
}

} // namespace

void QTAtomExportFormat::SetExportFormat(MVModelAtomExportFormat format,
                                         QTAtomContainer* settings) {
    if (!settings || !*settings)
        return;
    QTAtom video = QTFindChildByID(*settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    if (!video)
        return;
    // Of the whole format only width and height are written. If the width fails, the height is not
    // tried.
    if (!PutFixed(*settings, video, 'wdth', Long2Fix(format.width)))
        return;
    // The insert may have moved the atoms: find the parent again.
    video = QTFindChildByID(*settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    if (video)
        PutFixed(*settings, video, 'hegt', Long2Fix(format.height));
}

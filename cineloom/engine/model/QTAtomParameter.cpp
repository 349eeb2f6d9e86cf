/*
 * Builds, stores and reads back the QuickTime atom containers that describe a transition or a
 * filter effect. Each make method clamps some of its inputs, drops the old container and lets a
 * Builder fill the object's slot, so a failed insertion ends in an exception and an empty object.
 * Containers cross the class boundary as copies: the object keeps its own, and the caller disposes
 * of what it is given. The reading side goes through CopyAtomParamData, which fits atoms of any
 * size into a fixed buffer. The two functions at the end turn a dialog's choice number into a
 * finished container.
 */
#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/CineloomException.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

long Clamp(long v, long lo, long hi) { return std::max(lo, std::min(hi, v)); }

// One build: every insertion is tested; the first failure empties the container and throws
// with the builder's location.
class Builder {
public:
    // Writes a new container over whatever the slot holds without disposing of it, so the owner
    // must call ClearParameter first or the old container leaks. There is no disposing destructor:
    // after success the container simply stays in the owner's slot.
    Builder(QTAtomContainer* slot, const char* location) : fSlot(slot), fLocation(location) {
        if (OSErr err = QTNewAtomContainer(fSlot)) {
            *fSlot = nullptr;
            throw CineloomException(err, fLocation);
        }
    }

    // Size 0 and no data make an atom that can take children; the returned atom is what Tween
    // passes on as the parent of its two entries.
    QTAtom Parent(QTAtom parent, OSType type, QTAtomID id = 1) {
        QTAtom atom = 0;
        Check(QTInsertChild(*fSlot, parent, QTAtomType(type), id, 0, 0, nullptr, &atom));
        return atom;
    }
    // Stores the low 32 bits in big-endian order whatever the host's byte order, as ReadLong
    // expects. Negative values keep their two's complement form: -1 becomes FF FF FF FF.
    void Long(QTAtom parent, OSType type, long value, QTAtomID id = 1) {
        UInt8 b[4];
        endian::WriteBE32(b, UInt32(value));
        Check(QTInsertChild(*fSlot, parent, QTAtomType(type), id, 0, 4, b, nullptr));
    }
    // Three 16-bit channels, red first and each big-endian, packed without padding: {65535, 0, 0}
    // becomes FF FF 00 00 00 00. Copying the struct itself would depend on the host's byte order.
    void Color(QTAtom parent, OSType type, RGBColor c) {
        UInt8 b[6];
        endian::WriteBE16(b, c.red);
        endian::WriteBE16(b + 2, c.green);
        endian::WriteBE16(b + 4, c.blue);
        Check(QTInsertChild(*fSlot, parent, QTAtomType(type), 1, 0, 6, b, nullptr));
    }
    // A Fixed tween: a parent without data holding the tween kind and 8 bytes of start, end.
    void Tween(OSType type, long start, long end) {
        // The two values take the first 8 bytes, and just those 8 are inserted. A range of 0 to
        // 1.0 gives 00 00 00 00 00 01 00 00.
        std::vector<UInt8> scratch(16, 0);
        endian::WriteBE32(scratch.data(), UInt32(start));
        endian::WriteBE32(scratch.data() + 4, UInt32(end));
        QTAtom parent = Parent(kParentAtomIsContainer, type);
        Long(parent, 'twnt', 3);
        Check(QTInsertChild(*fSlot, parent, 'data', 1, 0, 8, scratch.data(), nullptr));
    }
    // A transition mixes two sources, so two atoms of type 'src ' are written side by side; they
    // need the different IDs 1 and 2 because siblings of one type are told apart by ID. The
    // trailing space belongs to the four-character code.
    void TransitionHead(OSType effect, long start, long end) {
        Long(kParentAtomIsContainer, 'what', long(effect));
        Long(kParentAtomIsContainer, 'srcs', 2);
        Long(kParentAtomIsContainer, 'src ', long('srcA'), 1);
        Long(kParentAtomIsContainer, 'src ', long('srcB'), 2);
        Tween('pcnt', start, end);
    }
    // The counterpart of TransitionHead for a filter, which has one source and no 'pcnt' progress
    // tween.
    void EffectHead(OSType effect) {
        Long(kParentAtomIsContainer, 'what', long(effect));
        Long(kParentAtomIsContainer, 'srcs', 1);
        Long(kParentAtomIsContainer, 'src ', long('srcA'), 1);
    }

private:
    // The slot is set to null before the throw because it is the owner's own field: the owner's
    // destructor would otherwise dispose of the same container a second time.
    void Check(OSErr err) {
        if (err == noErr)
            return;
        QTDisposeAtomContainer(*fSlot);
        *fSlot = nullptr;
        throw CineloomException(err, fLocation);
    }

    // Points at the fContainer of the object being built, which must outlive the Builder.
    QTAtomContainer* fSlot;
    const char* fLocation;
};

// Copying from kParentAtomIsContainer takes the whole tree, and the null target makes QTCopyAtom
// create a new container. A null result can therefore mean an empty source or a failed copy.
QTAtomContainer CopyOf(QTAtomContainer c) {
    if (!c)
        return nullptr;
    QTAtomContainer copy = nullptr;
    if (QTCopyAtom(c, kParentAtomIsContainer, &copy) != noErr)
        return nullptr;
    return copy;
}

// An empty slot counts as success, so clearing twice is harmless. The slot becomes null even when
// disposing reports an error, which is then passed on.
OSErr Dispose(QTAtomContainer* c) {
    OSErr err = noErr;
    if (*c)
        err = QTDisposeAtomContainer(*c);
    *c = nullptr;
    return err;
}

// The slot has to be null before QTCopyAtom so that a new container is created in it. The source
// stays the caller's to dispose of, and a null source just empties the slot.
OSErr Replace(QTAtomContainer* slot, QTAtomContainer from) {
    Dispose(slot);
    if (!from)
        return noErr;
    return QTCopyAtom(from, kParentAtomIsContainer, slot);
}

} // namespace

// ---- transitions

QTAtomTransitionParameter::~QTAtomTransitionParameter() { ClearParameter(); }

OSErr QTAtomTransitionParameter::ClearParameter() { return Dispose(&fContainer); }

QTAtomContainer QTAtomTransitionParameter::GetParameter() const { return CopyOf(fContainer); }

OSErr QTAtomTransitionParameter::SetParameter(QTAtomContainer container) {
    return Replace(&fContainer, container);
}

// The three public wipes differ in the effect type they pass on; limits and atom layout are shared
// in MakeWipesParameter.
void QTAtomTransitionParameter::MakeWipeParameter(long start, long end, long wipeCode,
                                                  long horizontal, long vertical,
                                                  long borderWidth, RGBColor border, long soft) {
    MakeWipesParameter('smpt', start, end, wipeCode, horizontal, vertical, borderWidth, border,
                       soft);
}

void QTAtomTransitionParameter::MakeRadialWipeParameter(long start, long end, long wipeCode,
                                                        long horizontal, long vertical,
                                                        long borderWidth, RGBColor border,
                                                        long soft) {
    MakeWipesParameter('smp3', start, end, wipeCode, horizontal, vertical, borderWidth, border,
                       soft);
}

void QTAtomTransitionParameter::MakeMatrixWipeParameter(long start, long end, long wipeCode,
                                                        long horizontal, long vertical,
                                                        long borderWidth, RGBColor border,
                                                        long soft) {
    MakeWipesParameter('smp4', start, end, wipeCode, horizontal, vertical, borderWidth, border,
                       soft);
}

// Progress is held to 0 .. 65536 (1.0 in Fixed), and horizontal and vertical are raised to at
// least 1, so a 0 from a caller is written as 1. The wipe code is written as given.
void QTAtomTransitionParameter::MakeWipesParameter(unsigned long effectType, long start,
                                                   long end, long wipeCode, long horizontal,
                                                   long vertical, long borderWidth,
                                                   RGBColor border, long soft) {
    start = Clamp(start, 0, Long2Fix(1));
    end = Clamp(end, 0, Long2Fix(1));
    horizontal = std::max(horizontal, 1L);
    vertical = std::max(vertical, 1L);
    soft = std::min(soft, 1L);
    // Must come before the Builder, which overwrites fContainer. From here on the previous
    // parameters are gone, even if building fails.
    ClearParameter();
    Builder b(&fContainer, "MakeWipesParameter");
    b.TransitionHead(OSType(effectType), start, end);
    b.Long(kParentAtomIsContainer, 'wpID', wipeCode);
    b.Long(kParentAtomIsContainer, 'hori', horizontal);
    b.Long(kParentAtomIsContainer, 'vert', vertical);
    // The width arrives in whole units and is stored as Fixed: 3 becomes 0x00030000, or 196608.
    // The result has 32 bits, so widths from 65536 up lose their high bits.
    b.Long(kParentAtomIsContainer, 'widt', long(UInt32(borderWidth) << 16));
    b.Color(kParentAtomIsContainer, 'bclr', border);
    b.Long(kParentAtomIsContainer, 'soft', soft);
}

void QTAtomTransitionParameter::MakeCrossFadeParameter(long start, long end) {
    start = Clamp(start, 0, Long2Fix(1));
    end = Clamp(end, 0, Long2Fix(1));
    ClearParameter();
    Builder b(&fContainer, "MakeCrossFadeParameter");
    b.TransitionHead('dslv', start, end);
}

// The direction code is written unchecked; the stored sets use 2 and 4.
void QTAtomTransitionParameter::MakePushWipeParameter(long start, long end, long from) {
    start = Clamp(start, 0, Long2Fix(1));
    end = Clamp(end, 0, Long2Fix(1));
    ClearParameter();
    Builder b(&fContainer, "MakePushWipeParameter");
    b.TransitionHead('push', start, end);
    b.Long(kParentAtomIsContainer, 'from', from);
}

// The centre is limited to -1.0 .. 1.0 and the distance to 1.0 .. 9.0, all in Fixed. A plain 5
// passed as distance would be raised to 65536, that is 1.0; Long2Fix(5), 327680, goes through
// unchanged.
void QTAtomTransitionParameter::MakeZoomParameter(long start, long end, long zvar, long x, long y,
                                                  long distance) {
    start = Clamp(start, 0, Long2Fix(1));
    end = Clamp(end, 0, Long2Fix(1));
    x = Clamp(x, Long2Fix(-1), Long2Fix(1));
    y = Clamp(y, Long2Fix(-1), Long2Fix(1));
    distance = Clamp(distance, Long2Fix(1), Long2Fix(9));
    ClearParameter();
    Builder b(&fContainer, "MakeZoomParameter");
    b.TransitionHead('zoom', start, end);
    b.Long(kParentAtomIsContainer, 'zvar', zvar);
    b.Long(kParentAtomIsContainer, 'xcnt', x);
    b.Long(kParentAtomIsContainer, 'ycnt', y);
    b.Long(kParentAtomIsContainer, 'zdst', distance);
}

// The four centre values go into the tweens without limits, so they must already be Fixed. Equal
// start and end values keep the centre still while the effect runs.
void QTAtomTransitionParameter::MakeExplodeParameter(long start, long end, long xStart,
                                                     long xEnd, long yStart, long yEnd) {
    start = Clamp(start, 0, Long2Fix(1));
    end = Clamp(end, 0, Long2Fix(1));
    ClearParameter();
    Builder b(&fContainer, "MakeExplodeParameter");
    b.TransitionHead('xplo', start, end);
    b.Tween('xcnt', xStart, xEnd);
    b.Tween('ycnt', yStart, yEnd);
}

// ---- filter effects

QTAtomEffectParameter::~QTAtomEffectParameter() { ClearParameter(); }

OSErr QTAtomEffectParameter::ClearParameter() { return Dispose(&fContainer); }

QTAtomContainer QTAtomEffectParameter::GetParameter() const { return CopyOf(fContainer); }

OSErr QTAtomEffectParameter::SetParameter(QTAtomContainer container) {
    return Replace(&fContainer, container);
}

// Plain integers, not Fixed: a brightness of 150 is stored as 100. GetBrightnessContrastParameter
// reads back these limited values.
void QTAtomEffectParameter::MakeBrightnessContrastParameter(long brightness, long contrast) {
    brightness = Clamp(brightness, -100, 100);
    contrast = Clamp(contrast, -100, 100);
    ClearParameter();
    Builder b(&fContainer, "MakeBrightnessContrastParameter");
    b.EffectHead('brco');
    b.Long(kParentAtomIsContainer, 'bryt', brightness);
    b.Long(kParentAtomIsContainer, 'cntr', contrast);
}

void QTAtomEffectParameter::MakeRGBColorBalanceParameter(long red, long green, long blue) {
    red = Clamp(red, 0, 200);
    green = Clamp(green, 0, 200);
    blue = Clamp(blue, 0, 200);
    ClearParameter();
    Builder b(&fContainer, "MakeRGBColorBalanceParameter");
    b.EffectHead('rgbb');
    b.Long(kParentAtomIsContainer, 'rmul', red);
    b.Long(kParentAtomIsContainer, 'gmul', green);
    b.Long(kParentAtomIsContainer, 'bmul', blue);
}

void QTAtomEffectParameter::MakeColorTintParameter(long tint, RGBColor fore, RGBColor back,
                                                   long brightness, long contrast,
                                                   long amountStart, long amountEnd) {
    brightness = Clamp(brightness, -255, 255);
    contrast = Clamp(contrast, -128, 128);
    amountStart = Clamp(amountStart, 0, Long2Fix(1));
    amountEnd = Clamp(amountEnd, 0, Long2Fix(1));
    ClearParameter();
    Builder b(&fContainer, "MakeColorTintParameter");
    b.EffectHead('tint');
    b.Long(kParentAtomIsContainer, 'tint', tint);
    b.Color(kParentAtomIsContainer, 'fore', fore);
    b.Color(kParentAtomIsContainer, 'back', back);
    b.Long(kParentAtomIsContainer, 'brig', brightness);
    b.Long(kParentAtomIsContainer, 'cont', contrast);
    // The comparison follows the clamping, so 70000 and 80000 both become 65536 and give one
    // constant. Either form uses type 'amnt' with ID 1, and exactly one of them is written.
    if (amountStart == amountEnd)
        b.Long(kParentAtomIsContainer, 'amnt', amountStart);
    else
        b.Tween('amnt', amountStart, amountEnd);
}

// Scratch duration and width have a lower limit of 1, so a 0 is stored as 1, while the densities,
// hair length and dust size may be 0. The fade value is written as given.
void QTAtomEffectParameter::MakeFilmNoiseParameter(long hairDensity, long hairLength,
                                                   long scratchDensity, long scratchDuration,
                                                   long scratchWidth, long dustDensity,
                                                   long dustSize, long fade) {
    ClearParameter();
    Builder b(&fContainer, "MakeFilmNoiseParameter");
    b.EffectHead('fmns');
    b.Long(kParentAtomIsContainer, 'hden', Clamp(hairDensity, 0, 50));
    b.Long(kParentAtomIsContainer, 'hlen', Clamp(hairLength, 0, 50));
    b.Long(kParentAtomIsContainer, 'sden', Clamp(scratchDensity, 0, 25));
    b.Long(kParentAtomIsContainer, 'sdur', Clamp(scratchDuration, 1, 50));
    b.Long(kParentAtomIsContainer, 'swid', Clamp(scratchWidth, 1, 20));
    b.Long(kParentAtomIsContainer, 'dden', Clamp(dustDensity, 0, 50));
    b.Long(kParentAtomIsContainer, 'dsiz', Clamp(dustSize, 0, 25));
    b.Long(kParentAtomIsContainer, 'fade', fade);
}

void QTAtomEffectParameter::MakeEmbossParameter(long level) {
    level = Clamp(level, 1, 7);
    ClearParameter();
    Builder b(&fContainer, "MakeEmbossParameter");
    b.EffectHead('embs');
    // Turns levels 1 .. 7 into the odd sizes 3 .. 15: level 1 gives 3 and level 7 gives 15.
    b.Long(kParentAtomIsContainer, 'ksiz', 2 * level + 1);
}

// The atom's data goes through a temporary handle, whose size tells how much there really is
// before the caller's buffer is touched. A size of 0 with null data is allowed and merely tests
// that the atom exists. On an error return the buffer is unchanged.
OSErr CopyAtomParamData(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id,
                        short* index, long size, void* data) {
    if (!container || size < 0 || (size > 0 && !data))
        return paramErr;
    QTAtom atom = QTFindChildByID(container, parent, type, id, index);
    if (atom == 0)
        return paramErr;
    Handle h = NewHandle(0);
    if (!h)
        return MemError() ? MemError() : memFullErr;
    if (OSErr err = QTCopyAtomDataToHandle(container, atom, h)) {
        DisposeHandle(h);
        return err;
    }
    // The handle now holds exactly the atom's bytes: copy what fits, zero the rest.
    const long n = std::min(long(GetHandleSize(h)), size);
    // With size 8 and an atom of 4 bytes, n is 4 and the last 4 bytes are zeroed; with size 4 and
    // an atom of 8 bytes, the first 4 are copied. The test also keeps a null buffer of size 0 away
    // from memcpy.
    if (n > 0)
        std::memcpy(data, *h, size_t(n));
    if (size > n)
        std::memset(static_cast<UInt8*>(data) + n, 0, size_t(size - n));
    DisposeHandle(h);
    return noErr;
}

OSErr QTAtomEffectParameter::GetAtomParamData(long parentAtom, long atomType, long atomID,
                                              short* index, long size, void* data) {
    return CopyAtomParamData(fContainer, QTAtom(parentAtom), QTAtomType(atomType),
                             QTAtomID(atomID), index, size, data);
}

namespace {

// Leaves the value alone on failure and reports why in err. Passing through SInt32 restores the
// sign where long has 64 bits: FF FF FF 9C reads as -100, not 4294967196.
bool ReadLong(QTAtomEffectParameter* p, OSType type, long* value, OSErr* err) {
    UInt8 b[4] = {};
    *err = p->GetAtomParamData(kParentAtomIsContainer, long(type), 1, nullptr, 4, b);
    if (*err)
        return false;
    *value = long(SInt32(endian::ReadBE32(b)));
    return true;
}

} // namespace

void QTAtomEffectParameter::GetBrightnessContrastParameter(long* brightness, long* contrast) {
    const char* where = "GetBrightnessContrastParameter";
    long what = 0;
    OSErr err = noErr;
    // The result needs no test here: on failure what stays 0, so an empty object fails the type
    // check below and throws paramErr.
    ReadLong(this, 'what', &what, &err);
    if (UInt32(what) != 'brco')
        throw CineloomException(paramErr, where);
    long v = 0;
    // Either output pointer may be null. If this atom cannot be read, the caller's brightness
    // keeps its earlier value.
    if (ReadLong(this, 'bryt', &v, &err) && brightness)
        *brightness = v;
    if (!ReadLong(this, 'cntr', &v, &err))
        throw CineloomException(err, where);
    if (contrast)
        *contrast = v;
}

// Follows the same pattern as the brightness reader: a wrong effect type throws paramErr, an
// unreadable red or green leaves its output unchanged, and an unreadable blue throws after the
// other two may have been set.
void QTAtomEffectParameter::GetRGBColorBalanceParameter(long* red, long* green, long* blue) {
    const char* where = "GetRGBColorBalanceParameter";
    long what = 0;
    OSErr err = noErr;
    ReadLong(this, 'what', &what, &err);
    if (UInt32(what) != 'rgbb')
        throw CineloomException(paramErr, where);
    long v = 0;
    if (ReadLong(this, 'rmul', &v, &err) && red)
        *red = v;
    if (ReadLong(this, 'gmul', &v, &err) && green)
        *green = v;
    if (!ReadLong(this, 'bmul', &v, &err))
        throw CineloomException(err, where);
    if (blue)
        *blue = v;
}

// ---- stored sets

QTAtomContainer MakeStoredTransitionParameter(long transitionType) {
    const RGBColor black = {0, 0, 0};
    const long one = Long2Fix(1);
    // A local object does the building: GetParameter hands the caller a copy, and the destructor
    // disposes of the original on every way out, including a builder's exception.
    QTAtomTransitionParameter p;
    switch (transitionType) {
    case 1: p.MakeWipeParameter(0, one, 2, 1, 1, 0, black, 0); break;
    case 2: p.MakeWipeParameter(0, one, 1, 1, 1, 0, black, 0); break;
    case 3: p.MakeRadialWipeParameter(0, one, 201, 1, 1, 0, black, 0); break;
    case 4: p.MakeCrossFadeParameter(0, one); break;
    case 5: p.MakeMatrixWipeParameter(0, one, 310, 1, 1, 0, black, 0); break;
    case 6: p.MakePushWipeParameter(0, one, 2); break;
    case 7: p.MakePushWipeParameter(0, one, 4); break;
    case 8: p.MakeZoomParameter(0, one, 1, 0, 0, Long2Fix(5)); break;
    // The progress stops at FixRatio(7, 10), about 45875, instead of 65536. Both centre tweens run
    // from -1.0 to -1.0 and so stay constant.
    case 9: p.MakeExplodeParameter(0, FixRatio(7, 10), -one, -one, -one, -one); break;
    default: return nullptr;
    }
    return p.GetParameter();
}

// The dialog's values matter for types 1 and 6, whose builders limit them; the other types use
// fixed settings. Null means an unknown type or a failed copy, and builder exceptions pass
// through.
QTAtomContainer MakeStoredEffectParameter(long effectType, long red, long green, long blue,
                                          long brightness, long contrast) {
    const RGBColor white = {65535, 65535, 65535};
    const RGBColor black = {0, 0, 0};
    const long one = Long2Fix(1);
    QTAtomEffectParameter p;
    switch (effectType) {
    case 1: p.MakeRGBColorBalanceParameter(red, green, blue); break;
    // Equal amounts of 1.0 make the tint builder write a single 'amnt' value instead of a tween.
    case 2: p.MakeColorTintParameter(3, white, black, 0, 0, one, one); break;
    case 3: p.MakeColorTintParameter(1, white, black, 0, 0, one, one); break;
    case 4: p.MakeEmbossParameter(1); break;
    case 5: p.MakeFilmNoiseParameter(5, 10, 5, 20, 3, 8, 10, 3); break;
    case 6: p.MakeBrightnessContrastParameter(brightness, contrast); break;
    default: return nullptr;
    }
    return p.GetParameter();
}

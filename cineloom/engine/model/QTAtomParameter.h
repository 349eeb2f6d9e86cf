// Effect parameter containers of transitions and filter effects: the builders that write the
// atoms an effect component reads, and the readers that take values back out of a container.
// Builders throw the program's exception on failure and leave the object empty; the other
// operations answer a status.
#pragma once

#include "quicktime/AtomContainer.h"
#include "toolbox/MacTypes.h"

class QTAtomTransitionParameter {
public:
    QTAtomTransitionParameter() = default;
    QTAtomTransitionParameter(const QTAtomTransitionParameter&) = delete;
    QTAtomTransitionParameter& operator=(const QTAtomTransitionParameter&) = delete;
    virtual ~QTAtomTransitionParameter();

    OSErr ClearParameter();
    // start and end are Fixed fractions of the effect's progress (0 .. 1.0).
    void MakeWipeParameter(long start, long end, long wipeCode, long horizontal, long vertical,
                           long borderWidth, RGBColor border, long soft);
    void MakeRadialWipeParameter(long start, long end, long wipeCode, long horizontal,
                                 long vertical, long borderWidth, RGBColor border, long soft);
    void MakeMatrixWipeParameter(long start, long end, long wipeCode, long horizontal,
                                 long vertical, long borderWidth, RGBColor border, long soft);
    void MakeWipesParameter(unsigned long effectType, long start, long end, long wipeCode,
                            long horizontal, long vertical, long borderWidth, RGBColor border,
                            long soft);
    void MakeCrossFadeParameter(long start, long end);
    void MakePushWipeParameter(long start, long end, long from);
    // x, y and distance are Fixed.
    void MakeZoomParameter(long start, long end, long zvar, long x, long y, long distance);
    void MakeExplodeParameter(long start, long end, long xStart, long xEnd, long yStart,
                              long yEnd);

    // A new copy the caller disposes of; null when empty or when the copy fails.
    QTAtomContainer GetParameter() const;
    OSErr SetParameter(QTAtomContainer container);

private:
    QTAtomContainer fContainer = nullptr;
};

class QTAtomEffectParameter {
public:
    QTAtomEffectParameter() = default;
    QTAtomEffectParameter(const QTAtomEffectParameter&) = delete;
    QTAtomEffectParameter& operator=(const QTAtomEffectParameter&) = delete;
    virtual ~QTAtomEffectParameter();

    OSErr ClearParameter();
    void MakeBrightnessContrastParameter(long brightness, long contrast);
    void MakeRGBColorBalanceParameter(long red, long green, long blue);
    // The amounts are Fixed.
    void MakeColorTintParameter(long tint, RGBColor fore, RGBColor back, long brightness,
                                long contrast, long amountStart, long amountEnd);
    void MakeFilmNoiseParameter(long hairDensity, long hairLength, long scratchDensity,
                                long scratchDuration, long scratchWidth, long dustDensity,
                                long dustSize, long fade);
    void MakeEmbossParameter(long level);

    void GetBrightnessContrastParameter(long* brightness, long* contrast);
    void GetRGBColorBalanceParameter(long* red, long* green, long* blue);
    // Copies one atom's data into size bytes at data. A shorter atom fills what it holds and
    // the rest is zeroed; nothing past the atom is read.
    OSErr GetAtomParamData(long parentAtom, long atomType, long atomID, short* index, long size,
                           void* data);

    QTAtomContainer GetParameter() const;
    OSErr SetParameter(QTAtomContainer container);

private:
    QTAtomContainer fContainer = nullptr;
};

// Copies the data of the child {type, id} of parent into size bytes at data: a shorter atom
// fills what it holds and the rest is zeroed; nothing past the atom is read. paramErr for no
// container or no such atom.
OSErr CopyAtomParamData(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id,
                        short* index, long size, void* data);

// The parameter sets the dialogs store for each transition and effect choice (null for none).
// The effect's red, green, blue, brightness and contrast come from its option dialog.
QTAtomContainer MakeStoredTransitionParameter(long transitionType);
QTAtomContainer MakeStoredEffectParameter(long effectType, long red, long green, long blue,
                                          long brightness, long contrast);

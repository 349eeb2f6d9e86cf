// Volume fades as tween tracks, the movie's clip to the canvas, rendering a piece of the
// edited movie through the motion-JPEG AVI component, and that component's settings for one
// rendering run.
#include "cineloom/engine/export/MVModelExporter.h"

#include "quickdraw/QuickDraw.h"
#include "quicktime/Effects.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace {

// Meant for use right after a toolbox call has handed back null: the Movie Toolbox's own error is
// passed on if one is set, otherwise the fallback. With a non-zero fallback the failed call can't
// be reported as noErr.
OSErr MoviesErrorOr(OSErr fallback) {
    const OSErr e = GetMoviesError();
    return e ? e : fallback;
}

// Shifts the value out byte by byte, so the result is big-endian whatever the byte order of the
// machine, as QuickTime expects in atom data. 0x01400000 is stored as 01 40 00 00.
void PutBE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// Low byte first, the order AVI headers use. It serves the records inside the ODML atom, while the
// leaves under 'vide' go through PutBE32, so the two must not be swapped.
void PutLE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
    p[2] = UInt8(v >> 16);
    p[3] = UInt8(v >> 24);
}

void PutLE16(UInt8* p, UInt16 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}

} // namespace

// ---- tweens

OSErr MVModelExporter::AddTweenEntryToSample(QTAtomContainer sample, long entryID, long tweenType,
                                             const void* data, long dataSize) {
    QTAtom tween = 0;
    // The entry itself is an atom without data. Its type and data leaves are inserted under the
    // handle returned here, which is why a failure at this step skips both of them.
    OSErr err =
        QTInsertChild(sample, kParentAtomIsContainer, 'twen', entryID, 0, 0, nullptr, &tween);
    UInt8 type[4];
    PutBE32(type, UInt32(tweenType));
    if (!err)
        err = QTInsertChild(sample, tween, 'twnt', 1, 0, 4, type, nullptr);
    if (!err)
        err = QTInsertChild(sample, tween, 'data', 1, 0, dataSize, data, nullptr);
    SetStickyError(err);
    return err;
}

// Connects one track reference with one tween entry. The atom ID is the index AddTrackReference
// gave out, and the 'subi' leaf holds the entry ID used in AddTweenEntryToSample, so both numbers
// must match those calls. A null name leaves out the name leaf.
OSErr MVModelExporter::AddTweenEntryToInputMap(QTAtomContainer inputMap, long referenceIndex,
                                               long subInputID, unsigned long modifierType,
                                               const char* name) {
    QTAtom in = 0;
    OSErr err = QTInsertChild(inputMap, kParentAtomIsContainer, kTrackModifierInput, referenceIndex,
                              0, 0, nullptr, &in);
    UInt8 value[4];
    PutBE32(value, UInt32(modifierType));
    if (!err)
        err = QTInsertChild(inputMap, in, kTrackModifierType, 1, 0, 4, value, nullptr);
    PutBE32(value, UInt32(subInputID));
    if (!err)
        err = QTInsertChild(inputMap, in, 'subi', 1, 0, 4, value, nullptr);
    if (!err && name)
        err = QTInsertChild(inputMap, in, 'name', 1, 0, long(std::strlen(name)), name, nullptr);
    SetStickyError(err);
    return err;
}

// fades holds two lengths in seconds, the fade in first. A length of zero skips that fade and sets
// its output to null. The audio track is required even if both lengths are zero, because its media
// receives the input map; without it the method ends in an error before making a track.
OSErr MVModelExporter::DoFadeInFadeOut(Track video, Track audio, const double fades[2],
                                       Track* fadeInOut, Track* fadeOutOut) {
    const bool make[2] = {fades[0] != 0.0, fades[1] != 0.0};
    Track out[2] = {nullptr, nullptr};
    // The video track sets the range in which the fades are placed; the audio track stands in for
    // it when there is no video.
    Track reference = video ? video : audio;
    Movie m = reference ? GetTrackMovie(reference) : nullptr;
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    Media audioMedia = nullptr;
    TimeScale T = 0;
    TimeValue R = 0, o = 0;
    if (!err) {
        T = GetMovieTimeScale(m);
        // A track's duration in QuickTime is its end in movie time, offset included. With offset
        // 600, end 6600 and a fade out of 1200 units, the fade out starts at 5400 and finishes
        // with the track.
        R = GetTrackDuration(reference);
        o = GetTrackOffset(reference);
        audioMedia = audio ? GetTrackMedia(audio) : nullptr;
        if (!audioMedia)
            err = kMVMExporterGenericError;
    }
    Media media[2] = {nullptr, nullptr};
    QTAtomContainer samples[2] = {nullptr, nullptr};
    for (int k = 0; k < 2 && !err; ++k) {
        if (!make[k])
            continue;
        out[k] = NewMovieTrack(m, 0, 0, 0);
        if (!out[k]) {
            err = MoviesErrorOr(kMVMExporterGenericError);
            break;
        }
        SetTrackOffset(out[k], o);
        media[k] = NewTrackMedia(out[k], TweenMediaType, T, nullptr, 0);
        err = media[k] ? noErr : MoviesErrorOr(kMVMExporterGenericError);
        if (!err)
            err = QTNewAtomContainer(&samples[k]);
    }
    // The outputs are set before the samples are added, so a caller can receive tracks together
    // with an error from a later step.
    if (fadeInOut)
        *fadeInOut = out[0];
    if (fadeOutOut)
        *fadeOutOut = out[1];
    Handle desc = nullptr;
    for (int k = 0; k < 2 && !err; ++k) {
        if (!make[k])
            continue;
        const UInt8 volumes[2][4] = {{0x00, 0x00, 0x01, 0x00}, {0x01, 0x00, 0x00, 0x00}};
        err = AddTweenEntryToSample(samples[k], 1, 1, volumes[k], 4);
        if (!err) {
            // Sixteen bytes are the common header of a sample description with nothing after it.
            // descSize has to state the same size as the handle.
            desc = NewHandleClear(16);
            if (!desc)
                err = MemError() ? MemError() : memFullErr;
        }
        if (!err) {
            reinterpret_cast<SampleDescription*>(*desc)->descSize = 16;
            // Seconds become movie units, cut to a whole number: 1.5 seconds at time scale 600
            // give 900. The tween media was created with the movie's time scale, so n serves both
            // as sample duration and as length of the track segment.
            const TimeValue n = TimeValue(fades[k] * double(T));
            err = BeginMediaEdits(media[k]);
            if (!err) {
                err = AddMediaSample(media[k], samples[k], 0, GetHandleSize(samples[k]), n, desc, 1,
                                     0, nullptr);
                // The edit session is open by now and must be closed even if adding the sample
                // failed. The earlier error wins over one from closing.
                const OSErr endErr = EndMediaEdits(media[k]);
                if (!err)
                    err = endErr;
            }
            if (!err)
                err = InsertMediaIntoTrack(out[k], k == 0 ? o : R - n, 0, n, 0x10000);
        }
        if (desc) {
            DisposeHandle(desc);
            desc = nullptr;
        }
    }
    QTAtomContainer map = nullptr;
    if (!err && (make[0] || make[1]))
        err = QTNewAtomContainer(&map);
    for (int k = 0; k < 2 && !err; ++k) {
        if (!make[k])
            continue;
        long index = 0;
        // The reference runs from the audio track to the tween track, because the audio is what
        // gets modified. The index returned here becomes the ID of the map entry.
        err = AddTrackReference(audio, out[k], kTrackReferenceModifier, &index);
        if (!err)
            err = AddTweenEntryToInputMap(map, index, 1, 3, nullptr);
        // Setting an input map replaces the one before it. Both fades therefore collect in one
        // container, and the second pass writes the first entry again along with its own.
        if (!err)
            err = SetMediaInputMap(audioMedia, map);
    }
    for (QTAtomContainer c : samples)
        if (c)
            QTDisposeAtomContainer(c);
    if (map)
        QTDisposeAtomContainer(map);
    SetStickyError(err);
    return err;
}

// ---- clip

OSErr MVModelExporter::ClipMovie(Movie movie, long width, long height) {
    RgnHandle region = NewRgn();
    OSErr err = region ? noErr : (MemError() ? MemError() : memFullErr);
    if (!err) {
        SetRectRgn(region, 0, 0, short(width), short(height));
        SetMovieClipRgn(movie, region);
        err = GetMoviesError();
        // The movie works with its own copy of the region, so this one is disposed whether or not
        // setting it succeeded.
        DisposeRgn(region);
    }
    SetStickyError(err);
    return err;
}

// ---- rendering

OSErr MVModelExporter::RenderMovie(Movie movie, Fixed frameRate, MVModelProgress* progress,
                                   MovieProgressUPP progressProc, Movie* renderedOut,
                                   FSSpec* fileOut) {
    Movie saved = nullptr;
    OSErr err = SaveQTRefFileBeforeRendering(movie, &saved);
    CFStringRef name = nullptr;
    if (!err) {
        name = GetWorkAVIFileName();
        err = CreateFile(&fWorkDirectory, name, nullptr, fileOut);
    }
    ComponentInstance exporter = nullptr;
    if (!err) {
        // The progress procedure goes on the saved movie, since that is the one converted below,
        // not the movie passed in.
        SetMovieProgressProc(saved, progressProc, long(reinterpret_cast<intptr_t>(progress)));
        exporter = OpenDefaultComponent(MovieExportType, 'MJAV');
        if (!exporter)
            err = kMVMExporterGenericError;
    }
    if (!err)
        err = SetExporterSettings(exporter, frameRate);
    // Passing the opened component makes the conversion use the settings just stored in it, so
    // SetExporterSettings has to run first on the same instance.
    if (!err)
        err = ConvertMovieToFile(saved, nullptr, fileOut, 'MooV', 'TVOD', smSystemScript, nullptr,
                                 long(createMovieFileDeleteCurFile), exporter);
    short resRef = -1;
    if (!err)
        err = OpenMovieFile(fileOut, &resRef, fsRdPerm);
    if (!err) {
        // An ID of zero asks for the first movie found in the file.
        short resID = 0;
        err = NewMovieFromFile(renderedOut, resRef, &resID, nullptr, newMovieActive, nullptr);
    }
    if (!err) {
        // The rendered source stands for pictures only.
        Track sound = GetMovieIndTrackType(*renderedOut, 1, AudioMediaCharacteristic,
                                           movieTrackCharacteristic | movieTrackEnabledOnly);
        if (sound)
            DisposeMovieTrack(sound);
    }
    if (name)
        CFRelease(name);
    if (exporter)
        CloseComponent(exporter);
    // A reference of -1 means the file was not opened and there is nothing to close.
    if (resRef != -1)
        CloseMovieFile(resRef);
    if (saved)
        DisposeMovie(saved);
    SetStickyError(err);
    return err;
}

// ---- the AVI component's settings for one run

namespace {

struct AviTiming {
    // The key SnapRate compares, in frames per second as a Fixed.
    Fixed rate;
    // Frame length in whole microseconds, cut and not rounded (1000000 / 15 gives 66666), and the
    // exact rate as streamRate divided by scale, as in 15000 / 1001 for 14.985.
    UInt32 microseconds, scale, streamRate;
};

// Must stay sorted by rising rate: SnapRate returns the first larger entry and treats the last one
// as the upper limit.
const AviTiming kAviTimings[] = {
    {Long2Fix(10), 100000, 100000, 1000000},     {FixRatio(125, 10), 80000, 10, 125},
    {FixRatio(14985, 1000), 66733, 1001, 15000}, {Long2Fix(15), 66666, 1, 15},
    {Long2Fix(20), 50000, 50000, 1000000},       {Long2Fix(30), 33333, 1, 30},
    {FixRatio(5994, 100), 16683, 1001, 60000},
};

// Finds the table entry for a rate: an exact match first, otherwise the next higher one, and the
// last entry for anything above 30. So 12 becomes 12.5, 24 becomes 30 and 60 becomes 59.94.
const AviTiming& SnapRate(Fixed rate) {
    for (const AviTiming& t : kAviTimings)
        if (t.rate == rate)
            return t;
    for (size_t i = 0; i + 1 < std::size(kAviTimings); ++i)
        if (kAviTimings[i].rate > rate)
            return kAviTimings[i];
    return kAviTimings[std::size(kAviTimings) - 1];
}

// Overwrites bytes of one leaf, keeping the rest of its record as the component wrote it.
OSErr ReadLeaf(QTAtomContainer c, QTAtom parent, QTAtomType type, long size, UInt8* out,
               QTAtom* atomOut) {
    const QTAtom atom = QTFindChildByID(c, parent, type, 1, nullptr);
    if (!atom)
        return cannotFindAtomErr;
    // The copy below accepts a leaf shorter than size, and clearing first makes the missing tail
    // read as zeros.
    std::memset(out, 0, size_t(size));
    long copied = 0;
    OSErr err = QTCopyAtomDataToPtr(c, atom, true, size, out, &copied);
    *atomOut = atom;
    return err;
}

} // namespace

OSErr MVModelExporter::SetExporterSettings(ComponentInstance exporter, Fixed frameRate) {
    QTAtomContainer settings = nullptr;
    OSErr err = OSErr(MovieExportGetSettingsAsAtomContainer(exporter, &settings));
    if (!err && !settings)
        err = kMVMExporterGenericError;
    const long width = fCanvasWidth, height = fCanvasHeight;
    // A rate set on the exporter takes precedence over the argument. The result is already a table
    // value, so the second lookup matches it exactly.
    const Fixed rate = SnapRate(fExportFrameRate ? fExportFrameRate : frameRate).rate;
    const AviTiming& timing = SnapRate(rate);
    QTAtom video = 0, odml = 0;
    if (!err) {
        video = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
        odml = QTFindChildByID(settings, kParentAtomIsContainer, 'ODML', 1, nullptr);
        // Every atom is looked for before anything changes, so a foreign component's
        // container is handed back untouched or not at all.
        if (!video || !odml || !QTFindChildByID(settings, video, 'wdth', 1, nullptr) ||
            !QTFindChildByID(settings, video, 'hegt', 1, nullptr) ||
            !QTFindChildByID(settings, video, 'tprl', 1, nullptr) ||
            !QTFindChildByID(settings, odml, 'AVIH', 1, nullptr) ||
            !QTFindChildByID(settings, odml, 'VStH', 1, nullptr) ||
            !QTFindChildByID(settings, odml, 'VStF', 1, nullptr))
            err = cannotFindAtomErr;
    }
    if (!err) {
        UInt8 v[4];
        // Width and height are stored here as Fixed, so 320 is written as 0x01400000, unlike the
        // plain integers in the AVI headers below.
        PutBE32(v, UInt32(Long2Fix(width)));
        err = QTSetAtomData(settings, QTFindChildByID(settings, video, 'wdth', 1, nullptr), 4, v);
        if (!err) {
            PutBE32(v, UInt32(Long2Fix(height)));
            err =
                QTSetAtomData(settings, QTFindChildByID(settings, video, 'hegt', 1, nullptr), 4, v);
        }
    }
    if (!err) {
        UInt8 tprl[12];
        QTAtom atom = 0;
        err = ReadLeaf(settings, video, 'tprl', 12, tprl, &atom);
        if (!err) {
            // Replaces just the four rate bytes at offset 4; the other eight go back as they were
            // read.
            PutBE32(tprl + 4, UInt32(rate));
            err = QTSetAtomData(settings, atom, 12, tprl);
        }
    }
    if (!err) {
        // An atom handle is an offset into the container and may go stale once the container is
        // edited. The parent is therefore looked up again here and before each write in the loop
        // below.
        odml = QTFindChildByID(settings, kParentAtomIsContainer, 'ODML', 1, nullptr);
        UInt8 avih[56], vsth[56], vstf[40];
        QTAtom a = 0;
        err = ReadLeaf(settings, odml, 'AVIH', 56, avih, &a);
        if (!err)
            err = ReadLeaf(settings, odml, 'VStH', 56, vsth, &a);
        if (!err)
            err = ReadLeaf(settings, odml, 'VStF', 40, vstf, &a);
        if (!err) {
            // The offsets follow the AVI main header: frame length at 0, width at 32, height at
            // 36.
            PutLE32(avih + 0, timing.microseconds);
            PutLE32(avih + 32, UInt32(width));
            PutLE32(avih + 36, UInt32(height));
            // In the AVI stream header, scale and rate sit at 20 and 24, and the frame rectangle
            // at 48 as four 16-bit values: left, top, right, bottom.
            PutLE32(vsth + 20, timing.scale);
            PutLE32(vsth + 24, timing.streamRate);
            PutLE16(vsth + 48, 0);
            PutLE16(vsth + 50, 0);
            PutLE16(vsth + 52, UInt16(width));
            PutLE16(vsth + 54, UInt16(height));
            // Width and height follow the size field at the start of the bitmap header, which is
            // kept as read.
            PutLE32(vstf + 4, UInt32(width));
            PutLE32(vstf + 8, UInt32(height));
            const struct {
                QTAtomType type;
                long size;
                UInt8* data;
            } writes[] = {{'AVIH', 56, avih}, {'VStH', 56, vsth}, {'VStF', 40, vstf}};
            for (const auto& w : writes) {
                odml = QTFindChildByID(settings, kParentAtomIsContainer, 'ODML', 1, nullptr);
                err = QTSetAtomData(settings, QTFindChildByID(settings, odml, w.type, 1, nullptr),
                                    w.size, w.data);
                if (err)
                    break;
            }
        }
    }
    // The component sees the edited container only if each write went through; after a failure it
    // keeps its former settings.
    if (!err)
        err = OSErr(MovieExportSetSettingsFromAtomContainer(exporter, settings));
    if (settings)
        QTDisposeAtomContainer(settings);
    SetStickyError(err);
    return err;
}

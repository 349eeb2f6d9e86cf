// The work files of the import: names in the work folder, the sound converted to WAVE with a
// reference movie around it, the flattened movie with JPEG pictures and the motion-JPEG AVI
// copy. Each conversion answers a code and deletes what it made when it fails.
#include "cineloom/engine/model/CineloomModel.h"

#include "clipwright/client/ClipwrightClient.h"
#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/TempDirectory.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstdio>

namespace {

// An existing file of the same name is replaced, so a leftover work file does not make the
// conversion fail.
constexpr long kConvertFlags = long(createMovieFileDeleteCurFile);
constexpr long kCreateFlags = long(createMovieFileDeleteCurFile);

// The zero flags and mask put no condition on the component beyond type, subtype and manufacturer.
// The answer is null when nothing matches; otherwise the caller owns the open instance and has to
// close it.
ComponentInstance OpenByDescription(OSType subtype, OSType manufacturer) {
    ComponentDescription d = {MovieExportType, subtype, manufacturer, 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    return c ? OpenComponent(c) : nullptr;
}

// The progress object travels through the toolbox as a plain integer. A refcon of zero comes back
// as a null pointer, which the callers test before use.
MVModelProgress* ProgressOf(long refcon) {
    return reinterpret_cast<MVModelProgress*>(intptr_t(refcon));
}

// Copies a track into a movie whose sample data stays where it is: the new media stands on
// the source's data references.
OSErr CopyTrackByReference(Track source, Movie destination) {
    Media media = GetTrackMedia(source);
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    Fixed w = 0, h = 0;
    GetTrackDimensions(source, &w, &h);
    short count = 0;
    if (OSErr err = GetMediaDataRefCount(media, &count))
        return err;
    // The fallback code matters: without it a missing track with no recorded toolbox error would
    // be answered as success.
    Track track = NewMovieTrack(destination, w, h, GetTrackVolume(source));
    if (!track)
        return GetMoviesError() ? GetMoviesError() : invalidTrack;
    Handle ref = nullptr;
    OSType refType = 0;
    // Data references count from 1. The first one is needed to create the media; with a count of
    // zero the handle stays null and the media is made without one.
    OSErr err = count > 0 ? GetMediaDataRef(media, 1, &ref, &refType, nullptr) : noErr;
    Media copy = nullptr;
    if (!err) {
        copy = NewTrackMedia(track, type, GetMediaTimeScale(media), ref, refType);
        if (!copy)
            err = GetMoviesError() ? GetMoviesError() : invalidMedia;
    }
    // GetMediaDataRef hands out a copy of the handle, so it is released here whether or not the
    // media was made.
    if (ref)
        DisposeHandle(ref);
    // Starts at 2 because the new media already holds the first reference. Keeping the source's
    // order keeps the index numbers equal, and the sample descriptions select their file by that
    // index. With three references, 2 and 3 are added here.
    for (short i = 2; !err && i <= count; ++i) {
        Handle more = nullptr;
        err = GetMediaDataRef(media, i, &more, &refType, nullptr);
        short index = 0;
        if (!err)
            err = AddMediaDataRef(copy, &index, more, refType);
        if (more)
            DisposeHandle(more);
    }
    // No media editing session is opened, so the insert adds references to the samples instead of
    // copying them. After an error the half-built track stays in the destination, which the
    // callers then dispose of as a whole.
    if (!err) {
        CopyTrackSettings(source, track);
        err = InsertTrackSegment(source, track, 0, GetTrackDuration(source), 0);
    }
    return err;
}

// Writes or updates the movie resource after each copied track.
OSErr StoreMovie(Movie movie, short resRef, bool* stored) {
    short resID = -1;
    // The first call adds the resource and later calls replace it, so one file ends up with one
    // movie. The flag belongs to the caller and has to live as long as the open file. The ID -1
    // places the movie in the data fork.
    if (!*stored) {
        *stored = true;
        return AddMovieResource(movie, resRef, &resID, nullptr);
    }
    return UpdateMovieResource(movie, resRef, -1, nullptr);
}

// The file is closed as soon as the movie is loaded. If only the close fails, the answer is an
// error although the movie exists, so callers must dispose of it by testing the pointer, not the
// code.
OSErr OpenMovie(const FSSpec* spec, Movie* movie, SInt8 permission = fsCurPerm) {
    short resRef = -1;
    OSErr err = OpenMovieFile(spec, &resRef, permission);
    if (err)
        return err;
    short resID = 0;
    err = NewMovieFromFile(movie, resRef, &resID, nullptr, newMovieActive, nullptr);
    OSErr closeErr = CloseMovieFile(resRef);
    return err ? err : closeErr;
}

// Decides by media type alone. Every characteristic other than audio is treated as the visual
// question, and text tracks count as visual there.
bool HasCharacteristic(Track t, OSType characteristic) {
    Media m = GetTrackMedia(t);
    OSType type = 0;
    GetMediaHandlerDescription(m, &type, nullptr, nullptr);
    if (characteristic == AudioMediaCharacteristic)
        return type == SoundMediaType || type == 'aASF' || type == 'm2AS';
    return type == VideoMediaType || type == 'vASF' || type == 'm2VS' || type == 'text';
}

} // namespace

// ---- names

short CineloomModel::GetNewTempFile(const char* format, FSSpec* spec) {
    // The counter goes up before the name is built, and all extensions share it, so two work files
    // of different kinds never get the same number from one count. When it reaches 7, a movie is
    // called _MVModelMovie00000007.mov. The format must take exactly one long.
    ++fWorkFileCounter;
    char buf[64];
    std::snprintf(buf, sizeof buf, format, long(fWorkFileCounter));
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, buf, kCFStringEncodingUTF8);
    if (!name)
        return 1012;
    FSRef folder = gTempDirectory.GetTempDir();
    OSErr err = MVModelUtility::FSRefToFSSpec(&folder, name, spec);
    CFRelease(name);
    return err;
}

short CineloomModel::GetNewMovTempFile(FSSpec* spec) { return GetNewTempFile("_MVModelMovie%08ld.mov", spec); }
short CineloomModel::GetNewAviTempFile(FSSpec* spec) { return GetNewTempFile("_MVModelMovie%08ld.avi", spec); }
short CineloomModel::GetNewWavTempFile(FSSpec* spec) { return GetNewTempFile("_MVModelMovie%08ld.wav", spec); }
short CineloomModel::GetNewJpgTempFile(FSSpec* spec) { return GetNewTempFile("_MVModelMovie%08ld.jpg", spec); }

// ---- reference movies

short CineloomModel::MakeWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov) {
    // Builds a movie of the enabled tracks that are left once the sound is switched off, plus the
    // tracks of the WAVE file. The sound tracks are disabled in the caller's own movie and remain
    // so afterwards; anything that needs the original sound has to run before this.
    short resRef = -1;
    OSErr err = CreateMovieFile(mov, 'TVOD', smSystemScript, kCreateFlags, &resRef, nullptr);
    if (err)
        return err;
    Movie wave = nullptr;
    Movie out = NewMovie(newMovieActive);
    // With the scale of the source movie, the durations of its tracks carry over without rounding.
    SetMovieTimeScale(out, GetMovieTimeScale(movie));
    err = OpenMovie(wav, &wave);
    if (!err) {
        // The movie's own sound gives way to the WAVE, and so do tracks that feed it.
        const long n = GetMovieTrackCount(movie);
        for (long i = 1; i <= n; ++i) {
            Track t = GetMovieIndTrack(movie, i);
            if (GetTrackEnabled(t) && HasCharacteristic(t, AudioMediaCharacteristic)) {
                SetTrackEnabled(t, false);
                // Track references count from 1 and the list ends at the first null track.
                for (long k = 1; Track ref = GetTrackReference(t, 'ssrc', k); ++k)
                    SetTrackEnabled(ref, false);
            }
        }
        bool stored = false;
        // A separate pass, because an 'ssrc' track can stand before the sound track that refers to
        // it. If track 2 is the sound and feeds from track 1, a single pass would already have
        // copied track 1.
        for (long i = 1; !err && i <= n; ++i) {
            Track t = GetMovieIndTrack(movie, i);
            if (GetTrackEnabled(t)) {
                err = CopyTrackByReference(t, out);
                if (!err)
                    err = StoreMovie(out, resRef, &stored);
            }
        }
        // Every enabled track of the WAVE movie is taken, without a test of its type.
        const long w = GetMovieTrackCount(wave);
        for (long i = 1; !err && i <= w; ++i) {
            Track t = GetMovieIndTrack(wave, i);
            if (GetTrackEnabled(t)) {
                err = CopyTrackByReference(t, out);
                if (!err)
                    err = StoreMovie(out, resRef, &stored);
            }
        }
    }
    CloseMovieFile(resRef);
    DisposeMovie(out);
    if (wave)
        DisposeMovie(wave);
    // Only the movie file is removed here. The WAVE belongs to the caller, and MakeSoundWAVE
    // deletes it when this method fails.
    if (err)
        DeleteMovieFile(mov);
    return err;
}

// Collects only enabled sound tracks, from the WAVE file when one is given and otherwise from the
// movie itself. The time scale comes from the movie in both cases.
short CineloomModel::MakeSoundTrackMovieFile(Movie movie, FSSpec* mov, FSSpec* wav) {
    short resRef = -1;
    Movie out = nullptr;
    OSErr err = CreateMovieFile(mov, 'TVOD', smSystemScript, kCreateFlags, &resRef, &out);
    if (err)
        return err;
    SetMovieTimeScale(out, GetMovieTimeScale(movie));
    Movie source = movie;
    Movie wave = nullptr;
    if (wav) {
        err = OpenMovie(wav, &wave);
        source = wave;
    }
    bool stored = false;
    // After a failed open the source may be null, so its tracks are not counted.
    const long n = err ? 0 : GetMovieTrackCount(source);
    for (long i = 1; !err && i <= n; ++i) {
        Track t = GetMovieIndTrack(source, i);
        if (GetTrackEnabled(t) && HasCharacteristic(t, AudioMediaCharacteristic)) {
            err = CopyTrackByReference(t, out);
            if (!err)
                err = StoreMovie(out, resRef, &stored);
        }
    }
    CloseMovieFile(resRef);
    if (out)
        DisposeMovie(out);
    // Only the movie opened here is disposed of; when the source is the caller's movie it is left
    // alone.
    if (wave)
        DisposeMovie(wave);
    if (err)
        DeleteMovieFile(mov);
    return err;
}

// ---- conversions

namespace {

// Takes over the converter and closes it on success and failure alike, so callers can pass a
// freshly opened one straight in. A null converter gives 1012, the code for a temporary file that
// could not be made.
short ConvertSound(Movie movie, FSSpec* wav, ComponentInstance converter) {
    if (!converter)
        return 1012;
    OSErr err = ConvertMovieToFile(movie, nullptr, wav, 'WAVE', 'TVOD', smSystemScript, nullptr,
                                   kConvertFlags, converter);
    CloseComponent(converter);
    return err;
}

// The ASF flag wins if both flags are set. With neither, the system's default WAVE exporter does
// the work.
ComponentInstance SoundConverter(bool asf, bool mpeg2ps) {
    if (asf)
        return OpenByDescription('aASF', 'VRDO');
    if (mpeg2ps)
        return OpenByDescription('m2AS', 'VRDO');
    return OpenDefaultComponent(MovieExportType, 'WAVE');
}

} // namespace

// The order is fixed: the conversion reads the movie's own sound, and the reference movie then
// disables those tracks. If the second step fails, it has already deleted its movie file and the
// finished WAVE is deleted here, so neither is left behind.
short CineloomModel::MakeSoundWAVE(Movie movie, FSSpec* wav, FSSpec* mov, bool asf,
                                   bool mpeg2ps) {
    SetMovieProgressProc(movie, fProgressProc, fProgressRefCon);
    OSErr err = ConvertSound(movie, wav, SoundConverter(asf, mpeg2ps));
    if (err) {
        DeleteMovieFile(wav);
        return err;
    }
    err = MakeWAVETrackMovieFile(movie, wav, mov);
    if (err)
        DeleteMovieFile(wav);
    return err;
}

short CineloomModel::MakeSoundWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov) {
    return MakeSoundWAVE(movie, wav, mov, false, false);
}
short CineloomModel::MakeASFWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov) {
    return MakeSoundWAVE(movie, wav, mov, true, false);
}
short CineloomModel::MakeMPEG2PSWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov) {
    return MakeSoundWAVE(movie, wav, mov, false, true);
}

// Starts from the exporter's own settings and changes two entries in them, so everything else
// keeps the exporter's choice. An entry that cannot be found ends the work with 1012 before any
// conversion starts.
short CineloomModel::MakeSingleTrackMovieFile(Movie movie, FSSpec* mov) {
    SetMovieProgressProc(movie, fProgressProc, fProgressRefCon);
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'MooV');
    if (!exporter)
        return 1012;
    QTAtomContainer settings = nullptr;
    OSErr err = OSErr(MovieExportGetSettingsAsAtomContainer(exporter, &settings));
    if (!err) {
        // Atom data is big-endian whatever the processor. Bytes 0 to 3 take 'jpeg', bytes 10 to 13
        // take 0x200, and bytes 4 to 9 stay zero.
        UInt8 spatial[14] = {};
        endian::WriteBE32(spatial, 'jpeg');
        endian::WriteBE32(spatial + 10, 0x200);
        // The second search needs the atom found by the first. When 'vide' is missing, 'sptl'
        // becomes 0 too, and one test covers both.
        QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
        QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
        if (!sptl)
            err = 1012;
        else
            err = QTSetAtomData(settings, sptl, sizeof spatial, spatial);
    }
    if (!err) {
        UInt8 fast = 0;
        QTAtom save = QTFindChildByID(settings, kParentAtomIsContainer, 'save', 1, nullptr);
        QTAtom f = save ? QTFindChildByID(settings, save, 'fast', 1, nullptr) : 0;
        if (!f)
            err = 1012;
        else
            err = QTSetAtomData(settings, f, 1, &fast);
    }
    // The edits so far are only in the container; the exporter works with them once they are
    // handed back.
    if (!err)
        err = OSErr(MovieExportSetSettingsFromAtomContainer(exporter, settings));
    if (!err)
        err = ConvertMovieToFile(movie, nullptr, mov, 'MooV', 'TVOD', smSystemScript, nullptr,
                                 kConvertFlags, exporter);
    if (settings)
        QTDisposeAtomContainer(settings);
    CloseComponent(exporter);
    return err;
}

namespace {

// Clipwright set for the movie's size, rate and sound, then the conversion.
short ConvertToAVI(Movie source, Movie described, FSSpec* avi) {
    // Two movies come in because the one converted may be a copy without sound, while size, rate
    // and sound format are always measured on the described one.
    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(described, &w, &h);
    long rate = 0, average = 0;
    MVModelUtility::GetMovieFrameRate(described, &rate, &average);
    int channels = 0, size = 0, sampleRate = 0;
    unsigned long format = 0;
    MVModelUtility::GetAudioSampleDescription(described, &channels, &size, &sampleRate, &format);
    ComponentInstance clipwright = OpenByDescription('MJAV', 'VRDO');
    if (!clipwright)
        return 1012;
    // The frame rate arrives as 16.16 fixed point: 1966080 / 65536 is 30.0. The sample rate is
    // shifted as an unsigned value, since 44100 does not fit the signed form, whose whole part
    // ends at 32767.
    OSErr err = SetClipwrightComponent(clipwright, Long2Fix(w), Long2Fix(h),
                                       double(rate) / 65536.0,
                                       UnsignedFixed(UInt32(sampleRate) << 16), short(size),
                                       short(channels));
    if (!err)
        err = ConvertMovieToFile(source, nullptr, avi, 'MooV', 'TVOD', smSystemScript, nullptr,
                                 kConvertFlags, clipwright);
    CloseComponent(clipwright);
    return err;
}

} // namespace

// The progress procedure may move the count while the conversion runs. Saving both values and
// setting them again makes the item count as exactly one step, on failure too: count 2 of 5
// becomes 3 of 5.
short CineloomModel::MakeSingleTrackAVIFile(Movie movie, FSSpec* avi) {
    SetMovieProgressProc(movie, fProgressProc, fProgressRefCon);
    MVModelProgress* progress = ProgressOf(fProgressRefCon);
    const long total = progress ? progress->GetTotal() : 0;
    const long count = progress ? progress->GetCount() : 0;
    OSErr err = ConvertToAVI(movie, movie, avi);
    if (progress) {
        progress->SetTotal(total);
        progress->SetCount(count + 1);
    }
    if (err)
        DeleteMovieFile(avi);
    return err;
}

// Makes up to three files. A null wav skips the sound conversion, a null avi skips the pictures,
// and mov is built only together with an AVI. The movie file refers to the AVI and, when given,
// the WAVE, so those must stay in place as long as it is used.
short CineloomModel::MakeSingleTrackAVIFile(Movie movie, FSSpec* avi, FSSpec* mov, FSSpec* wav,
                                            bool asf, bool mpeg2ps) {
    SetMovieProgressProc(movie, fProgressProc, fProgressRefCon);
    MVModelProgress* progress = ProgressOf(fProgressRefCon);
    const long total = progress ? progress->GetTotal() : 0;
    const long count = progress ? progress->GetCount() : 0;
    bool madeWav = false, madeAvi = false, madeMov = false;
    Movie copy = nullptr;
    Movie avis = nullptr;
    Movie out = nullptr;
    short resRef = -1;
    OSErr err = noErr;
    if (wav) {
        // The sound and the pictures each fill half of the item's step.
        if (progress) {
            // With item 1 of 4 the values become 2 of 8, so the sound starts the bar at 25. Its
            // close message moves the count to 3, and the pictures start at 37.
            progress->SetTotal(total * 2);
            progress->SetCount(count * 2);
        }
        // Each flag is set before its attempt, so that a partly written file is deleted as well.
        madeWav = true;
        err = ConvertSound(movie, wav, SoundConverter(asf, mpeg2ps));
    }
    if (!err && avi) {
        Movie source = movie;
        // The sound is stripped from a copy, because the original still has to supply its format
        // and perhaps its sound tracks.
        if (MVModelUtility::HasAudioMedia(movie)) {
            copy = NewMovie(newMovieActive);
            SetMovieTimeScale(copy, GetMovieTimeScale(movie));
            err = InsertMovieSegment(movie, copy, 0, GetMovieDuration(movie), 0);
            if (!err) {
                CopyMovieSettings(movie, copy);
                // Set again so that the copy ends with the movie's scale whatever the settings
                // copy brought along.
                SetMovieTimeScale(copy, GetMovieTimeScale(movie));
                MVModelUtility::SetAudioTrackDispose(copy);
                // A progress procedure belongs to one movie; the one set at the start does not
                // cover the copy.
                SetMovieProgressProc(copy, fProgressProc, fProgressRefCon);
                source = copy;
            }
        }
        madeAvi = true;
        if (!err)
            err = ConvertToAVI(source, movie, avi);
    }
    if (!err && avi && mov) {
        madeMov = true;
        // With sound, the file is first made with its sound tracks and then reopened for writing,
        // since the helper closes it. Without sound an empty movie file is created. In both cases
        // the pictures of the AVI are added afterwards.
        if (MVModelUtility::HasAudioMedia(movie) || wav) {
            err = MakeSoundTrackMovieFile(movie, mov, wav);
            if (!err)
                err = OpenMovieFile(mov, &resRef, fsRdWrPerm);
            if (!err) {
                short resID = 0;
                err = NewMovieFromFile(&out, resRef, &resID, nullptr, newMovieActive, nullptr);
            }
        } else {
            err = CreateMovieFile(mov, 'TVOD', smSystemScript, kCreateFlags, &resRef, &out);
        }
        if (!err)
            err = OpenMovie(avi, &avis);
        // A movie that already has tracks was stored by the sound step, so the next store must
        // update its resource. An empty one still needs its first resource.
        bool stored = out && GetMovieTrackCount(out) > 0;
        const long n = err ? 0 : GetMovieTrackCount(avis);
        for (long i = 1; !err && i <= n; ++i) {
            Track t = GetMovieIndTrack(avis, i);
            if (GetTrackEnabled(t) && HasCharacteristic(t, VisualMediaCharacteristic)) {
                err = CopyTrackByReference(t, out);
                if (!err)
                    err = StoreMovie(out, resRef, &stored);
            }
        }
    }
    // Files are closed and movies disposed of before the deletions below, so nothing still holds
    // what is being removed. The value -1 means no file was opened.
    if (resRef != -1)
        CloseMovieFile(resRef);
    if (out)
        DisposeMovie(out);
    if (avis)
        DisposeMovie(avis);
    if (copy)
        DisposeMovie(copy);
    // This also undoes the doubling for the sound step, and it runs after errors too.
    if (progress) {
        progress->SetTotal(total);
        progress->SetCount(count + 1);
    }
    // A failure in a late step also removes files that earlier steps completed, so the caller gets
    // all of them or none.
    if (err) {
        if (madeAvi)
            DeleteMovieFile(avi);
        if (madeMov)
            DeleteMovieFile(mov);
        if (madeWav)
            DeleteMovieFile(wav);
    }
    return err;
}

// A movie without sound passes at once, before the component is even looked for. Otherwise both
// the sound format and the installed component have to qualify.
bool CineloomModel::CheckAVISoundTrack(Movie movie) {
    if (!MVModelUtility::HasAudioMedia(movie))
        return true;
    int channels = 0, size = 0, rate = 0;
    unsigned long format = 0;
    MVModelUtility::GetAudioSampleDescription(movie, &channels, &size, &rate, &format);
    // Channels, bits and rate must match one row together. Stereo, 16 bits at 44100 passes; mono,
    // 16 bits at 44100 does not.
    static const int kTaken[][3] = {
        {1, 8, 11024}, {1, 16, 16000}, {1, 16, 22050}, {2, 16, 22050}, {2, 16, 44100}};
    bool taken = false;
    for (const auto& f : kTaken)
        taken = taken || (channels == f[0] && size == f[1] && rate == f[2]);
    if (!taken)
        return false;
    ComponentInstance clipwright = OpenByDescription('MJAV', 'VRDO');
    if (!clipwright)
        return false;
    const long version = GetComponentVersion(clipwright);
    CloseComponent(clipwright);
    // The version is compared as one number, so the upper half decides first: 0x00010003 is
    // refused and 0x00020000 is accepted.
    return version >= 0x00010004;
}

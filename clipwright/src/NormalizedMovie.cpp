/*
 * Gives an export a movie whose 'aASF' sound has been turned into 16-bit PCM. The constructor runs
 * doIt(), which copies the source into a temporary file, saves and reopens it, removes the 'aASF'
 * sound tracks from the copy and rebuilds them from the source. ASFAudioTrack handles one such
 * track and must be opened before Export(), which decodes the whole media into a scratch track and
 * then lays the source's edits over that sound in a final track. Its reader, framer, decoder and
 * output live from Open() to Close(). Sound tween references are restored last, once the new track
 * exists.
 */
#include "clipwright/src/NormalizedMovie.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "clipwright/wv/AudioDec.h"
#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/asf/MediaStreamReader.h"
#include "clipwright/src/SoundConverter.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

std::atomic<long> gDropped{0};

// Samples are decoded one at a time; a framer far larger than any sample's access units.
constexpr int kFramerCapacity = 65536;
constexpr int kReaderBuffer = 32768;

} // namespace

long CNormalizedMovie::droppedSampleCount() { return gDropped.load(); }

// Both tests must hold: 'aASF' media without the audio characteristic is not matched, so such a
// track stays in the copy. A null track, or one without media, answers false.
bool CNormalizedMovie::isASFAudioTrack(Track track) {
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!media)
        return false;
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    return type == 'aASF' && MediaHasCharacteristicBool(media, AudioMediaCharacteristic);
}

bool CNormalizedMovie::hasMPEG4ASFAudio(Movie movie) {
    for (long i = 1, n = GetMovieTrackCount(movie); i <= n; ++i)
        if (isASFAudioTrack(GetMovieIndTrack(movie, i)))
            return true;
    return false;
}

// Failures are kept for error(). A failed allocation is caught here because an exception leaving
// the constructor would skip the destructor and leave the temporary file behind. Check error()
// before using GetMovie(), which may return an incomplete copy after a failure.
CNormalizedMovie::CNormalizedMovie(Movie movie, OpenDMLExportGlobals globals)
    : fSource(movie), fGlobals(globals) {
    try {
        fError = doIt();
    } catch (const std::bad_alloc&) {
        fError = memFullErr;
    }
}

CNormalizedMovie::~CNormalizedMovie() {
    // -1 marks that no file is open, so a construction that stopped between closing and reopening
    // the file does not close it twice.
    if (fFileRef != -1)
        CloseMovieFile(fFileRef);
    // Only the copy is disposed; the source movie still belongs to the caller.
    if (fCopy)
        DisposeMovie(fCopy);
    // The temporary file goes however the construction ended, even when no movie was made in it.
    if (!fPath.empty()) {
        DeleteMovieFile(&fSpec);  // with the sidecar that holds its Finder information
        DeleteTemporary(fPath);
    }
}

// The first two arguments point at the object's own fields. They are reset as soon as the file is
// closed and the movie disposed, so that a failed reopening does not make the destructor release
// them again.
OSErr CNormalizedMovie::writeMovieToFileAndReopenMovie(Movie* movie, short* fileRef, short* resId) {
    *resId = movieInDataForkResID;
    // The file was created without a resource file, so the movie is stored in the data fork, which
    // this resource ID selects.
    if (OSErr err = AddMovieResource(*movie, *fileRef, resId, nullptr))
        return err;
    CloseMovieFile(*fileRef);
    *fileRef = -1;
    DisposeMovie(*movie);
    *movie = nullptr;
    if (OSErr err = OpenMovieFile(&fSpec, fileRef, fsRdWrPerm))
        return err;
    *resId = movieInDataForkResID;
    OSErr err = NewMovieFromFile(movie, *fileRef, resId, nullptr, newMovieActive, nullptr);
    if (!err && !*movie)
        err = paramErr;
    return err;
}

OSErr CNormalizedMovie::doIt() {
    // Returning here leaves fCopy null and fPath empty: GetMovie() then hands back the source, and
    // the destructor has no file to delete.
    if (!hasMPEG4ASFAudio(fSource))
        return noErr;
    if (OSErr err = createTmpSpec(&fSpec, &fPath))
        return err;
    const long flags = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile | newMovieActive;
    if (OSErr err = CreateMovieFile(&fSpec, 0, smSystemScript, flags, &fFileRef, &fCopy))
        return err;
    if (!fCopy)
        return noErr;
    // The copy counts in the source's units: the export's start and duration are the source's.
    SetMovieTimeScale(fCopy, GetMovieTimeScale(fSource));
    if (OSErr err = InsertMovieSegment(fSource, fCopy, 0, GetMovieDuration(fSource), 0))
        return err;
    short resId = movieInDataForkResID;
    if (OSErr err = writeMovieToFileAndReopenMovie(&fCopy, &fFileRef, &resId))
        return err;
    // Goes backwards because disposing a track renumbers those after it: with 'aASF' sound in
    // tracks 1 and 2, an ascending loop would remove track 1 and then step over the old track 2,
    // now number 1.
    for (long i = GetMovieTrackCount(fCopy); i >= 1; --i) {
        Track t = GetMovieIndTrack(fCopy, i);
        if (isASFAudioTrack(t))
            DisposeMovieTrack(t);
    }
    // Walks the source, since the copy has just lost these tracks. New tracks are added to the
    // copy only, so n stays valid.
    for (long i = 1, n = GetMovieTrackCount(fSource); i <= n; ++i) {
        Track t = GetMovieIndTrack(fSource, i);
        if (!isASFAudioTrack(t))
            continue;
        ASFAudioTrack track(fSource, t);
        Track made = nullptr;
        OSErr err = track.Open();
        if (!err)
            err = track.Export(fCopy, fFileRef, resId, &made,
                               fGlobals ? fGlobals->ownProgressProc : nullptr,
                               reinterpret_cast<long>(fGlobals));
        track.Close();
        if (err)
            return err;
        reAttachTweenTrackToAppleSoundTrackIfNeeded(made, t);
    }
    // ConvertSoundMedia() saved the movie while it held the scratch track; this save records the
    // final tracks, their edits and the tween references.
    return UpdateMovieResource(fCopy, fFileRef, resId, nullptr);
}

ASFAudioTrack::ASFAudioTrack(Movie movie, Track track)
    : fMovie(movie), fTrack(track), fMedia(GetTrackMedia(track)) {}

ASFAudioTrack::~ASFAudioTrack() { Close(); }

OSErr ASFAudioTrack::Open() { return OpenAudioDecoder(); }

OSErr ASFAudioTrack::Close() {
    CloseAudioDecoder();
    return noErr;
}

// A non-null fDecoder means everything is already open. The order is fixed: the reader creates the
// decoder on top of the framer, and the output can only be opened with the decoder's wave format.
// A failure after the reader exists tears the whole set down, so no half-open state remains.
OSErr ASFAudioTrack::OpenAudioDecoder() {
    if (fDecoder)
        return noErr;
    if (!fReader)
        fReader = new (std::nothrow) AudioMediaStreamReader;
    if (!fReader)
        return memFullErr;
    OSErr err = fReader->Open(fMedia, kReaderBuffer);
    if (!err) {
        if (!fFramer)
            fFramer = new (std::nothrow) GetAudioAU(kFramerCapacity);
        if (!fOutput)
            fOutput = new (std::nothrow) AudioRawHandleOut(GetMediaTimeScale(fMedia), 1);
        if (!fFramer || !fOutput)
            err = memFullErr;
    }
    if (!err) {
        fDecoder = fReader->CreateAndOpenAudioDecoder(fFramer);
        if (!fDecoder || !fOutput->Open(fDecoder->GetWaveFormat()))
            err = paramErr;
        else {
            fDecoder->SetOutputStream(fOutput);
            // Kept so that DecodeAudioFrame() can restart the framer after damaged data.
            fConfiguration = fReader->Configuration();
        }
    }
    if (err)
        CloseAudioDecoder();
    return err;
}

// The decoder goes first because it was given both the framer and the output. The pointers are
// cleared, so a second call, as from the destructor after Close(), does nothing.
void ASFAudioTrack::CloseAudioDecoder() {
    delete fDecoder;
    fDecoder = nullptr;
    delete fOutput;
    fOutput = nullptr;
    delete fFramer;
    fFramer = nullptr;
    if (fReader) {
        fReader->Close();
        delete fReader;
        fReader = nullptr;
    }
}

// Works in two stages: decode the media from start to end, then copy the edits. On failure both
// tracks are removed from the destination and *newTrack stays null.
OSErr ASFAudioTrack::Export(Movie destination, short fileRef, short resId, Track* newTrack,
                            MovieProgressUPP progress, long refcon) {
    *newTrack = nullptr;
    Track decoded = nullptr;
    OSErr err = ConvertSoundMedia(destination, fileRef, resId, &decoded, progress, refcon);
    if (!err) {
        CopyTrackSettings(fTrack, decoded);
        err = GetMoviesError();
    }
    Track final = nullptr;
    if (!err)
        err = CopyTrackWithEditList(destination, &final, decoded, fTrack);
    // The scratch track is removed whatever the outcome. The final track has its own media, opened
    // on the same data reference.
    if (decoded)
        DisposeMovieTrack(decoded);
    if (!err && !final)
        err = paramErr;
    if (err) {
        if (final)
            DisposeMovieTrack(final);
        return err;
    }
    *newTrack = final;
    return noErr;
}

// Feeds one compressed sample to the framer piece by piece and lets the decoder fill fOutput.
// Damaged data still returns noErr with whatever was decoded before it; ConvertSoundMedia() fills
// the remainder with silence, so later sound keeps its place. An empty sample skips the feeding
// loop.
OSErr ASFAudioTrack::DecodeAudioFrame(Handle sample, Handle* pcm, int* offset, int* size) {
    fOutput->ClearSample();
    const int n = int(GetHandleSize(sample));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*sample);
    bool stuck = false;
    for (int at = 0; at < n && !stuck;) {
        const int took = fFramer->Copy(bytes + at, n - at);
        at += took;
        int au;
        // Empties the framer of complete units before more bytes go in. For one unit the decoder
        // is asked at most four times, stopping at its first non-zero answer, so a unit that
        // yields nothing cannot hang the loop.
        while ((au = fFramer->GetAU()) > 0) {
            for (int guard = 0; guard < 4 && fDecoder->GetFrame() == 0; ++guard) {
            }
        }
        // A framer that takes no more bytes, or sees no frame where one must start, holds
        // damaged data: the rest of this sample is dropped and the next starts afresh.
        if (took == 0 || au < 0)
            stuck = true;
    }
    if (stuck) {
        ++gDropped;
        fFramer->Open(fConfiguration.data(), int(fConfiguration.size()), nullptr);  // forget what it held
    } else if (fDecoder->GetFrame() > 0) {
        // Together with the test above, this collects up to two frames the decoder still had
        // pending at the end of the sample.
        fDecoder->GetFrame();
    }
    // The caller does not dispose this handle. It must use the data before the next sample is
    // decoded, as ClearSample() starts that one.
    fOutput->GetSample(pcm, offset, size);
    return noErr;
}

OSErr ASFAudioTrack::ReadDecodedSample(TimeValue time, Handle* pcm, int* offset, int* size) {
    Handle sample = NewHandle(0);
    if (!sample)
        return MemError();
    OSErr err = fReader->ReadSample(sample, time, false, nullptr);
    if (!err)
        err = DecodeAudioFrame(sample, pcm, offset, size);
    DisposeHandle(sample);
    return err;
}

// Writes the whole media as PCM without regard to edits. One source sample becomes one run of
// sound samples of the same duration, in the same time scale, which CopyTrackWithEditList() relies
// on when it maps edit times.
OSErr ASFAudioTrack::ConvertSoundMedia(Movie destination, short fileRef, short resId, Track* decoded,
                                       MovieProgressUPP progress, long refcon) {
    *decoded = nullptr;
    if (progress)
        progress(fMovie, movieProgressOpen, progressOpExportMovie, 0, refcon);
    OSErr err = noErr;
    const TimeScale scale = GetMediaTimeScale(fMedia);
    const int channels = fDecoder->GetWaveFormat()->GetChannelCount();
    Track track = NewMovieTrack(destination, 0, 0, 0x100);
    Media media = track ? NewTrackMedia(track, SoundMediaType, scale, nullptr, 0) : nullptr;
    if (!media)
        err = GetMoviesError() ? GetMoviesError() : OSErr(memFullErr);
    Handle desc = err ? nullptr : NewHandleClear(sizeof(SoundDescription));
    if (!err && !desc)
        err = MemError();
    if (!err) {
        SetTrackEnabled(track, true);
        // The media's time scale doubles as the sample rate, moved into the upper 16 bits: 8000
        // becomes 8000 << 16. Decoded bytes are copied in unchanged, so they must already be in
        // the format declared here.
        SoundDescription sd{};
        sd.descSize = sizeof sd;
        sd.dataFormat = 'twos';
        sd.numChannels = SInt16(channels);
        sd.sampleSize = 16;
        sd.sampleRate = UnsignedFixed(scale) << 16;
        std::memcpy(*desc, &sd, sizeof sd);
    }
    Handle padded = err ? nullptr : NewHandle(0);
    if (!err && !padded)
        err = MemError();
    const TimeValue mediaDuration = GetMediaDuration(fMedia);
    TimeValue t = -1, n = 0;
    // nextTimeEdgeOK lets the search find a sample that starts exactly at time 0. The later
    // searches leave it out, or they would find the current sample again.
    if (!err)
        GetMediaNextInterestingTime(fMedia, nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &t, &n);
    while (!err && t >= 0) {
        if (progress && mediaDuration > 0) {
            // Progress is a 16.16 fraction: halfway through the media gives 32768. A non-zero
            // answer from the callback cancels the conversion and takes the common cleanup below.
            const Fixed percent = Fixed(std::lround(double(t) / mediaDuration * 65536.0));
            if (OSErr answer = progress(fMovie, movieProgressUpdatePercent, progressOpExportMovie, percent, refcon)) {
                err = answer;
                break;
            }
        }
        if (n > 0) {
            Handle pcm = nullptr;
            int offset = 0, size = 0;
            if ((err = ReadDecodedSample(t, &pcm, &offset, &size)))
                break;
            // The sample is declared as n sound samples: exactly that many are written, the
            // decoded ones first and silence for any the stream did not give.
            const long want = long(n) * channels * 2;
            // For n = 1024 and two channels, want is 4096 bytes. If 3000 were decoded, 1096 zero
            // bytes follow; if 5000 were, the last 904 are cut.
            SetHandleSize(padded, want);
            if ((err = MemError()))
                break;
            const long have = std::min<long>(size, want);
            if (have > 0)
                std::memcpy(*padded, *pcm + offset, size_t(have));
            std::memset(*padded + have, 0, size_t(want - have));
            BeginMediaEdits(media);
            err = AddMediaSample(media, padded, 0, unsigned(want), 1,
                                 reinterpret_cast<SampleDescriptionHandle>(desc), n, 0, nullptr);
            // Comes before the error test so that the editing session is ended even when adding
            // the sample failed.
            EndMediaEdits(media);
            if (err)
                break;
        }
        TimeValue next = -1;
        GetMediaNextInterestingTime(fMedia, nextTimeMediaSample, t, 0x10000, &next, &n);
        // Stops when no later sample is found (next is still -1) and also when the time does not
        // advance, which would otherwise loop forever.
        if (next <= t)
            break;
        t = next;
    }
    if (padded)
        DisposeHandle(padded);
    if (desc)
        DisposeHandle(desc);
    if (!err)
        err = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000);
    if (!err)
        err = UpdateMovieResource(destination, fileRef, resId, nullptr);
    if (err && track) {
        DisposeMovieTrack(track);
        track = nullptr;
    }
    // Reached after errors and cancellation too, so the open message sent at the start is matched
    // by a close.
    if (progress)
        progress(fMovie, movieProgressClose, progressOpExportMovie, 0x10000, refcon);
    *decoded = track;
    return err;
}

// Rebuilds the source track's edits over the decoded sound. Edit times are used unconverted in the
// destination, so both movies must share a time scale; doIt() sets that up.
OSErr ASFAudioTrack::CopyTrackWithEditList(Movie destination, Track* newTrack, Track decoded, Track source) {
    *newTrack = nullptr;
    Media decodedMedia = GetTrackMedia(decoded);
    short refs = 0;
    GetMediaDataRefCount(decodedMedia, &refs);
    if (refs != 1)
        return paramErr;
    Handle ref = nullptr;
    OSType refType = 0;
    if (OSErr err = GetMediaDataRef(decodedMedia, 1, &ref, &refType, nullptr))
        return err;
    Track track = NewMovieTrack(destination, 0, 0, GetTrackVolume(decoded));
    Media media = track ? NewTrackMedia(track, SoundMediaType, GetMediaTimeScale(decodedMedia), ref, refType) : nullptr;
    // The data reference handle is owned here, so it is freed before the check, on both paths.
    DisposeHandle(ref);
    if (!media) {
        if (track)
            DisposeMovieTrack(track);
        return GetMoviesError() ? GetMoviesError() : OSErr(memFullErr);
    }
    OSErr err = noErr;
    const TimeScale movieScale = GetMovieTimeScale(destination);
    const TimeScale mediaScale = GetMediaTimeScale(fMedia);
    TimeValue t = -1, duration = 0;
    GetTrackNextInterestingTime(source, nextTimeTrackEdit | nextTimeEdgeOK, 0, 0x10000, &t, &duration);
    while (!err && t >= 0 && duration > 0) {
        // A negative media time marks an empty edit. It is inserted as a gap so that the sound
        // after it stays at its original time.
        const TimeValue mediaTime = TrackTimeToMediaTime(t, source);
        // The source position for InsertTrackSegment counts in movie units, and the decoded track
        // runs from 0 without edits. With a media scale of 8000 and a movie scale of 600, media
        // time 4000 becomes 300.
        if (mediaTime < 0)
            err = InsertEmptyTrackSegment(track, t, duration);
        else
            err = InsertTrackSegment(decoded, track,
                                     TimeValue(std::lround(double(mediaTime) * movieScale / mediaScale)),
                                     duration, t);
        if (err)
            break;
        TimeValue next = -1;
        GetTrackNextInterestingTime(source, nextTimeTrackEdit, t, 0x10000, &next, &duration);
        if (next <= t)
            break;
        t = next;
    }
    if (!err)
        SetTrackOffset(track, GetTrackOffset(source));
    if (err) {
        DisposeMovieTrack(track);
        return err;
    }
    *newTrack = track;
    return noErr;
}

// Reads the tween track's sample at time 0 as an atom container and returns the ID of its first
// tween entry. *atomId is meaningful only when the result is noErr.
OSErr getAtomIdOfTweenEntry(Track tweenTrack, QTAtomID* atomId) {
    Media media = GetTrackMedia(tweenTrack);
    Handle sample = NewHandle(0);
    if (!media || !sample) {
        if (sample)
            DisposeHandle(sample);
        return paramErr;
    }
    long size = 0;
    OSErr err = GetMediaSample(media, sample, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, 1,
                               nullptr, nullptr);
    QTAtom atom = 0;
    if (!err)
        atom = QTFindChildByIndex(sample, kParentAtomIsContainer, TweenMediaType, 1, atomId);
    DisposeHandle(sample);
    return !err && atom ? OSErr(noErr) : OSErr(paramErr);
}

OSErr QTSndTween_AddTweenEntryToInputMap(QTAtomContainer inputMap, long referenceIndex, QTAtomID atomId) {
    // An input atom's ID is the index of the track reference it describes, so an existing one for
    // this index is replaced instead of colliding with the new one.
    QTAtom old = QTFindChildByID(inputMap, kParentAtomIsContainer, 'in  ', QTAtomID(referenceIndex), nullptr);
    if (old)
        QTRemoveAtom(inputMap, old);
    QTAtom in = 0;
    if (OSErr err = QTInsertChild(inputMap, kParentAtomIsContainer, 'in  ', QTAtomID(referenceIndex), 0, 0,
                                  nullptr, &in))
        return err;
    const UInt32 type = 3;
    if (OSErr err = QTInsertChild(inputMap, in, 'ty  ', 1, 0, 4, &type, nullptr))
        return err;
    const UInt32 id = UInt32(atomId);
    return QTInsertChild(inputMap, in, 'subi', 1, 0, 4, &id, nullptr);
}

// The tween track is looked up in the destination by its ID in the source. A reference whose tween
// is not found, or which fails at a later step, is skipped and the next one is tried.
OSErr reAttachTweenTrackToAppleSoundTrackIfNeeded(Track newTrack, Track oldTrack) {
    if (!newTrack || !oldTrack)
        return paramErr;
    Movie destination = GetTrackMovie(newTrack);
    for (long i = 1, n = GetTrackReferenceCount(oldTrack, kTrackReferenceModifier); i <= n; ++i) {
        Track tween = GetTrackReference(oldTrack, kTrackReferenceModifier, i);
        Track copy = tween ? GetMovieTrack(destination, GetTrackID(tween)) : nullptr;
        QTAtomID atomId = 0;
        if (!copy || getAtomIdOfTweenEntry(copy, &atomId))
            continue;
        long index = 0;
        if (AddTrackReference(newTrack, copy, kTrackReferenceModifier, &index))
            continue;
        Media media = GetTrackMedia(newTrack);
        QTAtomContainer map = nullptr;
        // The map obtained here is a copy: changes take effect only through SetMediaInputMap(),
        // and it must be disposed afterwards. A media without a map gets a new one.
        GetMediaInputMap(media, &map);
        if (!map && QTNewAtomContainer(&map))
            continue;
        if (!QTSndTween_AddTweenEntryToInputMap(map, index, atomId))
            SetMediaInputMap(media, map);
        QTDisposeAtomContainer(map);
    }
    return noErr;
}

} // namespace clipwright

/*
 * Opens a movie, decides whether it can be used, and measures its frames on a work movie.
 * SetMovieFile builds everything in locals: it opens the source, passes it through
 * IsMovieAvailable, makes the work movie, counts frames, and only then replaces the fields. The
 * media checks walk the tracks and return a code, which SetMovieFile turns into an exception. The
 * fields own the movies, names and work file until DisposeMovieProperties frees them. The busy
 * flag blocks changes to the movie and rotation.
 */
#include "stillpick/model/StillpickModel.h"

#include "stillpick/model/FileUtility.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/PictureLimits.h"
#include "library/Foundation/StillpickException.h"
#include "corefoundation/CFURLFSRef.h"
#include "stillpick/model/ModelMessageTable.h"
#include "stillpick/model/StillpickNotifications.h"
#include "stillpick/movie/MovieUtility.h"
#include "quicktime/Components.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <cmath>

namespace {

constexpr char kSetMovieFile[] = "StillpickModel::SetMovieFile()";
constexpr long kMaxDurationSeconds = 3600;

void ReleaseIf(CFTypeRef ref) {
    if (ref)
        CFRelease(ref);
}

// False means either no such characteristic or a failed call, so a caller that must tell them
// apart reads err afterwards.
bool HandlerHas(Track track, OSType characteristic, OSErr* err) {
    Media media = GetTrackMedia(track);
    if ((*err = GetMoviesError()))
        return false;
    Boolean has = false;
    *err = MediaHasCharacteristic(GetMediaHandler(media), characteristic, &has);
    return !*err && has;
}

OSType MediaTypeOf(Track track) {
    // Stays 0 if the handler cannot be described, which matches none of the types the callers test
    // for.
    OSType type = 0;
    GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
    return type;
}

// The sample description walk both format tests share: every track with visual media, every
// description, the first format that `match` accepts.
template <typename Match>
OSErr HasSampleFormat(Movie movie, Boolean* has, Match match) {
    *has = false;
    long count = GetMovieTrackCount(movie);
    if (OSErr err = GetMoviesError())
        return err;
    for (long index = 1; index <= count; ++index) {
        Track track = GetMovieIndTrack(movie, index);
        if (OSErr err = GetMoviesError())
            return err;
        OSErr err = noErr;
        // Disabled tracks are examined too, unlike in HasVisualMedia.
        if (!HandlerHas(track, VisualMediaCharacteristic, &err)) {
            if (err)
                return err;
            continue;
        }
        Media media = GetTrackMedia(track);
        long descriptions = GetMediaSampleDescriptionCount(media);
        if ((err = GetMoviesError()))
            return err;
        for (long d = 1; d <= descriptions; ++d) {
            Handle description = NewHandle(16);
            if (!description)
                return memFullErr;
            GetMediaSampleDescription(media, d, description);
            err = GetMoviesError();
            OSType format = err ? 0 : reinterpret_cast<SampleDescription*>(*description)->dataFormat;
            DisposeHandle(description);
            if (err)
                return err;
            if (match(format)) {
                *has = true;
                return noErr;
            }
        }
    }
    return noErr;
}

// Formats IsCodecAvailable accepts without looking for an installed component.
bool InPassList(OSType format) {
    static constexpr OSType kPass[] = {
        'NONE', 'raw ', 'twos', 'sowt', 'fl32', 'fl64', 'in24', 'in32', '23ni', 'MAC3', 'MAC6',
        'cdx4', 'cdx2', 'ima4', 'ulaw', 'alaw', 0x6D730002, 0x6D730011, 0x6D730055, 'dvca',
        'QDMC', 'QDM2', 'Qclp', '.mp3', 'WRAW'};
    for (OSType pass : kPass)
        if (pass == format)
            return true;
    return false;
}

} // namespace

TimeValue SecondsToTime(double seconds, long scale) {
    // For example, 0.25 seconds at scale 30 is 7.5 and gives 8.
    return TimeValue(std::lround(double(scale) * seconds));
}

void DeleteWorkFile(CFURLRef url) {
    FSRef ref;
    // A missing file stops at the URL lookup, and a failed delete goes unreported, so cleanup goes
    // on either way.
    if (url && CFURLGetFSRef(url, &ref))
        FSDeleteObject(&ref);
}

StillpickModel::StillpickModel() = default;

StillpickModel::~StillpickModel() {
    DisposeMovieProperties();
    delete fStillList;
}

void StillpickModel::Init() {
    if (!fStillList)
        fStillList = new StillList;
}

void StillpickModel::CheckNotBusy(const char* location) const {
    if (fBusy)
        throw StillpickException(paramErr, location);
}

void StillpickModel::GetMovieDimensions(long* width, long* height) const {
    if (width)
        *width = fWidth;
    if (height)
        *height = fHeight;
}

void StillpickModel::SetRotationType(unsigned long type) {
    // Returning before the busy check lets the current type be set again during an export, with no
    // exception and no notification.
    if (type == fRotationType)
        return;
    CheckNotBusy("StillpickModel::SetRotationType()");
    fRotationType = UInt32(type);
    gNotificationCenter.PostNotification(kSPQNotificationChangeRotation);
}

long StillpickModel::GetRotationDegree() const {
    switch (fRotationType) {
    case 1: return -90;
    case 3: return 90;
    case 4: return 180;
    // Type 2, the initial value, lands here along with unknown values.
    default: return 0;
    }
}

// Each pointer is cleared after its release, so a second call, such as the destructor's, does
// nothing more.
void StillpickModel::DisposeMovieProperties() {
    if (fMovie)
        DisposeMovie(fMovie);
    fMovie = nullptr;
    if (fTempMovie)
        DisposeMovie(fTempMovie);
    fTempMovie = nullptr;
    // The work movie is disposed first, because it may still have this file open.
    DeleteWorkFile(fTempMovieFileURL);
    ReleaseIf(fTempMovieFileURL);
    fTempMovieFileURL = nullptr;
    ReleaseIf(fMovieFileName);
    fMovieFileName = nullptr;
    ReleaseIf(fMovieFileBaseName);
    fMovieFileBaseName = nullptr;
}

void StillpickModel::SetMovieFile(FSRef* file) {
    CheckNotBusy(kSetMovieFile);
    CFURLRef url = CFURLCreateFromFSRef(nullptr, file);
    if (!url)
        throw StillpickException(fnfErr, kSetMovieFile);
    CFStringRef name = nullptr;
    if (OSErr err = FileUtility::GetFileName(*file, &name)) {
        CFRelease(url);
        throw StillpickException(err, kSetMovieFile);
    }
    CFMutableStringRef base = CFStringCreateMutableCopy(nullptr, 0, name);
    CFRange dot = CFStringFind(base, CFSTR("."), kCFCompareBackwards);
    // Only the last dot counts: "clip.final.mov" gives "clip.final", a name without a dot stays
    // whole, and ".mov" gives an empty base name.
    if (dot.location != kCFNotFound)
        CFStringDelete(base, CFRangeMake(dot.location, CFStringGetLength(base) - dot.location));
    CFStringRef baseName = CFStringCreateCopy(nullptr, base);
    CFRelease(base);

    Movie movie = nullptr;
    Movie work = nullptr;
    CFURLRef workURL = nullptr;
    // Frees what has been built so far; url is left out because the catch block releases it
    // separately. On success this is not called, as the fields take ownership.
    auto discard = [&] {
        if (work)
            DisposeMovie(work);
        DeleteWorkFile(workURL);
        ReleaseIf(workURL);
        if (movie)
            DisposeMovie(movie);
        CFRelease(name);
        CFRelease(baseName);
    };
    try {
        OSErr err = gMovieUtility.GetMovieFromMovieFile(url, &movie);
        CFRelease(url);
        // Cleared so that the catch block does not release it a second time.
        url = nullptr;
        if (err == -2048)
            throw MVModelException(kMVModelErrUnusableFormat, nullptr);
        if (err)
            throw StillpickException(err, kSetMovieFile);
        if (OSErr refusal = IsMovieAvailable(movie))
            throw MVModelException(refusal, nullptr);

        // MakeRotateScaleMovie takes no source argument; it works on the movie set here, so this
        // call has to come first.
        gMovieUtility.SetMovie(movie);
        gMovieUtility.MakeRotateScaleMovie(0, 0, 0, nullptr, &work, &workURL);
        gMovieUtility.DeleteAllAudioTracks(work);

        auto check = [] {
            if (OSErr e = GetMoviesError())
                throw StillpickException(e, kSetMovieFile);
        };
        Rect box;
        GetMovieBox(work, &box);
        check();
        TimeScale scale = ::GetMovieTimeScale(work);
        check();
        TimeValue duration = ::GetMovieDuration(work);
        check();
        // The earlier check covered the source movie; this scale belongs to the work movie and
        // divides the duration below.
        if (scale <= 0)
            throw MVModelException(kMVModelErrUnusableFormat, nullptr);

        Boolean multi = false, mjpeg = false;
        // Asking for the second enabled visual track is enough to know there is more than one. The
        // JPEG test runs only when there is none, and an error in it counts as no rather than
        // refusing the movie.
        Track second = GetMovieIndTrackType(work, 2, VisualMediaCharacteristic,
                                            movieTrackCharacteristic | movieTrackEnabledOnly);
        check();
        if (second)
            multi = true;
        else if (HasODMLJPEGMedia(work, &mjpeg))
            mjpeg = false;

        TimeValue first = -1;
        // The edge flag lets a sample that starts exactly at time 0 count as the first frame; the
        // loop below omits it so that each search moves past the current sample.
        GetMovieNextInterestingTime(work, nextTimeMediaSample | nextTimeEdgeOK, 2,
                                    kQRDModel_MediaTypes, 0, fixed1, &first, nullptr);
        check();
        // Visual media of neither frame type: the movie has no frame the program can take.
        if (first < 0)
            throw MVModelException(kMVModelErrUnusableFormat, nullptr);

        TimeValue time = first;
        long frames = 0;
        // Each pass counts the frame at time and looks for the one after. With samples at 0, 20
        // and 40, the passes find 20, 40 and nothing, giving 3 frames and leaving time at 40, the
        // last frame.
        for (;;) {
            TimeValue next = -1;
            GetMovieNextInterestingTime(work, nextTimeMediaSample, 2, kQRDModel_MediaTypes, time,
                                        fixed1, &next, nullptr);
            OSErr e = GetMoviesError();
            if (e == -2030)
                throw MVModelException(kMVModelErrUnusableFormat, nullptr);
            if (e)
                throw StillpickException(e, kSetMovieFile);
            ++frames;
            if (next < 0)
                break;
            // Tested only after another sample was found, so exactly 300000 frames pass and one
            // more is refused.
            if (frames >= kQRDModelMaxFrames)
                throw MVModelException(kMVModelErrTooManyFrames, nullptr);
            time = next;
        }

        // Nothing from here on throws, so the old movie goes only when the new one is complete.
        // The references move into the fields without an extra retain. The still list and rotation
        // are not touched.
        DisposeMovieProperties();
        fMovieFileName = name;
        fMovieFileBaseName = baseName;
        fMovie = movie;
        fTimeScale = scale;
        fDuration = duration;
        fDurationSec = double(duration) / double(scale);
        fFrames = SInt32(frames);
        fFirstTime = first;
        fLastTime = time;
        fWidth = box.right - box.left;
        fHeight = box.bottom - box.top;
        fMultiVideoTrack = multi;
        fMJPEGAVI = mjpeg;
        fTempMovie = work;
        fTempMovieFileURL = workURL;
    } catch (...) {
        ReleaseIf(url);
        discard();
        throw;
    }
}

OSErr StillpickModel::HasVisualMedia(Movie movie, Boolean* has) {
    *has = false;
    long count = GetMovieTrackCount(movie);
    if (OSErr err = GetMoviesError())
        return err;
    for (long index = 1; index <= count; ++index) {
        Track track = GetMovieIndTrack(movie, index);
        if (OSErr err = GetMoviesError())
            return err;
        Boolean enabled = GetTrackEnabled(track);
        if (OSErr err = GetMoviesError())
            return err;
        if (!enabled)
            continue;
        OSErr err = noErr;
        bool visual = HandlerHas(track, VisualMediaCharacteristic, &err);
        if (err)
            return err;
        if (visual) {
            *has = true;
            return noErr;
        }
    }
    return noErr;
}

OSErr StillpickModel::HasDVMedia(Movie movie, Boolean* has) {
    return HasSampleFormat(movie, has, [](OSType f) { return MovieUtility::IsDVFormat(f); });
}

OSErr StillpickModel::HasODMLJPEGMedia(Movie movie, Boolean* has) {
    return HasSampleFormat(movie, has, [](OSType f) { return f == 'dmb1'; });
}

// Two passes over the enabled tracks: the first refuses whole kinds of media, the second looks for
// missing codecs. A refused kind on a late track therefore wins over a missing codec on an early
// one.
OSErr StillpickModel::IsCodecAvailable(Movie movie) {
    long count = GetMovieTrackCount(movie);
    for (long index = 1; index <= count; ++index) {
        Track track = GetMovieIndTrack(movie, index);
        if (!track || !GetTrackEnabled(track))
            continue;
        OSErr err = noErr;
        if (HandlerHas(track, kCharacteristicIsAnMpegTrack, &err))
            return kMVModelErrMPEG;
        switch (MediaTypeOf(track)) {
        case 'qtvr': return kMVModelErrQTVR;
        case 'sprt': return kMVModelErrSprite;
        case 'flsh': return kMVModelErrFlash;
        case 'strm': return kMVModelErrUnusableFormat;
        default: break;
        }
    }
    OSErr result = noErr;
    for (long index = 1; index <= count; ++index) {
        Track track = GetMovieIndTrack(movie, index);
        if (!track || !GetTrackEnabled(track))
            continue;
        OSType type = MediaTypeOf(track);
        if (type != VideoMediaType && type != SoundMediaType)
            continue;
        Media media = GetTrackMedia(track);
        long descriptions = GetMediaSampleDescriptionCount(media);
        for (long d = 1; d <= descriptions; ++d) {
            Handle description = NewHandle(16);
            if (!description)
                return memFullErr;
            GetMediaSampleDescription(media, d, description);
            OSType format = GetMoviesError()
                                ? 0
                                : reinterpret_cast<SampleDescription*>(*description)->dataFormat;
            DisposeHandle(description);
            if (InPassList(format))
                continue;
            // Zero manufacturer, flags and mask act as wildcards, so any installed component of
            // this type and format will do.
            ComponentDescription wanted = {type == VideoMediaType ? OSType('imdc') : OSType('sdec'),
                                           format, 0, 0, 0};
            if (!FindNextComponent(nullptr, &wanted)) {
                result = kMVModelErrNoCodec;
                // Leaves only this track's descriptions; later tracks are still examined, and
                // running out of memory there replaces this result.
                break;
            }
        }
    }
    return result;
}

// The checks run in a fixed order, so a movie with several problems reports the first: no visual
// track, then DV, codec, time scale, length and picture size.
OSErr StillpickModel::IsMovieAvailable(Movie movie) {
    Boolean visual = false;
    if (OSErr err = HasVisualMedia(movie, &visual))
        return err;
    if (!visual)
        return kMVModelErrNoVisualTrack;
    if (gMovieUtility.GetQuickTimeVersion() <= 0x06507FFF) {
        Boolean dv = false;
        if (OSErr err = HasDVMedia(movie, &dv))
            return err;
        if (dv)
            return kMVModelErrUnusableFormat;
    }
    if (OSErr err = IsCodecAvailable(movie))
        return err;
    TimeScale scale = ::GetMovieTimeScale(movie);
    if (OSErr err = GetMoviesError())
        return err;
    TimeValue duration = ::GetMovieDuration(movie);
    if (OSErr err = GetMoviesError())
        return err;
    if (scale <= 0)
        return kMVModelErrUnusableFormat;
    // A movie of exactly one hour passes: at scale 600, a duration of 2160000 is accepted and
    // 2160001 is refused.
    if (double(duration) / double(scale) > double(kMaxDurationSeconds))
        return kMVModelErrTooLong;
    Rect box;
    GetMovieBox(movie, &box);
    if (OSErr err = GetMoviesError())
        return err;
    if (IsPictureTooLarge(box.right - box.left, box.bottom - box.top))
        return kMVModelErrTooLarge;
    return noErr;
}

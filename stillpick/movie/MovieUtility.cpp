/*
 * Builds a resized or turned working copy of a movie in a temporary file, and offers helpers to
 * open movies, drop sound tracks and recognise DV video. MakeRotateScaleMovie drives the main
 * path: it creates the file, adds the source movie's tracks, then corrects each visual track for
 * DV and scales or rotates it. Rotation by a quarter turn ends in the same scaling step, which may
 * add a coloured background track. The geometry is changed through track matrices, so the source
 * pictures are not compressed again. SetMovie has to come first, since it supplies the source and
 * clears the flag that limits the background to one.
 */
#include "stillpick/movie/MovieUtility.h"

#include "library/Foundation/StillpickException.h"
#include "library/Foundation/TempDirectory.h"
#include "corefoundation/CFURLFSRef.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFileSpec.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/FixMath.h"
#include "toolbox/Gestalt.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// The one shared instance holds the temporary file counter and the background flag, so its calls
// depend on each other. Its constructor runs during static initialisation.
MovieUtility gMovieUtility;

namespace {

constexpr long kDVWidth = 720;
constexpr double kVGAWidth = 640.0, kVGAHeight = 480.0;

// A track without media, or whose media handler reports an error, counts as not visual and is left
// unscaled.
bool IsVisual(Track track) {
    Media media = GetTrackMedia(track);
    if (!media)
        return false;
    Boolean has = false;
    return MediaHasCharacteristic(GetMediaHandler(media), VisualMediaCharacteristic, &has) == noErr &&
           has;
}

// Ratio of two sizes as the toolbox forms it from their 16-bit values.
Fixed SizeRatio(long numer, long denom) { return FixRatio(short(numer), short(denom)); }

// noErr is zero, so a good result passes through and any other code becomes an exception carrying
// the caller's location.
void Throw(OSErr err, const char* location) {
    if (err)
        throw StillpickException(err, location);
}

} // namespace

// If the Gestalt query fails the version stays 0.
MovieUtility::MovieUtility() {
    SInt32 version = 0;
    if (Gestalt(gestaltQuickTime, &version) == noErr)
        fQuickTimeVersion = version;
}

// The background flag is cleared only here, so call this before each work movie that may need a
// background track.
void MovieUtility::SetMovie(Movie movie) {
    fMovie = movie;
    fBackTrackAdded = false;
}

// The codes are four characters long, so the trailing space in 'dvc ' is part of the value.
bool MovieUtility::IsDVFormat(OSType type) {
    switch (type) {
    case 'dvc ': case 'dvcp': case 'dvpp': case 'dv5n': case 'dv5p': case 'dv1n': case 'dv1p':
        return true;
    default:
        return false;
    }
}

// Creates an empty file in the temporary folder. The counter goes up before anything can fail, so
// a failed attempt does not lead to a reused name; the first is _QRDModel00000001.mov. The caller
// owns the returned URL and must release it. With a null argument the file stays on disk and only
// the URL is released.
OSErr MovieUtility::CreateTempFile(CFURLRef* file) {
    ++fTempFileCount;
    char name[64];
    const int length = std::snprintf(name, sizeof name, "_QRDModel%08ld.mov", long(fTempFileCount));
    // The name is ASCII: one UTF-16 unit a character.
    UniChar chars[sizeof name];
    std::copy(name, name + length, chars);
    FSRef folder = gTempDirectory.GetTempDir();
    FSRef created;
    if (OSErr err = FSCreateFileUnicode(&folder, UniCharCount(length), chars, kFSCatInfoNone, nullptr,
                                        &created, nullptr))
        return err;
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &created);
    if (!url)
        return memFullErr;
    if (file)
        *file = url;
    else
        CFRelease(url);
    return noErr;
}

OSErr MovieUtility::CreateWorkMovie(Movie* movie, CFURLRef* file) {
    CFURLRef url = nullptr;
    if (OSErr err = CreateTempFile(&url))
        return err;
    *file = url;
    // The URL has already been handed out, so on a later error the caller still has to release it
    // and remove the file.
    FSRef ref;
    if (!CFURLGetFSRef(url, &ref))
        return fnfErr;
    FSSpec spec;
    if (OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
        return err;
    Movie created = nullptr;
    // CreateTempFile has already made a file under this name, so the delete flag is needed for the
    // movie file to take its place. The null reference number asks the toolbox not to leave the
    // file open.
    OSErr err = CreateMovieFile(&spec, 'TVOD', smSystemScript,
                                long(createMovieFileDeleteCurFile) | long(newMovieActive), nullptr,
                                &created);
    if (err)
        return err;
    *movie = created;
    return noErr;
}

OSErr MovieUtility::GetMovieFromMovieFile(CFURLRef file, Movie* movie) {
    FSRef ref;
    if (!file || !CFURLGetFSRef(file, &ref))
        return fnfErr;
    FSSpec spec;
    if (OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
        return err;
    return GetMovieFromMovieFile(&spec, movie);
}

OSErr MovieUtility::GetMovieFromMovieFile(const FSSpec* file, Movie* movie) {
    short refNum = 0;
    if (OSErr err = OpenMovieFile(file, &refNum, fsRdPerm))
        return err;
    // A resource id of 0 asks for the first movie found in the file.
    short resId = 0;
    OSErr err = NewMovieFromFile(movie, refNum, &resId, nullptr, newMovieActive, nullptr);
    // The file is closed whether or not the movie loaded; a loaded movie reaches its media through
    // its own data references.
    CloseMovieFile(refNum);
    return err;
}

// A width or height of 0 means keep the movie's own size, after any DV correction. An angle of 0
// scales and 90 or -90 turns and then scales; with other angles a track gets the DV correction
// alone.
void MovieUtility::MakeRotateScaleMovie(long width, long height, long angle,
                                        const RGBColor* color, Movie* workMovie,
                                        CFURLRef* workFile) {
    static const char kLocation[] = "MovieUtility::MakeRotateScaleMovie()";
    Throw(CreateWorkMovie(workMovie, workFile), kLocation);
    Movie work = *workMovie;
    TimeScale sourceScale = GetMovieTimeScale(fMovie);
    Throw(GetMoviesError(), kLocation);
    TimeScale workScale = GetMovieTimeScale(work);
    Throw(GetMoviesError(), kLocation);
    // The time scales are matched before the tracks are added, so source times carry over without
    // rounding to a different unit.
    if (sourceScale != workScale) {
        SetMovieTimeScale(work, sourceScale);
        Throw(GetMoviesError(), kLocation);
    }
    AddMovieSelection(work, fMovie);
    Throw(GetMoviesError(), kLocation);
    Rect box;
    GetMovieBox(work, &box);
    Throw(GetMoviesError(), kLocation);
    // The running size holds the picture size as corrected so far. Once a DV track turns 720 by
    // 480 into 640 by 480, the following tracks are measured against the new size.
    long runningWidth = box.right - box.left, runningHeight = box.bottom - box.top;
    long targetWidth = width, targetHeight = height;
    // The count is read once, so a background track added inside the loop does not lengthen it.
    long count = GetMovieTrackCount(work);
    Throw(GetMoviesError(), kLocation);
    for (long index = 1; index <= count; ++index) {
        Track track = GetMovieIndTrack(work, index);
        Throw(GetMoviesError(), kLocation);
        if (!IsVisual(track))
            continue;
        // DV correction must come before rotation, because its horizontal and vertical ratios
        // apply to the unturned picture.
        Throw(AdjustDVSizeToVGASize(track, &runningWidth, &runningHeight), kLocation);
        if (width == 0 || height == 0) {
            targetWidth = runningWidth;
            targetHeight = runningHeight;
        }
        if (angle == 0)
            Throw(ScaleTrackSize(track, runningWidth, runningHeight, targetWidth, targetHeight, color),
                  kLocation);
        else if (angle == 90 || angle == -90)
            Throw(RotateTrack(track, runningWidth, runningHeight, targetWidth, targetHeight, angle,
                              color),
                  kLocation);
    }
}

void MovieUtility::DeleteAllAudioTracks(Movie movie) {
    static const char kLocation[] = "MovieUtility::DeleteAllAudioTracks()";
    long count = GetMovieTrackCount(movie);
    Throw(GetMoviesError(), kLocation);
    // Counts down because disposing a track renumbers those after it. With three tracks, removing
    // track 2 makes track 3 the new track 2, and an upward loop would skip it.
    for (long index = count; index >= 1; --index) {
        Track track = GetMovieIndTrack(movie, index);
        Throw(GetMoviesError(), kLocation);
        Media media = GetTrackMedia(track);
        Throw(GetMoviesError(), kLocation);
        Boolean audio = false;
        Throw(MediaHasCharacteristic(GetMediaHandler(media), AudioMediaCharacteristic, &audio),
              kLocation);
        if (audio) {
            DisposeMovieTrack(track);
            Throw(GetMoviesError(), kLocation);
        }
    }
}

// Correction is needed only if the movie box is 720 wide, no sample description has a format other
// than DV, and the track itself is 720 wide. A failed condition is not an error: the result is
// noErr with need left false.
OSErr MovieUtility::NeedAdjustDVSizeToVGASize(Track track, Boolean* need) {
    *need = false;
    Movie movie = GetTrackMovie(track);
    Rect box;
    GetMovieBox(movie, &box);
    if (OSErr err = GetMoviesError())
        return err;
    if (box.right - box.left != kDVWidth)
        return noErr;
    Media media = GetTrackMedia(track);
    long count = GetMediaSampleDescriptionCount(media);
    if (OSErr err = GetMoviesError())
        return err;
    for (long index = 1; index <= count; ++index) {
        // The toolbox grows the handle to fit the description, so the starting size is not a
        // limit.
        Handle description = NewHandle(16);
        if (!description)
            return memFullErr;
        GetMediaSampleDescription(media, index, description);
        OSErr err = GetMoviesError();
        // The format is copied out before the handle is disposed of, since the pointer dies with
        // it.
        OSType format = err ? 0 : reinterpret_cast<SampleDescription*>(*description)->dataFormat;
        DisposeHandle(description);
        if (err)
            return err;
        if (!IsDVFormat(format))
            return noErr;
    }
    // These are the track's dimensions before its matrix is applied, so an already scaled track
    // still reports its original width.
    Fixed w = 0, h = 0;
    GetTrackDimensions(track, &w, &h);
    if (OSErr err = GetMoviesError())
        return err;
    *need = Fix2Long(w) == kDVWidth;
    return noErr;
}

// Gives 1.0 for both ratios when no correction is needed. A 720 by 576 track gives 640 / 720 =
// 0.889 and 480 / 576 = 0.833. Either output may be null.
OSErr MovieUtility::GetDV2VGAAdjustRatio(Track track, double* ratioX, double* ratioY) {
    Boolean need = false;
    if (OSErr err = NeedAdjustDVSizeToVGASize(track, &need))
        return err;
    double x = 1.0, y = 1.0;
    if (need) {
        Fixed w = 0, h = 0;
        GetTrackDimensions(track, &w, &h);
        if (OSErr err = GetMoviesError())
            return err;
        long width = Fix2Long(w), height = Fix2Long(h);
        if (width <= 0 || height <= 0)
            return paramErr;
        x = kVGAWidth / double(width);
        y = kVGAHeight / double(height);
    }
    if (ratioX)
        *ratioX = x;
    if (ratioY)
        *ratioY = y;
    return noErr;
}

// Width and height are both input and output: they arrive as the current picture size and are
// replaced only after the track matrix has been stored. For 720 by 576 they become 640 and 480.
OSErr MovieUtility::AdjustDVSizeToVGASize(Track track, long* width, long* height) {
    Boolean need = false;
    if (OSErr err = NeedAdjustDVSizeToVGASize(track, &need))
        return err;
    if (!need)
        return noErr;
    double rx = 1.0, ry = 1.0;
    if (OSErr err = GetDV2VGAAdjustRatio(track, &rx, &ry))
        return err;
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    long newWidth = std::lround(double(*width) * rx);
    long newHeight = std::lround(double(*height) * ry);
    ScaleMatrix(&matrix, SizeRatio(newWidth, *width), SizeRatio(newHeight, *height), 0, 0);
    SetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    *width = newWidth;
    *height = newHeight;
    return noErr;
}

// Works out the scale and the centring offset without changing the track. Fitting 640 by 480 into
// 320 by 320 with the aspect kept gives ratios 0.5 and 0.667; the smaller wins, the picture
// becomes 320 by 240, and moveY is (320 - 240) / 2 = 40. Any output pointer may be null.
OSErr MovieUtility::GetScaleRatioAndTranslationValue(Track track, long srcWidth, long srcHeight,
                                                     long dstWidth, long dstHeight,
                                                     Boolean keepAspect, double* ratioX,
                                                     double* ratioY, Fixed* scaleX, Fixed* scaleY,
                                                     double* moveX, double* moveY,
                                                     Boolean* needBackground) {
    if (srcWidth <= 0 || srcHeight <= 0)
        return paramErr;
    Fixed sx = SizeRatio(dstWidth, srcWidth), sy = SizeRatio(dstHeight, srcHeight);
    double rx = 1.0, ry = 1.0, mx = 0.0, my = 0.0;
    bool writeBackground = false;
    bool background = false;
    // The comparison is made on 16.16 fixed values, so a difference too small for that format
    // counts as no scaling.
    if (sx == fixed1 && sy == fixed1) {
        sx = sy = fixed1;
    } else {
        rx = double(dstWidth) / double(srcWidth);
        ry = double(dstHeight) / double(srcHeight);
        writeBackground = true;
        if (keepAspect && sx != sy) {
            if (sx > sy) {
                rx = ry;
                sx = sy;
                mx = (double(dstWidth) - double(srcWidth) * ry) / 2.0;
            } else {
                ry = rx;
                sy = sx;
                my = (double(dstHeight) - double(srcHeight) * rx) / 2.0;
            }
            Rect box;
            GetMovieBox(GetTrackMovie(track), &box);
            double boxAspect = box.bottom > box.top
                                   ? double(box.right - box.left) / double(box.bottom - box.top)
                                   : 0.0;
            double dstAspect = dstHeight ? double(dstWidth) / double(dstHeight) : 0.0;
            // Compares the shape of the whole movie box with the target. A box of 640 by 480
            // (1.333) against 320 by 320 (1.0) needs a background; the tolerance absorbs rounding
            // of the sizes.
            background = std::fabs(boxAspect - dstAspect) >= 0.001;
        }
    }
    if (ratioX) *ratioX = rx;
    if (ratioY) *ratioY = ry;
    if (scaleX) *scaleX = sx;
    if (scaleY) *scaleY = sy;
    if (moveX) *moveX = mx;
    if (moveY) *moveY = my;
    // When the scale is exactly one this output is not written, so the caller must set it
    // beforehand, as ScaleTrackSize does.
    if (needBackground && writeBackground)
        *needBackground = background;
    return noErr;
}

OSErr MovieUtility::ScaleTrackSize(Track track, long srcWidth, long srcHeight, long dstWidth,
                                   long dstHeight, const RGBColor* color) {
    Movie movie = GetTrackMovie(track);
    Fixed sx = fixed1, sy = fixed1;
    double mx = 0, my = 0;
    Boolean background = false;
    if (OSErr err = GetScaleRatioAndTranslationValue(track, srcWidth, srcHeight, dstWidth,
                                                     dstHeight, true, nullptr, nullptr, &sx, &sy,
                                                     &mx, &my, &background))
        return err;
    Fixed fmx = X2Fix(mx), fmy = X2Fix(my);
    if (sx == fixed1 && sy == fixed1 && fmx == 0 && fmy == 0)
        return noErr;
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    // Scaling comes before the move, so the offset is in target pixels. In the other order it
    // would be scaled too.
    ScaleMatrix(&matrix, sx, sy, 0, 0);
    TranslateMatrix(&matrix, fmx, fmy);
    SetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    // A null colour means no background is wanted. Lower layers are drawn in front, so the high
    // layer number puts this track behind the pictures.
    if (color && background && !fBackTrackAdded) {
        TimeValue duration = GetMovieDuration(movie);
        if (OSErr err = AddBackTrack(movie, 0, duration, dstWidth, dstHeight, color,
                                     kMovieUtilityBackTrackLayer, 0, nullptr))
            return err;
        fBackTrackAdded = true;
    }
    return noErr;
}

// Adds a video track of plain colour, stored as JPEG samples. A samplesPerSecond of 0 makes one
// sample spanning the whole duration.
OSErr MovieUtility::AddBackTrack(Movie movie, long start, long duration, long width, long height,
                                 const RGBColor* color, short layer, long samplesPerSecond,
                                 Track* newTrack) {
    TimeScale scale = GetMovieTimeScale(movie);
    if (OSErr err = GetMoviesError())
        return err;
    // A rate above the time scale gives samples of no duration and the fill loop would never
    // end; a negative one is as meaningless.
    if (samplesPerSecond < 0 || samplesPerSecond > scale || duration < 0 || width <= 0 ||
        height <= 0 || !color)
        return paramErr;
    Track track = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    if (OSErr err = GetMoviesError())
        return err;
    // Handed out before the remaining steps, so that on failure the caller can still reach the
    // unfinished track.
    if (newTrack)
        *newTrack = track;
    SetTrackLayer(track, layer);
    if (OSErr err = GetMoviesError())
        return err;
    Media media = NewTrackMedia(track, VideoMediaType, scale, nullptr, 0);
    if (OSErr err = GetMoviesError())
        return err;
    // With a time scale of 600, 10 samples a second last 60 units each. A duration of 0 with rate
    // 0 gives a zero length, which is refused just below.
    TimeValue sampleDuration = samplesPerSecond == 0 ? duration : scale / samplesPerSecond;
    if (sampleDuration <= 0)
        return paramErr;
    Rect rect;
    SetRect(&rect, 0, 0, short(width), short(height));
    // The last sample may run past the end: a duration of 100 with 60-unit samples makes 120 units
    // of media, of which the final insert uses 100.
    for (long t = 0; t < duration; t += sampleDuration) {
        GWorldPtr gworld = nullptr;
        if (NewGWorld(&gworld, 0, &rect, nullptr, nullptr, 0) != noErr || !gworld)
            return memFullErr;
        PixMapHandle pixmap = GetGWorldPixMap(gworld);
        CGrafPtr savedPort;
        GDHandle savedDevice;
        // The current port and device are saved here and put back right after the fill, so drawing
        // elsewhere is unaffected.
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(gworld, nullptr);
        RGBBackColor(color);
        EraseRect(&rect);
        SetGWorld(savedPort, savedDevice);
        long maxSize = 0;
        OSErr err = GetMaxCompressionSize(pixmap, &rect, 0, codecNormalQuality, kJPEGCodecType,
                                          anyCodec, &maxSize);
        Handle data = nullptr;
        Handle description = nullptr;
        if (!err) {
            data = NewHandle(maxSize);
            // Starts empty because CompressImage sizes the description handle itself.
            description = NewHandle(0);
            if (!data || !description)
                err = MemError() ? MemError() : memFullErr;
        }
        if (!err) {
            // Compression writes through the raw pointer and may move memory, so the block has to
            // stay locked.
            HLock(data);
            err = CompressImage(pixmap, &rect, codecNormalQuality, kJPEGCodecType,
                                reinterpret_cast<ImageDescriptionHandle>(description), *data);
        }
        if (!err)
            err = BeginMediaEdits(media);
        if (!err) {
            // The compressed size is usually below the maximum allocated, so only the bytes really
            // written are added.
            long size = reinterpret_cast<ImageDescription*>(*description)->dataSize;
            err = AddMediaSample(media, data, 0, static_cast<unsigned long>(size), sampleDuration,
                                 description, 1, 0, nullptr);
            HUnlock(data);
            // Editing is ended even when adding the sample failed, and the earlier error is the
            // one kept.
            OSErr endErr = EndMediaEdits(media);
            if (!err)
                err = endErr;
        }
        if (data)
            DisposeHandle(data);
        if (description)
            DisposeHandle(description);
        DisposeGWorld(gworld);
        if (err)
            return err;
    }
    InsertMediaIntoTrack(track, start, 0, duration, fixed1);
    return GetMoviesError();
}

// Turning about the origin swings the picture outside the visible quadrant, so it is shifted back.
// At 90 degrees a 640 by 480 picture covers x from -480 to 0, and moving it right by the source
// height of 480 brings it to 0.
OSErr MovieUtility::RotateTrack(Track track, long srcWidth, long srcHeight, long dstWidth,
                                long dstHeight, long angle, const RGBColor* color) {
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    RotateMatrix(&matrix, Long2Fix(angle), 0, 0);
    if (angle == 90)
        TranslateMatrix(&matrix, Long2Fix(srcHeight), 0);
    else if (angle == -90)
        TranslateMatrix(&matrix, 0, Long2Fix(srcWidth));
    else if (angle == 180)
        TranslateMatrix(&matrix, Long2Fix(srcWidth), Long2Fix(srcHeight));
    SetTrackMatrix(track, &matrix);
    if (OSErr err = GetMoviesError())
        return err;
    // A quarter turn swaps the sides, so the scaling step receives height as width: 640 by 480 is
    // now 480 by 640.
    if (angle == 90 || angle == -90)
        return ScaleTrackSize(track, srcHeight, srcWidth, dstWidth, dstHeight, color);
    if (angle == 180)
        return ScaleTrackSize(track, srcWidth, srcHeight, dstWidth, dstHeight, color);
    return noErr;
}

// Thumbnail movies for the storyboard view, and the automatic zoom of an item.
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

// Picks the tracks whose matrices the thumbnail code changes: enabled ones whose media has the
// visual characteristic, so sound and disabled tracks stay untouched. QuickTime numbers tracks
// from 1, hence the inclusive loop.
std::vector<Track> EnabledPictureTracks(Movie movie) {
    std::vector<Track> tracks;
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (t && GetTrackEnabled(t) &&
            MediaHasCharacteristicBool(GetTrackMedia(t), VisualMediaCharacteristic))
            tracks.push_back(t);
    }
    return tracks;
}

// Adds a rotation or mirror to the track's existing matrix, then shifts the picture back so that
// its corner returns to the origin. tw and th must be the size the picture has after any scaling
// already in the matrix, because the shifts are computed from them.
void RotateTrackMatrix(Track track, MVMRotationType rotation, Fixed tw, Fixed th, bool oldQT,
                       bool offScale) {
    MatrixRecord m;
    GetTrackMatrix(track, &m);
    long w = Fix2Long(tw), h = Fix2Long(th);
    switch (rotation) {
    case kMVMRotationRight90:
        // Turning about the origin sends a 640 x 480 picture to x from -480 to 0, so the shift is
        // the old height. The left turn instead leaves y negative by the old width.
        RotateMatrix(&m, Long2Fix(90), 0, 0);
        TranslateMatrix(&m, th, 0);
        break;
    case kMVMRotationLeft90:
        RotateMatrix(&m, Long2Fix(-90), 0, 0);
        TranslateMatrix(&m, 0, tw);
        break;
    case kMVMRotationMirrorUpDown: {
        Rect src = {0, 0, SInt16(h), SInt16(w)};
        // Top and bottom are exchanged on purpose: mapping src onto this rectangle sends y = 0 to
        // h and y = h to 0, which flips the picture in place without a separate shift.
        Rect dst = {SInt16(h), 0, 0, SInt16(w)};
        MatrixRecord mirror;
        RectMatrix(&mirror, &src, &dst);
        ConcatMatrix(&mirror, &m);
        break;
    }
    case kMVMRotationMirrorRightLeft: {
        Rect src = {0, 0, SInt16(h), SInt16(w)};
        Rect dst = {0, SInt16(w), SInt16(h), 0};
        MatrixRecord mirror;
        RectMatrix(&mirror, &src, &dst);
        ConcatMatrix(&mirror, &m);
        break;
    }
    case kMVMRotation180:
        RotateMatrix(&m, Long2Fix(180), 0, 0);
        TranslateMatrix(&m, tw, th);
        break;
    default:
        // Returns before SetTrackMatrix, so a value without a case leaves the track as it was.
        return;
    }
    if (oldQT && offScale)
        RotateMatrix(&m, X2Fix(0.01), 0, 0);
    SetTrackMatrix(track, &m);
}

} // namespace

// Builds a new movie that the caller must dispose of, or returns nullptr for a null source or a
// failure. Scaling and the black back track are applied only when the ratio is fixed or the width
// is under 60; otherwise the result keeps its natural size.
Movie CineloomModel::MakeThumbnailMovie(Movie movie, long width, long height,
                                        MVMRotationType rotation) {
    if (!movie)
        return nullptr;
    Movie thumb = NewMovie(newMovieActive);
    if (!thumb)
        return nullptr;
    // Set before the segment is inserted, so that source and thumbnail times are in the same
    // units.
    SetMovieTimeScale(thumb, GetMovieTimeScale(movie));
    CopyMovieSettings(movie, thumb);
    InsertMovieSegment(movie, thumb, 0, GetMovieDuration(movie), 0);
    if (!MVModelUtility::HasVisualMedia(thumb))
        return thumb;

    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(thumb, &w, &h);
    std::vector<Track> tracks = EnabledPictureTracks(thumb);
    bool dv = false;
    // Pictures 720 wide in these formats are brought to 640 x 480 before any rotation, while width
    // still means the unrotated side. For 720 x 480, x is scaled by 640/720 and y by 1.
    if (w == 720 && (MVModelUtility::HasDVMedia(thumb) || MVModelUtility::HasMPEG2PSMedia(thumb))) {
        dv = MVModelUtility::HasDVMedia(thumb);
        for (Track t : tracks) {
            MatrixRecord m;
            GetTrackMatrix(t, &m);
            ScaleMatrix(&m, FixRatio(640, short(w)), FixRatio(480, short(h)), 0, 0);
            SetTrackMatrix(t, &m);
        }
        w = 640;
        h = 480;
    }
    if (rotation != kMVMRotationNone) {
        // Only the top byte of the version is compared, so 0x05xxxxxx counts as old and 0x06xxxxxx
        // does not.
        bool oldQT = (MVModelUtility::GetQuickTimeVersion() >> 24) < 6;
        bool offScale = GetMovieTimeScale(movie) != 600;
        for (Track t : tracks) {
            Fixed tw, th;
            GetTrackDimensions(t, &tw, &th);
            // GetTrackDimensions ignores the track matrix, so it still reports the size before the
            // scaling above; the rotation shifts need the scaled 640 x 480.
            if (dv) {
                tw = Long2Fix(w);
                th = Long2Fix(h);
            }
            RotateTrackMatrix(t, rotation, tw, th, oldQT, offScale);
        }
        if (rotation == kMVMRotationRight90 || rotation == kMVMRotationLeft90)
            std::swap(w, h);
    }
    bool small = width < 60;
    bool fixed = MVModelUtility::GetFixedRatioStat();
    if (!small && !fixed)
        return thumb;
    if (w <= 0 || h <= 0)
        return thumb;
    Fixed sx = FixRatio(short(width), short(w)), sy = FixRatio(short(height), short(h));
    // Equal factors mean the movie already has the requested shape, so it needs no bars and is
    // returned unscaled.
    if (sx == sy && !small)
        return thumb;
    long dx = 0, dy = 0;
    // The smaller factor is used for both axes and the spare space is split evenly. A 640 x 360
    // movie in 160 x 120 gives factors 0.25 and 0.333, so it becomes 160 x 90 with dy = 15.
    if (fixed) {
        if (sx > sy) {
            dx = long((width - double(w) * height / h) / 2);
            sx = sy;
        } else {
            dy = long((height - double(h) * width / w) / 2);
            sy = sx;
        }
    }
    // Narrow thumbnails are centred on a canvas 60 wide: a width of 45 adds (60 - 45) / 2 = 7 to
    // dx. The back track below then uses 60 as its width.
    if (small) {
        dx += (60 - width) / 2;
        width = 60;
    }
    for (Track t : tracks) {
        MatrixRecord m;
        GetTrackMatrix(t, &m);
        ScaleMatrix(&m, sx, sy, 0, 0);
        // Comes after the scaling, so dx and dy are in thumbnail pixels and are not scaled
        // themselves.
        TranslateMatrix(&m, Long2Fix(dx), Long2Fix(dy));
        SetTrackMatrix(t, &m);
    }
    // The thumbnail's own tracks keep their data in memory, not in the source's file.
    Handle ref = NewHandleClear(4);
    // Must precede AddBlackBackTrack, which reads the movie's default data reference to place its
    // new media.
    OSErr err = ref ? SetMovieDefaultDataRef(thumb, ref, HandleDataHandlerSubType) : memFullErr;
    if (ref)
        DisposeHandle(ref);
    if (err == noErr)
        err = AddBlackBackTrack(thumb, width, height);
    if (err != noErr) {
        DisposeMovie(thumb);
        return nullptr;
    }
    return thumb;
}

// Adds a black picture of the given size behind the movie for its whole duration, which also
// stretches the movie's box to that size. On an error the new track may remain in the movie, so
// the caller should discard the movie, as MakeThumbnailMovie does.
OSErr CineloomModel::AddBlackBackTrack(Movie movie, long width, long height) {
    Track track = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    if (!track)
        return GetMoviesError();
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    OSErr err = GetMovieDefaultDataRef(movie, &dataRef, &dataRefType);
    if (err != noErr)
        return err;
    // Sharing the movie's time scale lets GetMovieDuration serve directly as the sample's duration
    // below.
    Media media = NewTrackMedia(track, VideoMediaType, GetMovieTimeScale(movie), dataRef,
                                dataRefType);
    if (dataRef)
        DisposeHandle(dataRef);
    if (!media)
        return GetMoviesError();
    // Higher layer numbers lie further back, so this keeps the black behind tracks with lower
    // numbers.
    SetTrackLayer(track, 30000);
    if ((err = BeginMediaEdits(media)) != noErr)
        return err;
    GWorldPtr world = nullptr;
    Rect r = {0, 0, SInt16(height), SInt16(width)};
    err = NewGWorld(&world, 1, &r, nullptr, nullptr, 0);
    if (err == noErr) {
        CGrafPtr savePort;
        GDHandle saveDevice;
        // Drawing goes to the current port, so the previous port and device are saved here and
        // restored after the erase.
        GetGWorld(&savePort, &saveDevice);
        SetGWorld(world, nullptr);
        RGBColor black = {0, 0, 0};
        RGBBackColor(&black);
        EraseRect(&r);
        SetGWorld(savePort, saveDevice);
        PixMapHandle pm = GetGWorldPixMap(world);
        long size = 0;
        // Gives the worst-case size for the buffer; the sample is later added with the actual
        // dataSize from the description.
        err = GetMaxCompressionSize(pm, &r, 0, codecNormalQuality, 'tiff', anyCodec, &size);
        Handle data = err == noErr ? NewHandle(size) : nullptr;
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
        if (err == noErr && (!data || !desc))
            err = memFullErr;
        if (err == noErr)
            err = CompressImage(pm, &r, codecNormalQuality, 'tiff', desc, *data);
        if (err == noErr)
            err = AddMediaSample(media, data, 0, unsigned((*desc)->dataSize),
                                 GetMovieDuration(movie), reinterpret_cast<Handle>(desc), 1, 0,
                                 nullptr);
        if (data)
            DisposeHandle(data);
        if (desc)
            DisposeHandle(reinterpret_cast<Handle>(desc));
        DisposeGWorld(world);
    }
    // Runs even after a failure, to pair with BeginMediaEdits; its own error counts only if
    // nothing failed earlier.
    OSErr endErr = EndMediaEdits(media);
    if (err == noErr)
        err = endErr;
    if (err == noErr)
        err = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000);
    return err;
}

namespace {

enum class Family { FourThree, Wide, Portrait, Square, Other };

// Matches exact sizes only, so 161 x 120 is Other. Members of a family are one shape at different
// scales, such as 160 x 120 and 80 x 60; Wide, at 147 x 120, is narrower than FourThree.
Family FamilyOf(long w, long h) {
    if ((w == 160 && h == 120) || (w == 120 && h == 90) || (w == 80 && h == 60))
        return Family::FourThree;
    if ((w == 147 && h == 120) || (w == 110 && h == 90) || (w == 73 && h == 60))
        return Family::Wide;
    if ((w == 90 && h == 120) || (w == 68 && h == 90))
        return Family::Portrait;
    if (w == 60 && h == 60)
        return Family::Square;
    return Family::Other;
}

} // namespace

// Gives the largest size of the current thumbnail's family. An unlisted size yields 0 x 0 and
// still noErr, so callers must check the size rather than the result.
OSErr CineloomModel::GetThumbnailDefSize(long* width, long* height) const {
    switch (FamilyOf(fThumbnailWidth, fThumbnailHeight)) {
    case Family::FourThree: *width = 160; *height = 120; break;
    case Family::Wide: *width = 147; *height = 120; break;
    case Family::Portrait: *width = 90; *height = 120; break;
    case Family::Square:
        *width = fThumbnailFixedRatio ? 60 : 45;
        *height = 60;
        break;
    default: *width = 0; *height = 0; break;
    }
    return noErr;
}

// Tells whether existing thumbnails can't simply be rescaled. Going from 160 x 120 to 80 x 60
// stays within a family and gives false; going to 147 x 120 gives true. From Square, any other
// size gives true.
bool CineloomModel::IsReMakeThumbnail(long oldWidth, long oldHeight, bool oldFixedRatio,
                                      long newWidth, long newHeight, bool newFixedRatio) const {
    if (oldFixedRatio != newFixedRatio)
        return true;
    if (oldWidth == newWidth && oldHeight == newHeight)
        return false;
    Family old = FamilyOf(oldWidth, oldHeight);
    if (old == Family::FourThree || old == Family::Wide || old == Family::Portrait)
        return FamilyOf(newWidth, newHeight) != old;
    return old == Family::Square;
}

// Yields the size as shown after the movie's own rotation, the 640 x 480 correction and the item's
// rotation, in that order. The index must refer to an item that has a movie.
void CineloomModel::GetZoomSourceSize(short index, long* width, long* height) const {
    const StoryBoardItem* item = GetStoryBoardItem(index);
    const MVModelMovie* m = item->GetMovie();
    m->GetOriginalMovieSize(width, height);
    if (m->GetOriginalRotAngle() == 90 || m->GetOriginalRotAngle() == 270)
        std::swap(*width, *height);
    if (*width == 720 && (MVModelUtility::IsDVFormat(m->GetOriginalFormat()) ||
                          MVModelUtility::IsMPEG2PSFormat(m->GetOriginalFormat()))) {
        *width = 640;
        *height = 480;
    }
    MVMRotationType r = item->GetRotation()->GetRotationType();
    if (r == kMVMRotationRight90 || r == kMVMRotationLeft90)
        std::swap(*width, *height);
}

// Finds the zoom that makes a fitted source fill the frame, and the corner of the centred area
// that stays visible. For 640 x 480 in a 640 x 360 frame, the fitted width is 640 * 0.75 = 480, so
// percent is 133.3, x is 80 and y is 45. Without a fixed ratio, it stays at 100 percent with no
// offset.
bool CineloomModel::GetZoomAutoData(long sw, long sh, bool fixedRatio, long fw, long fh,
                                    double* percent, double* x, double* y) const {
    *percent = 100.0;
    *x = 0.0;
    *y = 0.0;
    bool capped = false;
    if (fixedRatio && sw > 0 && sh > 0) {
        Fixed rw = FixRatio(short(fw), short(sw)), rh = FixRatio(short(fh), short(sh));
        if (rw != rh) {
            double t;
            if (rw > rh) {
                t = sw * Fix2X(rh);
                if (t >= 0.001)
                    *percent = fw / t * 100.0;
            } else {
                t = sh * Fix2X(rw);
                if (t >= 0.001)
                    *percent = fh / t * 100.0;
            }
        }
    }
    // The zoom stops at 1000 percent, where a tenth of each frame side is visible; the return
    // value tells the caller that bars may remain.
    if (*percent > 1000.0) {
        *percent = 1000.0;
        capped = true;
    }
    double f = *percent < 0.001 ? 1.0 : 100.0 / *percent;
    *x = (fw - fw * f) / 2;
    *y = (fh - fh * f) / 2;
    return capped;
}

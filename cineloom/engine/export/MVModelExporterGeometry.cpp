// Placing material on the timeline and on the canvas: trimming items into the edited movie,
// the DV-to-VGA rule, fitting tracks into a size with black bars behind them, rotation and
// mirroring, and the rescaling and bars of an export.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include <cmath>
#include <cstdlib>

namespace {

// Prefers the error QuickTime recorded for the last Movie Toolbox call. The fallback covers a call
// that returned nothing usable yet left no error behind, so with a non-zero fallback the failing
// path can't end up reporting noErr.
OSErr MoviesErrorOr(OSErr fallback) {
    const OSErr e = GetMoviesError();
    return e ? e : fallback;
}

bool FixedRatioPreference() {
    return MVModelUtility::GetFixedRatioStat();
}

} // namespace

// Fetches the item's working data, creating it on first use. Temp data of another class, or none,
// is replaced by a fresh object seeded from the item's current settings and attached to the item,
// so later calls get the same object back. Other methods here leave the edited tracks in it for
// later steps to find. A null item gives null.
StoryBoardItemTemp* MVModelExporter::TempOf(StoryBoardItem* item) {
    if (!item)
        return nullptr;
    auto* temp = dynamic_cast<StoryBoardItemTemp*>(item->GetTempData());
    if (!temp) {
        temp = new StoryBoardItemTemp;
        temp->Init(item->GetPlayTime(), item->GetRotation(), item->GetEffect(), item->GetText(),
                   item->GetZoom(), item->GetTransition());
        item->SetTempData(temp);
    }
    return temp;
}

// ---- trimming

Movie MVModelExporter::GetStoryBoardMovie(StoryBoardItem* item) {
    return item ? item->GetMovie()->GetMovie() : nullptr;
}

// Inserts the played range of the item's first enabled visual track, and of its first enabled
// sound track if there is one, into destination at *position. A null position means time 0. On
// success *position moves to the end of the inserted video, ready for the next item; on failure it
// stays where it was.
OSErr MVModelExporter::TrimStoryBoardMovie(StoryBoardItem* item, long* position, Movie destination,
                                           Track* videoOut, Track* soundOut) {
    const long p = position ? *position : 0;
    Movie m = GetStoryBoardMovie(item);
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        // Play times are multiplied by the source movie's time scale and cut to whole units. At a
        // scale of 600, a range from 1.5 to 4.0 gives A = 900, B = 2400 and L = 1500. Both ends
        // are cut before subtracting, so a range ending at a given time and another starting there
        // agree on the unit.
        const double s = double(GetMovieTimeScale(m));
        double a = item->GetPlayTime()->GetPlayStartTime();
        double b = item->GetPlayTime()->GetPlayEndTime();
        // The smart rendering adjustments shift the two ends independently and are added before
        // the multiplication, so they must be in the same unit as the play times.
        if (fIsSmartRendering) {
            StoryBoardItemTemp* temp = TempOf(item);
            a += temp->GetInAdjust();
            b += temp->GetOutAdjust();
        }
        const long A = long(SInt32(a * s));
        const long B = long(SInt32(b * s));
        const long L = B - A;
        const bool copy = fIsMakeQTMovieNormally && item->GetMovie()->IsWorkTemp();
        // Searching by characteristic rather than by media type finds any kind of visual media,
        // and disabled tracks are passed over. A movie without such a track is an error here,
        // whereas missing sound is accepted further down.
        Track video = GetMovieIndTrackType(m, 1, VisualMediaCharacteristic,
                                           movieTrackCharacteristic | movieTrackEnabledOnly);
        Track newVideo = nullptr;
        if (!video)
            err = kMVMExporterGenericError;
        if (!err)
            err = InsertTrackToMovie(video, A, L, p, destination, !copy, &newVideo);
        if (!err && !newVideo)
            err = kMVMExporterGenericError;
        if (!err && videoOut)
            *videoOut = newVideo;
        Track sound = err ? nullptr
                          : GetMovieIndTrackType(m, 1, AudioMediaCharacteristic,
                                                 movieTrackCharacteristic | movieTrackEnabledOnly);
        if (sound) {
            Track newSound = nullptr;
            err = InsertTrackToMovie(sound, A, L, p, destination, !copy, &newSound);
            if (!err && !newSound)
                err = kMVMExporterGenericError;
            if (!err && soundOut)
                *soundOut = newSound;
        }
        // A track's duration counts from the start of the movie and includes the empty time before
        // its material, so the offset has to come off. A clip of 1500 units inserted at 3000 has
        // duration 4500 and offset 3000, which advances the position by 1500. L can't be used
        // instead, as it counts in the source movie's time scale.
        if (!err && position)
            *position += GetTrackDuration(newVideo) - GetTrackOffset(newVideo);
    }
    SetStickyError(err);
    return err;
}

// Places one sound item at *position, cutting it off where the edited movie ends. The limit is the
// destination's duration on entry, so the storyboard's video should already be in place when this
// is called.
OSErr MVModelExporter::TrimAudioLaneMovie(AudioLaneItem* item, long* position, Movie destination,
                                          Track* soundOut) {
    const long p = position ? *position : 0;
    Movie m = item ? item->GetMovie()->GetMovie() : nullptr;
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        const double s = double(GetMovieTimeScale(m));
        const double sd = double(GetMovieTimeScale(destination));
        const long D = GetMovieDuration(destination);
        const long A = long(SInt32(item->GetPlayTime()->GetPlayStartTime() * s));
        long B = long(SInt32(item->GetPlayTime()->GetPlayEndTime() * s));
        const bool copy = fIsMakeQTMovieNormally && item->GetMovie()->IsWorkTemp();
        Track sound = GetMovieIndTrackType(m, 1, AudioMediaCharacteristic,
                                           movieTrackCharacteristic | movieTrackEnabledOnly);
        // The item's length counts in its own movie's time; the edited movie's end in the
        // edited movie's. Compare in the edited movie's time.
        long length = long(std::llround(double(B - A) * sd / s));
        // With a source scale of 600, a destination scale of 1200, A = 0 and B = 6000, length is
        // 12000. Placed at 24000 in a movie of 30000 units, it is cut to 6000, and B is brought
        // back to 3000 in source units to match.
        if (p + length > D) {
            length = D - p;
            B = A + long(std::llround(double(length) * s / sd));
        }
        Track newSound = nullptr;
        err = InsertTrackToMovie(sound, A, B - A, p, destination, !copy, &newSound);
        if (!err && !newSound)
            err = kMVMExporterGenericError;
        if (!err) {
            if (soundOut)
                *soundOut = newSound;
            // The new position comes from the length computed above, after any cut, and not from
            // measuring the inserted track as the video trimming does.
            if (position)
                *position = p + length;
        }
    }
    SetStickyError(err);
    return err;
}

// Tells whether a still needs more pixels than the preview size offers: the preview is smaller
// than the canvas in either direction, or the zoom goes beyond 100 percent. With preview and
// canvas both 640 by 480, a zoom of 100 gives false and a zoom of 150 gives true. Items that
// aren't stills give false.
bool MVModelExporter::NeedRealSizeStillImageMovie(StoryBoardItem* item) {
    if (!item || item->GetMovie()->GetMovieType() != kMVMMovieTypeStill)
        return false;
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    return pw < fCanvasWidth || ph < fCanvasHeight ||
           (item->IsZoom() && item->GetZoom()->GetZoomPercent() > 100.0);
}

// ---- DV to VGA

OSErr MVModelExporter::NeedAdjustDVSizeToVGASize(Track track, bool* need) {
    *need = false;
    // The answer is yes only for a track exactly 720 wide whose sample descriptions are all DV or
    // 'm2VS'. One description in another format is enough for a no. Height plays no part, so 720
    // by 480 and 720 by 576 both qualify.
    bool visual = false;
    IsVisualTypeTrack(track, &visual);
    OSErr err = visual ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        Media media = GetTrackMedia(track);
        const long n = GetMediaSampleDescriptionCount(media);
        // Starting from n > 0 keeps a media without sample descriptions from passing the test just
        // because nothing contradicted it.
        bool all = n > 0;
        for (long i = 1; i <= n && all; ++i) {
            Handle d = NewHandle(16);
            GetMediaSampleDescription(media, i, d);
            OSType format = 0;
            // The format code occupies bytes 4 to 7 of a sample description, after its size field,
            // so it is read only once the handle is known to hold 8 bytes. Otherwise format stays
            // 0.
            if (GetHandleSize(d) >= 8)
                format = reinterpret_cast<SampleDescription*>(*d)->dataFormat;
            DisposeHandle(d);
            if (!MVModelUtility::IsDVFormat(format) && format != 'm2VS')
                all = false;
        }
        Fixed w = 0, h = 0;
        GetTrackDimensions(track, &w, &h);
        *need = all && Fix2Long(w) == 720;
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::GetDV2VGAAdjustRatio(Track track, double* ratioX, double* ratioY) {
    bool need = false;
    OSErr err = NeedAdjustDVSizeToVGASize(track, &need);
    // Both ratios stay 1.0 when no adjustment is needed or the check failed, so the outputs can be
    // multiplied in unconditionally. A 720 by 480 track gives 0.889 and 1.0; a 720 by 576 track
    // gives 0.889 and 0.833.
    double rx = 1.0, ry = 1.0;
    if (!err && need) {
        Fixed w = 0, h = 0;
        GetTrackDimensions(track, &w, &h);
        rx = 640.0 / double(Fix2Long(w));
        ry = 480.0 / double(Fix2Long(h));
    }
    if (ratioX)
        *ratioX = rx;
    if (ratioY)
        *ratioY = ry;
    return err;
}

// Takes the current size in *width and *height and replaces it with the adjusted one, but only
// after the track matrix has been changed successfully. The size and the matrix therefore agree on
// every return, and a track needing no adjustment keeps both.
OSErr MVModelExporter::AdjustDVSizeToVGASize(Track track, long* width, long* height) {
    bool need = false;
    OSErr err = NeedAdjustDVSizeToVGASize(track, &need);
    if (!err && need) {
        double rx = 1.0, ry = 1.0;
        GetDV2VGAAdjustRatio(track, &rx, &ry);
        // The matrix ratio is built from the rounded sizes rather than from rx and ry, so the
        // track is scaled to exactly the whole-pixel size handed back: 720 by 576 becomes 640 by
        // 480.
        const long w2 = roundtol(double(*width) * rx);
        const long h2 = roundtol(double(*height) * ry);
        MatrixRecord m;
        GetTrackMatrix(track, &m);
        ScaleMatrix(&m, FixRatio(short(w2), short(*width)), FixRatio(short(h2), short(*height)), 0,
                    0);
        SetTrackMatrix(track, &m);
        err = GetMoviesError();
        if (!err) {
            *width = w2;
            *height = h2;
        }
    }
    SetStickyError(err);
    return err;
}

// ---- fitting

OSErr MVModelExporter::GetScaleRatioAndTranslationValue(Track track, long sw, long sh, long dw,
                                                        long dh, bool fixedRatio, double* ratioX,
                                                        double* ratioY, Fixed* fixedRatioX,
                                                        Fixed* fixedRatioY, double* translateX,
                                                        double* translateY, bool* letterboxed) {
    // Works out how to map sw by sh onto dw by dh without touching the track, which is only
    // checked for being visual. Any output may be null. Sizes pass through short for the
    // fixed-point ratios, so they have to fit in 16 bits, and the source sizes mustn't be zero.
    bool visual = false;
    IsVisualTypeTrack(track, &visual);
    OSErr err = visual ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        Fixed fx = FixRatio(short(dw), short(sw));
        Fixed fy = FixRatio(short(dh), short(sh));
        double rx = 1.0, ry = 1.0, tx = 0.0, ty = 0.0;
        bool box = false;
        const bool same = fx == 0x10000 && fy == 0x10000;
        if (!same) {
            rx = double(dw) / double(sw);
            ry = double(dh) / double(sh);
            // To keep proportions, both axes take the smaller ratio and the leftover space is
            // split evenly. Fitting 640 by 480 into 640 by 360 gives ratios 1.0 and 0.75, so both
            // become 0.75 and tx is (640 - 480) / 2 = 80. Fitting 640 by 360 into 640 by 480 keeps
            // 1.0 and sets ty to 60.
            if (fixedRatio && fx != fy) {
                box = true;
                if (fy < fx) {
                    fx = fy;
                    rx = ry;
                    tx = (double(dw) - double(sw) * ry) * 0.5;
                } else {
                    fy = fx;
                    ry = rx;
                    ty = (double(dh) - double(sh) * rx) * 0.5;
                }
            }
        }
        if (ratioX)
            *ratioX = rx;
        if (ratioY)
            *ratioY = ry;
        if (fixedRatioX)
            *fixedRatioX = fx;
        if (fixedRatioY)
            *fixedRatioY = fy;
        if (translateX)
            *translateX = tx;
        if (translateY)
            *translateY = ty;
        // When the sizes already match, *letterboxed is left unwritten, so callers must give it a
        // value beforehand.
        if (letterboxed && !same)
            *letterboxed = box;
    }
    SetStickyError(err);
    return err;
}

// Fits a track that currently shows as sw by sh into dw by dh, by adding a scale and a shift to
// whatever its matrix already does. Callers that rotate or mirror must do so first and pass the
// size that results. *blackOut is cleared at the start and stays null when no bars are needed.
OSErr MVModelExporter::ScaleTrackSize(Track track, long sw, long sh, long dw, long dh,
                                      bool fixedRatio, bool addBlack, Track* blackOut) {
    if (blackOut)
        *blackOut = nullptr;
    Fixed fx = 0x10000, fy = 0x10000;
    double tx = 0, ty = 0;
    bool box = false;
    OSErr err = GetScaleRatioAndTranslationValue(track, sw, sh, dw, dh, fixedRatio, nullptr,
                                                 nullptr, &fx, &fy, &tx, &ty, &box);
    if (!err) {
        const Fixed ftx = X2Fix(tx), fty = X2Fix(ty);
        // An identity fit leaves the matrix alone. The translation is tested too, because a
        // letterboxed fit can have a scale of exactly 1 and still need centring and bars.
        if (fx == 0x10000 && fy == 0x10000 && ftx == 0 && fty == 0) {
            SetStickyError(noErr);
            return noErr;
        }
        MatrixRecord m;
        GetTrackMatrix(track, &m);
        // The shift follows the scale because tx and ty are measured in destination pixels; in the
        // reverse order they would be scaled as well.
        ScaleMatrix(&m, fx, fy, 0, 0);
        TranslateMatrix(&m, ftx, fty);
        SetTrackMatrix(track, &m);
        err = GetMoviesError();
        if (!err && addBlack && box) {
            const long offset = GetTrackOffset(track);
            // The bars are one black track of the full destination size, running for exactly the
            // time the picture does. In QuickTime higher layer numbers lie further back, so 32000
            // puts it behind the picture, and it shows only where the fit left space.
            err = AddBlackOrBalloonTrack(nullptr, GetTrackMovie(track), offset,
                                         GetTrackDuration(track) - offset, dw, dh,
                                         &kCNLModelExporter_ColorBlack, 32000, 0, blackOut);
        }
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::ScaleTrackToCanvasSize(Track track, long width, long height, bool addBlack,
                                              Track* blackOut) {
    return ScaleTrackSize(track, width, height, fCanvasWidth, fCanvasHeight, FixedRatioPreference(),
                          addBlack, blackOut);
}

// Makes the same decision as the letterbox case of the fitting calculation, but changes nothing,
// so a caller can add the black track itself before scaling.
OSErr MVModelExporter::NeedBlackTrackIfScaleTrack(Track track, long sw, long sh, long dw, long dh,
                                                  bool fixedRatio, bool* need) {
    *need = false;
    bool visual = false;
    IsVisualTypeTrack(track, &visual);
    OSErr err = visual ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        const Fixed fx = FixRatio(short(dw), short(sw));
        const Fixed fy = FixRatio(short(dh), short(sh));
        if (!(fx == 0x10000 && fy == 0x10000))
            *need = fixedRatio && fx != fy;
    }
    SetStickyError(err);
    return err;
}

// Builds a video track of generated pictures: flat colour when item is null, the item's balloon
// text otherwise. With samplesPerSecond at 0 a single picture lasts the whole duration; otherwise
// a new one is drawn for each step. Times are in the movie's time scale.
OSErr MVModelExporter::AddBlackOrBalloonTrack(StoryBoardItem* item, Movie movie, long trackStart,
                                              long duration, long width, long height,
                                              const RGBColor* colour, short layer,
                                              long samplesPerSecond, Track* trackOut) {
    const long s = GetMovieTimeScale(movie);
    // More samples per second than the time scale has units would make a step of 0.
    if (samplesPerSecond != 0 && (samplesPerSecond < 0 || s / samplesPerSecond <= 0)) {
        SetStickyError(paramErr);
        return paramErr;
    }
    OSErr err = noErr;
    Track track = NewMovieTrack(movie, FixRatio(short(width), 1), FixRatio(short(height), 1), 0);
    if (!track)
        err = MoviesErrorOr(kMVMExporterGenericError);
    if (trackOut)
        *trackOut = track;
    Media media = nullptr;
    if (!err) {
        SetTrackLayer(track, layer);
        // The media gets the movie's own time scale, so durations, steps and the insertion below
        // share one unit and need no conversion.
        media = NewTrackMedia(track, VideoMediaType, s, nullptr, 0);
        err = GetMoviesError();
    }
    // At a time scale of 600 and 30 samples per second each picture lasts 20 units, so a duration
    // of 1500 takes 75 pictures.
    const long d = samplesPerSecond ? s / samplesPerSecond : duration;
    const Rect frame = {0, 0, short(height), short(width)};
    // Balloon text is stored losslessly to keep its edges sharp, while a flat colour can stand
    // JPEG.
    const CodecType codec = item ? 'tiff' : 'jpeg';
    const CodecQ quality = item ? codecLosslessQuality : codecNormalQuality;
    for (long t = 0; !err && t < duration; t += d) {
        GWorldPtr world = nullptr;
        if (NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr || !world) {
            err = kMVMExporterGenericError;
            break;
        }
        PixMapHandle pixels = GetGWorldPixMap(world);
        CGrafPtr savedPort = nullptr;
        GDHandle savedDevice = nullptr;
        // The caller's port and device are saved here and put back right after drawing, before any
        // error is acted on. The offscreen world is disposed of at the end of each pass and
        // mustn't still be the current port then.
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(world, nullptr);
        if (item) {
            Rect r = frame;
            err = DrawBaloonText(item, world, pixels, &r);
        } else {
            RGBBackColor(colour);
            EraseRect(&frame);
        }
        SetGWorld(savedPort, savedDevice);
        long maxSize = 0;
        // Gives the worst-case size for the buffer. The real size is known only after compression,
        // from dataSize in the description, and that is what goes into the media.
        if (!err)
            err = GetMaxCompressionSize(pixels, &frame, 32, quality, codec, nullptr, &maxSize);
        Handle data = err ? nullptr : NewHandle(maxSize);
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
        if (!err && !data)
            err = memFullErr;
        if (!err)
            err = CompressImage(pixels, &frame, quality, codec, desc, *data);
        if (!err)
            err = BeginMediaEdits(media);
        if (!err) {
            err = AddMediaSample(media, data, 0, (**desc).dataSize, d,
                                 reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0, nullptr);
            // Editing is closed even if adding the sample failed, and the earlier error takes
            // precedence over the one from closing.
            const OSErr endErr = EndMediaEdits(media);
            if (!err)
                err = endErr;
        }
        if (data)
            DisposeHandle(data);
        DisposeHandle(reinterpret_cast<Handle>(desc));
        DisposeGWorld(world);
    }
    // Only duration units of media are inserted, at normal rate. If the step doesn't divide the
    // duration, the last picture runs over and is cut: 1510 units in steps of 20 make 76 pictures
    // and 1520 units of media.
    if (!err)
        err = InsertMediaIntoTrack(track, trackStart, 0, duration, 0x10000);
    SetStickyError(err);
    return err;
}

// ---- rotation and mirroring

OSErr MVModelExporter::RotateTrack(Track track, long width, long height, MVMRotationType type,
                                   Track* blackOut) {
    // Turns the track, shifts it back into view, then fits it to the canvas. The width and height
    // passed in are those showing before the turn. Types other than 1, 2 and 5 are refused before
    // the matrix is touched.
    bool visual = false;
    IsVisualTypeTrack(track, &visual);
    OSErr err = visual ? noErr : OSErr(kMVMExporterGenericError);
    long angle = 0;
    if (!err) {
        switch (type) {
        case 1:
            angle = 90;
            break;
        case 2:
            angle = -90;
            break;
        case 5:
            angle = 180;
            break;
        default:
            err = kMVMExporterGenericError;
        }
    }
    if (!err) {
        MatrixRecord m;
        GetTrackMatrix(track, &m);
        // Turning about the origin leaves the picture at negative coordinates, so each angle needs
        // its own shift. A 640 by 480 picture turned by 90 covers x from -480 to 0 and moves right
        // by 480; turned by -90 it covers y from -640 to 0 and moves down by 640; at 180 both axes
        // move.
        RotateMatrix(&m, Long2Fix(angle), 0, 0);
        if (angle == 90)
            TranslateMatrix(&m, Long2Fix(height), 0);
        else if (angle == -90)
            TranslateMatrix(&m, 0, Long2Fix(width));
        else
            TranslateMatrix(&m, Long2Fix(width), Long2Fix(height));
        SetTrackMatrix(track, &m);
        err = GetMoviesError();
    }
    if (!err) {
        const bool fixed = FixedRatioPreference();
        Track black = nullptr;
        if (angle == 180)
            err = ScaleTrackSize(track, width, height, fCanvasWidth, fCanvasHeight, fixed, fixed,
                                 &black);
        else
            err = ScaleTrackSize(track, height, width, fCanvasWidth, fCanvasHeight, fixed, fixed,
                                 &black);
        if (blackOut && black)
            *blackOut = black;
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::InverseTrack(Track track, long width, long height, long sourceWidth,
                                    long sourceHeight, MVMRotationType type, Track* blackOut) {
    // Two sizes are needed: width and height describe the rectangle being mirrored, sourceWidth
    // and sourceHeight the size that is fitted to the canvas. For a 720 by 480 DV track they
    // differ, 720 by 480 for the mirror and 640 by 480 for the fit.
    bool visual = false;
    IsVisualTypeTrack(track, &visual);
    OSErr err = visual ? noErr : OSErr(kMVMExporterGenericError);
    if (!err && type != 3 && type != 4)
        err = kMVMExporterGenericError;
    if (!err) {
        const Rect from = {0, 0, short(height), short(width)};
        Rect to = from;
        // Swapping two opposite edges of the target rectangle makes the mapping a reflection that
        // stays in place. For a height of 480, type 3 sends y to 480 - y, so row 100 lands on 380.
        if (type == 3) {
            to.top = short(height);
            to.bottom = 0;
        } else {
            to.left = short(width);
            to.right = 0;
        }
        MatrixRecord mirror;
        SetIdentityMatrix(&mirror);
        RectMatrix(&mirror, &from, &to);
        MatrixRecord m;
        GetTrackMatrix(track, &m);
        ConcatMatrix(&mirror, &m);
        SetTrackMatrix(track, &m);
        err = GetMoviesError();
    }
    if (!err) {
        const bool fixed = FixedRatioPreference();
        Track black = nullptr;
        err = ScaleTrackSize(track, sourceWidth, sourceHeight, fCanvasWidth, fCanvasHeight, fixed,
                             fixed, &black);
        if (blackOut && black)
            *blackOut = black;
    }
    SetStickyError(err);
    return err;
}

// Brings one item's video to the canvas: the DV adjustment first, then exactly one of plain fit,
// rotation or mirror, each of which ends in the fit. The original dimensions are read before the
// adjustment because the mirror case still needs them.
OSErr MVModelExporter::RotateInverseScaleStoryBoardMovieVideo(StoryBoardItem* item, Track video,
                                                              Track* blackOut,
                                                              long orientationAngle) {
    Fixed fw = 0, fh = 0;
    GetTrackDimensions(video, &fw, &fh);
    const long w = Fix2Long(fw), h = Fix2Long(fh);
    long tw = w, th = h;
    OSErr err = AdjustDVSizeToVGASize(video, &tw, &th);
    const bool sideways = orientationAngle == 90 || orientationAngle == 270;
    // A quarter turn in the stored orientation makes the stored height the visible width. A 1920
    // by 1080 track at 90 is fitted as 1080 by 1920, which on a 640 by 480 canvas with fixed
    // proportions means a scale of 0.25 and side bars of 185.
    const long sw = sideways ? h : tw;
    const long sh = sideways ? w : th;
    Track black = nullptr;
    if (!err) {
        const MVMRotationType type = item->GetRotation()->GetRotationType();
        switch (type) {
        case kMVMRotationNone:
            err = ScaleTrackToCanvasSize(video, sw, sh, true, &black);
            break;
        case 1:
        case 2:
        case 5:
            err = RotateTrack(video, sw, sh, type, &black);
            break;
        case kMVMRotationMirrorUpDown:
        case kMVMRotationMirrorRightLeft:
            // A picture stored turned by a quarter has its upright axes swapped in its own
            // coordinates, where the mirror acts: up-down there is across its stored width.
            if (sideways)
                err = InverseTrack(video, w, h, th, tw,
                                   type == kMVMRotationMirrorUpDown ? kMVMRotationMirrorRightLeft
                                                                    : kMVMRotationMirrorUpDown,
                                   &black);
            else
                err = InverseTrack(video, w, h, tw, th, type, &black);
            break;
        default:
            break;
        }
    }
    if (!err) {
        // The tracks are recorded for the export step, which finds them through the item and not
        // through its arguments. A null black is stored as well, replacing any track from an
        // earlier run.
        StoryBoardItemTemp* temp = TempOf(item);
        temp->SetEditedVideoTrack(video);
        temp->SetEditedBlackTrack(black);
        if (blackOut)
            *blackOut = black;
    }
    SetStickyError(err);
    return err;
}

// ---- export size

OSErr MVModelExporter::ReScaleAllTracksToExportSize(Movie movie, short first, short last,
                                                    long exportWidth, long exportHeight,
                                                    bool fixedRatio) {
    // Refits tracks already placed on the canvas to the export size, for items first to last
    // inclusive; -1 stands for the start or end of the storyboard. An empty storyboard with both
    // at -1 runs no pass and succeeds, while a last beyond the end is an error.
    const short count = fModel->GetMovieCount();
    if (first == -1)
        first = 0;
    if (last == -1)
        last = short(count - 1);
    OSErr err = last >= count ? OSErr(kMVMExporterGenericError) : noErr;
    const long cw = fCanvasWidth, ch = fCanvasHeight;
    const long tw = fTextTrackWidth, th = fTextTrackHeight;
    for (short i = first; !err && i <= last; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        StoryBoardItemTemp* temp = TempOf(item);
        Track video = temp->GetEditedVideoTrack();
        bool need = false;
        if (video)
            err = NeedBlackTrackIfScaleTrack(video, cw, ch, exportWidth, exportHeight, fixedRatio,
                                             &need);
        // The export bars are added once per item here, already at export size, which is why this
        // track is missing from the scaling lists below and those calls ask for no black of their
        // own.
        if (!err && need) {
            const long o = GetTrackOffset(video);
            Track exportBlack = nullptr;
            err = AddBlackOrBalloonTrack(nullptr, GetTrackMovie(video), o,
                                         GetTrackDuration(video) - o, exportWidth, exportHeight,
                                         &kCNLModelExporter_ColorBlack, 32000, 0, &exportBlack);
            if (!err && !exportBlack)
                err = kMVMExporterGenericError;
            if (!err)
                temp->SetEditedExportBlackTrack(exportBlack);
        }
        if (err)
            break;
        bool disposed = false;
        // Existing effect tracks are thrown away and the effect is made anew while the video and
        // its black track are still at canvas size. Scaling has to wait until after that. The
        // stored pointers are cleared before DoEffect runs, so nothing refers to a disposed track.
        for (Track t : {temp->GetEditedVideoEffectTrack(), temp->GetEditedBlackEffectSrcTrack(),
                        temp->GetEditedBlackEffectTrack()}) {
            if (t) {
                DisposeMovieTrack(t);
                disposed = true;
            }
        }
        temp->SetEditedVideoEffectTrack(nullptr);
        temp->SetEditedBlackEffectSrcTrack(nullptr);
        temp->SetEditedBlackEffectTrack(nullptr);
        if (disposed && video)
            err = DoEffect(item, video, temp->GetEditedBlackTrack());
        if (err)
            break;
        // These tracks share the canvas as their source size and so get the same scale and shift,
        // staying aligned. From 640 by 480 to 1280 by 720 with fixed proportions, each is scaled
        // by 1.5 and moved right by 160.
        for (Track t : {temp->GetEditedVideoTrack(), temp->GetEditedVideoEffectTrack(),
                        temp->GetEditedBlackTrack(), temp->GetEditedBlackEffectSrcTrack(),
                        temp->GetEditedBlackEffectTrack(), temp->GetEditedBalloonTrack()}) {
            if (t && !err)
                err = ScaleTrackSize(t, cw, ch, exportWidth, exportHeight, fixedRatio, false,
                                     nullptr);
        }
        for (Track t : {temp->GetEditedTextTrack(), temp->GetEditedOutline1Track(),
                        temp->GetEditedOutline2Track(), temp->GetEditedOutline3Track(),
                        temp->GetEditedOutline4Track(), temp->GetEditedShadowTrack()}) {
            // Text, outline and shadow tracks are fitted from the text track size instead of the
            // canvas size, so their ratio can differ from that of the picture.
            if (t && !err)
                err = ScaleTrackSize(t, tw, th, exportWidth, exportHeight, fixedRatio, false,
                                     nullptr);
        }
    }
    (void)movie;
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::AddExtra2BlackTracksForExport() {
    OSErr err = noErr;
    const bool text64 = MVModelUtility::GetQuickTimeVersion() > 0x06407FFF;
    StoryBoardIterater it(fModel);
    for (it.First(); !err && it.More(); it.Next()) {
        StoryBoardItem* item = it.Get();
        StoryBoardItemTemp* temp = TempOf(item);
        // Only items given an export black track by the rescaling qualify, so that step has to
        // come first. Of those, zoomed items take the extra bars, and text items do so only when
        // the QuickTime version is above the threshold.
        if (!temp->GetEditedExportBlackTrack())
            continue;
        if (!((item->IsText() && text64) || item->IsZoom()))
            continue;
        Track v = temp->GetEditedVideoTrack();
        if (!v) {
            err = kMVMExporterGenericError;
            break;
        }
        const long o = GetTrackOffset(v);
        const long n = GetTrackDuration(v) - o;
        Media media = GetTrackMedia(v);
        // This read and the two after it discard their results; what counts is the error each
        // leaves behind, which ends the loop before any bar is added.
        GetMediaSampleCount(media);
        err = GetMoviesError();
        if (!err) {
            GetMediaTimeScale(media);
            err = GetMoviesError();
        }
        if (!err) {
            GetMediaDuration(media);
            err = GetMoviesError();
        }
        if (err)
            break;
        const double cw = fCanvasWidth, ch = fCanvasHeight;
        Movie movie = GetTrackMovie(v);
        Rect box;
        GetMovieBox(movie, &box);
        const double bw = box.right - box.left, bh = box.bottom - box.top;
        const Fixed fx = FixRatio(short(bw), short(cw));
        const Fixed fy = FixRatio(short(bh), short(ch));
        struct Bar {
            double x, y, w, h;
        } bars[2];
        if (fx > fy) {
            bars[0] = {0, 0, (bw - cw) / 2, bh};
            bars[1] = {(bw + cw) / 2, 0, bw - (bw + cw) / 2, bh};
        } else {
            bars[0] = {0, 0, bw, (bh - ch) / 2};
            bars[1] = {0, (bh + ch) / 2, bw, bh - (bh + ch) / 2};
        }
        for (const Bar& b : bars) {
            Track bar = nullptr;
            // Layer -32000 puts these bars in front of tracks with higher layer numbers, unlike
            // the black tracks at 32000. They cover whatever reaches into their area for as long
            // as the video runs.
            err = AddBlackOrBalloonTrack(nullptr, movie, o, n, roundtol(b.w), roundtol(b.h),
                                         &kCNLModelExporter_ColorBlack, -32000, 0, &bar);
            if (err)
                break;
            MatrixRecord m;
            GetTrackMatrix(bar, &m);
            // A new track starts at the movie's origin, so its position has to be set through the
            // matrix. For the first bar the shift is zero.
            TranslateMatrix(&m, X2Fix(b.x), X2Fix(b.y));
            SetTrackMatrix(bar, &m);
            err = GetMoviesError();
            if (!err)
                err = MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(bar)), 0x100, nullptr);
            if (err)
                break;
        }
    }
    SetStickyError(err);
    return err;
}

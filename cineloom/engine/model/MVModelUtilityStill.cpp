// One-picture movies made of still images: the picture is stored once and repeated by
// reference for the whole length.
#include "cineloom/engine/model/MVModelUtility.h"

#include "cineloom/engine/model/Rasterly.h"

#include "quicktime/GraphicsImport.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieFileSpec.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <cmath>
#include <utility>

// Draws the image, turned upright and then changed by the caller's matrix, into an offscreen
// world, and hands its pixels to MakePixMapToMovie. Once the importer is open, each path must
// reach the cleanup at the end, so later failures are carried in err and not returned at once.
OSErr MVModelUtility::MakeStillImageToMovie(const FSSpec* image, const FSSpec* movieFile,
                                            MatrixRecord matrix, Rect frame, long timeScale,
                                            long frameRate, double seconds, unsigned long* angle,
                                            unsigned long quality) {
    GraphicsImportComponent importer = nullptr;
    OSErr err = GetGraphicsImporterForFile(image, &importer);
    if (err != noErr)
        return err;
    Rect bounds;
    GraphicsImportGetNaturalBounds(importer, &bounds);
    // The bounds are moved to the origin, so right and bottom can be read as width and height from
    // here on.
    OffsetRect(&bounds, SInt16(-bounds.left), SInt16(-bounds.top));
    unsigned long turn = 0;
    // An angle from the caller replaces the one in the file, even when it is zero. Without it,
    // only JPEG images are asked for theirs, and a file that cannot be reached counts as not
    // turned.
    if (angle) {
        turn = *angle;
    } else {
        ImageDescriptionHandle desc = nullptr;
        if (GraphicsImportGetImageDescription(importer, &desc) == noErr && desc) {
            if ((*desc)->cType == 'jpeg') {
                FSRef ref;
                if (FSpMakeFSRef(image, &ref) == noErr)
                    turn = RasterlyImageAngle(&ref);
            }
            DisposeHandle(reinterpret_cast<Handle>(desc));
        }
    }
    GraphicsImportSetQuality(importer, CodecQ(quality));
    MatrixRecord orient;
    SetIdentityMatrix(&orient);
    SInt16 w = bounds.right, h = bounds.bottom;
    // Turning about the origin moves the picture off the positive side, so each case shifts it
    // back. A picture of 640 by 480 turned by 90 covers -480 to 0 across; after the swap w is 480,
    // and adding it brings the picture to 0 to 480. Angles other than these three leave the
    // picture as it is.
    if (turn == 90) {
        RotateMatrix(&orient, Long2Fix(90), 0, 0);
        std::swap(w, h);
        bounds.right = w;
        bounds.bottom = h;
        TranslateMatrix(&orient, Long2Fix(w), 0);
    } else if (turn == 270) {
        RotateMatrix(&orient, Long2Fix(270), 0, 0);
        std::swap(w, h);
        bounds.right = w;
        bounds.bottom = h;
        TranslateMatrix(&orient, 0, Long2Fix(h));
    } else if (turn == 180) {
        RotateMatrix(&orient, Long2Fix(180), 0, 0);
        TranslateMatrix(&orient, Long2Fix(w), Long2Fix(h));
    }
    MatrixRecord full = matrix;
    // ConcatMatrix puts its result in the second matrix and applies the first one first. The
    // picture is thus set upright before the caller's matrix acts on it; the other order would
    // turn the caller's placement as well.
    ConcatMatrix(&orient, &full);
    GraphicsImportSetMatrix(importer, &full);
    // An empty frame means the whole picture, measured after the turn. It also makes the
    // comparison below equal, so no clip is set.
    if (EmptyRect(&frame))
        frame = bounds;
    Rect destination = frame;
    // Only the caller's matrix is applied here, because the frame is already given in the
    // coordinates of the upright picture.
    TransformRect(&matrix, &destination, nullptr);
    if (!EqualRect(&frame, &bounds)) {
        RgnHandle clip = NewRgn();
        Rect c = destination;
        c.right = SInt16(c.right + 32);
        c.bottom = SInt16(c.bottom + 32);
        RectRgn(clip, &c);
        GraphicsImportSetClip(importer, clip);
        DisposeRgn(clip);
    }
    GWorldPtr world = nullptr;
    // The world has the bounds of the destination, so the importer's drawing coordinates fit it
    // without a further shift.
    err = NewGWorld(&world, 32, &destination, nullptr, nullptr, 0);
    if (err == noErr) {
        GraphicsImportSetGWorld(importer, world, nullptr);
        err = OSErr(GraphicsImportDraw(importer));
        if (err == noErr)
            err = MakePixMapToMovie(GetGWorldPixMap(world), movieFile, destination, timeScale,
                                    frameRate, seconds);
    }
    // The importer and the world are released only now because the movie is compressed straight
    // from the world's pixels.
    CloseComponent(importer);
    if (world)
        DisposeGWorld(world);
    return err;
}

OSErr MVModelUtility::MakePixMapToMovie(PixMapHandle pixels, const FSSpec* movieFile, Rect frame,
                                        long timeScale, long frameRate, double seconds) {
    // Stores the picture as one TIFF-compressed sample, lengthens the movie by repeating that
    // sample, and writes the movie resource last, when the tracks have their final shape.
    short ref = 0;
    Movie movie = nullptr;
    OSErr err = CreateMovieFile(movieFile, 'TVOD', smSystemScript, createMovieFileDeleteCurFile,
                                &ref, &movie);
    if (err != noErr)
        return err;
    Track track = NewMovieTrack(movie, Long2Fix(frame.right - frame.left),
                                Long2Fix(frame.bottom - frame.top), 0);
    Media media = track ? NewTrackMedia(track, VideoMediaType, TimeScale(timeScale), nullptr, 0)
                        : nullptr;
    if (!media)
        err = GetMoviesError();
    if (err == noErr && (err = BeginMediaEdits(media)) == noErr) {
        // The buffer is sized for the worst case before compressing. The true size is known only
        // afterwards, from dataSize in the description, and only that many bytes are added to the
        // media.
        long size = 0;
        err = GetMaxCompressionSize(pixels, &frame, 0, codecNormalQuality, 'tiff', anyCodec, &size);
        Handle data = err == noErr ? NewHandle(size) : nullptr;
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
        if (err == noErr && (!data || !desc))
            err = memFullErr;
        if (err == noErr)
            err = CompressImage(pixels, &frame, codecNormalQuality, 'tiff', desc, *data);
        // The division is in whole units: a time scale of 600 at 25 frames a second gives 24 units
        // for each picture. A frame rate of zero or less makes one sample last a full second.
        TimeValue perSample = frameRate > 0 ? TimeValue(timeScale / frameRate) : TimeValue(timeScale);
        if (err == noErr)
            err = AddMediaSample(media, data, 0, unsigned((*desc)->dataSize), perSample,
                                 reinterpret_cast<Handle>(desc), 1, 0, nullptr);
        if (data)
            DisposeHandle(data);
        if (desc)
            DisposeHandle(reinterpret_cast<Handle>(desc));
        // The edit session is closed even when a step inside it failed, and the first error is the
        // one kept.
        OSErr endErr = EndMediaEdits(media);
        if (err == noErr)
            err = endErr;
        // A sample in the media is not shown until it is inserted into the track, and the media
        // must hold it first for its duration to be known.
        if (err == noErr)
            err = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000);
    }
    if (err == noErr)
        err = ChangeStillImageDurationSec(movie, seconds);
    if (err == noErr) {
        // This resource number puts the movie header into the data fork, next to the picture data.
        short resId = movieInDataForkResID;
        err = AddMovieResource(movie, ref, &resId, nullptr);
    }
    CloseMovieFile(ref);
    DisposeMovie(movie);
    // The file is closed before it is deleted, and a movie that failed partway leaves nothing
    // behind.
    if (err != noErr)
        DeleteMovieFile(movieFile);
    return err;
}

OSErr MVModelUtility::ChangeStillImageDurationSec(Movie movie, double seconds) {
    TimeScale scale = GetMovieTimeScale(movie);
    if (GetMovieDuration(movie) >= TimeValue(double(scale) * seconds))
        return noErr;
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (!t || !GetTrackEnabled(t) ||
            !MediaHasCharacteristicBool(GetTrackMedia(t), VisualMediaCharacteristic))
            continue;
        Media media = GetTrackMedia(t);
        Handle desc = NewHandle(0);
        if (!desc)
            return memFullErr;
        long offset = 0, size = 0, samples = 0, descIndex = 0;
        TimeValue sampleTime = 0, perSample = 0;
        short flags = 0;
        // Asks for the first sample only: where its data lies, its size, its duration and its
        // description. These are all that is needed to refer to the same data again.
        OSErr err = GetMediaSampleReference(media, &offset, &size, 0, &sampleTime, &perSample, desc,
                                            &descIndex, 1, &samples, &flags);
        // The target is counted in the media's time scale, as perSample is, while the test at the
        // top used the movie's.
        TimeValue target = TimeValue(double(GetMediaTimeScale(media)) * seconds);
        TimeValue inserted = 0;  // counts what this walk adds after the first picture
        if (err == noErr && perSample > 0 && (err = BeginMediaEdits(media)) == noErr) {
            // The first picture is already in the track, so the loop stops one picture short of
            // the target. With 24 units a picture and a target of 1200, it adds 49, or 1176 units,
            // which with the first makes 1200. When the target is no multiple, the end runs past
            // it by less than one picture.
            while (err == noErr && inserted < target - perSample) {
                TimeValue at = 0;
                // Adds a reference to the stored data, so the file gains no further copy of the
                // picture.
                err = AddMediaSampleReference(media, offset, unsigned(size), perSample, desc, 1,
                                              flags, &at);
                if (err == noErr)
                    err = InsertMediaIntoTrack(t, -1, at, perSample, 0x00010000);
                inserted += perSample;
            }
            OSErr endErr = EndMediaEdits(media);
            if (err == noErr)
                err = endErr;
        }
        DisposeHandle(desc);
        // An error ends the whole method, and tracks handled before it keep their added length.
        if (err != noErr)
            return err;
    }
    return noErr;
}

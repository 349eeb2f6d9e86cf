/*
 * Keeps one selection record for each still and makes the thumbnail pictures on request. A
 * notification of a new movie, size or rotation rebuilds the scaled thumbnail movie first and the
 * drawing context after it, since the context is made only when that movie exists. MakeThumbnail
 * then moves the movie to a still's time, lets it draw into fThumbnailGWorld, and sends that
 * picture through the rotated context into a new offscreen, which the table takes over. Selection
 * records and pictures have separate lives: the model empties the records, while the table empties
 * itself on the same notifications.
 */
#include "stillpick/thumbnail/ThumbnailModel.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/model/StillpickNotifications.h"
#include "stillpick/movie/MovieUtility.h"
#include "quicktime/MovieCompositor.h"
#include "quickdraw/QuickDraw.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "stillpick/thumbnail/ThumbnailTable.h"
#include "toolbox/FixMath.h"

#include <cmath>

namespace {

constexpr char kMake[] = "ThumbnailModel::MakeThumbnail()";

// Drawing goes to the current port, so that is switched and restored around the erase. The colour
// stays behind as the background colour of gworld.
void EraseWith(GWorldPtr gworld, const RGBColor& color) {
    CGrafPtr port;
    GDHandle device;
    GetGWorld(&port, &device);
    SetGWorld(gworld, nullptr);
    Rect bounds;
    GetPortBounds(gworld, &bounds);
    RGBBackColor(&color);
    EraseRect(&bounds);
    SetGWorld(port, device);
}

} // namespace

ThumbnailModel::~ThumbnailModel() {
    // Observing ends first, so that no notification can rebuild things while they are being torn
    // down. The thumbnail movie then goes before the offscreen it draws into.
    if (fRegistered)
        gNotificationCenter.RemoveObserver(this);
    RemoveAllThumbnails();
    DisposeThumbnailMovie();
    if (fThumbnailGWorld)
        DisposeGWorld(fThumbnailGWorld);
    DisposePreviewMovie();
    delete fThumbnailTable;
    delete fQuartzContext;
}

void ThumbnailModel::Init(StillpickModel* model) {
    fModel = model;
    fThumbnailTable = new ThumbnailTable;
    fThumbnailTable->Init(kThumbnailTableMaxSize);
    fQuartzContext = new QDQuartzContext;
    gNotificationCenter.AddObserver(this, ThumbnailModelNotificationCallback);
    fRegistered = true;
}

// A size outside 0 to 3 gives 0 by 0, which UpdateCacheSize takes as a reason to do nothing.
// Either pointer may be null.
void ThumbnailModel::GetThumbnailDimensions(long* width, long* height) const {
    static constexpr long kSizes[4][2] = {{60, 45}, {80, 60}, {120, 90}, {160, 120}};
    long w = 0, h = 0;
    if (fThumbnailSize >= 0 && fThumbnailSize < 4) {
        w = kSizes[fThumbnailSize][0];
        h = kSizes[fThumbnailSize][1];
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// The model takes over the new record and deletes the one it replaces. The index must already
// exist in the list, as it is not checked.
void ThumbnailModel::SetModelThumbnailByIndex(long index, MVModelThumbnail* record) {
    delete fThumbnails[size_t(index)];
    fThumbnails[size_t(index)] = record;
}

long ThumbnailModel::GetFirstSelected() const {
    for (size_t i = 0; i < fThumbnails.size(); ++i)
        if (fThumbnails[i]->GetSelected())
            return long(i);
    return -1;
}

long ThumbnailModel::GetLastSelected() const {
    // The test comes before the decrement, so the unsigned index does not wrap: three records are
    // visited as 2, 1, 0, and an empty list not at all.
    for (size_t i = fThumbnails.size(); i-- > 0;)
        if (fThumbnails[i]->GetSelected())
            return long(i);
    return -1;
}

PixMapHandle ThumbnailModel::GetThumbnail(long index) const {
    GWorldPtr gworld = fThumbnailTable ? fThumbnailTable->GetThumbnail(index) : nullptr;
    return gworld ? GetGWorldPixMap(gworld) : nullptr;
}

// Returns true when a picture was made and false when the cache already held it. Failures are
// thrown, and the table is changed only once the new picture is complete.
bool ThumbnailModel::MakeThumbnail(long index) {
    if (GetThumbnail(index))
        return false;
    long w = 0, h = 0;
    GetThumbnailDimensions(&w, &h);
    Rect target;
    SetRect(&target, 0, 0, short(w), short(h));
    if (index > 0 && index < fModel->GetStillItemCount()) {
        double previous = fModel->GetStillItemAtIndex(index - 1)->GetFrame()->GetNextInterestingTime();
        double current = fModel->GetStillItemAtIndex(index)->GetFrame()->GetNextInterestingTime();
        PixMapHandle cached = GetThumbnail(index - 1);
        // Two neighbouring stills with the same next interesting time fall on the same movie
        // sample, so the previous picture is copied without touching the movie. This needs that
        // picture to be still in the cache.
        if (std::fabs(previous - current) < 0.0001 && cached) {
            GWorldPtr copy = nullptr;
            if (NewGWorld(&copy, 0, &target, nullptr, nullptr, 0) || !copy)
                ThrowIfError(memFullErr, kMake);
            // The copy is made before the store, because with a cache of one slot SetThumbnail
            // disposes of the very picture being copied.
            CopyBits(*cached, *GetGWorldPixMap(copy), &target, &target, srcCopy, nullptr);
            fThumbnailTable->SetThumbnail(index, copy);
            return true;
        }
    }
    if (!fThumbnailMovie || !fThumbnailGWorld)
        ThrowIfError(paramErr, kMake);
    const MVModelFrame* frame = fModel->GetStillItemAtIndex(index)->GetFrame();
    double t = frame->GetTime(), n = frame->GetNextInterestingTime();
    TimeScale scale = GetMovieTimeScale(fThumbnailMovie);
    ThrowIfError(GetMoviesError(), kMake);
    // Movie time counts in units of the movie's own scale: 2.5 seconds at a scale of 600 is 1500.
    TimeValue movieTime = SecondsToTime(t, scale);
    SetMoviePlayHints(fThumbnailMovie, hintsHighQuality, hintsHighQuality);
    ThrowIfError(GetMoviesError(), kMake);
    EraseWith(fThumbnailGWorld, kSPQFrameColor);
    if (n == fLastNextInterestingTime) {
        // The movie would not draw a sample it shows already: move it off and back.
        TimeValue other = -1;
        // Looks forward for the next sample. At the last sample there is none and other stays
        // negative, so the search below starts again from time 0, where nextTimeEdgeOK lets a
        // sample beginning exactly there count.
        GetMovieNextInterestingTime(fThumbnailMovie, nextTimeMediaSample, 2, kQRDModel_MediaTypes,
                                    movieTime, fixed1, &other, nullptr);
        ThrowIfError(GetMoviesError(), kMake);
        if (other < 0) {
            GetMovieNextInterestingTime(fThumbnailMovie, nextTimeMediaSample | nextTimeEdgeOK, 2,
                                        kQRDModel_MediaTypes, 0, fixed1, &other, nullptr);
            ThrowIfError(GetMoviesError(), kMake);
        }
        SetMovieTimeValue(fThumbnailMovie, other < 0 ? 0 : other);
        ThrowIfError(GetMoviesError(), kMake);
        // The movie must be serviced at the other time, or it would not notice that it had been
        // moved away before it is set back.
        MoviesTask(fThumbnailMovie, 0);
        ThrowIfError(GetMoviesError(), kMake);
    }
    SetMovieTimeValue(fThumbnailMovie, movieTime);
    ThrowIfError(GetMoviesError(), kMake);
    fLastNextInterestingTime = n;
    MoviesTask(fThumbnailMovie, 0);
    ThrowIfError(GetMoviesError(), kMake);
    GWorldPtr thumbnail = nullptr;
    if (NewGWorld(&thumbnail, 0, &target, nullptr, nullptr, 0) || !thumbnail)
        ThrowIfError(memFullErr, kMake);
    EraseWith(thumbnail, kSPQFrameColor);
    Rect source;
    GetPortBounds(fThumbnailGWorld, &source);
    // With a quarter turn the source is on its side, for example 60 by 80 for a target of 80 by
    // 60; the context's transform brings it upright.
    fQuartzContext->DrawPixMapImage(GetGWorldPixMap(fThumbnailGWorld), GetGWorldPixMap(thumbnail),
                                    &source, &target);
    fThumbnailTable->SetThumbnail(index, thumbnail);
    return true;
}

// Drops the pictures and keeps the selection records; RemoveAllThumbnails does the opposite.
void ThumbnailModel::ClearAllThumbnails() {
    if (fThumbnailTable)
        fThumbnailTable->ClearAllThumbnails();
}

void ThumbnailModel::RemoveAllThumbnails() {
    while (!fThumbnails.empty()) {
        delete fThumbnails.back();
        fThumbnails.pop_back();
    }
}

// Growing keeps the present records, and so the selection, and adds unselected ones at the end.
// When there are fewer stills than records the list is emptied, and it is filled again by a later
// call.
void ThumbnailModel::UpdateThumbnails() {
    size_t stills = size_t(fModel->GetStillItemCount());
    if (stills > fThumbnails.size()) {
        while (fThumbnails.size() < stills) {
            auto* record = new MVModelThumbnail;
            record->SetSelected(false);
            fThumbnails.push_back(record);
        }
    } else if (stills < fThumbnails.size()) {
        RemoveAllThumbnails();
    }
}

void ThumbnailModel::UpdateCacheSize() {
    long w = 0, h = 0;
    GetThumbnailDimensions(&w, &h);
    if (w <= 0 || h <= 0)
        return;
    // 2700 is the area of the smallest thumbnail, 60 by 45, so larger pictures get fewer slots and
    // the cache's memory stays about level. At 80 by 60 the ratio is 0.5625 and 1013 slots become
    // 569; at 160 by 120 they become 142.
    double ratio = 2700.0 / double(w * h);
    fThumbnailTable->SetCacheSize(long(double(fThumbnailTable->GetMaxSize()) * ratio));
}

void ThumbnailModel::UpdateQuartzContext() {
    if (!fThumbnailMovie)
        return;
    long w = 0, h = 0;
    GetThumbnailDimensions(&w, &h);
    Rect rect;
    // The context has the sides of the finished thumbnail, not swapped for a quarter turn as they
    // are in MakeThumbnailMovie.
    SetRect(&rect, 0, 0, short(w), short(h));
    long degrees = fModel->GetRotationDegree();
    fQuartzContext->CreateContext(&rect, degrees);
    fQuartzContext->RotateContext(degrees);
}

// The movie is closed before its work file is deleted, and the URL is released last because the
// deletion still needs it.
void ThumbnailModel::DisposeThumbnailMovie() {
    if (fThumbnailMovie)
        DisposeMovie(fThumbnailMovie);
    fThumbnailMovie = nullptr;
    DeleteWorkFile(fThumbnailMovieURL);
    if (fThumbnailMovieURL)
        CFRelease(fThumbnailMovieURL);
    fThumbnailMovieURL = nullptr;
}

void ThumbnailModel::DisposePreviewMovie() {
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    fPreviewMovie = nullptr;
    DeleteWorkFile(fPreviewMovieURL);
    if (fPreviewMovieURL)
        CFRelease(fPreviewMovieURL);
    fPreviewMovieURL = nullptr;
}

// Without a movie in the model this returns noErr and leaves no thumbnail movie, after which
// UpdateQuartzContext does nothing and MakeThumbnail throws paramErr if it has to draw.
OSErr ThumbnailModel::MakeThumbnailMovie() {
    DisposeThumbnailMovie();
    if (!fModel->GetMovie())
        return noErr;
    long w = 0, h = 0;
    GetThumbnailDimensions(&w, &h);
    long degrees = fModel->GetRotationDegree();
    if (degrees == 90 || degrees == -90)
        std::swap(w, h);
    gMovieUtility.SetMovie(fModel->GetMovie());
    gMovieUtility.MakeRotateScaleMovie(w, h, 0, &kSPQThumbnailBackColor, &fThumbnailMovie,
                                       &fThumbnailMovieURL);
    gMovieUtility.DeleteAllAudioTracks(fThumbnailMovie);
    if (fThumbnailGWorld)
        DisposeGWorld(fThumbnailGWorld);
    fThumbnailGWorld = nullptr;
    Rect rect;
    SetRect(&rect, 0, 0, short(w), short(h));
    if (NewGWorld(&fThumbnailGWorld, 0, &rect, nullptr, nullptr, 0) || !fThumbnailGWorld)
        return memFullErr;
    // DrawPixMapImage reads these pixels through their raw address, so they stay locked for as
    // long as the offscreen lives.
    LockPixels(GetGWorldPixMap(fThumbnailGWorld));
    SetMovieGWorld(fThumbnailMovie, fThumbnailGWorld, nullptr);
    // A new movie has not drawn a still yet, so the time remembered from the old one must not
    // count.
    fLastNextInterestingTime = 0.0;
    return GetMoviesError();
}

void ThumbnailModel::MakePreviewMovie(long width, long height) {
    DisposePreviewMovie();
    if (!fModel->GetMovie())
        return;
    gMovieUtility.SetMovie(fModel->GetMovie());
    gMovieUtility.MakeRotateScaleMovie(width, height, 0, &kSPQColorWhite, &fPreviewMovie,
                                       &fPreviewMovieURL);
}

void ThumbnailModelNotificationCallback(const void* owner, unsigned long code) {
    auto* model = const_cast<ThumbnailModel*>(static_cast<const ThumbnailModel*>(owner));
    const unsigned long rebuild = kSPQNotificationChangeMovie | kSPQNotificationChangeSize |
                                  kSPQNotificationChangeRotation;
    if (code & rebuild) {
        model->RemoveAllThumbnails();
        model->MakeThumbnailMovie();
        model->UpdateQuartzContext();
    }
    // A change of movie alone leaves the records empty until the model's update is announced. A
    // change of size or rotation refills them at once, as new and unselected records.
    if (code & (kSPQNotificationUpdateModel | kSPQNotificationChangeSize |
                kSPQNotificationChangeRotation))
        model->UpdateThumbnails();
    if (code & kSPQNotificationChangeSize)
        model->UpdateCacheSize();
}

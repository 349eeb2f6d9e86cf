// Turning a chosen file into a storyboard or audio-lane item: checks, work files, thumbnail,
// default settings. On failure nothing is added and every work file the call made is gone.
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/ModelGuard.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "quickdraw/Fonts.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

#include <new>

using modelguard::Fail;

namespace {

constexpr double kTransitionSeconds = 2.0;
constexpr short kCaptionSize = 28;

// A temp file together with the duty to delete it. Clearing the flag without calling Delete hands
// the file on, which is how a finished import keeps its work files.
struct WorkFile {
    FSSpec spec{};
    bool made = false;  // a name was formed: the file may exist from here on
    void Delete() {
        if (made)
            DeleteMovieFile(&spec);
        made = false;
    }
};

// What an import holds before the item takes it over.
struct Holdings {
    StoryBoardItem* item = nullptr;
    AudioLaneItem* audioItem = nullptr;
    Movie movie = nullptr;
    Movie thumbnail = nullptr;
    MovieController controller = nullptr;
    WorkFile mov, avi, wav;

    // Undoes an import that threw. If an item exists it is deleted and the loose handles are left
    // alone, since the item may already hold the same movies; handles therefore have to move into
    // the item straight after it is created. Movies go before the files they play from.
    void Release() {
        if (item || audioItem) {
            delete item;
            delete audioItem;
        } else {
            if (controller) {
                // The controller is attached to the thumbnail movie, so it has to let go of it
                // before the thumbnail is disposed.
                MCRemoveMovie(controller);
                DisposeMovieController(controller);
            }
            if (thumbnail)
                DisposeMovie(thumbnail);
            if (movie)
                DisposeMovie(movie);
        }
        item = nullptr;
        audioItem = nullptr;
        controller = nullptr;
        thumbnail = nullptr;
        movie = nullptr;
        mov.Delete();
        avi.Delete();
        wav.Delete();
    }
};

// Failures leave through Fail, which stores the code for the caller's catch block, so a return is
// always noErr. A non-zero openFailure replaces an error of NewMovieFromFile, but not one of
// OpenMovieFile.
OSErr OpenAsMovie(const FSSpec* spec, Movie* movie, short* code, short openFailure = 0) {
    short resRef = -1;
    if (OSErr err = OpenMovieFile(spec, &resRef, fsRdPerm))
        Fail(code, err);
    short resID = 0;
    OSErr err = NewMovieFromFile(movie, resRef, &resID, nullptr, newMovieActive, nullptr);
    // Closed before either result is tested, so a failed NewMovieFromFile does not leave the file
    // open. The movie error wins over the close error.
    OSErr closeErr = CloseMovieFile(resRef);
    if (err)
        Fail(code, openFailure ? openFailure : err);
    if (closeErr)
        Fail(code, closeErr);
    return noErr;
}

// An FSRef can only be made for a file that exists, so calls that drop the result use this to
// check that a conversion really wrote its file.
FSRef RefOfSpec(const FSSpec* spec, short* code) {
    FSRef ref{};
    if (FSpMakeFSRef(spec, &ref) != noErr)
        Fail(code, 1012);
    return ref;
}

// Both results go into the holdings as soon as they are made, so Release disposes them if a later
// step throws. The source must be the movie the item will finally play, so conversions come first.
void ThumbnailAndController(CineloomModel* model, Holdings* h, Movie source, long w, long hgt,
                            MVMRotationType rotation, WindowRef window, bool withController,
                            short* code) {
    h->thumbnail = model->MakeThumbnailMovie(source, w, hgt, rotation);
    if (!h->thumbnail)
        Fail(code, memFullErr);
    Rect empty = {0, 0, 0, 0};
    SetMovieBox(h->thumbnail, &empty);
    // Drawing into a window's port comes with the user-interface layer.
    (void)window;
    if (withController) {
        Rect r = {0, 0, 0, 0};
        h->controller = NewMovieController(h->thumbnail, &r,
                                           mcTopLeftMovie | mcWithBadge | mcNotVisible);
        if (!h->controller)
            Fail(code, 1006);
        // These actions take the flag by value in the pointer argument, so the 1 is cast, not
        // passed by address.
        MCDoAction(h->controller, mcActionSetUseBadge, reinterpret_cast<void*>(intptr_t(1)));
        MCDoAction(h->controller, mcActionSetKeysEnabled, reinterpret_cast<void*>(intptr_t(1)));
        if (OSErr err = GetMoviesError())
            Fail(code, err);
    }
}

// Reads type and volume from the movie that will play, which may be a converted one. The callers
// add the original format, rate, sample size and channels, which they read from the source.
void FillAudio(MVModelAudio* audio, Movie movie, bool withSource) {
    audio->SetAudioType(MVModelUtility::GetAudioMediaType(movie));
    audio->SetAudioVolume(MVModelUtility::GetAudioVolume(movie));
    audio->SetAudioFadeIn(false);
    audio->SetAudioFadeOut(false);
}

} // namespace

// Checks the arguments, gathers what the item needs in h, then creates the item and moves
// everything into it. The storyboard changes last, so an earlier throw leaves it as it was.
// position is -1 to append or 0 to count to insert: with 3 items, 3 is valid and 4 fails with
// 1003.
void CineloomModel::AddMovieInStoryBoard(FSRef* file, short position, WindowRef window,
                                         bool withController, long thumbWidth, long thumbHeight,
                                         MVMRotationType rotation) {
    Holdings h;
    short code = 0;
    try {
        const short count = GetMovieCount();
        if (!file)
            Fail(&code, 1001);
        if (position != -1 && (position < 0 || position > count))
            Fail(&code, 1003);
        // Tested before adding, so 98 items still accept one more and 99 is the most this method
        // allows.
        if (count > 98)
            Fail(&code, 1002);
        FSSpec spec{};
        if (OSErr err = FSGetCatalogInfo(file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
            Fail(&code, err);

        // Filled from the source file, because the item records the original's properties and a
        // conversion replaces the movie. For a still the audio values keep these defaults.
        MVMMovieType type = kMVMMovieTypeMovie;
        long sourceW = 0, sourceH = 0;
        bool multiVisual = false, multiAudio = false;
        long frameRate = 0;
        int depth = 0;
        unsigned long format = 0;
        int channels = 0, sampleSize = 0, sampleRate = 0;
        unsigned long audioFormat = 0;
        unsigned long angle = 0;
        if (IsStillImageFile(&spec)) {
            type = kMVMMovieTypeStill;
            long w = 0, hh = 0;
            if (short err = IsImageAvailable(&spec, &w, &hh, file, &angle))
                Fail(&code, err);
            // The recorded size is the unrotated one. A 1600 by 1200 picture with angle 90 is
            // recorded like that but gets a 1200 by 1600 frame.
            sourceW = w;
            sourceH = hh;
            if (angle == 90 || angle == 270)
                std::swap(w, hh);
            Movie image = nullptr;
            OpenAsMovie(&spec, &image, &code);
            MVModelUtility::GetVisualMultiProperty(image, &multiVisual, &frameRate, &depth, &format);
            DisposeMovie(image);
            if (GetNewMovTempFile(&h.mov.spec))
                Fail(&code, 1012);
            // Set before anything is written, so a conversion that fails halfway still has its
            // file deleted by Release. The other work files follow the same order.
            h.mov.made = true;
            MatrixRecord m;
            SetIdentityMatrix(&m);
            Rect frame = {0, 0, short(hh), short(w)};
            // The smaller ratio fits both sides into 640 and keeps the shape. For 1280 by 960, rx
            // is 0.5 and ry about 0.667, so s is 0.5 and the matrix maps the picture to 640 by
            // 480. The frame itself stays at full size.
            if (w > 640 || hh > 640) {
                const Fixed rx = FixRatio(640, short(w));
                const Fixed ry = FixRatio(640, short(hh));
                const Fixed s = rx < ry ? rx : ry;
                ScaleMatrix(&m, s, s, 0, 0);
            }
            // A copy, because the call takes the angle by address and the original value is stored
            // in the item later.
            unsigned long movieAngle = angle;
            if (MVModelUtility::MakeStillImageToMovie(&spec, &h.mov.spec, m, frame, 600, 10,
                                                      kStillImageMovieSeconds, &movieAngle,
                                                      0x200) != noErr)
                Fail(&code, 1012);
            RefOfSpec(&h.mov.spec, &code);
            OpenAsMovie(&h.mov.spec, &h.movie, &code);
        } else {
            OpenAsMovie(&spec, &h.movie, &code, 1011);
            short available = IsMovieAvailable(h.movie);
            // Result 1038 gets a second chance with another opener. The first movie's pointer is
            // cleared after disposal, so a failure here cannot make Release dispose it twice. The
            // new movie has to pass the same test.
            if (available == 1038) {
                DisposeMovie(h.movie);
                h.movie = nullptr;
                if (OpenVardoMPEG2PSMovieFile(&spec, &h.movie) || !h.movie)
                    Fail(&code, 1038);
                available = IsMovieAvailable(h.movie);
            }
            if (available)
                Fail(&code, available);
            int w = 0, hh = 0;
            MVModelUtility::GetMovieSize(h.movie, &w, &hh);
            sourceW = w;
            sourceH = hh;
            MVModelUtility::GetVisualMultiProperty(h.movie, &multiVisual, &frameRate, &depth, &format);
            MVModelUtility::GetAudioMultiProperty(h.movie, &multiAudio, &channels, &sampleSize,
                                                  &sampleRate, &audioFormat);
            const bool pictures = IsExportMovie(h.movie);
            const bool sound = IsExportSound(h.movie);
            const bool asf = IsASFSound(h.movie);
            const bool mpeg2 = IsMPEG2PSSound(h.movie);
            // Without pictures, a conversion runs only when exactly one sound kind applies, as
            // each has its own converter. With none or several, the item plays the chosen file
            // directly.
            const int conversions = int(sound) + int(asf) + int(mpeg2);
            // A cancel by the user keeps its own code, so the caller can tell it from a failed
            // conversion, which becomes 1012.
            auto converted = [&](short err) {
                if (err == kUserCanceledCode)
                    Fail(&code, kUserCanceledCode);
                if (err)
                    Fail(&code, 1012);
            };
            Movie opened = nullptr;
            // Stays null when the chosen file itself is played.
            WorkFile* itemFile = nullptr;
            if (!pictures) {
                if (conversions == 1) {
                    if (GetNewWavTempFile(&h.wav.spec))
                        Fail(&code, 1012);
                    h.wav.made = true;
                    if (GetNewMovTempFile(&h.mov.spec))
                        Fail(&code, 1012);
                    h.mov.made = true;
                    converted(sound   ? MakeSoundWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec)
                              : asf   ? MakeASFWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec)
                                      : MakeMPEG2PSWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec));
                    itemFile = &h.mov;
                }
            } else {
                long rate = 0, average = 0;
                MVModelUtility::GetMovieFrameRate(h.movie, &rate, &average);
                // Zero means the movie is short enough for an AVI work file. A 320 by 240 movie at
                // 30 frames a second passes up to 14 minutes 59 seconds; from 15 minutes on it
                // gets a plain work movie, and the limit code is not reported as an error.
                const short fits = CheckMJPEGAVIPlayTime(MVModelUtility::GetVisualDurationSec(h.movie),
                                                         int(sourceW), int(sourceH), rate);
                if (fits == 0) {
                    // The AVI alone serves as work file when the sound needs neither the ASF nor
                    // the MPEG-2 converter and CheckAVISoundTrack accepts it. Otherwise the item
                    // plays the movie file written along with the AVI.
                    if (!asf && !mpeg2 && CheckAVISoundTrack(h.movie)) {
                        if (GetNewAviTempFile(&h.avi.spec))
                            Fail(&code, 1012);
                        h.avi.made = true;
                        converted(MakeSingleTrackAVIFile(h.movie, &h.avi.spec));
                        itemFile = &h.avi;
                    } else {
                        if (GetNewMovTempFile(&h.mov.spec))
                            Fail(&code, 1012);
                        h.mov.made = true;
                        if (GetNewAviTempFile(&h.avi.spec))
                            Fail(&code, 1012);
                        h.avi.made = true;
                        if (conversions >= 1) {
                            if (GetNewWavTempFile(&h.wav.spec))
                                Fail(&code, 1012);
                            h.wav.made = true;
                        }
                        converted(MakeSingleTrackAVIFile(h.movie, &h.avi.spec, &h.mov.spec,
                                                         h.wav.made ? &h.wav.spec : nullptr,
                                                         asf, mpeg2));
                        RefOfSpec(&h.avi.spec, &code);
                        itemFile = &h.mov;
                    }
                } else {
                    if (GetNewMovTempFile(&h.mov.spec))
                        Fail(&code, 1012);
                    h.mov.made = true;
                    converted(MakeSingleTrackMovieFile(h.movie, &h.mov.spec));
                    itemFile = &h.mov;
                }
            }
            if (itemFile) {
                RefOfSpec(&itemFile->spec, &code);
                if (h.wav.made)
                    RefOfSpec(&h.wav.spec, &code);
                // Opened into a separate variable, so that h.movie still holds the source for
                // Release if this fails. The source has to live until here because the conversions
                // read from it.
                OpenAsMovie(&itemFile->spec, &opened, &code);
                DisposeMovie(h.movie);
                h.movie = opened;
            }
            AdjustMovieDuration(h.movie);
        }

        ThumbnailAndController(this, &h, h.movie, thumbWidth, thumbHeight, rotation, window,
                               withController, &code);

        h.item = new (std::nothrow) StoryBoardItem;
        if (!h.item)
            Fail(&code, 1000);
        StoryBoardItem* item = h.item;
        MVModelMovie* m = item->GetMovie();
        const double duration = MVModelUtility::GetVisualDurationSec(h.movie);
        m->SetFileRef(*file);
        m->SetMovie(h.movie);
        // From here each handle is cleared as soon as the item has it, so it has one owner at a
        // time.
        h.movie = nullptr;
        m->SetMovieType(type);
        m->SetMovieDuration(duration);
        m->SetCodecType(MVModelUtility::GetAVCodecType(m->GetMovie(), VisualMediaCharacteristic));
        m->SetThumbnail(h.thumbnail);
        h.thumbnail = nullptr;
        if (withController)
            m->SetMovieController(h.controller);
        h.controller = nullptr;
        // The work files the item plays from belong to it from here on.
        if (h.mov.made) {
            // The reference is made before the flag is cleared, so a failure here still leaves the
            // file for Release to delete.
            m->SetWorkTempRef(RefOfSpec(&h.mov.spec, &code));
            h.mov.made = false;
        }
        if (h.avi.made) {
            // IsWorkTemp tells whether a movie file was taken just above, so that block must run
            // first. An AVI on its own becomes the work file; next to a movie file it goes into
            // the AVI slot.
            if (type == kMVMMovieTypeMovie && !m->IsWorkTemp())
                m->SetWorkTempRef(RefOfSpec(&h.avi.spec, &code));
            else
                m->SetAviTempRef(RefOfSpec(&h.avi.spec, &code));
            h.avi.made = false;
        }
        if (h.wav.made) {
            m->SetWaveTempRef(RefOfSpec(&h.wav.spec, &code));
            h.wav.made = false;
        }
        m->SetOriginalFormat(OSType(format));
        m->SetOriginalMovieSize(sourceW, sourceH);
        m->SetOriginalColorDepth(depth);
        m->SetOriginalFrameRate(frameRate);
        // Value 1 marks several visual tracks and 2 several audio tracks, so a movie with both
        // gets 3.
        short multi = multiVisual ? 1 : 0;
        if (type == kMVMMovieTypeMovie && multiAudio)
            multi |= 2;
        m->SetOriginalMultiTrackType(multi);
        m->SetOriginalRotAngle(int(angle));

        item->GetPlayTime()->SetPlayStartTime(0);
        item->GetPlayTime()->SetPlayEndTime(type == kMVMMovieTypeStill
                                                ? MVModelUtility::GetDefaultImageDuration()
                                                : duration);
        item->GetRotation()->SetRotationType(kMVMRotationNone);
        MVModelText* text = item->GetText();
        text->SetTextKind(kMVMTextNone);
        text->SetTextData(nullptr);
        // The name comes with a reference that has to be released here. The null test matters
        // because CFRelease crashes on null.
        if (CFStringRef font = MVModelUtility::QDFontIDToFontName(GetAppFont())) {
            text->SetTextFontName(font);
            CFRelease(font);
        }
        text->SetTextFontSize(kCaptionSize);
        text->SetTextFontStyle(MVModelUtility::GetQuickTimeVersion() <= 0x06FFFFFF ? 8 : 0);
        text->SetTextFontColor({65535, 65535, 65535});
        text->SetTextShadowColor({0, 0, 0});
        text->SetTextOutlineColor({0, 0, 0});
        text->SetTextStartTime(0);
        text->SetTextEndTime(duration);
        MVModelEffect* effect = item->GetEffect();
        effect->SetEffectType(kMVMEffectNone);
        effect->ClearEffectParameter();
        effect->SetEffectStartTime(0);
        effect->SetEffectEndTime(duration);
        MVModelZoom* zoom = item->GetZoom();
        zoom->SetZoomType(kMVMZoomNone);
        zoom->SetZoomPercent(100.0);
        zoom->SetZoomPosition(0, 0);
        MVModelTransition* transition = item->GetTransition();
        transition->SetTransitionType(kMVMTransitionNone);
        transition->ClearTransitionParameter();
        transition->SetTransitionDuration(kTransitionSeconds);
        MVModelAudio* audio = item->GetAudio();
        // h.movie is null by now, so the movie is read back from the item.
        FillAudio(audio, m->GetMovie(), type == kMVMMovieTypeMovie);
        audio->SetOriginalFormat(OSType(audioFormat));
        audio->SetOriginalSampleRate(sampleRate);
        audio->SetOriginalSampleSize(sampleSize);
        audio->SetOriginalChannels(channels);

        auto* temp = new (std::nothrow) StoryBoardItemTemp;
        if (!temp)
            Fail(&code, 1000);
        temp->Init(item->GetPlayTime(), item->GetRotation(), item->GetEffect(), item->GetText(),
                   item->GetZoom(), item->GetTransition());
        item->SetTempData(temp);
        // If adding throws, h still holds the item and Release deletes it. The pointer is cleared
        // only once the list has the item.
        if (position == -1)
            fStoryBoard->Append(item);
        else
            fStoryBoard->Insert(position, item);
        h.item = nullptr;
    } catch (...) {
        // Cleans up before reporting. A code left by Fail is wrapped with the method name; an
        // exception that set no code keeps its own type.
        h.Release();
        if (code != 0)
            throw MVModelException(code, "AddMovieInStoryBoard");
        throw;
    }
}

// Rebuilds one still's movie for the current preview size. The new movie is written and opened
// before the old one is removed, so a failure until then leaves the item as it was. Errors are
// thrown as plain OSErr values, unlike in the import methods. An empty storyboard returns before
// the index is checked.
void CineloomModel::ReMakeStillImageMovie(short index, WindowRef window, bool withController) {
    const short count = GetMovieCount();
    if (count == 0)
        return;
    if (index < 0 || index >= count)
        throw OSErr(1003);
    StoryBoardItem* item = GetStoryBoardItem(index);
    MVModelMovie* m = item->GetMovie();
    if (m->GetMovieType() != kMVMMovieTypeStill)
        return;
    long w = 0, h = 0;
    m->GetOriginalMovieSize(&w, &h);
    if (m->GetOriginalRotAngle() == 90 || m->GetOriginalRotAngle() == 270)
        std::swap(w, h);
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    MatrixRecord matrix;
    SetIdentityMatrix(&matrix);
    double scale = 1.0;
    if (w > pw || h > ph) {
        // The smaller ratio makes both sides fit. A 1280 by 960 picture in a 640 by 480 preview
        // gives 0.5, which is 32768 as a 16.16 Fixed. A picture that already fits is not enlarged.
        scale = std::min(double(pw) / double(w), double(ph) / double(h));
        ScaleMatrix(&matrix, Fixed(scale * 65536.0), Fixed(scale * 65536.0), 0, 0);
    }
    const long fw = long(double(w) * scale), fh = long(double(h) * scale);
    int cw = 0, ch = 0;
    MVModelUtility::GetMovieSize(m->GetMovie(), &cw, &ch);
    if (cw == fw && ch == fh)
        return;
    FSSpec spec{};
    if (GetNewMovTempFile(&spec))
        throw OSErr(1012);
    FSSpec image{};
    FSRef source = m->GetFileRef();
    if (OSErr err = FSGetCatalogInfo(&source, kFSCatInfoNone, nullptr, nullptr, &image, nullptr))
        throw err;
    unsigned long angle = (unsigned long)m->GetOriginalRotAngle();
    Rect frame = {0, 0, short(h), short(w)};
    if (MVModelUtility::MakeStillImageToMovie(&image, &spec, matrix, frame, 600, 10,
                                              kStillImageMovieSeconds, &angle, 0x200)) {
        DeleteMovieFile(&spec);
        throw OSErr(1012);
    }
    Movie movie = nullptr;
    short code = 0;
    try {
        // The error is in code before the throw arrives, so it can go on as an OSErr once the new
        // file is deleted.
        OpenAsMovie(&spec, &movie, &code);
    } catch (...) {
        DeleteMovieFile(&spec);
        throw OSErr(code);
    }
    FSRef ref{};
    FSpMakeFSRef(&spec, &ref);
    // The old movie is dropped before the work file it plays from. The new movie and reference are
    // set afterwards, so that the Del calls act on the old ones.
    m->DelThumbnail();
    m->DelMovie();
    m->DelWorkTemp();
    m->SetMovie(movie);
    m->SetWorkTempRef(ref);
    ReMakeThumbnailMovie(window, withController, -1, -1, index, index);
}

// Goes through the same stages as AddMovieInStoryBoard, with a full lane of 99 items reported as
// 1018. There is no AVI or play-time branch: the sound plays from the chosen file or from a
// converted movie file with its wave file.
void CineloomModel::AddAudioInAudioLane(FSRef* file, short position, WindowRef window,
                                        bool withController) {
    Holdings h;
    short code = 0;
    try {
        const short count = GetAudioCount();
        if (!file)
            Fail(&code, 1001);
        if (position != -1 && (position < 0 || position > count))
            Fail(&code, 1003);
        if (count > 98)
            Fail(&code, 1018);
        FSSpec spec{};
        if (OSErr err = FSGetCatalogInfo(file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
            Fail(&code, err);
        if (short err = IsAudioAvailable(&spec))
            Fail(&code, err);
        OpenAsMovie(&spec, &h.movie, &code);
        bool multi = false;
        int channels = 0, sampleSize = 0, sampleRate = 0;
        unsigned long format = 0;
        MVModelUtility::GetAudioMultiProperty(h.movie, &multi, &channels, &sampleSize,
                                              &sampleRate, &format);
        // The lane needs sound only. The setting applies to the movie that is open, which is why
        // it is repeated after the converted file is opened.
        MVModelUtility::SetVisualTrackEnabled(h.movie, false);
        const bool sound = IsExportSound(h.movie);
        const bool asf = IsASFSound(h.movie);
        const bool mpeg2 = IsMPEG2PSSound(h.movie);
        if (int(sound) + int(asf) + int(mpeg2) == 1) {
            if (GetNewWavTempFile(&h.wav.spec))
                Fail(&code, 1012);
            h.wav.made = true;
            if (GetNewMovTempFile(&h.mov.spec))
                Fail(&code, 1012);
            h.mov.made = true;
            short err = sound ? MakeSoundWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec)
                        : asf ? MakeASFWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec)
                              : MakeMPEG2PSWAVETrackMovieFile(h.movie, &h.wav.spec, &h.mov.spec);
            if (err == kUserCanceledCode)
                Fail(&code, kUserCanceledCode);
            if (err)
                Fail(&code, 1012);
            RefOfSpec(&h.wav.spec, &code);
            RefOfSpec(&h.mov.spec, &code);
            // Cleared between disposing and opening, so a failed open does not leave a disposed
            // movie for Release.
            DisposeMovie(h.movie);
            h.movie = nullptr;
            OpenAsMovie(&h.mov.spec, &h.movie, &code);
            MVModelUtility::SetVisualTrackEnabled(h.movie, false);
        }
        ThumbnailAndController(this, &h, h.movie, 0, 0, kMVMRotationNone, window, withController,
                               &code);
        h.audioItem = new (std::nothrow) AudioLaneItem;
        if (!h.audioItem)
            Fail(&code, 1000);
        AudioLaneItem* item = h.audioItem;
        MVModelMovie* m = item->GetMovie();
        const double duration = MVModelUtility::GetAudioDurationSec(h.movie);
        m->SetFileRef(*file);
        m->SetMovie(h.movie);
        h.movie = nullptr;
        m->SetMovieType(kMVMMovieTypeAudio);
        m->SetMovieDuration(duration);
        m->SetCodecType(MVModelUtility::GetAVCodecType(m->GetMovie(), AudioMediaCharacteristic));
        m->SetThumbnail(h.thumbnail);
        h.thumbnail = nullptr;
        if (withController)
            m->SetMovieController(h.controller);
        h.controller = nullptr;
        if (h.mov.made) {
            // As in the storyboard import, the flag falls only after the reference was made; from
            // then on Release leaves the file alone.
            m->SetWorkTempRef(RefOfSpec(&h.mov.spec, &code));
            h.mov.made = false;
        }
        if (h.wav.made) {
            m->SetWaveTempRef(RefOfSpec(&h.wav.spec, &code));
            h.wav.made = false;
        }
        m->SetOriginalMultiTrackType(multi ? 2 : 0);
        item->GetPlayTime()->SetPlayStartTime(0);
        item->GetPlayTime()->SetPlayEndTime(duration);
        MVModelAudio* audio = item->GetAudio();
        FillAudio(audio, m->GetMovie(), true);
        audio->SetOriginalFormat(OSType(format));
        audio->SetOriginalSampleRate(sampleRate);
        audio->SetOriginalSampleSize(sampleSize);
        audio->SetOriginalChannels(channels);
        if (position == -1)
            fAudioLane->Append(item);
        else
            fAudioLane->Insert(position, item);
        h.audioItem = nullptr;
    } catch (...) {
        h.Release();
        if (code != 0)
            throw MVModelException(code, "AddAudioInAudioLane");
        throw;
    }
}

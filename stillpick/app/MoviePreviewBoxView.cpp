/*
 * Shows one movie in a framed box with a title band and a list of its details, and takes single
 * frames from it as stills. Init has to run first: it sets up the pane, the movie view and the
 * list, then listens for commands. Show and Hide go through SetMovie, which has the thumbnail
 * model make a preview movie for the movie area and refills the list from the Stillpick model. A
 * pick runs from the event handler to HandleUpdateModel, which appends the still, steps a standing
 * movie on and posts a notification.
 */
#include "stillpick/app/MoviePreviewBoxView.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "corefoundation/CFBundle.h"
#include "stillpick/model/StillpickNotifications.h"
#include "toolbox/FixMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The localised label, or null when there is none.
CFStringRef CopyLabel(const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    if (!k)
        return nullptr;
    // The key doubles as the default value, so a label without a translation comes back as its
    // English key. The caller releases the result.
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CFRelease(k);
    return text;
}

} // namespace

MoviePreviewBoxView::MoviePreviewBoxView(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window,
                                         unsigned long boxID, unsigned long movieBoxID, unsigned long textID,
                                         unsigned long hScrollID, unsigned long vScrollID, bool controllerVisible,
                                         bool keys, bool clicks)
    : UserView(window, long(boxID), &kSPQTaskAreaBackColor, 0), fModel(model), fThumbnails(thumbnails),
      fMovieBoxView(window, UInt32(movieBoxID), 0, false, controllerVisible, keys, clicks, false, false),
      fInformation(window, textID, hScrollID, vScrollID), fMovieBoxID(movieBoxID) {}

MoviePreviewBoxView::~MoviePreviewBoxView() {
    // The handler carries this object as its data, so it has to go before the object does, and
    // before the UPP it is called through is disposed of. It is null when Init threw before
    // installing it.
    if (fEventHandler)
        RemoveEventHandler(fEventHandler);
    DisposeEventHandlerUPP(fEventHandlerUPP);
}

void MoviePreviewBoxView::Init() {
    constexpr const char* kWhere = "MoviePreviewBoxView::Init()";
    UserView::Init();
    {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        // The qualified call draws the plain pane, leaving out the frame and title band that this
        // class's own DrawContents adds.
        UserView::DrawContents();
    }
    fMovieBoxView.Init();
    fInformation.Init();
    // Both boxes listen on the preview box's pane, where the "Add Frame" button sits; the one
    // made last hears first.
    ControlID id{kSPQApplicationSignature, kSPQMoviePreviewBoxID};
    ControlRef pane = nullptr;
    OSStatus err = GetControlByID(fWindow, &id, &pane);
    if (err != noErr)
        throw StillpickException(err, kWhere);
    fEventHandlerUPP = NewEventHandlerUPP(MoviePreviewBoxViewEventHandler);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    err = InstallEventHandler(GetControlEventTarget(pane), fEventHandlerUPP, 1, &command, this, &fEventHandler);
    if (err != noErr)
        throw StillpickException(err, kWhere);
}

void MoviePreviewBoxView::Show() {
    // Shown first, because DrawContents returns at once for a hidden control.
    ShowControl(fControl);
    {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        DrawContents();
    }
    const OSStatus err = ActivateControl(fControl);
    if (err != noErr)
        throw StillpickException(err, "MoviePreviewBoxView::Show()");
    SetMovie(false);
}

void MoviePreviewBoxView::Hide() {
    SetMovie(true);
    HideControl(fControl);
}

OSStatus MoviePreviewBoxView::SetMovie(unsigned char clear) {
    if (clear) {
        fMovie = nullptr;
    } else {
        // The pane lets go of its present movie before the thumbnail model is asked for another.
        // This also leaves the pane empty when no preview movie comes back.
        fMovieBoxView.SetMovie(nullptr, 0.0, false);
        ControlID id{kSPQApplicationSignature, SInt32(fMovieBoxID)};
        ControlRef area = nullptr;
        if (const OSStatus err = GetControlByID(fWindow, &id, &area))
            throw StillpickException(err, "MoviePreviewBoxView::SetMovie()");
        Rect r;
        GetControlBounds(area, &r);
        fThumbnails->MakePreviewMovie(r.right - r.left, r.bottom - r.top);
        fMovie = fThumbnails->GetPreviewMovie();
        if (!fMovie)
            return noErr;
    }
    fMovieBoxView.SetMovie(fMovie, 0.0, false);
    if (const OSStatus err = SetMovieInformation())
        throw StillpickException(err, "MoviePreviewBoxView::SetMovie()");
    return noErr;
}

std::string MoviePreviewBoxView::MakePlayingTimeText(double seconds) {
    // Written as a negation so that NaN, which fails the comparison, becomes 0 along with negative
    // values.
    if (!(seconds > 0.0))
        seconds = 0.0;
    // 3725.678 gives 3725 whole seconds and 67 hundredths, and so reads 62:05.67.
    const long s = long(seconds);
    const long hundredths = long((seconds - double(s)) * 100.0);
    char text[48];
    // Minutes are not folded into hours: an hour reads 60:00.00.
    std::snprintf(text, sizeof text, "%02ld:%02ld.%02ld", s / 60, s % 60, hundredths);
    return text;
}

OSStatus MoviePreviewBoxView::SetMovieInformation() {
    if (!fModel->GetMovieFileURL())
        return noErr;
    long width = 0, height = 0;
    fModel->GetMovieDimensions(&width, &height);
    char frames[32], dimensions[48];
    std::snprintf(frames, sizeof frames, "%ld", fModel->GetMovieFrames());
    std::snprintf(dimensions, sizeof dimensions, "%dx%d", int(width), int(height));
    const std::string playingTime = MakePlayingTimeText(fModel->GetMovieDurationSec());
    CFStringRef name = fModel->GetMovieFileName();
    struct Line {
        const char* label;
        CFStringRef value;
    } lines[] = {
        {"File Name", name ? CFStringCreateCopy(nullptr, name) : CFSTR("")},
        {"Playing Time", CFStringCreateWithCString(nullptr, playingTime.c_str(), kCFStringEncodingUTF8)},
        {"Total Frames", CFStringCreateWithCString(nullptr, frames, kCFStringEncodingUTF8)},
        {"Movie Dimensions", CFStringCreateWithCString(nullptr, dimensions, kCFStringEncodingUTF8)},
    };
    fInformation.RemoveAllTextLines();
    bool stopped = false;
    // A missing label or value ends the list at that line. The loop still runs to its end, because
    // the values created above have to be released.
    for (Line& l : lines) {
        CFStringRef label = stopped ? nullptr : CopyLabel(l.label);
        if (!label || !l.value)
            stopped = true;
        if (!stopped) {
            CFStringRef line = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@:%@"), label, l.value);
            if (line) {
                fInformation.AddTextLine(line);
                CFRelease(line);
            }
        }
        if (label)
            CFRelease(label);
        if (l.value)
            CFRelease(l.value);
    }
    fInformation.AdjustLayout();
    fInformation.InvalidateContents();
    return noErr;
}

void MoviePreviewBoxView::HandleUpdateModel() {
    constexpr const char* kWhere = "MoviePreviewBoxView::HandleUpdateModel()";
    const TimeScale scale = fModel->GetMovieTimeScale();
    // A scale of 0 would break the divisions below.
    if (!fModel->IsMovieSet() || scale <= 0)
        return;
    double t = fMovieBoxView.GetCurrentTime();
    // The pick is held to the model's last time: with 5980 in a scale of 600, a controller at 10.0
    // seconds is brought back to about 9.97.
    const double last = double(fModel->GetMovieLastTime()) / double(scale);
    if (t > last)
        t = last;
    // Appended before the controller moves: when the model throws, the position stays and no
    // notification goes out.
    fModel->AppendStillItem(t);
    if (!fMovieBoxView.IsMoviePlaying()) {
        TimeValue v = std::min(SecondsToTime(t, scale), fModel->GetMovieDuration());
        Movie movie = fModel->GetTempMovie() ? fModel->GetTempMovie() : fModel->GetMovie();
        TimeValue next = -1;
        // Searches forward for the next media sample after v. With a scale of 600 and a frame
        // every 40 units, v = 80 finds 120, and the controller goes to 0.2 seconds. When there is
        // no further sample the result is -1 and v stays.
        GetMovieNextInterestingTime(movie, nextTimeMediaSample, 2, kQRDModel_MediaTypes, v, fixed1, &next, nullptr);
        if (const OSErr err = GetMoviesError())
            throw StillpickException(err, kWhere);
        if (next >= 0)
            v = next;
        fMovieBoxView.SetCurrentTime(std::min(double(v) / double(scale), fModel->GetMovieDurationSec()));
    }
    gNotificationCenter.PostNotification(kSPQNotificationAppendThumbnail | kSPQNotificationUpdateModel);
}

void MoviePreviewBoxView::DrawContents() {
    if (!fControl || !IsControlVisible(fControl))
        return;
    UserView::DrawContents();
    OSStatus err = noErr;
    {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        QDSetColor colours(&kSPQFrameColor, &kSPQColorWhite);
        ControlID id{kSPQApplicationSignature, SInt32(fMovieBoxID)};
        ControlRef area = nullptr;
        err = GetControlByID(fWindow, &id, &area);
        if (err == noErr) {
            Rect movie;
            GetControlBounds(area, &movie);
            const Rect pane = GetViewBounds();
            // The frame follows the movie area sideways and the pane in height: a pane from 0 to
            // 400 down and a movie area from 30 to 350 across give top 24, left 20, bottom 376,
            // right 360.
            const Rect frame{SInt16(pane.top + 24), SInt16(movie.left - 10), SInt16(pane.bottom - 24),
                             SInt16(movie.right + 10)};
            PenNormal();
            PenSize(2, 2);
            FrameRoundRect(&frame, 10, 10);
            PenNormal();
            // Starts below the 2-pixel frame line and is filled with the frame colour, still in
            // the foreground; the title goes on it in white.
            Rect band{SInt16(frame.top + 2), frame.left, SInt16(frame.top + 2 + 24), frame.right};
            PaintRect(&band);
            CFStringRef title = CopyLabel("Original Movie file");
            if (title) {
                colours.SetForeColor(&kSPQColorWhite);
                QDTextBox(&band).DrawText(title, kThemeSystemFont, IsActive() ? kThemeStateActive : kThemeStateInactive,
                                          teCenter, false);
                CFRelease(title);
            }
        }
        // Reached after a failed lookup too, since the error is thrown after this block.
        colours.SetForeColor(&kSPQColorBlack);
        colours.SetBackColor(&kSPQColorWhite);
    }
    if (err != noErr)
        throw StillpickException(err, "MoviePreviewBoxView::DrawContents()");
}

OSStatus MoviePreviewBoxView::MoviePreviewBoxViewEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* box = static_cast<MoviePreviewBoxView*>(data);
    try {
        HICommand command{};
        // Other commands are declined so that they travel on to further handlers. Returning noErr
        // ends the event here, so of two boxes on one pane the one that hears first takes the pick
        // alone.
        if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                              &command) != noErr ||
            command.commandID != kSPQToolBarExtractCommand)
            return eventNotHandledErr;
        box->HandleUpdateModel();
        return noErr;
    } catch (...) {
        // A refused pick (1019 at the still limit) is shown, and the command counts as taken.
        ShowCurrentException(box->fWindow);
        return noErr;
    }
}

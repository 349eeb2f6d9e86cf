// The framed movie box on the left of the main window: a title band, the movie through a movie
// box view and the movie's information list. The poster box shows the movie standing at its
// start; the preview box has a visible controller that takes keys and clicks, and adds the
// frame at the controller's position to the still list on 'Extr' (the manual pick).
#pragma once

#include "stillpick/app/MovieBoxView.h"
#include "stillpick/app/ScrollableTextView.h"

#include "stillpick/model/StillpickModel.h"
#include "stillpick/thumbnail/ThumbnailModel.h"

class MoviePreviewBoxView : public UserView {
public:
    MoviePreviewBoxView(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window, unsigned long boxID,
                        unsigned long movieBoxID, unsigned long textID, unsigned long hScrollID,
                        unsigned long vScrollID, bool controllerVisible, bool keys, bool clicks);
    ~MoviePreviewBoxView() override;

    // Each throws StillpickException with its own name as location.
    void Init() override;
    void DrawContents() override;
    void Show();
    void Hide();
    // True: the box shows nothing; false: the thumbnail model's preview movie for the movie
    // area's size, at its start. Returns 0.
    OSStatus SetMovie(unsigned char clear);
    // The manual pick: a checked still at the controller's time, then the controller on to the
    // next frame when the movie stands. Model errors travel as the model throws them.
    void HandleUpdateModel();
    // The movie's file name, playing time, frame count and dimensions. Returns 0.
    OSStatus SetMovieInformation();

    MovieBoxView& GetMovieBoxView() { return fMovieBoxView; }
    ScrollableTextView& GetInformationList() { return fInformation; }
    Movie GetMovie() const { return fMovie; }

    // "mm:ss.hh" of a duration: whole minutes (as many digits as they take), seconds, and
    // hundredths cut off.
    static std::string MakePlayingTimeText(double seconds);

    static OSStatus MoviePreviewBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* box);

private:
    StillpickModel* fModel;
    ThumbnailModel* fThumbnails;
    MovieBoxView fMovieBoxView;
    ScrollableTextView fInformation;
    Movie fMovie = nullptr;
    unsigned long fMovieBoxID;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    EventHandlerRef fEventHandler = nullptr;
};

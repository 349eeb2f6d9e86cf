// The sound dialog in three variants: one volume and fade setting for the whole movie, for a
// range of storyboard items' own sound, or for a range of audio-lane items (one of which also
// gets its in and out points on a trimming bar). The first item's settings are the working
// values while the dialog is open; OK spreads them over the range through the model and Cancel
// puts the first item back.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"

#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLTrimAudioFileNameGroupBoxCtlID = 2501,
    kCNLTrimAudioFileNameStaticTextCtlID = 2502,
    kCNLTrimAudioMovieBoxCtlID = 2503,
    kCNLTrimAudioMovieInformationBoxCtlID = 2505,
    kCNLTrimAudioTrimBarCtlID = 2506,
    kCNLTrimAudioLevelBarCtlID = 2507,
    kCNLTrimAudioFadeInCheckBoxCtlID = 2508,
    kCNLTrimAudioFadeOutCheckBoxCtlID = 2509,
    kCNLTrimAudioLevelHighStaticTextCtlID = 2511,
    kCNLTrimAudioCancelCtlID = 2512,
    kCNLTrimAudioOkCtlID = 2513,
};

enum : long {
    kCNLTrimAudioAll = 0,
    kCNLTrimAudioStoryBoard = 1,
    kCNLTrimAudioAudioLane = 3,
};

class TrimAudioController {
public:
    TrimAudioController(CineloomModel* model, MVModelExporter* exporter);
    TrimAudioController(const TrimAudioController&) = delete;
    TrimAudioController& operator=(const TrimAudioController&) = delete;
    virtual ~TrimAudioController();
    // Builds the dialog once; throws CineloomException.
    virtual void Init();

    // Each runs the dialog app-modally and returns when it has been hidden; -1 as first means
    // the first item and as last the last one. 1003 (a bad range, nothing to set) and 1008 (no
    // item with sound) are thrown as MVModelException with the operation's name.
    void ShowTrimAllAudioDialog();
    void ShowTrimStoryBoardAudioDialog(short first, short last);
    void ShowTrimAudioLaneAudioDialog(short first, short last);
    void HideTrimAudioDialog();

    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    TrimmingBarView* GetTrimmingBar() const { return fTrimmingBar; }
    Movie GetPreviewMovie() const { return fPreviewMovie; }

private:
    void Run(const char* location, const std::function<void()>& open);
    void RecordBounds();
    void ShowFileName(const FSRef& file, bool one);
    void MoveInformationBoxToBar();
    void ShowCommon(bool lane);
    // The first item's sound settings (storyboard or audio lane).
    MVModelAudio* FirstAudio() const;
    ControlRef Control(SInt32 id) const { return CNLControl(fWindow, id); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    SInt16 fFirst = 0;
    SInt16 fLast = 0;
    long fVariant = kCNLTrimAudioAll;
    // The all-audio variant: whether the storyboard's items are set too.
    bool fStoryBoardCounted = false;
    MVModelPlayTime* fSavedPlayTime = nullptr;
    MVModelAudio* fSavedAudio = nullptr;
    Rect fInfoBoxBounds{};
    Rect fMovieBoxBounds{};
    bool fBoundsRecorded = false;
    MovieBoxView* fMovieBox = nullptr;
    MVModelExporter* fExporter;
    TrimmingBarView* fTrimmingBar = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TrimAudioDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);

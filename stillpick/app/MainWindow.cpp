/*
 * Runs the main window: it builds the models, step controllers, movie boxes and tool bar on one
 * WindowRef and switches that window between three steps. A step change goes through
 * HandleToolTabCommand, which checks the step being left, may stop at a caution, and only then
 * changes views and the remembered step. HandleCautionAlert picks up a confirmed caution, empties
 * the models and calls the switch again. Model changes are announced through gNotificationCenter,
 * whose callback here brings the tool bar, tabs and Rotate menu up to date. Init must run once
 * after construction, because the constructor only wires the members together and notes the
 * window's size.
 */
#include "stillpick/app/MainWindow.h"

#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/ProgressDialogWindow.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/GuidanceArea.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "stillpick/model/StillpickNotifications.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURLFSRef.h"
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Nibs.h"
#include "hitoolbox/Screens.h"

namespace {

// Rows for one command stand together, since HandleToolTabCommand finds the first row of a command
// and steps forward from it. A row whose command is 0 ends the table.
struct TabRow {
    UInt32 command;
    SInt32 statePane;
    // A 0 here would leave the guide picture already on show in place.
    SInt16 guidePicture;
    SInt32 rightView;
};

// One row per step and situation: Step 1 without and with a movie, Step 2 by extraction type.
constexpr TabRow kTabCommandTable[] = {
    {kSPQToolBarTabStep1Command, kSPQToolBarStateStep1ID, kSPQGuideStep1NotSelectedPictureID, kSPQStep1RightViewID},
    {kSPQToolBarTabStep1Command, kSPQToolBarStateStep1ID, kSPQGuideStep1SelectedPictureID, kSPQStep1RightViewID},
    {kSPQToolBarTabStep2Command, kSPQToolBarStateStep2ID, kSPQGuideStep2AllPictureID, kSPQStep2RightViewID},
    {kSPQToolBarTabStep2Command, kSPQToolBarStateStep2ID, kSPQGuideStep2IntervalPictureID, kSPQStep2RightViewID},
    {kSPQToolBarTabStep2Command, kSPQToolBarStateStep2ID, kSPQGuideStep2NumberPictureID, kSPQStep2RightViewID},
    {kSPQToolBarTabStep2Command, kSPQToolBarStateStep2ID, kSPQGuideStep2SpecifyPictureID, kSPQStep2RightViewID},
    {kSPQToolBarTabStep3Command, kSPQToolBarStateStep3ID, kSPQGuideStep3PictureID, kSPQStep3RightViewID},
    {0, 0, 0, 0},
};

// Answers null when the window has no control with this ID, so callers test the result and skip
// work for a control that is absent.
ControlRef Find(WindowRef window, SInt32 id) {
    ControlID cid{kSPQApplicationSignature, id};
    ControlRef control = nullptr;
    return GetControlByID(window, &cid, &control) == noErr ? control : nullptr;
}

void Post(unsigned long code) { gNotificationCenter.PostNotification(code); }

// The control must not be null: its bounds are read unchecked, and the whole rectangle is marked
// for redrawing at the next update.
void InvalControl(WindowRef window, ControlRef control) {
    Rect r;
    GetControlBounds(control, &r);
    InvalWindowRect(window, &r);
}

} // namespace

// The photo-library link installs the program's open-documents handler by name; naming it here
// brings its object into every program that links the window.
extern OSErr (*const gSPQOpenDocumentsHandler)(const AEDesc*, AEDesc*, long);
// A const at namespace scope has internal linkage by default; the extern declaration just before
// is what makes this name visible to the linker.
OSErr (*const gSPQOpenDocumentsHandler)(const AEDesc*, AEDesc*, long) = OpenDocumentsAppleEventHandler;

// Each channel repeats an 8-bit level in both bytes of the 16-bit value, so 0x93 is written
// 0x9393.
const RGBColor MainWindow::kToolBarColor = {0x9393, 0xB3B3, 0xB6B6};
const RGBColor MainWindow::kToolBarBackgroundColor = {0x2A2A, 0x3A3A, 0x5353};
const RGBColor MainWindow::kGuideAreaBackgroundColor = {0xB5B5, 0xA7A7, 0x5D5D};

// The row with ID 0 closes the table, so new rows go before it.
const LayoutManager::LayoutTable MainWindow::kLayoutTable[] = {
    {1000, true, false, false, false}, {1001, true, false, false, false}, {1002, true, false, false, false},
    {1004, false, false, true, false}, {1010, true, false, false, false}, {1501, true, false, false, false},
    {1502, true, false, false, false}, {1503, true, false, false, false}, {1020, true, false, false, false},
    {1021, true, false, false, false}, {1022, true, false, false, false}, {1024, false, false, true, false},
    {1400, true, false, false, false}, {1610, false, true, false, false}, {1612, false, true, false, false},
    {1613, false, false, false, true}, {1614, false, true, false, false}, {1620, false, true, false, false},
    {1622, false, true, false, false}, {1623, false, false, false, true}, {1624, false, true, false, false},
    {1600, true, true, false, false},  {1700, true, true, false, false},  {1730, true, true, false, false},
    {1731, true, true, false, false},  {1733, false, true, true, false},  {1760, true, true, false, false},
    {1761, true, true, false, false},  {0, false, false, false, false},
};

// Members are built in the order the class declares them, not the order written here. The models
// must stay declared ahead of the controllers and boxes that take their addresses, and those
// members use the parameter because fWindow is not set until after them.
MainWindow::MainWindow(WindowRef window)
    : fStillExporter(&fModel),
      fLumbra(this),
      fStep1Controller(&fModel, window),
      fStep2Controller(&fModel, &fThumbnailModel, window),
      fStep3Controller(&fModel, window),
      fPosterBox(&fModel, &fThumbnailModel, window, kSPQMoviePosterBoxID, kSPQMoviePosterMovieBoxViewID,
                 kSPQMoviePosterInfoScrollableTextID, kSPQMoviePosterInfoHScrollBarID, kSPQMoviePosterInfoVScrollBarID,
                 false, false, false),
      fPreviewBox(&fModel, &fThumbnailModel, window, kSPQMoviePreviewBoxID, kSPQMoviePreviewMovieBoxViewID,
                  kSPQMoviePreviewInfoScrollableTextID, kSPQMoviePreviewInfoHScrollBarID,
                  kSPQMoviePreviewInfoVScrollBarID, true, true, true),
      fWindow(window),
      fGuideArea(window, kSPQGuideAreaBackgroundID, &kGuideAreaBackgroundColor, 0),
      fGuidePicture(window, kSPQGuideAreaPictureBoxID, &kGuideAreaBackgroundColor, kSPQGuideStep1NotSelectedPictureID),
      fToolBar(window, kSPQToolBarID, &kToolBarColor, 0),
      fToolBarBackground(window, kSPQToolBarBackgroundID, &kToolBarBackgroundColor, 0),
      fStep1State(window, kSPQToolBarStateStep1ID, &kToolBarColor, 1011),
      fStep2State(window, kSPQToolBarStateStep2ID, &kToolBarColor, 1012),
      fStep3State(window, kSPQToolBarStateStep3ID, &kToolBarColor, 1012),
      fTaskArea(window, kSPQTaskAreaViewID, &kSPQTaskAreaBackColor, 0),
      fLayoutManager(window, kLayoutTable, MainWindowGetIdealSizeCallback, this, kSPQMainWindowMinWidth,
                     kSPQMainWindowMinHeight) {
    // Init falls back on this size when the preferences hold no usable bounds.
    GetWindowBounds(window, kWindowContentRgn, &fNibContent);
}

MainWindow::~MainWindow() {
    // Notifications stop first, so the callback cannot reach members that are being taken down
    // below.
    gNotificationCenter.RemoveObserver(this);
    if (fWindow) {
        Rect bounds{};
        if (GetWindowBounds(fWindow, kWindowContentRgn, &bounds) == noErr) {
            // The bounds are saved as if the guidance pane were showing, because the next Init
            // starts from that state and shrinks the window again when the pane is hidden. With an
            // 80-high pane and a content height of 520, 600 is saved, and hiding the pane at the
            // next start brings it back to 520.
            if (!fGuidanceShown)
                if (ControlRef guide = Find(fWindow, kSPQGuideAreaBackgroundID)) {
                    Rect g;
                    GetControlBounds(guide, &g);
                    bounds.bottom = SInt16(bounds.bottom + (g.bottom - g.top));
                }
            gPreferencesModel.SetMainWindowBounds(bounds);
            gPreferencesModel.SetMainWindowState(IsWindowInStandardState(fWindow, nullptr, nullptr));
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!fTabPictures[i])
            continue;
        // Counts up from the first tab's ID, so the three tab IDs must stay consecutive and in the
        // order in which Init fills fTabPictures.
        if (ControlRef tab = Find(fWindow, kSPQToolBarTabStep1ID + SInt32(i))) {
            // The control still refers to the picture, so its handle is cleared before
            // KillPicture; a redraw of a surviving window would otherwise use a disposed picture.
            PicHandle none = nullptr;
            SetControlData(tab, kControlNoPart, kControlPictureHandleTag, sizeof none, &none);
        }
        KillPicture(fTabPictures[i]);
    }
    // The window may outlive this object (a sheet still closing): its events stop here.
    for (EventHandlerRef h : fHandlers)
        if (h)
            RemoveEventHandler(h);
    // The UPPs go only after the handlers that call through them have been removed.
    DisposeEventHandlerUPP(fToolBarHandlerUPP);
    DisposeEventHandlerUPP(fWindowHandlerUPP);
    DisposeEventHandlerUPP(fRotateHandlerUPP);
    DisposeEventHandlerUPP(fSizeHandlerUPP);
    if (fRotateMenu)
        ReleaseMenu(fRotateMenu);
    if (fThumbnailSizeMenu)
        ReleaseMenu(fThumbnailSizeMenu);
    // CFRelease must not be given null, and each of these stays null until something has been
    // stored in it.
    for (CFTypeRef r : {CFTypeRef(fPendingMovieURL), CFTypeRef(fFolderName), CFTypeRef(fFileName)})
        if (r)
            CFRelease(r);
}

// Installs handlers, initialises the parts in order of dependence, sizes the window and shows Step
// 1. An error code from the toolbox is thrown through ThrowIfError; handlers installed by then are
// in fHandlers, where the destructor finds them.
void MainWindow::Init() {
    constexpr const char* kWhere = "MainWindow::Init()";
    fToolBarHandlerUPP = NewEventHandlerUPP(ToolBarEventHandler);
    fWindowHandlerUPP = NewEventHandlerUPP(MainWindowEventHandler);
    fRotateHandlerUPP = NewEventHandlerUPP(RotateButtonEventHandler);
    fSizeHandlerUPP = NewEventHandlerUPP(ThumbnailSizeButtonEventHandler);
    const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fToolBarHandlerUPP, 1, commands, this, &fHandlers[0]), kWhere);
    const EventTypeSpec windowEvents[] = {{kEventClassWindow, kEventWindowActivated},
                                          {kEventClassWindow, kEventWindowClose},
                                          {kEventClassMenu, kEventMenuEnableItems}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fWindowHandlerUPP, 3, windowEvents, this, &fHandlers[1]),
          kWhere);

    // The thumbnail model is initialised with the still model, so the still model comes first.
    fModel.Init();
    fThumbnailModel.Init(&fModel);
    fStillExporter.Init();
    {
        // The unique_ptr owns the dialog while its own Init may throw; release() gives up that
        // ownership only as the pointer is handed to the exporter's progress object.
        auto progress = std::make_unique<ProgressDialogWindow>(fWindow);
        progress->Init();
        fStillExporter.GetProgress()->Init(progress.release());
    }
    for (UserView* v : {&fGuideArea, &fToolBar, &fToolBarBackground, &fGuidePicture, &fStep1State, &fStep2State,
                        &fStep3State, &fTaskArea})
        v->Init();
    // The poster box first: the preview box's handler, installed last, hears 'Extr' first.
    fPosterBox.Init();
    fPreviewBox.Init();
    fStep1Controller.Init();
    fStep2Controller.Init();
    // Step 3 is given both boxes and the exporter, so it waits until they have been initialised.
    fStep3Controller.Init(&fPosterBox, &fPreviewBox, &fStillExporter);
    fLayoutManager.Init();

    CreateToolBarItems();
    fTabPictures[0] = SetPictureToControl(fWindow, kSPQToolBarTabStep1ID, CFSTR("Step 1"), kSPQToolBarTabStep1PictureID);
    fTabPictures[1] = SetPictureToControl(fWindow, kSPQToolBarTabStep2ID, CFSTR("Step 2"), kSPQToolBarTabStep1PictureID + 1);
    fTabPictures[2] = SetPictureToControl(fWindow, kSPQToolBarTabStep3ID, CFSTR("Step 3"), kSPQToolBarTabStep1PictureID + 2);

    IBNibRef nib = nullptr;
    ThrowIfError(CreateNibReference(CFSTR("toolButtonMenu"), &nib), kWhere);
    // Disposes the nib reference on every way out of Init, including a throw while one of the
    // menus is being made. The menus themselves stay with the window object, which releases them
    // in its destructor.
    struct NibGuard {
        IBNibRef nib;
        ~NibGuard() { DisposeNibReference(nib); }
    } guard{nib};
    ThrowIfError(CreateMenuFromNib(nib, CFSTR("RotateMenu"), &fRotateMenu), kWhere);
    ThrowIfError(CreateMenuFromNib(nib, CFSTR("ThumbnailSizeMenu"), &fThumbnailSizeMenu), kWhere);
    const EventTypeSpec clicks[] = {{kEventClassControl, kEventControlClick},
                                    {kEventClassControl, kEventControlContextualMenuClick}};
    // Without the button no handler is installed and its fHandlers entry stays null, which the
    // destructor passes over.
    if (ControlRef rotate = Find(fWindow, kSPQToolBarRoteteButtonID))
        ThrowIfError(InstallEventHandler(GetControlEventTarget(rotate), fRotateHandlerUPP, 2, clicks, this, &fHandlers[2]), kWhere);
    if (ControlRef size = Find(fWindow, kSPQToolBarThumbnailSizeButtonID))
        ThrowIfError(InstallEventHandler(GetControlEventTarget(size), fSizeHandlerUPP, 2, clicks, this, &fHandlers[3]), kWhere);

    // Registered after the tool bar items and menus exist, because the callback adjusts them, and
    // before the first step switch and the Post at the end.
    gNotificationCenter.AddObserver(this, MainWindowNotificationCallback);

    // The saved bounds, or the nib's size grown for this system's larger controls, never below
    // the minimum; then kept on the screen.
    Rect bounds = gPreferencesModel.GetMainWindowBounds();
    // An empty or inverted rectangle counts as no saved bounds. Rect's fields run top, left,
    // bottom, right, so in the replacement the height comes third and the width fourth.
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
        bounds = fNibContent;
        bounds = Rect{0, 0, SInt16(bounds.bottom - bounds.top + kSPQMainWindowDeltaHeight),
                      SInt16(bounds.right - bounds.left + kSPQMainWindowDeltaWidth)};
    }
    if (bounds.right - bounds.left <= kSPQMainWindowMinWidth - 1)
        bounds.right = SInt16(bounds.left + kSPQMainWindowMinWidth);
    if (bounds.bottom - bounds.top <= kSPQMainWindowMinHeight - 1)
        bounds.bottom = SInt16(bounds.top + kSPQMainWindowMinHeight);
    SetWindowBounds(fWindow, kWindowContentRgn, &bounds);
    // Runs after the minimum has been applied and may resize, so on a small screen the window can
    // end up smaller than the size just set.
    ConstrainWindowToScreen(fWindow, kWindowStructureRgn, kWindowConstrainMayResize, nullptr, nullptr);

    // Since fGuidanceShown starts as true, a saved true returns at once, while a saved false takes
    // the pane's height off the bounds just set.
    EnableGuidanceMessage(gPreferencesModel.GetGuidanceState());
    HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
    HandleToolTabCommand(step1, nullptr);
    // Step 1's controls stay disabled until HandleSetMovieFile has a movie and enables them.
    fStep1Controller.DisableView();
    fLumbra.Init();
    Post(kSPQNotificationAll);
}

// Works in three stages: choose the table row, run the checks and cautions, then change the
// window. A throw or a false answer comes before fCurrentStep is changed, so the old step remains;
// stills built while leaving Step 1 are kept, though. With a movieRef it does not switch at all,
// but stores the file and asks.
bool MainWindow::HandleToolTabCommand(const HICommand& command, const FSRef* movieRef) {
    const OSType type = fStep1Controller.GetExtractType();
    const TabRow* row = nullptr;
    for (const TabRow* r = kTabCommandTable; r->command; ++r)
        if (r->command == command.commandID) {
            row = r;
            break;
        }
    if (!row)
        return false;
    // Moves from the first row of the command to the one for the situation. Step 2's rows start at
    // index 2, so an extraction type three past kSPQExtractAllCommand selects index 5, the last
    // Step 2 row. This needs the type commands to be consecutive and in table order; a type
    // outside the range keeps the first row.
    if (command.commandID == kSPQToolBarTabStep1Command && fModel.IsMovieSet())
        ++row;
    else if (command.commandID == kSPQToolBarTabStep2Command && type >= kSPQExtractAllCommand &&
             type <= kSPQExtractBySpecifyCommand)
        row += type - kSPQExtractAllCommand;

    // Leaving Step 1 rebuilds the stills from its settings. That has to happen before the checked
    // count below is read, or a jump straight to Step 3 would be judged by the previous stills.
    const bool leavingStep1 = fCurrentStep == kSPQToolBarTabStep1Command &&
                              (command.commandID == kSPQToolBarTabStep2Command ||
                               command.commandID == kSPQToolBarTabStep3Command);
    if (leavingStep1) {
        // The validator has shown its own alert: the refusal travels as code 0, shown as nothing.
        if (!fStep1Controller.ValidateEditText())
            throw StillpickException(0L, nullptr);
        HandleMakeStillModel();
        Post(kSPQNotificationUpdateModel);
    }
    // Tested only on entry, so showing Step 3 again while in it is not refused when nothing is
    // checked.
    if (command.commandID == kSPQToolBarTabStep3Command && fCurrentStep != kSPQToolBarTabStep3Command) {
        if (fModel.GetCheckedCount() == 0)
            throw MVModelException(1018, nullptr);
    }
    // The file is kept as a URL owned by this object, because the caller's FSRef need not last
    // until the caution is answered. A movie still pending from an earlier caution is released and
    // replaced.
    if (movieRef) {
        CFURLRef url = CFURLCreateFromFSRef(nullptr, movieRef);
        if (fPendingMovieURL)
            CFRelease(fPendingMovieURL);
        fPendingMovieURL = url;
    }
    // Going back to Step 1 would discard the stills, so the user is asked first. After OK,
    // HandleCautionAlert empties the model and repeats the command, which then passes this test
    // because the count is 0.
    if (command.commandID == kSPQToolBarTabStep1Command && fCurrentStep != kSPQToolBarTabStep1Command && !movieRef &&
        fModel.GetStillItemCount() > 0) {
        ShowCaution(kSPQToolBarTabStep1Command, "Extract Type Change Title.", "Extract Type Change Message.", "OK");
        return false;
    }
    if (movieRef) {
        ShowCaution(kSPQToolBarTabStep0Command, "New Movie File Opening Title.", "New Movie File Opening Message.", "OK");
        return false;
    }

    // From here on the switch takes effect; ShowMovieBox and UpdateGuidanceMessage below read the
    // new step from this member.
    fCurrentStep = command.commandID;
    for (const TabRow* r = kTabCommandTable; r->command; ++r) {
        ControlRef view = Find(fWindow, r->rightView);
        if (!view)
            return true;
        if (r->command == fCurrentStep)
            ShowControl(view);
        else
            HideControl(view);
    }
    // fCurrentStep already holds the new step, so the step left is taken from fLastShownStep,
    // which is not updated until the end. It lets SetExportInfo run on entering Step 3 but not
    // when Step 3 is merely shown again.
    const UInt32 leftStep = fLastShownStep;
    if (fCurrentStep == kSPQToolBarTabStep3Command) {
        fStep3Controller.ShowView();
        if (leftStep != kSPQToolBarTabStep3Command && fModel.GetCheckedCount() > 0)
            fStep3Controller.SetExportInfo();
    }
    if (fCurrentStep == kSPQToolBarTabStep2Command) {
        fStep2Controller.SetMCPreviewMode(type == kSPQExtractBySpecifyCommand);
        fStep2Controller.Show();
        Post(kSPQNotificationChangeToStep2);
    } else {
        fStep2Controller.Hide();
    }
    ShowMovieBox(false);
    if (fCurrentStep == kSPQToolBarTabStep1Command && type == kSPQExtractBySpecifyCommand)
        UpdateStep3Tab();
    // The lowest bit of a picture ID tells a chosen pane from the others: odd is chosen, even is
    // not. Choosing Step 2 turns 1012 into 1013 and Step 1's initial 1011 into 1010. Pictures for
    // these panes must therefore come in even and odd pairs.
    for (UserView* pane : {&fStep1State, &fStep2State, &fStep3State}) {
        const SInt16 id = pane->GetPictureID();
        if (!id)
            continue;
        const bool chosen = pane->GetControl() == Find(fWindow, row->statePane);
        pane->SetPictureID(SInt16(chosen ? (id | 1) : (id & ~1)));
    }
    if (row->guidePicture)
        fGuidePicture.SetPictureID(row->guidePicture);
    UpdateGuidanceMessage();
    fLastShownStep = command.commandID;
    return true;
}

void MainWindow::ShowMovieBox(bool again) {
    const bool byHand = fCurrentStep == kSPQToolBarTabStep2Command &&
                        fStep1Controller.GetExtractType() == kSPQExtractBySpecifyCommand;
    MoviePreviewBoxView& shown = byHand ? fPreviewBox : fPosterBox;
    MoviePreviewBoxView& leaving = byHand ? fPosterBox : fPreviewBox;
    // The leaving box is hidden before the other one is shown, so the two do not hold the shared
    // preview movie at once.
    if (IsControlVisible(leaving.GetControl()))
        leaving.Hide();
    // Both boxes play the thumbnail model's one preview movie: the box shown makes it anew.
    if (again || !IsControlVisible(shown.GetControl()) || !shown.GetMovie())
        shown.Show();
}

// The command is stored before the alert goes up, so it is in place whenever the answer arrives.
void MainWindow::ShowCaution(UInt32 pending, const char* message, const char* explanation, const char* ok) {
    fPendingCommand = HICommand{0, pending, {nullptr, 0}};
    StillpickException(message, explanation, 1).ShowCautionAlert(fWindow, ok, "Cancel");
}

void MainWindow::HandleCautionAlert(const HICommand& command, bool ok) {
    // Cancel changes nothing; a pending movie URL stays held until another movie replaces it or
    // the window object goes.
    if (!ok)
        return;
    if (command.commandID == kHICommandQuit) {
        QuitApplicationEventLoop();
        return;
    }
    if (command.commandID != kSPQToolBarTabStep0Command && command.commandID != kSPQToolBarTabStep1Command)
        return;
    // Both models are emptied before the step switch, which would otherwise find stills and ask
    // the same question again.
    fModel.RemoveAllStillItems();
    fThumbnailModel.ClearAllThumbnails();
    Post(kSPQNotificationUpdateModel);
    HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
    if (HandleToolTabCommand(step1, nullptr))
        HandleToolBarCommand(kSPQToolBarTabStep1Command);
    // The new movie is opened only after the old stills are gone. CFURLGetFSRef answers false if
    // the file no longer exists, and then the current movie stays.
    if (command.commandID == kSPQToolBarTabStep0Command && fPendingMovieURL) {
        FSRef ref;
        if (CFURLGetFSRef(fPendingMovieURL, &ref))
            HandleSetMovieFile(&ref);
    }
}

// Nothing in the window changes until the model has accepted the file; a failure goes on to the
// caller.
void MainWindow::HandleSetMovieFile(FSRef* movieRef) {
    try {
        fModel.SetMovieFile(movieRef);
    } catch (FoundationException& failure) {
        // Whichever road the movie came by (the sheet, a hand-over, the command line), the alert
        // names the file it could not take.
        if (!failure.GetSubject())
            failure.SetSubject(FileLine(*movieRef));
        // A bare throw passes on the same exception object, with its derived type and the subject
        // just added.
        throw;
    }
    fStep1Controller.EnableView();
    // The two bits make the callback reset the Rotate menu and enable the Step 2 and Step 3 tabs.
    Post(kSPQNotificationChangeMovie | kSPQNotificationUpdateModel);
    HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
    HandleToolTabCommand(step1, nullptr);
    // The box may already be visible with the previous movie, so it is told to take its movie
    // again.
    ShowMovieBox(true);
    UpdateGuidanceMessage();
}

void MainWindow::HandleMakeStillModel() { fStep1Controller.HandleStillModel(); }

// Outside Step 2, or with the poster box showing, there is nothing to refresh; the preview box
// takes its movie when it is next shown.
void MainWindow::HandleUpdateStillModel() {
    if (fCurrentStep == kSPQToolBarTabStep2Command && IsControlVisible(fPreviewBox.GetControl()))
        fPreviewBox.HandleUpdateModel();
}

void MainWindow::UpdateGuidanceMessage() {
    SInt16 textID = 0;
    switch (fCurrentStep) {
    case kSPQToolBarTabStep1Command:
        textID = fModel.IsMovieSet() ? kSPQGuideStep1ArrangeTextID : kSPQGuideStep1AddTextID;
        break;
    case kSPQToolBarTabStep2Command:
        textID = fStep1Controller.GetExtractType() == kSPQExtractBySpecifyCommand ? kSPQGuideStep2SelectTextID
                                                                                  : kSPQGuideStep2PreviewTextID;
        break;
    case kSPQToolBarTabStep3Command:
        textID = kSPQGuideStep3TextID;
        break;
    default:
        return;
    }
    ShowGuidanceText(fWindow, ControlID{kSPQApplicationSignature, kSPQGuideAreaMessageBoxID}, textID);
}

// Shows or hides the pane by moving the controls and the window's bottom edge by the pane's
// height, then shows the current step again. The early returns leave the flag, the menu mark and
// the saved preference as they were.
void MainWindow::EnableGuidanceMessage(bool show) {
    if (show == fGuidanceShown)
        return;
    ControlRef guide = Find(fWindow, kSPQGuideAreaBackgroundID);
    ControlRef root = nullptr;
    if (!guide || GetRootControl(fWindow, &root) != noErr)
        return;
    Rect g;
    GetControlBounds(guide, &g);
    const SInt16 h = SInt16(g.bottom - g.top);
    if (h > 0) {
        UInt16 count = 0;
        if (CountSubControls(root, &count) != noErr)
            return;
        // Positive moves the controls down and lengthens the window, negative does the reverse.
        // Hiding an 80-high pane gives -80: a content bottom of 700 becomes 620, and the minimum
        // height drops by 80 too.
        const SInt16 dv = show ? h : SInt16(-h);
        OffsetSubControls(fWindow, root, dv);
        Rect content;
        GetWindowBounds(fWindow, kWindowContentRgn, &content);
        content.bottom = SInt16(content.bottom + dv);
        short minW = 0, minH = 0;
        fLayoutManager.GetMinWindowSize(minW, minH);
        fLayoutManager.SetMinWindowSize(minW, SInt16(minH + dv));
        // The controls have already been moved by OffsetSubControls, so the layout manager is kept
        // from also reacting to this change of size.
        fLayoutManager.Disable();
        SetWindowBounds(fWindow, kWindowContentRgn, &content);
        fLayoutManager.Enable();
    }
    SetMenuCommandMark(nullptr, kSPQHelpShowHideGuidanceMessage, show ? UniChar(checkMark) : UniChar(noMark));
    fGuidanceShown = show;
    // Repeats the step already on show, with no movie, so that its views and pictures are set
    // again; as no step is left, the Step 1 validation and the cautions do not come up.
    HICommand again{0, fLastShownStep, {nullptr, 0}};
    if (HandleToolTabCommand(again, nullptr))
        HandleToolBarCommand(fLastShownStep);
    if (ControlRef bar = Find(fWindow, kSPQToolBarID))
        InvalControl(fWindow, bar);
    if (fLastShownStep == kSPQToolBarTabStep2Command)
        if (ControlRef bar = Find(fWindow, kSPQThumbnailVScrollBarID))
            InvalControl(fWindow, bar);
    gPreferencesModel.SetGuidanceState(show);
}

PicHandle MainWindow::SetPictureToControl(WindowRef window, SInt32 controlID, CFStringRef caption, SInt16 pictID) {
    ControlRef control = Find(window, controlID);
    if (!control)
        return nullptr;
    QDPictureWithText picture(pictID);
    PicHandle made = picture.MakePicture(caption, kThemeSystemFont, true);
    // The control is given the handle itself, so the caller must keep the picture alive while the
    // control uses it and clear the tag before disposing it.
    if (made)
        SetControlData(control, kControlNoPart, kControlPictureHandleTag, sizeof made, &made);
    return made;
}

void MainWindow::AdjustToolBar() {
    EnableToolBarCommand(kSPQToolBarAddMovieCommand, true);
    // Steps 2 and 3 need a movie, so losing it leads back to Step 1.
    if (!fModel.IsMovieSet() && fCurrentStep != kSPQToolBarTabStep1Command) {
        HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
        HandleToolTabCommand(step1, nullptr);
    }
    // A movie is enough to enable both tabs here, whereas UpdateStep3Tab also asks for at least
    // one still. Whichever ran last decides the state of the Step 3 tab.
    for (SInt32 id : {kSPQToolBarTabStep2ID, kSPQToolBarTabStep3ID}) {
        ControlRef tab = Find(fWindow, id);
        if (!tab)
            continue;
        if (fModel.IsMovieSet() && !IsControlEnabled(tab))
            EnableControl(tab);
        else if (!fModel.IsMovieSet() && IsControlEnabled(tab))
            DisableControl(tab);
        InvalControl(fWindow, tab);
    }
    UpdateGuidanceMessage();
}

void MainWindow::UpdateStep3Tab() {
    ControlRef tab = Find(fWindow, kSPQToolBarTabStep3ID);
    if (!tab)
        return;
    const OSStatus err = fModel.GetStillItemCount() > 0 ? EnableControl(tab) : DisableControl(tab);
    if (err == noErr)
        InvalControl(fWindow, tab);
}

// A null menu makes the toolbox look for each command in the menu bar's menus. Quit is enabled
// here, and the window's close event relies on that.
void MainWindow::AdjustMenus() {
    for (MenuCommand c : {MenuCommand(kHICommandAbout), MenuCommand(kHICommandQuit), MenuCommand('open'),
                          MenuCommand('save'), MenuCommand('svas'), MenuCommand(kSPQHelpShowHideGuidanceMessage)})
        EnableMenuCommand(nullptr, c);
    DisableMenuCommand(nullptr, 'serv');
}

// The code is a set of bits, so one notification can take several branches: a new movie arrives
// with its change bit and the update bit, and both adjusts the tool bar and resets the Rotate
// menu.
void MainWindowNotificationCallback(const void* owner, unsigned long code) {
    auto* window = const_cast<MainWindow*>(static_cast<const MainWindow*>(owner));
    if (code & kSPQNotificationChangeToStep2) {
        window->UpdateStep2ToolBarButtons();
        window->UpdateStep3Tab();
    }
    if (code & (kSPQNotificationUpdateModel | kSPQNotificationChangeSelection | kSPQNotificationChangeSize))
        window->AdjustToolBar();
    if (code & kSPQNotificationChangeMovie)
        window->ResetRotateMenu();
}

// Catches everything, because a C++ exception must not pass through the toolbox code that called
// it.
OSStatus MainWindowEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    try {
        auto* window = static_cast<MainWindow*>(data);
        const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
        if (cls == kEventClassMenu && kind == kEventMenuEnableItems) {
            // The other handlers enable their items first, so AdjustMenus has the last word; noErr
            // then keeps the event from being passed on a second time.
            CallNextEventHandler(call, event);
            window->AdjustMenus();
            return noErr;
        }
        if (cls == kEventClassWindow && kind == kEventWindowActivated) {
            window->AdjustMenus();
            // Activation is only observed here, so it is left to the standard handler as well.
            return eventNotHandledErr;
        }
        // Closing the window means quitting. Answering noErr keeps the standard handler from
        // disposing the window itself, even when Quit is disabled and nothing happens.
        if (cls == kEventClassWindow && kind == kEventWindowClose) {
            window->AdjustMenus();
            if (IsMenuCommandEnabled(nullptr, kHICommandQuit)) {
                HICommand quit{0, kHICommandQuit, {nullptr, 0}};
                ProcessHICommand(&quit);
            }
            return noErr;
        }
    } catch (const StillpickException& e) {
        e.ShowStopAlert(static_cast<MainWindow*>(data)->GetWindow());
        return noErr;
    } catch (...) {
        // After this alert the event is reported as not handled and goes on to the next handler,
        // unlike the StillpickException case.
        ShowCurrentException(static_cast<MainWindow*>(data)->GetWindow());
    }
    return eventNotHandledErr;
}

// Offers the usable area of the screen that holds most of the window. An area from top 44, left 0
// to bottom 1080, right 1920 gives 1920 by 1036; if either call fails, the size passed in is left
// alone.
void MainWindowGetIdealSizeCallback(Point* size, void* owner) {
    auto* window = static_cast<MainWindow*>(owner);
    GDHandle device = nullptr;
    Rect available{};
    if (GetWindowGreatestAreaDevice(window->GetWindow(), kWindowContentRgn, &device, nullptr) == noErr &&
        GetAvailableWindowPositioningBounds(device, &available) == noErr) {
        size->h = SInt16(available.right - available.left);
        size->v = SInt16(available.bottom - available.top);
    }
}

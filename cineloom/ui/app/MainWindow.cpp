// The main window: construction, the tool bar, the step switch, the guidance pane, the window's
// handler, its notification observer and its ideal size.
#include "cineloom/ui/app/MainWindow.h"

#include "cineloom/ui/app/CineloomStartup.h"

#include "cineloom/ui/app/CineloomConstants.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/GuidanceArea.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Icons.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Screens.h"

#include <algorithm>
#include <cstdio>

namespace {

// One button or separator of a step's tool bar. A row with command 0 ends a table, so the loop in
// CreateToolBarItems needs no count.
struct ToolBarItem {
    UInt32 command;
    CFStringRef label;  // localisation key; null for none
};

const ToolBarItem gCNLToolBarStep1Table[] = {
    {kCNLPlayCommand, CFSTR("Play")},         {kCNLSeparatorCommand, nullptr},
    {kCNLAddMovieCommand, CFSTR("Add Image")}, {kCNLTrimCommand, CFSTR("Play Time")},
    {kCNLTurnCommand, CFSTR("Rotate")},       {kCNLMoveLeftCommand, CFSTR("Move Left")},
    {kCNLMoveRightCommand, CFSTR("Move Right")}, {kCNLPropertyCommand, CFSTR("Properties")},
    {kCNLDeleteCommand, CFSTR("Clear")},      {kCNLSeparatorCommand, nullptr},
    {kCNLZoomInCommand, CFSTR("Enlarge")},    {kCNLZoomOutCommand, CFSTR("Reduce")},
    {kCNLSeparatorCommand, nullptr},          {kCNLHelpCommand, nullptr},
    {0, nullptr},
};
const ToolBarItem gCNLToolBarStep2Table[] = {
    {kCNLPlayCommand, CFSTR("Play")},          {kCNLSeparatorCommand, nullptr},
    {kCNLTextCommand, CFSTR("Text Effect")},   {kCNLEffectCommand, CFSTR("Filter Effect")},
    {kCNLZoomCommand, CFSTR("Zoom")},          {kCNLTransitionCommand, CFSTR("Transition")},
    {kCNLPropertyCommand, CFSTR("Properties")}, {kCNLDeleteCommand, CFSTR("Clear")},
    {kCNLSeparatorCommand, nullptr},           {kCNLZoomInCommand, CFSTR("Enlarge")},
    {kCNLZoomOutCommand, CFSTR("Reduce")},     {kCNLSeparatorCommand, nullptr},
    {kCNLHelpCommand, nullptr},                {0, nullptr},
};
const ToolBarItem gCNLToolBarStep3Table[] = {
    {kCNLPlayCommand, CFSTR("Play")},          {kCNLSeparatorCommand, nullptr},
    {kCNLAddSoundCommand, CFSTR("Add Audio")}, {kCNLAudioInfoCommand, CFSTR("Advanced")},
    {kCNLMoveLeftCommand, CFSTR("Move Left")}, {kCNLMoveRightCommand, CFSTR("Move Right")},
    {kCNLPropertyCommand, CFSTR("Properties")}, {kCNLDeleteCommand, CFSTR("Clear")},
    {kCNLSeparatorCommand, nullptr},           {kCNLZoomInCommand, CFSTR("Enlarge")},
    {kCNLZoomOutCommand, CFSTR("Reduce")},     {kCNLSeparatorCommand, nullptr},
    {kCNLHelpCommand, nullptr},                {0, nullptr},
};
const ToolBarItem gCNLToolBarStep4Table[] = {
    {kCNLPlayCommand, CFSTR("Play")},   {kCNLSeparatorCommand, nullptr}, {kCNLExportCommand, CFSTR("Save")},
    {kCNLSeparatorCommand, nullptr},    {kCNLHelpCommand, nullptr},      {0, nullptr},
};
// Indexed by the pane's control ID less 1501, as are fToolBarEntries and fMoreTools, so the order
// must follow the pane IDs 1501 to 1504.
const ToolBarItem* const gCNLToolBarItemsTable[] = {gCNLToolBarStep1Table, gCNLToolBarStep2Table,
                                                    gCNLToolBarStep3Table, gCNLToolBarStep4Table};

struct StepPane {
    UInt32 command;
    SInt32 paneID;
};
// Ties each step command to the tool pane it shows; HandleToolBarCommand hides the other panes
// listed here.
constexpr StepPane toolBarCommandTable[] = {
    {kCNLStep1Command, 1501}, {kCNLStep2Command, 1502}, {kCNLStep3Command, 1503}, {kCNLStep4Command, 1504}, {0, 0}};

// For a step's command, the view of its tab and the guide picture to show; HandleToolTabCommand
// reads it.
struct TabRow {
    UInt32 command;
    SInt32 tabView;
    SInt16 pictID;
};
constexpr TabRow tabCommandTable[] = {{kCNLStep1Command, 1201, 1050},
                                      {kCNLStep2Command, 1202, 1051},
                                      {kCNLStep3Command, 1203, 1052},
                                      {kCNLStep4Command, 1204, 1053},
                                      {0, 0, 0}};

// The More button at a tool pane's right end, and its menu's ID.
constexpr SInt16 kMoreToolsWidth = 30;
constexpr MenuID kMoreToolsMenuID = 1505;

} // namespace

// The photo-library link installs the program's open-documents handler by name; naming it here
// brings its object into every program that links the window.
extern OSErr (*const gCNLOpenDocumentsHandler)(const AEDesc*, AEDesc*, long);
OSErr (*const gCNLOpenDocumentsHandler)(const AEDesc*, AEDesc*, long) = OpenDocumentsAppleEventHandler;

const RGBColor MainWindow::kStoryBoardBackgroundColor = {0xEEEE, 0xF0F0, 0xDCDC};
const RGBColor MainWindow::kToolBarColor = {0x9393, 0xB3B3, 0xB6B6};
const RGBColor MainWindow::kToolBarBackgroundColor = {0x2A2A, 0x3A3A, 0x5353};
const RGBColor MainWindow::kGuideAreaBackgroundColor = {0xB5B5, 0xA7A7, 0x5D5D};
const RGBColor MainWindow::kExportPaneBackgroundColor = {0xFFFF, 0xFFFF, 0xFFFF};

const LayoutManager::LayoutTable MainWindow::kLayoutTable[] = {
    {1000, true, false, false, false}, {1001, true, false, false, false}, {1002, true, false, false, false},
    {1004, false, false, true, false}, {1010, true, false, false, false}, {1501, true, false, false, false},
    {1502, true, false, false, false}, {1503, true, false, false, false}, {1504, true, false, false, false},
    {1020, true, false, false, false}, {1021, true, false, false, false}, {1022, true, false, false, false},
    {1024, false, false, true, false}, {1400, true, false, false, false}, {1700, true, true, false, false},
    {1701, true, true, false, false},  {1600, true, true, false, false},  {1602, false, true, true, false},
    {1601, true, false, false, true},  {1603, false, false, false, true}, {1650, true, true, false, false},
    {0, false, false, false, false},
};

// The dialogs and panes are given the addresses of this window's own model and exporter, so the
// object must stay where it was built. The first tab starts with the odd picture 1011 and the rest
// with the even 1012, since an odd ID marks the chosen tab, as HandleToolTabCommand has it. The
// nib's content size is noted here because Init falls back on it when no bounds are saved.
MainWindow::MainWindow(WindowRef window)
    : fExporter(&fModel),
      fLumbra(this),
      fPreviewController(&fModel, &fExporter),
      fPropertyController(&fModel),
      fRotationController(&fModel, &fExporter),
      fZoomController(&fModel, &fExporter),
      fTrimStillController(&fModel, &fExporter),
      fTrimMovieController(&fModel, &fExporter),
      fTrimAudioController(&fModel, &fExporter),
      fTransitionController(&fModel, &fExporter),
      fEffectController(&fModel, &fExporter),
      fTextController(&fModel, &fExporter),
      fPreferencesController(&gCNLPreferencesModel),
      fWindow(window),
      fPanes(this, &fModel, &fExporter, window),
      fAEHandler(this),
      fGuideArea(window, 1020, &kGuideAreaBackgroundColor, 0),
      fGuidePicture(window, kCNLGuidePictureID, &kGuideAreaBackgroundColor, kCNLGuidePictureBaseID),
      fToolBar(window, kCNLToolBarID, &kToolBarColor, 0),
      fToolBarBackground(window, kCNLToolBarBackgroundID, &kToolBarBackgroundColor, 0),
      fTab1(window, 1201, &kToolBarColor, 1011),
      fTab2(window, 1202, &kToolBarColor, 1012),
      fTab3(window, 1203, &kToolBarColor, 1012),
      fTab4(window, 1204, &kToolBarColor, 1012),
      fExportPane(window, kCNLExportPaneID, &kExportPaneBackgroundColor, 0),
      fLayoutManager(window, kLayoutTable, MainWindowGetIdealSizeCallback, this, kCNLMainWindowMinWidth,
                     kCNLMainWindowMinHeight) {
    if (window)
        GetWindowBounds(window, kWindowContentRgn, &fNibContent);
}

// Cuts the ways back into this object first: the observer, then the event handlers, and only then
// the UPPs those handlers were called through. After that the bounds go into the preferences
// model, which CineloomMain saves once the window is gone.
MainWindow::~MainWindow() {
    gNotificationCenter.RemoveObserver(this);
    if (fToolBarHandler)
        RemoveEventHandler(fToolBarHandler);
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    DisposeEventHandlerUPP(fToolBarHandlerUPP);
    DisposeEventHandlerUPP(fWindowHandlerUPP);
    if (fMovieNavEventUPP)
        DisposeNavEventUPP(fMovieNavEventUPP);
    if (fSoundNavEventUPP)
        DisposeNavEventUPP(fSoundNavEventUPP);
    if (fMovieProgressUPP)
        DisposeMovieProgressUPP(fMovieProgressUPP);
    if (fExportFileName)
        CFRelease(fExportFileName);
    // The stored bounds always include the guidance pane, shown or not.
    Rect bounds{};
    if (fWindow && GetWindowBounds(fWindow, kWindowContentRgn, &bounds) == noErr && gPreferencesModel) {
        if (!fGuidanceShown)
            if (ControlRef guide = CNLControl(fWindow, kCNLGuideAreaID)) {
                // Adds the hidden pane's height back: a content bottom of 500 with a pane 60 high
                // is stored as 560. Init applies the stored bounds first and hides the pane
                // afterwards, which takes the 60 off again, so the window keeps its height from
                // run to run.
                Rect g;
                GetControlBounds(guide, &g);
                bounds.bottom = SInt16(bounds.bottom + (g.bottom - g.top));
            }
        gPreferencesModel->fMainWindowBounds = bounds;
        // Records whether the window is zoomed, next to its bounds.
        gPreferencesModel->fMainWindowState = IsWindowInStandardState(fWindow, nullptr, nullptr);
    }
    for (size_t i = 0; i < 4; ++i) {
        if (!fTabPictures[i])
            continue;
        if (ControlRef tab = CNLControl(fWindow, kCNLTab1ID + SInt32(i))) {
            // The control is made to forget the picture before it is killed, or it would hold a
            // handle to freed memory for as long as the window lives.
            PicHandle none = nullptr;
            SetControlData(tab, kControlNoPart, kControlPictureHandleTag, sizeof none, &none);
        }
        KillPicture(fTabPictures[i]);
    }
}

// Sets up in dependency order: the handlers, then the model and what works on it, the views, the
// tool bar and tabs, and finally the window's size. The observer is added only when the model and
// the views are ready, because a notification can call straight into them. The closing
// notification brings every observer up to date with the new state.
void MainWindow::Init() {
    fToolBarHandlerUPP = NewEventHandlerUPP(ToolBarEventHandler);
    fWindowHandlerUPP = NewEventHandlerUPP(MainWindowEventHandler);
    fMovieNavEventUPP = NewNavEventUPP(MovieFileNavEventCallBack);
    fSoundNavEventUPP = NewNavEventUPP(SoundFileNavEventCallBack);
    fMovieProgressUPP = NewMovieProgressUPP(MVModelMovieProgress);
    const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fToolBarHandlerUPP, 1, commands, this, &fToolBarHandler));
    const EventTypeSpec windowEvents[] = {{kEventClassWindow, kEventWindowActivated},
                                          {kEventClassWindow, kEventWindowClose},
                                          {kEventClassMenu, kEventMenuEnableItems},
                                          {kEventClassWindow, kEventWindowBoundsChanged}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fWindowHandlerUPP, 4, windowEvents, this, &fWindowHandler));

    fModel.Init();
    fExporter.Init();
    fPanes.Init();
    fAEHandler.Init();
    for (UserView* v : {&fGuideArea, &fToolBar, &fToolBarBackground, &fGuidePicture, &fTab1, &fTab2, &fTab3,
                        &fTab4, &fExportPane})
        v->Init();
    fLayoutManager.Init();

    fProgress.Init();
    fProgress.SetMessage(0);
    // The progress object travels as a plain number and comes back to the callback as its
    // argument, so it has to stay alive as long as the model may report progress.
    fModel.SetProgress(fMovieProgressUPP, long(&fProgress));

    CreateToolBarItems();
    static const CFStringRef captions[] = {CFSTR("Step 1"), CFSTR("Step 2"), CFSTR("Step 3"), CFSTR("Step 4")};
    for (SInt32 i = 0; i < 4; ++i) {
        SetPictureToControl(fWindow, kCNLTab1ID + i, captions[i], SInt16(kCNLTabPictureID + i));
        if (ControlRef tab = CNLControl(fWindow, kCNLTab1ID + i)) {
            PicHandle made = nullptr;
            // SetPictureToControl does not return the picture it made, so the handle is read back
            // from the control; the destructor needs it to free the picture. It stays null when no
            // picture was made.
            GetControlData(tab, kControlNoPart, kControlPictureHandleTag, sizeof made, &made, nullptr);
            fTabPictures[i] = made;
        }
    }

    gNotificationCenter.AddObserver(this, MainWindowNotificationCallback);

    // The saved bounds, or the nib's size grown for this system's larger controls, never below
    // the minimum; then kept on the screen.
    Rect bounds = gPreferencesModel ? gPreferencesModel->fMainWindowBounds : Rect{};
    // An empty rectangle means that no bounds were ever saved, as the preferences model then gives
    // four zeros.
    if (EmptyRect(&bounds)) {
        bounds = fNibContent;
        bounds.bottom = SInt16(bounds.bottom + kCNLMainWindowDeltaHeight);
        bounds.right = SInt16(bounds.right + kCNLMainWindowDeltaWidth);
    }
    // Only the right and bottom edges move, so the window's corner stays: a saved width of 600
    // grows to 800.
    if (bounds.right - bounds.left < kCNLMainWindowMinWidth)
        bounds.right = SInt16(bounds.left + kCNLMainWindowMinWidth);
    if (bounds.bottom - bounds.top < kCNLMainWindowMinHeight)
        bounds.bottom = SInt16(bounds.top + kCNLMainWindowMinHeight);
    // The bounds-changed handler is already installed, so this can lay out the tool bar by itself.
    // The explicit call below covers the case where the size did not change.
    SetWindowBounds(fWindow, kWindowContentRgn, &bounds);
    ConstrainWindowToScreen(fWindow, kWindowStructureRgn, kWindowConstrainMayResize, nullptr, nullptr);

    // After the bounds, because hiding the pane shortens the window by the pane's height.
    EnableGuidanceMessage(gPreferencesModel ? gPreferencesModel->fGuidanceState : true);
    LayOutToolBar();
    fLumbra.Init();
    gNotificationCenter.PostNotification(kCNLNotificationAll);
}

// Builds the controls of all four tool panes from the tables, left to right, and embeds them in
// their pane so that they are shown and hidden with it. Each one is also noted in fToolBarEntries,
// in table order, with the width of its label. LayOutToolBar works from those entries later, so
// the positions given here are only a first layout.
void MainWindow::CreateToolBarItems() {
    for (SInt32 paneID = 1501; paneID <= 1504; ++paneID) {
        ControlRef pane = CNLControl(fWindow, paneID);
        if (!pane)
            continue;
        Rect pb;
        GetControlBounds(pane, &pb);
        SInt16 x = pb.left;
        const SInt16 y = pb.top;
        for (const ToolBarItem* row = gCNLToolBarItemsTable[paneID - 1501]; row->command; ++row) {
            ControlRef made = nullptr;
            if (row->command == kCNLSeparatorCommand) {
                // A separator takes 4 pixels, with its line in the third of them. It gets no
                // command ID, which is how ChooseHiddenTool knows to pass over it.
                Rect r{SInt16(y + 1), SInt16(x + 2), SInt16(y + 50), SInt16(x + 3)};
                ThrowIfError(CreateSeparatorControl(fWindow, &r, &made));
                ThrowIfError(EmbedControl(made, pane));
                x = SInt16(x + 4);
                fToolBarEntries[paneID - 1501].push_back({made, nullptr, 0, true});
                continue;
            }
            Rect icon;
            ControlRef label = nullptr;
            SInt16 textWidth = 0;
            if (row->label) {
                CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), row->label, row->label, nullptr);
                if (!text)
                    throw CineloomException(memFullErr, nullptr);
                // These values hold if the text can't be measured: 80 wide, with the 32-pixel icon
                // centred at (80 - 32) / 2 = 24.
                SInt16 w = 80, offset = 24;
                Point size{14, 80};
                SInt16 baseline = 0;
                if (GetThemeTextDimensions(text, kThemeSmallSystemFont, kThemeStateActive, false, &size, &baseline) ==
                    noErr) {
                    textWidth = size.h;
                    // A wide label gets 2 pixels more, rounded up to an even width so that the
                    // icon can be centred exactly: a text of 91 gives 93, then 94, and an offset
                    // of 31.
                    w = size.h < 80 ? SInt16(80) : SInt16(size.h + 2);
                    if (w & 1)
                        ++w;
                    offset = SInt16((w - 32) / 2);
                }
                Rect caption{SInt16(y + 40), x, SInt16(y + 54), SInt16(x + w)};
                ControlFontStyleRec style{};
                style.flags = kControlUseFontMask | kControlUseJustMask;
                style.font = kControlFontSmallSystemFont;
                style.just = teCenter;
                const OSStatus err = CreateStaticTextControl(fWindow, &caption, text, &style, &label);
                // Released before the error check, since ThrowIfError may leave the method.
                CFRelease(text);
                ThrowIfError(err);
                ThrowIfError(EmbedControl(label, pane));
                icon = Rect{SInt16(y + 1), SInt16(x + offset), SInt16(y + 33), SInt16(x + offset + 32)};
                x = SInt16(x + w);
            } else {
                // A row with no label has its icon 10 pixels lower than the others, as there is no
                // caption beneath it.
                icon = Rect{SInt16(y + 11), SInt16(x + 24), SInt16(y + 43), SInt16(x + 56)};
                x = SInt16(x + 80);
            }
            ControlButtonContentInfo content{};
            content.contentType = kControlContentIconRef;
            ThrowIfError(GetIconRef(kOnSystemDisk, kCNLApplicationSignature, row->command, &content.u.iconRef));
            // The result is kept and checked only after the icon reference has been given back, so
            // a failure does not leak it.
            const OSStatus err = CreateIconControl(fWindow, &icon, &content, false, &made);
            if (content.u.iconRef)
                ReleaseIconRef(content.u.iconRef);
            ThrowIfError(err);
            // The command ID makes a click send this command to the window. EnableToolBarCommand
            // and ChooseHiddenTool also find the button by it.
            ThrowIfError(SetControlCommandID(made, row->command));
            // The others are named by their captions; the help button has none.
            if (row->command == kCNLHelpCommand)
                SetControlAccessibleName(made, CFSTR("Help"));
            ThrowIfError(EmbedControl(made, pane));
            fToolBarEntries[paneID - 1501].push_back({made, label, textWidth, false});
        }
        CFStringRef more = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("More"), CFSTR("More"), nullptr);
        const Rect r{SInt16(y + 14), SInt16(pb.right - kMoreToolsWidth), SInt16(y + 40), pb.right};
        // Every pane gets its own button, hidden until LayOutToolBar finds that something does not
        // fit. Its error is thrown only after the localized text has been released.
        const OSStatus err = CreatePushButtonControl(fWindow, &r, CFSTR("\u00BB"), &fMoreTools[paneID - 1501]);
        if (err == noErr) {
            SetControlCommandID(fMoreTools[paneID - 1501], kCNLMoreToolsCommand);
            SetControlAccessibleName(fMoreTools[paneID - 1501], more ? more : CFSTR("More"));
            EmbedControl(fMoreTools[paneID - 1501], pane);
            HideControl(fMoreTools[paneID - 1501]);
        }
        if (more)
            CFRelease(more);
        ThrowIfError(err);
    }
    LayOutToolBar();
}

// Fits each pane's tools into the pane's current width, so it has to run after every change of
// that width. It first tries the full widths, then squeezes the items, and only when they still do
// not fit moves the last ones behind the More button. It works on hidden panes as well, so a step
// switch needs no new layout.
void MainWindow::LayOutToolBar() {
    for (SInt32 paneID = 1501; paneID <= 1504; ++paneID) {
        ControlRef pane = CNLControl(fWindow, paneID);
        std::vector<ToolBarEntry>& entries = fToolBarEntries[paneID - 1501];
        if (!pane || entries.empty())
            continue;
        Rect pb;
        GetControlBounds(pane, &pb);
        const int room = pb.right - pb.left;
        // The nib's widths: 80 pixels, or the label's when wider.
        std::vector<int> widths;
        int natural = 0, tight = 0, items = 0;
        for (const ToolBarEntry& e : entries) {
            const bool separator = e.separator;
            // The same widths as in CreateToolBarItems, with the rounding written as a mask: 91 +
            // 3 = 94 stays 94, while 92 + 3 = 95 becomes 94. With no label wider than 80, the
            // first step's 11 items and 3 separators need 11 * 80 + 3 * 4 = 892 pixels.
            const int w = separator ? 4 : (e.textWidth < 80 ? 80 : ((e.textWidth + 2 + 1) & ~1));
            natural += w;
            // The least an item can take is its label or its 32-pixel icon, whichever is wider.
            tight += separator ? 3 : std::max<int>(e.textWidth, 32);
            items += separator ? 0 : 1;
            widths.push_back(w);
        }
        // Too little room for the nib's widths: each item as wide as its label or icon, the room
        // left shared out between them, at least 2 pixels each so that labels never touch, and
        // the separators one pixel narrower.
        bool overflow = false;
        if (natural > room) {
            // With room for 700 and 600 needed by 11 items, 100 is spare: each item gets 9 and the
            // one pixel left goes to the first, so the row ends exactly at the pane's edge. Were
            // less than 22 spare, every item would get 2 and the row would overflow. There is no
            // division by zero, as a row without items and its separators of 3 pixels counts as
            // overflowing or fits already.
            const int spare = room - tight;
            overflow = spare < 2 * items;
            const int each = overflow ? 2 : spare / items;
            int extra = overflow ? 0 : spare - each * items;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].separator) {
                    widths[i] = 3;
                    continue;
                }
                widths[i] = std::max<int>(entries[i].textWidth, 32) + each + (extra > 0 ? 1 : 0);
                if (extra > 0)
                    --extra;
            }
        }
        // What does not fit beside the More button goes behind it.
        const int limit = overflow ? room - kMoreToolsWidth : room;
        int x = pb.left;
        bool full = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const ToolBarEntry& e = entries[i];
            const int w = widths[i];
            // Once one tool does not fit, all later ones are hidden too, even a narrower one, so
            // the menu continues the row in order.
            full = full || x - pb.left + w > limit;
            // A separator that would end the row goes with the items after it.
            if (!full && e.separator) {
                // Looks one entry ahead: a separator whose next tool would not fit is hidden
                // itself, and so is everything after it.
                const int next = x - pb.left + w;
                full = i + 1 < entries.size() && next + widths[i + 1] > limit;
            }
            // Visibility is set without drawing; the whole pane is drawn once at the end, which
            // avoids flicker from the single moves.
            SetControlVisibility(e.control, !full, false);
            if (e.label)
                SetControlVisibility(e.label, !full, false);
            // Hidden controls keep their old bounds, which don't matter until a later layout finds
            // room and places them again.
            if (full)
                continue;
            const SInt16 left = SInt16(x), top = pb.top;
            if (e.separator) {
                const Rect r{SInt16(top + 1), SInt16(left + w - 2), SInt16(top + 50), SInt16(left + w - 1)};
                SetControlBounds(e.control, &r);
            } else if (e.label) {
                const Rect caption{SInt16(top + 40), left, SInt16(top + 54), SInt16(left + w)};
                SetControlBounds(e.label, &caption);
                const SInt16 offset = SInt16((w - 32) / 2);
                const Rect icon{SInt16(top + 1), SInt16(left + offset), SInt16(top + 33), SInt16(left + offset + 32)};
                SetControlBounds(e.control, &icon);
            } else {
                const SInt16 offset = SInt16(w == 80 ? 24 : (w - 32) / 2);
                const Rect icon{SInt16(top + 11), SInt16(left + offset), SInt16(top + 43), SInt16(left + offset + 32)};
                SetControlBounds(e.control, &icon);
            }
            x += w;
        }
        if (ControlRef more = fMoreTools[paneID - 1501]) {
            const Rect r{SInt16(pb.top + 14), SInt16(pb.right - kMoreToolsWidth + 2), SInt16(pb.top + 40),
                         SInt16(pb.right - 2)};
            SetControlBounds(more, &r);
            // Shown only while something is hidden, and ChooseHiddenTool relies on that to learn
            // which pane is in use.
            SetControlVisibility(more, full, false);
        }
        Draw1Control(pane);
    }
}

// Offers the tools that did not fit as a pop-up menu below the More button and returns the chosen
// command, or 0 when there is no such button, no menu could be made or nothing was chosen. The
// menu is built afresh on each call, so it follows the latest layout and the buttons' enabled
// state.
UInt32 MainWindow::ChooseHiddenTool() {
    SInt32 step = -1;
    for (SInt32 i = 0; i < 4; ++i)
        if (fMoreTools[i] && IsControlVisible(fMoreTools[i]))
            step = i;
    if (step < 0)
        return 0;
    MenuRef menu = nullptr;
    if (CreateNewMenu(kMoreToolsMenuID, 0, &menu) != noErr)
        return 0;
    for (const ToolBarEntry& e : fToolBarEntries[step]) {
        UInt32 command = 0;
        GetControlCommandID(e.control, &command);
        // Leaves out separators, which have no command, and the tools that are still in the row.
        if (!command || IsControlVisible(e.control))
            continue;
        CFStringRef text = nullptr;
        // Either way the text belongs to this method: the control gives out a reference of its
        // own, and the fixed string is copied, so one release below serves both.
        if (e.label)
            GetControlData(e.label, kControlNoPart, kControlStaticTextCFStringTag, sizeof text, &text, nullptr);
        else
            text = CFStringCreateCopy(nullptr, CFSTR("Help"));
        MenuItemIndex index = 0;
        AppendMenuItemTextWithCFString(menu, text ? text : CFSTR(""), 0, command, &index);
        if (text)
            CFRelease(text);
        // EnableToolBarCommand also sets buttons that are hidden, so their state can be carried
        // over to the menu.
        if (!IsControlEnabled(e.control))
            DisableMenuItem(menu, index);
    }
    Rect r;
    GetControlBounds(fMoreTools[step], &r);
    // A Point holds the vertical coordinate first, so this is the button's lower left corner. It
    // is in the window's coordinates and has to be made global for the menu, which needs the
    // window's port set.
    Point where{r.bottom, r.left};
    SetPortWindowPort(fWindow);
    LocalToGlobal(&where);
    const SInt32 chosen = PopUpMenuSelect(menu, where.v, where.h, 0);
    MenuCommand command = 0;
    // The low word of the result is the item number, and 0 means that the menu was closed without
    // a choice. The command must be read before the menu is disposed of.
    if (chosen & 0xFFFF)
        GetMenuItemCommandID(menu, MenuItemIndex(chosen & 0xFFFF), &command);
    DisposeMenu(menu);
    return command;
}

// Puts the picture with its caption drawn in into the control. The control does not free it; Init
// takes the handle back for the destructor to kill.
void MainWindow::SetPictureToControl(WindowRef window, SInt32 id, CFStringRef caption, SInt16 pictID) {
    ControlRef control = CNLControl(window, id);
    if (!control)
        return;
    QDPictureWithText picture(pictID);
    PicHandle made = picture.MakePicture(caption, kThemeSystemFont, true);
    if (made)
        SetControlData(control, kControlNoPart, kControlPictureHandleTag, sizeof made, &made);
}

// Marks the chosen step's tab and brings the guide picture and text in line with it. Commands that
// are not steps are ignored. fStep is set before UpdateGuidanceMessage, which picks its text by
// it.
void MainWindow::HandleToolTabCommand(const HICommand* command) {
    const TabRow* chosen = nullptr;
    for (const TabRow* r = tabCommandTable; r->command; ++r)
        if (r->command == command->commandID)
            chosen = r;
    if (!chosen)
        return;
    fStep = chosen->command;
    for (UserView* tab : {&fTab1, &fTab2, &fTab3, &fTab4}) {
        const SInt16 id = tab->GetPictureID();
        if (!id)
            continue;
        const bool isChosen = tab->GetControl() && tab->GetControl() == CNLControl(fWindow, chosen->tabView);
        // Each tab has a pair of pictures, even for plain and odd for chosen. A plain 1012 becomes
        // 1013 when its tab is chosen, and 1013 goes back to 1012 when another is. The test of the
        // low bit keeps a second click on the same tab from counting on to 1014.
        if (isChosen && !(id & 1))
            tab->SetPictureID(SInt16(id + 1));
        else if (!isChosen && (id & 1))
            tab->SetPictureID(SInt16(id - 1));
    }
    fGuidePicture.SetPictureID(chosen->pictID);
    UpdateGuidanceMessage();
}

// Shows the tool pane of the chosen step and hides the other three, then swaps the lower area:
// step 4 shows the export pane, the other steps the story board. Observers are told last, when the
// controls are already in their new state.
void MainWindow::HandleToolBarCommand(const HICommand* command) {
    const StepPane* chosen = nullptr;
    for (const StepPane* p = toolBarCommandTable; p->command; ++p)
        if (p->command == command->commandID)
            chosen = p;
    if (!chosen)
        return;
    for (const StepPane* p = toolBarCommandTable; p->command; ++p)
        if (p != chosen)
            if (ControlRef pane = CNLControl(fWindow, p->paneID))
                HideControl(pane);
    if (ControlRef pane = CNLControl(fWindow, chosen->paneID))
        ShowControl(pane);
    ControlRef area = CNLControl(fWindow, kCNLStoryBoardAreaID);
    ControlRef exportPane = CNLControl(fWindow, kCNLExportPaneID);
    const bool step4 = command->commandID == kCNLStep4Command;
    if (area)
        step4 ? HideControl(area) : ShowControl(area);
    if (exportPane)
        step4 ? ShowControl(exportPane) : HideControl(exportPane);
    gNotificationCenter.PostNotification(kCNLNotificationChangeStep);
}

void MainWindow::UpdateGuidanceMessage() {
    SInt16 textID = 0;
    switch (fStep) {
    case kCNLStep1Command:
        // The first step has two texts, one for a movie without items, so the text must be updated
        // again when the first item comes or the last one goes.
        textID = fModel.GetMovieCount() == 0 ? kCNLGuideStep1EmptyTextID : kCNLGuideStep1ItemsTextID;
        break;
    case kCNLStep2Command:
        textID = kCNLGuideStep2TextID;
        break;
    case kCNLStep3Command:
        textID = kCNLGuideStep3TextID;
        break;
    case kCNLStep4Command:
        textID = kCNLGuideStep4TextID;
        break;
    default:
        return;
    }
    // Drawing the text needs the window's port; the caller's port is put back afterwards.
    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPortWindowPort(fWindow);
    ShowGuidanceText(fWindow, ControlID{kCNLApplicationSignature, kCNLGuidanceTextID}, textID);
    SetPort(saved);
}

// Shows or hides the guidance pane by moving the window's contents and its bottom edge by the
// pane's height, so the other controls keep their size. Without a guide control nothing changes,
// not even the remembered state. A call for the present state does nothing, or the shift would be
// made twice.
void MainWindow::EnableGuidanceMessage(bool show) {
    if (show == fGuidanceShown)
        return;
    ControlRef guide = CNLControl(fWindow, kCNLGuideAreaID);
    if (!guide)
        return;
    Rect g;
    GetControlBounds(guide, &g);
    const SInt16 h = SInt16(g.bottom - g.top);
    ControlRef root = nullptr;
    if (h > 0 && GetRootControl(fWindow, &root) == noErr) {
        GrafPtr saved = nullptr;
        GetPort(&saved);
        SetPortWindowPort(fWindow);
        // For a pane 60 high, hiding it moves the controls up by 60, takes a content bottom of 500
        // to 440 and lowers the minimum height by 60 as well.
        const SInt16 dv = show ? h : SInt16(-h);
        OffsetSubControls(fWindow, root, dv);
        SetPort(saved);
        Rect content;
        GetWindowBounds(fWindow, kWindowContentRgn, &content);
        content.bottom = SInt16(content.bottom + dv);
        // The layout manager is off during this one resize, or it would stretch the controls that
        // were just moved.
        fLayoutManager.Disable();
        SetWindowBounds(fWindow, kWindowContentRgn, &content);
        fLayoutManager.Enable();
        short minW = 0, minH = 0;
        fLayoutManager.GetMinWindowSize(minW, minH);
        // The minimum follows the pane: otherwise a window without it could not be made as small
        // as its contents allow, and showing it again would leave them too little room.
        fLayoutManager.SetMinWindowSize(minW, SInt16(minH + dv));
    }
    SetMenuCommandMark(nullptr, kCNLShowGuidanceCommand, show ? UniChar(checkMark) : UniChar(noMark));
    fGuidanceShown = show;
    // Kept in the preferences model, from which the next start's Init reads it.
    if (gPreferencesModel)
        gPreferencesModel->fGuidanceState = show;
}

void MainWindow::HandleShowHelp() {
    CFStringRef page = nullptr;
    switch (fStep) {
    case kCNLStep1Command: page = CFSTR("step1.htm"); break;
    case kCNLStep2Command: page = CFSTR("step2.htm"); break;
    case kCNLStep3Command: page = CFSTR("step3.htm"); break;
    case kCNLStep4Command: page = CFSTR("step4.htm"); break;
    default: return;
    }
    // The book's name comes from the bundle's information and may be missing or of another type,
    // in which case no page is opened. The value is borrowed, so it is not released.
    CFTypeRef book = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("CFBundleHelpBookName"));
    if (book && CFGetTypeID(book) == CFStringGetTypeID())
        AHGotoPage(static_cast<CFStringRef>(book), page, nullptr);
}

// The same command can stand in several panes, as Play does in all four, so each pane is searched.
// One match per pane is enough, since no table lists a command twice apart from the separator,
// which has no command ID on its control. Subcontrols are numbered from 1.
void MainWindow::EnableToolBarCommand(UInt32 command, bool enable) {
    for (SInt32 paneID = 1501; paneID <= 1504; ++paneID) {
        ControlRef pane = CNLControl(fWindow, paneID);
        if (!pane)
            continue;
        UInt16 count = 0;
        CountSubControls(pane, &count);
        for (UInt16 i = 1; i <= count; ++i) {
            ControlRef sub = nullptr;
            UInt32 id = 0;
            if (GetIndexedSubControl(pane, i, &sub) != noErr || GetControlCommandID(sub, &id) != noErr || id != command)
                continue;
            enable ? EnableControl(sub) : DisableControl(sub);
            break;
        }
    }
}

void MainWindowNotificationCallback(const void* owner, unsigned long code) {
    auto* window = const_cast<MainWindow*>(static_cast<const MainWindow*>(owner));
    try {
        // The code is a set of bits, so one post can ask for several of these actions, and they
        // are tested one by one rather than as alternatives.
        if (code & (kCNLNotificationChangeStoryBoard | kCNLNotificationChangeSelection | kCNLNotificationChangeScale))
            window->AdjustToolBar();
        if (code & kCNLNotificationChangePreferences)
            window->GetModel().ReCalAndMakeData(window->GetWindow(), true);
        if (code & kCNLNotificationCheckAutoPreviewSize)
            ReCalAutoPreviewSize(&window->GetModel(), CFSTR("Preview size change. %@"), window->GetWindow());
    } catch (...) {
        // An observer is called from whatever posted: it shows what failed and lets the post go on.
        ShowCurrentException(window->GetWindow());
    }
}

// Handles the window's own events. Activation and resizing are reported as not handled, so that
// the standard handling still takes place after the work done here.
OSStatus MainWindowEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    auto* window = static_cast<MainWindow*>(data);
    try {
        const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
        if (cls == kEventClassMenu && kind == kEventMenuEnableItems) {
            // The next handlers go first because CineloomEventHandler disables the items;
            // AdjustMenus must come after it to have the last word.
            CallNextEventHandler(call, event);
            window->AdjustMenus();
            return noErr;
        }
        if (cls == kEventClassWindow && kind == kEventWindowActivated) {
            window->AdjustMenus();
            return eventNotHandledErr;
        }
        // The layout manager has stretched the tool panes by now: their items follow.
        if (cls == kEventClassWindow && kind == kEventWindowBoundsChanged) {
            window->LayOutToolBar();
            return eventNotHandledErr;
        }
        if (cls == kEventClassWindow && kind == kEventWindowClose) {
            window->AdjustMenus();
            // Closing the window means quitting, and it goes through the Quit command. The menus
            // are adjusted first so that the test sees the present state; where Quit is disabled,
            // the click does nothing. Returning noErr in both cases keeps the standard handler
            // from disposing of the window itself.
            if (IsMenuCommandEnabled(nullptr, kCNLQuitCommand)) {
                HICommand quit{0, kCNLQuitCommand, {nullptr, 0}};
                ProcessHICommand(&quit);
            }
            return noErr;
        }
    } catch (...) {
        return ShowCurrentException(window->GetWindow());
    }
    return eventNotHandledErr;
}

// Gives the layout manager the size for a zoomed window: as wide as the usable part of the screen
// that holds most of the window, and as high as the story board needs. A part that can't be worked
// out leaves the caller's value in place.
void MainWindowGetIdealSizeCallback(Point* size, void* owner) {
    auto* window = static_cast<MainWindow*>(owner);
    try {
        GDHandle device = nullptr;
        Rect available{};
        if (GetWindowGreatestAreaDevice(window->GetWindow(), kWindowContentRgn, &device, nullptr) == noErr &&
            GetAvailableWindowPositioningBounds(device, &available) == noErr)
            size->h = SInt16(available.right - available.left);
        if (ControlRef pane = CNLControl(window->GetWindow(), kCNLStoryBoardPaneID)) {
            Rect r;
            GetControlBounds(pane, &r);
            long width = 0, height = 0;
            window->Panes().GetViewSize(&width, &height);
            // The pane's top, the height of the whole story board and 20 pixels more: a top of 150
            // and a height of 600 give 770.
            size->v = SInt16(r.top + height + 20);
        }
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the window's ideal size could not be worked out\n");
    }
}

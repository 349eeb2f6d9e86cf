/*
 * Runs an app-modal dialog that edits the caption of one storyboard item: its kind, text, font and
 * start and end times. ShowTextDialog builds a fresh window on each call, and Open clamps the
 * caption's times, saves a copy and blocks in the modal loop. While the loop runs,
 * TextDialogEventHandler sends changes to ItemDataChange, which edits the model's caption in place
 * and rebuilds the preview from it. OK stores a final copy through the model, Cancel writes the
 * saved copy back, and the window is destroyed only after the loop has returned.
 */
#include "cineloom/ui/dialogs/TextController.h"

#include "cineloom/ui/dialogs/TextFontController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <cmath>
#include <new>

// Global because the data browser callback receives no controller pointer; Init registers the
// icons before the list is set up.
IconRefUtility gTextIcons[16];

namespace {

// Indexed by caption kind; a row's id is the kind + 1.
const TypeListRow kRows[] = {
    {"TxtNone", "text_non.icns", 2600},
    {"TxtLeftUp", "text_up_left.icns", 2601},
    {"TxtUp", "text_up.icns", 2602},
    {"TxtRightUp", "text_up_right.icns", 2603},
    {"TxtLeft", "text_left.icns", 2604},
    {"TxtCenter", "text_center.icns", 2605},
    {"TxtRight", "text_right.icns", 2606},
    {"TxtLeftDown", "text_down_left.icns", 2607},
    {"TxtDown", "text_down.icns", 2608},
    {"TxtRightDown", "text_down_right.icns", 2609},
    {"TxtUpLeftScroll", "text_up_left_scrl.icns", 2610},
    {"TxtCenterLeftScroll", "text_center_left_scrl.icns", 2611},
    {"TxtDownLeftScroll", "text_down_left_scrl.icns", 2612},
    {"TxtLeftUpScroll", "text_left_up_scrl.icns", 2613},
    {"TxtCenterUpScroll", "text_center_up_scrl.icns", 2614},
    {"TxtRightUpScroll", "text_right_up_scrl.icns", 2615},
};
// Must match the length of kRows and gTextIcons; it also bounds the row ids, which run from 1 to
// 16.
constexpr UInt32 kRowCount = 16;
constexpr double kSnap = 0.01;    // an end this close to the play range's snaps onto it
constexpr double kMoved = 0.001;  // smaller moves of an end are no change

const std::vector<SInt32> kControls = {
    kCNLTextMovieBoxCtlID,        kCNLTextMovieControllerCtlID, kCNLTextMovieInformationBoxCtlID,
    kCNLTextTrimBarCtlID,         kCNLTextEditBoxCtlID,         kCNLTextTypeDataBrowserCtlID,
    kCNLTextFontButtonCtlID,      kCNLTextOkCtlID,              kCNLTextCancelCtlID};

// A null string equals only another null, which is why CopyBoxText turns an empty box into null
// before the comparison.
bool SameText(CFStringRef a, CFStringRef b) {
    if (!a || !b)
        return a == b;
    return CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

bool EmptyText(CFStringRef text) { return !text || CFStringGetLength(text) == 0; }

// The text box's text as a new string (the caller releases it).
CFStringRef CopyControlText(ControlRef box) {
    CFStringRef text = nullptr;
    if (!box || GetControlData(box, kControlEditTextPart, kControlEditTextCFStringTag,
                               sizeof text, &text, nullptr) != noErr)
        return nullptr;
    return text;
}

} // namespace

// The limit counts UTF-16 units, not visible characters. With a limit of 512, a lead surrogate at
// index 511 is dropped along with its other half, leaving 511 units. A short text comes back
// retained and a long one as a new string, so the caller releases a non-null result in both cases.
CFStringRef CreateTextCutAtCharacter(CFStringRef text, CFIndex limit) {
    if (!text)
        return nullptr;
    const CFIndex length = CFStringGetLength(text);
    if (length <= limit) {
        CFRetain(text);
        return text;
    }
    CFIndex cut = limit;
    // A lead surrogate as the last unit kept would leave half a character.
    const UniChar last = CFStringGetCharacterAtIndex(text, cut - 1);
    if (cut > 0 && last >= 0xD800 && last <= 0xDBFF)
        --cut;
    return CFStringCreateWithSubstring(nullptr, text, CFRangeMake(0, cut));
}

TextController::TextController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

TextController::~TextController() { Reset(); }

// Brings the controller back to its state before Init, so that Init can run again. Each pointer is
// cleared after its release, because ShowTextDialog and the destructor call this repeatedly. The
// trimming bar goes before the movie box it was given, and the window goes after both views.
void TextController::Reset() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    fEventHandlerUPP = nullptr;
    DisposeDataBrowserItemDataUPP(fItemDataUPP);
    fItemDataUPP = nullptr;
    delete fTrimmingBarView;
    fTrimmingBarView = nullptr;
    delete fMovieBoxView;
    fMovieBoxView = nullptr;
    fVolume.Dispose(fMovie);
    delete fSavedText;
    fSavedText = nullptr;
    if (fWindow) {
        DisposeWindow(fWindow);
        fWindow = nullptr;
    }
    fLayout = RecordedLayout();
}

void TextController::Init() {
    ThrowIfError(CreateDialogWindow("textDialog", "TextDialog", &fWindow));
    fSavedText = new (std::nothrow) MVModelText;
    if (!fSavedText)
        throw CineloomException(memFullErr, nullptr);
    fFontChanged = false;
    // Recorded before SetPreviewArea moves the controls, so that Restore has the original
    // positions.
    fLayout.Record(fWindow, kControls);
    fMovieBoxView = new (std::nothrow) MovieBoxView(
        fWindow, kCNLTextMovieBoxCtlID, kCNLTextMovieInformationBoxCtlID, false, false, false, true);
    if (!fMovieBoxView)
        throw CineloomException(memFullErr, nullptr);
    fMovieBoxView->Init();
    // The bar receives the movie box, so the box must be created first.
    fTrimmingBarView =
        new (std::nothrow) TextTrimmingBar(fWindow, kCNLTextTrimBarCtlID, fMovieBoxView);
    if (!fTrimmingBarView)
        throw CineloomException(memFullErr, nullptr);
    fTrimmingBarView->Init();
    for (UInt32 i = 0; i < kRowCount; ++i)
        RegisterRowIcon(gTextIcons[i], kRows[i].iconType, kRows[i].icon);
    fItemDataUPP = NewDataBrowserItemDataUPP(TextDataBrowserGetSetItemData);
    // From 10.3 on, five rows fill the list; before, rows are 40 pixels high.
    const bool fiveRows = gCNLSystemVersion > 0x102F;
    // Example: version 0x1030 asks for five rows, while 0x1028 passes 0 here and gets the fixed
    // row height below.
    ThrowIfError(SetupTypeList(List(), fItemDataUPP, kRowCount, fiveRows ? 5 : 0, true));
    if (!fiveRows)
        ThrowIfError(SetDataBrowserTableViewRowHeight(List(), 40));
    fEventHandlerUPP = NewEventHandlerUPP(TextDialogEventHandler);
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 2, events, this,
                                nullptr));
}

// Each call starts from a new window, so no list choice, text or layout carries over from an
// earlier item. It returns after the dialog has closed; a failing status from Open is thrown only
// once everything is released.
void TextController::ShowTextDialog(short item) {
    Reset();
    Init();
    fItemIndex = item;
    OSStatus status = noErr;
    try {
        status = Open();
    } catch (...) {
        Reset();
        throw;
    }
    // The window and its handler go once the loop has returned, never from inside the handler.
    Reset();
    if (status != noErr)
        throw CineloomException(status, "ShowTextDialog");
}

OSStatus TextController::Open() {
    // The index must name an existing item; unlike the rotation dialog, -1 is no shorthand here.
    if (fItemIndex < 0 || fItemIndex >= fModel->GetMovieCount())
        return OSStatus(kCNLBadRangeCode);
    fPlayTime = fModel->GetMovieTime(fItemIndex);
    const double ps = fPlayTime->GetPlayStartTime(), pe = fPlayTime->GetPlayEndTime();
    MVModelText* text = fModel->GetMovieText(fItemIndex);
    double start = text->GetTextStartTime(), end = text->GetTextEndTime();
    // Ends outside the play range, or within kSnap of its limit, move onto the limit. With a play
    // range of 2.0 to 10.0, a start of 1.0 or 2.005 becomes 2.0 and an end of 12.0 becomes 10.0.
    if (start < ps || start > pe || std::fabs(start - ps) < kSnap)
        start = ps;
    if (end < ps || end > pe || std::fabs(end - pe) < kSnap)
        end = pe;
    // The adjusted times enter the model before the copy is saved, so ItemDataChange compares
    // against them and Cancel restores them.
    text->SetTextStartTime(start);
    text->SetTextEndTime(end);
    *fSavedText = *text;
    fFontChanged = false;

    if (OSStatus err = ShowListChoice(List(), false, DataBrowserItemID(text->GetTextKind()) + 1))
        return err;
    if (OSStatus err = SetControlText(TextBox(), ""))
        return err;
    if (CFStringRef caption = text->GetTextData())
        if (OSStatus err = SetControlData(TextBox(), kControlEditTextPart,
                                          kControlEditTextCFStringTag, sizeof caption, &caption))
            return err;
    if (OSStatus err = SetPreviewArea())
        return err;
    {
        // The inner block ends the busy cursor before the modal loop starts; otherwise it would
        // last as long as the dialog.
        SetBusyCursor busy;
        fMovie = fExporter->MakeTextPreviewMovie(fItemIndex);
        fVolume.Shown(fMovie);
    }
    for (SInt32 id : {kCNLTextMovieInformationBoxCtlID, kCNLTextTrimBarCtlID})
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlVisibility(c, true, true);
    ShowWindow(fWindow);
    fMovieBoxView->SetMovie(fMovie, 0.0, false);
    fTrimmingBarView->MovieChanged();
    // The bar counts from the start of the preview, the caption from the start of the source: with
    // ps at 2.0, a caption start of 3.5 is shown at 1.5. MovieChanged comes first so that the
    // points are set for the new movie.
    fTrimmingBarView->SetInOutPoint(start - ps, end - ps);
    ShowMarks();
    SetKeyboardFocus(fWindow, TextBox(), kControlEditTextPart);
    // Blocks until HideTextDialog quits the loop. ShowTextDialog then frees the window, when no
    // handler of it is running any more.
    RunAppModalLoopForWindow(fWindow);
    return noErr;
}

void TextController::ShowMarks() {
    ShowItemMarks(fMovieBoxView, fModel->GetStoryBoardItem(fItemIndex));
}

// Returns null for an empty box as well as for a failed read, so callers need only one test for a
// missing caption. A non-null result belongs to the caller.
CFStringRef TextController::CopyBoxText() const {
    CFStringRef text = CopyControlText(TextBox());
    if (text && CFStringGetLength(text) == 0) {
        CFRelease(text);
        return nullptr;
    }
    return text;
}

// Runs inside the event handler, so it only hides the window and leaves its disposal to Reset. The
// movie leaves the box and the bar is told before the movie is disposed.
OSStatus TextController::HideTextDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    if (fMovieBoxView)
        fMovieBoxView->SetMovie(nullptr, 0.0, false);
    if (fTrimmingBarView)
        fTrimmingBarView->MovieChanged();
    fVolume.Dispose(fMovie);
    return noErr;
}

// Returns true only when the text was over the limit, after showing the alert and putting the cut
// text into the box. Callers use this to hold back playback or to keep the dialog open.
bool TextController::TextMaxNumberCheck() {
    CFStringRef text = CopyControlText(TextBox());
    if (!text)
        return false;
    const bool tooLong = CFStringGetLength(text) > kCNLTextMaxLength;
    if (tooLong) {
        if (fMovieBoxView)
            fMovieBoxView->StopPlaying();
        FoundationException("There are too many characters.",
                            "The character which can be inputted is to 512 characters.", 1)
            .ShowNoteAlert(fWindow);
        CFStringRef cut = CreateTextCutAtCharacter(text, kCNLTextMaxLength);
        if (cut) {
            SetControlData(TextBox(), kControlEditTextPart, kControlEditTextCFStringTag,
                           sizeof cut, &cut);
            CFRelease(cut);
        }
    }
    CFRelease(text);
    return tooLong;
}

// Returns true only when the alert was shown. A caption without a kind or text is not checked,
// since there is nothing to display in the font.
bool TextController::TextFontCheck() {
    const MVModelText* text = fModel->GetMovieText(fItemIndex);
    if (text->GetTextKind() == kMVMTextNone || EmptyText(text->GetTextData()))
        return false;
    // Converted into the family's encoding in a buffer sized from the measured length.
    if (MVModelUtility::CanTextGetCString(text->GetTextData(), text->GetTextFontName()))
        return false;
    if (fMovieBoxView)
        fMovieBoxView->StopPlaying();
    FoundationException("The font of a different language was chosen.",
                        "A text may be displayed in a different character.", 1)
        .ShowNoteAlert(fWindow);
    return true;
}

// Gathers the state of all controls, compares it with the model's caption and rebuilds the preview
// only if something differs. The length check comes first so that the text read further down is
// already cut.
OSStatus TextController::ItemDataChange() {
    const bool tooLong = TextMaxNumberCheck();
    MVModelText* text = fModel->GetMovieText(fItemIndex);
    const MVMTextKind oldKind = text->GetTextKind();
    const double oldStart = text->GetTextStartTime(), oldEnd = text->GetTextEndTime();
    const double ps = fPlayTime->GetPlayStartTime(), pe = fPlayTime->GetPlayEndTime();
    DataBrowserItemID row = 0;
    if (OSStatus err = SelectedListRow(List(), &row))
        return err;
    // No row chosen: the caption keeps its kind.
    const MVMTextKind kind = row >= 1 && row <= kRowCount ? MVMTextKind(row - 1) : oldKind;
    double start = oldStart, end = oldEnd;
    // The bar has meaningful points only while a movie is loaded; without one the old times stay.
    // Bar times are shifted by the play start: with ps at 2.0, an in point of 0.004 gives 2.004,
    // which snaps back to 2.0.
    if (fMovie) {
        double in = 0, out = 0;
        fTrimmingBarView->GetInOutPoint(in, out);
        start = in + ps;
        end = out + ps;
        if (std::fabs(start - ps) < kSnap)
            start = ps;
        if (std::fabs(end - pe) < kSnap)
            end = pe;
    }
    CFStringRef boxText = CopyBoxText();
    const bool kindChanged = kind != oldKind;
    // The tolerance keeps rounding in the bar's conversion from counting as an edit: 3.5004
    // against 3.5 is no move, 3.502 is one.
    const bool startMoved = std::fabs(start - oldStart) >= kMoved;
    const bool endMoved = std::fabs(end - oldEnd) >= kMoved;
    const bool textChanged = !SameText(boxText, text->GetTextData());
    // fFontChanged belongs in this test because the font dialog has already written to the model's
    // caption, so no comparison here would reveal the change.
    if (!kindChanged && !startMoved && !endMoved && !textChanged && !fFontChanged) {
        if (boxText)
            CFRelease(boxText);
        return noErr;
    }
    // Consumed here, so that one font change causes one rebuild.
    fFontChanged = false;
    text->SetTextKind(kind);
    if (startMoved)
        text->SetTextStartTime(start);
    if (endMoved)
        text->SetTextEndTime(end);
    if (textChanged)
        text->SetTextData(boxText);
    // Must be worked out before boxText is released.
    const bool hasText = !EmptyText(boxText);
    if (boxText)
        CFRelease(boxText);
    const bool warned = TextFontCheck();
    // Playback starts by itself only for a new kind with text to show, and not right after an
    // alert; other edits rebuild the preview at its current position.
    return SetPreviewItem(kindChanged && hasText && !warned && !tooLong);
}

// Rebuilds the preview from the model's caption, so edits must be stored there first. With restart
// it plays from the caption's start, otherwise it stays stopped at the old position.
OSStatus TextController::SetPreviewItem(bool restart) {
    if (!fMovieBoxView)
        return paramErr;
    SetBusyCursor busy;
    // Read before the movie is taken out of the box, since the position belongs to that movie.
    const double at = fMovieBoxView->GetCurrentTime();
    fMovieBoxView->SetMovie(nullptr, 0.0, false);
    fTrimmingBarView->MovieChanged();
    fVolume.Dispose(fMovie);
    fMovie = fExporter->MakeTextPreviewMovie(fItemIndex);
    fVolume.Apply(fMovie);
    const MVModelText* text = fModel->GetMovieText(fItemIndex);
    const double ps = fPlayTime->GetPlayStartTime();
    // The caption's start is made relative to the preview: a start of 5.0 with ps at 2.0 begins
    // playback at 3.0.
    fMovieBoxView->SetMovie(fMovie, restart ? text->GetTextStartTime() - ps : at, restart);
    fTrimmingBarView->MovieChanged();
    fTrimmingBarView->SetInOutPoint(text->GetTextStartTime() - ps, text->GetTextEndTime() - ps);
    ShowMarks();
    return noErr;
}

// The font dialog works directly on the model's caption. The result is kept in fFontChanged so
// that the ItemDataChange call that follows in the handler does not leave early.
bool TextController::ItemFontButton() {
    if (fMovieBoxView)
        fMovieBoxView->StopPlaying();
    TextFontController font;
    font.Init();
    fFontChanged = font.ShowTextFontDialog(fModel->GetMovieText(fItemIndex), fWindow);
    return fFontChanged;
}

// Starts from the caption edited so far, which carries its times and font, then takes the kind and
// text from the controls once more so that typing not yet applied is included.
OSStatus TextController::ItemOkButton() {
    MVModelText copy = *fModel->GetMovieText(fItemIndex);
    DataBrowserItemID row = 0;
    if (SelectedListRow(List(), &row) == noErr && row >= 1 && row <= kRowCount)
        copy.SetTextKind(MVMTextKind(row - 1));
    CFStringRef boxText = CopyBoxText();
    // An empty box means no caption, whatever row is selected; the text is then set to null as
    // well.
    if (!boxText)
        copy.SetTextKind(kMVMTextNone);
    copy.SetTextData(boxText);
    if (boxText)
        CFRelease(boxText);
    fModel->SetMovieText(fItemIndex, fItemIndex, &copy, 0);
    // Posted after the caption is stored, so that observers read the new one.
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Undoes every in-place edit at once, including those made by the font dialog, because the whole
// caption is overwritten.
OSStatus TextController::ItemCancelButton() {
    *fModel->GetMovieText(fItemIndex) = *fSavedText;
    return noErr;
}

OSStatus TextController::SetPreviewArea() {
    // The caption needs a larger preview than the other dialogs: 320 x 240, 352 x 288 or
    // 240 x 320 by the work size's aspect.
    short w = 0, h = 0;
    // Example: a 640 x 480 work size gives 1.333 and so 320 x 240. A ratio that matches none of
    // the three, such as 720 x 480 with 1.5, passes 0 x 0 on; a height of 0 gives the ratio 0.0
    // and ends the same way without a division by zero.
    if (gPreferencesModel) {
        const long ww = gPreferencesModel->fWorkFileWidth, wh = gPreferencesModel->fWorkFileHeight;
        const double ratio = wh != 0 ? double(ww) / double(wh) : 0.0;
        if (std::fabs(4.0 / 3.0 - ratio) < 0.001) {
            w = 320;
            h = 240;
        } else if (std::fabs(11.0 / 9.0 - ratio) < 0.001) {
            w = 352;
            h = 288;
        } else if (std::fabs(0.75 - ratio) < 0.001) {
            w = 240;
            h = 320;
        }
    }
    return FitPreviewAreaTo(fLayout, kCNLTextMovieBoxCtlID,
                            {kCNLTextMovieControllerCtlID, kCNLTextMovieInformationBoxCtlID,
                             kCNLTextTrimBarCtlID},
                            w, h);
}

OSStatus TextDataBrowserGetSetItemData(ControlRef, DataBrowserItemID item,
                                       DataBrowserPropertyID property,
                                       DataBrowserItemDataRef itemData, Boolean setValue) {
    return AnswerTypeListRow(item, property, 'TxtT', itemData, setValue, kRows, gTextIcons,
                             kRowCount);
}

OSStatus TextDialogEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    auto* controller = static_cast<TextController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        if (GetEventClass(event) == kEventClassKeyboard) {
            // A key-up in the text box does not rebuild the preview; only keys pressed while the
            // list has the focus do.
            if (!HasKeyboardFocus(controller->GetWindow(), kCNLTextTypeDataBrowserCtlID))
                return eventNotHandledErr;
            ThrowIfError(controller->ItemDataChange());
            return noErr;
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'TxtT':
        case 'TxtS':
        case 'TxtB':
            ThrowIfError(controller->ItemDataChange());
            return noErr;
        case 'TxtF':
            // The preview is rebuilt only if the font dialog reports a change.
            if (controller->ItemFontButton())
                ThrowIfError(controller->ItemDataChange());
            return noErr;
        case 'ok  ':
            // The other handlers see the command first, while the dialog is still up and its
            // controls can be read.
            CallNextEventHandler(call, event);
            // A text that was too long has just been cut, so OK does not close the dialog yet: the
            // preview shows the shortened caption and the user can confirm it with a second OK.
            if (controller->TextMaxNumberCheck()) {
                ThrowIfError(controller->ItemDataChange());
                return noErr;
            }
            ThrowIfError(controller->ItemOkButton());
            controller->HideTextDialog();
            return noErr;
        case 'not!':
            CallNextEventHandler(call, event);
            // The caption is put back before the dialog is hidden, because hiding ends the loop
            // and leads to Reset, which deletes the saved copy.
            controller->ItemCancelButton();
            controller->HideTextDialog();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}

// The text dialog: one storyboard item's caption, its text (at most 512 UTF-16 units), its kind
// (none, nine places, six scrolling layouts), the stretch of the play range it shows over and,
// through the font sheet, its typography. The caption is edited in place while the dialog is
// open so that the preview shows it; OK writes it through the model, Cancel puts the saved one
// back. The window is built anew for every showing and released after it, so that between
// showings the controller holds no window.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/IconRefUtility.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLTextMovieBoxCtlID = 2601,
    kCNLTextMovieControllerCtlID = 2602,
    kCNLTextMovieInformationBoxCtlID = 2603,
    kCNLTextTrimBarCtlID = 2604,
    kCNLTextEditBoxCtlID = 2605,
    kCNLTextTypeDataBrowserCtlID = 2606,
    kCNLTextFontButtonCtlID = 2607,
    kCNLTextOkCtlID = 2608,
    kCNLTextCancelCtlID = 2609,
};

// The caption kinds' icons, indexed by kind.
extern IconRefUtility gTextIcons[16];

// The in/out bar under the preview.
using TextTrimmingBar = TrimmingBarView;

// The most UTF-16 units a caption holds.
inline constexpr CFIndex kCNLTextMaxLength = 512;

class TextController {
public:
    TextController(CineloomModel* model, MVModelExporter* exporter);
    TextController(const TextController&) = delete;
    TextController& operator=(const TextController&) = delete;
    virtual ~TextController();
    // Builds the window and its views; throws CineloomException (-108 for a failed allocation).
    virtual void Init();
    // Releases the window and everything made with it.
    void Reset();

    // Runs the dialog app-modally for one item and returns once it is hidden and released. A
    // bad item (1003), a failing list or text box call or layout is thrown as CineloomException
    // with the location "ShowTextDialog"; a failing preview builder's exception passes
    // unchanged.
    void ShowTextDialog(short item);
    OSStatus HideTextDialog();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    bool ItemFontButton();
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool restart);
    bool TextMaxNumberCheck();
    bool TextFontCheck();

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBoxView; }
    TextTrimmingBar* GetTrimmingBar() const { return fTrimmingBarView; }
    Movie GetPreviewMovie() const { return fMovie; }

private:
    OSStatus Open();
    void ShowMarks();
    // The text box's text; none when it is empty (the caller releases it).
    CFStringRef CopyBoxText() const;
    ControlRef List() const { return CNLControl(fWindow, kCNLTextTypeDataBrowserCtlID); }
    ControlRef TextBox() const { return CNLControl(fWindow, kCNLTextEditBoxCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fMovie = nullptr;
    PreviewVolume fVolume;
    SInt16 fItemIndex = 0;
    MVModelText* fSavedText = nullptr;
    MVModelPlayTime* fPlayTime = nullptr;
    bool fFontChanged = false;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBoxView = nullptr;
    MVModelExporter* fExporter;
    TextTrimmingBar* fTrimmingBarView = nullptr;
    DataBrowserItemDataUPP fItemDataUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TextDataBrowserGetSetItemData(ControlRef list, DataBrowserItemID item,
                                       DataBrowserPropertyID property,
                                       DataBrowserItemDataRef itemData, Boolean setValue);
OSStatus TextDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);

// The first `limit` UTF-16 units of the text, one fewer when the cut would split a surrogate
// pair; the text itself (retained) when it is no longer. The caller releases the result.
CFStringRef CreateTextCutAtCharacter(CFStringRef text, CFIndex limit);

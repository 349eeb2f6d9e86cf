/*
 * Lets the user name the exported still files and their folder after the movie or by typed text.
 * The choice is kept in fFileNameMode and fFolderNameMode and mirrored by radio buttons and
 * fields; command events, ShowView and a change of movie all pass through the two Update methods,
 * which keep both sides in step. The example is read back from the controls, while CreateFileName
 * and CreateFolderName go by the stored modes. Init comes before the view is shown, since it sets
 * up the pane, the event handler and the observer. SetExportInfo stands apart and has to be called
 * by the owner.
 */
#include "stillpick/app/Step3Controller.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ControlUtility.h"
#include "corefoundation/CFBundle.h"
#include "stillpick/model/StillpickNotifications.h"

#include <cstdio>

namespace {

// The key is also passed as the default value, so a text without a translation comes back as the
// key itself. The caller releases the result.
CFStringRef CopyLocalized(CFStringRef key) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
}

// Sets the radio pair and the field by the mode: the first radio on and the field disabled for
// the movie's name, the second on and the field enabled for a typed one.
OSStatus ApplyMode(WindowRef window, bool typed, SInt32 firstID, SInt32 secondID, SInt32 fieldID) {
    ControlID first{kSPQApplicationSignature, firstID}, second{kSPQApplicationSignature, secondID},
        field{kSPQApplicationSignature, fieldID};
    // The first failure returns at once and leaves the controls set so far as they are, so after
    // an error the pair and the field may disagree.
    if (OSErr err = ControlUtility::SetControlData(window, &first, typed ? 0 : 1, true))
        return err;
    if (OSErr err = ControlUtility::SetControlData(window, &second, typed ? 1 : 0, true))
        return err;
    return ControlUtility::EnableDisableControl(window, &field, typed, false);
}

} // namespace

Step3RightView::Step3RightView(WindowRef window, StillpickModel* model)
    : UserView(window, kSPQStep3RightViewID, &kSPQTaskAreaBackColor, 0), fModel(model) {}

void Step3RightView::Show() { ShowControl(fControl); }

void Step3RightView::Hide() {
    ClearKeyboardFocus(fWindow);
    HideControl(fControl);
}

Step3Controller::Step3Controller(StillpickModel* model, WindowRef window)
    : fModel(model), fWindow(window), fRightView(window, model), fExportInfo(window, kSPQExportInfoID, 0, 0) {}

// Leaves the notification centre first, so no movie change can reach a controller that is being
// taken down. The boxes and the exporter are borrowed pointers and are not deleted here.
Step3Controller::~Step3Controller() {
    gNotificationCenter.RemoveObserver(this);
    // Null when Init never got as far as installing the handler. The handler goes before its UPP
    // is disposed, because the toolbox calls through that UPP.
    if (fEventHandler)
        RemoveEventHandler(fEventHandler);
    DisposeEventHandlerUPP(fEventHandlerUPP);
}

void Step3Controller::Init(MoviePreviewBoxView* posterBox, MoviePreviewBoxView* previewBox, StillExporter* exporter) {
    constexpr const char* kWhere = "Step3Controller::Init()";
    fPosterBox = posterBox;
    fPreviewBox = previewBox;
    fStillExporter = exporter;
    // The pane must be initialised before its control is asked for below, where it becomes the
    // target of the event handler.
    fRightView.Init();
    fExportInfo.Init();
    fEventHandlerUPP = NewEventHandlerUPP(Step3ControllerEventHandler);
    // Key releases rather than presses: by then the field already holds the typed character, so
    // the example can be built from its text. The count passed below has to match this list.
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess}, {kEventClassKeyboard, kEventRawKeyUp}};
    if (OSStatus err = InstallEventHandler(GetControlEventTarget(fRightView.GetControl()), fEventHandlerUPP, 2, events,
                                           this, &fEventHandler))
        throw StillpickException(err, kWhere);
    fFileNameValidator = std::make_unique<PathTextFieldValidator>(fWindow, kSPQFileNameSpecifyEditTextID,
                                                                  kSPQPathTextMaxLength);
    fFolderNameValidator = std::make_unique<PathTextFieldValidator>(fWindow, kSPQFolderNameSpecifyEditTextID,
                                                                    kSPQPathTextMaxLength);
    fFileNameValidator->Init();
    fFolderNameValidator->Init();
    // Comes last, when the panes and validators exist, because the callback writes to the name
    // fields and radio buttons right away.
    gNotificationCenter.AddObserver(this, Step3ControllerNotificationCallback);
}

// Swaps the preview box for the poster box, then applies the stored modes again, which also
// rebuilds the example for the stills checked by now. It does not refresh the export info.
void Step3Controller::ShowView() {
    if (fPreviewBox && IsControlVisible(fPreviewBox->GetControl()))
        fPreviewBox->Hide();
    if (fPosterBox && !IsControlVisible(fPosterBox->GetControl()))
        fPosterBox->Show();
    fRightView.Show();
    OSStatus err = UpdateFileNameControls(fFileNameMode);
    if (err == noErr)
        err = UpdateFolderNameControls(fFolderNameMode);
    if (err != noErr)
        throw StillpickException(err, "Step3Controller::ShowView()");
}

void Step3Controller::HideView() {
    if (fPosterBox && IsControlVisible(fPosterBox->GetControl()))
        fPosterBox->Hide();
    fRightView.Hide();
}

// Any mode but kSPQFileNameSpecityCommand counts as naming after the movie. With 'FSpc' radio 1772
// goes on, 1771 off and field 1773 is enabled. The mode is stored first, so it stays changed even
// when a control call fails.
OSStatus Step3Controller::UpdateFileNameControls(unsigned long mode) {
    fFileNameMode = OSType(mode);
    const bool typed = mode == kSPQFileNameSpecityCommand;
    if (OSStatus err = ApplyMode(fWindow, typed, kSPQFileNameUseOriginalMoviesRadioButtonID,
                                 kSPQFileNameSpecifyRadioButtonID, kSPQFileNameSpecifyEditTextID))
        return err;
    // Must follow ApplyMode, because the example looks at the radio button and not at
    // fFileNameMode.
    return SetFileNameExample();
}

// Works like the file name's method but builds no example, as the example shows a file name
// without its folder.
OSStatus Step3Controller::UpdateFolderNameControls(unsigned long mode) {
    fFolderNameMode = OSType(mode);
    return ApplyMode(fWindow, mode == kSPQFolderNameSpecityCommand, kSPQFolderNameUseOriginalMoviesRadioButtonID,
                     kSPQFolderNameSpecifyRadioButtonID, kSPQFolderNameSpecifyEditTextID);
}

// Builds "Example: name" from what the controls show at this moment. Unlike CreateFileName it does
// not throw when the field cannot be read, but goes on with a null name.
OSStatus Step3Controller::SetFileNameExample() {
    ControlID radio{kSPQApplicationSignature, kSPQFileNameUseOriginalMoviesRadioButtonID};
    long fromMovie = 0;
    ControlUtility::GetControlData(fWindow, &radio, &fromMovie);
    CFStringRef name = nullptr;
    if (fromMovie == 1) {
        // A copy, so that both branches leave a string this method owns and the loop at the end
        // can release it.
        if (CFStringRef base = fModel->GetMovieFileBaseName())
            name = CFStringCreateCopy(nullptr, base);
    } else {
        ControlID field{kSPQApplicationSignature, kSPQFileNameSpecifyEditTextID};
        if (ControlUtility::GetEditTextDataNewCFString(fWindow, &field, &name) != noErr)
            name = nullptr;
    }
    CFStringRef label = CopyLocalized(CFSTR("Example"));
    // The first file's name as the save makes it: its digits follow the number of stills.
    CFStringRef first = CreateStillFileName(name, 1, fModel->GetCheckedCount());
    CFStringRef example = nullptr;
    if (label && first)
        example = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %@"), label, first);
    ControlID text{kSPQApplicationSignature, kSPQFileNameExampleStaticTextID};
    // A missing label or file name leaves no example. The static text then keeps its old content
    // and the caller gets memFullErr.
    const OSStatus err = example ? ControlUtility::SetStaticTextCFString(fWindow, &text, example, true) : OSStatus(memFullErr);
    for (CFStringRef s : {name, label, first, example})
        if (s)
            CFRelease(s);
    return err;
}

// Picks the largest unit that fits at least once by whole division, then computes the value as a
// real number. 1572864 bytes hold no whole giga and one mega, which gives 1.5 Mbyte; 512000 bytes
// give 500 Kbyte; 1073741823 bytes stay just under 1024 Mbyte. Zero falls through to Kbyte.
CFStringRef Step3Controller::CreateDiskSpaceText(SInt64 bytes) {
    constexpr SInt64 kGiga = 1073741824, kMega = 1048576;
    CFStringRef key = CFSTR("Required Disk Space: about %@ Kbyte");
    double value = double(bytes) / 1024.0;
    if (bytes / kGiga >= 1) {
        key = CFSTR("Required Disk Space: about %@ Gbyte");
        value = double(bytes) / 1073741824.0;
    } else if (bytes / kMega >= 1) {
        key = CFSTR("Required Disk Space: about %@ Mbyte");
        value = double(bytes) / 1048576.0;
    }
    CFStringRef number = CreateStringWithLocaleFormat(value, kSPQInputFormatReal);
    CFStringRef format = CopyLocalized(key);
    CFStringRef line = nullptr;
    // The localised form is used only while it holds exactly the one "%@".
    if (number && format && CFStringFind(format, CFSTR("%@"), 0).length == 2 &&
        CFStringFind(format, CFSTR("%"), 0).location == CFStringFind(format, CFSTR("%@"), 0).location) {
        // The number is put in by text replacement and the translated line is never run as a
        // format, so a translation cannot ask for arguments that are not there.
        CFMutableStringRef made = CFStringCreateMutableCopy(nullptr, 0, format);
        CFStringFindAndReplace(made, CFSTR("%@"), number, CFRangeMake(0, CFStringGetLength(made)), 0);
        line = made;
    }
    for (CFStringRef s : {number, format})
        if (s)
            CFRelease(s);
    return line;
}

// Rebuilds both lines from the model's current check marks, so call it again after they change.
// Without an exporter the estimate is 0 and reads as Kbyte.
void Step3Controller::SetExportInfo() {
    const long checked = fModel->GetCheckedCount();
    const SInt64 estimate = fStillExporter ? fStillExporter->GetRoughSizeOfStills() : 0;
    fExportInfo.RemoveAllTextLines();
    char count[160];
    std::snprintf(count, sizeof count, LocalizedPrintfFormat("Saved Images: %lu").c_str(),
                  static_cast<unsigned long>(checked));
    // The space line is nested under this one: if the count text cannot be turned into a string,
    // neither line is added and the view is laid out empty.
    if (CFStringRef images = CFStringCreateWithCString(nullptr, count, kCFStringEncodingUTF8)) {
        fExportInfo.AddTextLine(images);
        CFRelease(images);
        if (CFStringRef space = CreateDiskSpaceText(estimate)) {
            fExportInfo.AddTextLine(space);
            CFRelease(space);
        }
    }
    fExportInfo.AdjustLayout();
    fExportInfo.InvalidateContents();
}

// Follows the stored mode. The result is null when naming after the movie and the model has no
// base name, so callers need to check it.
CFStringRef Step3Controller::CreateFileName() const {
    CFStringRef name = nullptr;
    if (fFileNameMode == kSPQFileNameSpecityCommand) {
        ControlID field{kSPQApplicationSignature, kSPQFileNameSpecifyEditTextID};
        if (OSErr err = ControlUtility::GetEditTextDataNewCFString(fWindow, &field, &name))
            throw StillpickException(err, "Step3Controller::CreateFileName()");
    } else if (CFStringRef base = fModel->GetMovieFileBaseName()) {
        name = CFStringCreateCopy(nullptr, base);
    }
    // Besides returning the name, this adapts the validator's limit to the number of stills: 9999
    // checked give 118, 10000 give 116. The name was read before and is not shortened by it.
    if (name && fFileNameValidator)
        fFileNameValidator->SetMaxTextLength(fModel->GetCheckedCount() < 10000 ? 118 : 116);
    return name;
}

// Same choice as CreateFileName, but the folder's validator keeps its limit, since the number of
// stills plays no part here.
CFStringRef Step3Controller::CreateFolderName() const {
    CFStringRef name = nullptr;
    if (fFolderNameMode == kSPQFolderNameSpecityCommand) {
        ControlID field{kSPQApplicationSignature, kSPQFolderNameSpecifyEditTextID};
        if (OSErr err = ControlUtility::GetEditTextDataNewCFString(fWindow, &field, &name))
            throw StillpickException(err, "Step3Controller::CreateFolderName()");
    } else if (CFStringRef base = fModel->GetMovieFileBaseName()) {
        name = CFStringCreateCopy(nullptr, base);
    }
    return name;
}

OSStatus Step3Controller::HandleKeyEvent(EventRef event) {
    UInt32 code = 0;
    if (OSStatus err = GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code))
        return err;
    // Releasing one of these keys ends here with noErr, before the focus is looked up, so the
    // example is not rebuilt.
    switch (code) {
    case 0x73: case 0x74: case 0x77: case 0x79: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
        return noErr;
    default:
        break;
    }
    ControlRef focus = nullptr;
    if (OSStatus err = GetKeyboardFocus(fWindow, &focus))
        return err;
    ControlID id{};
    // The signature is compared along with the id, since an id is unique just within its
    // signature. A release in another control, such as the folder field, leaves the example alone.
    if (focus && GetControlID(focus, &id) == noErr && id.signature == kSPQApplicationSignature &&
        id.id == kSPQFileNameSpecifyEditTextID)
        return SetFileNameExample();
    return noErr;
}

// Touches the two fields and nothing else. The example still shows the old name until
// ResetRadioButton runs.
void Step3Controller::ClearTextField() {
    for (SInt32 fieldID : {kSPQFileNameSpecifyEditTextID, kSPQFolderNameSpecifyEditTextID}) {
        ControlID field{kSPQApplicationSignature, fieldID};
        if (OSErr err = ControlUtility::SetEditTextCFString(fWindow, &field, CFSTR(""), true))
            throw StillpickException(err, "Step3Controller::ClearTextField()");
    }
}

// Goes through the Update methods and not straight to the radio buttons, so stored modes, fields
// and example change along with them.
void Step3Controller::ResetRadioButton() {
    OSStatus err = UpdateFileNameControls(kSPQFileNameUseOriginalMoviesCommand);
    if (err == noErr)
        err = UpdateFolderNameControls(kSPQFolderNameUseOriginalMoviesCommand);
    if (err != noErr)
        throw StillpickException(err, "Step3Controller::ResetRadioButton()");
}

OSStatus Step3Controller::Step3ControllerEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<Step3Controller*>(data);
    try {
        if (GetEventClass(event) == kEventClassKeyboard) {
            // The result is dropped: a key release counts as handled even when the example could
            // not be updated.
            controller->HandleKeyEvent(event);
            return noErr;
        }
        HICommand command{};
        if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                              &command) != noErr)
            return eventNotHandledErr;
        OSStatus err = eventNotHandledErr;
        if (command.commandID == kSPQFileNameUseOriginalMoviesCommand || command.commandID == kSPQFileNameSpecityCommand)
            err = controller->UpdateFileNameControls(command.commandID);
        else if (command.commandID == kSPQFolderNameUseOriginalMoviesCommand ||
                 command.commandID == kSPQFolderNameSpecityCommand)
            err = controller->UpdateFolderNameControls(command.commandID);
        // A failed update is reported as not handled, which lets the command travel on to other
        // handlers.
        return err == noErr ? OSStatus(noErr) : eventNotHandledErr;
    } catch (...) {
        // No exception may leave this function, because its caller is the toolbox's event
        // dispatcher. The user sees an alert on the window instead.
        ShowCurrentException(controller->fWindow);
        return eventNotHandledErr;
    }
}

void Step3Controller::Step3ControllerNotificationCallback(const void* owner, unsigned long code) {
    // The code is a set of bits and may carry several changes at once, so it is tested with a mask
    // and not compared.
    if (!(code & kSPQNotificationChangeMovie))
        return;
    auto* controller = const_cast<Step3Controller*>(static_cast<const Step3Controller*>(owner));
    controller->ClearTextField();
    // Comes after the clearing and, through UpdateFileNameControls, builds the example from the
    // new movie's name.
    controller->ResetRadioButton();
}

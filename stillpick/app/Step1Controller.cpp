/*
 * Runs the step that decides how frames are picked: all, by interval, by number or by hand. The
 * pane's commands reach Step1ControllerEventHandler, which changes the chosen type in fType or
 * converts the interval between seconds and frames; a movie change resets both.
 * fPreviousIntervalType remembers the unit last acted on, but GetIntervalType and UpdateLimits
 * read the pop-up, so that must be set before limits are computed. ValidateEditText checks the
 * field of the chosen type, and HandleStillModel then builds the still list in the model from it.
 */
#include "stillpick/app/Step1Controller.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "stillpick/model/StillpickNotifications.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ControlUtility.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"

#include <cmath>

namespace {

// Matched by index with kTypes: entry i is the radio button of type i, and the loop in
// UpdateStep1RightControls relies on both having the same order and four entries.
constexpr SInt32 kRadioIDs[] = {1701, 1702, 1703, 1704};
constexpr OSType kTypes[] = {kSPQExtractAllCommand, kSPQExtractByIntervalCommand, kSPQExtractByNumberCommand,
                             kSPQExtractBySpecifyCommand};

ControlRef Find(WindowRef window, SInt32 id) {
    ControlID cid{kSPQApplicationSignature, id};
    ControlRef control = nullptr;
    return GetControlByID(window, &cid, &control) == noErr ? control : nullptr;
}

// Rounds up to the given number of decimal places: 10 s over 300 frames is 0.0333, which is scaled
// to 33.3, raised to 34 and returned as 0.034. Used for a lower limit, so the limit is not shorter
// than one frame.
double CeilPlaces(double value, long places) {
    const double scale = std::pow(10.0, double(places));
    return std::ceil(value * scale) / scale;
}

// Rounds down, so an upper limit cut to three places does not exceed the duration: 12.3456 becomes
// 12.345.
double FloorPlaces(double value, long places) {
    const double scale = std::pow(10.0, double(places));
    return std::floor(value * scale) / scale;
}

// The picture beside each type's radio button: active and enabled, deactivated.
constexpr struct {
    SInt32 control;
    SInt16 active, inactive;
} kTypePictures[] = {
    {kSPQExtractAllPictureID, kSPQStep1AllOnPictureID, kSPQStep1AllDisabledPictureID},
    {kSPQExtractByIntervalPictureID, kSPQStep1IntervalOnPictureID, kSPQStep1IntervalDisabledPictureID},
    {kSPQExtractByNumberPictureID, kSPQStep1NumberOnPictureID, kSPQStep1NumberDisabledPictureID},
    {kSPQExtractBySpecifyPictureID, kSPQStep1SpecifyOnPictureID, kSPQStep1SpecifyDisabledPictureID},
};

} // namespace

Step1RightView::Step1RightView(StillpickModel* model, WindowRef window, long paneID)
    : UserView(window, paneID, &kSPQTaskAreaBackColor, 0), fModel(model) {}

void Step1RightView::Init() {
    UserView::Init();
    if (OSStatus err = SetPictures(false))
        throw StillpickException(err, "Step1RightView::Init()");
}

OSStatus Step1RightView::SetPictures(bool active) {
    for (const auto& p : kTypePictures) {
        ControlRef control = Find(fWindow, p.control);
        if (!control)
            return errUnknownControl;
        PicHandle picture = GetPicture(active ? p.active : p.inactive);
        if (OSStatus err = SetControlData(control, kControlNoPart, kControlPictureHandleTag, sizeof picture, &picture))
            return err;
    }
    return noErr;
}

void Step1RightView::Activate() {
    UserView::Activate();
    // A disabled pane keeps the pictures it has when the window comes to the front.
    if (!IsControlEnabled(fControl))
        return;
    if (OSStatus err = SetPictures(true))
        throw StillpickException(err, "Step1RightView::Activate()");
}

void Step1RightView::Deactivate() {
    UserView::Deactivate();
    if (OSStatus err = SetPictures(false))
        throw StillpickException(err, "Step1RightView::Deactivate()");
}

void Step1RightView::Show() { ShowControl(fControl); }

void Step1RightView::Hide() {
    // Focus is dropped before the pane goes, so that typing does not carry on into a hidden field.
    ClearKeyboardFocus(fWindow);
    HideControl(fControl);
}

void Step1RightView::Enable() {
    if (OSStatus err = EnableControl(fControl))
        throw StillpickException(err, "Step1RightView::Enable()");
    // Activate returns early for a disabled control, so it has to come after EnableControl for the
    // bright pictures to appear.
    Activate();
}

void Step1RightView::Disable() {
    if (OSStatus err = DisableControl(fControl))
        throw StillpickException(err, "Step1RightView::Disable()");
}

Step1Controller::Step1Controller(StillpickModel* model, WindowRef window)
    : fModel(model), fWindow(window), fRightView(model, window, kSPQStep1RightViewID) {}

Step1Controller::~Step1Controller() {
    // Notifications and events are stopped first, since both callbacks use this object; the UPP
    // goes once no handler refers to it.
    gNotificationCenter.RemoveObserver(this);
    if (fEventHandler)
        RemoveEventHandler(fEventHandler);
    DisposeEventHandlerUPP(fEventHandlerUPP);
}

void Step1Controller::Init() {
    fRightView.Init();
    fIntervalValidator = std::make_unique<NumericFieldValidator>(fWindow, kSPQExtractByIntervalEditTextID, 1, 1, true,
                                                                 nullptr, nullptr);
    fIntervalValidator->Init();
    fNumberValidator = std::make_unique<NumericFieldValidator>(fWindow, kSPQExtractByNumberEditTextID, 1, 1, true,
                                                               nullptr, nullptr);
    fNumberValidator->Init();
    ControlRef pane = Find(fWindow, kSPQStep1RightViewID);
    if (!pane)
        throw StillpickException(errUnknownControl, "Step1Controller::Init()");
    fEventHandlerUPP = NewEventHandlerUPP(Step1ControllerEventHandler);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    // The handler sits on the pane's own control, where commands from the buttons and the pop-up
    // inside it arrive on their way up the containers.
    if (OSStatus err = InstallEventHandler(GetControlEventTarget(pane), fEventHandlerUPP, 1, &command, this,
                                           &fEventHandler))
        throw StillpickException(err, "Step1Controller::Init()");
    gNotificationCenter.AddObserver(this, Step1ControllerNotificationCallback);
}

// With the type unchanged, as when EnableView passes fType back, the Step 3 tab is left as it is
// and the buttons and fields are merely set again.
OSStatus Step1Controller::UpdateStep1RightControls(OSType type) {
    // Picking by hand starts from an empty still list: Step 3 waits until frames are added.
    if (type != fType)
        if (ControlRef tab = Find(fWindow, kSPQToolBarTabStep3ID)) {
            if (type == kSPQExtractBySpecifyCommand)
                DisableControl(tab);
            else
                EnableControl(tab);
            Rect r;
            GetControlBounds(tab, &r);
            InvalWindowRect(fWindow, &r);
        }
    fType = type;
    for (size_t i = 0; i < 4; ++i) {
        ControlRef radio = Find(fWindow, kRadioIDs[i]);
        if (!radio)
            return errUnknownControl;
        SetControl32BitValue(radio, kTypes[i] == type ? 1 : 0);
    }
    const struct {
        SInt32 id;
        bool enabled;
    } fields[] = {{kSPQExtractByIntervalEditTextID, type == kSPQExtractByIntervalCommand},
                  {kSPQExtractByNumberEditTextID, type == kSPQExtractByNumberCommand},
                  {kSPQExtractByIntervalPupupButtonID, type == kSPQExtractByIntervalCommand}};
    for (const auto& f : fields) {
        ControlID id{kSPQApplicationSignature, f.id};
        if (OSErr err = ControlUtility::EnableDisableControl(fWindow, &id, f.enabled, false))
            return err;
    }
    return noErr;
}

void Step1Controller::HandleTextField(UInt32 command) {
    const SInt32 type = command == 'Frms' ? 2 : 1;
    // Choosing the unit already in use must not convert the number again: with 300 frames in 10 s,
    // 15 frames would be taken for seconds, turn into 450 and be cut to 300.
    if (type == fPreviousIntervalType)
        return;
    ControlID id{kSPQApplicationSignature, kSPQExtractByIntervalEditTextID};
    CFStringRef text = nullptr;
    if (ControlUtility::GetEditTextDataNewCFString(fWindow, &id, &text) != noErr)
        text = nullptr;
    const bool empty = !text || CFStringGetLength(text) == 0;
    signed char result = 0;
    const double parsed = empty ? 0.0 : GetNumberWithLocaleFormat(text, kSPQInputFormatReal3, &result);
    if (text)
        CFRelease(text);
    fPreviousIntervalType = type;
    // UpdateLimits reads the unit from the pop-up, so the pop-up must hold the new one first; the
    // limits fetched below are then in the unit being converted to.
    if (ControlRef popup = Find(fWindow, kSPQExtractByIntervalPupupButtonID))
        SetControl32BitValue(popup, type);
    UpdateLimits();
    double lower = 0, upper = 0;
    fIntervalValidator->GetLimitValues(&lower, &upper);
    const double duration = fModel->GetMovieDurationSec();
    const double frames = double(std::max(1L, fModel->GetMovieFrames()));
    CFStringRef made = nullptr;
    if (type == 2) {
        // Seconds to frames: with 300 frames in 10 s, 0.5 gives 300 / 10 * 0.5 = 15, rounded and
        // held between 1 and 300. A duration of 0 cannot be divided by, so it gives 1.
        double n = duration > 0 ? std::round(frames / duration * parsed) : 1.0;
        n = std::min(std::max(n, std::trunc(lower)), std::trunc(upper));
        made = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%lu"), static_cast<unsigned long>(n));
    } else {
        // Frames to seconds: in the same movie 15 gives 10 / 300 * 15 = 0.5. One frame gives
        // 0.0333, which is raised to the lower limit 0.034.
        const double seconds = std::min(std::max(duration / frames * std::trunc(parsed), lower), upper);
        made = CreateStringWithLocaleFormat(seconds, kSPQOutputFormatReal3);
    }
    // An empty field stays empty, although the unit and the limits have changed.
    if (!empty && made)
        ControlUtility::SetEditTextCFString(fWindow, &id, made, true);
    if (made)
        CFRelease(made);
}

OSStatus Step1Controller::Step1ControllerEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<Step1Controller*>(data);
    try {
        HICommand command{};
        if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                              &command) != noErr)
            return eventNotHandledErr;
        if (command.commandID >= kSPQExtractAllCommand && command.commandID <= kSPQExtractBySpecifyCommand)
            return controller->UpdateStep1RightControls(command.commandID) == noErr ? OSStatus(noErr)
                                                                                    : eventNotHandledErr;
        if (command.commandID == 'Secs' || command.commandID == 'Frms')
            controller->HandleTextField(command.commandID);
    } catch (...) {
        ShowCurrentException(controller->fWindow);
    }
    // Unit commands end here even after HandleTextField has acted on them, so other handlers still
    // get to see them; a type command that succeeded has already returned noErr.
    return eventNotHandledErr;
}

void Step1Controller::ResetForNewMovie() {
    for (SInt32 id : {kSPQExtractByIntervalEditTextID, kSPQExtractByNumberEditTextID}) {
        ControlID cid{kSPQApplicationSignature, id};
        ControlUtility::SetEditTextCString(fWindow, &cid, "", 1);
    }
    UpdateStep1RightControls(kSPQExtractAllCommand);
    // The pop-up and fPreviousIntervalType change together; if they differed, the next unit
    // command could be ignored or convert from the wrong unit. UpdateLimits comes last because it
    // reads the pop-up.
    if (ControlRef popup = Find(fWindow, kSPQExtractByIntervalPupupButtonID))
        SetControl32BitValue(popup, 2);
    fPreviousIntervalType = 2;
    UpdateLimits();
}

void Step1Controller::Step1ControllerNotificationCallback(const void* owner, unsigned long code) {
    // The code is tested as a set of bits, so a movie change is noticed even when it is sent along
    // with others. The const_cast is allowed because Init registered a non-const object.
    if (code & kSPQNotificationChangeMovie)
        const_cast<Step1Controller*>(static_cast<const Step1Controller*>(owner))->ResetForNewMovie();
}

SInt32 Step1Controller::GetIntervalType() const {
    ControlRef popup = Find(fWindow, kSPQExtractByIntervalPupupButtonID);
    if (!popup)
        throw StillpickException(errItemNotControl, "Step1Controller::GetIntervalType()");
    return GetControl32BitValue(popup) == 1 ? 1 : 2;
}

void Step1Controller::UpdateLimits() {
    const double duration = fModel->GetMovieDurationSec();
    // Counting at least one frame keeps the division below defined and the range at 1 to 1 when
    // the model reports no frames.
    const long frames = std::max(1L, fModel->GetMovieFrames());
    if (GetIntervalType() == 1) {
        fIntervalValidator->SetIntegerMode(false);
        // In seconds the limits are one frame's length rounded up and the whole duration rounded
        // down, both to three places: 300 frames in 12.3456 s allow 0.042 to 12.345.
        fIntervalValidator->SetLimitValues(CeilPlaces(duration / double(frames), 3), FloorPlaces(duration, 3));
    } else {
        fIntervalValidator->SetIntegerMode(true);
        fIntervalValidator->SetLimitValues(1, double(frames));
    }
    fNumberValidator->SetLimitValues(1, double(frames));
}

bool Step1Controller::ValidateEditText() {
    const OSType type = GetExtractType();
    if (type != kSPQExtractByIntervalCommand && type != kSPQExtractByNumberCommand)
        return true;
    UpdateLimits();
    double lower = 0, upper = 0;
    if (type == kSPQExtractByIntervalCommand) {
        fIntervalValidator->GetLimitValues(&lower, &upper);
        return fIntervalValidator->Validate(
            lower, upper, CFSTR("It is not possible to set it at short time at frame intervals of movie."),
            CFSTR("It is not possible to set it at long time at the time of movie."));
    }
    fNumberValidator->GetLimitValues(&lower, &upper);
    return fNumberValidator->Validate(lower, upper, CFSTR("You must input numerical value from %ld to %ld."),
                                      CFSTR("It is not possible to set frames more than the number of all frames of Movie."));
}

// Does no range check of its own, so ValidateEditText has to succeed first. An interval in seconds
// keeps its fraction, while one in frames is cut to a whole number, so 15.7 becomes 15.
void Step1Controller::HandleStillModel() {
    switch (GetExtractType()) {
    case kSPQExtractByIntervalCommand: {
        ControlID id{kSPQApplicationSignature, kSPQExtractByIntervalEditTextID};
        CFStringRef text = nullptr;
        if (OSErr err = ControlUtility::GetEditTextDataNewCFString(fWindow, &id, &text))
            throw StillpickException(err, "Step1Controller::HandleStillModel()");
        signed char result = 0;
        const double value = GetNumberWithLocaleFormat(text, kSPQInputFormatReal3, &result);
        CFRelease(text);
        if (GetIntervalType() == 1)
            fModel->CreateStillItemsByInterval(value);
        else
            fModel->CreateStillItems((unsigned long)(std::trunc(value)));
        break;
    }
    case kSPQExtractByNumberCommand: {
        ControlID id{kSPQApplicationSignature, kSPQExtractByNumberEditTextID};
        long count = 0;
        if (OSErr err = ControlUtility::GetEditTextDataSInt32(fWindow, &id, &count))
            throw StillpickException(err, "Step1Controller::HandleStillModel()");
        fModel->CreateStillItemsByCount(count);
        break;
    }
    case kSPQExtractBySpecifyCommand:
        fModel->CreateEmptyStillItem();
        break;
    default:
        fModel->CreateStillItemsByAll();
        break;
    }
}

void Step1Controller::EnableView() {
    fRightView.Enable();
    if (OSStatus err = UpdateStep1RightControls(fType))
        throw StillpickException(err, "Step1Controller::EnableView()");
}

void Step1Controller::DisableView() { fRightView.Disable(); }

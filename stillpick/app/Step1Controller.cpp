#include "Step1Controller.h"

#include "StillpickConstants.h"

#include "Foundation/NotificationCenter.h"
#include "Foundation/NumberFormat.h"
#include "model/StillpickNotifications.h"
#include "Foundation/StillpickException.h"
#include "Foundation/ui/ControlUtility.h"
#include "hitoolbox/Controls.h"

#include <cmath>

namespace {

constexpr SInt32 kRadioIDs[] = {1701, 1702, 1703, 1704};
constexpr OSType kTypes[] = {kSPQExtractAllCommand, kSPQExtractByIntervalCommand, kSPQExtractByNumberCommand,
                             kSPQExtractBySpecifyCommand};

ControlRef Find(WindowRef window, SInt32 id) {
    ControlID cid{kSPQApplicationSignature, id};
    ControlRef control = nullptr;
    return GetControlByID(window, &cid, &control) == noErr ? control : nullptr;
}

double CeilPlaces(double value, long places) {
    const double scale = std::pow(10.0, double(places));
    return std::ceil(value * scale) / scale;
}

double FloorPlaces(double value, long places) {
    const double scale = std::pow(10.0, double(places));
    return std::floor(value * scale) / scale;
}

} // namespace

Step1Controller::~Step1Controller() { gNotificationCenter.RemoveObserver(this); }

void Step1Controller::Init() {
    fIntervalValidator = std::make_unique<NumericFieldValidator>(fWindow, kSPQExtractByIntervalEditTextID, 1, 1, true,
                                                                 nullptr, nullptr);
    fIntervalValidator->Init();
    fNumberValidator = std::make_unique<NumericFieldValidator>(fWindow, kSPQExtractByNumberEditTextID, 1, 1, true,
                                                               nullptr, nullptr);
    fNumberValidator->Init();
    gNotificationCenter.AddObserver(this, Step1ControllerNotificationCallback);
}

void Step1Controller::ResetForNewMovie() {
    for (SInt32 id : {kSPQExtractByIntervalEditTextID, kSPQExtractByNumberEditTextID}) {
        ControlID cid{kSPQApplicationSignature, id};
        ControlUtility::SetEditTextCString(fWindow, &cid, "", 1);
    }
    for (size_t i = 0; i < 4; ++i)
        if (ControlRef radio = Find(fWindow, kRadioIDs[i]))
            SetControl32BitValue(radio, i == 0 ? 1 : 0);
    if (ControlRef popup = Find(fWindow, kSPQExtractByIntervalPupupButtonID))
        SetControl32BitValue(popup, 2);
    UpdateLimits();
}

void Step1Controller::Step1ControllerNotificationCallback(const void* owner, unsigned long code) {
    if (code & kSPQNotificationChangeMovie)
        const_cast<Step1Controller*>(static_cast<const Step1Controller*>(owner))->ResetForNewMovie();
}

OSType Step1Controller::GetExtractType() const {
    for (size_t i = 0; i < 4; ++i)
        if (ControlRef radio = Find(fWindow, kRadioIDs[i]); radio && GetControl32BitValue(radio) == 1)
            return kTypes[i];
    return kSPQExtractAllCommand;
}

SInt32 Step1Controller::GetIntervalType() const {
    ControlRef popup = Find(fWindow, kSPQExtractByIntervalPupupButtonID);
    if (!popup)
        throw StillpickException(errItemNotControl, "Step1Controller::GetIntervalType()");
    return GetControl32BitValue(popup) == 1 ? 1 : 2;
}

void Step1Controller::UpdateLimits() {
    const double duration = fModel->GetMovieDurationSec();
    const long frames = std::max(1L, fModel->GetMovieFrames());
    if (GetIntervalType() == 1) {
        fIntervalValidator->SetIntegerMode(false);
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
    if (ControlRef pane = Find(fWindow, kSPQStep1RightViewID))
        EnableControl(pane);
}

void Step1Controller::DisableView() {
    if (ControlRef pane = Find(fWindow, kSPQStep1RightViewID))
        DisableControl(pane);
}

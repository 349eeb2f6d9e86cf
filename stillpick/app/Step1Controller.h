// Step 1: how frames are picked. The controller reads the chosen extraction type, validates the
// interval and number fields and builds the still list when the main window leaves the step.
#pragma once

#include "library/UserInterface/NumericFieldValidator.h"
#include "library/UserInterface/UserView.h"
#include "stillpick/app/StillpickConstants.h"
#include "stillpick/model/StillpickModel.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <memory>

// Step 1's pane: the four type pictures follow the pane's activation, bright while the window
// is active and the pane enabled, greyed while the window is in the background.
class Step1RightView : public UserView {
public:
    Step1RightView(StillpickModel* model, WindowRef window, long paneID);

    // Puts the deactivated pictures in: the pane starts disabled, before any movie.
    void Init() override;
    void Activate() override;
    void Deactivate() override;
    void Show();
    void Hide();
    void Enable();
    void Disable();

private:
    OSStatus SetPictures(bool active);

    StillpickModel* fModel;
};

class Step1Controller {
public:
    Step1Controller(StillpickModel* model, WindowRef window);
    virtual ~Step1Controller();
    Step1Controller(const Step1Controller&) = delete;
    Step1Controller& operator=(const Step1Controller&) = delete;

    virtual void Init();
    // The type the controller last acted on ('Ext1' for a new movie). A click turns its radio
    // button on before the command arrives, so the buttons cannot tell what changed.
    OSType GetExtractType() const { return fType; }
    // The field of the chosen type within the movie's limits; the validator shows its alert.
    bool ValidateEditText();
    // The still list by the chosen type.
    void HandleStillModel();
    void EnableView();
    void DisableView();
    // A new movie: every frame again, the interval in frames, both fields empty.
    void ResetForNewMovie();

    static void Step1ControllerNotificationCallback(const void* owner, unsigned long code);
    // Pane 1700's commands: a type's radio button ('Ext1' to 'Ext4') and the interval's unit
    // ('Secs', 'Frms'). Nothing thrown leaves it.
    static OSStatus Step1ControllerEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
    // The type's radio on and the others off, the fields enabled by the type.
    OSStatus UpdateStep1RightControls(OSType type);
    // The interval's unit changed: limits and mode follow, a typed value is converted.
    void HandleTextField(UInt32 command);

    // The fields' validators (their limits follow the movie and the interval's unit).
    NumericFieldValidator* GetIntervalValidator() const { return fIntervalValidator.get(); }
    NumericFieldValidator* GetNumberValidator() const { return fNumberValidator.get(); }

private:
    // 1 seconds, 2 frames: the unit pop-up.
    SInt32 GetIntervalType() const;
    void UpdateLimits();

    StillpickModel* fModel;
    WindowRef fWindow;
    Step1RightView fRightView;
    OSType fType = kSPQExtractAllCommand;
    SInt32 fPreviousIntervalType = 2;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    EventHandlerRef fEventHandler = nullptr;
    std::unique_ptr<NumericFieldValidator> fIntervalValidator;
    std::unique_ptr<NumericFieldValidator> fNumberValidator;
};

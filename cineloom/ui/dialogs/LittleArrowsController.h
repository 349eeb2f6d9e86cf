// Binds a little-arrows control to a numeric edit field: an arrow adds or takes away one step,
// snaps the number toward zero to a multiple of the step, keeps it within the limits, writes
// it back in the locale's number format and sends the arrows' command to the dialog. The field
// holds the value; the arrows' value is the field's x 10.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class LittleArrowsController {
public:
    LittleArrowsController(WindowRef window, SInt32 arrowsID, SInt32 fieldID, double lower,
                           double upper, double step, bool integerMode);
    LittleArrowsController(const LittleArrowsController&) = delete;
    LittleArrowsController& operator=(const LittleArrowsController&) = delete;
    virtual ~LittleArrowsController();
    // Finds both controls (CineloomException with the OS code when one is missing), sets the
    // arrows from the field and the limits, and installs the action procedure.
    virtual void Init();

    void GetLimitValues(double& lower, double& upper) const;
    void SetLimitValues(double lower, double upper);

    // The action procedure the Control Manager calls while an arrow is held; nothing thrown
    // leaves it.
    static void LittleArrowsAction(ControlRef arrows, ControlPartCode part);

private:
    void Step(ControlPartCode part);

    WindowRef fWindow;
    SInt32 fArrowsID;
    ControlRef fArrows = nullptr;
    bool fIntegerMode;
    SInt32 fFieldID;
    ControlRef fField = nullptr;
    double fLower;
    double fUpper;
    double fStep;
    ControlActionUPP fAction = nullptr;
};

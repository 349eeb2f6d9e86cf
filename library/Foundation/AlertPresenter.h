// What an exception asks the user-interface layer to show, and the seam through which it is
// shown. The decision (texts, kind, parent, where commands go) is made here; the windows
// belong to the user-interface layer, which implements AlertPresenter.
#pragma once

#include "hitoolbox/AlertTypes.h"
#include "toolbox/MacTypes.h"

#include <optional>
#include <string>

typedef struct OpaqueWindowPtr* WindowRef;


// Where the buttons of a sheet send their commands ('ok  ' and 'not!').
enum class AlertCommandTarget { Application, ParentWindow };

struct AlertRequest {
    short alertType = kAlertStopAlert;
    std::string message;
    std::optional<std::string> informative;
    // With button texts, both buttons are shown; an absent text means the system's own
    // OK or Cancel text. Without them, the system's single OK button.
    bool hasButtons = false;
    std::optional<std::string> okText;
    std::optional<std::string> cancelText;
    // Null for an application-modal alert; otherwise the window the sheet is attached to.
    WindowRef parent = nullptr;
    AlertCommandTarget commandTarget = AlertCommandTarget::Application;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // True when the window is itself a sheet (a sheet is never a parent).
    virtual bool IsSheetWindow(WindowRef window) = 0;
    // Makes the alert or sheet without showing it; false when it cannot be made.
    virtual bool CreateAlert(const AlertRequest& request) = 0;
    // Runs the alert just made (modal) or shows the sheet (returns at once).
    virtual void PresentAlert() = 0;
};

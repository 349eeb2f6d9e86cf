// Shows the foundation exception's alerts with the toolbox's standard alerts and sheets: a
// modal alert runs until answered, a sheet is shown on its parent and returns at once, its
// buttons sending 'ok  ' or 'not!' to the target the request names.
#pragma once

#include "library/Foundation/AlertPresenter.h"
#include "hitoolbox/Dialogs.h"

#include <vector>

class StandardAlertPresenter : public AlertPresenter {
public:
    StandardAlertPresenter() = default;
    StandardAlertPresenter(const StandardAlertPresenter&) = delete;
    StandardAlertPresenter& operator=(const StandardAlertPresenter&) = delete;
    ~StandardAlertPresenter() override;

    bool IsSheetWindow(WindowRef window) override;
    bool CreateAlert(const AlertRequest& request) override;
    void PresentAlert() override;

private:
    // Sheets close themselves when answered; their dialogs are disposed here afterwards.
    void DisposeClosedSheets();

    DialogRef fPending = nullptr;
    WindowRef fPendingParent = nullptr;
    std::vector<DialogRef> fSheets;
};

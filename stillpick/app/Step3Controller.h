// Step 3: the names of the export folder and of the still files. The folder is named after the
// movie or as typed, the files likewise.
#pragma once

#include "model/StillpickModel.h"

#include "hitoolbox/MacWindows.h"

class Step3Controller {
public:
    Step3Controller(StillpickModel* model, WindowRef window) : fModel(model), fWindow(window) {}
    virtual ~Step3Controller() = default;
    Step3Controller(const Step3Controller&) = delete;
    Step3Controller& operator=(const Step3Controller&) = delete;

    // New strings (the caller releases them), or null when a field cannot be read.
    CFStringRef CreateFolderName() const;
    CFStringRef CreateFileName() const;

private:
    // The movie's base name when the mode's group has its first button on, else the field's text.
    CFStringRef CreateName(SInt32 modeGroupID, SInt32 fieldID) const;

    StillpickModel* fModel;
    WindowRef fWindow;
};

// Step 3: how the still files and their folder are named (after the movie or as typed, each
// field guarded by a path validator), an example of the first file name, and how many files
// the export writes and about how much disk space they need.
#pragma once

#include "stillpick/app/MoviePreviewBoxView.h"
#include "stillpick/app/PathTextFieldValidator.h"
#include "stillpick/app/ScrollableTextView.h"

#include "stillpick/export/StillExporter.h"
#include "stillpick/model/StillpickModel.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <memory>

inline constexpr OSType kSPQFileNameUseOriginalMoviesCommand = 'FMov';
inline constexpr OSType kSPQFileNameSpecityCommand = 'FSpc';
inline constexpr OSType kSPQFolderNameUseOriginalMoviesCommand = 'DMov';
inline constexpr OSType kSPQFolderNameSpecityCommand = 'DSpc';
inline constexpr SInt32 kSPQExportInfoID = 1761;
inline constexpr SInt32 kSPQFileNameUseOriginalMoviesRadioButtonID = 1771;
inline constexpr SInt32 kSPQFileNameSpecifyRadioButtonID = 1772;
inline constexpr SInt32 kSPQFileNameSpecifyEditTextID = 1773;
inline constexpr SInt32 kSPQFileNameExampleStaticTextID = 8105;
inline constexpr SInt32 kSPQFolderNameUseOriginalMoviesRadioButtonID = 1781;
inline constexpr SInt32 kSPQFolderNameSpecifyRadioButtonID = 1782;
inline constexpr SInt32 kSPQFolderNameSpecifyEditTextID = 1783;
inline constexpr long kSPQPathTextMaxLength = 127;

class Step3RightView : public UserView {
public:
    Step3RightView(WindowRef window, StillpickModel* model);
    void Show();
    // Clears the window's keyboard focus first, so no hidden field keeps the keys.
    void Hide();

private:
    StillpickModel* fModel;
};

class Step3Controller {
public:
    Step3Controller(StillpickModel* model, WindowRef window);
    virtual ~Step3Controller();
    Step3Controller(const Step3Controller&) = delete;
    Step3Controller& operator=(const Step3Controller&) = delete;

    // Throws StillpickException with "Step3Controller::Init()".
    void Init(MoviePreviewBoxView* posterBox, MoviePreviewBoxView* previewBox, StillExporter* exporter);
    void ShowView();
    void HideView();
    void SetExportInfo();
    // New strings (the caller releases them); a field that cannot be read throws.
    CFStringRef CreateFileName() const;
    CFStringRef CreateFolderName() const;
    OSStatus SetFileNameExample();
    bool ValidateFileName() { return fFileNameValidator && fFileNameValidator->Validate(); }
    bool ValidateFolderName() { return fFolderNameValidator && fFolderNameValidator->Validate(); }

    OSType GetFileNameMode() const { return fFileNameMode; }
    OSType GetFolderNameMode() const { return fFolderNameMode; }
    PathTextFieldValidator* GetFileNameValidator() const { return fFileNameValidator.get(); }
    PathTextFieldValidator* GetFolderNameValidator() const { return fFolderNameValidator.get(); }
    ScrollableTextView& GetExportInfo() { return fExportInfo; }

    OSStatus UpdateFileNameControls(unsigned long mode);
    OSStatus UpdateFolderNameControls(unsigned long mode);
    OSStatus HandleKeyEvent(EventRef event);
    // The line of the disk-space estimate ("Required Disk Space: about 1 Mbyte"), localised;
    // the caller releases it (null when a text cannot be made).
    static CFStringRef CreateDiskSpaceText(SInt64 bytes);

    static OSStatus Step3ControllerEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
    static void Step3ControllerNotificationCallback(const void* owner, unsigned long code);

private:
    void ClearTextField();
    void ResetRadioButton();

    StillpickModel* fModel;
    WindowRef fWindow;
    OSType fFileNameMode = kSPQFileNameUseOriginalMoviesCommand;
    OSType fFolderNameMode = kSPQFolderNameUseOriginalMoviesCommand;
    MoviePreviewBoxView* fPosterBox = nullptr;
    MoviePreviewBoxView* fPreviewBox = nullptr;
    Step3RightView fRightView;
    ScrollableTextView fExportInfo;
    StillExporter* fStillExporter = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    EventHandlerRef fEventHandler = nullptr;
    std::unique_ptr<PathTextFieldValidator> fFileNameValidator;
    std::unique_ptr<PathTextFieldValidator> fFolderNameValidator;
};

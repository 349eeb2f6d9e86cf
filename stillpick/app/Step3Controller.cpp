#include "Step3Controller.h"

#include "StillpickConstants.h"

#include "Foundation/ui/ControlUtility.h"
#include "hitoolbox/Controls.h"

namespace {

constexpr SInt32 kFolderModeGroupID = 1781;  // on: named as the movie
constexpr SInt32 kFolderNameEditTextID = 1783;
constexpr SInt32 kFileModeGroupID = 1771;
constexpr SInt32 kFileNameEditTextID = 1773;

} // namespace

CFStringRef Step3Controller::CreateName(SInt32 modeGroupID, SInt32 fieldID) const {
    ControlID radioID{kSPQApplicationSignature, modeGroupID};
    ControlRef radio = nullptr;
    if (GetControlByID(fWindow, &radioID, &radio) == noErr && GetControl32BitValue(radio) == 1) {
        CFStringRef base = fModel->GetMovieFileBaseName();
        return base ? CFStringCreateCopy(nullptr, base) : nullptr;
    }
    ControlID id{kSPQApplicationSignature, fieldID};
    CFStringRef text = nullptr;
    return ControlUtility::GetEditTextDataNewCFString(fWindow, &id, &text) == noErr ? text : nullptr;
}

CFStringRef Step3Controller::CreateFolderName() const { return CreateName(kFolderModeGroupID, kFolderNameEditTextID); }

CFStringRef Step3Controller::CreateFileName() const { return CreateName(kFileModeGroupID, kFileNameEditTextID); }

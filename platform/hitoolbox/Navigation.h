// Navigation Services: get-file, put-file, choose-folder and choose-volume sheets on a parent
// window. NavDialogRun shows the sheet and returns at once; once the user confirms or cancels,
// the sheet goes away and the event callback hears, from the event loop, the user action and
// then terminate. The object filter decides which entries the sheet lists: every entry of the
// folder shown (folders and alias files too) reaches it as an 'fsrf' descriptor in the
// browser-list mode (its information argument is NULL); the choose-volume sheet offers it each
// mounted volume's root folder. Whatever a callback throws is caught and logged here: a
// filter that throws hides that entry, an event callback that throws is ignored.
#pragma once

#include "appleevents/AEDataModel.h"
#include "corefoundation/CFString.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/NavigationFilters.h"

#include <functional>
#include <string>
#include <vector>

typedef struct OpaqueNavDialogRef* NavDialogRef;

typedef UInt32 NavDialogOptionFlags;
enum : NavDialogOptionFlags {
    kNavDontAddTranslateItems = 0x00000004,
    kNavAllowStationery = 0x00000020,
    kNavAllowPreviews = 0x00000040,
    kNavAllowMultipleFiles = 0x00000080,
    // The name the user types is the file's name, extension and all.
    kNavPreserveSaveFileExtension = 0x00020000,
    kNavDefaultNavDlogOptions = kNavDontAddTranslateItems | kNavAllowStationery | kNavAllowPreviews |
                                kNavAllowMultipleFiles,
};

typedef UInt32 WindowModality;
enum : WindowModality {
    kWindowModalityNone = 0,
    kWindowModalitySystemModal = 1,
    kWindowModalityAppModal = 2,
    kWindowModalityWindowModal = 3,  // a sheet on parentWindow: the only one the layer runs
};

struct NavDialogCreationOptions {
    UInt16 version;
    NavDialogOptionFlags optionFlags;
    CFStringRef saveFileName;  // put-file: the name proposed (not retained by the caller's record)
    WindowModality modality;
    WindowRef parentWindow;
};
enum : UInt16 { kNavDialogCreationOptionsVersion = 0 };

typedef UInt32 NavUserAction;
enum : NavUserAction {
    kNavUserActionNone = 0,
    kNavUserActionCancel = 1,
    kNavUserActionOpen = 2,
    kNavUserActionSaveAs = 3,
    kNavUserActionChoose = 4,
};

typedef SInt32 NavEventCallbackMessage;
enum : NavEventCallbackMessage {
    kNavCBTerminate = 3,
    kNavCBUserAction = 12,
};

struct NavCBRec {
    UInt16 version;
    NavDialogRef context;
    WindowRef window;
    NavUserAction userAction;
};
typedef NavCBRec* NavCBRecPtr;

typedef void (*NavEventProcPtr)(NavEventCallbackMessage message, NavCBRecPtr params, void* userData);
typedef NavEventProcPtr NavEventUPP;
inline NavEventUPP NewNavEventUPP(NavEventProcPtr p) { return p; }
inline void DisposeNavEventUPP(NavEventUPP) {}

// Type lists and previews are not offered: every caller passes NULL for both.
typedef Handle NavTypeListHandle;
typedef void* NavPreviewUPP;

struct NavReplyRecord {
    UInt16 version;
    Boolean validRecord;
    // Open and Choose: the chosen items; Save As: the folder to save in. Items are 'fsrf'.
    AEDescList selection;
    CFStringRef saveFileName;  // Save As: the name as typed, owned by the reply
};

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions);
OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle typeList,
                                NavEventUPP eventProc, NavPreviewUPP previewProc,
                                NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog);
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType fileType, OSType fileCreator,
                                NavEventUPP eventProc, void* userData, NavDialogRef* outDialog);
OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog);
OSStatus NavCreateChooseVolumeDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog);
// Shows the sheet on the options' parent window and returns at once; paramErr without a
// parent or for another modality, or while the parent already has a sheet.
OSStatus NavDialogRun(NavDialogRef dialog);
NavUserAction NavDialogGetUserAction(NavDialogRef dialog);
// userCanceledErr after Cancel (the record then holds an empty selection, still to be
// disposed); paramErr before the user has answered.
OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* outReply);
OSStatus NavDisposeReply(NavReplyRecord* reply);
// Safe inside the dialog's own event callback (terminate is where the programs call it).
void NavDialogDispose(NavDialogRef dialog);
WindowRef NavDialogGetWindow(NavDialogRef dialog);

namespace vardo::hit {

// A volume the choose-volume sheet can offer: its name and its root folder.
struct MountedVolume {
    std::string name;
    std::string root;
};
// The file layer's volumes (files/FileBridge.h), the mounted ones unless a test replaced them.
std::vector<MountedVolume> MountedVolumes();
// Replaces the file layer's volumes with fixed, non-ejectable ones (nullptr restores them), so
// that FSGetVolParms answers for what the list offers.
void SetMountedVolumesForTesting(std::function<std::vector<MountedVolume>()> list);

} // namespace vardo::hit

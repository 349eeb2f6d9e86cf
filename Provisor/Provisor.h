// Provisor: sets up the wireless camera components for the installer ('TAIT') and undoes the
// login item when opened by hand. Handles exactly one Apple event, then quits.
#pragma once

#include "appleevents/AppleEvents.h"
#include "corefoundation/CFString.h"

#include <string>

enum { tNoError = 100, tErr_UnInstall = 401 };

extern std::string strTergetFolder; // the install folder, no trailing slash
extern std::string strPVPath;       // the camera-hub folder
extern bool bCalled;
extern int gExitStatus;  // the program's exit status: 1 once an install failed

// Takes the folders from the program's own path when it runs from a "UnInstall..." component.
void TakeFoldersFromProgramPath(const char* argv0);

OSErr AEOpenDocForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long refcon);
OSErr AEOpenAppForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long refcon);

OSErr SendAE(SInt32 code);
int install(const std::string& installFolder, const std::string& hubFolder);
int uninstall();
int setLookoutPref(const std::string& installFolder, const std::string& hubFolder);
int makeGUID(CFStringRef* guid);
int setHaulierPref(SInt32 value);
int resetHaulierPref();
int checkFWSetting();
int SaveFSRefToPref(const std::string& path, CFStringRef key, CFStringRef domain);
// The path as the file system gives it back; empty when the item does not exist.
std::string MakeRefFromCSrting(const std::string& path);
// 1 OK, 2 cancel.
int DisplayAlert(CFStringRef key, bool withCancel);

namespace vardo::provisor {
// Who shows the alerts and answers them (the text is the localised message). The default
// writes the message to standard error and answers from $VARDO_ALERT_ANSWER ("1" OK, "2"
// cancel), else asks on the terminal when there is one, else takes the safe answer (cancel
// when offered, so nothing is removed unasked).
using AlertPresenter = int (*)(const std::string& message, bool withCancel);
void SetAlertPresenter(AlertPresenter presenter);
// Whether a folder named by the event may be used: absolute, no "." or ".." component, no
// control characters.
bool FolderIsUsable(const std::string& folder);
} // namespace vardo::provisor

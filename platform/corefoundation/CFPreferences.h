// Preferences: one XML property list per domain and scope.
//
//   current user, any host      $XDG_CONFIG_HOME/vardo/<domain>.plist  (~/.config when unset)
//   current user, current host  $XDG_CONFIG_HOME/vardo/ByHost/<domain>.plist
//   any user, current host      <system dir>/<domain>.plist
//   any user, any host          <system dir>/AnyHost/<domain>.plist
//
// The system directory is $VARDO_SYSTEM_PREFERENCES_DIR, /etc/xdg/vardo when unset. The
// application-scoped reads search, in order: user/app/this host, user/app/any host,
// user/global/this host, user/global/any host, then the same four for any user. The global
// domain is ".GlobalPreferences". Values are cached in memory; Synchronize merges the changes
// into the file (written to a temporary file, then renamed over it) and re-reads it. A file
// that cannot be read as a dictionary counts as an empty domain; before it is replaced it is
// kept as <domain>.plist.damaged.
#pragma once

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBase.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFPropertyList.h"

#include <string>

extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentUser;

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// A boolean, a number (non-zero is true) or the text "true"/"YES"/"false"/"NO" is valid.
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
// A number stored as an integer type that fits in CFIndex, or a decimal text, is valid; a
// floating-point number is not (it reads as missing).
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
// Sets (or with NULL removes) in the current user's, any host's domain.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
    CFStringRef hostName);
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
    CFStringRef hostName);
// keysToFetch NULL answers every key of the domain.
CFDictionaryRef CFPreferencesCopyMultiple(CFArrayRef keysToFetch, CFStringRef applicationID, CFStringRef userName,
    CFStringRef hostName);
void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
    CFStringRef userName, CFStringRef hostName);
CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);

namespace vardo {
// How long a save waits, on the injectable clock, for its domain's lock while another process
// holds it (one stopped or hung in its own save); then the save fails, says so on standard error
// and keeps the changes pending.
constexpr double kPreferencesLockWaitSeconds = 5.0;
// Forgets every cached domain (unsaved changes are lost), so that tests can change the
// directories through the environment and start afresh.
void CFPreferencesResetForTesting();
// Called with the temporary file's path after the data is written and before it replaces the
// domain's file; answering false simulates a crash at that point (no rename, the temporary file
// stays). NULL removes the hook.
void SetPreferencesWriteHookForTesting(bool (*hook)(const char* temporaryPath));
// The file that holds a domain in a scope, as the table above says.
std::string CFPreferencesPathForDomain(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
} // namespace vardo

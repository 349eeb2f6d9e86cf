// The two lists of applications opened at login: the list of all users on this computer and
// the current user's list. On this system each list is a folder of XDG autostart entries (the
// all-users list in the first folder of $XDG_CONFIG_DIRS, /etc/xdg when unset, under
// autostart/; the current user's in $XDG_CONFIG_HOME, ~/.config when unset, under autostart/),
// so the desktop opens the items at login. Our entries are named vardo-loginitem-NNN.desktop in
// list order and keep the item's "Path" and "Hide"; entries of other programs are not items.
#pragma once

#include "corefoundation/CFArray.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"

#include <string>

enum { kLoginItemInfoPath = 1, kLoginItemInfoAppName = 2, kLoginItemInfoHide = 3 };

Boolean IsUsersCurrentOrAll(CFStringRef target);
// A copy the caller releases; NULL when the target is refused or nothing is stored.
CFArrayRef GetLoginItemsArray(CFStringRef target);
// Replaces the list; true when every entry was written.
Boolean SetLoginItemsArray(CFStringRef target, CFArrayRef list);
CFIndex GetLoginItemCnt(CFStringRef target);
// A new string, or NULL.
CFStringRef GetLoginItemInfoAtIndex(CFStringRef target, int kind, CFIndex index);
Boolean AddLoginItemAtLast(CFStringRef target, CFStringRef path, CFBooleanRef hide);
Boolean DelLoginItemAtIndex(CFStringRef target, CFIndex index);

namespace vardo {
// The autostart folder that holds a target's list; empty for a refused target.
std::string LoginItemsFolder(CFStringRef target);
}

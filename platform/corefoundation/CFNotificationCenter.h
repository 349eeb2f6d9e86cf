// Notification centres: the local centre (in process, synchronous, on the posting thread) and
// the distributed centre (D-Bus signals of the session bus, delivered on the run loop of the
// thread that added the observer, in the common modes, in posting order).
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

#include <sys/types.h>

struct __CFNotificationCenter;
typedef struct __CFNotificationCenter* CFNotificationCenterRef;

typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer, CFStringRef name,
    const void* object, CFDictionaryRef userInfo);

typedef CFIndex CFNotificationSuspensionBehavior;
// Accepted; there is no suspension on this platform, so every behaviour delivers immediately.
enum : CFIndex {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4
};

CFTypeID CFNotificationCenterGetTypeID();
CFNotificationCenterRef CFNotificationCenterGetLocalCenter();
// Never NULL: without a session bus the centre exists and posts go nowhere.
CFNotificationCenterRef CFNotificationCenterGetDistributedCenter();

// name or object NULL match every name or object. The distributed centre compares objects as
// strings, the local centre as pointers.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
    CFNotificationCallback callBack, CFStringRef name, const void* object,
    CFNotificationSuspensionBehavior suspensionBehavior);
// Effective on return: no callout of a removed registration starts afterwards.
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
    CFStringRef name, const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);
// Callable from any thread. userInfo must be a property-list dictionary (strings, numbers...).
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name,
    const void* object, CFDictionaryRef userInfo, Boolean deliverImmediately);
// Options of a post; delivery is always immediate here, so they are accepted and change nothing.
enum : CFOptionFlags { kCFNotificationDeliverImmediately = 1, kCFNotificationPostToAllSessions = 2 };
void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFStringRef name,
    const void* object, CFDictionaryRef userInfo, CFOptionFlags options);

namespace vardo {
// During a distributed delivery: the process ID of the poster (0 outside a delivery or when
// unknown), so a receiver that must answer only a known peer can check it.
pid_t CFNotificationGetPosterPID();
// The process ID that owns a name on the user's session bus now; 0 when nobody does. Lets a
// receiver tell a known peer's posts from anyone else's.
pid_t CFNotificationGetNameOwnerPID(const char* busName);
// Takes a well-known name on the session bus for this process, so that receivers can tell its
// posts by CFNotificationGetNameOwnerPID; false when the name is another process's or no bus.
bool CFNotificationClaimSenderName(const char* busName);
// Gives a name taken by CFNotificationClaimSenderName back, so another process may take it.
void CFNotificationReleaseSenderName(const char* busName);
// True once this process's session bus has gone (the session has ended): nothing posted to the
// distributed centre reaches anyone any more, so no answer to it can come.
bool CFNotificationSessionEnded();
}

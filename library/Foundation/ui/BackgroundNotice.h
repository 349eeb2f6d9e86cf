// The movie editor's background notice: an alert raised while the program is not the front
// process marks the application for the user's attention with a Notification Manager request
// of its own. Cineloom installs CineloomNotifyToUser as its traits' notifyToUser.
#pragma once

#include "library/Foundation/FoundationException.h"
#include "hitoolbox/Notification.h"

// Makes a request (queue type 8, mark 1, no icon, sound or text, NotificationResponseProc as
// response) only when the program is in the background; any failure makes none. Never throws.
void CineloomNotifyToUser(const FoundationException& exception) noexcept;
// Removes the request from the queue and frees it, with its response procedure.
void NotificationResponseProc(NMRec* request);

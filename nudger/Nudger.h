// Nudger: tells the installer ('TAIT') whether this computer has an Intel processor, in answer
// to the installer's open-documents event; an open-application event ends it without answer.
#pragma once

#include "appleevents/AppleEvents.h"

enum { tNoError = 100, tErr_IsIntel = 451 };

extern bool bCalled;

bool IsIntel();
OSErr SendAE(SInt32 code);
OSErr AEOpenDocForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long refcon);
OSErr AEOpenAppForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long refcon);

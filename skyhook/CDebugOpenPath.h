// The open path for working on the module without Lookout: the module browses Bonjour for
// PTP/IP cameras itself and asks the device host to connect each one it resolves, which then
// runs the ordinary TCP/IP open. Everything runs on the module thread.
#pragma once

#include "netservices/CFNetServices.h"

#include "corefoundation/CFNumber.h"

#include "toolbox/MacTypes.h"

// The model name the cameras found this way are presented under.
#define kDebugModelName CFSTR("VardoWirelessCamera(Debugger)")

// Slot 0 of the callback table: location 0 browses, runs the run loop until a camera is
// resolved (or 30 s pass) and leaves the browser running; any other location -50.
OSErr DebugOpenUSBDevice(UInt32 location);

OSStatus startServiceBrowse();
OSStatus startServiceResolve(CFNetServiceRef service, bool removed);
void stopServiceResolve();
void serviceResolved(CFNetServiceRef service, bool removed);
// The GUID of the TXT record, or the all-ones GUID (any initiator) when it names none; NULL
// when the record cannot be read. The caller releases it.
CFStringRef copyInitiatorGUIDFromTxtRecord(CFDataRef txtRecord);
OSStatus connectTCPIPDevice(CFStringRef address, CFNumberRef port, CFStringRef guid);

// Ends the browse and any resolve (the module is being unloaded).
void StopDebugOpenPath();

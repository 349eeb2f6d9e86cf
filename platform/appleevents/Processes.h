// Process Manager: serial numbers of running programs ({0, process ID}), the front process,
// and the walk over the programs that own a signature on the session bus.
#pragma once

#include "appleevents/AEDataModel.h"
#include "files/Files.h"
#include "toolbox/Processes.h"

typedef ProcessSerialNumber* ProcessSerialNumberPtr;

struct ProcessInfoRec {
    UInt32 processInfoLength;
    StringPtr processName;
    ProcessSerialNumber processNumber;
    UInt32 processType;
    OSType processSignature;
    UInt32 processMode;
    Ptr processLocation;
    UInt32 processSize;
    UInt32 processFreeMem;
    ProcessSerialNumber processLauncher;
    UInt32 processLaunchDate;
    UInt32 processActiveTime;
    FSSpecPtr processAppSpec;
};
typedef ProcessInfoRec* ProcessInfoRecPtr;

// GetCurrentProcess (toolbox/Processes.h): {0, this process's ID}.
// The current process while its application is active (the user-interface layer says so),
// else the program that last said on the bus it became active; -600 when none is known.
OSErr GetFrontProcess(ProcessSerialNumber* PSN);
OSErr SameProcess(const ProcessSerialNumber* PSN1, const ProcessSerialNumber* PSN2, Boolean* result);
// From kNoProcess, every program that owns a signature; -600 after the last.
OSErr GetNextProcess(ProcessSerialNumber* PSN);
// Type (what the registry of installed programs says, 'APPL' by default), signature and, when
// asked for, the name (at most 31 bytes) and the bundle's FSSpec; the other fields are zero.
OSErr GetProcessInformation(const ProcessSerialNumber* PSN, ProcessInfoRec* info);

// Launch parameters, as an Apple event coerces to 'appa': the length of the event's wire form,
// then that many bytes of it.
struct AppParameters {
    UInt32 messageLength;
};
typedef AppParameters* AppParametersPtr;

enum : UInt16 { extendedBlock = 0x4C43 };
enum : UInt32 { extendedBlockLen = 40 };
enum : UInt16 {
    launchContinue = 0x4000,
    launchNoFileFlags = 0x0800,
    launchUseMinimum = 0x0400,
    launchDontSwitch = 0x0200,
    launchInhibitDaemon = 0x0080,
};

struct LaunchParamBlockRec {
    UInt32 reserved1;
    UInt16 reserved2;
    UInt16 launchBlockID;
    UInt32 launchEPBLength;
    UInt16 launchFileFlags;
    UInt16 launchControlFlags;
    FSSpecPtr launchAppSpec;
    ProcessSerialNumber launchProcessSN;
    UInt32 launchPreferredSize;
    UInt32 launchMinimumSize;
    UInt32 launchAvailableSize;
    AppParametersPtr launchAppParameters;
};
typedef LaunchParamBlockRec* LaunchPBPtr;

// Starts the program of the bundle launchAppSpec names (detached, in a session of its own),
// handing it the launch parameters' event as its first event in place of 'oapp'; a program of
// that signature that runs already is activated and sent the event instead. -43 when the
// bundle is missing, -50 for malformed parameters; launchProcessSN receives the program.
OSErr LaunchApplication(LaunchPBPtr LaunchParams);

// Asks the program to come to the front: its user-interface layer answers (the windowing system
// may refuse, which is no error). -600 when no such program runs.
OSErr SetFrontProcess(const ProcessSerialNumber* PSN);

namespace vardo {
// The user-interface layer tells whether this process's application is active; becoming active
// is announced on the bus, so the other programs' GetFrontProcess answers this one.
void SetApplicationActive(bool active);
// The user-interface layer's answer to activation requests (SetFrontProcess, or a launch of this
// running program): raise the windows. Runs on the main thread; without a hook, nothing happens.
void SetActivationHook(void (*hook)());
}

// Process Manager: serial numbers of running programs ({0, process ID}), the front process,
// and the walk over the programs that own a signature on the session bus.
#pragma once

#include "appleevents/AEDataModel.h"
#include "files/Files.h"

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};
typedef ProcessSerialNumber* ProcessSerialNumberPtr;

enum : UInt32 { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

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

OSErr GetCurrentProcess(ProcessSerialNumber* PSN);
// The current process while its application is active (the user-interface layer says so),
// else the program that last said on the bus it became active; -600 when none is known.
OSErr GetFrontProcess(ProcessSerialNumber* PSN);
OSErr SameProcess(const ProcessSerialNumber* PSN1, const ProcessSerialNumber* PSN2, Boolean* result);
// From kNoProcess, every program that owns a signature; -600 after the last.
OSErr GetNextProcess(ProcessSerialNumber* PSN);
// Type ('APPL', or what the registry says) and signature; the other fields are zero.
OSErr GetProcessInformation(const ProcessSerialNumber* PSN, ProcessInfoRec* info);

namespace vardo {
// The user-interface layer tells whether this process's application is active.
void SetApplicationActive(bool active);
}

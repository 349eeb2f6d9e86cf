// Scope tracers of the device module's callbacks: one object per callback call, made on entry,
// holding the callback's name and where its result will be. They write nothing: they mark the
// scope for a debugger or a profiler and cost nothing otherwise.
#pragma once

#include "toolbox/MacTypes.h"

class CBaseFunctionTracer {
public:
    CBaseFunctionTracer(const char* name, OSErr* result) : fName(name), fResult(result) {}
    virtual ~CBaseFunctionTracer() = default;
    CBaseFunctionTracer(const CBaseFunctionTracer&) = delete;
    CBaseFunctionTracer& operator=(const CBaseFunctionTracer&) = delete;

    const char* Name() const { return fName; }
    // The callback's result as it stands (0 when the tracer was given nowhere to look).
    OSErr Result() const { return fResult ? *fResult : OSErr(0); }

private:
    const char* fName;
    OSErr* fResult;
};

#define SKYHOOK_TRACER(Class, Callback)                                                                  \
    class Class final : public CBaseFunctionTracer {                                                    \
    public:                                                                                              \
        explicit Class(OSErr* result) : CBaseFunctionTracer(Callback, result) {}                        \
    };

SKYHOOK_TRACER(COpenTCPIPDeviceTracer, "_ICD_OpenTCPIPDevice")
SKYHOOK_TRACER(CCloseDeviceTracer, "_ICD_CloseDevice")
SKYHOOK_TRACER(CGetObjectInfoTracer, "_ICD_GetObjectInfo")
SKYHOOK_TRACER(CCleanupTracer, "_ICD_Cleanup")
SKYHOOK_TRACER(CGetPropertyDataTracer, "_ICD_GetPropertyData")
SKYHOOK_TRACER(CSetPropertyDataTracer, "_ICD_SetPropertyData")
SKYHOOK_TRACER(CReadFileDataTracer, "_ICD_ReadFileData")
SKYHOOK_TRACER(CWriteFileDataTracer, "_ICD_WriteFileData")
SKYHOOK_TRACER(CSendMessageTracer, "_ICD_SendMessage")
SKYHOOK_TRACER(CAddPropertiesToCFDictionaryTracer, "_ICD_AddPropertiesToCFDictionary")

#undef SKYHOOK_TRACER

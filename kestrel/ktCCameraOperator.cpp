#include "kestrel/ktCCameraOperator.h"

#include "kestrel/CTreeInfoCache.h"
#include "kestrel/KTLPTPTransport.h"
#include "kestrel/KTPTPDataset.h"
#include "kestrel/ktCEventCallbackMngr.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr UInt32 kResponseBufferSize = 1048616;  // 1 MiB of data and the block's header

PTP_VENDOR_DATA_IN Request(UInt16 code, UInt32 phase, std::initializer_list<UInt32> params = {})
{
    PTP_VENDOR_DATA_IN r {};
    r.OpCode = code;
    r.DataPhase = phase;
    for (UInt32 p : params)
        r.Params[r.NumParams++] = p;
    return r;
}

typedef OSErr (*UnloadProc)(ICAUnloadDeviceModulePB*, ICACompletion);

// Looked up once, by name, in the Image Capture bundle.
OSErr UnloadDeviceModule(ICAUnloadDeviceModulePB* pb)
{
    static UnloadProc proc = [] {
        CFStringRef id = CFStringCreateWithCString(nullptr, "com.apple.ImageCapture", kCFStringEncodingASCII);
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
        CFRelease(id);
        if (!bundle) {
            printf("icaBundleRef = NULL\n");
            return UnloadProc(nullptr);
        }
        CFStringRef name = CFStringCreateWithCString(nullptr, "ICAUnloadDeviceModule", kCFStringEncodingASCII);
        auto found = reinterpret_cast<UnloadProc>(CFBundleGetFunctionPointerForName(bundle, name));
        CFRelease(name);
        return found;
    }();
    if (!proc) {
        printf("proc = NULL\n");
        fflush(stdout);
        return -50;
    }
    OSErr err = proc(pb, nullptr);
    printf("err = %d\n", int(err));
    fflush(stdout);
    return err;
}

std::string DeviceModulePath(CFDictionaryRef dict)
{
    char buffer[1024] = {};
    CFTypeRef value = CFDictionaryGetValue(dict, kICADeviceModulePathKey);
    if (value && CFGetTypeID(value) == CFStringGetTypeID())
        CFStringGetCString(CFStringRef(value), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

} // namespace

ktCCameraOperator::ktCCameraOperator() = default;

ktCCameraOperator::~ktCCameraOperator() = default;

UInt32 ktCCameraOperator::LockDevice()
{
    return fLock ? fLock->Lock_ECtrl(0) : kKTErrNotReady;
}

UInt32 ktCCameraOperator::UnlockDevice()
{
    return fLock ? fLock->UnLock_ECtrl() : kKTErrNotReady;
}

UInt32 ktCCameraOperator::PTP4ReadData(UInt32* size, UInt8* buffer, const PTP_VENDOR_DATA_IN* request,
    PTP_VENDOR_DATA_OUT* response, bool lock)
{
    if (!size || !request)
        return kKTErrBadArgument;
    if (fResponse.empty())
        return kKTErrNotReady;
    if (Refuses(request->OpCode))
        return kKTErrOperationNotSupported;
    if (lock) {
        if (UInt32 err = LockDevice())
            return err;
    }
    UInt32 answer = 0;
    bool ran = false;
    auto* block = reinterpret_cast<PTP_VENDOR_DATA_OUT*>(fResponse.data());
    if (!fKept || memcmp(fSavedRequest, request, sizeof fSavedRequest) != 0) {
        fKept = false;
        std::fill(fResponse.begin(), fResponse.end(), 0);
        if (response)
            block->NumParams = response->NumParams;
        UInt32 delivered = 0;
        UInt32 r = KTLSendPTPCommand(Device(), request, 0, block, UInt32(fResponse.size()), &delivered);
        if (r != 0)
            answer = KTCameraError(r);
        else {
            fKept = true;
            fKeptLength = delivered;
            ran = true;
        }
    }
    if (answer == 0) {
        if (buffer && *size >= fKeptLength) {
            *size = fKeptLength;
            memcpy(buffer, block->Data, fKeptLength);
            if (response)
                memcpy(response, block, 39);
            fKept = false;
        } else if (ran) {
            memcpy(fSavedRequest, request, sizeof fSavedRequest);
            *size = fKeptLength;
            answer = kKTErrBufferTooSmall;
        } else {
            fKept = false;
            answer = kKTErrNotReady;
        }
    }
    if (lock)
        UnlockDevice();
    return answer;
}

UInt32 ktCCameraOperator::PTP4NoReadAndWriteData(const PTP_VENDOR_DATA_IN* request, UInt32 dataSize,
    PTP_VENDOR_DATA_OUT* response, bool lock)
{
    PTP_VENDOR_DATA_OUT local {};
    if (!response)
        response = &local;
    if (lock) {
        if (UInt32 err = LockDevice())
            return err;
    }
    UInt32 delivered = 0;
    UInt32 r = ExecuteOperation(request, dataSize, response, 39, &delivered);
    if (lock)
        UnlockDevice();
    return r;
}

ktCCameraOperatorForICA::~ktCCameraOperatorForICA()
{
    EndCameraOP();
}

UInt32 ktCCameraOperatorForICA::InitCameraOP(const ktDeviceInfoTable* record, ktCEnumDeviceAndMngr* manager)
{
    if (!fRecord) {
        fRecord.reset(new (std::nothrow) ktDeviceInfoTable);
        if (!fRecord) {
            EndCameraOP();
            return kKTErrNoMemory;
        }
    }
    memcpy(fRecord.get(), record, sizeof *record);
    if (!fManager)
        fManager = manager;
    if (!fDeviceObject)
        fDeviceObject = record->deviceObject;
    if (!fEvents) {
        fEvents.reset(new (std::nothrow) ktCEventCallbackMngrForICA);
        if (!fEvents) {
            EndCameraOP();
            return kKTErrNoMemory;
        }
        fEvents->InitEventCallBack(this);
    }
    return 0;
}

void ktCCameraOperatorForICA::EndCameraOP()
{
    DisconnectCamera();
    fDeviceInfo.clear();
    fHasDeviceInfo = false;
    fEvents.reset();
    fManager = nullptr;
    fRecord.reset();
}

UInt32 ktCCameraOperatorForICA::ConnectCamera()
{
    if (!fManager)
        return kKTErrNotReady;
    if (fConnected)
        return 0;
    fConnectedDevice = fDeviceObject;
    if (!fLockKey)
        fLockKey = SInt32(fDeviceObject);
    UInt32 err = 0;
    if (!fRecord || !fEvents || !fLockKey)
        err = kKTErrNotReady;
    if (!err && !fLock) {
        fLock.reset(new (std::nothrow) ktExclusiveCtrl);
        if (!fLock)
            err = kKTErrNoMemory;
    }
    // A lock that could not be made would leave every later transaction waiting for nothing.
    if (!err)
        err = fLock->Start_ECtrl(fLockKey);
    if (!err && fResponse.empty()) {
        try {
            fResponse.assign(kResponseBufferSize, 0);
        } catch (const std::bad_alloc&) {
            err = kKTErrNoMemory;
        }
    }
    fKept = false;
    // The events start with the transactions they need already possible.
    fConnected = true;
    if (!err)
        err = fEvents->StartEventCallBack();
    if (!err && !fCache) {
        fCache.reset(new (std::nothrow) CTreeInfoCache(this));
        if (!fCache)
            err = kKTErrNoMemory;
    }
    if (err) {
        DisconnectCamera();
        return err;
    }
    return 0;
}

UInt32 ktCCameraOperatorForICA::DisconnectCamera()
{
    if (!fConnected)
        return 0;
    if (fCache) {
        fCache->EndCache();
        fCache.reset();
    }
    if (fEvents) {
        if (UInt32 err = fEvents->StopEventCallBack())
            return err;
    }
    fResponse.clear();
    fResponse.shrink_to_fit();
    fKept = false;
    fLock.reset();
    fLockKey = 0;
    fConnected = false;
    fConnectedDevice = 0;
    return 0;
}

UInt32 ktCCameraOperatorForICA::GetDeviceInfo(UInt32* size, UInt8* buffer)
{
    if (fHasDeviceInfo) {
        if (!size)
            return kKTErrBadArgument;
        UInt32 need = UInt32(fDeviceInfo.size());
        if (buffer && *size >= need) {
            memcpy(buffer, fDeviceInfo.data(), need);
            *size = need;
            return 0;
        }
        *size = need;
        return kKTErrBufferTooSmall;
    }
    bool connectedHere = false;
    if (!fConnected) {
        if (UInt32 err = ConnectCamera())
            return err;
        connectedHere = true;
    }
    UInt32 err = PTPGetDeviceInfo(size, buffer);
    if (connectedHere)
        DisconnectCamera();
    return err;
}

UInt32 ktCCameraOperatorForICA::PTPGetDeviceInfo(UInt32* size, UInt8* buffer)
{
    PTP_VENDOR_DATA_IN request = Request(0x1001, kPTPDataIn);
    UInt32 err = PTP4ReadData(size, buffer, &request, nullptr, true);
    if (err == 0) {
        try {
            fDeviceInfo.assign(buffer, buffer + *size);
        } catch (const std::bad_alloc&) {
            return kKTErrNoMemory;
        }
        fHasDeviceInfo = true;
    }
    return err;
}

bool ktCCameraOperatorForICA::Refuses(UInt16 code) const
{
    // DeviceInfo itself is always asked for.
    return fHasDeviceInfo && code != 0x1001 && !SupportedOperation(code);
}

bool ktCCameraOperatorForICA::SupportedOperation(UInt16 code) const
{
    if (!fHasDeviceInfo)
        return false;
    PTPDeviceInfo di {};
    if (ptp_unpack_DI(fDeviceInfo.data(), UInt32(fDeviceInfo.size()), &di) != 0)
        return false;
    bool found = false;
    for (UInt32 i = 0; i < di.OperationsSupported_len && di.OperationsSupported; ++i)
        found = found || di.OperationsSupported[i] == code;
    ptp_free_DI(&di);
    return found;
}

UInt32 ktCCameraOperatorForICA::ExecuteOperation(const PTP_VENDOR_DATA_IN* request, UInt32 requestSize,
    PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* dataSize)
{
    if (!fConnected || !fConnectedDevice)
        return kKTErrNotReady;
    if (!request)
        return kKTErrBadArgument;
    if (fHasDeviceInfo && !SupportedOperation(request->OpCode))
        return kKTErrOperationNotSupported;
    UInt32 r = KTLSendPTPCommand(fConnectedDevice, request, requestSize, response, responseSize, dataSize);
    return r ? KTCameraError(r) : 0;
}

UInt32 ktCCameraOperatorForICA::DisconnectCameraStrictly()
{
    CFDictionaryRef dict = nullptr;
    ICACopyObjectPropertyDictionaryPB pb {};
    pb.object = fDeviceObject;
    pb.theDict = &dict;
    if (ICACopyObjectPropertyDictionary(&pb, nullptr) != 0 || !dict)
        return kKTErrNotSupported;
    std::string path = DeviceModulePath(dict);
    CFRelease(dict);
    // The system's USB module serves every USB camera: it is never unloaded for one of them.
    static const std::string kUSBModule = "PTPCamera.app";
    if (path.empty() || (path.size() >= kUSBModule.size() &&
                            path.compare(path.size() - kUSBModule.size(), kUSBModule.size(), kUSBModule) == 0))
        return kKTErrNotSupported;
    ICAUnloadDeviceModulePB unload {};
    unload.deviceObject = fDeviceObject;
    return UnloadDeviceModule(&unload) == 0 ? UInt32(0) : UInt32(kKTErrCheck);
}

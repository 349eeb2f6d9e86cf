/*
 * Finds the attached cameras and turns a chosen one into a camera object. Listing walks the
 * children of Image Capture's device list, keeps those that pass the type and "ifil" tests, reads
 * model, name and version over PTP, and hands the records out behind a count. The caller brings
 * one record back to create a camera, which is initialised first and then filed in a process-wide
 * table. That table owns the cameras, and since entries are not removed, a handle stays good once
 * given.
 */
#include "kestrel/ktCEnumDeviceAndMngr.h"

#include "kestrel/KTLPTPTransport.h"
#include "kestrel/KTPTPDataset.h"
#include "kestrel/ktCCameraOperator.h"

#include "corefoundation/CFString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// Guards the table, not the cameras in it: KTCameraOf returns a pointer that is used after the
// lock is gone.
std::mutex gCamerasMutex;
std::vector<std::unique_ptr<ktCCameraOperator>> gCameras;  // ended at exit

// A NULL dictionary, a missing key or a value that is not a string gives an empty string, which
// then fails the maker test in GetDeviceList.
std::string IfilOf(CFDictionaryRef dict)
{
    char buffer[256] = {};
    if (dict) {
        CFStringRef key = CFStringCreateWithCString(nullptr, "ifil", kCFStringEncodingASCII);
        // A Get call lends the value without a reference, so it is not released here and is valid
        // only while the dictionary lives.
        CFTypeRef value = CFDictionaryGetValue(dict, key);
        CFRelease(key);
        if (value && CFGetTypeID(value) == CFStringGetTypeID())
            CFStringGetCString(CFStringRef(value), buffer, sizeof buffer, kCFStringEncodingASCII);
    }
    return buffer;
}

} // namespace

// Takes ownership; the caller must not delete the camera afterwards.
KTHandle KTRegisterCamera(ktCCameraOperator* camera)
{
    std::lock_guard<std::mutex> lock(gCamerasMutex);
    gCameras.emplace_back(camera);
    // The size after the append is the index plus one, so the first camera gets handle 1.
    return KTHandle(gCameras.size());
}

ktCCameraOperator* KTCameraOf(KTHandle handle)
{
    std::lock_guard<std::mutex> lock(gCamerasMutex);
    if (handle == 0 || handle > gCameras.size())
        return nullptr;
    // Growth of the vector moves the unique_ptrs but not the cameras, so pointers handed out
    // earlier stay valid.
    return gCameras[handle - 1].get();
}

// The notification loop calls this and KTCameraOf afresh each round, leaving the mutex free while
// a client callback runs; held across it, a callback that creates a camera would deadlock.
KTHandle KTCameraCount()
{
    std::lock_guard<std::mutex> lock(gCamerasMutex);
    return KTHandle(gCameras.size());
}

// Only the first two pieces count: "1-10.3" gives 256 + 10 = 0x010A. Text without a dash gives
// 0x100, and a dash with fewer than two pieces, as in "3-", gives 0.
UInt16 KTVersionWord(const char* version)
{
    if (!version || !*version || !strchr(version, '-'))
        return 0x100;
    std::string text(version);
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs one step past the last character so that the final piece is stored too.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '.') {
            if (i > start)
                pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() < 2)
        return 0;
    unsigned long first = strtoul(pieces[0].c_str(), nullptr, 0);
    unsigned long second = strtoul(pieces[1].c_str(), nullptr, 0);
    return UInt16(first * 256 + second);
}

std::vector<ICAObject> ktCEnumDeviceAndMngrForICA::rescanForDevices()
{
    std::vector<ICAObject> devices;
    ICAGetDeviceListPB listPB {};
    if (ICAGetDeviceList(&listPB, nullptr) != 0 || listPB.object == 0)
        return devices;
    ICAGetChildCountPB countPB {};
    countPB.object = listPB.object;
    if (ICAGetChildCount(&countPB, nullptr) != 0)
        return devices;
    // The limit counts devices collected, so a child that cannot be read does not use up a place.
    for (UInt32 i = 0; i < countPB.count && devices.size() < kKTMaxDevices; ++i) {
        ICAGetNthChildPB childPB {};
        childPB.parentObject = listPB.object;
        childPB.index = i;
        if (ICAGetNthChild(&childPB, nullptr) == 0 && childPB.childObject)
            devices.push_back(childPB.childObject);
    }
    return devices;
}

// Expects a zeroed record: when the DeviceInfo cannot be read, name and version stay as they came
// and the camera is still listed.
void ktCEnumDeviceAndMngrForICA::SetDeviceInfoTable4PTP_ICA(ICAObject device, ktDeviceInfoTable* record)
{
    record->constant1 = 1;
    record->constant2 = 2;
    record->constant3 = 3;
    record->deviceObject = device;

    UInt8 value[4] = {};
    UInt16 response = 0;
    UInt32 delivered = 0, param1 = 0;
    if (ptplib_GetDevicePropValue(device, 0xD049, value, sizeof value, &response, &delivered, &param1)
        && response == 0x2001 && delivered >= 4)
        record->modelID = UInt32(value[0]) | UInt32(value[1]) << 8 | UInt32(value[2]) << 16 | UInt32(value[3]) << 24;
    else
        record->modelID = 0;

    std::vector<UInt8> info(64 * 1024);
    if (!ptplib_GetDeviceInfo(device, info.data(), UInt32(info.size()), &response, &delivered) || response != 0x2001)
        return;
    PTPDeviceInfo di {};
    if (ptp_unpack_DI(info.data(), delivered, &di) != 0)
        return;
    if (di.Model) {
        char model[32] = {};
        // Copying at most 31 characters into 32 zeroed bytes leaves a terminator even when the
        // model is longer.
        strncpy(model, di.Model, 31);
        cStr2TwoBytePStr(model, record->name, sizeof record->name);
    }
    record->version = KTVersionWord(di.DeviceVersion);
    // Frees the unpacked strings, so it must follow the last use of Model and DeviceVersion.
    ptp_free_DI(&di);
}

// *size is the room on entry and the need on return, whether or not the list fitted. With no
// cameras the need is 4, the count alone.
UInt32 ktCEnumDeviceAndMngrForICA::GetDeviceList(UInt32* size, UInt8* list)
{
    if (!size)
        return kKTErrBadArgument;
    std::vector<ICAObject> devices = rescanForDevices();
    std::vector<ktDeviceInfoTable> records;
    try {
        records.reserve(devices.size());
    } catch (const std::bad_alloc&) {
        return kKTErrNoMemory;
    }
    OSErr lastStatus = 0;
    for (ICAObject device : devices) {
        ICAGetObjectInfoPB infoPB {};
        infoPB.object = device;
        // Clearing the info on failure makes the type test below skip the device.
        if (ICAGetObjectInfo(&infoPB, nullptr) != 0)
            infoPB.objectInfo = {};
        if (infoPB.objectInfo.objectType != kICADevice || infoPB.objectInfo.objectSubtype != kICADeviceCamera) {
            printf("Devive is not camera\n");
            continue;
        }
        CFDictionaryRef dict = nullptr;
        ICACopyObjectPropertyDictionaryPB dictPB {};
        dictPB.object = device;
        dictPB.theDict = &dict;
        lastStatus = ICACopyObjectPropertyDictionary(&dictPB, nullptr);
        std::string ifil = IfilOf(lastStatus == 0 ? dict : nullptr);
        if (dict)
            CFRelease(dict);
        if (ifil.find("Vardo") == std::string::npos) {
            printf("Devive is not Vardo camera\n");
            continue;
        }
        ktDeviceInfoTable record {};
        SetDeviceInfoTable4PTP_ICA(device, &record);
        records.push_back(record);
    }
    fflush(stdout);
    UInt32 need = 4 + kKTDeviceRecordSize * UInt32(records.size());
    UInt32 answer;
    if (list && *size >= need) {
        UInt32 count = UInt32(records.size());
        memcpy(list, &count, 4);
        // An empty vector may have a NULL data pointer, which memcpy must not get even for zero
        // bytes.
        if (count)
            memcpy(list + 4, records.data(), kKTDeviceRecordSize * size_t(count));
        answer = lastStatus == 0 ? 0 : KTCameraError(UInt32(SInt32(lastStatus)));
    } else {
        answer = kKTErrBufferTooSmall;
    }
    *size = need;
    return answer;
}

UInt32 ktCEnumDeviceAndMngrForICA::CreateCameraObject(const ktDeviceInfoTable* record, KTHandle* handle)
{
    if (!record || !handle)
        return kKTErrBadArgument;
    std::unique_ptr<ktCCameraOperatorForICA> camera(new (std::nothrow) ktCCameraOperatorForICA);
    if (!camera)
        return kKTErrNoMemory;
    // Initialising before registering means a failure frees the camera here and no handle is used
    // up.
    if (UInt32 err = camera->InitCameraOP(record, this))
        return err;
    ktCCameraOperatorForICA* raw = camera.release();
    *handle = KTRegisterCamera(raw);
    raw->SetHandle(*handle);
    return 0;
}

// The camera's DPS storage-service scripts (CIPA DC-001 XML): the command record a parsed
// script fills, the parser of the camera's requests and replies, and the writers of the
// replies and progress reports this program uploads. The parser reads the script with libxml2
// (no DTD, no entity loading, no network, bounded by the bytes received) and then applies the
// service's rules to what it read; every failure gives kDPSResultFailed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kDPSResultOK = 0x10000000;
inline constexpr int32_t kDPSResultFailed = 0x10030000;
inline constexpr uint32_t kDPSMaxFileIDs = 3100;
// The largest script text read (bytes before the terminating NUL).
inline constexpr size_t kDPSMaxScript = 65490;
// The room of a written script: 1,024 characters and a NUL.
inline constexpr size_t kDPSWriteBuffer = 1025;
inline constexpr const char* kDPSNamespace = "http://www.cipa.jp/dps/schema/";

// Operation codes (`opeCode`).
enum : int32_t {
    kDPSOpNone = -1,
    kDPSOpDiscover = 0,
    kDPSOpConfigurePrintService = 1,
    kDPSOpGetCapability = 2,
    kDPSOpGetJobStatus = 3,
    kDPSOpGetDeviceStatus = 4,
    kDPSOpStartJob = 5,
    kDPSOpAbortJob = 6,
    kDPSOpContinueJob = 7,
    kDPSOpConfigureStorageService = 16,
    kDPSOpStartStorageJob = 17,
    kDPSOpNotifyStorageJobStatus = 18,
    kDPSOpAbortStorageJob = 19,
};

struct DPSConfigure {
    uint32_t usedParam;  // 1 dpsVersions, 2 vendorName, 4 vendorSpecificVersion, 8 productName, 16 serialNo
    uint32_t dpsVersion;  // major * 100 + tenths * 10
    char vendorName[65];
    char vendorSpecificVersion[65];
    char productName[65];
    char serialNo[65];
    int32_t printServiceAvailable;
};

struct DPSJobConfig {
    uint32_t totalNum;
    int32_t functionType;  // the number's four bytes in little-endian order
    char directory[260];
};

struct DPSStorageInfo {
    uint32_t usedParam;  // 32: fileID read
    uint32_t fileID[kDPSMaxFileIDs];  // each the number's four bytes in little-endian order
};

struct DPSStartStorageJob {
    uint32_t usedParam;  // 1 jobConfig, 2 totalImages, 4 functionType, 8 directory, 16 storageInfo opened, 32 read
    DPSJobConfig jobCfg;
    uint32_t fileNum;
    DPSStorageInfo storageInfo;
};

struct DPSNotifyStorageJobStatus {
    uint32_t usedParam;  // 1 total progress set, 2 progress set
    uint32_t totalMax;
    uint32_t totalNow;
    uint32_t max;
    uint32_t now;
};

struct DPSOpeData {
    int32_t type;
    int32_t OpResult;
    struct {
        DPSConfigure configure;
        DPSStartStorageJob startStorageJob;
        DPSNotifyStorageJobStatus notifyStorageJobStatus;
    } data;
};

struct DPSCommandScript {
    int32_t opeCode;
    int32_t inoutCode;  // 0 input (a request), 1 output (a reply)
    int32_t result;
    int32_t scriptType;
    char* script;
    DPSOpeData opeData;
    char* sendScriptObj;
    char* getScriptObj;
};

// Parses the first `length` bytes of cmd->script (less when a NUL comes first) into the
// record. Clears `opeData`, sets `opeCode` to -1 first; `inoutCode` keeps its value until the
// input or output tag is read. The result (also in cmd->result) is kDPSResultOK or
// kDPSResultFailed.
int32_t DPSS_Analyze(DPSCommandScript* cmd, size_t length);

// Append the reply for the operation, or the progress report of a record whose opeCode is 18,
// to cmd->script (a zero-filled buffer of kDPSWriteBuffer bytes). 1 when written, 0 when the
// text would not fit (the buffer then holds what it held).
int DPSS_CreateConfigureStorageServiceOut(DPSCommandScript* cmd);
int DPSS_CreateStartStorageJobOut(DPSCommandScript* cmd);
int DPSS_CreateAbortStorageJobOut(DPSCommandScript* cmd);
int DPSS_CreateNotifyStorageJobStatusIn(DPSCommandScript* cmd);

int dpssNotifyStorageJobStatus_clearData(DPSNotifyStorageJobStatus* status);
int dpssNotifyStorageJobStatus_setData_totalProgress(DPSNotifyStorageJobStatus* status, uint32_t now, uint32_t total);
int dpssNotifyStorageJobStatus_setData_progress(DPSNotifyStorageJobStatus* status, uint32_t now, uint32_t max);

// A file-ID or function-type word as the record holds it (the number's little-endian bytes)
// and back.
uint32_t DPSStoreWord(uint32_t value);
uint32_t DPSWordValue(uint32_t stored);

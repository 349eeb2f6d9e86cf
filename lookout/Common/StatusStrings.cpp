#include "lookout/Common/MyLog.h"

namespace {

struct StatusText {
    OSStatus status;
    const char* name;
    const char* comment;
};

// The codes the agent, the device module and the platform calls below them report.
constexpr StatusText kStatusTable[] = {
    {0, "noErr", "no error"},
    {-1, "qErr", "queue element not found during deletion"},
    {-35, "nsvErr", "no such volume"},
    {-36, "ioErr", "I/O error"},
    {-37, "bdNamErr", "bad file name"},
    {-39, "eofErr", "end of file"},
    {-43, "fnfErr", "file not found"},
    {-47, "fBsyErr", "file is busy"},
    {-48, "dupFNErr", "duplicate filename"},
    {-50, "paramErr", "error in user parameter list"},
    {-108, "memFullErr", "not enough room in heap zone"},
    {-120, "dirNFErr", "directory not found"},
    {-128, "userCanceledErr", "user cancelled"},
    {-600, "procNotFound", "no eligible process with specified descriptor"},
    {-609, "connectionInvalid", "connection is invalid"},
    {-1700, "errAECoercionFail", "bad parameter data or unable to coerce the data supplied"},
    {-1701, "errAEDescNotFound", "descriptor was not found"},
    {-1708, "errAEEventNotHandled", "the Apple event was not handled by any handler"},
    {-1712, "errAETimeout", "the Apple event timed out"},
    {-1728, "errAENoSuchObject", "no such object"},
    {-2019, "progressProcAborted", "the operation was stopped by the user"},
    {-9905, "kICAInvalidObjectErr", "invalid Image Capture object"},
    {-9910, "kICAIOErr", "Image Capture I/O error"},
    {-9911, "kICAParamErr", "Image Capture parameter error"},
    {-9912, "kICADeviceNotFoundErr", "device not found"},
    {-9913, "kICADeviceNotOpenErr", "device is not open"},
    {-72007, "kCFNetServicesErrorTimeout", "the network service did not answer in time"},
};

const StatusText* Find(OSStatus status) {
    for (const auto& s : kStatusTable)
        if (s.status == status)
            return &s;
    return nullptr;
}

} // namespace

const char* GetMacOSStatusErrorString(OSStatus status) {
    const StatusText* s = Find(status);
    return s ? s->name : "unknown status";
}

const char* GetMacOSStatusCommentString(OSStatus status) {
    const StatusText* s = Find(status);
    return s ? s->comment : "no description";
}

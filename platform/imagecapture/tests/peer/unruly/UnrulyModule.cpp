// A device module that misbehaves on request, for the host's refusals and its watchdog. It
// attaches one device at start; messages to the device choose the misbehaviour:
//   'hang'  never returns from the callback
//   'over'  reports a data size larger than the bytes it was sent
//   'pass'  answers a receiving pass-through with more data than the block's room
//   'many'  gives the device as many files as the message's first four bytes say
//   'slow'  makes describing the device's second file wait, past the host's callback limit,
//           until the file named by VARDO_UNRULY_RELEASE exists; a later description then
//           leaves "<that name>.again" behind (the host called the lost module again)
// and every file-data read claims more bytes than the buffer holds. Anything else answers 0.
#include "imagecapture/ICADeviceModule.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

UInt32 gFiles = 0;
bool gSlow = false;
bool gReleased = false;

OSErr OpenUSB(UInt32 location, ICDObjectInfo* record)
{
    record->objectType = kICADevice;
    record->objectSubtype = kICADeviceCamera;
    record->flags = 1;
    strcpy(record->name, "Unruly Camera");
    record->uniqueID = location;
    return 0;
}

OSErr GetObjectInfo(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* info)
{
    const char* release = getenv("VARDO_UNRULY_RELEASE");
    if (gReleased && release) {
        std::string again = std::string(release) + ".again";
        if (FILE* f = fopen(again.c_str(), "w"))
            fclose(f);
    }
    // Reading the parent is what a real module does: the host must keep it alive.
    if (!parent || parent->uniqueID != 1)
        return -50;
    if (gSlow && index == 1 && release) {
        while (access(release, F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gReleased = true;
    }
    if (index >= gFiles)
        return kICAIndexOutOfRangeErr;
    info->objectType = kICAFile;
    info->dataSize = 1;
    snprintf(info->name, sizeof info->name, "F%07u.JPG", unsigned(index));
    return 0;
}

OSErr Close(ICDObjectInfo*) { return 0; }

OSErr SendMessage(const ICDObjectInfo*, ICAObjectSendMessagePB* pb, ICDCompletion)
{
    switch (pb->message.messageType) {
    case 'hang':
        for (;;)
            poll(nullptr, 0, -1);
    case 'many':
        if (pb->message.dataPtr && pb->message.dataSize >= 4)
            memcpy(&gFiles, pb->message.dataPtr, 4);
        return 0;
    case 'slow':
        gSlow = true;
        gFiles = 4;
        return 0;
    case 'over':
        pb->message.dataSize += 100;
        return 0;
    case 'pass': {
        auto* block = static_cast<ICAPTPPassThroughPB*>(pb->message.dataPtr);
        block->resultCode = 0x2001;
        block->dataSize = pb->message.dataSize - kICAPTPPassThroughHeaderSize + 1000;
        return 0;
    }
    default:
        return 0;
    }
}

OSErr ReadFileData(const ICDObjectInfo*, UInt32, Ptr buffer, UInt32, UInt32* length)
{
    memset(buffer, 0xAB, *length);
    *length += 16;
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ICDModuleMain(int argc, const char* argv[])
{
    gICDCallbackFunctions.f_ICD_OpenUSBDevice = &OpenUSB;
    gICDCallbackFunctions.f_ICD_CloseDevice = &Close;
    gICDCallbackFunctions.f_ICD_SendMessage = &SendMessage;
    gICDCallbackFunctions.f_ICD_ReadFileData = &ReadFileData;
    gICDCallbackFunctions.f_ICD_GetObjectInfo = &GetObjectInfo;
    ICDDeviceAttached(1);
    return ICD_main(argc, argv);
}

// A device module that misbehaves on request, for the host's refusals and its watchdog. It
// attaches one device at start; messages to the device choose the misbehaviour:
//   'hang'  never returns from the callback
//   'over'  reports a data size larger than the bytes it was sent
//   'pass'  answers a receiving pass-through with more data than the block's room
// and every file-data read claims more bytes than the buffer holds. Anything else answers 0.
#include "imagecapture/ICADeviceModule.h"

#include <cstring>
#include <poll.h>

namespace {

OSErr OpenUSB(UInt32 location, ICDObjectInfo* record)
{
    record->objectType = kICADevice;
    record->objectSubtype = kICADeviceCamera;
    strcpy(record->name, "Unruly Camera");
    record->uniqueID = location;
    return 0;
}

OSErr Close(ICDObjectInfo*) { return 0; }

OSErr SendMessage(const ICDObjectInfo*, ICAObjectSendMessagePB* pb, ICDCompletion)
{
    switch (pb->message.messageType) {
    case 'hang':
        for (;;)
            poll(nullptr, 0, -1);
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
    ICDDeviceAttached(1);
    return ICD_main(argc, argv);
}

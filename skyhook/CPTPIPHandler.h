// One open wireless camera: its PTP/IP session, the PTP operations the module runs itself, what
// the camera said of itself, its object tree, its event ring, and the answers to the messages
// that clients send through the device host.
#pragma once

#include "skyhook/CPTPIPSessionHandler.h"

#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/ptpmodule/BlockRead.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CPTPIPHandler;

// What the module keeps for every object it has described.
struct PrivateInfo {
    enum Kind : UInt16 { kDevice = 0, kStorage = 1, kFolder = 2, kFile = 3 };
    ICDObjectInfo* record = nullptr;
    UInt32 objectHandle = 0;
    UInt16 kind = kDevice;
    UInt16 objFmtCode = 0;
    CPTPIPHandler* handler = nullptr;
    UInt32 storageID = 0;
    std::vector<UInt32> children;
    UInt32 parentObject = 0;
    UInt32 fileSize = 0;
    UInt32 thumbnailSize = 0;
    UInt32 width = 0;
    UInt32 height = 0;
    UInt16 associationType = 0;
    UInt16 protectionStatus = 0;
    std::string fileName;
    std::string captureDate;
};

inline constexpr UInt32 kCapPartialObject = 1;
inline constexpr UInt32 kCapDeleteObject = 2;
inline constexpr UInt32 kCapInitiateCapture = 4;
inline constexpr UInt32 kCapDateTime = 8;

class CPTPIPHandler {
public:
    CPTPIPHandler(const char* address, SInt32 port, CFStringRef initiatorGUID);
    virtual ~CPTPIPHandler();
    CPTPIPHandler(const CPTPIPHandler&) = delete;
    CPTPIPHandler& operator=(const CPTPIPHandler&) = delete;

    bool opened() const { return m_opened; }
    // Why the connection could not be made: -9901 when the camera refused it (InitFail),
    // -9900 when it could not be reached or did not answer in time.
    OSErr openError() const;
    CPTPIPSessionHandler* session() const { return m_session.get(); }
    // From any thread: ends the session on the thread that serves this camera.
    void RequestShutdown();

    // Operations the module runs itself.
    OSErr GetDeviceInfo();
    OSErr OpenSession();
    OSErr CloseSession();
    // A client has gone: the read in blocks it left open ends with its last block, or, when the
    // camera will not end it so, with a new session on the same connection. A client that left
    // nothing open changes nothing.
    OSErr ClientGone(UInt32 client);
    OSErr GetStorageIDs();
    OSErr GetObjectHandles(UInt32 storageID, UInt32 format, UInt32 parent, PrivateInfo* target);
    OSErr GetObjectInfo(UInt32 handle, PrivateInfo* info);
    // The camera's thumbnail of the object, at most capacity bytes, held as it arrives.
    OSErr GetThumb(UInt32 handle, std::vector<UInt8>* thumbnail, UInt32 capacity);
    OSErr DeleteObject(UInt32 handle);
    OSErr InitiateCapture();
    OSErr GetDevicePropValue(UInt16 code, void* buffer, UInt32 capacity, UInt32* received);
    OSErr SetDevicePropValue(UInt16 code, const void* data, UInt32 length);
    OSErr GetPartialObject(UInt32 handle, UInt32 offset, UInt32 length, UInt8* buffer, UInt32* received);
    // A range of an object through the whole-object cache.
    OSErr ReadWholeObject(const PrivateInfo& info, UInt32 offset, UInt32 length, UInt8* buffer, UInt32* received);

    OSErr UpdateDeviceProperties();
    OSErr SendMessage(const ICDObjectInfo* object, ICAObjectSendMessagePB* pb);
    OSErr RefreshCameraContents();

    // Events.
    void HandleEventPacket(const UInt8* packet, UInt32 length);
    OSErr handleEventCommon(const UInt8 container[24], ICAObject object);

    // The object tree.
    OSErr DescribeChild(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* newInfo);
    OSErr Cleanup(ICDObjectInfo* record);
    OSErr ReadFileData(const ICDObjectInfo* record, UInt32 dataType, UInt8* buffer, UInt32 offset, UInt32* length);
    OSErr AddProperties(const ICDObjectInfo* record, CFMutableDictionaryRef dict);

    std::string m_key;
    ICDObjectInfo* m_deviceRecord = nullptr;
    UInt32 m_capabilityFlags = 0;
    std::string m_modelName;
    std::vector<UInt32> mStorages;
    std::map<UInt32, PrivateInfo*> m_mapOfFileHandles;
    std::string m_address;
    SInt32 m_port = 0;
    std::string m_cameraGUID;

private:
    UInt32 NextTransaction();
    OSErr Get(UInt16 code, UInt32 transactionID, std::initializer_list<UInt32> params, void* buffer, UInt32 capacity,
        UInt32* received, PTPIPDataReport report = nullptr, PTPIPDataHandOver handOver = nullptr);
    // Into a buffer that grows with the data, up to the capacity.
    OSErr Get(UInt16 code, UInt32 transactionID, std::initializer_list<UInt32> params, std::vector<UInt8>* data,
        UInt32 capacity);
    // The whole object into the cache (kept when the camera answered OK); the camera's response.
    OSErr FillCache(const PrivateInfo& info, UInt16* response);
    OSErr PassThrough(ICAPTPPassThroughPB* block, UInt32 blockSize, UInt32 client);
    // The session is closed and a new one opened on the same connection.
    OSErr RestartSession();
    void ModeBookkeeping(const ICAPTPPassThroughPB* block);
    OSErr PTPEventGetData(ICAObjectSendMessagePB* pb);
    OSErr GetDateTime(ICAObjectSendMessagePB* pb);
    OSErr SetDevPropDateTime();
    OSErr GetVolumeThumbnail(UInt8* buffer, UInt32* length);
    OSErr GetImageThumbnail(const PrivateInfo& info, UInt8* buffer, UInt32* length);
    // 'ttif' and 'tjpg': the thumbnail as TIFF or JPEG data.
    OSErr GetExportedThumbnail(const PrivateInfo& info, OSType type, UInt8* buffer, UInt32* length);
    OSErr DrawThumbnail(const std::vector<UInt8>& source, UInt32* width, UInt32* height, std::vector<UInt8>* pixels);
    OSErr ThumbnailSource(const PrivateInfo& info, std::vector<UInt8>* source);
    void handleObjectAddedEvent(const UInt8 container[24]);
    void handleObjectRemovedEvent(const UInt8 container[24]);
    void handleStoreAddedEvent(const UInt8 container[24]);
    void handleStoreRemovedEvent(const UInt8 container[24]);
    static void EventPacket(const UInt8* packet, UInt32 length, void* context);

    // The command record.
    UInt16 m_result = 0x2000;
    UInt32 m_responseParams[5] = {};
    UInt32 m_responseCount = 0;
    UInt32 m_transactionID = 0;
    std::vector<UInt8> m_recDataBuf;

    // Property texts by code, present only when DeviceInfo lists the property.
    std::map<UInt16, std::string> m_propertyTexts;

    std::unique_ptr<CPTPIPSessionHandler> m_session;
    std::optional<UInt32> m_cachedHandle;
    std::vector<UInt8> m_cache;

    std::array<std::array<UInt8, 24>, 20> m_ring {};
    std::array<UInt32, 20> m_cookies {};
    UInt32 m_position = 0;
    vardo::imagecapture::BlockRead m_reads;
    bool m_opened = false;
    CFStringRef m_initiatorGUID = nullptr;
    // The run loop of the thread that serves this camera, and the source that shuts its
    // session down there.
    CFRunLoopRef m_runLoop = nullptr;
    CFRunLoopSourceRef m_shutdownSource = nullptr;
};

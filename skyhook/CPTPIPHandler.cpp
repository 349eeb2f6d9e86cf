/*
 * Serves one PTP/IP camera: turns the device host's requests (describe a child, read data, send a
 * message, list properties) into PTP transactions on a single session, and turns the camera's
 * event packets into host notifications. Get and the session's commands return an error of their
 * own and leave the camera's response code in m_result, so callers look at both. Nodes made by
 * DescribeChild are found again through m_mapOfFileHandles, on which the event handlers and
 * RefreshCameraContents depend. GetDeviceInfo must run before the capability flags mean anything,
 * and GetStorageIDs before the device's children can be described.
 */
#include "skyhook/CPTPIPHandler.h"

#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "toolbox/Endian.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace {

// A little-endian field of PTP data (the wire's order, whatever the host's) at an offset; 0 when
// the data end before the field does.
UInt16 Field16(const UInt8* data, size_t size, size_t at)
{
    ptp::Reader r(data, size);
    r.Seek(at);
    return r.U16();
}
UInt32 Field32(const UInt8* data, size_t size, size_t at)
{
    ptp::Reader r(data, size);
    r.Seek(at);
    return r.U32();
}
// An event container as the handler keeps it: 24 bytes.
constexpr size_t kContainerSize = 24;
// The most objects one listing may hold (4 MB of handles): a phone's camera folder holds tens
// of thousands; a camera that counts more is not served.
constexpr UInt32 kMaxObjectHandles = 1000000;
// A PTP array of 32-bit values (count, then the values), as many as the data hold.
std::vector<UInt32> ArrayU32(const UInt8* data, size_t size)
{
    ptp::Reader r(data, size);
    // The count first: what remains is measured after it.
    const UInt32 claimed = r.U32();
    // The camera's count is cut to the whole values present: a claim of 10 with 12 bytes left
    // gives 3. The reserve below therefore never allocates on the camera's word alone.
    UInt32 count = std::min<UInt32>(claimed, UInt32(r.remaining() / 4));
    std::vector<UInt32> values;
    values.reserve(count);
    for (UInt32 i = 0; i < count; ++i)
        values.push_back(r.U32());
    return values;
}

// The text must hold at least four characters, since no length is checked. They are read with the
// first one highest, so "eoba" gives the same number as a four-character constant on either byte
// order.
OSType TypeFromText(const char* t)
{
    return endian::ReadBE32(t);
}

// One device property shown to the host. The position in values is the number the camera reports,
// so the order of the texts is the mapping: for 0x5005 the value 2 gives "Automatic".
struct PropertyName {
    UInt16 code;
    const char* display;
    std::vector<const char*> values;  // empty: not an enumeration
};

// The table also acts as the filter for what is shown: GetDeviceInfo keeps a supported code only
// if it has a row here. A row without values is read as a PTP string, except 0x5001, which
// UpdateDeviceProperties treats on its own.
const std::vector<PropertyName>& Properties()
{
    static const std::vector<PropertyName> table = {
        {0x5001, "Battery Level", {}},
        {0x5003, "Image Size", {}},
        {0x5006, "RGB Gain", {}},
        {0x5005, "White Balance", {"Undefined", "Manual", "Automatic", "One-push Automatic", "Daylight",
                                      "Fluorescent", "Tungsten", "Flash"}},
        {0x500A, "Focus Mode", {"Undefined", "Manual", "Automatic", "Automatic Macro(close-up)"}},
        {0x500B, "Exposure Metering Mode", {"Undefined", "Average", "Center-weight-average", "Multi-spot", "Center-spot"}},
        {0x500C, "Flash Mode", {"Undefined", "Auto Flash", "Flash Off", "Fill Flash", "Red Eye Auto", "Red Eye Fill",
                                   "External Sync"}},
        {0x500E, "Exposure Program Mode", {"Undefined", "Manual", "Automatic", "Aperture Priority", "Shutter Priority",
                                              "Program Creative (greater depth of field)",
                                              "Program Action (faster shutter speed)", "Portrait"}},
        {0x5013, "Still Capture Mode", {"Undefined", "Normal", "Burst", "Timelapse"}},
        {0x5017, "Effect Mode", {"Undefined", "Standard (color)", "Black & White", "Sepia"}},
        {0x501C, "Focus Metering Mode", {"Undefined", "Center-spot", "Multi-spot"}},
    };
    return table;
}

// Storages and objects share one map, so a storage gets a key made from its ID with the low half
// filled: 0x00010001 becomes 0x0001FFFF. Code that looks up a storage must build its key the same
// way.
UInt32 KeyOf(const PrivateInfo& p)
{
    return p.kind == PrivateInfo::kStorage ? (p.storageID | 0xFFFF) : p.objectHandle;
}

OSType FileSubtype(UInt16 format)
{
    switch (format) {
    case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x3005: case 0x3006: case 0x300C:
        return kICAFileOther;
    case 0x3007: case 0x3008: case 0x3009:
        return kICAFileAudio;
    case 0x300A: case 0x300B: case 0x300D:
        return kICAFileMovie;
    default:
        // Formats with no case above count as images when these three bits are set. 0x3801 and the
        // vendor code 0xB801 both pass; 0xB101 masks to 0x3000 and becomes "other".
        return (format & 0x3800) == 0x3800 ? kICAFileImage : kICAFileOther;
    }
}

} // namespace

// Connects during construction. m_opened is set by the last statement, so a return on the way
// leaves a handler that is not open, and openError then tells which error to report. It must be
// made on the thread whose run loop is to carry out a requested shutdown.
CPTPIPHandler::CPTPIPHandler(const char* address, SInt32 port, CFStringRef initiatorGUID)
{
    if (!address || strlen(address) >= 256)
        return;
    m_address = address;
    m_port = port;
    if (initiatorGUID)
        m_initiatorGUID = CFStringRef(CFRetain(initiatorGUID));
    // Kept so that RequestShutdown can wake this very loop, whichever thread it is called from.
    m_runLoop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context {};
    context.info = this;
    // Runs from the run loop that the source was added to, so the session is shut down there and
    // not in the middle of the RequestShutdown call.
    context.perform = [](void* info) {
        auto* self = static_cast<CPTPIPHandler*>(info);
        if (self->m_session)
            self->m_session->ShutdownConnection();
    };
    m_shutdownSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    if (m_shutdownSource)
        CFRunLoopAddSource(m_runLoop, m_shutdownSource, kCFRunLoopCommonModes);
    m_session = std::make_unique<CPTPIPSessionHandler>(this, initiatorGUID);
    // The range is tested before the port is narrowed to 16 bits, where 65537 would turn into port
    // 1. The session object exists even when the port is refused, so openError can still ask it.
    if (port <= 0 || port > 0xFFFF || !m_session->EstablishConnection(address, UInt16(port))) {
        MyLog(CFSTR("CPTPIPHandler::OpenPTPIPInterface cannot open session"));
        return;
    }
    // The session holds a plain pointer to this handler as the callback's context, so the handler
    // must stay at one address while the session can deliver events.
    m_session->setEventPacketCallback(&EventPacket, this);
    const UInt8* g = m_session->responderGUID();
    // The text needs 37 bytes: 32 hex digits, 4 dashes and the terminating zero.
    char text[40];
    snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[0], g[1],
        g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    m_cameraGUID = text;
    // Scratch memory shared by several requests. Whatever is needed from one answer has to be
    // copied out before the next request that uses the buffer.
    m_recDataBuf.assign(64000, 0);
    m_opened = true;
}

CPTPIPHandler::~CPTPIPHandler()
{
    if (m_shutdownSource) {
        // Invalidating takes the source off the run loop, which holds a reference of its own. A
        // release alone would leave the loop with a source whose info points at a destroyed
        // handler.
        CFRunLoopSourceInvalidate(m_shutdownSource);
        CFRelease(m_shutdownSource);
    }
    if (m_session)
        m_session->ShutdownConnection();
    // The map does not own its nodes and nothing is deleted here: Cleanup deletes them, so the
    // host is expected to have cleaned up its records before the handler goes.
    if (!m_mapOfFileHandles.empty())
        MyLog(CFSTR("ERROR: CPTPIPHandler::~CPTPIPHandler: m_mapOfFileHandles is NOT empty."));
    if (m_initiatorGUID)
        CFRelease(m_initiatorGUID);
}

// Advances the number on each call, so it is called once per transaction. GetDeviceInfo and
// OpenSession pass 0 instead and leave the count alone.
UInt32 CPTPIPHandler::NextTransaction()
{
    m_transactionID = PTPIPNextTransactionID(m_transactionID);
    return m_transactionID;
}

OSErr CPTPIPHandler::openError() const
{
    return m_session && m_session->initFailed() ? OSErr(kICADeviceNotOpenErr) : OSErr(kICACommunicationErr);
}

// Only asks for the shutdown; the source's perform function does it later. Without a source the
// request has no effect.
void CPTPIPHandler::RequestShutdown()
{
    if (!m_shutdownSource)
        return;
    CFRunLoopSourceSignal(m_shutdownSource);
    // Signalling a source does not wake a sleeping run loop, so without this the shutdown would
    // wait for some other activity.
    CFRunLoopWakeUp(m_runLoop);
}

// Runs one transaction with the data going to a fixed buffer. A return of 0 says that the exchange
// worked, not that the camera agreed: the caller must also compare m_result with kPTPIPResponseOK.
OSErr CPTPIPHandler::Get(UInt16 code, UInt32 transactionID, std::initializer_list<UInt32> params, void* buffer,
    UInt32 capacity, UInt32* received, PTPIPDataReport report, PTPIPDataHandOver handOver)
{
    UInt32 dummy = 0;
    if (!received)
        received = &dummy;
    *received = 0;
    // Reset before the state test, so that a call refused for want of a connection cannot leave
    // the previous transaction's OK to be mistaken for its own.
    m_result = kPTPIPResponsePending;
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return kICACommunicationErr;
    // A PTP request carries at most five parameters; further ones in the list are dropped without
    // an error.
    UInt32 p[5] = {};
    UInt32 n = 0;
    for (UInt32 v : params)
        if (n < 5)
            p[n++] = v;
    return m_session->ProcessGetDataCmd(code, transactionID, n, p, buffer, capacity, received, &m_result,
        &m_responseCount, m_responseParams, report, handOver);
}

// Variant for answers whose size is not known beforehand: capacity is a limit on what is accepted,
// and the vector holds what arrived. It is cleared before the state test, so a refused call leaves
// it empty.
OSErr CPTPIPHandler::Get(UInt16 code, UInt32 transactionID, std::initializer_list<UInt32> params,
    std::vector<UInt8>* data, UInt32 capacity)
{
    data->clear();
    m_result = kPTPIPResponsePending;
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return kICACommunicationErr;
    UInt32 p[5] = {};
    UInt32 n = 0;
    for (UInt32 v : params)
        if (n < 5)
            p[n++] = v;
    return m_session->ProcessGetDataCmd(code, transactionID, n, p, data, capacity, &m_result, &m_responseCount,
        m_responseParams);
}

// Asks with transaction 0, as PTP allows this operation outside a session. It fills the capability
// flags that SendMessage, ReadFileData and AddProperties go by.
OSErr CPTPIPHandler::GetDeviceInfo()
{
    if (!m_session)
        return -1;
    std::vector<UInt8> info(64000);
    UInt32 received = 0;
    OSErr err = Get(0x1001, 0, {}, info.data(), UInt32(info.size()), &received);
    if (err != 0 || m_result != kPTPIPResponseOK)
        return kICACommunicationErr;
    // Every count and text is bounded by the bytes received.
    ptp::DeviceInfo di;
    if (!ptp::ReadDeviceInfo(std::span<const UInt8>(info.data(), received), &di))
        return kICACommunicationErr;
    // Members change from here on, after the answer has been parsed, so a failed request or
    // malformed data keep the earlier flags and texts. Both are emptied first, so a repeated call
    // leaves nothing from the last one.
    m_capabilityFlags = 0;
    for (UInt16 op : di.operationsSupported) {
        if (op == 0x100B)
            m_capabilityFlags |= kCapDeleteObject;
        if (op == 0x100E)
            m_capabilityFlags |= kCapInitiateCapture;
        if (op == 0x101B)
            m_capabilityFlags |= kCapPartialObject;
    }
    m_propertyTexts.clear();
    for (UInt16 prop : di.devicePropertiesSupported) {
        // The clock has no row in the property table: it shows up as a capability and is served
        // through the 'rclk' and 'sclk' messages.
        if (prop == 0x5011)
            m_capabilityFlags |= kCapDateTime;
        for (const auto& p : Properties())
            if (p.code == prop)
                m_propertyTexts[prop] = "";
    }
    m_modelName = di.model.substr(0, 63);
    return 0;
}

// Opens session 1 under transaction 0. Apart from a failed exchange, the one response treated as
// failure is 0x2019 (Device Busy); others return 0, such as 0x201E when a session is already open.
OSErr CPTPIPHandler::OpenSession()
{
    if (!m_session)
        return -1;
    OSErr err = Get(0x1002, 0, {1}, nullptr, 0, nullptr);
    if (err != 0)
        return err;
    if (m_result == 0x2019) {
        // A busy camera loses the whole connection, not just the attempt, so later requests fail
        // at their state test.
        m_session->ShutdownConnection();
        return kICACommunicationErr;
    }
    return 0;
}

OSErr CPTPIPHandler::CloseSession()
{
    // Done ahead of the state test, so the record of reads in progress is dropped even when the
    // connection has already gone and there is no session left to close.
    m_reads.Ended();
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return 0;
    OSErr err = Get(0x1003, NextTransaction(), {}, nullptr, 0, nullptr);
    return err == 0 && m_result == kPTPIPResponseOK ? 0 : OSErr(kICACommunicationErr);
}

// Renews the PTP session over the same connection. ClientGone falls back on it when an unfinished
// block read cannot be ended in the ordinary way. With no connection there is nothing to renew and
// the result is 0.
OSErr CPTPIPHandler::RestartSession()
{
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return 0;
    // Whatever the camera answers to the close, the session it opens next is a fresh one.
    CloseSession();
    m_transactionID = 0;  // a new session numbers its transactions from 1
    return OpenSession();
}

// Ends a block read that a vanished client left open, so that it does not stand in the way of the
// others. A client with nothing open costs no transaction.
OSErr CPTPIPHandler::ClientGone(UInt32 client)
{
    const auto open = m_reads.LeftOpenBy(client);
    if (!open || !m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return 0;
    UInt32 p[4];
    // The request that closes the read is worked out from the one left open. Its data go to
    // scratch and are dropped; only the outcome matters.
    vardo::imagecapture::BlockRead::EndingBlock(*open, p);
    UInt8 scratch[64];
    UInt32 received = 0;
    OSErr err = Get(ptp::op::GetPartialObjectEx, NextTransaction(), {p[0], p[1], p[2], p[3]}, scratch, sizeof scratch,
        &received);
    if (err == 0 && m_result == kPTPIPResponseOK) {
        // The record is cleared here only after the camera has agreed. On the other path
        // RestartSession clears it through CloseSession.
        m_reads.Ended();
        return 0;
    }
    return RestartSession();
}

// Rebuilds mStorages. The order of that list matters: DescribeChild takes a position in it as the
// child index, and handleStoreAddedEvent passes such a position to the host.
OSErr CPTPIPHandler::GetStorageIDs()
{
    UInt32 received = 0;
    OSErr err = Get(0x1004, NextTransaction(), {}, m_recDataBuf.data(), UInt32(m_recDataBuf.size()), &received);
    if (err != 0 || m_result != kPTPIPResponseOK)
        return kICACommunicationErr;
    mStorages.clear();
    if (received < 4)
        return 0;
    // Copied out first, because each 0x1005 request in the loop overwrites the same buffer.
    const std::vector<UInt32> ids = ArrayU32(m_recDataBuf.data(), received);
    OSErr last = 0;
    for (UInt32 id : ids) {
        // A zero low half means no logical store is present, as with an empty card slot, so there
        // is nothing to describe.
        if ((id & 0xFFFF) == 0)
            continue;
        UInt32 got = 0;
        last = Get(0x1005, NextTransaction(), {id}, m_recDataBuf.data(), UInt32(m_recDataBuf.size()), &got);
        if (last == 0 && m_result != kPTPIPResponseOK)
            last = kICACommunicationErr;
        // An ID is listed only if the camera also answers for its storage info.
        if (last == 0)
            mStorages.push_back(id);
    }
    return last;
}

// Fills target->children in two steps: 0x1006 gives the number of objects, which then limits how
// much 0x1007 may send. Two conditions end the session: a count above kMaxObjectHandles and a list
// longer than its count.
OSErr CPTPIPHandler::GetObjectHandles(UInt32 storageID, UInt32 format, UInt32 parent, PrivateInfo* target)
{
    OSErr err = Get(0x1006, NextTransaction(), {storageID, format, parent}, nullptr, 0, nullptr);
    if (err != 0 || m_result != kPTPIPResponseOK)
        return kICACommunicationErr;
    // A response without parameters counts as no objects.
    UInt32 count = m_responseCount > 0 ? m_responseParams[0] : 0;
    // A tree that cannot be shown: the session ends, so the device host removes the camera and
    // tells its clients, rather than keep a device without its storage.
    auto closeCamera = [this] {
        if (m_session)
            m_session->ShutdownConnection();
        return OSErr(kICADeviceNotOpenErr);
    };
    if (count > kMaxObjectHandles) {
        MyLog(CFSTR("ERROR: GetObjectHandles: storage 0x%08X, parent 0x%08X counts %u objects, more than %u: the camera is closed"),
            unsigned(storageID), unsigned(parent), unsigned(count), unsigned(kMaxObjectHandles));
        return closeCamera();
    }
    // Emptied before the list is requested, so a failure further on leaves no children instead of
    // outdated ones.
    target->children.clear();
    // Sized by the count: the list grows with the bytes that really come.
    std::vector<UInt8> data;
    // The limit is the count field plus four bytes a handle: 16 bytes for 3 objects. The earlier
    // ceiling of 1000000 objects gives 4000004, so the sum cannot wrap 32 bits.
    err = Get(0x1007, NextTransaction(), {storageID, format, parent}, &data, 4 + 4 * count);
    if (err == -50) {
        // More handles than it counted, refused and left unread on the connection.
        MyLog(CFSTR("ERROR: GetObjectHandles: storage 0x%08X, parent 0x%08X sends more than the %u objects it counted: the camera is closed"),
            unsigned(storageID), unsigned(parent), unsigned(count));
        return closeCamera();
    }
    if (err != 0 || m_result != kPTPIPResponseOK)
        return kICACommunicationErr;
    // Too short to hold even the count: the folder is taken as empty.
    if (data.size() < 4)
        return 0;
    target->children = ArrayU32(data.data(), data.size());
    return 0;
}

// Fills the fields that come from the camera and leaves record, handler and children alone;
// DescribeChild sets those itself. The answer is parsed in full before info is touched, so
// malformed data change nothing in it.
OSErr CPTPIPHandler::GetObjectInfo(UInt32 handle, PrivateInfo* info)
{
    UInt32 received = 0;
    OSErr err = Get(0x1008, NextTransaction(), {handle}, m_recDataBuf.data(), UInt32(m_recDataBuf.size()), &received);
    if (err != 0 || m_result != kPTPIPResponseOK)
        return kICACommunicationErr;
    ptp::ObjectInfo oi;
    if (!ptp::ReadObjectInfo(std::span<const UInt8>(m_recDataBuf.data(), received), &oi))
        return kICACommunicationErr;
    info->objectHandle = handle;
    info->storageID = oi.storageID;
    info->objFmtCode = oi.objectFormat;
    info->parentObject = oi.parentObject;
    info->fileSize = oi.objectCompressedSize;
    info->thumbnailSize = oi.thumbCompressedSize;
    info->width = oi.imagePixWidth;
    info->height = oi.imagePixHeight;
    info->associationType = oi.associationType;
    info->protectionStatus = oi.protectionStatus;
    info->fileName = oi.filename;
    info->captureDate = oi.captureDate.substr(0, 19);
    // Every association becomes a folder here, whatever its association type. DescribeChild is
    // stricter and shows only type 1 as a directory.
    info->kind = oi.objectFormat == 0x3001 ? PrivateInfo::kFolder : PrivateInfo::kFile;
    return 0;
}

OSErr CPTPIPHandler::GetThumb(UInt32 handle, std::vector<UInt8>* thumbnail, UInt32 capacity)
{
    OSErr err = Get(0x100A, NextTransaction(), {handle}, thumbnail, capacity);
    // The camera's refusal is handed on as the error: 0x2010 (no thumbnail) comes back as 8208,
    // which tells it apart from the negative system errors.
    if (err == 0 && m_result != kPTPIPResponseOK)
        err = OSErr(m_result);
    if (err != 0)
        MyLog(CFSTR("  ERROR: CPTPIPHandler::GetThumb return err = %d"), int(err));
    return err;
}

// Removes the object on the camera only. Its node and map entry stay until Cleanup, or until
// RefreshCameraContents finds the handle missing. Every failure is reported as kICANoCameraErr;
// the log holds the response code.
OSErr CPTPIPHandler::DeleteObject(UInt32 handle)
{
    OSErr err = Get(0x100B, NextTransaction(), {handle, 0}, nullptr, 0, nullptr);
    MyLog(CFSTR("  m_result: 0x%04x"), unsigned(m_result));
    if (err == 0 && m_result == kPTPIPResponseOK)
        return 0;
    MyLog(CFSTR("  ERROR: CPTPIPHandler::DeleteObject/DeleteObject returned an err = 0x%X"), unsigned(m_result));
    return kICANoCameraErr;
}

OSErr CPTPIPHandler::InitiateCapture()
{
    // Zero for storage and format leaves the choice of both to the camera.
    OSErr err = Get(0x100E, NextTransaction(), {0, 0}, nullptr, 0, nullptr);
    if (err == 0 && m_result == kPTPIPResponseOK)
        return 0;
    // 0x200C is PTP's Store Full, the one refusal given an error of its own; the rest become a
    // communication error.
    return err == 0 && m_result == 0x200C ? memFullErr : OSErr(kICACommunicationErr);
}

OSErr CPTPIPHandler::GetDevicePropValue(UInt16 code, void* buffer, UInt32 capacity, UInt32* received)
{
    OSErr err = Get(0x1015, NextTransaction(), {code}, buffer, capacity, received);
    return err == 0 && m_result == kPTPIPResponseOK ? 0 : OSErr(kICACommunicationErr);
}

OSErr CPTPIPHandler::SetDevicePropValue(UInt16 code, const void* data, UInt32 length)
{
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished)
        return kICACommunicationErr;
    UInt32 p[1] = {code};
    return m_session->ProcessSetDataCmd(0x1016, NextTransaction(), 1, p, data, length, &m_result, &m_responseCount,
        m_responseParams);
}

OSErr CPTPIPHandler::GetPartialObject(UInt32 handle, UInt32 offset, UInt32 length, UInt8* buffer, UInt32* received)
{
    // The buffer is the file read's own: what arrives is final and may go on to the reader, or go
    // to it straight from the connection, the buffer untouched.
    OSErr err = Get(0x101B, NextTransaction(), {handle, offset, length}, buffer, length, received, &ICDDataReceived,
        &ICDDataHandedOver);
    if (err == 0 && m_result != kPTPIPResponseOK)
        err = OSErr(m_result);
    return err;
}

OSErr CPTPIPHandler::FillCache(const PrivateInfo& info, UInt16* response)
{
    *response = kPTPIPResponseOK;
    // One object is cached at a time, so successive reads of the same file cost one transfer.
    // Reads that alternate between two files fetch the whole object each time.
    if (m_cachedHandle && *m_cachedHandle == info.objectHandle)
        return 0;
    // The handle is forgotten before the bytes are, so no failure below can leave it naming
    // another object's data.
    m_cachedHandle.reset();
    // Swapping with an empty vector gives the memory back at once, where clear would keep the
    // capacity of what may have been a large file.
    std::vector<UInt8>().swap(m_cache);
    // The object info's size bounds what is taken; the cache holds only the bytes that came.
    OSErr err = Get(0x1009, NextTransaction(), {info.objectHandle}, &m_cache, info.fileSize);
    *response = m_result;
    if (err != 0) {
        std::vector<UInt8>().swap(m_cache);
        return err;
    }
    // A list grown piece by piece may hold spare capacity, which would otherwise stay allocated
    // for as long as the object is cached.
    m_cache.shrink_to_fit();
    // After another response the bytes remain for the read in progress but are not marked as
    // cached, so the next read fetches the object again.
    if (*response == kPTPIPResponseOK)
        m_cachedHandle = info.objectHandle;
    return 0;
}

// The path for cameras without partial reads: fetches the object through FillCache and copies the
// range out. A range past the end is refused, not shortened: with 1000 bytes cached, offset 900
// and length 200 give -50, since only 100 remain.
OSErr CPTPIPHandler::ReadWholeObject(const PrivateInfo& info, UInt32 offset, UInt32 length, UInt8* buffer,
    UInt32* received)
{
    *received = 0;
    UInt16 response = kPTPIPResponseOK;
    if (OSErr err = FillCache(info, &response); err != 0)
        return err;
    // Offset and length are checked without a sum that could wrap.
    if (offset > m_cache.size() || length > m_cache.size() - offset) {
        MyLog(CFSTR("  ERROR: offset+reqSize(%ld) > fileSize(%ld)"), long(UInt64(offset) + length), long(info.fileSize));
        m_cachedHandle.reset();
        std::vector<UInt8>().swap(m_cache);
        return -50;
    }
    if (length)
        memcpy(buffer, m_cache.data() + offset, length);
    *received = length;
    // The range was copied and counted, yet the camera did not confirm the transfer, so its
    // response is returned as the error and the bytes are freed.
    if (response != kPTPIPResponseOK) {
        std::vector<UInt8>().swap(m_cache);
        return OSErr(response);
    }
    return 0;
}

// Refreshes the texts of the properties that GetDeviceInfo found supported. The result is that of
// the last property asked, so a 0 does not speak for those before it.
OSErr CPTPIPHandler::UpdateDeviceProperties()
{
    OSErr last = 0;
    for (const auto& p : Properties()) {
        auto it = m_propertyTexts.find(p.code);
        if (it == m_propertyTexts.end())
            continue;
        UInt32 got = 0;
        if (p.code == 0x5001) {
            // The buffer still holds an earlier answer. Zeroing it keeps old bytes from being
            // shown as the battery state when the request fails or brings nothing.
            std::fill_n(m_recDataBuf.begin(), 256, 0);
            last = GetDevicePropValue(p.code, m_recDataBuf.data(), 64000, &got);
            it->second = m_recDataBuf[0] != 0 ? "Full" : "Low";
        } else if (p.values.empty()) {
            UInt8 buf[256] = {};
            last = GetDevicePropValue(p.code, buf, sizeof buf, &got);
            if (last == 0) {
                char text[256];
                ptp::PTPStringToCString(buf, got, text, sizeof text);
                it->second = text;
            }
        } else {
            // Zeroed for old bytes, and because the value is read as 16 bits: a property of one
            // byte then has a zero for its upper half.
            std::fill_n(m_recDataBuf.begin(), 256, 0);
            last = GetDevicePropValue(p.code, m_recDataBuf.data(), 256, &got);
            UInt16 v = Field16(m_recDataBuf.data(), 256, 0);
            // For 0x5013, 2 gives "Burst", 9 is past the four texts and gives "Reserved", and
            // 0x8001 gives "Vendor-defined".
            it->second = v < p.values.size() ? p.values[v] : (v >= 0x8000 ? "Vendor-defined" : "Reserved");
        }
    }
    return last;
}

// ---------------------------------------------------------------------------------------------
// Messages

OSErr CPTPIPHandler::SendMessage(const ICDObjectInfo* object, ICAObjectSendMessagePB* pb)
{
    ICAMessage& m = pb->message;
    bool device = object->objectType == kICADevice;
    const auto* info = static_cast<const PrivateInfo*>(object->privateData);
    OSErr err;
    // Each optional message needs both the right kind of object and the capability flag from
    // GetDeviceInfo; otherwise it ends in -50 and the camera is not asked. AddProperties announces
    // 'del1', 'ccni', 'rclk' and 'sclk' under the same flags, so the two places must change
    // together.
    switch (m.messageType) {
    case kICAMessagePassThrough:
        // The header's refcon serves as the client's identity, by which m_reads keeps one client's
        // block reads apart from another's.
        err = m.dataPtr
            ? PassThrough(static_cast<ICAPTPPassThroughPB*>(m.dataPtr), m.dataSize, UInt32(pb->header.refcon))
            : OSErr(-50);
        break;
    case kICAMessageGetEventData:
        err = PTPEventGetData(pb);
        break;
    case 'ccni':
        err = device && (m_capabilityFlags & kCapInitiateCapture) ? InitiateCapture() : OSErr(-50);
        break;
    case 'del1':
        err = object->objectType == kICAFile && (m_capabilityFlags & kCapDeleteObject) && info
            ? DeleteObject(info->objectHandle)
            : OSErr(-50);
        break;
    case 'rclk':
        err = device && (m_capabilityFlags & kCapDateTime) ? GetDateTime(pb) : OSErr(-50);
        break;
    case 'sclk':
        err = device && (m_capabilityFlags & kCapDateTime) ? SetDevPropDateTime() : OSErr(-50);
        break;
    case 'rfsh':
        err = device ? RefreshCameraContents() : OSErr(-50);
        break;
    case kICAMessageDeviceYield:
        MyLog(CFSTR("_ICD_SendMessage: messageType = 'kICAMessageDeviceYield'"));
        err = kICADeviceCannotYieldErr;
        break;
    default:
        err = -50;
        break;
    }
    return err;
}

// Runs a client's own PTP command. dataUsageMode 0 sends the block's data, 1 receives into it, 2
// moves no data. The return value covers the exchange; the camera's answer goes into resultCode.
OSErr CPTPIPHandler::PassThrough(ICAPTPPassThroughPB* block, UInt32 blockSize, UInt32 client)
{
    // Has to come before any field is read, as a shorter message does not hold the whole header.
    if (blockSize < kICAPTPPassThroughHeaderSize)
        return -50;
    UInt32 mode = block->dataUsageMode;
    UInt32 area = blockSize - kICAPTPPassThroughHeaderSize;
    if (mode > 2)
        return -50;
    // Never past the block the message holds.
    if (mode != 2 && block->dataSize > area) {
        // A receiving caller may read dataSize to learn how much arrived, so it must not keep the
        // size that was asked for.
        if (mode == 1)
            block->dataSize = 0;
        return -50;
    }
    // The session belongs to this handler and serves all clients. Opening or closing it for one
    // would disturb the rest, so both commands are answered with OK (0x2001) and not sent.
    if (block->commandCode == 0x1002 || block->commandCode == 0x1003) {
        MyLog(block->commandCode == 0x1002 ? CFSTR("CPTPIPHandler::PassThrough(kOpenSession) : Ignore. ")
                                           : CFSTR("CPTPIPHandler::PassThrough(kCloseSession) : Ignore. "));
        block->resultCode = 0x2001;
        return 0;
    }
    // A command refused because of a block read stops here, before it uses up a transaction
    // number.
    if (m_reads.Refuse(client, block))
        return 0;
    UInt32 tid = NextTransaction();
    // Only the parameters the block holds: at most four.
    UInt32 count = std::min<UInt32>(block->numOfInputParams, 4);
    UInt32 params[5] = {};
    for (UInt32 i = 0; i < count; ++i)
        params[i] = block->params[i];
    // This method calls the session directly, not through Get, so it has to reset the response
    // itself.
    m_result = kPTPIPResponsePending;
    OSErr err;
    if (!m_session || m_session->state() != CPTPIPSessionHandler::kEstablished) {
        err = kICACommunicationErr;
        if (mode == 1)
            block->dataSize = 0;
    } else if (mode == 1) {
        UInt32 received = 0;
        // The data go to the host as they come, from the connection through Skyhook's own staging
        // memory (the host's area untouched), or land in the block's area, final as they come.
        err = m_session->ProcessGetDataCmd(UInt16(block->commandCode), tid, count, params, block->data, block->dataSize,
            &received, &m_result, &m_responseCount, m_responseParams, &ICDDataReceived, &ICDDataHandedOver);
        // Only data confirmed by an OK count; otherwise the block reports none, even if bytes have
        // already landed in its area.
        block->dataSize = err == 0 && m_result == kPTPIPResponseOK ? received : 0;
    } else if (mode == 0) {
        err = m_session->ProcessSetDataCmd(UInt16(block->commandCode), tid, count, params, block->data,
            block->dataSize, &m_result, &m_responseCount, m_responseParams);
    } else {
        UInt32 received = 0;
        err = m_session->ProcessGetDataCmd(UInt16(block->commandCode), tid, count, params, nullptr, 0, &received,
            &m_result, &m_responseCount, m_responseParams);
    }
    // Written on failure too: with no connection the caller finds kPTPIPResponsePending here.
    block->resultCode = m_result;
    if (m_result != kPTPIPResponseOK)
        MyLog(CFSTR("PassThrough command: 0x%04X, m_result: 0x%04x, err: %hd"), unsigned(block->commandCode),
            unsigned(m_result), err);
    if (err == 0) {
        // Must precede the copying of the output parameters, which overwrites the input parameters
        // that m_reads needs to see.
        m_reads.Saw(client, *block, UInt16(m_result), mode == 1 ? block->dataSize : 0);
        if (m_result == kPTPIPResponseOK) {
            // Limited by what the caller wants, the four places in the block and what the camera
            // sent: 5 wanted with 2 returned copies 2.
            UInt32 wanted = std::min<UInt32>({block->numOfOutputParams, 4u, m_responseCount});
            for (UInt32 i = 0; i < wanted; ++i)
                block->params[i] = m_responseParams[i];
        }
        // Comes last because it may refresh the tree, and those transactions overwrite m_result
        // and m_responseParams.
        ModeBookkeeping(block);
    }
    return err;
}

// Watches clients' commands to keep the session's m_shootingMode and m_eventEmulateMode in step
// with the camera. Data that do not have the expected shape are logged and leave the mode as it
// was.
void CPTPIPHandler::ModeBookkeeping(const ICAPTPPassThroughPB* block)
{
    const UInt8* d = block->data;
    UInt32 size = block->dataSize;
    // A property description holds the code at 0, the type at 2, the access at 4, then the default
    // and the current value, each as wide as the type. One-byte type 0x0002 puts the current value
    // at 6; two-byte type 0x0004, used for 0xD045 below, puts it at 7.
    if (block->commandCode == 0x1014 && block->numOfInputParams >= 1 && block->params[0] == 0xD04D) {
        // The parameters were overwritten only on OK with output wanted; the data say it all.
        if (size != 8)
            MyLog(CFSTR("ERROR : dataSize of RapPapModeStatus is not 8, but %u"), unsigned(size));
        else if (Field16(d, size, 0) != 0xD04D)
            MyLog(CFSTR("ERROR : devicePropertyCode of RapPapModeStatus is not 0xD04D, but 0x%X"), unsigned(Field16(d, size, 0)));
        else if (Field16(d, size, 2) != 0x0002)
            MyLog(CFSTR("ERROR : dataType of RapPapModeStatus is not 0x0002, but 0x%X"), unsigned(Field16(d, size, 2)));
        else if (d[6] > 1)
            MyLog(CFSTR("ERROR : currentValue of RapPapModeStatus is neither 0 nor 1, but 0x%X"), unsigned(d[6]));
        else
            m_session->m_shootingMode = d[6];
    } else if (block->commandCode == 0x1014 && block->numOfInputParams >= 1 && block->params[0] == 0xD045) {
        if (size < 13)
            MyLog(CFSTR("ERROR : dataSize of EventEmulateMode is not more than 13, but %u"), unsigned(size));
        else if (Field16(d, size, 0) != 0xD045)
            MyLog(CFSTR("ERROR : devicePropertyCode of EventEmulateMode is not 0xD045, but 0x%X"), unsigned(Field16(d, size, 0)));
        else if (Field16(d, size, 2) != 0x0004)
            MyLog(CFSTR("ERROR : dataType of EventEmulateMode is not 0x0004, but 0x%X"), unsigned(Field16(d, size, 2)));
        else if (Field16(d, size, 7) > 7)
            MyLog(CFSTR("ERROR : currentValue of EventEmulateMode is 0x%X"), unsigned(Field16(d, size, 7)));
        else
            m_session->m_eventEmulateMode = Field16(d, size, 7);
    } else if (block->commandCode == 0x1016 && block->numOfInputParams >= 1 && block->params[0] == 0xD045
        && block->dataUsageMode == 0 && size >= 2) {
        UInt16 value = Field16(d, size, 0);
        SInt32 old = m_session->m_eventEmulateMode;
        // The tree is refreshed on entering the range 1 to 5, not on moves within it: 0 to 3
        // refreshes, 3 to 4 does not.
        if (!(old >= 1 && old <= 5) && value >= 1 && value <= 5)
            RefreshCameraContents();
        m_session->m_eventEmulateMode = value <= 7 ? SInt32(value) : -1;
    } else if (block->commandCode == 0x9013 && block->dataUsageMode == 1 && size >= 16 && Field16(d, size, 6) == 0xC014) {
        // The data are an event container: length at 0, type at 4, code at 6, transaction at 8 and
        // first parameter at 12, hence at least 16 bytes.
        if (Field32(d, size, 0) < 16)
            MyLog(CFSTR("ERROR : eventDataLength of RAP_PAP_ModeState is not >=16, but 0x%X"), unsigned(Field32(d, size, 0)));
        else if (Field16(d, size, 4) != 4)
            MyLog(CFSTR("ERROR : containerType of RAP_PAP_ModeState is not 4, but 0x%X"), unsigned(Field16(d, size, 4)));
        else if (Field32(d, size, 12) > 1)
            MyLog(CFSTR("ERROR : eventParameter1 of RAP_PAP_ModeState is neither 0 nor 1, but 0x%X"), unsigned(Field32(d, size, 12)));
        else if (Field32(d, size, 12) == 0) {
            m_session->m_shootingMode = 0;
            // While the mode was 1, HandleEventPacket ignored added objects. The refresh finds
            // what was missed and announces it.
            RefreshCameraContents();
        } else {
            m_session->m_shootingMode = 1;
        }
    }
}

// Returns the camera's clock as text in the caller's buffer and sets dataSize to the bytes used.
OSErr CPTPIPHandler::GetDateTime(ICAObjectSendMessagePB* pb)
{
    UInt8 buf[255] = {};
    UInt32 got = 0;
    OSErr err = GetDevicePropValue(0x5011, buf, sizeof buf, &got);
    if (err == 0) {
        char text[256];
        ptp::PTPStringToCString(buf, got, text, sizeof text);
        size_t length = strlen(text);
        // Strictly less, to leave room for the terminating zero: a text of 15 characters needs 16
        // bytes. A buffer that is too small gets memFullErr, not a cut text.
        if (pb->message.dataPtr && length < pb->message.dataSize) {
            memcpy(pb->message.dataPtr, text, length + 1);
            pb->message.dataSize = UInt32(length + 1);
        } else {
            err = memFullErr;
        }
    }
    if (err != 0)
        MyLog(CFSTR("ERROR: err: %d"), int(err));
    return err;
}

OSErr CPTPIPHandler::SetDevPropDateTime()
{
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
        t.tm_min, t.tm_sec);
    size_t n = strlen(text);
    // A PTP string is a count byte followed by 16-bit characters, and the count includes the
    // terminator. "20240131T120000" has 15 characters, so the count is 16 and the data take 33
    // bytes.
    std::vector<UInt8> data(1 + 2 * (n + 1), 0);
    data[0] = UInt8(n + 1);
    // Only the low byte of each character is written; the high bytes and the terminator are
    // already zero from the vector.
    for (size_t i = 0; i < n; ++i)
        data[1 + 2 * i] = UInt8(text[i]);
    return SetDevicePropValue(0x5011, data.data(), UInt32(data.size()));
}

// ---------------------------------------------------------------------------------------------
// Events

void CPTPIPHandler::EventPacket(const UInt8* packet, UInt32 length, void* context)
{
    static_cast<CPTPIPHandler*>(context)->HandleEventPacket(packet, length);
}

// Repacks a PTP/IP event packet (code at 8, transaction at 10, parameters from 14) as the 24-byte
// container the rest of the handler reads (code at 6, transaction at 8, parameters from 12), then
// passes it on by code.
void CPTPIPHandler::HandleEventPacket(const UInt8* packet, UInt32 length)
{
    if (length < 14)
        return;
    UInt8 c[24] = {};
    UInt32 count = 0;
    for (UInt32 i = 0; i < 3; ++i)
        if (length > 17 + 4 * i) {
            memcpy(c + 12 + 4 * i, packet + 14 + 4 * i, 4);
            count = i + 1;
        }
    endian::WriteLE32(c, 12 + 4 * count);
    // Container type 4 marks an event.
    c[4] = 4;
    memcpy(c + 6, packet + 8, 2);
    memcpy(c + 8, packet + 10, 4);
    UInt16 code = Field16(c, sizeof c, 6);
    SInt32 shooting = m_session ? m_session->m_shootingMode : -1;
    switch (code) {
    case 0x4002:
        // In mode 1 added objects are not announced one by one; ModeBookkeeping refreshes the tree
        // when the camera reports leaving that mode.
        if (shooting != 1)
            handleObjectAddedEvent(c);
        break;
    case 0x4003:
        handleObjectRemovedEvent(c);
        break;
    case 0x4004:
        handleStoreAddedEvent(c);
        break;
    case 0x4005:
        handleStoreRemovedEvent(c);
        break;
    case 0x400C:
        if (shooting != 1 && m_deviceRecord)
            handleEventCommon(c, m_deviceRecord->icaObject);
        break;
    default:
        if (m_deviceRecord)
            handleEventCommon(c, m_deviceRecord->icaObject);
        break;
    }
}

// Announces an event in two parts: the notification carries a cookie, and the container waits in a
// ring until a client fetches it with that cookie through PTPEventGetData.
OSErr CPTPIPHandler::handleEventCommon(const UInt8 container[24], ICAObject object)
{
    if (!m_deviceRecord)
        return -50;
    UInt32 cookie = 0;
    OSErr err = ICDCreateEventDataCookie(m_deviceRecord->icaObject, &cookie);
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleEventCommon: ICDCreateEventDataCookie returns %hd"), err);
        return err;
    }
    // Stored before the notification goes out, since a listener may ask for the data at once. The
    // ring holds 20 containers, so the twenty-first replaces the oldest, whose cookie then no
    // longer finds anything.
    memcpy(m_ring[m_position].data(), container, 24);
    m_cookies[m_position] = cookie;
    m_position = (m_position + 1) % 20;
    static const char* const kStandard[] = {"ecnt", "eoba", "eobr", "esta", "estr", "edpc", "eoic", "edic", "erot",
        "estf", "edvr", "esic", "ecpc", "eurs"};
    UInt16 code = Field16(container, kContainerSize, 6);
    char hex[5];
    snprintf(hex, sizeof hex, "%04x", code);
    ICAEventNotificationPB note {};
    note.object = object;
    note.eventType = kICANotificationTypeExtended;
    note.rawEventType = code;
    // Standard codes map to names by position: 0x4002 is entry 1, "eoba". Others use their four
    // hex digits as the type, so 0xC014 becomes 'c014'.
    note.extendedEventType = TypeFromText(code >= 0x4001 && code <= 0x400E ? kStandard[code - 0x4001] : hex);
    note.eventClass = code < 0x8000 ? kICAEventClassPTPStandard : kICAEventClassPTPVendor;
    note.eventDataSize = Field32(container, kContainerSize, 0);
    note.eventDataCookie = cookie;
    err = ICDInitiateNotificationCallback(&note);
    if (err != 0)
        MyLog(CFSTR("ERROR: handleEventCommon: ICDInitiateNotificationCallback returns %hd"), err);
    return err;
}

// The cookie arrives in the message's dataType. An entry is not used up by reading, so several
// clients can fetch the same event until the ring overwrites it.
OSErr CPTPIPHandler::PTPEventGetData(ICAObjectSendMessagePB* pb)
{
    for (UInt32 i = 0; i < 20; ++i) {
        // A cookie of 0 marks an unused slot and must not match a request that carries 0.
        if (m_cookies[i] == 0 || m_cookies[i] != pb->message.dataType)
            continue;
        // The container's own length decides how much is copied, limited to the 24 bytes a slot
        // holds.
        UInt32 length = std::min<UInt32>(Field32(m_ring[i].data(), m_ring[i].size(), 0), 24);
        if (length > pb->message.dataSize || (length && !pb->message.dataPtr))
            break;
        if (length)
            memcpy(pb->message.dataPtr, m_ring[i].data(), length);
        return 0;
    }
    MyLog(CFSTR("ERROR: err: %d"), -50);
    return -50;
}

void CPTPIPHandler::handleObjectAddedEvent(const UInt8 container[24])
{
    UInt32 handle = Field32(container, kContainerSize, 12);
    PrivateInfo scratch;
    OSErr err = GetObjectInfo(handle, &scratch);
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleObjectAddedEvent: GetObjectInfo returns %hd"), err);
        return;
    }
    auto it = m_mapOfFileHandles.find(scratch.parentObject);
    // An object at the top of a storage names 0 as its parent, which is not a key in the map. The
    // refresh resolves that case through the storage's key, and also announces the object itself.
    if (scratch.parentObject == 0 || it == m_mapOfFileHandles.end()) {
        MyLog(CFSTR("INFO: handleObjectAddedEvent: no PrivateInfo for parentObjectHandle=0x%08X"),
            unsigned(scratch.parentObject));
        MyLog(CFSTR("      try to RefreshCameraContents"));
        RefreshCameraContents();
        return;
    }
    PrivateInfo* parent = it->second;
    // The whole child list is kept: it is the folder's contents the indexes refer to.
    err = GetObjectHandles(scratch.storageID, 0, parent->objectHandle, parent);
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleObjectAddedEvent: GetObjectHandles returns %hd"), err);
        return;
    }
    // The host is told the child's position, the same kind of index DescribeChild takes, so it
    // must be looked up in the list just read.
    auto pos = std::find(parent->children.begin(), parent->children.end(), handle);
    if (pos == parent->children.end()) {
        MyLog(CFSTR("ERROR: handleObjectAddedEvent: no objectHandle(0x%08X) in parent's child ObjectHandle list"),
            unsigned(handle));
        return;
    }
    ICAObject created = 0;
    err = ICDNewObjectInfoCreated(parent->record, UInt32(pos - parent->children.begin()), &created);
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleObjectAddedEvent: ICDNewObjectInfoCreated returns %hd"), err);
        return;
    }
    // Sent after the host has made its record, because the notification has to name the new
    // object.
    handleEventCommon(container, created);
}

void CPTPIPHandler::handleObjectRemovedEvent(const UInt8 container[24])
{
    UInt32 handle = Field32(container, kContainerSize, 12);
    auto it = m_mapOfFileHandles.find(handle);
    // Announces the removal under the host's object number. The map entry is left in place for
    // Cleanup, which still needs the node.
    if (it != m_mapOfFileHandles.end() && it->second->record)
        handleEventCommon(container, it->second->record->icaObject);
    else
        MyLog(CFSTR("ERROR: handleObjectRemovedEvent: no PrivateInfo for objectHandle=0x%08X"), unsigned(handle));
}

void CPTPIPHandler::handleStoreAddedEvent(const UInt8 container[24])
{
    UInt32 id = Field32(container, kContainerSize, 12);
    // The list must be read again first: the new storage is not in mStorages yet, and its position
    // there is what the host is told.
    OSErr err = GetStorageIDs();
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleStoreAddedEvent: GetObjectInfo returns %hd"), err);
        return;
    }
    auto pos = std::find(mStorages.begin(), mStorages.end(), id);
    if (pos == mStorages.end()) {
        MyLog(CFSTR("ERROR: handleStoreAddedEvent: no storageID(0x%08X) in mStorages"), unsigned(id));
        return;
    }
    ICAObject created = 0;
    err = ICDNewObjectInfoCreated(m_deviceRecord, UInt32(pos - mStorages.begin()), &created);
    if (err != 0) {
        MyLog(CFSTR("ERROR: handleStoreAddedEvent: ICDNewObjectInfoCreated returns %hd"), err);
        return;
    }
    handleEventCommon(container, created);
}

void CPTPIPHandler::handleStoreRemovedEvent(const UInt8 container[24])
{
    UInt32 id = Field32(container, kContainerSize, 12);
    // The same key that KeyOf builds: storage 0x00020001 is found under 0x0002FFFF.
    auto it = m_mapOfFileHandles.find(id | 0xFFFF);
    if (it != m_mapOfFileHandles.end() && it->second->record)
        handleEventCommon(container, it->second->record->icaObject);
    else
        MyLog(CFSTR("ERROR: handleStoreRemovedEvent: no PrivateInfo for storageID=0x%08X"), unsigned(id));
}

// ---------------------------------------------------------------------------------------------
// The object tree

OSErr CPTPIPHandler::DescribeChild(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* newInfo)
{
    auto* pinfo = static_cast<PrivateInfo*>(parent->privateData);
    if (parent->objectType == kICADevice) {
        if (index >= mStorages.size())
            return kICAIndexOutOfRangeErr;
        // Owned here until release below, so each error return frees the node. After that the
        // host's record holds it through privateData and Cleanup deletes it.
        auto info = std::make_unique<PrivateInfo>();
        info->record = newInfo;
        // As a parent in 0x1006 and 0x1007 this value means the top of the storage. Code that
        // lists a node's children can therefore pass objectHandle for storages and folders alike.
        info->objectHandle = 0xFFFFFFFF;
        info->kind = PrivateInfo::kStorage;
        info->handler = this;
        info->storageID = mStorages[index];
        OSErr err = GetObjectHandles(info->storageID, 0, 0xFFFFFFFF, info.get());
        if (err != 0)
            return err;
        newInfo->objectType = kICADirectory;
        newInfo->objectSubtype = kICADirectory;
        snprintf(newInfo->name, sizeof newInfo->name, "0x%08x", unsigned(info->storageID));
        newInfo->flags = info->children.empty() ? 0 : 1;
        newInfo->privateData = info.get();
        newInfo->uniqueID = uintptr_t(info.get());
        UInt32 key = KeyOf(*info);
        // The first node registered under a key stays. A second description of the same storage
        // gets its own node without a map entry, which is why Cleanup compares pointers.
        if (!m_mapOfFileHandles.count(key))
            m_mapOfFileHandles[key] = info.get();
        info.release();
        return 0;
    }
    if (parent->objectType == kICADirectory) {
        // The index refers to the child list as last read, so rereading a folder changes what an
        // index stands for.
        if (!pinfo || index >= pinfo->children.size())
            return kICAIndexOutOfRangeErr;
        auto info = std::make_unique<PrivateInfo>();
        info->record = newInfo;
        info->handler = this;
        UInt32 handle = pinfo->children[index];
        OSErr err = GetObjectInfo(handle, info.get());
        if (err != 0)
            return err;
        // Association type 1 is PTP's generic folder. Its children are listed right away, since
        // flag 1 tells the host whether there are any.
        if (info->objFmtCode == 0x3001 && info->associationType == 1) {
            newInfo->objectType = kICADirectory;
            newInfo->objectSubtype = kICADirectory;
            err = GetObjectHandles(info->storageID, 0, handle, info.get());
            if (err != 0)
                return err;
            // A name that is empty or longer than 31 characters is replaced by the handle in
            // decimal, which keeps such folders distinct where a cut name might not.
            if (!info->fileName.empty() && info->fileName.size() <= 31)
                snprintf(newInfo->name, sizeof newInfo->name, "%s", info->fileName.c_str());
            else
                snprintf(newInfo->name, sizeof newInfo->name, "%u", unsigned(handle));
            newInfo->flags = info->children.empty() ? 0 : 1;
        } else if (info->objFmtCode == 0x3001) {
            MyLog(CFSTR("  Association but not Directory info.assocType = 0x%04x"), unsigned(info->associationType));
            newInfo->objectType = kICAFileOther;
            newInfo->objectSubtype = kICAFileOther;
            snprintf(newInfo->name, sizeof newInfo->name, "%s", info->fileName.c_str());
        } else {
            OSType sub = FileSubtype(info->objFmtCode);
            newInfo->objectType = kICAFile;
            newInfo->objectSubtype = sub;
            UInt32 flags = 0;
            // Bit 2 says that a thumbnail exists, 4 that the object is protected, and 8 that the
            // format is 0x3800 or 0x3806.
            if ((sub == kICAFileMovie || sub == kICAFileImage) && info->thumbnailSize != 0)
                flags |= 2;
            if (info->protectionStatus != 0)
                flags |= 4;
            if (info->objFmtCode == 0x3800 || info->objFmtCode == 0x3806)
                flags |= 8;
            newInfo->flags = flags;
            // Images get a thumbnail size even when the camera declares no thumbnail; movies get
            // one only with bit 2 set.
            newInfo->thumbnailSize = (flags & 2) || sub == kICAFileImage ? kICDFileThumbnailSize : 0;
            newInfo->dataSize = info->fileSize;
            newInfo->dataWidth = info->width;
            newInfo->dataHeight = info->height;
            snprintf(newInfo->name, sizeof newInfo->name, "%s", info->fileName.c_str());
            const std::string& d = info->captureDate;
            // Fifteen characters are the least the offsets below need. "20240131T120500" becomes
            // "2024:01:31 12:05:00", with the T at position 8 skipped.
            if (d.size() >= 15)
                snprintf(newInfo->creationDate, sizeof newInfo->creationDate, "%.4s:%.2s:%.2s %.2s:%.2s:%.2s",
                    d.c_str(), d.c_str() + 4, d.c_str() + 6, d.c_str() + 9, d.c_str() + 11, d.c_str() + 13);
        }
        newInfo->privateData = info.get();
        newInfo->uniqueID = uintptr_t(info.get());
        if (!m_mapOfFileHandles.count(handle))
            m_mapOfFileHandles[handle] = info.get();
        info.release();
        return 0;
    }
    OSType t = parent->objectType;
    MyLog(CFSTR("_ICD_GetObjectInfo unknown object type '%c%c%c%c'"), char(t >> 24), char(t >> 16), char(t >> 8), char(t));
    return -50;
}

OSErr CPTPIPHandler::Cleanup(ICDObjectInfo* record)
{
    auto* info = static_cast<PrivateInfo*>(record->privateData);
    auto it = m_mapOfFileHandles.find(KeyOf(*info));
    // The entry may already be gone after a refresh, or belong to another node that registered the
    // key first. Only this node's own entry is erased.
    if (it != m_mapOfFileHandles.end() && it->second == info)
        m_mapOfFileHandles.erase(it);
    info->children.clear();
    // The device's own private data are not made by DescribeChild, so they are not deleted here;
    // only their child list is emptied.
    if (record->objectType != kICADevice) {
        delete info;
        record->privateData = nullptr;
    }
    return 0;
}

// Brings the host's tree in line with the camera: one listing of the objects on every storage is
// compared with the map, missing ones are announced as deleted, and new ones are created and
// announced.
OSErr CPTPIPHandler::RefreshCameraContents()
{
    PrivateInfo all;
    if (GetObjectHandles(0xFFFFFFFF, 0, 0, &all) != 0)
        return -50;
    if (all.children.empty())
        return 0;
    std::set<UInt32> present(all.children.begin(), all.children.end());
    std::vector<UInt32> removed;
    // Storages are left out because their keys are not object handles and would look missing. Keys
    // are collected first, as erasing inside the loop would invalidate its iterator.
    for (auto& [key, info] : m_mapOfFileHandles)
        if ((info->kind == PrivateInfo::kFolder || info->kind == PrivateInfo::kFile) && !present.count(key))
            removed.push_back(key);
    for (UInt32 key : removed) {
        PrivateInfo* info = m_mapOfFileHandles[key];
        ICAEventNotificationPB note {};
        note.object = info->record ? info->record->icaObject : 0;
        note.eventType = kICANotificationTypeExtended;
        note.extendedEventType = 'del1';
        ICDInitiateNotificationCallback(&note);
        // Takes out the map entry but not the node, which the host's record still points to until
        // Cleanup deletes it.
        m_mapOfFileHandles.erase(key);
    }
    OSErr last = 0;
    // Parents whose child lists were read during this pass. Ten new files in one folder then cost
    // one object info request and one fresh listing, not ten of each.
    std::vector<PrivateInfo*> reread;
    for (UInt32 handle : all.children) {
        if (m_mapOfFileHandles.count(handle))
            continue;
        PrivateInfo* parent = nullptr;
        UInt32 index = 0;
        for (PrivateInfo* p : reread) {
            auto pos = std::find(p->children.begin(), p->children.end(), handle);
            if (pos != p->children.end()) {
                parent = p;
                index = UInt32(pos - p->children.begin());
                break;
            }
        }
        if (!parent) {
            PrivateInfo scratch;
            if ((last = GetObjectInfo(handle, &scratch)) != 0)
                return last;
            // An object at the top level names 0 as its parent, so its storage's key is used
            // instead.
            UInt32 key = scratch.parentObject ? scratch.parentObject : (scratch.storageID | 0xFFFF);
            auto it = m_mapOfFileHandles.find(key);
            // No node exists for the parent, so there is no record to create the object under; it
            // is passed over.
            if (it == m_mapOfFileHandles.end())
                continue;
            parent = it->second;
            if (std::find(reread.begin(), reread.end(), parent) == reread.end()) {
                if ((last = GetObjectHandles(parent->storageID, 0, parent->objectHandle, parent)) != 0)
                    return last;
                reread.push_back(parent);
            }
            auto pos = std::find(parent->children.begin(), parent->children.end(), handle);
            if (pos == parent->children.end())
                return 0;
            index = UInt32(pos - parent->children.begin());
        }
        ICAObject created = 0;
        if ((last = ICDNewObjectInfoCreated(parent->record, index, &created)) != 0)
            return last;
        // Builds the container an Object Added event (0x4002) would have brought: 16 bytes with
        // the handle as its one parameter. Clients can fetch it just like an event from the
        // camera.
        UInt8 c[24] = {};
        endian::WriteLE32(c, 16);
        c[4] = 4;
        c[6] = 0x02;
        c[7] = 0x40;
        endian::WriteLE32(c + 12, handle);
        if ((last = handleEventCommon(c, created)) != 0)
            return last;
    }
    return last;
}

// On entry length is the size wanted, on success of a file read the size delivered. Errors from
// the camera or the cache all come back as kICACommunicationErr with a length of 0.
OSErr CPTPIPHandler::ReadFileData(const ICDObjectInfo* record, UInt32 dataType, UInt8* buffer, UInt32 offset,
    UInt32* length)
{
    const auto* info = static_cast<const PrivateInfo*>(record->privateData);
    switch (dataType) {
    case 'file': {
        if (!info || !length || *length == 0 || !buffer)
            return -50;
        UInt32 received = 0;
        // Cameras that support 0x101B are read piece by piece; for the others the whole object is
        // fetched once and served from the cache.
        OSErr err = (m_capabilityFlags & kCapPartialObject)
            ? GetPartialObject(info->objectHandle, offset, *length, buffer, &received)
            : ReadWholeObject(*info, offset, *length, buffer, &received);
        if (err != 0) {
            *length = 0;
            return kICACommunicationErr;
        }
        *length = received;
        return 0;
    }
    case kICAThumbnail:
        // The camera itself has no PTP object to take a picture from, so its thumbnail comes from
        // an icon file.
        if (record->objectSubtype == kICADeviceCamera)
            return GetVolumeThumbnail(buffer, length);
        if (info && info->kind == PrivateInfo::kFile
            && ((info->objFmtCode & 0xFF00) == 0x3800 || info->objFmtCode == 0x300A || info->objFmtCode == 0x300B
                || info->objFmtCode == 0x300D))
            return GetImageThumbnail(*info, buffer, length);
        *length = 0;
        return -50;
    case kICAThumbnailTIFF:
    case kICAThumbnailJPEG:
        if (info && info->kind == PrivateInfo::kFile && record->objectSubtype != kICADeviceCamera
            && ((info->objFmtCode & 0xFF00) == 0x3800 || info->objFmtCode == 0x300A || info->objFmtCode == 0x300B
                || info->objFmtCode == 0x300D))
            return GetExportedThumbnail(*info, dataType, buffer, length);
        if (length)
            *length = 0;
        return -50;
    default:
        if (length)
            *length = 0;
        return -50;
    }
}

OSErr CPTPIPHandler::GetVolumeThumbnail(UInt8* buffer, UInt32* length)
{
    CFDictionaryRef dict = nullptr;
    OSErr err = ICDCopyDeviceInfoDictionary(m_modelName.c_str(), &dict);
    if (err != 0)
        return err;
    if (!dict)
        return -50;
    auto icon = CFStringRef(CFDictionaryGetValue(dict, CFSTR("icon file")));
    char path[256] = {};
    bool ok = icon && CFGetTypeID(icon) == CFStringGetTypeID() && CFStringGetLength(icon) > 0;
    // The string belongs to the dictionary, so the path must be copied out before the dictionary
    // is released.
    bool converted = ok && CFStringGetCString(icon, path, sizeof path, kCFStringEncodingUTF8);
    CFRelease(dict);
    if (!ok)
        return -50;
    if (!buffer || *length < kICDDeviceThumbnailSize) {
        MyLog(CFSTR("CPTPIPHandler::GetVolumeThumbnail : buffer is small"));
        MyLog(CFSTR("                                  : expect %ubytes but %ubytes"), unsigned(kICDDeviceThumbnailSize),
            unsigned(*length));
        return -50;
    }
    if (!converted) {
        // A path that cannot be named is an error, never an empty success.
        MyLog(CFSTR("CPTPIPHandler::GetVolumeThumbnail : CFStringGetCString returns FALSE"));
        *length = 0;
        return -50;
    }
    auto* t = reinterpret_cast<ICAThumbnail*>(buffer);
    t->width = 48;
    t->height = 48;
    // Three bytes a pixel: 6912 bytes in all.
    t->dataSize = 48 * 48 * 3;
    err = ICDCreateICAThumbnailFromICNS(path, t);
    if (err != 0) {
        MyLog(CFSTR("CPTPIPHandler::GetVolumeThumbnail : ICDCreateICAThumbnailFromICNS returns %hd"), err);
        *length = 0;
    }
    return err;
}

// ---------------------------------------------------------------------------------------------
// Properties for the device host

OSErr CPTPIPHandler::AddProperties(const ICDObjectInfo* record, CFMutableDictionaryRef dict)
{
    // Captures dict by reference, so it writes to whatever dict refers to at the time of the call;
    // the device branch makes use of that. Text that cannot be converted leaves the key out.
    auto setString = [&](CFStringRef key, const std::string& value) {
        CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingASCII);
        if (s) {
            CFDictionarySetValue(dict, key, s);
            CFRelease(s);
        }
    };
    if (record->objectType == kICADevice) {
        CFMutableArrayRef capa = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        auto add = [&](OSType code) {
            SInt32 v = SInt32(code);
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
            CFArrayAppendValue(capa, n);
            CFRelease(n);
        };
        // Offers exactly the optional messages that SendMessage will accept under the same flags.
        if (m_capabilityFlags & kCapDeleteObject)
            add('del1');
        if (m_capabilityFlags & kCapInitiateCapture)
            add('ccni');
        if (m_capabilityFlags & kCapDateTime) {
            add('sclk');
            add('rclk');
        }
        CFDictionarySetValue(dict, CFSTR("capa"), capa);
        // The dictionary keeps its own reference, so the one from the create call is given up
        // here; the other objects made in this method follow the same rule.
        CFRelease(capa);
        CFMutableDictionaryRef props = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        if (!props)
            return -1;
        // Points setString at the inner dictionary for the length of the loop. The outer one must
        // be restored before the inner is stored in it, or the dictionary would be added to
        // itself.
        CFMutableDictionaryRef saved = dict;
        dict = props;
        for (const auto& p : Properties()) {
            auto it = m_propertyTexts.find(p.code);
            if (it == m_propertyTexts.end())
                continue;
            CFStringRef key = CFStringCreateWithCString(nullptr, p.display, kCFStringEncodingASCII);
            setString(key, it->second);
            CFRelease(key);
        }
        dict = saved;
        CFDictionarySetValue(dict, CFSTR("device properties"), props);
        CFRelease(props);
        return 0;
    }
    if (record->objectType == kICAList) {
        setString(CFSTR("modelName"), m_modelName);
        setString(kICAIPGUIDKey, m_cameraGUID);
        setString(kICAIPAddressKey, m_address);
        SInt32 port = m_port;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
        CFDictionarySetValue(dict, kICAIPPortKey, n);
        CFRelease(n);
        return 0;
    }
    if (record->objectType == kICADeviceDatabase) {
        setString(CFSTR("modelName"), m_modelName);
        // An array is built although this handler stands for one camera, so it holds a single
        // GUID, the same text given as kICAIPGUIDKey above.
        CFMutableArrayRef instances = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFStringRef g = CFStringCreateWithCString(nullptr, m_cameraGUID.c_str(), kCFStringEncodingASCII);
        CFArrayAppendValue(instances, g);
        CFRelease(g);
        CFDictionarySetValue(dict, CFSTR("instances"), instances);
        CFRelease(instances);
        return 0;
    }
    return 0;
}

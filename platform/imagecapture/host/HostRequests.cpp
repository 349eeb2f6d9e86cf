// The clients' requests: each kind of request has a function of its own, found in Handle's
// table. A function writes its answer into the request's writer and returns true, or returns
// false when the answer went already or goes later from a module's thread.
#include "imagecapture/host/Host.h"
#include "imagecapture/host/HostInternal.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vardo::imagecapture {

using namespace hostutil;

// What one request needs while it is answered. It lives on Handle's stack, so work posted to a
// module thread must copy what it uses, such as shared, req and program, and never hold a
// reference to the request.
struct Host::Request {
    Client& client;
    // Keeps the client alive for an answer that comes later from another thread.
    std::shared_ptr<Client> shared;
    // Its payload may be taken over by the work it asks for (the data of a message).
    wire::Frame& frame;
    // Reads straight from the frame's payload, so everything must be read before the payload is
    // handed over.
    wire::Reader r;
    wire::Writer w;
    UInt32 listID;
    UInt32 req;
    UInt64 program;  // whose turn its work at a module waits for
};

// Builds the properties of an object from what the host already holds, without asking the module.
// The caller owns the result, which is null for an unknown object or one not described yet.
CFDictionaryRef Host::CopyProperties(ICAObject object)
{
    std::lock_guard<std::mutex> lock(fMutex);
    const ICAObject listID = DeviceListID();
    // The device list is no entry of fObjects, so it is answered from fDeviceList before the
    // lookup.
    if (object == listID) {
        CFMutableDictionaryRef d = NewDictionary();
        CFMutableArrayRef devices = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (ICAObject id : fDeviceList) {
            CFMutableDictionaryRef e = NewDictionary();
            Merge(e, fDevices[id].added[1]);
            SetNumber(e, "icao", SInt32(id));
            CFArrayAppendValue(devices, e);
            // The array retains what is appended, so the reference made here is given up; the same
            // goes for the array once it is in the dictionary.
            CFRelease(e);
        }
        CFDictionarySetValue(d, CFSTR("devices"), devices);
        CFRelease(devices);
        return d;
    }
    auto it = fObjects.find(object);
    if (it == fObjects.end() || !it->second.record)
        return nullptr;
    CFMutableDictionaryRef d = NewDictionary();
    // The name may fill all 32 bytes without a terminator, so its length is measured within that
    // bound.
    SetString(d, "ifil", std::string(it->second.record->name, strnlen(it->second.record->name, 32)));
    auto dit = fDevices.find(object);
    // Objects that are not devices, such as files, end with their name alone.
    if (dit != fDevices.end()) {
        SetString(d, "device module", dit->second.modulePath);
        if (dit->second.tcpip) {
            SetString(d, "targetAddress", dit->second.address);
            SetNumber(d, "targetPort", dit->second.port);
        }
        Merge(d, dit->second.added[0]);
        // The database additions stay in a dictionary of their own under one key, apart from the
        // device's own properties.
        if (dit->second.added[2]) {
            CFMutableDictionaryRef db = NewDictionary();
            Merge(db, dit->second.added[2]);
            CFDictionarySetValue(d, CFSTR("deviceDatabase"), db);
            CFRelease(db);
        }
    }
    return d;
}

// Writes the client's form of a record as one block of fixed size. Failing answers pass an empty
// record, so a reader finds the same layout after an error as after a success.
void Host::FillInfo(const ICDObjectInfo& r, wire::Writer& w)
{
    ICAObjectInfo info {};
    info.objectType = r.objectType;
    info.objectSubtype = r.objectSubtype;
    info.flags = r.flags;
    info.thumbnailSize = r.thumbnailSize;
    info.dataSize = r.dataSize;
    info.dataWidth = r.dataWidth;
    info.dataHeight = r.dataHeight;
    memcpy(info.name, r.name, sizeof info.name);
    // The copied text is cut, not the record: a name that uses all 32 bytes loses its last one,
    // and a date keeps at most 19 characters.
    info.name[31] = 0;
    memcpy(info.creationDate, r.creationDate, sizeof info.creationDate);
    info.creationDate[19] = 0;
    w.Raw(&info, sizeof info);
}

// Finds the module of an object that has been described; an ID merely reserved gives false and
// leaves *m alone. The shared pointer keeps the module alive, but not the object, so posted work
// must look the object up again.
bool Host::ModuleOf(ICAObject object, std::shared_ptr<Module>* m)
{
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fObjects.find(object);
    if (it == fObjects.end() || !it->second.record || !it->second.module)
        return false;
    *m = it->second.module;
    return true;
}

// Finds the function for a request's kind and sends what it wrote, unless it returned false.
// fMutex is released before the function runs, because most of them lock it themselves.
void Host::Handle(Client& client, wire::Frame& frame)
{
    std::shared_ptr<Client> shared;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto& c : fClients)
            if (c.get() == &client)
                shared = c;
    }
    // A client no longer in fClients gets no answer and its request is dropped.
    if (!shared)
        return;
    // Two functions serve two kinds each and tell them apart by frame.kind: the count and the nth
    // child, and an object and its parent.
    static constexpr std::pair<UInt32, bool (Host::*)(Request&)> kAnswers[] = {
        {wire::kDeviceList, &Host::AnswerDeviceList},
        {wire::kChildCount, &Host::AnswerChildren},
        {wire::kNthChild, &Host::AnswerChildren},
        {wire::kObjectInfo, &Host::AnswerObjectInfo},
        {wire::kParent, &Host::AnswerObjectInfo},
        {wire::kPropertyDictionary, &Host::AnswerPropertyDictionary},
        {wire::kSendMessage, &Host::AnswerSendMessage},
        {wire::kRegister, &Host::AnswerRegister},
        {wire::kLoadModule, &Host::AnswerLoadModule},
        {wire::kUnloadModule, &Host::AnswerUnloadModule},
        {wire::kReadFileData, &Host::AnswerReadFileData},
        {wire::kDebugOpen, &Host::AnswerDebugOpen},
    };
    Request q {client, shared, frame, wire::Reader(frame.payload.data(), frame.payload.size()), wire::Writer(),
        DeviceListID(), frame.requestID, client.Program()};
    auto answer = std::find_if(std::begin(kAnswers), std::end(kAnswers),
        [&](const auto& a) { return a.first == frame.kind; });
    // An unknown kind is still answered, with -50, so that its sender does not wait for a reply.
    if (answer == std::end(kAnswers))
        q.w.I32(-50);
    else if (!(this->*answer->second)(q))
        return;
    Reply(client, q.req, q.w);
}

// Answers with the ID of the device list, not with the devices. A client then asks for the count
// and the nth child of that ID, which AnswerChildren serves from fDeviceList.
bool Host::AnswerDeviceList(Request& q)
{
    AwaitStart();
    wire::Writer& w = q.w;
    const UInt32 listID = q.listID;
    w.I32(0);
    w.U32(listID);
    return true;
}

// Answers the number of children or the child at an index. The device list is answered at once;
// any other object goes to its module's thread, since its children may still have to be listed.
bool Host::AnswerChildren(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const wire::Frame& frame = q.frame;
    const std::shared_ptr<Client>& shared = q.shared;
    const UInt32 req = q.req;
    const UInt32 listID = q.listID;
    ICAObject object = r.U32();
    UInt32 index = r.U32();
    if (object == listID) {
        std::lock_guard<std::mutex> lock(fMutex);
        if (frame.kind == wire::kChildCount) {
            w.I32(0);
            w.U32(UInt32(fDeviceList.size()));
        } else if (index >= fDeviceList.size()) {
            // The nth child always comes as status, ID and info, also on an error, while a count
            // is just status and number. Every way out of this function keeps to these two
            // layouts.
            w.I32(kICAIndexOutOfRangeErr);
            w.U32(0);
            FillInfo(ICDObjectInfo {}, w);
        } else {
            w.I32(0);
            w.U32(fDeviceList[index]);
            FillInfo(*fObjects[fDeviceList[index]].record, w);
        }
        return true;
    }
    std::shared_ptr<Module> m;
    if (!ModuleOf(object, &m)) {
        w.I32(kICAInvalidObjectErr);
        w.U32(0);
        if (frame.kind == wire::kNthChild)
            FillInfo(ICDObjectInfo {}, w);
        return true;
    }
    UInt32 kind = frame.kind;
    // Registers the answer as owed before the work is posted. Whoever gets true from Claim for
    // this token sends the answer, so the client gets one reply even if the request is also ended
    // elsewhere.
    UInt64 token = Await(m.get(), shared, req);
    if (!Post(m, [this, m, token, shared, req, object, index, kind] {
        // The first request for an object pays for the listing; for later ones this returns at
        // once and the stored children are used.
        Enumerate(object);
        wire::Writer out;
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fObjects.find(object);
        // The object was there when the request came but may have gone while the work waited or
        // the module listed.
        if (it == fObjects.end()) {
            out.I32(kICAInvalidObjectErr);
            out.U32(0);
            if (kind == wire::kNthChild)
                FillInfo(ICDObjectInfo {}, out);
        } else if (kind == wire::kChildCount) {
            out.I32(0);
            out.U32(UInt32(it->second.children.size()));
        } else if (index >= it->second.children.size()) {
            out.I32(kICAIndexOutOfRangeErr);
            out.U32(0);
            FillInfo(ICDObjectInfo {}, out);
        } else {
            ICAObject child = it->second.children[index];
            out.I32(0);
            out.U32(child);
            FillInfo(*fObjects[child].record, out);
        }
        if (Claim(m.get(), token))
            Reply(*shared, req, out);
    }, q.program)) {
        // The work was not accepted and will not run, so the token is taken back and the answer
        // goes from here.
        Claim(m.get(), token);
        w.I32(kICAInvalidObjectErr);
        w.U32(0);
        if (frame.kind == wire::kNthChild)
            FillInfo(ICDObjectInfo {}, w);
        return true;
    }
    return false;
}

// Answers the info of an object or of its parent from the host's tables under one lock, without
// the module.
bool Host::AnswerObjectInfo(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const wire::Frame& frame = q.frame;
    const UInt32 listID = q.listID;
    ICAObject object = r.U32();
    std::lock_guard<std::mutex> lock(fMutex);
    if (object == listID) {
        ICDObjectInfo list {};
        // The list has no record, so one is made up with its type. The ID beside it is 0, as
        // nothing lies above the list.
        list.objectType = kICAList;
        w.I32(0);
        w.U32(0);
        FillInfo(list, w);
        return true;
    }
    auto it = fObjects.find(object);
    if (it == fObjects.end() || !it->second.record) {
        w.I32(kICAInvalidObjectErr);
        w.U32(0);
        FillInfo(ICDObjectInfo {}, w);
        return true;
    }
    // A parent of 0 marks a device, whose parent for clients is the list. For device 7, kParent
    // answers the list's ID and kObjectInfo answers 7.
    ICAObject target = frame.kind == wire::kParent ? (it->second.parent ? it->second.parent : listID) : object;
    w.I32(0);
    w.U32(target);
    auto tit = fObjects.find(target);
    // A target without a record is described by an empty one.
    FillInfo(tit != fObjects.end() && tit->second.record ? *tit->second.record : ICDObjectInfo {}, w);
    return true;
}

// The status tells a missing object from one that is there; the dictionary is a copy owned here
// and released after it is written.
bool Host::AnswerPropertyDictionary(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    CFDictionaryRef d = CopyProperties(r.U32());
    w.I32(d ? 0 : kICAInvalidObjectErr);
    w.Plist(d);
    if (d)
        CFRelease(d);
    return true;
}

// Passes a message to the object's module and returns what it answers. The sizes are checked here;
// the buffer is made, the call run and the reply sent by work on the module's thread.
bool Host::AnswerSendMessage(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const std::shared_ptr<Client>& shared = q.shared;
    const UInt32 req = q.req;
    ICAObject object = r.U32();
    ICAMessage msg {};
    msg.messageType = r.U32();
    msg.startByte = r.U32();
    msg.dataType = r.U32();
    msg.dataSize = r.U32();
    UInt32 length = 0;
    const UInt8* data = r.Blob(&length);
    std::shared_ptr<Module> m;
    if (r.failed()) {
        w.I32(-50);
        return true;
    }
    // This word is optional and follows the blob. It must be read before the payload is cut to the
    // blob's end further down.
    bool parts = r.left() >= 4 && r.U32() == wire::kAcceptsParts;
    if (!ModuleOf(object, &m)) {
        w.I32(kICAInvalidObjectErr);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fObjects.find(object);
        // Notes for this client which devices it has sent messages to; an object without a device
        // adds nothing.
        if (it != fObjects.end() && it->second.device)
            q.client.messaged.insert(it->second.device);
    }
    // The module may write only into its buffer: for 'pass' the header and the room the block
    // names; for other messages the bytes the client sent.
    UInt32 room = 0;
    bool pass = msg.messageType == kICAMessagePassThrough;
    if (pass) {
        // A pass-through message must hold its whole header. The check also keeps the subtractions
        // of the header's size below from wrapping.
        if (length < kICAPTPPassThroughHeaderSize) {
            w.I32(-50);
            return true;
        }
        ICAPTPPassThroughPB head;
        memcpy(&head, data, kICAPTPPassThroughHeaderSize);
        // The data the block claims to send must really follow the header: 10 bytes after it with
        // a dataSize of 12 are refused, or the module would read past the buffer.
        if (head.dataUsageMode == kICACameraPassThruSend && head.dataSize > length - kICAPTPPassThroughHeaderSize) {
            w.I32(-50);
            return true;
        }
        if (head.dataUsageMode == kICACameraPassThruReceive) {
            // The answer's status words and the block's header share one payload with the data, so
            // 64 bytes are kept free for them.
            if (head.dataSize > wire::kMaxPayload - 64) {
                w.I32(-50);
                return true;
            }
            // Stays 0 for the other modes, so they get no extra room and no transfer.
            room = head.dataSize;
        }
    } else {
        // A client may name more bytes than it sent; the module is told of no more than are there.
        // With 100 named and 40 sent, it sees 40.
        msg.dataSize = std::min<UInt32>(msg.dataSize, length);
    }
    // Data sent with the message is handed to the module where it came, never copied: the
    // payload ends with the blob (or with the word of parts, left outside the buffer).
    std::shared_ptr<DataBuffer> buffer;
    if (length == 0) {
        buffer = std::make_shared<DataBuffer>(0, 0);
    } else {
        // The blob's offset is worked out while data still points into the payload.
        const size_t at = size_t(data - q.frame.payload.data());
        q.frame.payload.resize(at + length);
        buffer = TakeOver(q.client, q.frame.payload, at);
    }
    // Kept as the limit for the check after the call, because the module may change the size in
    // its block.
    UInt32 sent = msg.dataSize;
    UInt64 token = Await(m.get(), shared, req);
    if (!Post(m, [this, m, token, shared, req, object, msg, buffer, pass, room, sent, parts, program = q.program]() mutable {
        if (shared->gone) {
            // Its client has gone while it waited: nobody takes the answer, and the device is
            // not asked at all.
            Claim(m.get(), token);
            return;
        }
        // The room for what the camera answers is made only now that the module takes the
        // request: requests waiting their turn hold none.
        if (pass && room > buffer->size() - kICAPTPPassThroughHeaderSize) {
            auto withRoom = std::make_shared<DataBuffer>(size_t(kICAPTPPassThroughHeaderSize) + room,
                kICAPTPPassThroughHeaderSize);
            memcpy(withRoom->data(), buffer->data(), buffer->size());
            buffer = std::move(withRoom);
        }
        // Received data goes to a client that takes parts as the module calls it final; to one
        // that does not, it goes whole with the reply, and what the module reads meanwhile is
        // counted.
        std::shared_ptr<Transfer> transfer;
        // A room smaller than one part needs no transfer and goes whole with the reply.
        if (pass && room >= kPartSize)
            transfer = std::make_shared<Transfer>(shared, m, req, program, buffer, kICAPTPPassThroughHeaderSize, room, parts);
        ICAObjectSendMessagePB pb {};
        pb.header.refcon = shared->number;
        pb.object = object;
        pb.message = msg;
        pb.message.dataPtr = buffer->size() == 0 ? nullptr : buffer->data();
        // For 'pass' the size covers the header and the room, so the client's own number is no
        // longer in the block; the reply takes it from msg instead.
        if (pass)
            pb.message.dataSize = UInt32(buffer->size());
        ICDObjectInfo* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            // Looked up again, as the object may have gone while the request waited. Without a
            // record the module is not called and the answer is kICAInvalidObjectErr.
            auto it = fObjects.find(object);
            if (it != fObjects.end())
                record = it->second.record.get();
        }
        OSErr err = kICAInvalidObjectErr;
        if (record) {
            // Set just around the call, so what the module reports meanwhile goes to this
            // request's transfer, and cleared so that no later call meets it.
            tTransfer = transfer;
            err = m->table->f_ICD_SendMessage
                ? Call(m.get(), [&] { return m->table->f_ICD_SendMessage(record, &pb, nullptr); })
                : OSErr(-50);
            tTransfer = nullptr;
        }
        wire::Writer out;
        UInt32 back = 0;
        if (pass) {
            // From here the header is the one the module left in the buffer, and its dataSize says
            // how much was received.
            auto* head = reinterpret_cast<ICAPTPPassThroughPB*>(buffer->data());
            UInt32 mode = head->dataUsageMode;
            if (mode == kICACameraPassThruReceive) {
                if (head->dataSize > room) {
                    // The module claims more than the caller's room: nothing is copied.
                    err = -50;
                    head->dataSize = 0;
                }
                // With a room of 1000 and 300 bytes received, the header and 300 bytes go back,
                // not the whole room.
                back = kICAPTPPassThroughHeaderSize + head->dataSize;
            } else {
                // Data sent to the camera is not echoed: the header is enough to tell the client
                // how it went.
                back = kICAPTPPassThroughHeaderSize;
            }
        } else {
            // The module may shrink the size but not raise it above what the client sent. All the
            // sent bytes go back, as the module left them.
            if (pb.message.dataSize > sent) {
                err = -50;
                pb.message.dataSize = sent;
            }
            back = sent;
        }
        // The reply is the call's result, the message's result, the error in the block, the data
        // size, the number of bytes that follow, and then those bytes.
        out.I32(err);
        out.U32(pb.result);
        out.I32(pb.header.err);
        out.U32(pass ? msg.dataSize : pb.message.dataSize);
        out.U32(back);
        // Someone else has answered already, so nothing more is sent. The transfer still has to be
        // ended, with no data and no reply.
        if (!Claim(m.get(), token)) {
            if (transfer)
                FinishTransfer(transfer, 0, {});
            return;
        }
        if (transfer) {
            // The data went or goes in parts: the reply carries the block's header only.
            std::vector<UInt8> reply = out.bytes();
            reply.insert(reply.end(), buffer->data(), buffer->data() + kICAPTPPassThroughHeaderSize);
            // True means the transfer takes care of the reply. Otherwise the answer goes whole
            // below, like one without a transfer.
            if (FinishTransfer(transfer, back - kICAPTPPassThroughHeaderSize, std::move(reply)))
                return;
        }
        ReplyWithData(*shared, req, out, buffer, back);
    }, q.program)) {
        Claim(m.get(), token);
        w.I32(kICAInvalidObjectErr);
        return true;
    }
    return false;
}

// Sends the written words followed by length bytes of the buffer, copying the data only when it is
// small.
void Host::ReplyWithData(Client& client, UInt32 requestID, wire::Writer& out,
    const std::shared_ptr<DataBuffer>& buffer, size_t length)
{
    // A small answer goes in a frame of its own, and the buffer goes at once.
    if (length < kPartSize) {
        out.Raw(buffer->data(), length);
        Queue(client, wire::kReply, requestID, out.bytes().data(), out.bytes().size());
        return;
    }
    buffer->Keep(length);
    // Large data is queued straight from the buffer, and the shared pointer goes along so that the
    // bytes outlive this call.
    Queue(client, wire::kReply, requestID, out.bytes().data(), out.bytes().size(), buffer, buffer->data(), length);
}

bool Host::AnswerRegister(Request& q)
{
    wire::Writer& w = q.w;
    Client& client = q.client;
    std::lock_guard<std::mutex> lock(fMutex);
    client.subscribed = true;
    w.I32(0);
    return true;
}

// Starts opening a network camera for a client. The reply comes before the open has run, so 0
// means accepted; success or failure reaches the clients later as an event.
bool Host::AnswerLoadModule(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    Client& client = q.client;
    const UInt32 req = q.req;
    CFPropertyListRef plist = r.Plist();
    // params is the same reference as plist, not a second one. A property list of another type
    // gives null and is refused below, where plist is released.
    CFDictionaryRef params = plist && CFGetTypeID(plist) == CFDictionaryGetTypeID() ? CFDictionaryRef(plist) : nullptr;
    std::string path = StringValue(params, kICADeviceModulePathKey);
    std::string address = StringValue(params, kICAIPAddressKey);
    SInt32 port = 0;
    bool hasPort = NumberValue(params, kICAIPPortKey, &port);
    if (!params || path.empty() || address.empty() || !hasPort || LibraryOfBundle(path).empty()) {
        if (plist)
            CFRelease(plist);
        w.I32(-50);
        return true;
    }
    // Built like the key in ConnectTCPIPDevice and OpenTCPIP, so a camera a module is opening by
    // itself is recognised too.
    std::string key = path + "|" + address + ":" + std::to_string(port);
    {
        // Looking for the camera and marking it happen under one lock, so of two requests for the
        // same address at the same time just one goes on.
        std::lock_guard<std::mutex> lock(fMutex);
        bool open = fPendingOpens.count(key) > 0;
        for (auto& [id, d] : fDevices)
            open = open || (d.tcpip && d.modulePath == path && d.address == address && d.port == port);
        if (open) {
            CFRelease(plist);
            w.I32(kICADeviceAlreadyOpenErr);
            return true;
        }
        fPendingOpens.insert(key);
    }
    w.I32(0);
    // Sent here by hand, which is why every way out after this returns false; returning true would
    // answer twice.
    Reply(client, req, w);
    // The open runs on its own: loading waits for the module thread.
    if (!StartThread("a camera's open", [this, path, params, key] {
        std::shared_ptr<Module> m = LoadModule(path, false);
        if (!m) {
            std::lock_guard<std::mutex> lock(fMutex);
            // No module means no open that could clear the mark, so it is cleared here, or the
            // address would stay refused as already open.
            fPendingOpens.erase(key);
            CFRelease(params);
            return;
        }
        // Each network camera on a thread of its own: its waits never delay another's.
        OpenOnLane(m, params, key);
    })) {
        // The load was answered: the clients learn that the open failed, as for any open.
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fPendingOpens.erase(key);
        }
        // The thread did not start, so its reference to params is still held here.
        CFRelease(params);
        BroadcastOpenFailed(memFullErr);
    }
    return false;
}

// Closes the one device it is given. Whether the module itself is unloaded is left to CloseDevice,
// which tries that after the device is gone.
bool Host::AnswerUnloadModule(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const std::shared_ptr<Client>& shared = q.shared;
    const UInt32 req = q.req;
    ICAObject device = r.U32();
    std::shared_ptr<Module> m;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Searched among the devices, so the ID of a file or of the list is refused.
        auto it = fDevices.find(device);
        if (it != fDevices.end())
            m = it->second.module;
    }
    if (!m) {
        w.I32(kICAInvalidObjectErr);
        return true;
    }
    UInt64 token = Await(m.get(), shared, req);
    if (!Post(m, [this, m, token, shared, req, device] {
        wire::Writer out;
        // Runs on the module's thread, where CloseDevice looks the device up once more: a second
        // request queued behind the first answers kICAInvalidObjectErr.
        out.I32(CloseDevice(device));
        if (Claim(m.get(), token))
            Reply(*shared, req, out);
    }, q.program)) {
        Claim(m.get(), token);
        w.I32(kICAInvalidObjectErr);
        return true;
    }
    return false;
}

// Reads up to room bytes of an object from an offset on the module's thread. The reply is the
// status, the length and then that many bytes; large reads may go in parts, as for messages.
bool Host::AnswerReadFileData(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const std::shared_ptr<Client>& shared = q.shared;
    const UInt32 req = q.req;
    ICAObject object = r.U32();
    UInt32 dataType = r.U32();
    UInt32 offset = r.U32();
    UInt32 room = r.U32();
    std::shared_ptr<Module> m;
    // The limit leaves 64 bytes of the payload for the status and length in front of the data.
    if (r.failed() || room > wire::kMaxPayload - 64) {
        w.I32(-50);
        w.U32(0);
        return true;
    }
    bool parts = r.left() >= 4 && r.U32() == wire::kAcceptsParts;
    if (!ModuleOf(object, &m)) {
        w.I32(kICAInvalidObjectErr);
        w.U32(0);
        return true;
    }
    UInt64 token = Await(m.get(), shared, req);
    if (!Post(m, [this, m, token, shared, req, object, dataType, offset, room, parts, program = q.program] {
        if (shared->gone) {
            // Its client has gone while it waited: nobody takes the data, and the device is not
            // asked for them.
            Claim(m.get(), token);
            return;
        }
        // At least one byte is allocated, so the module gets a real address even when asked for
        // nothing.
        auto buffer = std::make_shared<DataBuffer>(std::max<UInt32>(room, 1), 0);
        std::shared_ptr<Transfer> transfer;
        if (room >= kPartSize)
            transfer = std::make_shared<Transfer>(shared, m, req, program, buffer, 0, room, parts);
        ICDObjectInfo* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fObjects.find(object);
            if (it != fObjects.end())
                record = it->second.record.get();
        }
        // Goes in as the room and comes back as what the module read. With a room of 4096, an
        // answer of 1000 sends 1000 bytes, while one of 5000 becomes -50 with no data.
        UInt32 length = room;
        OSErr err = kICAInvalidObjectErr;
        if (record) {
            tTransfer = transfer;
            err = m->table->f_ICD_ReadFileData ? Call(m.get(), [&] {
                return m->table->f_ICD_ReadFileData(record, dataType, reinterpret_cast<Ptr>(buffer->data()),
                    offset, &length);
            })
                                               : OSErr(-50);
            tTransfer = nullptr;
        }
        if (!record || length > room) {
            // A module that claims more than the room it was given: nothing goes back.
            if (record)
                err = -50;
            length = 0;
        }
        wire::Writer out;
        out.I32(err);
        out.U32(length);
        if (!Claim(m.get(), token)) {
            // The answer was given elsewhere; the transfer is ended empty and the data is dropped.
            if (transfer)
                FinishTransfer(transfer, 0, {});
            return;
        }
        if (transfer && FinishTransfer(transfer, length, out.bytes()))
            return;
        ReplyWithData(*shared, req, out, buffer, length);
    }, q.program)) {
        Claim(m.get(), token);
        w.I32(kICAInvalidObjectErr);
        w.U32(0);
        return true;
    }
    return false;
}

// Loads a module and calls its USB open with a location chosen by the client, returning the result
// of that call. No device is entered in the host's tables by this.
bool Host::AnswerDebugOpen(Request& q)
{
    wire::Reader& r = q.r;
    wire::Writer& w = q.w;
    const std::shared_ptr<Client>& shared = q.shared;
    const UInt32 req = q.req;
    std::string path = r.Text();
    UInt32 location = r.U32();
    if (r.failed() || LibraryOfBundle(path).empty()) {
        w.I32(-50);
        return true;
    }
    // The module's open may browse for up to half a minute: the answer comes from its thread.
    if (!StartThread("a debug open", [this, shared, req, path, location, program = q.program] {
        // Answers without a token. It is used before one exists, or after Claim has given the
        // right to answer.
        auto answer = [&](OSErr err) {
            wire::Writer out;
            out.I32(err);
            Reply(*shared, req, out);
        };
        std::shared_ptr<Module> m = LoadModule(path, false);
        if (!m)
            return answer(-50);
        {
            // What the module started (a browser) goes on after the call.
            std::lock_guard<std::mutex> lock(fMutex);
            // Keeps the module loaded although it may have no open device when the call returns.
            m->keep = true;
        }
        // Taken after the module has loaded, since the token belongs to that module.
        UInt64 token = Await(m.get(), shared, req);
        if (!Post(m, [this, m, token, shared, req, location] {
            // The record is only the callback's scratch: the devices this open finds
            // arrive through ICDConnectTCPIPDevice.
            ICDObjectInfo scratch {};
            OSErr err = m->table->f_ICD_OpenUSBDevice
                ? Call(m.get(), [&] { return m->table->f_ICD_OpenUSBDevice(location, &scratch); })
                : OSErr(-50);
            wire::Writer out;
            out.I32(err);
            if (Claim(m.get(), token))
                Reply(*shared, req, out);
        }, program) && Claim(m.get(), token))
            answer(kICAInvalidObjectErr);
    })) {
        // The thread never ran, so no one else answers and the error goes back through Handle.
        w.I32(memFullErr);
        return true;
    }
    return false;
}

} // namespace vardo::imagecapture

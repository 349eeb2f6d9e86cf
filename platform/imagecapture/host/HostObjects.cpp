// The objects of the devices, on the module threads: enumerating children, the IDs and records
// modules create, opening and closing devices (USB and TCP/IP), forgetting objects, and the
// device database.
#include "imagecapture/host/DeviceDatabase.h"
#include "imagecapture/host/Host.h"
#include "imagecapture/host/HostInternal.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Lists the children of one object by asking the module for index 0, 1, 2 and so on until it
// answers kICAIndexOutOfRangeErr. A caller with an announced child passes its index and the ID
// already given to it; UINT32_MAX as index means there is none, and the loop never reaches that
// value. fMutex must be free on entry, since it is taken and dropped here around each module call.
void Host::Enumerate(ICAObject parentID, UInt32 reservedIndex, ICAObject reservedID)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto pit = fObjects.find(parentID);
    if (pit == fObjects.end() || pit->second.enumerated)
        return;
    HostObject& parent = pit->second;
    // Set before the module is asked, so a second call returns at once instead of listing the
    // children twice. It stays set when the listing ends early on an error, so a failed listing is
    // not repeated.
    parent.enumerated = true;
    std::shared_ptr<Module> m = parent.module;
    // Without bit 0 in its flags the parent is taken to have no children and the module is not
    // asked, unless a child was just announced for it.
    if (!(parent.record->flags & 1) && reservedIndex == UINT32_MAX)
        return;
    // The record is an allocation of its own, so its address holds while entries are added to
    // fObjects; a reference to the entry is not kept across the unlock.
    ICDObjectInfo* parentRecord = parent.record.get();
    ICAObject device = parent.device;
    lock.unlock();
    if (!m->table->f_ICD_GetObjectInfo)
        return;
    int failures = 0;
    // Every child is listed, up to the device's bound; the module's index-out-of-range ends it.
    for (UInt32 i = 0; i < UINT32_MAX; ++i) {
        // A record is made for each index, because on success its ownership moves into fObjects.
        auto record = std::make_unique<ICDObjectInfo>();
        lock.lock();
        // An announced child has its ID already, given while the device had room.
        const bool full = i != reservedIndex && Full(device);
        // The ID is in the record before the module sees it. With reservedIndex 2 and reservedID
        // 40, index 2 gets 40 and the other indexes get fresh IDs.
        record->icaObject = i == reservedIndex ? reservedID : full ? 0 : NewID();
        lock.unlock();
        if (full) {
            // Called with the lock dropped, because it asks the module again and broadcasts.
            ListingCut(m.get(), parentID, parentRecord, device, i);
            break;
        }
        if (record->icaObject == 0) {
            // No ID left: this child and those after it are not listed.
            fprintf(stderr, "vardo-imagecaptured: no object ID left for the children of %u past %u\n",
                unsigned(parentID), unsigned(i));
            break;
        }
        // fMutex is free during the call: the module may call back into NewObjectInfoCreated or
        // InitiateNotification, which take the same non-recursive mutex.
        OSErr err = Call(m.get(), [&] { return m->table->f_ICD_GetObjectInfo(parentRecord, i, record.get()); });
        if (err == kICAIndexOutOfRangeErr)
            break;
        // A lost connection or a closed device ends the listing at once. Other errors skip that
        // index, and the count runs over the whole listing without reset: 16 are passed over, the
        // 17th ends it. A skipped index leaves no gap in the children: if index 1 fails, the child
        // at index 2 becomes children[1].
        if (err != 0) {
            if (err == kICACommunicationErr || err == kICADeviceNotOpenErr || ++failures > 16)
                break;
            continue;
        }
        lock.lock();
        if (!fObjects.count(parentID)) {
            // The device went while the module answered (closed, or its module lost).
            lock.unlock();
            break;
        }
        ICAObject id = record->icaObject;
        HostObject& o = fObjects[id];
        o.record = std::move(record);
        o.parent = parentID;
        o.device = device;
        o.module = m;
        fObjects[parentID].children.push_back(id);
        // Counts the object against its device's bound; Forget takes it off again with -1, so the
        // two must stay paired.
        CountListed(device, id, +1);
        lock.unlock();
    }
}

// Finds how many children from index 'from' on were left out, without creating objects for them,
// and tells the clients in one event. It calls the module, so it belongs on the module's thread
// with fMutex free.
void Host::ListingCut(Module* m, ICAObject parentID, ICDObjectInfo* parent, ICAObject device, UInt32 from)
{
    // Whether the parent has a child at the index; its description is given back at once.
    auto has = [&](UInt64 index) {
        // Indexes are 64 bits wide here so that doubling cannot wrap. Anything from UINT32_MAX up
        // counts as absent, which also ends the doubling for a module that says yes to every
        // index.
        if (index >= UINT32_MAX)
            return false;
        ICDObjectInfo scratch {};
        OSErr err = Call(m, [&] { return m->table->f_ICD_GetObjectInfo(parent, UInt32(index), &scratch); });
        if (err == 0 && m->table->f_ICD_Cleanup)
            Call(m, [&] { return m->table->f_ICD_Cleanup(&scratch); });
        return err == 0;
    };
    // The children are indexed without gaps: steps that double find an index past the last,
    // halving finds the last, a few dozen questions however many there are.
    UInt64 rest = 0;
    if (has(from)) {
        UInt64 there = from, past = 0;
        // While past is 0 no missing index was found yet; from + step is at least 1, so 0 cannot
        // be a real result. With from 100 and the last child at 106, the steps find 101, 102 and
        // 104, then miss 108.
        for (UInt64 step = 1; !past; step *= 2) {
            if (has(from + step))
                there = from + step;
            else
                past = from + step;
        }
        // Throughout, there has a child and past has none. Going on from 104 and 108: 106 exists,
        // 107 does not, so past ends at 107 and rest is 107 - 100 = 7.
        while (past - there > 1) {
            UInt64 mid = there + (past - there) / 2;
            (has(mid) ? there : past) = mid;
        }
        rest = past - from;
    }
    if (rest == 0)
        return;  // the list ends right at the bound: nothing was left out
    size_t bound = fSettings.objectBound;
    fprintf(stderr, "vardo-imagecaptured: device %u lists %zu objects, as many as one device may: %llu children of %u are not listed\n",
        unsigned(device), bound, (unsigned long long)rest, unsigned(parentID));
    ICAEventNotificationPB note {};
    note.object = parentID;
    note.deviceObject = device;
    note.eventType = kICAEventObjectsNotListed;
    note.extendedEventType = kICAEventObjectsNotListed;
    // The event carries the number of children left out in its raw type field.
    note.rawEventType = UInt32(std::min<UInt64>(rest, UINT32_MAX));
    note.header.err = 1;  // a host event
    Broadcast(note);
}

// Called by a module to announce a new child at an index of a parent. The ID is handed back at
// once, while the description is fetched later by work queued on m->after. The answer is -50 for a
// missing argument or a parent that is not this module's, and memFullErr when no ID can be given.
OSErr Host::NewObjectInfoCreated(Module* m, const ICDObjectInfo* parentRecord, UInt32 index, ICAObject* out)
{
    m = Here(m);
    if (!parentRecord || !out)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    ICAObject parentID = parentRecord->icaObject;
    auto it = fObjects.find(parentID);
    if (it == fObjects.end() || it->second.module.get() != m)
        return -50;
    // A device with as many objects as it may: the new one is not listed, as with no ID left.
    ICAObject id = Full(it->second.device) ? 0 : NewID();
    if (id == 0)
        return memFullErr;
    fObjects[id];  // reserved until described
    // The reserved entry knows its module, device and parent but has no record, so ModuleOf and
    // AnswerObjectInfo still answer clients as if the object did not exist.
    fObjects[id].module = it->second.module;
    fObjects[id].device = it->second.device;
    fObjects[id].parent = parentID;
    *out = id;
    m->after.push_back([this, m, parentID, index, id] {
        std::unique_lock<std::mutex> l(fMutex);
        auto pit = fObjects.find(parentID);
        bool enumerated = pit != fObjects.end() && pit->second.enumerated;
        ICDObjectInfo* parent = pit != fObjects.end() ? pit->second.record.get() : nullptr;
        // The placeholder goes in every case. The ID lives on in the captured id and is entered
        // again only once the module has described the object, so a failure leaves nothing behind.
        fObjects.erase(id);
        l.unlock();
        if (!parent)
            return;
        // A parent not listed yet is listed whole, with the announced index taking the reserved
        // ID. Adding just this child would leave its siblings unlisted, and a later listing would
        // give the same child a second ID.
        if (!enumerated) {
            Enumerate(parentID, index, id);
            return;
        }
        auto record = std::make_unique<ICDObjectInfo>();
        record->icaObject = id;
        OSErr err = Call(m, [&] { return m->table->f_ICD_GetObjectInfo(parent, index, record.get()); });
        if (err != 0)
            return;  // the ID is dropped: later calls on it answer -9905
        l.lock();
        if (!fObjects.count(parentID))
            return;  // the parent went while the module answered
        HostObject& o = fObjects[id];
        o.record = std::move(record);
        o.parent = parentID;
        o.device = fObjects[parentID].device;
        o.module = fObjects[parentID].module;
        auto& children = fObjects[parentID].children;
        // The child goes where the module said, or to the end if the index lies beyond it. Among
        // three children, index 1 moves the former second and third up by one, while index 9
        // simply appends.
        children.insert(children.begin() + std::min<size_t>(index, children.size()), id);
        CountListed(o.device, id, +1);
    });
    return 0;
}

// Hands out the next value of one counter shared by the whole host. It serves open devices alone;
// the ID of a file or folder gets kICAInvalidObjectErr.
OSErr Host::CreateEventDataCookie(ICAObject object, UInt32* cookie)
{
    if (!cookie)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fDevices.count(object))
        return kICAInvalidObjectErr;
    // A cookie is never 0: when the counter wraps to 0 it is stepped once more, to 1.
    if (++fCookie == 0)
        ++fCookie;
    *cookie = fCookie;
    return 0;
}

// Queues a copy of a module's event on m->notes, so the module may reuse its block after the call.
// The event's object must belong to the calling module, otherwise the answer is -50.
OSErr Host::InitiateNotification(Module* m, const ICAEventNotificationPB* pb)
{
    m = Here(m);
    if (!pb)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fObjects.find(pb->object);
    if (it == fObjects.end() || it->second.module.get() != m)
        return -50;
    ICAEventNotificationPB note = *pb;
    // An err of 1 marks the host's own events, as in ListingCut, so whatever the module left here
    // is cleared. The device, too, is taken from the host's table and not from the module's block.
    note.header.err = 0;
    note.header.refcon = 0;
    note.deviceObject = it->second.device;
    m->notes.push_back(note);
    return 0;
}

// Removes an object and everything below it, children before parents and the last child first.
// With callCleanup the module is also told to give up each record, which needs its thread; without
// it only the host's tables change. An unknown ID is ignored.
void Host::Forget(ICAObject object, bool callCleanup)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    // A copy is walked because each nested Forget erases its child from the parent's own vector.
    std::vector<ICAObject> children = it->second.children;
    lock.unlock();
    for (auto c = children.rbegin(); c != children.rend(); ++c)
        Forget(*c, callCleanup);
    lock.lock();
    // Looked up again after every stretch without the lock, since the entry may have gone
    // meanwhile and the old iterator with it.
    it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    std::shared_ptr<Module> m = it->second.module;
    ICDObjectInfo* record = it->second.record.get();
    lock.unlock();
    // A device record gets no f_ICD_Cleanup: CloseDevice ends it through f_ICD_CloseDevice.
    if (callCleanup && record && m->table->f_ICD_Cleanup && record->objectType != kICADevice)
        Call(m.get(), [&] { return m->table->f_ICD_Cleanup(record); });
    lock.lock();
    it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    auto pit = fObjects.find(it->second.parent);
    if (pit != fObjects.end())
        std::erase(pit->second.children, object);
    CountListed(it->second.device, object, -1);
    fObjects.erase(it);
}

// Closes a device on its module's thread: first its children are forgotten with cleanup, then the
// module closes the device, and last the host drops its entries. That order keeps the device open
// while the module cleans up the children's records.
OSErr Host::CloseDevice(ICAObject device)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto dit = fDevices.find(device);
    if (dit == fDevices.end())
        return kICAInvalidObjectErr;
    std::shared_ptr<Module> m = dit->second.module;
    auto oit = fObjects.find(device);
    if (oit == fObjects.end())
        return kICAInvalidObjectErr;
    std::vector<ICAObject> children = oit->second.children;
    lock.unlock();
    for (auto c = children.rbegin(); c != children.rend(); ++c)
        Forget(*c, true);
    lock.lock();
    oit = fObjects.find(device);
    if (oit == fObjects.end() || !fDevices.count(device))
        return kICAInvalidObjectErr;  // lost meanwhile: the watchdog removed it
    ICDObjectInfo* record = oit->second.record.get();
    lock.unlock();
    // A module without a close function counts as having closed the device. An error is returned
    // to the caller, but the device leaves the tables all the same.
    OSErr err = m->table->f_ICD_CloseDevice ? Call(m.get(), [&] { return m->table->f_ICD_CloseDevice(record); }) : 0;
    lock.lock();
    dit = fDevices.find(device);
    if (dit != fDevices.end()) {
        // These are the dictionaries made in Opened, which the host owns until here.
        for (CFDictionaryRef d : dit->second.added)
            if (d)
                CFRelease(d);
        fDevices.erase(dit);
    }
    std::erase(fDeviceList, device);
    fObjects.erase(device);
    lock.unlock();
    // Sent once the device is out of all three tables and the lock is free, so a client that asks
    // about it on this event no longer finds it. The module is considered for unloading last, when
    // this device no longer counts.
    DeviceEvent(kICAEventDeviceRemoved, device);
    UnloadIfUnused(m);
    return err;
}

// Enters a device the module has just opened and announces it. It takes over the record, whose ID
// must be set already, and fills in the ID, module and additions of the HostDevice it is given.
void Host::Opened(std::shared_ptr<Module> m, std::unique_ptr<ICDObjectInfo> record, HostDevice device)
{
    ICAObject id = record->icaObject;
    device.id = id;
    device.module = m;
    // The module's additions are asked once, now: later dictionary copies must not wait
    // behind a long transaction.
    if (m->table->f_ICD_AddPropertiesToCFDictionary) {
        // The slot order is fixed: CopyProperties reads added[0] for the device, added[1] for its
        // line in the device list and added[2] for the device database.
        const OSType types[3] = {kICADevice, kICAList, kICADeviceDatabase};
        for (int i = 0; i < 3; ++i) {
            ICDObjectInfo copy = *record;
            // The module tells the three questions apart by the record's objectType. For the list
            // and the database it gets a copy, so what it writes there cannot reach the device's
            // real record.
            ICDObjectInfo* target = i == 0 ? record.get() : &copy;
            target->objectType = types[i];
            CFMutableDictionaryRef dict = NewDictionary();
            OSErr err = Call(m.get(), [&] { return m->table->f_ICD_AddPropertiesToCFDictionary(target, dict); });
            (void)err;
            device.added[i] = dict;
            record->objectType = kICADevice;
        }
    }
    bool lost;
    // Kept because the record is moved into a table below, while GiveUp still needs its address.
    ICDObjectInfo* given = record.get();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        {
            // fMutex is taken before the module's mutex, the same order as in OpenTCPIP; the
            // reverse order elsewhere could deadlock.
            std::lock_guard<std::mutex> ml(m->mutex);
            lost = m->lost;
        }
        HostObject& o = lost ? fLostObjects[id] : fObjects[id];
        o.record = std::move(record);
        o.device = id;
        o.module = m;
        if (!lost) {
            // The device is moved away only when the module is not lost, so in the other case its
            // dictionaries are still here to be released.
            fDevices[id] = std::move(device);
            fDeviceList.push_back(id);
        }
    }
    if (lost) {
        // The module was lost while it opened the device: the record it holds stays, unlisted.
        for (CFDictionaryRef d : device.added)
            if (d)
                CFRelease(d);
        GiveUp(m, {given});
        return;
    }
    DeviceEvent(kICAEventDeviceAdded, id);
}

// Opens one network camera through the module and ends in Opened or in an event that the open
// failed. It takes over the caller's reference to params and releases it on both ways out.
void Host::OpenTCPIP(std::shared_ptr<Module> m, CFDictionaryRef params)
{
    std::string address = StringValue(params, kICAIPAddressKey);
    SInt32 port = 0;
    NumberValue(params, kICAIPPortKey, &port);
    // The mark must be spelled exactly as in ConnectTCPIPDevice and AnswerLoadModule, as path,
    // bar, address, colon and port; otherwise the erase below misses it and the address stays
    // marked as opening.
    std::string pending = m->bundlePath + "|" + address + ":" + std::to_string(port);
    auto record = std::make_unique<ICDObjectInfo>();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        record->icaObject = NewID();
        if (record->icaObject)
            fObjects[record->icaObject];  // reserved while the open runs
    }
    // Stands as the result when no ID was left; the module is then not called.
    OSErr err = memFullErr;
    if (record->icaObject)
        err = m->table->f_ICD_OpenTCPIPDevice
            ? Call(m.get(), [&] { return m->table->f_ICD_OpenTCPIPDevice(params, record.get()); })
            : OSErr(-50);
    bool lost;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        {
            std::lock_guard<std::mutex> ml(m->mutex);
            lost = m->lost;
        }
        if (!lost) {
            // The empty reservation goes whether the open worked or not; after a success Opened
            // enters the same ID again, now with its record.
            if (record->icaObject)
                fObjects.erase(record->icaObject);
            fPendingOpens.erase(pending);
            m->pendingOpen.clear();
        }
    }
    if (lost) {
        // The watchdog gave this open up and told the clients: the address may be opened anew
        // meanwhile, so its pending mark is no longer this open's. The record the module was
        // given stays, as the records of a lost module do; a device it opened after all is
        // given up like the devices of a lane lost later, so its address is free again.
        ICDObjectInfo* kept = record.release();
        CFRelease(params);
        if (err == 0)
            GiveUp(m, {kept});
        return;
    }
    if (err == 0) {
        HostDevice d;
        d.modulePath = m->bundlePath;
        d.tcpip = true;
        d.address = address;
        d.port = port;
        Opened(m, std::move(record), std::move(d));
    } else {
        fprintf(stderr, "vardo-imagecaptured: opening %s:%d failed with %d\n", address.c_str(), int(port), int(err));
        BroadcastOpenFailed(err);
        UnloadIfUnused(m);
    }
    CFRelease(params);
}

// Opens the device at a USB location. Unlike the network open there is no pending mark, and a
// failure is not broadcast: the reserved ID is dropped and nothing else changes.
void Host::OpenUSB(std::shared_ptr<Module> m, UInt32 location)
{
    auto record = std::make_unique<ICDObjectInfo>();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        record->icaObject = NewID();
        if (record->icaObject)
            fObjects[record->icaObject];
    }
    if (!record->icaObject) {
        fprintf(stderr, "vardo-imagecaptured: no object ID left for the device at %u\n", unsigned(location));
        return;
    }
    OSErr err = m->table->f_ICD_OpenUSBDevice
        ? Call(m.get(), [&] { return m->table->f_ICD_OpenUSBDevice(location, record.get()); })
        : OSErr(-50);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fObjects.erase(record->icaObject);
    }
    if (err == 0) {
        HostDevice d;
        d.modulePath = m->bundlePath;
        // DeviceDetached finds the device again by this location together with its module.
        d.location = location;
        Opened(m, std::move(record), std::move(d));
    }
}

// Called by a module that found a network camera. It checks the address and port, marks the camera
// as opening and queues the open, so 0 means accepted, not opened.
OSErr Host::ConnectTCPIPDevice(Module* m, CFDictionaryRef params)
{
    if (!params || StringValue(params, kICAIPAddressKey).empty())
        return -50;
    SInt32 port;
    if (!NumberValue(params, kICAIPPortKey, &port))
        return -50;
    // The open runs after this call has returned, so it gets a copy. That reference travels with
    // the queued work and is released in OpenTCPIP.
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, params);
    std::shared_ptr<Module> sm = m->self;
    std::string pending = m->bundlePath + "|" + StringValue(params, kICAIPAddressKey) + ":" + std::to_string(port);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Marked before the open is queued, so AnswerLoadModule refuses the same camera from now
        // on with kICADeviceAlreadyOpenErr.
        fPendingOpens.insert(pending);
    }
    Here(m)->after.push_back([this, sm, copy, pending] { OpenOnLane(sm, copy, pending); });
    return 0;
}

OSErr Host::DeviceAttached(Module* m, UInt32 location)
{
    std::shared_ptr<Module> sm = m->self;
    m->after.push_back([this, sm, location] { OpenUSB(sm, location); });
    // Before ICD_main runs nothing drains the queue: make sure the loop looks.
    std::lock_guard<std::mutex> lock(m->mutex);
    // There may be no source yet, and then there is nothing to signal.
    if (m->source)
        CFRunLoopSourceSignal(m->source);
    return 0;
}

OSErr Host::DeviceDetached(Module* m, UInt32 location)
{
    std::shared_ptr<Module> sm = m->self;
    // The device is looked up when the work runs, not when the call comes, so one whose open
    // finishes in between is still found and closed.
    m->after.push_back([this, sm, location] {
        ICAObject device = 0;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            for (auto& [id, d] : fDevices)
                if (d.module == sm && !d.tcpip && d.location == location)
                    device = id;
        }
        // CloseDevice takes fMutex itself, so it is called after the search has released it. No
        // match means nothing to close.
        if (device)
            CloseDevice(device);
    });
    return 0;
}

// Gives the database's entry for a model, or a small dictionary with the model name and the
// generic icon. The caller owns the result. With neither available the answer is still 0 and *dict
// is null, so callers must test the pointer as well.
OSErr Host::CopyDeviceInfoDictionary(const char* model, CFDictionaryRef* dict)
{
    if (!dict)
        return -50;
    *dict = nullptr;
    std::string name = model ? model : "";
    if ((*dict = CopyModelDictionary(fSettings.deviceDatabaseFolder, name)))
        return 0;
    if (!fSettings.genericIcon.empty()) {
        CFMutableDictionaryRef d = NewDictionary();
        SetString(d, "modelName", name);
        SetString(d, "icon file", fSettings.genericIcon);
        *dict = d;
    }
    return 0;
}

} // namespace vardo::imagecapture

// The read half of the data handlers. A scheduled read runs on a worker thread at once, so
// the next block is in flight while the caller parses; its bytes are handed over, and its
// completion called, only on the caller's thread inside DataHTask or DataHFinishData.
#include "quicktime/DataHandler.h"

#include "quicktime/DataRef.h"
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <future>
#include <list>
#include <map>
#include <mutex>

using namespace vardo::qt;

namespace {

constexpr UInt32 kMagic = 0x64686C72;  // 'dhlr'

// One scheduled read. The buffer is both the worker's target and the key DataHFinishData searches
// by, so the caller must keep it alive until the completion has run.
struct PendingRead {
    Ptr buffer;
    long refCon;
    DataHCompletionUPP completion;
    // A future made by std::async waits for its worker when destroyed, so dropping an entry can
    // block.
    std::future<OSErr> result;
};

// Lives on the heap; the component instance's storage handle holds just a pointer to it.
// DataHOpenForRead or GetMediaDataHandler fills in store, and readers counts the opens not yet
// closed.
struct HandlerState {
    UInt32 magic = kMagic;
    std::vector<UInt8> ref;
    OSType refType = 0;
    std::shared_ptr<dataref::DataStore> store;
    int readers = 0;
    std::list<PendingRead> pending;
};

// Finds the state behind an instance, or nullptr if the instance is null, has no storage, or its
// storage is not a pointer to a state bearing the magic number. The DataH calls answer nullptr
// with badComponentInstance.
HandlerState* StateOf(DataHandler dh) {
    Handle h = dh ? GetComponentInstanceStorage(dh) : nullptr;
    if (!h || GetHandleSize(h) != Size(sizeof(HandlerState*)))
        return nullptr;
    HandlerState* s = nullptr;
    std::memcpy(&s, *h, sizeof s);
    return s && s->magic == kMagic ? s : nullptr;
}

// get() blocks until the worker is done and can be called once per future, so the entry must
// already be out of the pending list.
void Complete(PendingRead& p) {
    OSErr err = p.result.get();
    if (p.completion)
        p.completion(p.buffer, p.refCon, err);
}

// Runs the completions of finished reads (all of them when wait is set).
void RunCompletions(HandlerState* s, bool wait) {
    for (auto it = s->pending.begin(); it != s->pending.end();) {
        // A zero timeout merely polls. Reads still in flight are passed over, so a later read that
        // finishes first is completed first.
        if (!wait && it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        // The entry leaves the list before its completion runs, so a completion that schedules the
        // next read does not find this one still queued. Appending to a std::list keeps the
        // iterator valid.
        PendingRead done = std::move(*it);
        it = s->pending.erase(it);
        Complete(done);
    }
}

// Entry point shared by the file and the handle component: opening an instance creates its
// HandlerState and closing it destroys it. The DataH functions reach the state through StateOf and
// do not pass through here.
ComponentResult HandlerDispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect: {
        auto* instance = reinterpret_cast<ComponentInstance>(params->params[0]);
        auto* state = new (std::nothrow) HandlerState;
        // sizeof state is the size of the pointer, not of the struct, and StateOf checks the
        // handle for exactly that size.
        Handle h = state ? NewHandle(sizeof state) : nullptr;
        if (!h) {
            delete state;
            return memFullErr;
        }
        std::memcpy(*h, &state, sizeof state);
        SetComponentInstanceStorage(instance, h);
        return noErr;
    }
    case kComponentCloseSelect: {
        if (!storage)
            return noErr;
        HandlerState* state = nullptr;
        std::memcpy(&state, *storage, sizeof state);
        if (state) {
            // Workers write into buffers the callers own, so the pending reads are waited for and
            // their completions called before the state goes.
            RunCompletions(state, true);
            delete state;
        }
        DisposeHandle(storage);
        return noErr;
    }
    case kComponentVersionSelect: return 0x00010000;
    case kComponentCanDoSelect: return 0;
    default: return badComponentSelector;
    }
}

// Registers both components at the first call, whichever thread makes it. Alias and URL references
// share the file handler; a type other than these and the handle type gives nullptr.
Component RegisteredHandler(OSType refType) {
    static std::once_flag once;
    static Component file = nullptr, handle = nullptr;
    std::call_once(once, [] {
        file = VardoRegisterComponent({DataHandlerType, rAliasType, 'appl', 0, 0}, HandlerDispatch,
                                      "File data handler", "Reads files named by alias records");
        handle = VardoRegisterComponent({DataHandlerType, HandleDataHandlerSubType, 'appl', 0, 0},
                                        HandlerDispatch, "Handle data handler",
                                        "Reads handles in memory");
    });
    if (refType == rAliasType || refType == URLDataHandlerSubType)
        return file;
    return refType == HandleDataHandlerSubType ? handle : nullptr;
}

// Handlers owned by media. A media disposed since may have left its entry: an entry whose
// store is no longer the media's own is replaced.
struct MediaHandlers {
    // Guards the map. Its key is the media's address and the 1-based data reference index.
    std::mutex lock;
    std::map<std::pair<const MediaRecord*, short>, ComponentInstance> byMedia;
};
// Never destroyed: media outlive static destruction in programs that exit with movies open.
MediaHandlers& TheMediaHandlers() {
    static MediaHandlers* m = new MediaHandlers;
    return *m;
}

} // namespace

DataHCompletionUPP NewDataHCompletionUPP(DataHCompletionProcPtr proc) { return proc; }
void DisposeDataHCompletionUPP(DataHCompletionUPP) {}

Component GetDataHandler(Handle dataRef, OSType dataRefType, long) {
    Component c = RegisteredHandler(dataRefType);
    qtmodel::SetError(c ? noErr : OSErr(invalidDataRef));
    return c;
}

// Copies the reference's bytes and takes its type from the component's subtype. Dropping the store
// makes the next DataHOpenForRead resolve the new reference; reads in flight hold the old store
// themselves.
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    if (!dataRef)
        return paramErr;
    Component c = GetComponentFromInstance(dh);
    ComponentDescription d{};
    GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
    s->ref.assign(reinterpret_cast<UInt8*>(*dataRef),
                  reinterpret_cast<UInt8*>(*dataRef) + GetHandleSize(dataRef));
    s->refType = d.componentSubType;
    s->store.reset();
    return noErr;
}

// Returns the cached handler for a media's data reference, opening one at first use. The instance
// stays in the map and is handed out again, so it is not the caller's to close. A nullptr leaves
// its reason in the movie error.
ComponentInstance GetMediaDataHandler(Media media, short index) {
    if (!media || index < 1 || size_t(index) > media->dataRefs.size()) {
        qtmodel::SetError(badDataRefIndex);
        return nullptr;
    }
    qtmodel::DataRefEntry& entry = media->dataRefs[size_t(index) - 1];
    // The store is resolved once and kept in the media's own entry, which is what the cached
    // handler is compared with below.
    if (!entry.store) {
        if (OSErr err = dataref::ResolveDataRef(entry.ref, entry.type, &entry.store)) {
            qtmodel::SetError(err);
            return nullptr;
        }
    }
    MediaHandlers& m = TheMediaHandlers();
    std::lock_guard guard(m.lock);
    ComponentInstance& slot = m.byMedia[{media, index}];
    if (slot) {
        HandlerState* s = StateOf(slot);
        // A new media can get the address of a disposed one and so find its handler here.
        // Comparing the stores tells them apart.
        if (s && s->store == entry.store)
            return slot;
        CloseComponent(slot);
        slot = nullptr;
    }
    Component c = RegisteredHandler(entry.type);
    if (!c || OpenAComponent(c, &slot) != noErr) {
        slot = nullptr;
        qtmodel::SetError(invalidDataRef);
        return nullptr;
    }
    HandlerState* s = StateOf(slot);
    // With the store already set, DataHOpenForRead has nothing to resolve, but it must still be
    // called: readers is 0, and DataHScheduleData64 refuses to read until it is not.
    s->ref = entry.ref;
    s->refType = entry.type;
    s->store = entry.store;
    return slot;
}

ComponentResult DataHOpenForRead(DataHandler dh) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    if (!s->store) {
        if (s->ref.empty())
            return invalidDataRef;
        if (OSErr err = dataref::ResolveDataRef(s->ref, s->refType, &s->store))
            return err;
    }
    // Resolving a reference does not touch the file, so a missing one is noticed here, at the
    // open, and not at the first read.
    if (s->store->IsFile() && s->store->Length() < 0)
        return fnfErr;
    ++s->readers;
    return noErr;
}

ComponentResult DataHCloseForRead(DataHandler dh) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    if (s->readers == 0)
        return dataNotOpenForRead;
    --s->readers;
    return noErr;
}

// Needs a store but no open reader, so a handler from GetMediaDataHandler can answer before
// DataHOpenForRead.
ComponentResult DataHGetFileSize64(DataHandler dh, SInt64* fileSize) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    if (!fileSize)
        return paramErr;
    if (!s->store)
        return dataNotOpenForRead;
    SInt64 n = s->store->Length();
    if (n < 0)
        return fnfErr;
    *fileSize = n;
    return noErr;
}

ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutData, const SInt64* fileOffset,
                                    long dataSize, long refCon, DataHSchedulePtr scheduleRec,
                                    DataHCompletionUPP completionRtn) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    if (!fileOffset || dataSize < 0 || (!placeToPutData && dataSize > 0))
        return paramErr;
    if (s->readers == 0 || !s->store)
        return dataNotOpenForRead;
    // With neither a schedule record nor a completion, the read is done on the spot and its error
    // returned. Otherwise it is queued, noErr means just that it was started, and its own error
    // goes to the completion.
    if (!scheduleRec && !completionRtn)
        return s->store->Read(*fileOffset, placeToPutData, size_t(dataSize));
    // The worker gets its own reference to the store and none to the handler state, so
    // DataHSetDataRef can drop the handler's store while the read is running.
    std::shared_ptr<dataref::DataStore> store = s->store;
    SInt64 offset = *fileOffset;
    PendingRead p{placeToPutData, refCon, completionRtn, {}};
    try {
        // Throws if no thread can be started. The read is then not queued and its completion will
        // not be called.
        p.result = std::async(std::launch::async, [store, placeToPutData, offset, dataSize] {
            return store->Read(offset, placeToPutData, size_t(dataSize));
        });
    } catch (const std::exception&) {
        return memFullErr;
    }
    s->pending.push_back(std::move(p));
    return noErr;
}

// Delivers what has finished and does not wait for the rest, so it can be called repeatedly while
// parsing.
ComponentResult DataHTask(DataHandler dh) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    RunCompletions(s, false);
    return noErr;
}

// Waits for the oldest pending read into this buffer and completes it. The read's error reaches
// the completion alone. If nothing matches, perhaps because DataHTask has already delivered it,
// the answer is noErr too.
ComponentResult DataHFinishData(DataHandler dh, Ptr placeToPutData, Boolean cancel) {
    HandlerState* s = StateOf(dh);
    if (!s)
        return badComponentInstance;
    for (auto it = s->pending.begin(); it != s->pending.end(); ++it) {
        if (it->buffer != placeToPutData)
            continue;
        PendingRead done = std::move(*it);
        s->pending.erase(it);
        // A cancelled read may already have filled the buffer; its completion still runs and
        // tells the owner that the bytes are not to be used.
        OSErr err = done.result.get();
        if (done.completion)
            done.completion(done.buffer, done.refCon, cancel ? OSErr(userCanceledErr) : err);
        return noErr;
    }
    return noErr;
}

/*
 * Serves a folder on disk as the card of a PTP camera. Operations enter through Execute, which
 * holds fMutex while Run checks them and passes them to a handler. A handler returns a Reply whose
 * data is either bytes in memory or a range of a file that is read later. Events caused by an
 * operation wait until the lock is released, then Deliver hands them to the GetEvent queue or to
 * the sinks, which have a mutex of their own. Faults can change sizes, counts, names and replies
 * to confront a client with odd answers.
 */
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDateTime.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"
#include "ptp/SafeFileName.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simcam {

namespace {

// The cast matters because toupper is undefined for negative values, which a plain char above 127
// can be.
std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Goes by the extension alone, in either case, and never opens the file; an extension not named
// here gives Undefined.
uint16_t FormatOf(const fs::path& path) {
    std::string ext = Upper(path.extension().string());
    if (ext == ".JPG" || ext == ".JPEG")
        return ptp::ofc::EXIF_JPEG;
    if (ext == ".AVI")
        return ptp::ofc::AVI;
    if (ext == ".WAV")
        return ptp::ofc::WAV;
    if (ext == ".MRK")
        return ptp::ofc::DPOF;
    if (ext == ".TXT")
        return ptp::ofc::Text;
    if (ext == ".ASF")
        return ptp::ofc::ASF;
    if (ext == ".QXM")
        return ptp::ofc::RawQXM;
    if (ext == ".DPS")
        return ptp::ofc::Script;
    return ptp::ofc::Undefined;
}

// Gives the file's modification time in UTC, so the result does not depend on the machine's time
// zone. An empty string means the file could not be examined.
std::string DateOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    struct tm t {};
    gmtime_r(&st.st_mtime, &t);
    // struct tm counts years from 1900 and months from 0: 106 and 2 become 2006 and 3.
    ptp::DateTime dt{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return ptp::FormatDateTime(dt);
}

Reply Code(uint16_t code) {
    Reply r;
    r.code = code;
    return r;
}

// Writes the low bits of the value at the width of its type. Types that are not 8 or 16 bits wide
// are written as 32 bits, so callers sort out strings and arrays first.
void IntValue(ptp::Writer& w, uint16_t type, uint32_t v) {
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        w.U8(uint8_t(v));
        break;
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        w.U16(uint16_t(v));
        break;
    default:
        w.U32(v);
        break;
    }
}

// Returns false for a type that is not an integer of up to 32 bits, and when the data is too
// short. Bytes left over are not an error here; the caller checks for them.
bool ReadIntValue(ptp::Reader& r, uint16_t type, uint32_t* v) {
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        *v = r.U8();
        break;
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        *v = r.U16();
        break;
    case ptp::dt::INT32:
    case ptp::dt::UINT32:
        *v = r.U32();
        break;
    default:
        return false;
    }
    return r.ok();
}

// PTP marks array types with bit 0x4000. The string type is 0xFFFF and has that bit too, so it is
// excluded by name.
bool IsArrayType(uint16_t type) { return (type & 0x4000) != 0 && type != ptp::dt::STR; }

// Writes the array properly and then overwrites its leading count. Three values with a skew of 2
// declare five elements but carry three; a skew of 0 leaves the count true.
void WriteArrayWithSkew(ptp::Writer& w, std::span<const uint32_t> values, int32_t skew) {
    size_t at = w.size();
    w.ArrayU32(values);
    w.PatchU32(at, uint32_t(int64_t(values.size()) + skew));
}

} // namespace

std::vector<ptptest::PropDescSpec> CameraDescription::DefaultProperties() {
    ptptest::PropDescSpec battery;
    battery.code = ptp::dpc::BatteryLevel;
    battery.dataType = ptp::dt::UINT8;
    // Zero makes the property read-only: OnSetDevicePropValue answers AccessDenied.
    battery.getSet = 0;
    battery.factoryDefault = 100;
    battery.current = 75;
    battery.form = ptp::form::Range;
    battery.rangeMin = 0;
    battery.rangeMax = 100;
    battery.rangeStep = 1;

    ptptest::PropDescSpec dateTime;
    dateTime.code = ptp::dpc::DateTime;
    dateTime.dataType = ptp::dt::STR;
    dateTime.getSet = 1;
    dateTime.defaultText = "20060101T000000";
    dateTime.currentText = "20060314T101520";

    ptptest::PropDescSpec whiteBalance;
    whiteBalance.code = ptp::dpc::WhiteBalance;
    whiteBalance.dataType = ptp::dt::UINT16;
    whiteBalance.getSet = 1;
    whiteBalance.factoryDefault = 2;
    whiteBalance.current = 2;
    whiteBalance.form = ptp::form::Enumeration;
    // A set request is checked against this list, so 3 is refused although it lies between allowed
    // values.
    whiteBalance.enumeration = {1, 2, 4, 6};

    // How the camera reports events; a controlling program switches it while it listens.
    ptptest::PropDescSpec eventEmulateMode;
    eventEmulateMode.code = ptp::dpc::EventEmulateMode;
    eventEmulateMode.dataType = ptp::dt::UINT16;
    eventEmulateMode.getSet = 1;
    eventEmulateMode.factoryDefault = 1;
    eventEmulateMode.current = 1;
    return {battery, dateTime, whiteBalance, eventEmulateMode};
}

// ---------------------------------------------------------------------------------------------

DataOut DataOut::FromBytes(Bytes bytes) {
    DataOut d;
    // The size has to be taken before the move, which may leave the vector empty.
    d.fSize = bytes.size();
    d.fBytes = std::move(bytes);
    return d;
}

// Only notes where the data is; nothing is opened or checked until Read. The file therefore has to
// stay in place until the reply has been sent.
DataOut DataOut::FromFile(std::string path, uint64_t offset, uint64_t length) {
    DataOut d;
    d.fPath = std::move(path);
    d.fOffset = offset;
    d.fSize = length;
    return d;
}

bool DataOut::Read(uint64_t offset, uint8_t* dst, size_t n) const {
    // Compares with what is left instead of adding offset and n, which could overflow. With a size
    // of 10 and an offset of 8, asking for 4 bytes fails because only 2 remain.
    if (offset > fSize || n > fSize - offset)
        return false;
    // An empty path is what marks data held in memory.
    if (fPath.empty()) {
        std::copy_n(fBytes.data() + offset, n, dst);
        return true;
    }
    // The file is opened anew for each call, so no state is kept between chunks. If it has become
    // shorter in the meantime, the count below does not match and the read fails.
    std::ifstream in(fPath, std::ios::binary);
    in.seekg(std::streamoff(fOffset + offset));
    in.read(reinterpret_cast<char*>(dst), std::streamsize(n));
    return size_t(in.gcount()) == n;
}

// A failed read gives an empty result, which looks the same as data of size 0.
Bytes DataOut::All() const {
    Bytes out(fSize);
    if (fSize && !Read(0, out.data(), out.size()))
        out.clear();
    return out;
}

// ---------------------------------------------------------------------------------------------

// Without waiting: a FIFO standing where a file was expected is read as nothing, not waited on.
FileReader::FileReader(const std::string& path) : fFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}

FileReader::~FileReader() {
    if (fFd >= 0)
        ::close(fFd);
}

// Repeats the read until n bytes have arrived or the file ends, so a short result means the end of
// the file. A read error drops what was already collected and returns nothing, as does a file that
// could not be opened.
Bytes FileReader::Read(uint64_t offset, size_t n) const {
    Bytes out(n);
    size_t got = 0;
    while (fFd >= 0 && got < n) {
        // pread takes its own offset and leaves the descriptor's position alone, so calls do not
        // affect each other.
        ssize_t r = ::pread(fFd, out.data() + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return {};
        if (r == 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

// Examines the open descriptor, not the path, so the check and the read concern the same file.
// Opening a directory or a FIFO can succeed, hence the test for a regular file.
Bytes FileReader::All() const {
    struct stat st {};
    if (fFd < 0 || ::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return Read(0, size_t(st.st_size));
}

// ---------------------------------------------------------------------------------------------

Camera::Camera(std::string folder, CameraDescription description)
    : fFolder(std::move(folder)), fDescription(std::move(description)) {
    if (fDescription.vendorExtension)
        AddVendorProperties();
    AddReleaseProperties();
    // The number of slots is capped, so a description asking for 100 gets 64. The records are
    // sized before they are loaded.
    fPairingRecords.resize(std::min<uint32_t>(fDescription.pairingSlots, 64));
    LoadPairingRecords();
    AddDirectTransferProperties();
    Scan();
}

Camera::~Camera() = default;

// Lists the card at construction, before other threads can reach the object, and so takes no lock.
// An error during the walk ends it quietly with the entries found so far.
void Camera::Scan() {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(fFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Names starting with a dot are left out, and a folder with such a name is not entered, so
        // its contents do not appear either.
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        entries.push_back(fs::relative(it->path(), fFolder));
    }
    // Sorting puts a folder ahead of what it contains, which AddObject needs to find the parent.
    // It also makes the handles independent of the order in which the file system lists its
    // entries.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& rel : entries) {
        fs::path full = fs::path(fFolder) / rel;
        bool isFolder = fs::is_directory(full);
        if (!isFolder && Upper(rel.extension().string()) == ".THM") {
            // A movie's thumbnail is part of the movie, not an object of its own.
            bool owned = false;
            for (const char* ext : {".AVI", ".avi", ".MOV", ".mov", ".ASF", ".asf"}) {
                fs::path movie = full;
                movie.replace_extension(ext);
                owned = owned || fs::exists(movie);
            }
            if (owned)
                continue;
        }
        AddObject(rel.string(), isFolder);
    }
}

// Gives the object the next handle and links it to its folder by comparing paths, so the folder
// has to be listed first. Outside the constructor the caller must hold fMutex. The file itself is
// not read.
uint32_t Camera::AddObject(const std::string& relativePath, bool isFolder) {
    auto obj = std::make_unique<Object>();
    obj->handle = fNextHandle++;
    obj->relativePath = relativePath;
    obj->isFolder = isFolder;
    fs::path rel(relativePath);
    obj->format = isFolder ? ptp::ofc::Association : FormatOf(rel);
    std::string parent = rel.parent_path().string();
    for (const auto& [h, o] : fObjects) {
        if (o->isFolder && o->relativePath == parent)
            obj->parent = h;
    }
    // A movie's thumbnail comes from a .THM file of the same name beside it; the path is noted
    // here and read only when Thumbnail is asked for it.
    if (obj->format == ptp::ofc::AVI) {
        for (const char* ext : {".THM", ".thm"}) {
            fs::path thm = rel;
            thm.replace_extension(ext);
            if (fs::exists(fs::path(fFolder) / thm))
                obj->thmPath = thm.string();
        }
    }
    uint32_t h = obj->handle;
    fObjects[h] = std::move(obj);
    return h;
}

// The map keeps ownership: the pointer is good until the object is erased, and the caller must
// hold fMutex while using it.
Camera::Object* Camera::Find(uint32_t handle) {
    auto it = fObjects.find(handle);
    return it == fObjects.end() ? nullptr : it->second.get();
}

const Camera::Object* Camera::Find(uint32_t handle) const {
    auto it = fObjects.find(handle);
    return it == fObjects.end() ? nullptr : it->second.get();
}

// Needs the path exactly as it was listed, relative to the card's folder. It locks fMutex itself,
// so code running under Execute must not call it.
std::optional<uint32_t> Camera::HandleOf(const std::string& relativePath) const {
    std::lock_guard<std::mutex> lock(fMutex);
    for (const auto& [h, o] : fObjects) {
        if (o->relativePath == relativePath)
            return h;
    }
    return std::nullopt;
}

std::vector<uint32_t> Camera::Handles() const {
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<uint32_t> out;
    for (const auto& [h, o] : fObjects)
        out.push_back(h);
    return out;
}

bool Camera::SessionOpen() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSessionOpen;
}

// Clears the same state as the CloseSession operation, including transfers under way, but takes
// the lock itself. It therefore suits callers outside Run, such as when a connection goes away.
void Camera::EndSession() {
    std::lock_guard<std::mutex> lock(fMutex);
    fSessionOpen = false;
    fSessionID = 0;
    fPending.reset();
    fPartialIn.clear();
    fPartialReadOpen = false;
}

Faults Camera::FaultsSnapshot() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fFaults;
}

// Takes the packets and leaves the list empty in one step under the lock, so a batch is handed out
// once.
std::vector<Bytes> Camera::TakePacketsBeforeResponse() {
    std::lock_guard<std::mutex> lock(fMutex);
    return std::exchange(fFaults.packetsBeforeResponse, {});
}

// Reading the flag also clears it, so one setting affects one response.
bool Camera::TakeSwallowNextResponse() {
    std::lock_guard<std::mutex> lock(fMutex);
    return std::exchange(fFaults.swallowNextResponse, false);
}

// ---------------------------------------------------------------------------------------------
// Events

int Camera::AddEventSink(EventSink sink) {
    std::lock_guard<std::mutex> lock(fSinkMutex);
    int id = fNextSink++;
    fSinks[id] = std::move(sink);
    return id;
}

// Deliver calls the sinks with the same mutex held, so when this returns the removed sink is no
// longer running. For the same reason a sink must not add or remove sinks from within its call; it
// would wait for itself.
void Camera::RemoveEventSink(int id) {
    std::lock_guard<std::mutex> lock(fSinkMutex);
    fSinks.erase(id);
}

void Camera::Deliver(const Event& e) {
    // An event taken by the GetEvent queue does not reach the sinks as well.
    if (QueueForGetEvent(e))
        return;
    std::lock_guard<std::mutex> lock(fSinkMutex);
    for (auto& [id, sink] : fSinks)
        sink(e);
}

void Camera::RaiseEvent(uint16_t code, std::initializer_list<uint32_t> params) {
    Event e;
    e.code = code;
    for (uint32_t p : params) {
        // A PTP event has room for three parameters; further ones are dropped.
        if (e.numParams < 3)
            e.params[e.numParams++] = p;
    }
    Deliver(e);
}

// The file has to be on the card already; this only lists it and announces it. A path that does
// not exist gives no handle and no event.
std::optional<uint32_t> Camera::AddObjectFromFile(const std::string& relativePath) {
    uint32_t h;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fs::exists(fs::path(fFolder) / relativePath))
            return std::nullopt;
        h = AddObject(relativePath, fs::is_directory(fs::path(fFolder) / relativePath));
    }
    // Raised after the block above has released fMutex, so a sink can call methods that lock it
    // and will find the new object.
    RaiseEvent(ptp::ev::ObjectAdded, {h});
    return h;
}

// Takes the object off the list and announces that, but leaves its file on the card, unlike
// OnDeleteObject. An unknown handle raises no event.
bool Camera::RemoveObject(uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fObjects.erase(handle))
            return false;
    }
    RaiseEvent(ptp::ev::ObjectRemoved, {handle});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Operations

bool Camera::TakesDataIn(uint16_t code) {
    // These operations carry data from the initiator to the camera. One added with a handler that
    // reads dataIn belongs in this list.
    return code == ptp::op::SendObjectInfo || code == ptp::op::SendObject || code == ptp::op::SetDevicePropValue ||
           code == ptp::op::SendPartialObject || code == ptp::op::SetCustomizeData || code == ptp::op::SetPairingInfo ||
           code == ptp::op::GetObjectHandleByName || code == ptp::op::SendObjectInfoBypath ||
           code == ptp::op::SendObjectBypath;
}

// A list given in the description replaces the built-in one completely. Run checks against the
// same result, so the list decides both what is announced and what is carried out.
std::vector<uint16_t> Camera::ListedOperations() const {
    if (!fDescription.operations.empty())
        return fDescription.operations;
    using namespace ptp::op;
    std::vector<uint16_t> ops = {GetDeviceInfo, OpenSession, CloseSession, GetStorageIDs, GetStorageInfo,
        GetNumObjects, GetObjectHandles, GetObjectInfo, GetObject, GetThumb, DeleteObject, SendObjectInfo,
        SendObject, GetDevicePropDesc, GetDevicePropValue, SetDevicePropValue, GetPartialObject,
        GetPartialObjectInfo, GetPartialObjectEx, SendPartialObject, GetTreeInfoSpec, GetTreeInfo, GetLeafInfo};
    for (uint16_t v : VendorOperations())
        ops.push_back(v);
    for (uint16_t v : CustomizeOperations())
        ops.push_back(v);
    for (uint16_t v : ReleaseOperations())
        ops.push_back(v);
    for (uint16_t v : TransferOperations())
        ops.push_back(v);
    for (uint16_t v : PairingOperations())
        ops.push_back(v);
    for (uint16_t v : DirectTransferOperations())
        ops.push_back(v);
    return ops;
}

// Runs one operation at a time under fMutex. The events it caused are delivered after the lock is
// released but before the reply is returned to the caller.
Reply Camera::Execute(const Operation& op, std::span<const uint8_t> dataIn) {
    Reply r;
    std::vector<Event> after;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // This hook is called with fMutex held, so it must not call a method that locks it.
        if (fFaults.onOperation)
            fFaults.onOperation(op);
        r = Run(op, dataIn);
        // Taking the queue while still locked keeps the events of one operation apart from those
        // of another thread's.
        after.swap(fRaiseAfterReply);
    }
    if (r.code == ptp::rc::OK && op.code == ptp::op::SetDevicePropValue)
        RaiseEvent(ptp::ev::DevicePropChanged, {op.params[0]});
    for (const Event& e : after)
        Deliver(e);
    return r;
}

// Expects fMutex to be held. The order of the checks decides which answer wins: an operation that
// is not listed is refused first, then a forced reply applies, and only then does a missing
// session count.
Reply Camera::Run(const Operation& op, std::span<const uint8_t> dataIn) {
    using namespace ptp::op;
    // Device info is answered without a session, and neither it nor OpenSession is subject to the
    // operation list or to forced replies.
    if (op.code == GetDeviceInfo)
        return OnGetDeviceInfo();
    if (op.code == OpenSession) {
        if (op.params[0] == 0)
            return Code(ptp::rc::InvalidParameter);
        // The session already open stays as it is, and its number goes back in the first
        // parameter.
        if (fSessionOpen) {
            Reply r = Code(ptp::rc::SessionAlreadyOpen);
            r.params[0] = fSessionID;
            r.numParams = 1;
            return r;
        }
        fSessionOpen = true;
        fSessionID = op.params[0];
        return Code(ptp::rc::OK);
    }
    std::vector<uint16_t> listed = ListedOperations();
    bool known = std::find(listed.begin(), listed.end(), op.code) != listed.end();
    if (!known)
        return Code(ptp::rc::OperationNotSupported);
    // Standing ahead of the session check, a forced reply is given even when no session is open.
    if (std::optional<Reply> forced = ForcedReply(op))
        return *forced;
    if (!fSessionOpen)
        return Code(ptp::rc::SessionNotOpen);
    // These two handlers come before the switch, so they can answer a standard operation in their
    // own way; an empty result lets it go on to the cases below.
    if (std::optional<Reply> r = RunTransferOperation(op, dataIn))
        return *r;
    if (std::optional<Reply> r = RunDirectTransferOperation(op, dataIn))
        return *r;
    switch (op.code) {
    case CloseSession:
        // What the session had under way ends with it: an object sent or read in parts.
        fSessionOpen = false;
        fSessionID = 0;
        fPending.reset();
        fPartialIn.clear();
        fPartialReadOpen = false;
        return Code(ptp::rc::OK);
    case GetStorageIDs: {
        ptp::Writer w;
        uint32_t ids[] = {fDescription.storageID};
        WriteArrayWithSkew(w, ids, fFaults.arrayCountSkew);
        Reply r;
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case GetStorageInfo:
        return OnGetStorageInfo(op);
    case GetNumObjects:
        return OnGetObjectHandles(op, true);
    case GetObjectHandles:
        return OnGetObjectHandles(op, false);
    case GetObjectInfo:
        return OnGetObjectInfo(op);
    case GetObject:
        return OnGetObject(op, false);
    case GetPartialObject:
        return OnGetObject(op, true);
    case GetThumb:
        return OnGetThumb(op);
    case DeleteObject:
        return OnDeleteObject(op);
    case SendObjectInfo:
        return OnSendObjectInfo(op, dataIn);
    case SendObject:
        return OnSendObject(dataIn);
    case GetDevicePropDesc:
        return OnGetDevicePropDesc(op);
    case GetDevicePropValue:
        return OnGetDevicePropValue(op);
    case SetDevicePropValue:
        return OnSetDevicePropValue(op, dataIn);
    default:
        // The handlers are asked in turn and the first that returns a reply ends the search, so
        // the order matters if two of them know the same code.
        if (std::optional<Reply> r = RunPartialTransfer(op, dataIn))
            return *r;
        if (std::optional<Reply> r = RunTreeOperation(op))
            return *r;
        if (std::optional<Reply> r = RunObjectOperation(op))
            return *r;
        if (std::optional<Reply> r = RunCustomizeOperation(op, dataIn))
            return *r;
        if (std::optional<Reply> r = RunReleaseOperation(op))
            return *r;
        if (std::optional<Reply> r = RunPairingOperation(op, dataIn))
            return *r;
        if (std::optional<Reply> vendor = RunVendor(op))
            return *vendor;
        return Code(ptp::rc::OperationNotSupported);
    }
}

// The fields carry no names or tags; a client finds them by position, so the order of the writes
// must stay as PTP lays it down.
Reply Camera::OnGetDeviceInfo() {
    ptp::Writer w;
    w.U16(100);
    w.U32(fDescription.vendorExtensionID);
    w.U16(fDescription.vendorExtensionVersion);
    ptp::WriteString8(w, fDescription.vendorExtensionDesc);
    w.U16(0);
    std::vector<uint16_t> ops = ListedOperations();
    size_t at = w.size();
    w.ArrayU16(ops);
    // Only the operation count is skewed; the arrays after it keep their true counts. With 30
    // operations and a skew of -1, the client reads 29 and takes the last code for the start of
    // the next array.
    w.PatchU32(at, uint32_t(int64_t(ops.size()) + fFaults.arrayCountSkew));
    std::vector<uint16_t> events = fDescription.events;
    if (events.empty())
        events = {ptp::ev::ObjectAdded, ptp::ev::ObjectRemoved, ptp::ev::StoreAdded, ptp::ev::DevicePropChanged,
                  ptp::ev::CaptureComplete};
    w.ArrayU16(events);
    std::vector<uint16_t> props;
    for (const auto& p : fDescription.properties)
        props.push_back(p.code);
    w.ArrayU16(props);
    // An empty array still writes its count, which keeps the fields after it in place.
    w.ArrayU16(std::vector<uint16_t>{});
    w.ArrayU16(std::vector<uint16_t>{ptp::ofc::EXIF_JPEG, ptp::ofc::AVI, ptp::ofc::WAV, ptp::ofc::Association});
    ptp::WriteString8(w, fDescription.manufacturer);
    ptp::WriteString8(w, fDescription.model);
    ptp::WriteString8(w, fDescription.deviceVersion);
    ptp::WriteString8(w, fDescription.serialNumber);
    Reply r;
    r.data = DataOut::FromBytes(w.take());
    return r;
}

// Free space is the described capacity less the size of the listed files, so it follows uploads
// and deletions. It stops at 0 when the files exceed the capacity.
Reply Camera::OnGetStorageInfo(const Operation& op) {
    if (op.params[0] != fDescription.storageID)
        return Code(ptp::rc::InvalidStorageID);
    uint64_t used = 0;
    for (const auto& [h, o] : fObjects) {
        std::error_code ec;
        if (!o->isFolder)
            used += fs::file_size(fs::path(fFolder) / o->relativePath, ec);
    }
    ptptest::StorageInfoSpec s;
    s.maxCapacity = fDescription.maxCapacity;
    s.freeSpaceInBytes = used < s.maxCapacity ? s.maxCapacity - used : 0;
    // Reckons 2 MiB for a picture: 100 MiB free gives 50. The cap keeps the result within 32 bits.
    s.freeSpaceInImages = uint32_t(std::min<uint64_t>(s.freeSpaceInBytes / (2 * 1024 * 1024), 0xFFFFFFFE));
    s.storageDescription = fDescription.storageDescription;
    s.volumeLabel = fDescription.volumeLabel;
    Reply r;
    r.data = DataOut::FromBytes(ptptest::BuildStorageInfo(s));
    return r;
}

// One filter serves both the count and the list, so they agree unless a fault alters them.
// Parameters the client left out count as 0, which means no restriction.
Reply Camera::OnGetObjectHandles(const Operation& op, bool countOnly) {
    uint32_t storage = op.params[0];
    uint32_t format = op.numParams > 1 ? op.params[1] : 0;
    uint32_t parent = op.numParams > 2 ? op.params[2] : 0;
    if (storage != 0xFFFFFFFF && storage != fDescription.storageID)
        return Code(ptp::rc::InvalidStorageID);
    // Parent 0 takes objects at any depth, 0xFFFFFFFF only those at the root, and another value
    // the direct children of that folder. With DCIM as handle 1, a folder 2 inside it and a
    // picture 3 in that, parent 0 gives 1, 2 and 3, 0xFFFFFFFF gives 1, and parent 1 gives 2.
    if (parent != 0 && parent != 0xFFFFFFFF) {
        const Object* p = Find(parent);
        if (!p)
            return Code(ptp::rc::InvalidObjectHandle);
        if (!p->isFolder)
            return Code(ptp::rc::InvalidParentObject);
    }
    std::vector<uint32_t> handles;
    for (const auto& [h, o] : fObjects) {
        if (format != 0 && o->format != format)
            continue;
        if (parent == 0xFFFFFFFF && o->parent != 0)
            continue;
        if (parent != 0 && parent != 0xFFFFFFFF && o->parent != parent)
            continue;
        handles.push_back(h);
    }
    Reply r;
    if (countOnly) {
        // Changes the count alone; GetObjectHandles still lists the real handles.
        r.params[0] = fFaults.declaredObjectCount.value_or(uint32_t(handles.size()));
        r.numParams = 1;
        return r;
    }
    ptp::Writer w;
    WriteArrayWithSkew(w, handles, fFaults.arrayCountSkew);
    r.data = DataOut::FromBytes(w.take());
    return r;
}

// The result is kept in the object, and so is an empty one, so a file without a thumbnail is
// searched only once. The pointer refers to that stored copy and ends with the object; null means
// there is none.
const Bytes* Camera::Thumbnail(Object& o) {
    if (o.thumbnail)
        return o.thumbnail->empty() ? nullptr : &*o.thumbnail;
    if (o.format == ptp::ofc::EXIF_JPEG) {
        // An EXIF thumbnail is in the headers; only a picture without one is read whole, to be
        // scaled down, and only once its headers say it is a picture.
        FileReader file(fs::path(fFolder) / o.relativePath);
        Bytes headers = JpegHeaders(file);
        o.thumbnail = ExifThumbnail(headers);
        uint32_t w = 0, h = 0;
        if (o.thumbnail->empty() && JpegSize(headers, &w, &h) && w > 0 && h > 0)
            o.thumbnail = JpegThumbnail(file.All());
    } else if (!o.thmPath.empty())
        o.thumbnail = FileReader(fs::path(fFolder) / o.thmPath).All();
    else
        o.thumbnail = Bytes{};
    return o.thumbnail->empty() ? nullptr : &*o.thumbnail;
}

// Collects the details from the file at each request, then lets the faults replace single fields.
// Sizes and dates thus follow changes on the disk, while the thumbnail is the stored one.
Reply Camera::OnGetObjectInfo(const Operation& op) {
    Object* o = Find(op.params[0]);
    if (!o)
        return Code(ptp::rc::InvalidObjectHandle);
    fs::path full = fs::path(fFolder) / o->relativePath;
    ptptest::ObjectInfoSpec s;
    s.storageID = fDescription.storageID;
    s.objectFormat = o->format;
    s.parentObject = o->parent;
    s.filename = fFaults.declaredFilename.value_or(fs::path(o->relativePath).filename().string());
    // The lookup uses the name as it stands after the line above, so a general replacement name is
    // itself looked up here.
    if (auto lie = fFaults.declaredFilenameOf.find(s.filename); lie != fFaults.declaredFilenameOf.end())
        s.filename = lie->second;
    s.captureDate = s.modificationDate = DateOf(full);
    if (fFaults.declaredCaptureDate)
        s.captureDate = *fFaults.declaredCaptureDate;
    // A file its owner protected on the camera (SetObjectProtection) is read-only.
    struct stat st {};
    // A missing write permission for the owner is what counts as protection; folders are never
    // reported as protected.
    if (!o->isFolder && ::stat(full.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        s.protectionStatus = 1;
    s.thumbFormat = 0;
    s.thumbCompressedSize = s.thumbPixWidth = s.thumbPixHeight = 0;
    s.imagePixWidth = s.imagePixHeight = s.imageBitDepth = 0;
    if (o->isFolder) {
        s.objectCompressedSize = 0;
        // A folder standing for one picture and its companions is ancillary data, not a folder
        // of its own to browse.
        s.associationType = IsImageGroupFolder(*o) ? 7 : 1;
    } else {
        std::error_code ec;
        uint64_t size = fs::file_size(full, ec);
        // The field has 32 bits, so a file of 5 GiB states 0xFFFFFFFF. A declared size replaces
        // the real one without changing what GetObject sends.
        s.objectCompressedSize = fFaults.declaredObjectSize.value_or(uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF)));
        // In direct transfer the maker's sound memos state 48 bytes more than they hold (the
        // importer subtracts them).
        if (fDescription.directTransfer != CameraDescription::DirectTransfer::None && o->format == ptp::ofc::WAV &&
            !fFaults.declaredObjectSize && size <= 0xFFFFFFFF - 48)
            s.objectCompressedSize += 48;
        if (const Bytes* thumb = fFaults.withholdThumbnails ? nullptr : Thumbnail(*o)) {
            s.thumbFormat = ptp::ofc::JFIF;
            s.thumbCompressedSize = uint32_t(thumb->size());
            JpegSize(*thumb, &s.thumbPixWidth, &s.thumbPixHeight);
        }
        // Only pictures state dimensions, read from the JPEG headers without loading the whole
        // file; other formats keep the zeros set above.
        if (o->format == ptp::ofc::EXIF_JPEG) {
            JpegSize(JpegHeaders(FileReader(full)), &s.imagePixWidth, &s.imagePixHeight);
            s.imageBitDepth = 24;
        }
    }
    Reply r;
    r.data = DataOut::FromBytes(ptptest::BuildObjectInfo(s));
    return r;
}

// Checks the range and returns a reference to the file, so a large movie is not loaded here. The
// partial form takes an offset and a maximum length, and reports the length it will really send.
Reply Camera::OnGetObject(const Operation& op, bool partial) {
    Object* o = Find(op.params[0]);
    if (!o)
        return Code(ptp::rc::InvalidObjectHandle);
    if (o->isFolder)
        return Code(ptp::rc::InvalidObjectHandle);
    fs::path full = fs::path(fFolder) / o->relativePath;
    std::error_code ec;
    uint64_t size = fs::file_size(full, ec);
    if (ec)
        return Code(ptp::rc::GeneralError);
    uint64_t offset = 0, length = size;
    if (partial) {
        offset = op.params[1];
        // An offset equal to the size is allowed and gives an empty part.
        if (offset > size)
            return Code(ptp::rc::InvalidParameter);
        // Shortens the request to what is left: 300 bytes from offset 900 of a 1000-byte file
        // become 100.
        length = std::min<uint64_t>(size - offset, op.params[2]);
    }
    Reply r;
    r.data = DataOut::FromFile(full.string(), offset, length);
    if (partial) {
        r.params[0] = uint32_t(length);
        r.numParams = 1;
    }
    return r;
}

Reply Camera::OnGetThumb(const Operation& op) {
    Object* o = Find(op.params[0]);
    if (!o)
        return Code(ptp::rc::InvalidObjectHandle);
    // Folders and withheld thumbnails get the same answer as a picture that has none.
    const Bytes* thumb = o->isFolder || fFaults.withholdThumbnails ? nullptr : Thumbnail(*o);
    if (!thumb)
        return Code(ptp::rc::NoThumbnailPresent);
    Reply r;
    r.data = DataOut::FromBytes(*thumb);
    return r;
}

Reply Camera::OnDeleteObject(const Operation& op) {
    Object* o = Find(op.params[0]);
    if (!o)
        return Code(ptp::rc::InvalidObjectHandle);
    if (o->isFolder)
        return Code(ptp::rc::AccessDenied);
    std::error_code ec;
    fs::remove(fs::path(fFolder) / o->relativePath, ec);
    // A movie's .THM file goes with it; left behind, it would be listed as an object of its own at
    // the next Scan.
    if (!o->thmPath.empty())
        fs::remove(fs::path(fFolder) / o->thmPath, ec);
    // Comes last because o points into the map and is gone after the erase.
    fObjects.erase(op.params[0]);
    return Code(ptp::rc::OK);
}

// First of the two steps of an upload: checks the request, chooses the place and reserves a
// handle, but writes nothing. The data follows with SendObject; another SendObjectInfo before that
// replaces the pending one.
Reply Camera::OnSendObjectInfo(const Operation& op, std::span<const uint8_t> dataIn) {
    uint32_t storage = op.params[0];
    uint32_t parent = op.params[1];
    if (storage != 0 && storage != fDescription.storageID)
        return Code(ptp::rc::InvalidStorageID);
    ptp::ObjectInfo info;
    // The file name is the first string of the dataset, so without one there is nothing to store
    // the object under.
    if (!ptp::ReadObjectInfo(dataIn, &info) || info.stringsRead < 1)
        return Code(ptp::rc::GeneralError);
    uint32_t size = info.objectCompressedSize;
    const std::string& name = info.filename;
    // Only the name SafeFileName returns is used to build the path, not the one the client sent.
    std::optional<std::string> safe = ptp::SafeFileName(name, nullptr);
    if (!safe)
        return Code(ptp::rc::InvalidParameter);
    if (parent == 0 || parent == 0xFFFFFFFF) {
        // The newest folder of the card, as a camera stores into its current folder.
        parent = 0;
        // Only a folder inside another one qualifies, so DCIM itself is not chosen. Without such a
        // folder the parent stays 0 and the object goes to the root of the card.
        for (const auto& [h, o] : fObjects) {
            if (o->isFolder && o->parent != 0)
                parent = h;
        }
    }
    std::string folder;
    if (parent != 0) {
        const Object* p = Find(parent);
        if (!p || !p->isFolder)
            return Code(ptp::rc::InvalidParentObject);
        folder = p->relativePath;
    }
    std::string rel = folder.empty() ? *safe : (fs::path(folder) / *safe).string();
    // A file already present is not replaced; the client is refused before it sends any data.
    if (fs::exists(fs::path(fFolder) / rel))
        return Code(ptp::rc::AccessDenied);
    // The handle is taken now because the reply has to state it. If the data never arrives, the
    // number is simply not used again.
    fPending = PendingObject{fNextHandle++, parent, rel, size};
    Reply reply;
    reply.params[0] = fDescription.storageID;
    reply.params[1] = parent;
    reply.params[2] = fPending->handle;
    reply.numParams = 3;
    return reply;
}

Reply Camera::OnSendObject(std::span<const uint8_t> dataIn) {
    if (!fPending)
        return Code(ptp::rc::NoValidObjectInfo);
    PendingObject p = *fPending;
    // Cleared before the checks, so each SendObjectInfo allows one attempt; after a failure the
    // client has to start again with it.
    fPending.reset();
    // The length must match exactly: 999 bytes for a declared 1000 are refused and no file is
    // created.
    if (dataIn.size() != p.size)
        return Code(ptp::rc::IncompleteTransfer);
    fs::path full = fs::path(fFolder) / p.relativePath;
    fs::path work = full;
    // Appends to the whole name, so A.JPG is written as A.JPG.part. The rename below gives it its
    // final name only once the data has been written.
    work += ".part";
    {
        std::ofstream out(work, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(dataIn.data()), std::streamsize(dataIn.size()));
        if (!out)
            return Code(ptp::rc::StoreFull);
    }
    std::error_code ec;
    fs::rename(work, full, ec);
    if (ec)
        return Code(ptp::rc::GeneralError);
    // Built here and not with AddObject, which would assign a new handle; the client was already
    // told this one.
    auto obj = std::make_unique<Object>();
    obj->handle = p.handle;
    obj->parent = p.parent;
    obj->relativePath = p.relativePath;
    obj->format = FormatOf(full);
    fObjects[p.handle] = std::move(obj);
    return Code(ptp::rc::OK);
}

// The pointer leads into the properties vector, so it must not be kept across anything that adds a
// property.
ptptest::PropDescSpec* Camera::Property(uint16_t code) {
    for (auto& p : fDescription.properties) {
        if (p.code == code)
            return &p;
    }
    return nullptr;
}

Reply Camera::OnGetDevicePropDesc(const Operation& op) {
    ptptest::PropDescSpec* p = Property(uint16_t(op.params[0]));
    if (!p)
        return Code(ptp::rc::DevicePropNotSupported);
    Reply r;
    r.data = DataOut::FromBytes(ptptest::BuildDevicePropDesc(*p));
    return r;
}

Reply Camera::OnGetDevicePropValue(const Operation& op) {
    ptptest::PropDescSpec* p = Property(uint16_t(op.params[0]));
    if (!p)
        return Code(ptp::rc::DevicePropNotSupported);
    ptp::Writer w;
    if (p->dataType == ptp::dt::STR) {
        ptp::WriteString8(w, p->currentText);
    } else if (IsArrayType(p->dataType)) {
        // The count takes four bytes and goes ahead of the elements, so three 8-bit values make
        // seven bytes in all.
        w.U32(uint32_t(p->currentArray.size()));
        for (uint32_t v : p->currentArray) {
            if (p->dataType == ptp::dt::AINT8 || p->dataType == ptp::dt::AUINT8)
                w.U8(uint8_t(v));
            else
                w.U32(v);
        }
    } else {
        IntValue(w, p->dataType, p->current);
    }
    Reply r;
    r.data = DataOut::FromBytes(w.take());
    return r;
}

// Stores the new value only after the last check, so a refused request leaves the old one. Execute
// raises DevicePropChanged when this returns OK.
Reply Camera::OnSetDevicePropValue(const Operation& op, std::span<const uint8_t> dataIn) {
    ptptest::PropDescSpec* p = Property(uint16_t(op.params[0]));
    if (!p)
        return Code(ptp::rc::DevicePropNotSupported);
    if (p->getSet == 0)
        return Code(ptp::rc::AccessDenied);
    ptp::Reader r(dataIn);
    if (p->dataType == ptp::dt::STR) {
        std::string text;
        // Bytes after the string make the whole value invalid; they are not ignored.
        if (!ptp::ReadString8(r, &text) || r.remaining() != 0)
            return Code(ptp::rc::InvalidDevicePropFormat);
        p->currentText = text;
        return Code(ptp::rc::OK);
    }
    if (p->dataType == ptp::dt::AUINT8 || p->dataType == ptp::dt::AINT8) {
        uint32_t count = r.U32();
        // With elements of one byte the count must equal the bytes that follow, which also bounds
        // the loop. A count of 5 with 3 bytes behind it is refused before the old array is
        // cleared.
        if (!r.ok() || count != r.remaining())
            return Code(ptp::rc::InvalidDevicePropFormat);
        p->currentArray.clear();
        for (uint32_t i = 0; i < count; ++i)
            p->currentArray.push_back(r.U8());
        return Code(ptp::rc::OK);
    }
    uint32_t v = 0;
    // Arrays with wider elements cannot be set here and get the format error, as do integers that
    // are too short or too long for their type.
    if (IsArrayType(p->dataType) || !ReadIntValue(r, p->dataType, &v) || r.remaining() != 0)
        return Code(ptp::rc::InvalidDevicePropFormat);
    if (p->form == ptp::form::Enumeration &&
        std::find(p->enumeration.begin(), p->enumeration.end(), v) == p->enumeration.end())
        return Code(ptp::rc::InvalidDevicePropValue);
    // Both ends of the range are allowed, and the values are compared as unsigned numbers.
    if (p->form == ptp::form::Range && (v < p->rangeMin || v > p->rangeMax))
        return Code(ptp::rc::InvalidDevicePropValue);
    p->current = v;
    return Code(ptp::rc::OK);
}

} // namespace simcam

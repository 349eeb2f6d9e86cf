// The simulated camera's device-module door: a module in a bundle folder "PTPCamera.app", so
// the clients take its cameras for USB cameras. Each folder of VARDO_SIMCAM_FOLDERS (separated
// by ':') is one camera, attached at location 1, 2, ... when the module starts. Tests drive it
// through datagrams on the Unix socket VARDO_SIMCAM_CONTROL:
//   "event N CODE [P1 [P2 [P3]]]"  camera N raises an event (hexadecimal code and parameters)
//   "unplug N" / "plug N"          camera N goes away or comes back
//   "select N [H ...]"             camera N's selection for a transfer request (hex handles,
//                                  as many as a card holds)
//   "script N PATH"                camera N puts the DPS request script read from PATH on its
//                                  card and raises RequestObjectTransfer with its handle
//   "fault N empty-blocks"         camera N delivers its partial-object blocks empty
//   "fault N part-past-end"        camera N sizes objects to read as running past their end
//   "fault N pairing-count-skew K" camera N adds K to its pairing and channel entry counts
//   "fault N pairing-cut K"        camera N cuts its pairing and channel answers to K bytes
//   "fault N pairing-unterminated" camera N sends its pairing entries' texts without zeros
//   "fault N refuse OP [RC]"       camera N answers operation OP with RC (default 2002); hex
//   "fault N short-block K"        camera N sends at most K bytes of a partial-object block
//   "fault N block-excess K"       camera N adds K to the byte count of each partial block
//   "fault N object-size K"        camera N's ObjectInfo states K bytes for every file
//   "fault N object-name NAME"     camera N's ObjectInfo names every file NAME
//   "fault N object-name-of F NAME" camera N's ObjectInfo names the file F NAME
//   "fault N object-date DATE"     camera N's ObjectInfo dates every file DATE
//   "fault N thumb-skew K"         camera N adds K to the size of a movie's thumbnail
//   "fault N count-skew K"         camera N adds K to its handle lists' counts
// VARDO_SIMCAM_MODELS (separated by ':', in the order of the folders) gives a camera its own
// model name; an empty or missing entry keeps the default. VARDO_SIMCAM_VENDOR (any value)
// gives every camera the maker's vendor extension, VARDO_SIMCAM_EMULATE_MODE the event-emulate
// mode it starts in and VARDO_SIMCAM_RAPPAP its shooting (non-zero) or playback (0) mode.
// VARDO_SIMCAM_VIEWFINDER ("WxH") sizes the view finder's frames; VARDO_SIMCAM_NO_RELEASE takes
// release control and the view finder away; VARDO_SIMCAM_DIRECT_TRANSFER ("plain", "ex", "ex2",
// "both") gives it the maker's direct-transfer mode with those start operations; VARDO_SIMCAM_VIEWFINDER_SKEW (a signed number) is
// added to the frame size the view finder reports.
// VARDO_SIMCAM_JOURNAL names the file the cameras write their object operations to and
// VARDO_SIMCAM_CAPACITY and VARDO_SIMCAM_LABEL give their card's capacity in bytes and label.
// VARDO_SIMCAM_PAIRING_SLOTS (1 to 64) gives every camera that many wireless pairing slots,
// VARDO_SIMCAM_FIRMWARE its firmware version and VARDO_SIMCAM_MODEL_ID its model identifier
// (hexadecimal).
#include "testing/camera/SimCamera.h"

#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/ptpmodule/PtpDevice.h"

#include "corefoundation/CFRunLoop.h"
#include "toolbox/MacErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using vardo::imagecapture::PtpDevice;
using vardo::imagecapture::PtpTransport;

namespace {

class SimTransport : public PtpTransport {
public:
    explicit SimTransport(simcam::Camera& camera) : fCamera(camera) {}
    OSErr Transact(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count, UInt32 mode,
        const UInt8* out, UInt32 outLength, UInt8* in, UInt32 capacity, UInt32* received, UInt16* response,
        UInt32 responseParams[5], UInt32* responseCount) override
    {
        simcam::Operation op;
        op.code = code;
        op.transactionID = transactionID;
        op.numParams = UInt8(std::min<UInt32>(count, 5));
        for (UInt32 i = 0; i < op.numParams; ++i)
            op.params[i] = params[i];
        simcam::Reply reply = fCamera.Execute(op,
            mode == 0 ? std::span<const uint8_t>(out, outLength) : std::span<const uint8_t>());
        *received = 0;
        if (reply.data && reply.data->size() > 0) {
            if (reply.data->size() > capacity)
                return -50;
            // Read a part at a time, each handed on at once as a camera's bulk pipe would.
            constexpr size_t kPart = size_t(1) << 20;
            size_t size = size_t(reply.data->size());
            for (size_t at = 0; at < size; at += kPart) {
                size_t n = std::min(kPart, size - at);
                if (!reply.data->Read(at, in + at, n))
                    return kICACommunicationErr;
                if (ICDDataReceived(in + at, UInt32(n)) == userCanceledErr) {
                    // Whoever asked has gone: the rest is not read (no link needs draining).
                    size = at + n;
                    break;
                }
            }
            *received = UInt32(size);
        }
        *response = reply.code;
        *responseCount = std::min<UInt32>(reply.numParams, 5);
        for (UInt32 i = 0; i < *responseCount; ++i)
            responseParams[i] = reply.params[i];
        return 0;
    }

private:
    simcam::Camera& fCamera;
};

struct SimSlot {
    std::unique_ptr<simcam::Camera> camera;
    PtpDevice* device = nullptr;  // while open
    int sink = 0;
    std::mutex mutex;
    std::vector<simcam::Event> events;
};

std::vector<std::unique_ptr<SimSlot>> gSlots;
int gControl = -1;
CFRunLoopSourceRef gControlSource = nullptr;

SimSlot* SlotOf(const ICDObjectInfo* info)
{
    for (auto& s : gSlots)
        if (info && s->device && info->privateData == s->device)
            return s.get();
    return nullptr;
}

OSErr OpenUSB(UInt32 location, ICDObjectInfo* record)
{
    if (location == 0 || location > gSlots.size())
        return -50;
    SimSlot& slot = *gSlots[location - 1];
    if (slot.device)
        return kICADeviceAlreadyOpenErr;
    auto device = std::make_unique<PtpDevice>(std::make_unique<SimTransport>(*slot.camera));
    OSErr err = device->Open(record, "Vardo Camera");
    if (err != 0)
        return err;
    slot.device = device.release();
    record->privateData = slot.device;
    record->uniqueID = location;
    return 0;
}

OSErr CloseDevice(ICDObjectInfo* record)
{
    SimSlot* slot = SlotOf(record);
    if (!slot)
        return -50;
    OSErr err = slot->device->Close();
    delete slot->device;
    slot->device = nullptr;
    record->privateData = nullptr;
    slot->camera->EndSession();
    return err;
}

// A client went (ended or died): what it left under way in the camera ends.
OSErr ClientGone(const ICDObjectInfo* record, UInt32 client)
{
    SimSlot* slot = SlotOf(record);
    return slot ? slot->device->ClientGone(client) : -50;
}

OSErr Periodic(ICDObjectInfo* record)
{
    SimSlot* slot = SlotOf(record);
    if (!slot)
        return 0;
    std::vector<simcam::Event> events;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        events.swap(slot->events);
    }
    for (const simcam::Event& e : events)
        slot->device->Event(e.code, e.transactionID, e.params, e.numParams);
    return 0;
}

OSErr SendMessage(const ICDObjectInfo* record, ICAObjectSendMessagePB* pb, ICDCompletion completion)
{
    SimSlot* slot = SlotOf(record);
    if (!slot || !pb)
        return -50;
    OSErr err = slot->device->SendMessage(pb);
    if (err == 0 && completion)
        completion(pb);
    return err;
}

OSErr GetObjectInfo(const ICDObjectInfo*, UInt32, ICDObjectInfo*)
{
    return kICAIndexOutOfRangeErr;
}

// Through the camera, so that a camera in event-emulate mode 7 queues the event for GetEvent;
// otherwise its sink hands it to the slot.
void RaiseThroughCamera(SimSlot& slot, const simcam::Event& e)
{
    switch (e.numParams) {
    case 0:
        slot.camera->RaiseEvent(e.code);
        break;
    case 1:
        slot.camera->RaiseEvent(e.code, {e.params[0]});
        break;
    case 2:
        slot.camera->RaiseEvent(e.code, {e.params[0], e.params[1]});
        break;
    default:
        slot.camera->RaiseEvent(e.code, {e.params[0], e.params[1], e.params[2]});
        break;
    }
}

void ApplyVendorSettings(simcam::CameraDescription& description)
{
    if (!getenv("VARDO_SIMCAM_VENDOR"))
        return;
    description.vendorExtension = true;
    if (const char* mode = getenv("VARDO_SIMCAM_EMULATE_MODE"))
        description.eventEmulateMode = uint16_t(strtoul(mode, nullptr, 10));
    if (const char* rappap = getenv("VARDO_SIMCAM_RAPPAP"))
        description.rapPapMode = uint8_t(strtoul(rappap, nullptr, 10));
    if (const char* size = getenv("VARDO_SIMCAM_VIEWFINDER")) {
        unsigned w = 0, h = 0;
        if (sscanf(size, "%ux%u", &w, &h) == 2 && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
            description.viewFinderWidth = w;
            description.viewFinderHeight = h;
        }
    }
    if (getenv("VARDO_SIMCAM_NO_RELEASE"))
        description.releaseControl = false;
    if (const char* dt = getenv("VARDO_SIMCAM_DIRECT_TRANSFER")) {
        using DT = simcam::CameraDescription::DirectTransfer;
        const std::string v = dt;
        description.directTransfer = v == "plain" ? DT::Plain : v == "ex" ? DT::Ex : v == "ex2" ? DT::Ex2
                                   : v == "both" ? DT::ExAndEx2 : DT::None;
    }
}

// What a test of file transfers sets: where the camera writes its journal of object
// operations, the card's capacity in bytes and its label.
void ApplyTransferSettings(simcam::CameraDescription& description)
{
    if (const char* journal = getenv("VARDO_SIMCAM_JOURNAL"))
        description.journal = journal;
    if (const char* capacity = getenv("VARDO_SIMCAM_CAPACITY"))
        description.maxCapacity = strtoull(capacity, nullptr, 10);
    if (const char* label = getenv("VARDO_SIMCAM_LABEL"))
        description.volumeLabel = label;
}

// What a test of wireless pairing sets: the slot count, the firmware and the model identifier.
void ApplyPairingSettings(simcam::CameraDescription& description)
{
    if (const char* slots = getenv("VARDO_SIMCAM_PAIRING_SLOTS")) {
        unsigned long n = strtoul(slots, nullptr, 10);
        if (n >= 1 && n <= 64)
            description.pairingSlots = uint32_t(n);
    }
    if (const char* firmware = getenv("VARDO_SIMCAM_FIRMWARE"))
        description.firmwareVersion = uint32_t(strtoul(firmware, nullptr, 16));
    if (const char* model = getenv("VARDO_SIMCAM_MODEL_ID"))
        description.modelID = uint32_t(strtoul(model, nullptr, 16));
}

// Operations a test has the camera refuse from its start, before any client could connect:
// $VARDO_SIMCAM_REFUSE lists hex operation codes separated by commas (General Error), each
// optionally followed by "=" and a hex response code.
void ApplyRefusals(simcam::Camera& camera)
{
    const char* list = getenv("VARDO_SIMCAM_REFUSE");
    std::stringstream in(list ? list : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        unsigned long operation = strtoul(item.c_str(), &end, 16);
        unsigned long response = 0x2002;
        if (end && *end == '=')
            response = strtoul(end + 1, nullptr, 16);
        if (operation > 0 && operation <= 0xFFFF && response > 0 && response <= 0xFFFF)
            camera.ForceResponse(uint16_t(operation), uint16_t(response));
    }
}

// The most handles a selection names: what a card holds, as many as an importer reads of the
// camera's list (a selection given to the camera directly has no other bound).
constexpr size_t kMostSelected = 275000;
// The longest control line: a selection of that many handles of eight hex digits.
constexpr size_t kMostControlLine = 64 + 9 * kMostSelected;

void Control(int fd, short, void*)
{
    // The line's length first, so that a selection of a whole card is read whole; a longer line
    // is refused whole rather than read as a smaller selection.
    ssize_t n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (n < 0)
        return;
    if (n == 0 || size_t(n) > kMostControlLine) {
        recv(fd, nullptr, 0, 0);
        if (n > 0)
            fprintf(stderr, "simcam: a control line of %zd bytes is too long, ignored\n", n);
        return;
    }
    std::string line(size_t(n), '\0');
    if (recv(fd, line.data(), line.size(), 0) != n)
        return;
    std::istringstream in(line);
    std::string verb;
    size_t index = 0;
    in >> verb >> index;
    if (index == 0 || index > gSlots.size())
        return;
    SimSlot& slot = *gSlots[index - 1];
    if (verb == "event") {
        std::vector<uint32_t> values;
        std::string word;
        while (in >> word && values.size() < 4)
            values.push_back(uint32_t(strtoul(word.c_str(), nullptr, 16)));
        if (values.empty())
            return;
        simcam::Event e;
        e.code = uint16_t(values[0]);
        e.numParams = uint8_t(values.size() - 1);
        for (size_t i = 1; i < values.size(); ++i)
            e.params[i - 1] = values[i];
        RaiseThroughCamera(slot, e);
    } else if (verb == "select") {
        std::vector<uint32_t> handles;
        std::string word;
        while (in >> word && handles.size() <= kMostSelected)
            handles.push_back(uint32_t(strtoul(word.c_str(), nullptr, 16)));
        if (handles.size() > kMostSelected) {
            fprintf(stderr, "simcam: a selection of more than %zu handles, ignored\n", kMostSelected);
            return;
        }
        slot.camera->SetSelection(std::move(handles));
    } else if (verb == "script") {
        // At most the largest script a host reads, and a little more to see it refused.
        std::string path;
        in >> path;
        std::ifstream file(path, std::ios::binary);
        std::string text(128 * 1024, '\0');
        file.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(file.gcount()));
        if (!path.empty() && (file || file.eof()))
            slot.camera->PutRequestScript(text);
    } else if (verb == "unplug") {
        ICDDeviceDetached(UInt32(index));
    } else if (verb == "plug") {
        ICDDeviceAttached(UInt32(index));
    } else if (verb == "fault") {
        std::string which;
        in >> which;
        if (which == "empty-blocks")
            slot.camera->WithFaults([](simcam::Faults& f) { f.emptyPartialBlocks = true; });
        if (which == "part-past-end")
            slot.camera->WithFaults([](simcam::Faults& f) { f.partPastEnd = true; });
        long value = 0;
        if (which == "pairing-count-skew" && in >> value && value >= -1000 && value <= 1000)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.pairingCountSkew = int32_t(value); });
        if (which == "pairing-cut" && in >> value && value >= 0)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.pairingDataCut = size_t(value); });
        if (which == "pairing-unterminated")
            slot.camera->WithFaults([](simcam::Faults& f) { f.pairingTextsUnterminated = true; });
        std::string text;
        if (which == "short-block" && in >> value && value >= 0 && value <= 0x7FFFFFFF)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.shortBlock = uint32_t(value); });
        if (which == "block-excess" && in >> value && value >= 0 && value <= 0x7FFFFFFF)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.blockCountExcess = uint32_t(value); });
        if (which == "object-size" && in >> value && value >= 0 && value <= 0x7FFFFFFF)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.declaredObjectSize = uint32_t(value); });
        if (which == "object-name" && in >> text)
            slot.camera->WithFaults([text](simcam::Faults& f) { f.declaredFilename = text; });
        std::string file;
        if (which == "object-name-of" && in >> file >> text)
            slot.camera->WithFaults([file, text](simcam::Faults& f) { f.declaredFilenameOf[file] = text; });
        if (which == "object-date" && in >> text)
            slot.camera->WithFaults([text](simcam::Faults& f) { f.declaredCaptureDate = text; });
        if (which == "thumb-skew" && in >> value && value >= -0x7FFFFFFF && value <= 0x7FFFFFFF)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.movieThumbnailSkew = value; });
        if (which == "count-skew" && in >> value && value >= -1000 && value <= 1000)
            slot.camera->WithFaults([value](simcam::Faults& f) { f.arrayCountSkew = int32_t(value); });
        if (which == "refuse" && in >> std::hex >> value && value > 0 && value <= 0xFFFF) {
            unsigned long response = 0x2002;
            in >> response;
            slot.camera->ForceResponse(uint16_t(value), uint16_t(response));
        }
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ICDModuleMain(int argc, const char* argv[])
{
    gICDCallbackFunctions.f_ICD_OpenUSBDevice = &OpenUSB;
    gICDCallbackFunctions.f_ICD_CloseDevice = &CloseDevice;
    gICDCallbackFunctions.f_ICD_PeriodicTask = &Periodic;
    gICDCallbackFunctions.f_ICD_GetObjectInfo = &GetObjectInfo;
    gICDCallbackFunctions.f_ICD_SendMessage = &SendMessage;
    gICDCallbackFunctions.f_ICD_ClientGone = &ClientGone;

    const char* folders = getenv("VARDO_SIMCAM_FOLDERS");
    std::string list = folders ? folders : "";
    const char* modelList = getenv("VARDO_SIMCAM_MODELS");
    std::vector<std::string> models;
    {
        std::stringstream ms(modelList ? modelList : "");
        std::string m;
        while (std::getline(ms, m, ':'))
            models.push_back(m);
    }
    std::stringstream ss(list);
    std::string folder;
    size_t folderIndex = 0;
    while (std::getline(ss, folder, ':')) {
        if (folder.empty())
            continue;
        simcam::CameraDescription description;
        if (folderIndex < models.size() && !models[folderIndex].empty())
            description.model = models[folderIndex];
        ApplyVendorSettings(description);
        ApplyTransferSettings(description);
        ApplyPairingSettings(description);
        ++folderIndex;
        auto slot = std::make_unique<SimSlot>();
        slot->camera = std::make_unique<simcam::Camera>(folder, description);
        ApplyRefusals(*slot->camera);
        if (const char* skew = getenv("VARDO_SIMCAM_VIEWFINDER_SKEW")) {
            int64_t value = strtoll(skew, nullptr, 10);
            slot->camera->WithFaults([value](simcam::Faults& f) { f.viewFinderTotalSkew = value; });
        }
        SimSlot* raw = slot.get();
        slot->sink = slot->camera->AddEventSink([raw](const simcam::Event& e) {
            std::lock_guard<std::mutex> lock(raw->mutex);
            raw->events.push_back(e);
        });
        gSlots.push_back(std::move(slot));
    }
    if (const char* control = getenv("VARDO_SIMCAM_CONTROL")) {
        gControl = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (gControl >= 0 && strlen(control) < sizeof addr.sun_path) {
            strcpy(addr.sun_path, control);
            unlink(control);
            if (bind(gControl, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                gControlSource = vardo::CFRunLoopSourceCreateForDescriptor(gControl, POLLIN, &Control, nullptr);
                CFRunLoopAddSource(CFRunLoopGetCurrent(), gControlSource, kCFRunLoopCommonModes);
            }
        }
    }
    for (size_t i = 0; i < gSlots.size(); ++i)
        ICDDeviceAttached(UInt32(i + 1));
    int rc = ICD_main(argc, argv);
    if (gControlSource) {
        CFRunLoopSourceInvalidate(gControlSource);
        CFRelease(gControlSource);
    }
    if (gControl >= 0)
        close(gControl);
    for (auto& s : gSlots) {
        s->camera->RemoveEventSink(s->sink);
        delete s->device;
    }
    gSlots.clear();
    return rc;
}

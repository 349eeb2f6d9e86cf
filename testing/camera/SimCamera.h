// The simulated camera's PTP responder: one core that every door (in-process, PTP/IP, the
// device-module door) hands its transactions to. The camera is a folder on disk in the DCF
// layout plus a description of what the camera says about itself in DeviceInfo.
#pragma once

#include "testing/ptp/DatasetBuilder.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace simcam {

using Bytes = std::vector<uint8_t>;

struct CameraDescription {
    std::string manufacturer = "Vardo";
    std::string model = "Vardo Test Camera";
    std::string deviceVersion = "1.00";
    std::string serialNumber = "0123456789";
    uint32_t vendorExtensionID = 0x0000000B;
    uint16_t vendorExtensionVersion = 100;
    std::string vendorExtensionDesc = "vardo.com: 1.0";
    // Listed in DeviceInfo; empty lists mean "everything the core implements".
    std::vector<uint16_t> operations;
    std::vector<uint16_t> events;
    // The device properties, each with its description; the current value lives here.
    std::vector<ptptest::PropDescSpec> properties = DefaultProperties();
    // The PTP/IP responder's name and GUID (Init Command Ack).
    std::string friendlyName = "Vardo Camera";
    std::array<uint8_t, 16> guid = {0x56, 0x41, 0x52, 0x44, 0x4f, 0x00, 0x11, 0x22,
                                    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa};
    uint32_t storageID = 0x00010001;
    std::string storageDescription = "SD";
    std::string volumeLabel = "VARDO_CARD";
    uint64_t maxCapacity = 0x1'0000'0000ull;
    // The maker's vendor extension (VendorExtension.cpp): its operations, its device
    // properties and event-emulate mode 7, in which events wait in a queue for GetEvent.
    bool vendorExtension = false;
    uint16_t eventEmulateMode = 0;   // the mode the camera starts in
    uint8_t rapPapMode = 0;          // RapPapModeStatus: 0 playback, else shooting
    uint32_t modelID = 0x03150000;
    uint32_t downloadBlockSize = 0x8000;
    uint32_t uploadBlockSize = 0x2000;
    // The vendor extension's camera state: battery, firmware, owner, clock, image sizes.
    uint16_t batteryLevel = 3;
    uint32_t batteryKind = 1;
    uint32_t firmwareVersion = 0x01020304;
    std::string ownerName = "Vardo Owner";
    uint32_t cameraTime = 1136073600;  // 2006-01-01 00:00
    std::vector<std::vector<uint32_t>> imageSizes = {{3072, 2048, 1}, {3072, 2048, 6}, {1600, 1200, 2},
        {640, 480, 4}, {3072, 2304, 11}, {320, 240, 16}};
    // Remote release with the vendor extension (ReleaseControl.cpp): release control, captures
    // announced as released objects, and the view finder's frames of this size.
    bool releaseControl = true;
    uint32_t viewFinderWidth = 160;
    uint32_t viewFinderHeight = 120;
    // When set, every object operation a host sends is written to this file, one line each
    // (VendorTransfers.cpp).
    std::string journal;
    // Wireless pairing (VendorPairing.cpp): with slots, the camera answers the pairing
    // operations; its MAC address and its channel list, each {type, value} (type 1: the highest
    // channel).
    uint32_t pairingSlots = 0;
    std::array<uint8_t, 6> macAddress = {0x00, 0x1E, 0x8F, 0x0A, 0x0B, 0x0C};
    std::vector<std::pair<uint16_t, uint16_t>> wirelessChannels = {{2, 1}, {1, 13}};
    // The maker's direct-transfer mode (DirectTransfer.cpp), with the vendor extension: which
    // start operations the camera lists beside InitiateHaulier and TerminateHaulier. With it
    // come the camera's selection, the progress and cancel notices, the sound memos of an
    // image, handles by camera path and, when `bypath` is set, the script uploads by path.
    enum class DirectTransfer : uint8_t { None, Plain, Ex, Ex2, ExAndEx2 };
    DirectTransfer directTransfer = DirectTransfer::None;
    bool bypath = true;

    static std::vector<ptptest::PropDescSpec> DefaultProperties();
};

struct Operation {
    uint16_t code = 0;
    uint32_t transactionID = 0;
    uint32_t params[5] = {};
    uint8_t numParams = 0;
};

// What the camera sends in a data phase: bytes in memory, or a range of a file read chunk by
// chunk, so that a large object never sits in memory whole.
class DataOut {
public:
    static DataOut FromBytes(Bytes bytes);
    static DataOut FromFile(std::string path, uint64_t offset, uint64_t length);

    uint64_t size() const { return fSize; }
    // Copies n bytes from offset into dst; false when the file could not be read.
    bool Read(uint64_t offset, uint8_t* dst, size_t n) const;
    // The whole data in memory (tests and the in-process door).
    Bytes All() const;

private:
    Bytes fBytes;
    std::string fPath;
    uint64_t fOffset = 0;
    uint64_t fSize = 0;
};

struct Reply {
    uint16_t code = 0x2001;
    uint32_t params[5] = {};
    uint8_t numParams = 0;
    std::optional<DataOut> data;
};

struct Event {
    uint16_t code = 0;
    uint32_t transactionID = 0xFFFFFFFF;
    uint32_t params[3] = {};
    uint8_t numParams = 0;
};

// Where a data phase stands, handed to the test's hook before every data chunk the camera
// sends (the PTP/IP door calls it; a test may advance its clock or pace the stream there).
struct DataProgress {
    uint16_t operation = 0;
    uint32_t transactionID = 0;
    uint64_t sent = 0;
    uint64_t total = 0;
};

// Misbehaviour a test can switch on. The packet-level ones act at the PTP/IP door.
struct Faults {
    // PTP/IP handshakes.
    bool neverAnswerInitCommand = false;
    bool initFailCommand = false;
    bool initFailEvent = false;
    uint32_t initFailReason = 0x2019;
    // Data phases from the camera: close both connections once this many data bytes were sent
    // (no value: never).
    std::optional<uint64_t> closeAfterDataBytes;
    // Stop sending once this many data bytes were sent, for stallFor (or, without a value,
    // until the connection closes or the door stops).
    std::optional<uint64_t> stallAfterDataBytes;
    std::optional<std::chrono::milliseconds> stallFor;
    // Size of each Data packet of a data phase (the last chunk goes in End Data).
    size_t dataPacketSize = 256 * 1024;
    std::function<void(const DataProgress&)> onDataChunk;
    // Told each operation the camera receives, before it is answered (what a host asked).
    std::function<void(const Operation&)> onOperation;
    // Raw packets sent on the command connection just before the next Operation Response
    // (consumed once sent), for bad lengths, unknown types, stray responses.
    std::vector<Bytes> packetsBeforeResponse;
    // Do not answer the next operation at all (its response never comes).
    bool swallowNextResponse = false;
    // Added to the element count of the arrays in GetStorageIDs, GetObjectHandles and
    // DeviceInfo's operation list (the elements stay as they are).
    int32_t arrayCountSkew = 0;
    // GetNumObjects answers this count, whatever objects there are (GetObjectHandles still
    // lists the real ones).
    std::optional<uint32_t> declaredObjectCount;
    // GetPartialObjectEx delivers no bytes (and says so), however many remain.
    bool emptyPartialBlocks = false;
    // Added to the frame size RC_GetViewFinderData reports (the bytes stay as they are).
    int64_t viewFinderTotalSkew = 0;
    // GetPartialObjectInfo places the whole object 16 bytes past its start, so it runs past
    // the object's end.
    bool partPastEnd = false;
    // ObjectInfo claims this size for every file (the data sent stay the file's).
    std::optional<uint32_t> declaredObjectSize;
    // No file has a thumbnail of the camera's own (ObjectInfo says none, GetThumb refuses).
    bool withholdThumbnails = false;
    // Pairing answers (VendorPairing.cpp): added to the entry count of GetPairingInfo and of
    // GetWirelessMaxChannel's list (the entries stay as they are); the data of both cut to this
    // many bytes; the texts of every entry sent filled to the end of their fields, without a zero.
    int32_t pairingCountSkew = 0;
    std::optional<size_t> pairingDataCut;
    bool pairingTextsUnterminated = false;
    // GetPartialObjectEx sends at most this many bytes of a block, and says so in its
    // parameter (a short block).
    std::optional<uint32_t> shortBlock;
    // Added to GetPartialObjectEx's first response parameter (the bytes stay as sent).
    uint32_t blockCountExcess = 0;
    // ObjectInfo names every file so and dates it so (a camera whose dataset lies).
    std::optional<std::string> declaredFilename;
    // ObjectInfo names the file of that name so (one object of a batch whose name lies).
    std::map<std::string, std::string> declaredFilenameOf;
    std::optional<std::string> declaredCaptureDate;
    // Added to the size of a movie's thumbnail that GetPartialObjectInfo part 2 reports.
    int64_t movieThumbnailSkew = 0;
};

class Camera {
public:
    // Scans the folder: every subfolder is a folder object, every file an object, except a
    // .THM beside a movie of the same name (the movie's thumbnail) and hidden files.
    Camera(std::string folder, CameraDescription description = {});
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const CameraDescription& description() const { return fDescription; }
    const std::string& folder() const { return fFolder; }

    // Whether the operation takes data from the initiator.
    static bool TakesDataIn(uint16_t code);
    // Runs one operation. dataIn holds what the initiator sent in the data phase.
    Reply Execute(const Operation& op, std::span<const uint8_t> dataIn = {});

    // Faults: a test changes them between transactions (under the camera's lock).
    template <class F>
    void WithFaults(F&& f) {
        std::lock_guard<std::mutex> lock(fMutex);
        f(fFaults);
    }
    Faults FaultsSnapshot() const;
    // Takes the raw packets queued for before the next response, and the swallow flag.
    std::vector<Bytes> TakePacketsBeforeResponse();
    bool TakeSwallowNextResponse();

    // Events: every door that can carry events registers a sink.
    using EventSink = std::function<void(const Event&)>;
    int AddEventSink(EventSink sink);
    void RemoveEventSink(int id);
    void RaiseEvent(uint16_t code, std::initializer_list<uint32_t> params = {});
    // A file copied into the folder by the test becomes an object; raises ObjectAdded.
    std::optional<uint32_t> AddObjectFromFile(const std::string& relativePath);
    // Forgets an object; raises ObjectRemoved.
    bool RemoveObject(uint32_t handle);

    // The handle of the object at this path relative to the folder.
    std::optional<uint32_t> HandleOf(const std::string& relativePath) const;
    std::vector<uint32_t> Handles() const;
    bool SessionOpen() const;
    // The transport that carried the session went away (PTP/IP connections closed).
    void EndSession();

private:
    struct Object {
        uint32_t handle = 0;
        uint32_t parent = 0;
        std::string relativePath;
        bool isFolder = false;
        uint16_t format = 0;
        std::string thmPath;  // relative path of a movie's thumbnail file
        std::optional<Bytes> thumbnail;
    };
    Reply Run(const Operation& op, std::span<const uint8_t> dataIn);
    Reply OnGetDeviceInfo();
    Reply OnGetStorageInfo(const Operation& op);
    Reply OnGetObjectHandles(const Operation& op, bool countOnly);
    Reply OnGetObjectInfo(const Operation& op);
    Reply OnGetObject(const Operation& op, bool partial);
    Reply OnGetThumb(const Operation& op);
    Reply OnDeleteObject(const Operation& op);
    Reply OnSendObjectInfo(const Operation& op, std::span<const uint8_t> dataIn);
    Reply OnSendObject(std::span<const uint8_t> dataIn);
    Reply OnGetDevicePropDesc(const Operation& op);
    Reply OnGetDevicePropValue(const Operation& op);
    Reply OnSetDevicePropValue(const Operation& op, std::span<const uint8_t> dataIn);

    void Scan();
    uint32_t AddObject(const std::string& relativePath, bool isFolder);
    Object* Find(uint32_t handle);
    const Object* Find(uint32_t handle) const;
    const Bytes* Thumbnail(Object& object);
    ptptest::PropDescSpec* Property(uint16_t code);
    std::vector<uint16_t> ListedOperations() const;
    void Deliver(const Event& e);
    // The vendor extension (VendorExtension.cpp).
    void AddVendorProperties();
    std::vector<uint16_t> VendorOperations() const;
    std::optional<Reply> RunVendor(const Operation& op);
    std::optional<Reply> ForcedReply(const Operation& op);
    bool QueueForGetEvent(const Event& e);
    // The maker's chunked transfers (VendorPartial.cpp) and its object tree (VendorTree.cpp);
    // no value for an operation they do not know.
    std::optional<Reply> RunPartialTransfer(const Operation& op, std::span<const uint8_t> dataIn);
    std::optional<Reply> RunTreeOperation(const Operation& op);
    Bytes TreeEntry(uint32_t index) const;
    // The maker's customize settings (VendorCustomize.cpp).
    std::vector<uint16_t> CustomizeOperations() const;
    std::optional<Reply> RunCustomizeOperation(const Operation& op, std::span<const uint8_t> dataIn);
    std::string CustomizeSetPath(uint32_t id) const;
    // The maker's short object entries (VendorObjects.cpp).
    std::optional<Reply> RunObjectOperation(const Operation& op);
    Bytes ObjectInfoExEntry(const Object& o) const;
    // Release control, captures and the view finder (ReleaseControl.cpp).
    void AddReleaseProperties();
    std::vector<uint16_t> ReleaseOperations() const;
    std::optional<Reply> RunReleaseOperation(const Operation& op);
    Reply Capture();
    // The host's file transfers: property parts, upload cancel, time, archive mark and
    // protection (VendorTransfers.cpp).
    std::vector<uint16_t> TransferOperations() const;
    std::optional<Reply> RunTransferOperation(const Operation& op, std::span<const uint8_t> dataIn);
    void Journal(const Operation& op, std::span<const uint8_t> dataIn) const;
    bool IsImageGroupFolder(const Object& o) const;
    bool IsArchived(uint32_t handle) const;
    std::set<uint32_t> fArchived;
    // The maker's direct-transfer mode (DirectTransfer.cpp).
    std::vector<uint16_t> DirectTransferOperations() const;
    std::optional<Reply> RunDirectTransferOperation(const Operation& op, std::span<const uint8_t> dataIn);
    std::optional<Reply> MovieThumbnailPart(const Object& o);
    void AddDirectTransferProperties();
    uint16_t fDirectMode = 0;  // the operation that began the mode, 0 outside it
    std::vector<uint32_t> fSelection;
    struct PendingScript {
        std::string name;
        uint32_t size = 0;
    };
    std::optional<PendingScript> fPendingScript;
    std::vector<std::pair<std::string, Bytes>> fUploads;
    std::vector<std::pair<uint32_t, uint32_t>> fProgressNotices;
    uint32_t fCancelAccepted = 0;

    std::string fFolder;
    CameraDescription fDescription;
    mutable std::mutex fMutex;
    Faults fFaults;
    bool fSessionOpen = false;
    uint32_t fSessionID = 0;
    uint32_t fNextHandle = 1;
    std::map<uint32_t, std::unique_ptr<Object>> fObjects;
    // The ObjectInfo of a SendObjectInfo waiting for its SendObject.
    struct PendingObject {
        uint32_t handle = 0;
        uint32_t parent = 0;
        std::string relativePath;
        uint32_t size = 0;
    };
    std::optional<PendingObject> fPending;
    Bytes fPartialIn;  // the blocks of SendPartialObject received so far
    bool fPartialReadOpen = false;  // a GetPartialObjectEx sequence begun and not yet ended
    std::mutex fSinkMutex;
    std::map<int, EventSink> fSinks;
    int fNextSink = 1;
    // Events waiting for GetEvent in event-emulate mode 7 (guarded by fMutex).
    std::vector<Event> fEventQueue;
    std::vector<Bytes> fRawEventQueue;
    std::map<uint16_t, uint16_t> fForcedResponses;
    std::vector<Operation> fVendorLog;
    uint32_t fKeepDeviceOnCount = 0;
    bool fReleaseControl = false;
    bool fViewFinderOn = false;
    uint32_t fViewFinderFrames = 0;  // frames begun since the view finder started
    Bytes fViewFinderFrame;          // the frame being sent
    size_t fViewFinderSent = 0;
    uint32_t fCaptures = 0;
    // Events an operation raises once its reply is made (outside the camera's lock).
    std::vector<Event> fRaiseAfterReply;
    // Wireless pairing (VendorPairing.cpp): each slot's record as received (256 bytes, or empty
    // for a free slot), and how often PairingComplete came.
    std::vector<Bytes> fPairingRecords;
    uint32_t fPairingCompleteCount = 0;
    std::vector<uint16_t> PairingOperations() const;
    std::optional<Reply> RunPairingOperation(const Operation& op, std::span<const uint8_t> dataIn);
    Bytes PairingEntry(uint32_t slot) const;
    void LoadPairingRecords();
    // Writes (or, for an empty record, removes) the slot's file; false when the folder did not take it.
    bool StorePairingRecord(uint32_t slot, const Bytes& record);

public:
    // How many events wait for GetEvent, and how often KeepDeviceOn came.
    size_t QueuedEventCount() const;
    uint32_t KeepDeviceOnCount() const;
    uint16_t EventEmulateMode() const;
    // The next GetEvent answers these bytes as they stand (a malformed container, say).
    void QueueRawGetEventData(Bytes bytes);
    // Every later run of the operation answers this response code and nothing else.
    void ForceResponse(uint16_t operation, uint16_t response);
    // The operations run since the last call, oldest first.
    std::vector<Operation> TakeOperationLog();
    // Wireless pairing: a slot's record as the camera holds it (empty for a free slot or a slot
    // past the count), a record put there by the test, PairingComplete's count, and the
    // initiator GUID of the first registered slot as upper-case text
    // (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX), empty when no slot is registered.
    Bytes PairingRecord(uint32_t slot) const;
    bool SetPairingRecord(uint32_t slot, Bytes record);
    uint32_t PairingCompleteCount() const;
    std::string PairedInitiatorGUID() const;

    // The direct-transfer mode (DirectTransfer.cpp). The operation that began the mode
    // (InitiateHaulier, InitiateHaulierEx or InitiateHaulierEx2), 0 outside it.
    uint16_t DirectTransferMode() const;
    // What HL_GetTargetHandles answers: these handles with their camera paths.
    void SetSelection(std::vector<uint32_t> handles);
    // Scripts the host uploaded ({file name, bytes}, oldest first; also kept as hidden files
    // .uploads/NNNN-NAME in the folder for tests in another process), the HL_NotifyProgress
    // pairs (total, current) and the count of HL_NotifyCancelAccepted received.
    std::vector<std::pair<std::string, Bytes>> Uploads() const;
    std::vector<std::pair<uint32_t, uint32_t>> ProgressNotices() const;
    uint32_t CancelAcceptedCount() const;
    std::set<uint32_t> ArchivedHandles() const;
    // Puts a DPS request script on the card (MISC/DREQUEST.DPS, replacing an earlier one) and
    // raises RequestObjectTransfer with its handle; the handle, or nothing when not written.
    std::optional<uint32_t> PutRequestScript(const std::string& text);
};

// A movie's thumbnail stored inside it: the AVI file gets a chunk 'THUM' holding the bytes at
// its end (the RIFF size grows to match), as the camera's movies carry the .THM beside them.
bool AddMovieThumbnailChunk(const std::string& aviPath, std::span<const uint8_t> thm);

// A JPEG of noise, the same bytes for the same arguments. The view finder's frame `index` and
// the picture of capture `index` are such JPEGs.
Bytes NoiseJpeg(uint32_t width, uint32_t height, uint32_t seed);
Bytes ViewFinderFrame(const CameraDescription& description, uint32_t index);
Bytes CapturedPicture(uint32_t index);
// Where capture `index` (from 1) puts its picture, relative to the camera's folder.
std::string CapturedPicturePath(uint32_t index);
// How many bytes of a view-finder frame one RC_GetViewFinderData delivers at most.
inline constexpr size_t kViewFinderChunk = 0x8000;

// A file opened for reading at offsets, which reads no more than it is asked for: the camera
// answers questions about a picture of hundreds of megabytes from a few of its bytes.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // At most n bytes from offset: fewer at the file's end, none when it cannot be read.
    Bytes Read(uint64_t offset, size_t n) const;
    // The whole file (none when it cannot be read).
    Bytes All() const;

private:
    int fFd = -1;
};

// A JPEG file's headers: its bytes from the start marker through the scan's header (SOS), read
// segment by segment, never the picture's data. A walk that meets no scan (the end of the file,
// a byte that is no marker, headers past 1 MiB) gives the segments before that place; a file
// that is no JPEG gives nothing.
Bytes JpegHeaders(const FileReader& file);

// The thumbnail of a JPEG: its EXIF thumbnail when it carries one, else the picture scaled to
// fit 160 x 120 with libjpeg-turbo. Empty when the bytes are no JPEG.
Bytes JpegThumbnail(std::span<const uint8_t> jpeg);
// The EXIF (IFD1) thumbnail of a JPEG, empty when it has none. Every offset is checked
// against the bytes.
Bytes ExifThumbnail(std::span<const uint8_t> jpeg);
// A JPEG's picture size from its frame header; false (zeros) when it is no JPEG.
bool JpegSize(std::span<const uint8_t> jpeg, uint32_t* width, uint32_t* height);

} // namespace simcam

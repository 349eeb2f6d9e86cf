/*
 * Drives one camera through a table of function pointers taken from the loaded bundle. Initialize
 * binds the table, starts the library and reads the device and version lists; connecting then
 * turns a list record into a handle and calls virtual hooks around the connection, and
 * DisconnectCamera must come before Terminate. The wireless class uses the hooks to read model and
 * firmware and to announce written pairing slots, and reads MAC address and highest channel once
 * the base has connected. Answers of unknown size take two calls, first for the size, then for the
 * bytes.
 */
#include "Linkwarden/Classes/KTLUtils.h"

#include "Linkwarden/Classes/PairingRecord.h"
#include "toolbox/Endian.h"

#include <cstdio>
#include <cstring>
#include <new>

CFBundleRef gKTLBundleRef = nullptr;
bool g_bDebugMode = false;

// Static because the event entry point is a plain function without an object. It is shared by all
// instances, and constructing another one clears it.
KTLUserEventCallBack KTLUtilsBase::m_pfUserEventCallBack = nullptr;

namespace {

// Kestrel's slots, numbered from 1.
enum Slot {
    kGetDllsVersion = 1, kStartKTLib = 2, kFinishKTLib = 3, kGetDeviceList = 4, kCreateCameraObject = 5,
    kDestroyCameraObject = 6, kConnectCamera = 7, kDisconnectCamera = 8, kSetEventCallBack = 10,
    kClearEventCallBack = 11, kStartCache = 12, kEndCache = 13, kGetDevicePropValue = 32, kSetPairingInfo = 60,
    kGetPairingInfo = 61, kDeletePairingInfo = 62, kGetWirelessMaxChannel = 71, kGetMACAddress = 72,
    kPairingComplete = 73,
};

// The answer to a slot write that WriteRecord reports as -2 instead of the general -1.
constexpr UInt32 kSameRegistration = 0x50A00A;
// Passed as the index, it asks for all pairing slots in one answer. An int index of -1 converts to
// this same value.
constexpr UInt32 kAllSlots = 0xFFFFFFFF;
// No answer Kestrel sizes is larger than this; a larger need is a fault, not a buffer to make.
constexpr UInt32 kMostBytes = 16 * 1024 * 1024;

typedef UInt32 (*VoidFn)();
typedef UInt32 (*HandleFn)(KTL_HANDLE);
typedef UInt32 (*ReadFn)(UInt32*, void*);
typedef UInt32 (*HandleReadFn)(KTL_HANDLE, UInt32*, void*);

uint32_t LE32(const uint8_t* p) {
    return endian::ReadLE32(p);
}

} // namespace

// ---- KTLUtilsBase --------------------------------------------------------------------------

KTLUtilsBase::KTLUtilsBase() { m_pfUserEventCallBack = nullptr; }

KTLUtilsBase::~KTLUtilsBase() {
    // Disconnecting calls through the table, and Bound refuses that once Terminate has cleared
    // m_hKTLIB, so the order matters.
    DisconnectCamera();
    Terminate();
}

bool KTLUtilsBase::LoadDLL() {
    if (!gKTLBundleRef)
        return false;
    // Cleared first, so that a failed attempt to bind again leaves the object unbound instead of
    // trusting the earlier table.
    m_hKTLIB = 0;
    auto get = reinterpret_cast<UInt32 (*)(KTL_FUNCTION_TABLE*)>(
        CFBundleGetFunctionPointerForName(gKTLBundleRef, CFSTR("GetFunctions")));
    if (!get)
        return false;
    // The version goes in before the call; Bound accepts the table only if it still reads 6
    // afterwards.
    m_KTLFuncs.Version = 6;
    if (get(&m_KTLFuncs) != 0)
        return false;
    m_hKTLIB = 1;
    return true;
}

bool KTLUtilsBase::Initialize() {
    // The chain stops at the first failure and keeps the order: the lists can be read only through
    // a bound table. A failure after LoadDLL leaves the table bound until Terminate.
    return LoadDLL() && Fn<VoidFn>(kStartKTLib)() == 0 && SetDeviceList() && SetDllVersion();
}

// Gives 0, -2 when the memory cannot be had, or -3 when the size is 0 or above kMostBytes or the
// fetch fails. The caller's vector is replaced only on success.
template <class Read>
int KTLUtilsBase::SizeQueryAndFetch(Read read, std::vector<uint8_t>* out) const {
    UInt32 size = 0;
    // The return code is ignored on purpose: a size query may answer with an error code, so only
    // the size tells whether it worked.
    read(&size, nullptr);
    if (size == 0 || size > kMostBytes)
        return -3;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    // A copy, since the call may write to it; the buffer keeps the size of the first answer.
    UInt32 got = size;
    if (read(&got, buffer.data()) != 0)
        return -3;
    *out = std::move(buffer);
    return 0;
}

bool KTLUtilsBase::SetDeviceList() {
    if (!Bound())
        return false;
    std::vector<uint8_t> list;
    auto fn = Fn<ReadFn>(kGetDeviceList);
    if (SizeQueryAndFetch([&](UInt32* size, void* buffer) { return fn(size, buffer); }, &list) != 0 ||
        list.size() < 4)
        return false;
    // The old list is replaced only after the new one has been read and has room for its 4-byte
    // count.
    m_pDevList = std::move(list);
    return true;
}

bool KTLUtilsBase::SetDllVersion() {
    if (!Bound())
        return false;
    auto fn = Fn<UInt32 (*)(UInt32, UInt32*, void*)>(kGetDllsVersion);
    std::vector<uint8_t> info;
    if (SizeQueryAndFetch([&](UInt32* size, void* buffer) { return fn(3, size, buffer); }, &info) != 0)
        return false;
    m_pDllInfo = std::move(info);
    return true;
}

int KTLUtilsBase::Terminate() {
    if (m_hKTLIB == 1) {
        // The finish slot is called only through a table of the expected version. Clearing
        // m_hKTLIB below makes a second Terminate do nothing.
        if (m_KTLFuncs.Version == 6)
            Fn<VoidFn>(kFinishKTLib)();
        m_pDevList.clear();
        m_pDllInfo.clear();
        m_hKTLIB = 0;
    }
    return 1;
}

int KTLUtilsBase::SetCallBackFunc(KTLUserEventCallBack callback, UInt32 context) {
    m_pfUserEventCallBack = callback;
    // The callback takes effect at once, but the context is handed over in ConnectCameraSub, so a
    // new context reaches events only from the next connection on.
    m_EventContext = context;
    return 1;
}

int KTLUtilsBase::DeviceCount() const {
    if (m_pDevList.size() < 4)
        return 0;
    // The count the list claims, bounded by the records it holds.
    uint64_t held = (m_pDevList.size() - 4) / kKTLDeviceRecordSize;
    // A list of 2216 bytes holds (2216 - 4) / 1106 = 2 records, so a claimed count of 5 still
    // gives 2 and no index reaches past the data.
    return int(std::min<uint64_t>(LE32(m_pDevList.data()), held));
}

int KTLUtilsBase::ConnectCamera_Index(int index) {
    if (m_pDevList.empty() || !Bound())
        return -2;
    if (index < 0 || index >= DeviceCount())
        return -1;
    // Records follow the 4-byte count without gaps: index 1 starts at byte 4 + 1106 = 1110.
    const uint8_t* record = m_pDevList.data() + 4 + kKTLDeviceRecordSize * size_t(index);
    KTL_HANDLE h = 0;
    if (Fn<UInt32 (*)(const void*, KTL_HANDLE*)>(kCreateCameraObject)(record, &h) != 0 || h == 0)
        return -3;
    // Stored before the name is converted, because DisconnectCamera works on the member and must
    // be able to destroy the object if a later step fails.
    m_hCamera = h;
    UInt16 units[kKTLDeviceNameUnits];
    std::memcpy(units, record + kKTLDeviceNameOffset, sizeof units);
    char name[1024] = {};
    if (!ConvertUnicodeToASCII(name, units, kKTLDeviceNameUnits, sizeof name)) {
        DisconnectCamera();
        return -6;
    }
    m_strCameraName = name;
    return ConnectCameraSub(index);
}

int KTLUtilsBase::ConnectCameraSub(int index) {
    auto setCallback = Fn<UInt32 (*)(KTL_HANDLE, void*, UInt32 (*)(KTL_HANDLE, void*, void*))>(kSetEventCallBack);
    // Registered before the connection is made, so that events raised while connecting are
    // delivered. The context number travels as a pointer and is cast back in the callback.
    if (setCallback(m_hCamera, reinterpret_cast<void*>(uintptr_t(m_EventContext)), &EvnetCallBackBaseFunc) != 0)
        return -7;
    if (PreConnectCamera(m_hCamera, index) != 0)
        return -5;
    // The hook runs only after a successful connect, since an override may talk to the camera. A
    // failure of either one takes the connection down again.
    if (Fn<HandleFn>(kConnectCamera)(m_hCamera) != 0 || PostConnectCamera(m_hCamera, index) != 0) {
        DisconnectCamera();
        return -5;
    }
    if (Fn<HandleFn>(kStartCache)(m_hCamera) != 0) {
        DisconnectCamera();
        return -8;
    }
    return 0;
}

bool KTLUtilsBase::DisconnectCamera() {
    if (!Bound() || m_hCamera == 0)
        return false;
    KTL_HANDLE h = m_hCamera;
    // Answers are ignored from here on, so one failing step does not keep the later ones from
    // running and the handle is given up in any case.
    Fn<HandleFn>(kEndCache)(h);
    // Must come while the camera is still connected and m_hCamera still set: the wireless override
    // sends its closing call through that member.
    PreDisconnectCamera(h);
    Fn<HandleFn>(kDisconnectCamera)(h);
    PostDisconnectCamera(h);
    Fn<HandleFn>(kClearEventCallBack)(h);
    Fn<HandleFn>(kDestroyCameraObject)(h);
    m_hCamera = 0;
    return true;
}

bool KTLUtilsBase::ConvertUnicodeToASCII(char* out, const UInt16* in, size_t units, size_t size) {
    if (!out || !in || size == 0)
        return false;
    out[0] = 0;
    size_t n = 0;
    // Testing n + 1 against the size keeps one byte free for the closing zero.
    for (; n < units && in[n] != 0 && n + 1 < size; ++n) {
        uint8_t high = uint8_t(in[n] >> 8), low = uint8_t(in[n] & 0xFF);
        // Both byte orders of an ASCII character come out the same: 0x0041 and 0x4100 each give
        // "A".
        out[n] = char(high ? high : low);
    }
    out[n] = 0;
    return true;
}

KTL_CALLBACK_CODE KTLUtilsBase::CallbackCodeOf(uint16_t code) {
    switch (code) {
    case 0xD001:
        return KTL_CALLBACK_DISCONNECTED;
    case 0xC00A:
        return KTL_CALLBACK_LOW_BATTERY;
    case 0xC016:
        return KTL_CALLBACK_QUIT;
    default:
        // Unknown codes are not dropped: the user's callback is still called, with
        // KTL_CALLBACK_NONE.
        return KTL_CALLBACK_NONE;
    }
}

UInt32 KTLUtilsBase::EvnetCallBackBaseFunc(KTL_HANDLE, void* context, void* record) {
    try {
        if (!record)
            return 0;
        uint16_t code;
        // The code lies at byte 6 of the event record; it is copied because the record comes as an
        // untyped pointer with no promise of alignment.
        std::memcpy(&code, static_cast<const uint8_t*>(record) + 6, 2);
        if (m_pfUserEventCallBack)
            m_pfUserEventCallBack(CallbackCodeOf(code), UInt32(uintptr_t(context)));
    } catch (...) {
        // Kestrel's thread of events never sees an exception.
    }
    return 0;
}

bool KTLUtilsBase::GetCameraName(std::string* out) const {
    if (!out)
        return false;
    *out = m_strCameraName;
    return true;
}

int KTLUtilsBase::GetCameraNameList(std::vector<std::string>* out) const {
    if (!out)
        return -1;
    if (m_pDevList.empty())
        return -2;
    // Names keep the order of the device list, so a name's position is the index
    // ConnectCamera_Index takes.
    out->clear();
    for (int i = 0; i < DeviceCount(); ++i) {
        UInt16 units[kKTLDeviceNameUnits];
        std::memcpy(units, m_pDevList.data() + 4 + kKTLDeviceRecordSize * size_t(i) + kKTLDeviceNameOffset,
                    sizeof units);
        char name[1024] = {};
        if (!ConvertUnicodeToASCII(name, units, kKTLDeviceNameUnits, sizeof name))
            return -6;
        out->push_back(name);
    }
    return 0;
}

int KTLUtilsBase::UpdateDeviceList() {
    // Dropped before reading, so a failed refresh leaves no devices rather than a stale list.
    m_pDevList.clear();
    return SetDeviceList() ? 0 : -2;
}

// ---- KTLUtilsWL ----------------------------------------------------------------------------

KTLUtilsWL::~KTLUtilsWL() {
    // The base's destructor would no longer reach this class's hooks.
    DisconnectCamera();
    // The base's destructor runs both calls again, but with m_hKTLIB at 0 neither does anything.
    Terminate();
}

int KTLUtilsWL::ConnectCamera_Index(int index) {
    int r = KTLUtilsBase::ConnectCamera_Index(index);
    if (r != 0)
        return r;
    r = SetMaxChAndMAC();
    // A camera whose address or highest channel cannot be read is not kept; r still carries -10 or
    // -9 from the failed step.
    if (r != 0)
        DisconnectCamera();
    return r;
}

int KTLUtilsWL::SetMaxChAndMAC() {
    if (!SetMACAddress())
        return -10;
    if (!SetMaxChannel())
        return -9;
    return 0;
}

bool KTLUtilsWL::SetMACAddress() {
    // In debug mode a read that cannot be done counts as success, and m_macAddress keeps the bytes
    // it had, zeros at first.
    if (!m_hCamera || !Bound())
        return g_bDebugMode;
    if (Fn<UInt32 (*)(KTL_HANDLE, void*)>(kGetMACAddress)(m_hCamera, m_macAddress) != 0)
        return g_bDebugMode;
    return true;
}

bool KTLUtilsWL::GetMACAddress(uint8_t* out6) const {
    if (!out6)
        return false;
    std::memcpy(out6, m_macAddress, 6);
    return true;
}

bool KTLUtilsWL::SetMaxChannel() {
    if (!m_hCamera || !Bound())
        return g_bDebugMode;
    auto fn = Fn<HandleReadFn>(kGetWirelessMaxChannel);
    std::vector<uint8_t> list;
    int r = SizeQueryAndFetch([&](UInt32* size, void* buffer) { return fn(m_hCamera, size, buffer); }, &list);
    if (r != 0)
        return g_bDebugMode;
    // Reset before the search, so a list without the wanted entry does not leave the previous
    // camera's channel in place.
    m_maxChannel = 0;
    if (list.size() < 8)
        return g_bDebugMode;
    // The count the camera claims, bounded by the entries it sent.
    uint64_t count = std::min<uint64_t>(LE32(list.data() + 4), (list.size() - 8) / 4);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = list.data() + 8 + 4 * i;
        // Each entry is two little-endian 16-bit numbers, a key and a value, and key 1 holds the
        // channel. The bytes 01 00 0B 00 give key 1 and channel 11.
        if ((e[0] | e[1] << 8) == 1) {
            m_maxChannel = uint16_t(e[2] | e[3] << 8);
            return true;
        }
    }
    return g_bDebugMode;
}

// In debug mode the answer is 14, whatever the camera reported.
bool KTLUtilsWL::GetMaxChannel(int* out) const {
    if (!out)
        return false;
    *out = g_bDebugMode ? 14 : m_maxChannel;
    return true;
}

int KTLUtilsWL::GetPropValue(uint16_t code, std::vector<uint8_t>* out) const {
    if (!out)
        return -1;
    if (!Bound() || !m_hCamera)
        return -3;
    // The two calls are written out here instead of using SizeQueryAndFetch because debug mode
    // accepts a failed fetch; the caller then gets a buffer of the announced size, zero where
    // nothing was written.
    auto fn = Fn<UInt32 (*)(KTL_HANDLE, UInt16, UInt32*, void*)>(kGetDevicePropValue);
    UInt32 size = 0;
    fn(m_hCamera, code, &size, nullptr);
    if (size == 0 || size > kMostBytes)
        return -3;
    std::vector<uint8_t> buffer(size, 0);
    UInt32 got = size;
    if (fn(m_hCamera, code, &got, buffer.data()) != 0 && !g_bDebugMode)
        return -3;
    *out = std::move(buffer);
    return 0;
}

bool KTLUtilsWL::SetCameraProp() {
    if (!m_hCamera)
        return g_bDebugMode;
    std::vector<uint8_t> model, firmware;
    // A value under four bytes is a failed read.
    if (GetPropValue(0xD049, &model) != 0 || model.size() < 4)
        return false;
    m_modelId = LE32(model.data());
    if (GetPropValue(0xD031, &firmware) != 0 || firmware.size() < 4)
        return false;
    m_firmVer = LE32(firmware.data());
    return true;
}

bool KTLUtilsWL::GetModelID(UInt32* out) const {
    if (!out)
        return false;
    *out = m_modelId;
    return true;
}

bool KTLUtilsWL::GetFirmVer(UInt32* out) const {
    if (!out)
        return false;
    *out = m_firmVer;
    return true;
}

// Any non-zero answer makes ConnectCameraSub disconnect and return -5, so a camera whose model or
// firmware cannot be read does not stay connected.
UInt32 KTLUtilsWL::PostConnectCamera(KTL_HANDLE, int) { return SetCameraProp() ? 0 : 0x2000; }

UInt32 KTLUtilsWL::PreDisconnectCamera(KTL_HANDLE) {
    // The pairing is announced as complete only if WriteRecord has stored something; a session
    // that merely read the slots sends nothing.
    if (!m_bSettingWritten || !Bound())
        return 0;
    return Fn<HandleFn>(kPairingComplete)(m_hCamera);
}

int KTLUtilsWL::GetPairingInfo(int index, std::vector<uint8_t>* out) const {
    if (!out)
        return -1;
    if (!Bound() || !m_hCamera)
        return -3;
    auto fn = Fn<UInt32 (*)(KTL_HANDLE, UInt32, UInt32*, void*)>(kGetPairingInfo);
    UInt32 slot = UInt32(index);
    UInt32 size = 0;
    fn(m_hCamera, slot, &size, nullptr);
    if (size == 0 || size > kMostBytes)
        return -3;
    std::vector<uint8_t> buffer(size, 0);
    UInt32 got = size;
    if (fn(m_hCamera, slot, &got, buffer.data()) != 0 && !g_bDebugMode)
        return -3;
    *out = std::move(buffer);
    return 0;
}

int KTLUtilsWL::GetWirelessSettingCount() {
    if (!m_hCamera)
        return 0;
    if (m_settingCount < 0) {
        std::vector<uint8_t> data;
        // -1 means not asked yet. Setting 0 before the read makes a failed read count as no slots,
        // and later calls return that without asking again.
        m_settingCount = 0;
        if (GetPairingInfo(-1, &data) == 0)
            m_settingCount = int(std::min<uint32_t>(pairing::GetData{data.data(), data.size()}.EntryCount(), 0x7FFF));
    }
    return m_settingCount;
}

bool KTLUtilsWL::GetWirelessSetting(int index, LWDDataManager* model, bool* registered) {
    // In debug mode a refused call answers true without writing *registered, so the caller must
    // give it a value beforehand.
    if (!m_hCamera || !registered || index < 0 || index >= GetWirelessSettingCount())
        return g_bDebugMode;
    *registered = false;
    std::vector<uint8_t> data;
    if (GetPairingInfo(index, &data) != 0)
        return false;
    // One slot's answer is a header and one whole entry.
    if (data.size() < pairing::kGetHeaderSize + pairing::kEntrySize)
        return false;
    pairing::GetData d{data.data(), data.size()};
    if (d.EntryCount() == 0)
        return false;
    *registered = d.Entry(0)[pairing::kValid] != 0;
    // An empty slot is still a successful read: the answer is true, *registered is false and the
    // model is left untouched.
    if (*registered && model)
        pairing::MakeOptionMngrFromWirelessSetting(d, model);
    return true;
}

// Does no checks of its own: callers make sure of the handle, the bound table and the index range.
int KTLUtilsWL::WriteRecord(int index, const uint8_t* record) {
    auto fn = Fn<UInt32 (*)(KTL_HANDLE, UInt32, UInt32, const void*)>(kSetPairingInfo);
    UInt32 r = fn(m_hCamera, UInt32(index), UInt32(pairing::kRecordSize), record);
    if (r == 0) {
        // PreDisconnectCamera looks at this flag to decide whether to send the closing call.
        m_bSettingWritten = true;
        return 0;
    }
    return r == kSameRegistration ? -2 : -1;
}

int KTLUtilsWL::SetWirelessSetting(int index, const LWDDataManager* model) {
    if (!m_hCamera || !model || !Bound())
        return -1;
    int count = GetWirelessSettingCount();
    if (index < 0 || index >= count)
        return -1;
    uint8_t record[pairing::kRecordSize];
    // Nothing is sent unless the model could be turned into a whole record, so a model that cannot
    // be converted leaves the slot as it was.
    if (!pairing::MakeWirelessSettingFromOptionMngr(index, count, model, record))
        return -1;
    return WriteRecord(index, record);
}

int KTLUtilsWL::RestoreWirelessSetting(int index, const uint8_t* entry248) {
    if (!m_hCamera || !entry248 || !Bound() || index < 0 || index >= GetWirelessSettingCount())
        return -1;
    uint8_t record[pairing::kRecordSize];
    pairing::MakeRestoreRecord(entry248, record);
    return WriteRecord(index, record);
}

bool KTLUtilsWL::DeleteWirelessSetting(int index) {
    if (!m_hCamera || !Bound() || index < 0 || index >= GetWirelessSettingCount())
        return false;
    // A delete does not set m_bSettingWritten, so on its own it causes no closing call at
    // disconnect.
    return Fn<UInt32 (*)(KTL_HANDLE, UInt32)>(kDeletePairingInfo)(m_hCamera, UInt32(index)) == 0;
}

bool KTLUtilsWL::GenAutoSettingName(CStringObject* out) {
    if (!out || !m_hCamera)
        return g_bDebugMode;
    std::vector<uint8_t> data;
    // Reads all slots at once because the new name has to be checked against the names already
    // taken. The cast to int is undone in GetPairingInfo.
    if (GetPairingInfo(int(kAllSlots), &data) != 0)
        return false;
    std::string name;
    if (!pairing::FirstFreeSettingName(pairing::GetData{data.data(), data.size()}, &name))
        return false;
    *out = name;
    return true;
}

int KTLUtilsWL::GenAutoSSID(CStringObject* out) const {
    if (!out)
        return 0;
    char text[40];
    const uint8_t* m = m_macAddress;
    // The six address bytes 00 11 22 AA BB CC give "VARDO-WLCAMERA-001122AABBCC": 15 + 12 = 27
    // characters, inside both this buffer and the 32 that LWDFormatterRule::SSID allows.
    std::snprintf(text, sizeof text, "%s%02X%02X%02X%02X%02X%02X", "VARDO-WLCAMERA-", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    *out = text;
    return 0;
}

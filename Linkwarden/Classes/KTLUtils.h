// The wizard's glue over Kestrel: KTLUtilsBase binds Kestrel's function table from the loaded
// bundle, keeps its device and version lists, connects and disconnects one camera and turns
// Kestrel's events into the wizard's codes; KTLUtilsWL adds what pairing needs (MAC address,
// highest channel, model and firmware) and the pairing record's operations on the camera's
// slots. Every call runs on the main thread and waits for Kestrel's answer.
#pragma once

#include "Linkwarden/Classes/CStringObject.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include "corefoundation/CoreFoundation.h"

#include <cstdint>
#include <string>
#include <vector>

// Kestrel's table as its callers allocate it: the Version word, then its 74 slots.
struct KTL_FUNCTION_TABLE {
    UInt32 Version;
    void* Slot[74];
};

typedef UInt32 KTL_HANDLE;

enum KTL_CALLBACK_CODE {
    KTL_CALLBACK_NONE = 0,
    KTL_CALLBACK_DISCONNECTED = 1,
    KTL_CALLBACK_LOW_BATTERY = 2,
    KTL_CALLBACK_QUIT = 3,
};
typedef void (*KTLUserEventCallBack)(KTL_CALLBACK_CODE code, UInt32 context);

// The loaded Kestrel bundle (the controller loads it from Resources/Kestrel.bundle) and the
// debug mode that lets the glue answer success without a camera.
extern CFBundleRef gKTLBundleRef;
extern bool g_bDebugMode;

// Kestrel's device record: 1106 bytes, the model name as 32 16-bit characters at byte 1024.
inline constexpr size_t kKTLDeviceRecordSize = 1106;
inline constexpr size_t kKTLDeviceNameOffset = 1024;
inline constexpr size_t kKTLDeviceNameUnits = 32;

class KTLUtilsBase {
public:
    KTLUtilsBase();
    virtual ~KTLUtilsBase();
    KTLUtilsBase(const KTLUtilsBase&) = delete;
    KTLUtilsBase& operator=(const KTLUtilsBase&) = delete;

    virtual UInt32 PreConnectCamera(KTL_HANDLE, int) { return 0; }
    virtual UInt32 PostConnectCamera(KTL_HANDLE, int) { return 0; }
    virtual UInt32 PreDisconnectCamera(KTL_HANDLE) { return 0; }
    virtual UInt32 PostDisconnectCamera(KTL_HANDLE) { return 0; }

    bool LoadDLL();
    bool Initialize();
    bool SetDeviceList();
    bool SetDllVersion();
    int Terminate();
    int SetCallBackFunc(KTLUserEventCallBack callback, UInt32 context);
    virtual int ConnectCamera_Index(int index);
    int ConnectCameraSub(int index);
    bool DisconnectCamera();
    // 16-bit characters up to a 0, or `units` of them, each giving its high byte when that is
    // non-zero and its low byte otherwise; `out` holds `size` bytes and always ends with a 0.
    static bool ConvertUnicodeToASCII(char* out, const UInt16* in, size_t units, size_t size);
    static UInt32 EvnetCallBackBaseFunc(KTL_HANDLE handle, void* context, void* record);
    // The event code of a container, as the callback turns it into the wizard's code.
    static KTL_CALLBACK_CODE CallbackCodeOf(uint16_t eventCode);

    // Further operations: the connected model name, every camera's name (-1 null list, -2 no
    // device list, -6 a name that cannot be converted), and reading the list again.
    bool GetCameraName(std::string* out) const;
    int GetCameraNameList(std::vector<std::string>* out) const;
    int UpdateDeviceList();
    int DeviceCount() const;
    KTL_HANDLE CameraHandle() const { return m_hCamera; }

protected:
    template <class F>
    F Fn(int slot) const {
        return reinterpret_cast<F>(m_KTLFuncs.Slot[slot - 1]);
    }
    bool Bound() const { return m_hKTLIB == 1 && m_KTLFuncs.Version == 6; }
    // Size query and fetch (the read answers kestrel's code for a size query); on success
    // `out` holds exactly the bytes Kestrel needed.
    template <class Read>
    int SizeQueryAndFetch(Read read, std::vector<uint8_t>* out) const;

    UInt32 m_hKTLIB = 0;
    KTL_FUNCTION_TABLE m_KTLFuncs{};
    KTL_HANDLE m_hCamera = 0;
    std::vector<uint8_t> m_pDevList;
    std::vector<uint8_t> m_pDllInfo;
    std::string m_strCameraName;
    UInt32 m_EventContext = 0;

    static KTLUserEventCallBack m_pfUserEventCallBack;
};

class KTLUtilsWL : public KTLUtilsBase {
public:
    KTLUtilsWL() = default;
    ~KTLUtilsWL() override;

    int ConnectCamera_Index(int index) override;
    int SetMaxChAndMAC();
    bool SetMACAddress();
    bool GetMACAddress(uint8_t* out6) const;
    bool SetMaxChannel();
    bool GetMaxChannel(int* out) const;
    bool SetCameraProp();
    bool GetModelID(UInt32* out) const;
    bool GetFirmVer(UInt32* out) const;
    int GetPropValue(uint16_t code, std::vector<uint8_t>* out) const;
    UInt32 PostConnectCamera(KTL_HANDLE handle, int index) override;
    UInt32 PreDisconnectCamera(KTL_HANDLE handle) override;

    // The pairing slots.
    int GetWirelessSettingCount();
    bool GetWirelessSetting(int index, LWDDataManager* model, bool* registered);
    // 0, -1 (refused or not possible) or -2 (the camera holds the same registration).
    int SetWirelessSetting(int index, const LWDDataManager* model);
    // Writes an entry read earlier back into its slot byte for byte, behind the record's 8-byte
    // header; the same answers as SetWirelessSetting.
    int RestoreWirelessSetting(int index, const uint8_t* entry248);
    bool DeleteWirelessSetting(int index);
    bool GenAutoSettingName(CStringObject* out);
    int GenAutoSSID(CStringObject* out) const;
    int GetPairingInfo(int index, std::vector<uint8_t>* out) const;
    bool SettingWritten() const { return m_bSettingWritten; }

private:
    int WriteRecord(int index, const uint8_t* record256);

    uint16_t m_maxChannel = 0;
    uint8_t m_macAddress[6] = {};
    UInt32 m_modelId = 0;
    UInt32 m_firmVer = 0;
    int m_settingCount = -1;
    bool m_bSettingWritten = false;
};

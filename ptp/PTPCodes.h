// The PTP vocabulary (ISO 15740 plus the maker's vendor extension) under one set of names,
// shared by every camera-side subsystem and the simulated camera.
#pragma once

#include <cstdint>

namespace ptp {

// Operation codes.
namespace op {
inline constexpr uint16_t Undefined = 0x1000;
inline constexpr uint16_t GetDeviceInfo = 0x1001;
inline constexpr uint16_t OpenSession = 0x1002;
inline constexpr uint16_t CloseSession = 0x1003;
inline constexpr uint16_t GetStorageIDs = 0x1004;
inline constexpr uint16_t GetStorageInfo = 0x1005;
inline constexpr uint16_t GetNumObjects = 0x1006;
inline constexpr uint16_t GetObjectHandles = 0x1007;
inline constexpr uint16_t GetObjectInfo = 0x1008;
inline constexpr uint16_t GetObject = 0x1009;
inline constexpr uint16_t GetThumb = 0x100A;
inline constexpr uint16_t DeleteObject = 0x100B;
inline constexpr uint16_t SendObjectInfo = 0x100C;
inline constexpr uint16_t SendObject = 0x100D;
inline constexpr uint16_t InitiateCapture = 0x100E;
inline constexpr uint16_t FormatStore = 0x100F;
inline constexpr uint16_t ResetDevice = 0x1010;
inline constexpr uint16_t SelfTest = 0x1011;
inline constexpr uint16_t SetObjectProtection = 0x1012;
inline constexpr uint16_t PowerDown = 0x1013;
inline constexpr uint16_t GetDevicePropDesc = 0x1014;
inline constexpr uint16_t GetDevicePropValue = 0x1015;
inline constexpr uint16_t SetDevicePropValue = 0x1016;
inline constexpr uint16_t ResetDevicePropValue = 0x1017;
inline constexpr uint16_t TerminateOpenCapture = 0x1018;
inline constexpr uint16_t MoveObject = 0x1019;
inline constexpr uint16_t CopyObject = 0x101A;
inline constexpr uint16_t GetPartialObject = 0x101B;
inline constexpr uint16_t InitiateOpenCapture = 0x101C;

// Vendor operations.
inline constexpr uint16_t GetPartialObjectInfo = 0x9001;
inline constexpr uint16_t SetObjectArchive = 0x9002;
inline constexpr uint16_t KeepDeviceOn = 0x9003;
inline constexpr uint16_t GetObjectHandleByName = 0x9006;
inline constexpr uint16_t InitiateReleaseControl = 0x9008;
inline constexpr uint16_t TerminateReleaseControl = 0x9009;
inline constexpr uint16_t TerminatePlayBackMode = 0x900A;
inline constexpr uint16_t RC_InitiateViewFinder = 0x900B;
inline constexpr uint16_t RC_TerminateViewFinder = 0x900C;
inline constexpr uint16_t RC_DoAeAfAwb = 0x900D;
inline constexpr uint16_t GetCustomizeSpec = 0x900E;
inline constexpr uint16_t GetCustomizeItemInfo = 0x900F;
inline constexpr uint16_t GetCustomizeData = 0x9010;
inline constexpr uint16_t SetCustomizeData = 0x9011;
inline constexpr uint16_t RC_GetCaptureStatus = 0x9012;
inline constexpr uint16_t GetEvent = 0x9013;
inline constexpr uint16_t RC_FocusLock = 0x9014;
inline constexpr uint16_t RC_FocusUnlock = 0x9015;
inline constexpr uint16_t RC_AskAboutPcEvf = 0x9018;
inline constexpr uint16_t SendPartialObject = 0x9019;
inline constexpr uint16_t RC_Capture = 0x901A;
inline constexpr uint16_t GetPartialObjectEx = 0x901B;
inline constexpr uint16_t SetObjectTime = 0x901C;
inline constexpr uint16_t RC_GetViewFinderData = 0x901D;
inline constexpr uint16_t GetObjectAttributes = 0x901E;
inline constexpr uint16_t ChangeUSBProtocol = 0x901F;
inline constexpr uint16_t RC_GetChangedReleaseParamsList = 0x9020;
inline constexpr uint16_t GetObjectInfoEx = 0x9021;
inline constexpr uint16_t InitiateHaulier = 0x9022;
inline constexpr uint16_t TerminateHaulier = 0x9023;
inline constexpr uint16_t SendObjectInfoBypath = 0x9024;
inline constexpr uint16_t SendObjectBypath = 0x9025;
inline constexpr uint16_t InitiateHaulierEx = 0x9026;
inline constexpr uint16_t GetAncillaryObjectHandles = 0x9027;
inline constexpr uint16_t InitiateHaulierEx2 = 0x9028;
inline constexpr uint16_t HL_GetTargetHandles = 0x9029;
inline constexpr uint16_t HL_NotifyProgress = 0x902A;
inline constexpr uint16_t HL_NotifyCancelAccepted = 0x902B;
inline constexpr uint16_t GetTreeInfoSpec = 0x902C;
inline constexpr uint16_t GetTreeInfo = 0x902D;
inline constexpr uint16_t GetLeafInfo = 0x902E;
inline constexpr uint16_t PingRequest = 0x902F;
inline constexpr uint16_t SetPairingInfo = 0x9030;
inline constexpr uint16_t GetPairingInfo = 0x9031;
inline constexpr uint16_t DeletePairingInfo = 0x9032;
inline constexpr uint16_t GetMACAddress = 0x9033;
inline constexpr uint16_t SetDisplayMonitorState = 0x9034;
inline constexpr uint16_t PairingComplete = 0x9035;
inline constexpr uint16_t GetWirelessMaxChannel = 0x9036;
inline constexpr uint16_t GetTotalOnMJ = 0x9037;
inline constexpr uint16_t SetDebugMode = 0x9FFE;
} // namespace op

// Response codes.
namespace rc {
inline constexpr uint16_t Undefined = 0x2000;
inline constexpr uint16_t OK = 0x2001;
inline constexpr uint16_t GeneralError = 0x2002;
inline constexpr uint16_t SessionNotOpen = 0x2003;
inline constexpr uint16_t InvalidTransactionID = 0x2004;
inline constexpr uint16_t OperationNotSupported = 0x2005;
inline constexpr uint16_t ParameterNotSupported = 0x2006;
inline constexpr uint16_t IncompleteTransfer = 0x2007;
inline constexpr uint16_t InvalidStorageID = 0x2008;
inline constexpr uint16_t InvalidObjectHandle = 0x2009;
inline constexpr uint16_t DevicePropNotSupported = 0x200A;
inline constexpr uint16_t InvalidObjectFormatCode = 0x200B;
inline constexpr uint16_t StoreFull = 0x200C;
inline constexpr uint16_t ObjectWriteProtected = 0x200D;
inline constexpr uint16_t StoreReadOnly = 0x200E;
inline constexpr uint16_t AccessDenied = 0x200F;
inline constexpr uint16_t NoThumbnailPresent = 0x2010;
inline constexpr uint16_t SelfTestFailed = 0x2011;
inline constexpr uint16_t PartialDeletion = 0x2012;
inline constexpr uint16_t StoreNotAvailable = 0x2013;
inline constexpr uint16_t SpecificationByFormatUnsupported = 0x2014;
inline constexpr uint16_t NoValidObjectInfo = 0x2015;
inline constexpr uint16_t InvalidCodeFormat = 0x2016;
inline constexpr uint16_t UnknownVendorCode = 0x2017;
inline constexpr uint16_t CaptureAlreadyTerminated = 0x2018;
inline constexpr uint16_t DeviceBusy = 0x2019;
inline constexpr uint16_t InvalidParentObject = 0x201A;
inline constexpr uint16_t InvalidDevicePropFormat = 0x201B;
inline constexpr uint16_t InvalidDevicePropValue = 0x201C;
inline constexpr uint16_t InvalidParameter = 0x201D;
inline constexpr uint16_t SessionAlreadyOpen = 0x201E;
inline constexpr uint16_t TransactionCancelled = 0x201F;
inline constexpr uint16_t SpecificationOfDestinationUnsupported = 0x2020;
} // namespace rc

// Event codes.
namespace ev {
inline constexpr uint16_t Undefined = 0x4000;
inline constexpr uint16_t CancelTransaction = 0x4001;
inline constexpr uint16_t ObjectAdded = 0x4002;
inline constexpr uint16_t ObjectRemoved = 0x4003;
inline constexpr uint16_t StoreAdded = 0x4004;
inline constexpr uint16_t StoreRemoved = 0x4005;
inline constexpr uint16_t DevicePropChanged = 0x4006;
inline constexpr uint16_t ObjectInfoChanged = 0x4007;
inline constexpr uint16_t DeviceInfoChanged = 0x4008;
inline constexpr uint16_t RequestObjectTransfer = 0x4009;
inline constexpr uint16_t StoreFull = 0x400A;
inline constexpr uint16_t DeviceReset = 0x400B;
inline constexpr uint16_t StorageInfoChanged = 0x400C;
inline constexpr uint16_t CaptureComplete = 0x400D;
inline constexpr uint16_t UnreportedStatus = 0x400E;
// Vendor events.
inline constexpr uint16_t BatteryStatusChanged = 0xC00A;
inline constexpr uint16_t ReleaseParamsChanged = 0xC00E;
inline constexpr uint16_t EndOfTransfer = 0xC00F;        // a version-1 direct transfer ended
inline constexpr uint16_t TransferRequest = 0xC011;      // HL_TransferRequest: type, handle, ancillary
inline constexpr uint16_t CancelRequest = 0xC013;        // HL_CancelRequest
inline constexpr uint16_t RapPapModeState = 0xC014;      // 1 shooting, 0 playback
inline constexpr uint16_t WirelessSetupRequest = 0xC015;
} // namespace ev

// Device property codes.
namespace dpc {
inline constexpr uint16_t Undefined = 0x5000;
inline constexpr uint16_t BatteryLevel = 0x5001;
inline constexpr uint16_t FunctionalMode = 0x5002;
inline constexpr uint16_t ImageSize = 0x5003;
inline constexpr uint16_t CompressionSetting = 0x5004;
inline constexpr uint16_t WhiteBalance = 0x5005;
inline constexpr uint16_t RGBGain = 0x5006;
inline constexpr uint16_t FNumber = 0x5007;
inline constexpr uint16_t FocalLength = 0x5008;
inline constexpr uint16_t FocusDistance = 0x5009;
inline constexpr uint16_t FocusMode = 0x500A;
inline constexpr uint16_t ExposureMeteringMode = 0x500B;
inline constexpr uint16_t FlashMode = 0x500C;
inline constexpr uint16_t ExposureTime = 0x500D;
inline constexpr uint16_t ExposureProgramMode = 0x500E;
inline constexpr uint16_t ExposureIndex = 0x500F;
inline constexpr uint16_t ExposureBiasCompensation = 0x5010;
inline constexpr uint16_t DateTime = 0x5011;
inline constexpr uint16_t CaptureDelay = 0x5012;
inline constexpr uint16_t StillCaptureMode = 0x5013;
inline constexpr uint16_t Contrast = 0x5014;
inline constexpr uint16_t Sharpness = 0x5015;
inline constexpr uint16_t DigitalZoom = 0x5016;
inline constexpr uint16_t EffectMode = 0x5017;
inline constexpr uint16_t BurstNumber = 0x5018;
inline constexpr uint16_t BurstInterval = 0x5019;
inline constexpr uint16_t TimelapseNumber = 0x501A;
inline constexpr uint16_t TimelapseInterval = 0x501B;
inline constexpr uint16_t FocusMeteringMode = 0x501C;
inline constexpr uint16_t UploadURL = 0x501D;
inline constexpr uint16_t Artist = 0x501E;
inline constexpr uint16_t CopyrightInfo = 0x501F;
// Vendor properties.
inline constexpr uint16_t DownloadBlockSize = 0xD02E;
inline constexpr uint16_t EventEmulateMode = 0xD045;
inline constexpr uint16_t VendorProp_D048 = 0xD048;
inline constexpr uint16_t RapPapModeStatus = 0xD04D;
} // namespace dpc

// Object format codes.
namespace ofc {
inline constexpr uint16_t Undefined = 0x3000;
inline constexpr uint16_t Association = 0x3001;
inline constexpr uint16_t Script = 0x3002;
inline constexpr uint16_t Executable = 0x3003;
inline constexpr uint16_t Text = 0x3004;
inline constexpr uint16_t HTML = 0x3005;
inline constexpr uint16_t DPOF = 0x3006;
inline constexpr uint16_t AIFF = 0x3007;
inline constexpr uint16_t WAV = 0x3008;
inline constexpr uint16_t MP3 = 0x3009;
inline constexpr uint16_t AVI = 0x300A;
inline constexpr uint16_t MPEG = 0x300B;
inline constexpr uint16_t ASF = 0x300C;
inline constexpr uint16_t UndefinedImage = 0x3800;
inline constexpr uint16_t EXIF_JPEG = 0x3801;
inline constexpr uint16_t TIFF_EP = 0x3802;
inline constexpr uint16_t FlashPix = 0x3803;
inline constexpr uint16_t BMP = 0x3804;
inline constexpr uint16_t CIFF = 0x3805;
inline constexpr uint16_t GIF = 0x3807;
inline constexpr uint16_t JFIF = 0x3808;
inline constexpr uint16_t PCD = 0x3809;
inline constexpr uint16_t PICT = 0x380A;
inline constexpr uint16_t PNG = 0x380B;
inline constexpr uint16_t TIFF = 0x380D;
inline constexpr uint16_t TIFF_IT = 0x380E;
inline constexpr uint16_t JP2 = 0x380F;
inline constexpr uint16_t JPX = 0x3810;
// Vendor formats.
inline constexpr uint16_t RawQXM = 0xB101;
inline constexpr uint16_t RawQX2 = 0xB103;
inline constexpr uint16_t VendorFormat_B1FF = 0xB1FF;
inline constexpr uint16_t FIRFile = 0xBF01;
} // namespace ofc

// Data type codes of device properties.
namespace dt {
inline constexpr uint16_t UNDEF = 0x0000;
inline constexpr uint16_t INT8 = 0x0001;
inline constexpr uint16_t UINT8 = 0x0002;
inline constexpr uint16_t INT16 = 0x0003;
inline constexpr uint16_t UINT16 = 0x0004;
inline constexpr uint16_t INT32 = 0x0005;
inline constexpr uint16_t UINT32 = 0x0006;
inline constexpr uint16_t INT64 = 0x0007;
inline constexpr uint16_t UINT64 = 0x0008;
inline constexpr uint16_t AINT8 = 0x4001;
inline constexpr uint16_t AUINT8 = 0x4002;
inline constexpr uint16_t AINT16 = 0x4003;
inline constexpr uint16_t AUINT16 = 0x4004;
inline constexpr uint16_t AINT32 = 0x4005;
inline constexpr uint16_t AUINT32 = 0x4006;
inline constexpr uint16_t STR = 0xFFFF;
} // namespace dt

// Form flags of a DevicePropDesc.
namespace form {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Range = 1;
inline constexpr uint8_t Enumeration = 2;
} // namespace form

} // namespace ptp

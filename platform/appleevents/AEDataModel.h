// Apple Event Manager descriptors: typed bytes, lists, records and events (records with
// attributes). Descriptors are values: every put copies, AEDisposeDesc frees.
#pragma once

#include "toolbox/MacErrors.h"
#include "toolbox/MacTypes.h"

typedef ResType DescType;
typedef FourCharCode AEKeyword;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;
typedef SInt32 AESendMode;
typedef SInt16 AESendPriority;

struct AENode;
typedef AENode* AEDataStorage;

struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
};
typedef AEDesc AEAddressDesc;
typedef AEDesc AEDescList;
typedef AEDesc AERecord;
typedef AEDesc AppleEvent;

enum : DescType {
    typeNull = 'null',
    typeWildCard = '****',
    typeAEList = 'list',
    typeAERecord = 'reco',
    typeAppleEvent = 'aevt',
    typeApplSignature = 'sign',
    typeProcessSerialNumber = 'psn ',
    typeKernelProcessID = 'kpid',
    typeAlias = 'alis',
    typeFSRef = 'fsrf',
    typeFSS = 'fss ',
    // A file's path (UTF-8, no terminating zero) where no file may be found: a program's
    // argument naming no file travels so, and so does an FSRef between processes. Coerced to an
    // FSRef it becomes one when the path names a file, else answers the file system's error.
    typeFilePath = 'fpth',
    typeChar = 'TEXT',
    typeUnicodeText = 'utxt',
    typeSInt16 = 'shor',
    typeSInt32 = 'long',
    typeType = 'type',
    typeEnumerated = 'enum',
    typeAppParameters = 'appa',
    typeObjectSpecifier = 'obj ',
    typeBoolean = 'bool',
    typeTrue = 'true',
    typeFalse = 'fals',
};

enum : AEKeyword {
    keyDirectObject = '----',
    keyErrorNumber = 'errn',
    keyErrorString = 'errs',
    keyEventClassAttr = 'evcl',
    keyEventIDAttr = 'evid',
    keyAddressAttr = 'addr',
    keyReturnIDAttr = 'rtid',
    keyTransactionIDAttr = 'tran',
    // The sender's process serial number, set by the platform on received events.
    keyOriginalAddressAttr = 'from',
};

enum : AEEventClass { kCoreEventClass = 'aevt' };
enum : AEEventID {
    kAEOpenApplication = 'oapp',
    kAEOpenDocuments = 'odoc',
    kAEPrintDocuments = 'pdoc',
    kAEQuitApplication = 'quit',
    kAEAnswer = 'ansr',
    kAEApplicationDied = 'obit',
};

enum : SInt16 { kAutoGenerateReturnID = -1 };
enum : SInt32 { kAnyTransactionID = 0 };

inline constexpr OSErr errAEIllegalIndex = -1719;
inline constexpr OSErr errAEHandlerNotFound = -1717;
inline constexpr OSErr connectionInvalid = -609;
inline constexpr OSErr errAEBuildSyntaxError = -1740;

void AEInitializeDesc(AEDesc* desc);
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
// Safe on a null descriptor; leaves it null.
OSErr AEDisposeDesc(AEDesc* theAEDesc);
OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result);
// Copies at most maximumSize bytes.
OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);
Size AEGetDescDataSize(const AEDesc* theAEDesc);
OSErr AEReplaceDescData(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* theAEDesc);
// -1700 for a pair this platform cannot coerce.
OSErr AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result);
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result);

OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* resultList);
OSErr AECountItems(const AEDescList* theAEDescList, long* theCount);
// index count + 1 (or 0) appends.
OSErr AEPutPtr(AEDescList* theAEDescList, long index, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc);
OSErr AEGetNthPtr(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
    DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
    AEDesc* result);
OSErr AEDeleteItem(AEDescList* theAEDescList, long index);

OSErr AEPutKeyPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutKeyDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEGetKeyPtr(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType, DescType* typeCode,
    void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetKeyDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result);

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID, const AEAddressDesc* target,
    AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutParamDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, DescType* typeCode,
    void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetParamDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result);
OSErr AESizeOfParam(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType* typeCode, Size* dataSize);
OSErr AEDeleteParam(AppleEvent* theAppleEvent, AEKeyword theAEKeyword);
OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
    DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result);
OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc);

struct AEBuildError {
    UInt32 fError;
    UInt32 fErrorPos;
};
// The event built from a format of parameters: keyword:value pairs separated by commas; values
// are numbers, 'type' codes, "text", type(value) coercions, type(@) with a substituted argument
// (long and shor: an int; type and enum: an OSType; TEXT: a C string), (@) or @ with an AEDesc*,
// type() empty data, {records}, type{records} and [lists]. A malformed format makes no event.
OSStatus AEBuildAppleEvent(AEEventClass theClass, AEEventID theID, DescType addressType, const void* addressData,
    Size addressLength, SInt16 returnID, SInt32 transactionID, AppleEvent* result, AEBuildError* error,
    const char* paramsFmt, ...);

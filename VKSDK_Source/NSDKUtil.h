// The SDK's small toolbox: C and Pascal texts, backslash paths (as DCF and DPOF paths on the
// camera), versions, file-name extensions, DCF names and the clocks.
#pragma once

#include "VKSDK_Source/VKSDK.h"

void NSDKU_DataClear(void* buffer, UInt32 length);
void NSDKU_PStrToCStr(ConstStr255Param pstr, char* cstr);
void NSDKU_CStrToPStr(const char* cstr, StringPtr pstr);  // cut at 255 characters
UInt32 NSDKU_CStringCopy(const char* src, char* dst);
void NSDKU_CStringCopyLength(const char* src, char* dst, UInt32 n);
UInt32 NSDKU_GetStrLength(const char* text);
Boolean NSDKU_CmpString(const char* a, const char* b);
Boolean NSDKU_CmpSmallString(const char* a, const char* b);
Boolean NSDKU_CmpPString(ConstStr255Param a, ConstStr255Param b);
Boolean CmpPStr(ConstStr255Param a, ConstStr255Param b);
Boolean NSDKU_CmpPStringLen(ConstStr255Param a, ConstStr255Param b, UInt32 n);
void NSDKU_ToLower(char* text);
void NSDKU_ToUpper(char* text);
Boolean NSDKU_CheckColon(const char* text, UInt32 unused, SInt32* position);
void NSDKU_ReplaceChar(char* text, char oldChar, char newChar);
void NSDKU_ChangeDir(char* path, const char* name);
void NSDKU_UpDir(char* path);
void NSDKU_PathToName(const char* path, char* name);
void NSDKU_MakeCPath(const char* path, const char* name, char* out);
UInt32 NSDKU_WaitTick(UInt32 ticks);
void NSDKU_GetVersionString(const UInt8* versionBytes, StringPtr text);  // Pascal text, 32 bytes
OSType GetFileExtension(const char* name);
void ChangeFileExtension(char* name, OSType extension);
void NumToCStr(SInt32 number, SInt16 width, char* out);

// Image format number of a file name by its extension and whether the name is DCF.
UInt16 GetNameToImageFormat(const char* name);
Boolean CheckDCFFile(const char* name, UInt16* number);
Boolean CheckDCFDir(const char* name, UInt16* number);

// Clock conversions. The Mac clock counts seconds since 1904-01-01 00:00 local time, the
// camera clock seconds since 1970-01-01 00:00 local time.
struct NSDKU_DateTimeRec {
    SInt16 year, month, day, hour, minute, second, dayOfWeek;
};
inline constexpr UInt32 kMacSecondsAt1970 = 2082844800u;
UInt32 NSDKU_DateToSeconds(const NSDKU_DateTimeRec* date);
void NSDKU_SecondsToDate(UInt32 seconds, NSDKU_DateTimeRec* date);
UInt32 NSDKU_MacToDOSDateTime(UInt32 macSeconds);
UInt32 NSDKU_DOSToMacDateTime(UInt32 cameraSeconds);
UInt32 ChangeMacToQmTime(UInt32 macSeconds);
UInt32 ChangeQmToMacTime(UInt32 cameraSeconds);
// Camera time of a PTP capture-date text; 0 for a text without digits at their places.
UInt32 CaptureDateToTimeStamp(const char* captureDate);
void TimeRecToCaptureDate(const NSDKU_DateTimeRec* date, char* out16);

// Small code-conversion tables shared by the object routines.
#pragma once

#include "VKSDK_Source/VKSDK.h"

UInt8 ConvertAttributePTPToVK(UInt16 attributes);
UInt16 ConvertObjFormatNameToPTP(const char* name);
UInt16 ConvertRelTransModeVKToPTP(UInt16 mode);
UInt16 ConvertRelTransModePTPToVK(UInt16 mode);
// Answers 0xFFFF for codes other than 1 to 15 and 17 to 19.
UInt16 ConvertSupportSizePTPToVK(UInt16 sizeCode);
UInt16 ConvertDeviceVersionToDevType(const char* text);
// Answers 255 for any number but 1 to 3.
UInt8 ConvertSetNoToCustomizeID(UInt16 setNumber);

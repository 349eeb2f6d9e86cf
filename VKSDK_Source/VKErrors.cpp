/*
 * Maps two families of numbers onto SDK results: PTP response codes or transport values, and OS
 * errors. Both are stateless switches in which zero means success. They part ways on unlisted
 * values: the first passes them through unchanged, the second folds them into kVKErrGeneral.
 */
#include "VKSDK_Source/VKErrors.h"

#include "toolbox/MacErrors.h"

vkResult PTPResponseCodeToVKErrorCode(SInt32 value) {
    switch (value) {
    case 0x2001:
    // PTP's "session already open": the wanted state already exists, so it counts as success.
    case 0x201E:
        return 0;
    case 0x2003:
    case 0x2004:
    case 0x2008:
    case 0x200A:
    case 0x200B:
    case 0x2011:
    case 0x2012:
    case 0x2014:
    case 0x2015:
    case 0x2016:
    case 0x2017:
    case 0x2018:
    case 0x201A:
    case 0x201B:
    case 0x201F:
    case 0x2020:
    case 0xA005:
    case 0xA006:
        // The code stays readable in the result: 0x2003 becomes 0x0C002003.
        return kVKErrBase + vkResult(value);
    case 0xA000:
        return 0x0C00A001;
    case 0x2000:
    case 0x2002:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2009:
    case 0x200C:
    case 0x200D:
    case 0x200E:
    case 0x200F:
    case 0x2010:
    case 0x2013:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0xA001:
    case 0xA002:
    case 0xA003:
    case 0xA004:
    case 0xA007:
    case 0xA008:
        return kVKErrGeneral;
    case kICADeviceGone:
        return kVKErrDeviceGone;
    default:
        return vkResult(value);
    }
}

vkResult MacErrorTovkError(SInt32 err) {
    // Only the low 16 bits count, so 0xFF80 is taken as -128 and gives kVKErrCancelled.
    switch (SInt16(err)) {
    case 0:
        return 0;
    case 1:
    case -128:
        return kVKErrCancelled;
    case memFullErr:
        return kVKErrMemoryFull;
    case -54:
        return kVKErrPermission;
    case -50:
        return kVKErrInvalidArgument;
    case -43:
        return kVKErrFileNotFound;
    case -41:
    case -34:
    case -33:
        return kVKErrNoRoom;
    case -36:
        return kVKErrIO;
    case -4:
        return kVKErrNotImplemented;
    default:
        return kVKErrGeneral;
    }
}

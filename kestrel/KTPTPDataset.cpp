#include "kestrel/KTPTPDataset.h"

#include "ptp/PTPString.h"


UInt32 ptp_unpack_DI(const UInt8* data, UInt32 size, PTPDeviceInfo* di) {
    if (!di)
        return 0x200021;
    if (!ptp::FillDeviceInfoRecord({data, data ? size : 0}, di))
        return kKTErrCheckFailed;
    return 0;
}

void ptp_free_DI(PTPDeviceInfo* di) { ptp::FreeDeviceInfoRecord(di); }

char* ptp_unpack_string(const UInt8* data, UInt32 size, UInt32 offset, UInt8* count, bool* ok) {
    ptp::Reader r(data, size);
    std::string text;
    UInt8 n = 0;
    bool good = r.Seek(offset) && ptp::ReadString8(r, &text, &n);
    if (ok)
        *ok = good;
    if (count)
        *count = good ? n : 0;
    if (!good)
        return nullptr;
    bool failed = false;
    return ptp::NewCString(text, n, &failed);
}

void cStr2TwoBytePStr(const char* src, void* dst, size_t dstBytes) {
    if (!src || !dst)
        return;
    auto* out = static_cast<UInt16*>(dst);
    size_t units = dstBytes / 2;
    for (size_t i = 0; i < units && src[i]; ++i)
        out[i] = UInt16(UInt8(src[i]));
}

void twoBytePStr2CStr(const UInt8* src, size_t srcBytes, char* dst, size_t dstSize) {
    ptp::PTPStringToCString(src, srcBytes, dst, dstSize);
}

#include "haulier/Classes/PTP/PtpCmd.h"

#include "files/FileBridge.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDateTime.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a PTP string into a new C string; false when it runs past the data or memory ran out.
bool ReadNewString(ptp::Reader& r, char** out, UInt8* count = nullptr) {
    std::string text;
    UInt8 n = 0;
    if (!ptp::ReadString8(r, &text, &n))
        return false;
    if (count)
        *count = n;
    bool failed = false;
    *out = ptp::NewCString(text, n, &failed);
    return !failed;
}

void FreeAll(std::initializer_list<char*> strings) {
    for (char* s : strings)
        std::free(s);
}

} // namespace

PtpCmd::~PtpCmd() { CloseObjectFile(); }

int PtpCmd::ptp_unpack_SI(const UInt8* data, size_t size, _PTPStorageInfo* si) {
    ptp::StorageInfo info;
    if (!ptp::ReadStorageInfo({data, data ? size : 0}, &info))
        return -1;
    // The capacities are not kept.
    bool failed = false;
    char* desc = ptp::NewCString(info.storageDescription, info.stringCounts[0], &failed);
    char* label = ptp::NewCString(info.volumeLabel, info.stringCounts[1], &failed);
    if (failed) {
        FreeAll({desc, label});
        return -1;
    }
    si->StorageType = info.storageType;
    si->FilesystemType = info.filesystemType;
    si->AccessCapability = info.accessCapability;
    si->FreeSpaceInImages = info.freeSpaceInImages;
    si->StorageDescription = desc;
    si->VolumeLabel = label;
    return 0;
}

int PtpCmd::ptp_unpack_SIDs(const UInt8* data, size_t size, _PTPStorageIDs* sids) {
    ptp::Reader r(data, size);
    UInt32 count = r.U32();
    if (!r.ok() || count > r.remaining() / 4)
        return -1;
    sids->n = std::min(count, kPTPMaxStorageIDs);
    for (UInt32 i = 0; i < sids->n; ++i)
        sids->Storage[i] = r.U32();
    return 0;
}

int PtpCmd::ptp_unpack_HaP(const UInt8* data, size_t size, objectHandleAndPathList* list) {
    ptp::Reader r(data, size);
    UInt32 count = r.U32();
    if (!r.ok())
        return -1;
    UInt32 wanted = std::min(count, kHaPMaxEntries);
    UInt32 n = 0;
    for (; n < wanted; ++n) {
        // The list ends at a zero handle, and the end of what the camera sent reads as one
        // (a count above the entries received is not an error). An entry whose path field
        // came only in part reads the missing bytes as zeros.
        size_t at = 4 + kHaPEntrySize * size_t(n);
        if (at > size || size - at < 4)
            break;
        UInt8 e[kHaPEntrySize] = {};
        std::memcpy(e, data + at, std::min(kHaPEntrySize, size - at));
        UInt32 handle = ptp::Reader(e, sizeof e).U32();
        if (handle == 0)
            break;
        sortFileInfo& info = list->entry[n];
        info.ObjectHandle = handle;
        std::memset(info.Path, 0, sizeof info.Path);
        // The count byte may claim up to 255 units; only what lies inside the 57-byte field
        // is read, so a path keeps at most 27 characters.
        UInt8 units = std::min<UInt8>(e[4], (kHaPPathField - 1) / 2);
        for (UInt8 i = 0; i + 1 < units; ++i) {
            char c = char(e[5 + 2 * i]);
            if (c == 0 && e[6 + 2 * i] == 0)
                break;
            info.Path[i] = c;
        }
    }
    // The counts say what was read, so that nothing later walks entries that never came.
    list->count = n;
    list->count2 = n;
    return 0;
}

int PtpCmd::ptp_unpack_OI(const UInt8* data, size_t size, _PTPObjectInfo* oi) {
    // Importing needs the ModificationDate too: a dataset that ends before it is refused.
    ptp::ObjectInfo info;
    if (!ptp::ReadObjectInfo({data, data ? size : 0}, &info) || info.stringsRead < 3)
        return -1;
    _PTPObjectInfo v = *oi;
    v.StorageID = info.storageID;
    v.ObjectFormat = info.objectFormat;
    v.ProtectionStatus = info.protectionStatus;
    v.ObjectCompressedSize = info.objectCompressedSize;
    v.ThumbFormat = info.thumbFormat;
    v.ThumbCompressedSize = info.thumbCompressedSize;
    v.ThumbPixWidth = info.thumbPixWidth;
    v.ThumbPixHeight = info.thumbPixHeight;
    v.ImagePixWidth = info.imagePixWidth;
    v.ImagePixHeight = info.imagePixHeight;
    v.ImageBitDepth = info.imageBitDepth;
    v.ParentObject = info.parentObject;
    v.AssociationType = info.associationType;
    v.AssociationDesc = info.associationDesc;
    v.SequenceNumber = info.sequenceNumber;
    bool failed = false;
    char* name = ptp::NewCString(info.filename, info.stringCounts[0], &failed);
    char* captured = ptp::NewCString(info.captureDate, info.stringCounts[1], &failed);
    if (failed) {
        FreeAll({name, captured});
        return -1;
    }
    v.Filename = name;
    v.CaptureDate = captured;
    const std::string& modified = info.modificationDate;
    UInt8 modifiedCount = info.stringCounts[2];
    ptp::DateTime dt;
    if (modifiedCount > 15 && ptp::ParseDateTime(modified, &dt)) {
        struct tm t = {};
        t.tm_year = dt.year - 1900;
        t.tm_mon = dt.month - 1;
        t.tm_mday = dt.day;
        t.tm_hour = dt.hour;
        t.tm_min = dt.minute;
        t.tm_sec = dt.second;
        t.tm_isdst = 0;
        v.ModificationDate = mktime(&t);
    }
    *oi = v;
    return 0;
}

int PtpCmd::ptp_unpack_DI(const UInt8* data, size_t size, _PTPDeviceInfo* di) {
    return ptp::FillDeviceInfoRecord({data, data ? size : 0}, di) ? 0 : -1;
}

char* PtpCmd::ptp_unpack_string(const UInt8* data, size_t size, UInt16 offset, UInt8* count, bool* ok) {
    ptp::Reader r(data, size);
    char* s = nullptr;
    UInt8 n = 0;
    bool good = r.Seek(offset) && ReadNewString(r, &s, &n);
    if (ok)
        *ok = good;
    if (count)
        *count = good ? n : 0;
    return s;
}

void PtpCmd::twoBytePStr2CStr(const UInt8* pstr, size_t pstrSize, char* dst, size_t dstSize) {
    ptp::PTPStringToCString(pstr, pstrSize, dst, dstSize);
}

size_t PtpCmd::cStr2TwoBytePStr(const char* text, UInt8* dst, size_t dstSize) {
    return ptp::CStringToPTPString(text, dst, dstSize);
}

void PtpCmd::CloseObjectFile() { fObjectFile.Discard(); }

int PtpCmd::saveObjectFile(const void* data, size_t received, UInt32 offset, UInt32 length, UInt32 phase,
                           const std::string& path) {
    if (phase == 0 || phase == 1) {
        CloseObjectFile();
        if (OSErr err = fObjectFile.CreateNew(path)) {
            std::fprintf(stderr, "Haulier: %s could not be made (%d)\n", path.c_str(), int(err));
            fLastSaveError = err;
            return kSaveNotOpen;
        }
    } else if (!fObjectFile.active()) {
        return kSaveNotOpen;  // the failure that closed it was kept then
    }
    size_t n = std::min<size_t>(length, data ? received : 0);
    if (OSErr err = vardo::files::WriteFully(fObjectFile.descriptor(), data, n, off_t(offset))) {
        std::fprintf(stderr, "Haulier: %s could not be written (%d)\n", path.c_str(), int(err));
        fLastSaveError = err;
        CloseObjectFile();
        return kSaveWriteError;
    }
    if (phase == 0 || phase == 3) {
        if (OSErr err = fObjectFile.Commit()) {
            std::fprintf(stderr, "Haulier: %s could not be named (%d)\n", path.c_str(), int(err));
            fLastSaveError = err;
            CloseObjectFile();
            return kSaveWriteError;
        }
    }
    return kSaveOK;
}

bool PtpCmd::saveThumbFile(const void* data, const std::string& objectPath, size_t length, std::string* outPath) {
    return SaveSideFile(data, objectPath, length, "THM", outPath);
}

bool PtpCmd::qxmJpgtoTmpFile(const void* data, const std::string& objectPath, size_t length, std::string* outPath) {
    return SaveSideFile(data, objectPath, length, "JPG", outPath);
}

namespace {

// The n-th name of a file's free-name series: the path itself, then stem_1.ext ... stem_9998.ext.
std::string NthName(const std::string& path, int n) {
    if (n == 0)
        return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string stem = hasExt ? path.substr(0, dot) : path;
    std::string ext = hasExt ? path.substr(dot) : std::string();
    return stem + "_" + std::to_string(n) + ext;
}

constexpr int kLastSuffix = 9998;

} // namespace

std::string hlfiles::CreateFreeName(const std::string& path, int* fd) {
    if (fd)
        *fd = -1;
    for (int n = 0; n <= kLastSuffix; ++n) {
        std::string candidate = NthName(path, n);
        int made = -1;
        OSErr err = vardo::files::CreateExclusive(candidate, 0644, &made);
        if (err == noErr) {
            if (fd)
                *fd = made;
            else
                ::close(made);
            return candidate;
        }
        if (err != dupFNErr)
            return {};
    }
    return {};
}

std::string hlfiles::FreeName(const std::string& path) {
    for (int n = 0; n <= kLastSuffix; ++n) {
        std::string candidate = NthName(path, n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0)
            return errno == ENOENT ? candidate : std::string();
    }
    return {};
}

bool PtpCmd::SaveSideFile(const void* data, const std::string& objectPath, size_t length, const char* ext,
                          std::string* outPath) {
    size_t slash = objectPath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = objectPath.rfind('.');
    std::string base = (dot != std::string::npos && dot > nameStart) ? objectPath.substr(0, dot) : objectPath;

    int fd = -1;
    std::string chosen = hlfiles::CreateFreeName(base + "." + ext, &fd);
    if (outPath)
        *outPath = chosen;
    if (fd < 0) {
        std::fprintf(stderr, "File open error!\n");
        return false;  // every name is taken: an existing file is never replaced
    }
    bool ok = vardo::files::WriteFully(fd, data, data ? length : 0, 0) == noErr;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(chosen.c_str());
    return ok;
}

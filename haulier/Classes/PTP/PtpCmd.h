// Haulier's PTP dataset readers and the writers of what the transfer engine receives.
// The readers take the bytes actually received and answer 0, or -1 for a dataset that is
// cut short or inconsistent (the record then holds nothing new that was not checked).
#pragma once

#include "haulier/Classes/PTP/PTPRecords.h"

#include "files/WorkFile.h"

#include <cstddef>
#include <string>

namespace hlfiles {
// Creates path exclusively, else stem_1.ext ... stem_9998.ext beside it (stem_n without an
// extension): the name made, with its open descriptor in *fd when fd is given (else closed);
// empty when every name is taken or the folder refuses. Nothing is ever overwritten, and no
// link is followed.
std::string CreateFreeName(const std::string& path, int* fd = nullptr);
// The first of the same names that nothing holds now, without making it (for a file that is
// written unnamed and named only whole); empty when every name is taken.
std::string FreeName(const std::string& path);
} // namespace hlfiles

class PtpCmd {
public:
    // Results of saveObjectFile.
    enum : int { kSaveWriteError = -1, kSaveNotOpen = 0, kSaveOK = 1 };

    PtpCmd() = default;
    ~PtpCmd();
    PtpCmd(const PtpCmd&) = delete;
    PtpCmd& operator=(const PtpCmd&) = delete;

    int ptp_unpack_SI(const UInt8* data, size_t size, _PTPStorageInfo* si);
    int ptp_unpack_SIDs(const UInt8* data, size_t size, _PTPStorageIDs* sids);
    int ptp_unpack_HaP(const UInt8* data, size_t size, objectHandleAndPathList* list);
    int ptp_unpack_OI(const UInt8* data, size_t size, _PTPObjectInfo* oi);
    int ptp_unpack_DI(const UInt8* data, size_t size, _PTPDeviceInfo* di);

    // The PTP string at offset as a new string (free()), NULL when its count is 0 or it runs
    // past size (*ok false then).
    char* ptp_unpack_string(const UInt8* data, size_t size, UInt16 offset, UInt8* count, bool* ok = nullptr);
    // Characters and a NUL into a buffer of dstSize bytes.
    void twoBytePStr2CStr(const UInt8* pstr, size_t pstrSize, char* dst, size_t dstSize);
    // The PTP string of the NUL-terminated text into a buffer of dstSize bytes (at most
    // 1 + 2 x (length + 1)); the number of bytes written, 0 when it does not fit.
    size_t cStr2TwoBytePStr(const char* text, UInt8* dst, size_t dstSize);
    size_t displayGetObjectHandleByName(UInt8* dst, size_t dstSize, const char* text) {
        return cStr2TwoBytePStr(text, dst, dstSize);
    }

    // Writes min(length, received) bytes of data at offset of the object file. Phase 0 opens,
    // writes and closes; 1 opens and keeps the file; 2 (and above 3) writes on the kept file;
    // 3 writes and closes. The file is written unnamed and gets the name `path` at its close,
    // whole, so a killed or failed transfer leaves nothing under that name; a file that holds
    // the name by then is never replaced. kSaveNotOpen when the file cannot be opened or none
    // is kept; kSaveWriteError when a write or the naming fails (nothing is left of it); the
    // file layer's reason of either stays in lastSaveError().
    int saveObjectFile(const void* data, size_t received, UInt32 offset, UInt32 length, UInt32 phase,
                       const std::string& path);
    // Drops the object file being written, if any: nothing of it stays.
    void discardObjectFile() { CloseObjectFile(); }
    // Why the last saveObjectFile that failed did (noErr before any failed).
    OSErr lastSaveError() const { return fLastSaveError; }

    // Writes the thumbnail (".THM") or raw preview (".JPG") beside the object path under a
    // name no file holds yet; false when no free name is left, the file cannot be made or a
    // write fails (nothing is left behind then). outPath receives the name chosen.
    bool saveThumbFile(const void* data, const std::string& objectPath, size_t length, std::string* outPath);
    bool qxmJpgtoTmpFile(const void* data, const std::string& objectPath, size_t length, std::string* outPath);

private:
    bool SaveSideFile(const void* data, const std::string& objectPath, size_t length, const char* ext,
                      std::string* outPath);
    void CloseObjectFile();

    vardo::files::WorkFile fObjectFile;
    OSErr fLastSaveError = noErr;
};

/*
 * Keeps the SDK's temporary files in one private folder for the whole process.
 * NSDKU_TemporaryFolder makes the folder on first need and remembers its path in a mutex-guarded
 * global; the other calls that need the folder ask it anew, so a path is built on a folder just
 * checked. Named files replace an older file of the same name, while numbered files skip names
 * already taken. Failures come back as OSErr codes, with errno values translated by the file
 * layer.
 */
#include "VKSDK_Source/VKTempFiles.h"

#include "files/FileBridge.h"
#include "files/Folders.h"
#include "ptp/SafeFileName.h"
#include "toolbox/MacErrors.h"
#include "files/WorkFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string gTempFolder;
std::mutex gTempFolderLock;

OSErr WriteAllAndClose(int fd, const void* p, size_t n) {
    OSErr err = vardo::files::WriteFully(fd, p, n);
    // The descriptor is closed whether or not the write worked, and a close error is reported only
    // when no write error came before it.
    if (::close(fd) != 0 && err == noErr)
        err = vardo::files::ErrnoToOSErr(errno);
    return err;
}

} // namespace

OSErr NSDKU_ErrnoToOSErr(int err) { return vardo::files::ErrnoToOSErr(err); }

OSErr NSDKU_TemporaryFolder(std::string* folder) {
    std::lock_guard<std::mutex> lock(gTempFolderLock);
    // A folder removed behind the process's back (a cleaner of the temporary folder) is made
    // anew, as a fresh private folder, rather than failing every later temporary file.
    struct stat st;
    // lstat does not follow a symbolic link, so a link standing at the remembered path is not
    // taken for the folder. A folder owned by another user is dropped as well.
    if (!gTempFolder.empty() &&
        (::lstat(gTempFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()))
        gTempFolder.clear();
    if (gTempFolder.empty()) {
        // The system disk's temporary folder is the user's own (0700); a folder of this
        // process inside it keeps its numbered files apart from other SDK users'.
        FSRef temp;
        UInt8 base[PATH_MAX];
        OSErr err = FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp);
        if (err == noErr)
            err = OSErr(FSRefMakePath(&temp, base, sizeof base));
        if (err != noErr)
            return err;
        std::string tmpl = std::string(reinterpret_cast<const char*>(base)) + "/ptarmigan-XXXXXX";
        // mkdtemp rewrites the X characters in place, so tmpl then holds the real name. The global
        // is set only after success; a failure leaves it empty and the next call tries again.
        if (!::mkdtemp(tmpl.data()))
            return NSDKU_ErrnoToOSErr(errno);
        gTempFolder = tmpl;
    }
    *folder = gTempFolder;
    return noErr;
}

OSErr SaveTempFile(ConstStr255Param name, const void* data, UInt32 size, std::string* path) {
    if (!name || (size && !data))
        return paramErr;
    // The name is a Pascal string: name[0] is its length and the characters start at name + 1.
    auto safe = ptp::SafeFileName({reinterpret_cast<const char*>(name + 1), name[0]}, vardo::files::IsReservedName);
    if (!safe)
        return paramErr;
    std::string folder;
    if (OSErr err = NSDKU_TemporaryFolder(&folder))
        return err;
    std::string file = folder + "/" + *safe;
    // CreateExclusive needs the name to be free, so an older file goes first; its absence (ENOENT)
    // is the normal case.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return NSDKU_ErrnoToOSErr(errno);
    int fd;
    if (OSErr err = vardo::files::CreateExclusive(file, 0600, &fd))
        return err;
    OSErr err = WriteAllAndClose(fd, data, size);
    if (err != noErr) {
        ::unlink(file.c_str());
        return err;
    }
    if (path)
        *path = file;
    return noErr;
}

OSErr FSpReadFileDF(const std::string& path, UInt32 offset, UInt32* size, void* buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NSDKU_ErrnoToOSErr(errno);
    size_t got = 0;
    OSErr err = vardo::files::ReadFully(fd, buffer, *size, off_t(offset), &got);
    ::close(fd);
    *size = UInt32(got);
    return err;
}

OSErr InitTemporaryFileMgr() {
    std::string folder;
    return NSDKU_TemporaryFolder(&folder);
}

void FreeTemporaryFileMgr() {}

OSErr GetTempInfo(std::string* folder) { return NSDKU_TemporaryFolder(folder); }

OSErr GetTempSpec(UInt32 number, std::string* path) {
    std::string folder;
    if (OSErr err = NSDKU_TemporaryFolder(&folder))
        return err;
    *path = folder + "/" + std::to_string(number);
    return noErr;
}

OSErr GetCreateTempSpec(std::string* path, UInt32* number) {
    // If "1" and "2" exist, a call with *number 0 returns 3. After the highest UInt32 the
    // increment wraps to 0, which ends the search with dupFNErr.
    for (UInt32 n = *number ? *number : 1; n != 0; ++n) {
        std::string candidate;
        if (OSErr err = GetTempSpec(n, &candidate))
            return err;
        int fd;
        OSErr err = vardo::files::CreateExclusive(candidate, 0600, &fd);
        if (err == noErr) {
            ::close(fd);
            *path = candidate;
            *number = n;
            return noErr;
        }
        // Only a taken name moves the search on; another error would most likely repeat for each
        // number.
        if (err != dupFNErr)
            return err;
    }
    return dupFNErr;
}

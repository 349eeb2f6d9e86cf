#include "library/Foundation/TempDirectory.h"

#include "library/Foundation/FoundationException.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFUUID.h"
#include "files/Folders.h"
#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "toolbox/MacMemory.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

TempDirectory gTempDirectory;

namespace {

// Copies the characters of text into a new pointer block; the memory manager's error when
// it cannot be had.
OSErr CopyCharacters(CFStringRef text, UniChar** chars, CFIndex* length) {
    *length = CFStringGetLength(text);
    if (*length <= 0)
        return paramErr;
    *chars = reinterpret_cast<UniChar*>(NewPtr(Size(*length) * 2));
    if (!*chars)
        return MemError() ? MemError() : memFullErr;
    CFStringGetCharacters(text, CFRangeMake(0, *length), *chars);
    return noErr;
}

// The names of the folders this program makes for its work: a UUID ("8-4-4-4-12" hexadecimal
// digits) and "_Exporter" with a time ("%.8f"). Nothing else in a folder is ever swept.
bool IsUuidName(const std::string& s) {
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

bool IsExporterName(const std::string& s) {
    const std::string prefix = TempDirectory::kExporterFolderPrefix;
    const size_t dot = s.find('.');
    if (s.rfind(prefix, 0) != 0 || dot == std::string::npos || dot == prefix.size() || s.size() != dot + 9)
        return false;
    for (size_t i = prefix.size(); i < s.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

} // namespace

TempDirectory::TempDirectory()
    : fHasPrfTempDir(false), fHasTempDir(false), fHasTempFile(false), fPrfTempDir(), fTempDir(), fTempFile(),
      fTempFileDescriptor(-1) {}

TempDirectory::~TempDirectory() {
    DeleteTempFile();
    DeleteTempDir();
}

FSRef TempDirectory::GetTempDir() {
    if (!fHasPrfTempDir)
        DefPrfTempDir();
    if (!fHasTempDir)
        if (OSErr err = CreateTempDir())
            throw FoundationException(err, "TempDirectory::GetTempDir");
    if (!fHasTempFile)
        if (OSErr err = CreateTempFile())
            throw FoundationException(err, "TempDirectory::GetTempDir");
    return fTempDir;
}

FSRef TempDirectory::GetPrfTempDir() {
    if (!fHasPrfTempDir)
        DefPrfTempDir();
    return fPrfTempDir;
}

void TempDirectory::SetPrfTempDir(FSRef dir) {
    DeleteTempFile();
    DeleteTempDir();
    RemoveAbandonedWorkFolders(dir);
    fPrfTempDir = dir;
    if (!fHasTempDir)
        if (OSErr err = CreateTempDir())
            throw FoundationException(err, "TempDirectory::SetPrfTempDir");
    if (!fHasTempFile)
        if (OSErr err = CreateTempFile())
            throw FoundationException(err, "TempDirectory::SetPrfTempDir");
    fHasPrfTempDir = true;
}

void TempDirectory::DefPrfTempDir() {
    FSRef folder;
    if (OSErr err = FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &folder))
        throw FoundationException(err, "TempDirectory::DefPrfTempDir");
    SetPrfTempDir(folder);
}

OSErr TempDirectory::CreateTempDir() {
    CFUUIDRef uuid = CFUUIDCreate(nullptr);
    if (!uuid)
        return paramErr;
    CFStringRef name = CFUUIDCreateString(nullptr, uuid);
    OSErr err = noErr;
    if (!name || CFStringGetLength(name) == 0) {
        err = paramErr;
    } else {
        UniChar* chars = nullptr;
        CFIndex length = 0;
        err = CopyCharacters(name, &chars, &length);
        if (err == noErr) {
            err = FSCreateDirectoryUnicode(&fPrfTempDir, UniCharCount(length), chars, kFSCatInfoNone, nullptr,
                                           &fTempDir, nullptr, nullptr);
            if (err == dupFNErr)
                err = FSMakeFSRefUnicode(&fPrfTempDir, UniCharCount(length), chars, kTextEncodingUnknown, &fTempDir);
            DisposePtr(reinterpret_cast<Ptr>(chars));
        }
    }
    if (name)
        CFRelease(name);
    CFRelease(uuid);
    if (err == noErr)
        fHasTempDir = true;
    return err;
}

OSErr TempDirectory::DeleteTempDir() {
    if (!fHasTempDir)
        return noErr;
    OSErr err = FSDeleteObject(&fTempDir);
    if (err == noErr)
        fHasTempDir = false;
    return err;
}

OSErr TempDirectory::CreateTempFile() {
    std::string folder;
    OSErr err = vardo::files::PathOfRef(&fTempDir, &folder);
    if (err != noErr)
        return err;
    // Locked before it has its name, and held for the life of the descriptor: gone with the
    // process, however it ends. Another run's sweep never finds it free while this one lives.
    const std::string path = folder + "/" + kLockFileName;
    const int fd = vardo::files::CreateLockedFile(path, 0666);
    if (fd < 0)
        return errno == EEXIST ? dupFNErr : vardo::files::ErrnoToOSErr(errno);
    err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &fTempFile, nullptr);
    // The folder went while the file was made: a sweep of another run took it.
    if (err != noErr) {
        close(fd);
        return err;
    }
    fTempFileDescriptor = fd;
    fHasTempFile = true;
    return noErr;
}

OSErr TempDirectory::DeleteTempFile() {
    if (!fHasTempFile)
        return noErr;
    // The name goes while the lock is still held: a folder kept for its work files is never
    // seen with a free lock file by another run's sweep.
    OSErr err = FSDeleteObject(&fTempFile);
    if (err != noErr)
        return err;
    close(fTempFileDescriptor);
    fTempFileDescriptor = -1;
    fHasTempFile = false;
    return noErr;
}

bool TempDirectory::IsAbandonedWorkFolder(const FSRef& folder) {
    UInt8 path[4096];
    if (FSRefMakePath(&folder, path, sizeof path) != noErr)
        return false;
    std::string lock = std::string(reinterpret_cast<char*>(path)) + "/" + kLockFileName;
    int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A separate open file description: the lock conflicts even within this process.
    bool abandoned = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return abandoned;
}

int TempDirectory::RemoveAbandonedWorkFolders(const FSRef& parent) {
    UInt8 path[4096];
    if (FSRefMakePath(&parent, path, sizeof path) != noErr)
        return 0;
    const std::string folder = reinterpret_cast<char*>(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> candidates;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
            candidates.push_back(name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& name : candidates) {
        if (IsUuidName(name))
            removed += vardo::files::RemoveFolderIfAbandoned(folder + "/" + name, kLockFileName) ? 1 : 0;
        else if (IsExporterName(name))
            removed += vardo::files::RemoveFolderIfAbandoned(folder + "/" + name, std::string()) ? 1 : 0;
    }
    return removed;
}

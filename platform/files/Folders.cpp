#include "files/Folders.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string Home() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/") : h;
}

// A per-user folder at a known place inside a shared one. mkdir is exclusive; an existing
// object of that name is used only when it is our own real folder, else a fresh mkdtemp
// folder takes its place for this process.
OSErr PrivateFolderIn(const std::string& shared, const std::string& name, bool create, std::string* out) {
    static std::mutex lock;
    static std::string fallbackFor, fallback;
    std::lock_guard g(lock);
    std::string path = JoinPath(NormalisePath(shared), name);
    if (!create) {
        // Without leave to create, only a folder that is there answers; nothing is made.
        if (IsPrivateFolder(path, true)) {
            *out = path;
            return noErr;
        }
        if (fallbackFor == path && IsPrivateFolder(fallback, false)) {
            *out = fallback;
            return noErr;
        }
        return fnfErr;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
        int e = errno;
        if (e != EEXIST)
            return ErrnoToOSErr(e);
    }
    if (IsPrivateFolder(path, true)) {
        *out = path;
        return noErr;
    }
    if (fallbackFor == path && IsPrivateFolder(fallback, false)) {
        *out = fallback;
        return noErr;
    }
    std::string tmpl = path + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return ErrnoToOSErr(errno);
    fallbackFor = path;
    fallback = tmpl;
    *out = tmpl;
    return noErr;
}

std::string SystemTempBase() {
    std::string t = Env("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

OSErr TemporaryFolder(SInt16 vRefNum, bool create, std::string* out) {
    std::string userName = std::to_string(geteuid());
    std::string base = SystemTempBase();
    if (vRefNum < 0 && vRefNum > kUserDomain) {
        UInt64 dev;
        if (!DeviceForVolume(vRefNum, &dev))
            return nsvErr;
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || UInt64(st.st_dev) != dev) {
            FSRef root;
            if (OSErr err = FSGetVolumeMountPoint(vRefNum, &root))
                return err;
            std::string point;
            RefPath(&root, &point);
            return PrivateFolderIn(point, ".vardo-temp-" + userName, create, out);
        }
    }
    return PrivateFolderIn(base, "vardo-" + userName, create, out);
}

bool IsTemporaryItemsName(const std::string& folder) {
    const std::string leaf = LeafName(folder), user = std::to_string(geteuid());
    return leaf == "vardo-" + user || leaf == ".vardo-temp-" + user;
}

OSErr FolderPath(SInt16 vRefNum, OSType type, bool create, std::string* path, mode_t* mode) {
    *mode = 0755;
    switch (type) {
    case kTemporaryFolderType:
        return TemporaryFolder(vRefNum, create, path);
    case kApplicationsFolderType: {
        if (vRefNum == kUserDomain) {
            std::string data = Env("XDG_DATA_HOME");
            *path = (data.empty() ? Home() + "/.local/share" : data) + "/vardo/Applications";
        } else {
            std::string dir = Env("VARDO_APPLICATIONS_DIR");
            *path = dir.empty() ? std::string("/usr/local/lib/vardo/Applications") : dir;
        }
        return noErr;
    }
    case kDesktopFolderType: {
        std::string d = Env("XDG_DESKTOP_DIR");
        *path = d.empty() ? Home() + "/Desktop" : d;
        return noErr;
    }
    case kPreferencesFolderType: {
        std::string c = Env("XDG_CONFIG_HOME");
        *path = (c.empty() ? Home() + "/.config" : c) + "/vardo";
        *mode = 0700;
        return noErr;
    }
    default:
        return paramErr;
    }
}

} // namespace

void ReleaseTemporaryItemsFolder(const std::string& folder) {
    // rmdir takes only an empty folder: one still holding another run's work stays.
    if (IsTemporaryItemsName(folder) && IsPrivateFolder(folder, false))
        ::rmdir(folder.c_str());
}

bool RemakeTemporaryItemsFolderFor(const std::string& path) {
    const std::string folder = ParentPath(path);
    return IsTemporaryItemsName(folder) && MakePrivateFolder(folder);
}

} // namespace vardo::files

using namespace vardo::files;

OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
    if (!foundRef)
        return paramErr;
    std::string path;
    mode_t mode;
    if (OSErr err = FolderPath(vRefNum, folderType, createFolder, &path, &mode))
        return err;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (!createFolder)
            return fnfErr;
        if (OSErr err = MakeFolders(NormalisePath(path), mode))
            return err;
    }
    return MakeRef(path, foundRef);
}

OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16* foundVRefNum,
                 SInt32* foundDirID) {
    FSRef ref;
    if (OSErr err = FSFindFolder(vRefNum, folderType, createFolder, &ref))
        return err;
    Entry e;
    if (OSErr err = ResolveRef(&ref, &e))
        return err;
    if (foundVRefNum)
        *foundVRefNum = VolumeForDevice(e.id.dev);
    if (foundDirID)
        *foundDirID = SInt32(DirIDForPath(e.path));
    return noErr;
}

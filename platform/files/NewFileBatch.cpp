#include "files/NewFileBatch.h"

#include "files/FileBridge.h"
#include "files/Sidecar.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {

struct NewFileBatch::File {
    WorkFile data;
    WorkFile side;  // active when the file has Finder information
    SidecarData finder;
};

namespace {

// Starts writing the bytes out now, so that the batch's flush finds them mostly on disk.
void StartWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

NewFileBatch::NewFileBatch(size_t capacity) : fCapacity(std::clamp<size_t>(capacity, 1, kMaxCapacity)) {}

NewFileBatch::~NewFileBatch() { Discard(); }

OSErr NewFileBatch::Add(const std::string& path, const void* data, size_t size, OSType type, OSType creator) {
    if (path.empty())
        return paramErr;
    if (full())
        return paramErr;
    // Taken already: told at this file, as an exclusive create tells it, with nothing written.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return dupFNErr;
    auto file = std::make_unique<File>();
    if (OSErr err = file->data.CreateNew(path))
        return err;
    if (OSErr err = WriteFully(file->data.descriptor(), data, size))
        return err;
    StartWriteback(file->data.descriptor());
    if (type || creator) {
        endian::WriteBE32(file->finder.finderInfo, type);
        endian::WriteBE32(file->finder.finderInfo + 4, creator);
        if (OSErr err = file->side.CreateNewBeside(SidecarPath(path)))
            return err;
        const std::string bytes = FormatAppleDouble(file->finder);
        if (OSErr err = WriteFully(file->side.descriptor(), bytes.data(), bytes.size()))
            return err;
        StartWriteback(file->side.descriptor());
    }
    fFiles.push_back(std::move(file));
    return noErr;
}

OSErr NewFileBatch::Name(File& file) {
    const std::string path = file.data.target();
    if (!file.side.active())
        return file.data.Place();
    const std::string sidePath = file.side.target();
    struct stat ours {};
    ::fstat(file.side.descriptor(), &ours);
    OSErr err = file.side.Place();
    if (err == dupFNErr) {
        // A sidecar there already: the Finder information of a file that holds the name now
        // (left alone, the name is taken), or one left by a gone file of that name, which the
        // new file must not inherit: it is replaced whole.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            return dupFNErr;
        err = WriteSidecar(path, file.finder);
        if (!err && ::lstat(sidePath.c_str(), &ours) != 0)
            ours = {};
    }
    if (err)
        return err;
    err = file.data.Place();
    if (err) {
        // The name was taken between the two: the sidecar just made would describe a file
        // that is not ours.
        struct stat now {};
        if (ours.st_ino && ::lstat(sidePath.c_str(), &now) == 0 && SameIdentity(now, ours))
            ::unlink(sidePath.c_str());
    }
    return err;
}

OSErr NewFileBatch::Commit(size_t* named) {
    *named = 0;
    OSErr err = noErr;
    // Every file's bytes reach the disk before any name does; the writeback started as each
    // was written, so these mostly wait for what is already on its way.
    size_t flushed = 0;
    for (; flushed < fFiles.size(); ++flushed) {
        File& file = *fFiles[flushed];
        if (::fdatasync(file.data.descriptor()) != 0 ||
            (file.side.active() && ::fdatasync(file.side.descriptor()) != 0)) {
            err = ErrnoToOSErr(errno);
            break;
        }
    }
    std::vector<std::string> folders;
    for (size_t i = 0; i < flushed; ++i) {
        const std::string folder = FolderOf(fFiles[i]->data.target());
        if (OSErr nameErr = Name(*fFiles[i])) {
            err = nameErr;
            break;
        }
        ++*named;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    Discard();
    // The names themselves are on disk before the caller counts the files as written.
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (!err)
                err = ErrnoToOSErr(errno);
        }
        if (fd >= 0)
            ::close(fd);
    }
    return err;
}

void NewFileBatch::Discard() { fFiles.clear(); }

} // namespace vardo::files

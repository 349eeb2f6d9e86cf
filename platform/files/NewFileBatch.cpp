#include "files/NewFileBatch.h"

#include "files/FileBridge.h"
#include "files/Sidecar.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vardo::files {

struct NewFileBatch::File {
    WorkFile data;
    WorkFile side;  // active when the file has Finder information and no attribute for it
    SidecarData finder;
    bool inAttribute = false;  // the Finder information is in the file's attribute
    struct stat sideIdentity {};  // the sidecar's, taken when it is flushed
    size_t bytes = 0;             // the file's and its sidecar's
};

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes running at once in a batch's flush: each waits mostly for the device (the file's
// bytes, then the journal commit or the inode and a cache flush), which joins those that come
// together, so many at once cost hardly more than one. More threads than this cost their
// making more than they save in waiting.
constexpr size_t kFlushThreads = 16;

// The largest batch the limit of open files allows: four descriptors a file (see
// kMaxCapacity) within half of it.
size_t CapacityForOpenFiles() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return NewFileBatch::kMaxCapacity;
    return std::max<size_t>(1, size_t(limit.rlim_cur) / 8);
}

bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Bytes of other writers that a batch's flush of the whole file system may wait for.
constexpr long long kForeignBytesForVolumeFlush = 16ll << 20;

// The bytes the system has yet to write to its disks (dirty or being written), or -1 when it
// does not tell.
long long UnwrittenSystemBytes() {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    long long total = 0;
    for (const char* field : {"\nDirty:", "\nWriteback:"}) {
        const char* at = std::strstr(text, field);
        if (!at)
            return -1;
        total += std::strtoll(at + std::strlen(field), nullptr, 10) * 1024;  // in kB
    }
    return total;
}

} // namespace

NewFileBatch::NewFileBatch(size_t capacity)
    : fCapacity(std::clamp<size_t>(capacity, 1, std::min(kMaxCapacity, CapacityForOpenFiles()))) {}

NewFileBatch::~NewFileBatch() {
    Discard();
    for (const auto& held : fFolders)
        ::close(held.second);
}

OSErr NewFileBatch::Add(const std::string& path, const void* data, size_t size, OSType type, OSType creator) {
    if (path.empty())
        return paramErr;
    if (full())
        return paramErr;
    if (fFiles.empty()) {
        // How this batch will be flushed: when hardly anything but this work waits to be written,
        // by one flush of the file system, else file by file. Apart from the batch flushing in
        // the background, the system's unwritten bytes are other writers'.
        const long long unwritten = UnwrittenSystemBytes();
        fByVolume = unwritten >= 0 && unwritten - (long long)fSentBytes <= kForeignBytesForVolumeFlush;
    }
    // Taken already: told at this file, as an exclusive create tells it, with nothing written.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return dupFNErr;
    // Its folder is opened now, so that the flush of the names needs no descriptor at the end.
    if (OSErr err = HoldFolderOf(path))
        return err;
    auto file = std::make_unique<File>();
    if (OSErr err = file->data.CreateNew(path))
        return err;
    if (OSErr err = WriteFully(file->data.descriptor(), data, size))
        return err;
    file->bytes = size;
    // No writeback is started here: starting it costs the writer a submission to the device for
    // every file, where the flushing threads' own flushes write the bytes while it goes on.
    if (type || creator) {
        endian::WriteBE32(file->finder.finderInfo, type);
        endian::WriteBE32(file->finder.finderInfo + 4, creator);
        // In the unnamed file's attribute where the file system has them: the file then
        // appears with it, and no second file is needed.
        const int e = SetFinderInfoAttribute(file->data.descriptor(), file->finder.finderInfo);
        file->inAttribute = e == 0;
        if (e != 0 && e != ENOTSUP && e != EOPNOTSUPP)
            return ErrnoToOSErr(e);
    }
    if ((type || creator) && !file->inAttribute) {
        // A sidecar left by a writer killed between naming it and its file goes first.
        const std::string folder = FolderOf(path);
        if (std::find(fSwept.begin(), fSwept.end(), folder) == fSwept.end()) {
            SweepAbandonedWorkFiles(folder);
            fSwept.push_back(folder);
        }
        // Told now, as an unfit name is, rather than when the batch is named.
        const std::string sidePath = SidecarPath(path);
        if (sidePath.size() - sidePath.rfind('/') - 1 > NAME_MAX)
            return bdNamErr;
        if (OSErr err = file->side.CreateNewBeside(sidePath))
            return err;
        // Held until the file has its name, so that a sweep meanwhile leaves the sidecar be.
        ::flock(file->side.descriptor(), LOCK_EX);
        const std::string bytes = FormatAppleDouble(file->finder);
        if (OSErr err = WriteFully(file->side.descriptor(), bytes.data(), bytes.size()))
            return err;
        file->bytes += bytes.size();
    }
    fFiles.push_back(std::move(file));
    return noErr;
}

OSErr NewFileBatch::Name(File& file) {
    const std::string path = file.data.target();
    if (!file.side.active()) {
        // A sidecar left by a gone file of that name would lend the new one its resources.
        struct stat st {};
        if (file.inAttribute && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            RemoveStaleSidecar(path);
        return file.data.Place();
    }
    const std::string sidePath = file.side.target();
    struct stat ours = file.sideIdentity;
    // The sidecar's lock outlives its naming until the file has its name.
    const int held = ::dup(file.side.descriptor());
    struct Release {
        int fd;
        ~Release() {
            if (fd >= 0)
                ::close(fd);
        }
    } release{held};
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

NewFileBatch::Flushed NewFileBatch::Flush(const Files& files, bool byVolume) {
    Flushed flushed;
    if (files.empty())
        return flushed;
    if (byVolume) {
        // One flush of each file system the files are on: it writes them all out in one pass,
        // with one journal commit and one cache flush.
        std::vector<std::string> folders;
        for (const std::unique_ptr<File>& file : files) {
            const std::string folder = FolderOf(file->data.target());
            if (std::find(folders.begin(), folders.end(), folder) != folders.end())
                continue;
            folders.push_back(folder);
            if (::syncfs(file->data.descriptor()) != 0) {
                flushed.error = errno ? errno : EIO;
                return flushed;
            }
        }
        for (const std::unique_ptr<File>& file : files) {
            if (file->side.active() && ::fstat(file->side.descriptor(), &file->sideIdentity) != 0) {
                flushed.error = errno;
                break;
            }
            ++flushed.files;
        }
        return flushed;
    }
    // Otherwise several flushes of single files at once: the device joins their cache flushes,
    // and each waits mostly for bytes whose writeback started when they were written.
    std::vector<int> failures(files.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            File& file = *files[i];
            if (::fdatasync(file.data.descriptor()) != 0 ||
                (file.side.active() && (::fdatasync(file.side.descriptor()) != 0 ||
                                        ::fstat(file.side.descriptor(), &file.sideIdentity) != 0)))
                failures[i] = errno ? errno : EIO;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t n = 1; n < kFlushThreads && n < files.size(); ++n)
            helpers.emplace_back(work);
    } catch (...) {
        // No more threads: fewer do the work.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    for (; flushed.files < files.size() && !failures[flushed.files]; ++flushed.files) {
    }
    if (flushed.files < files.size())
        flushed.error = failures[flushed.files];
    return flushed;
}

OSErr NewFileBatch::NameFlushed(Files& files, const Flushed& flushed, size_t* named,
                                std::vector<std::string>* folders) {
    OSErr err = flushed.error ? ErrnoToOSErr(flushed.error) : noErr;
    for (size_t i = 0; i < flushed.files; ++i) {
        const std::string folder = FolderOf(files[i]->data.target());
        if (OSErr nameErr = Name(*files[i])) {
            err = nameErr;
            break;
        }
        ++*named;
        if (std::find(folders->begin(), folders->end(), folder) == folders->end())
            folders->push_back(folder);
    }
    files.clear();
    return err;
}

namespace {
std::atomic<int> gFolderFlushFault{0};
} // namespace

void NewFileBatch::SetFolderFlushFaultForTesting(int err) { gFolderFlushFault = err; }

OSErr NewFileBatch::HoldFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    for (const auto& held : fFolders)
        if (held.first == folder)
            return noErr;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoToOSErr(errno);
    fFolders.emplace_back(folder, fd);
    return noErr;
}

OSErr NewFileBatch::FlushFolders(const std::vector<std::string>& folders) {
    // The files are whole and named by now: a folder that cannot be flushed loses none of them
    // and leaves them where they are; only a power cut before the system writes the folder
    // itself could. The work has happened, and the answer says so; the failure is kept for a
    // caller that wants to tell it.
    for (const std::string& folder : folders) {
        int fd = -1;
        for (const auto& held : fFolders)
            if (held.first == folder)
                fd = held.second;
        const int fault = gFolderFlushFault;
        if (fault)
            errno = fault;
        if ((fd < 0 || fault || ::fsync(fd) != 0) && !fFolderFlushError)
            fFolderFlushError = fd < 0 ? paramErr : ErrnoToOSErr(errno);
    }
    return noErr;
}

OSErr NewFileBatch::NameSent(size_t* named) {
    if (!fFlushing.valid())
        return noErr;
    const Flushed flushed = fFlushing.get();
    fSentBytes = 0;
    std::vector<std::string> folders;
    const OSErr err = NameFlushed(fSent, flushed, named, &folders);
    // The names themselves are on disk before the caller counts the files as written.
    const OSErr folderErr = FlushFolders(folders);
    return err ? err : folderErr;
}

OSErr NewFileBatch::Commit(size_t* named) {
    *named = 0;
    fFolderFlushError = noErr;
    // This batch is flushed while the one sent before finishes its flush and is named; then
    // this one is named, and their folder flushed once.
    std::future<Flushed> last;
    if (fFlushing.valid() && !fFiles.empty()) {
        try {
            last = std::async(std::launch::async, [this, byVolume = fByVolume] { return Flush(fFiles, byVolume); });
        } catch (...) {
            // No thread for it: flushed here once the batch before is named.
        }
    }
    std::vector<std::string> folders;
    OSErr err = noErr;
    if (fFlushing.valid())
        err = NameFlushed(fSent, fFlushing.get(), named, &folders);
    const Flushed flushed = last.valid() ? last.get() : Flush(fFiles, fByVolume);
    if (!err)
        err = NameFlushed(fFiles, flushed, named, &folders);
    const OSErr folderErr = FlushFolders(folders);
    Discard();
    fSwept.clear();
    for (const auto& held : fFolders)
        ::close(held.second);
    fFolders.clear();
    return err ? err : folderErr;
}

OSErr NewFileBatch::Send(size_t* named) {
    *named = 0;
    if (OSErr err = NameSent(named)) {
        Discard();
        return err;
    }
    fSent.swap(fFiles);
    fSentBytes = 0;
    for (const std::unique_ptr<File>& file : fSent)
        fSentBytes += file->bytes;
    const bool byVolume = fByVolume;
    try {
        fFlushing = std::async(std::launch::async, [this, byVolume] { return Flush(fSent, byVolume); });
    } catch (...) {
        // No thread for it: flushed here, named by the next call all the same.
        std::promise<Flushed> done;
        done.set_value(Flush(fSent, byVolume));
        fFlushing = done.get_future();
    }
    return noErr;
}

void NewFileBatch::Discard() {
    // A flush in the background still uses the files' descriptors.
    if (fFlushing.valid())
        fFlushing.wait();
    fFlushing = {};
    fSentBytes = 0;
    fSent.clear();
    fFiles.clear();
}

} // namespace vardo::files

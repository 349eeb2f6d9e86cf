// New files written one after another and named together: each is written unnamed; when the
// batch is full or the work ends, all of them are flushed, then named in the order they came,
// then their folder is flushed. A batch started while little else waits to be written is
// flushed by one flush of its file system; otherwise the files are flushed one by one, many
// at once, by threads of the batch's own. A file (and its sidecar)
// appears under its name only whole, after a killed process or a power cut alike, while the
// flushes are paid once a batch instead of once a file. A name that is taken is never replaced.
// A file's Finder information is set on the unnamed file as an attribute where the file system
// has them; elsewhere its sidecar is named just before it (a kill between the two leaves a lone
// sidecar, which the next work in the folder sweeps).
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vardo::files {

class NewFileBatch {
public:
    // The largest batch. Each file holds two descriptors (the file and its sidecar) until it
    // is named, and two batches wait at most (one written, one flushing): a batch is cut
    // further so that they take at most half of the process's limit of open files.
    static constexpr size_t kMaxCapacity = 1024;

    explicit NewFileBatch(size_t capacity = 32);
    size_t capacity() const { return fCapacity; }
    ~NewFileBatch();
    NewFileBatch(const NewFileBatch&) = delete;
    NewFileBatch& operator=(const NewFileBatch&) = delete;

    // Writes the new file `path` unnamed, with its Finder type and creator (none when both are
    // 0) in its attribute or a sidecar. -48 when something has that name now, nothing written; paramErr
    // when the batch is full (Send or Commit first).
    OSErr Add(const std::string& path, const void* data, size_t size, OSType type, OSType creator);
    size_t pending() const { return fFiles.size(); }
    bool full() const { return fFiles.size() >= fCapacity; }

    // Makes the waiting files durable and names them in order, each sidecar before its file.
    // The first that cannot be flushed or named ends it with its error (-48 for a name taken
    // meanwhile, which is left as it is): that file and those after it go unnamed, as if the
    // work had stopped before them. *named tells how many files got their names. A flush of
    // their folder that fails once all are named fails none of them (see folderFlushError).
    OSErr Commit(size_t* named);
    // The same without waiting for this batch: its files are flushed in the background while
    // the caller writes the next ones, and named by the next Send or Commit. What this call
    // names and answers is the batch sent before (waiting for its flush if need be); after a
    // failure there, the files sent since are dropped unnamed.
    OSErr Send(size_t* named);
    // Drops the waiting files; nothing of them stays.
    void Discard();
    // Named files whose folder could not be flushed afterwards (noErr when none since the last
    // Commit): they are whole and under their names, which Commit and Send count as done.
    OSErr folderFlushError() const { return fFolderFlushError; }
    // Makes every flush of a folder fail with errno `err` (0: none), for tests.
    static void SetFolderFlushFaultForTesting(int err);

private:
    struct File;
    using Files = std::vector<std::unique_ptr<File>>;
    struct Flushed {
        size_t files = 0;  // the files flushed whole, from the first, before a failure
        int error = 0;
    };
    // Flushes files: by one flush of each file system they are on, or file by file.
    static Flushed Flush(const Files& files, bool byVolume);
    static OSErr Name(File& file);
    // Names the first `flushed.files` of files in order, adding their folders to `folders`.
    static OSErr NameFlushed(Files& files, const Flushed& flushed, size_t* named,
                             std::vector<std::string>* folders);
    // Flushes the folders, so that the names given in them are on disk.
    OSErr FlushFolders(const std::vector<std::string>& folders);
    // Opens the folder of path for the flush of its names, once.
    OSErr HoldFolderOf(const std::string& path);
    // Waits for the batch flushing in the background and names it.
    OSErr NameSent(size_t* named);

    size_t fCapacity;
    Files fFiles;
    Files fSent;
    std::future<Flushed> fFlushing;
    size_t fSentBytes = 0;   // the batch flushing in the background: its files' and sidecars'
    bool fByVolume = false;  // how the batch being written will be flushed (see Add)
    std::vector<std::string> fSwept;  // folders swept of lone sidecars in this work
    std::vector<std::pair<std::string, int>> fFolders;  // the files' folders, open for their flush
    OSErr fFolderFlushError = noErr;
};

} // namespace vardo::files

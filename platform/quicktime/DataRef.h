// Data references and the stores behind them: a file named by an alias record (or a URL),
// or a handle in memory. Media read their samples through a store; many media share one
// store per file.
#pragma once

#include "toolbox/MacTypes.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vardo::qt::dataref {

class DataStore {
public:
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    bool IsFile() const { return fHandle == nullptr; }
    const std::string& Path() const { return fPath; }
    Handle GetHandle() const { return fHandle; }

    // Reads exactly n bytes at offset; eofErr (-39) when the store is shorter.
    OSErr Read(SInt64 offset, void* out, size_t n);
    // Appends at the end; a movie file wraps what it is given in 'mdat' atoms.
    OSErr Append(const void* data, size_t n, SInt64* offset);
    OSErr WriteAt(SInt64 offset, const void* data, size_t n);
    SInt64 Length();
    // The length, or why it cannot be had (a file that will not open says its own error).
    OSErr GetLength(SInt64* length);
    // Ends the open 'mdat' atom so that an atom can follow it.
    OSErr CloseMediaData();
    void SetMovieFile(bool wrapsData) { fMovieFile = wrapsData; }
    bool IsMovieFile() const { return fMovieFile; }
    OSErr Truncate(SInt64 size);
    // Forgets the open descriptor, so that the next access opens whatever file now has the
    // path (a file deleted and created again must not be written through the old one).
    void Reopen();

    static std::shared_ptr<DataStore> ForFile(const std::string& path);
    // A store over an existing handle, or over a new empty one it owns (h == nullptr).
    static std::shared_ptr<DataStore> ForHandle(Handle h);

private:
    DataStore() = default;
    OSErr OpenFd(bool write);

    std::string fPath;
    Handle fHandle = nullptr;
    bool fOwnsHandle = false;
    int fFd = -1;
    bool fWritable = false;
    bool fMovieFile = false;
    SInt64 fMdatStart = -1;
    std::mutex fLock;
};

// The first read of a file's media samples that failed since the last ClearFailedRead: its code
// and the file's path (noErr and empty when none). A caller that gets no more than a code back
// from work that reads many files (a movie export through a component) names the file by it.
struct FailedRead {
    OSErr error = noErr;
    std::string path;
};
FailedRead FirstFailedRead();
void ClearFailedRead();
// Keeps a failed read of a file's media samples as the first when it is; answers err.
OSErr NoteFailedRead(OSErr err, const std::string& path);

// The alias record of a file: the classic record layout with the absolute path among its
// extra fields, so that other readers of movie files find the file too.
std::vector<UInt8> MakeAliasRecord(const std::string& absolutePath);
bool AliasRecordPath(const UInt8* bytes, size_t size, std::string* path);
// 'url ' references: a zero-terminated file:// URL.
bool URLRefPath(const UInt8* bytes, size_t size, std::string* path);

// The store a data reference names; -2012 (invalidDataRef) when it names nothing usable.
OSErr ResolveDataRef(const std::vector<UInt8>& ref, OSType type,
                     std::shared_ptr<DataStore>* store);
// A file data reference ('alis') for a path.
void FileDataRef(const std::string& path, std::vector<UInt8>* ref, OSType* type);


} // namespace vardo::qt::dataref

// Stand-in for the maker's stream bundle: file streams that name a file and memory streams
// with a growing buffer, in the record the develop and parse bundles share (QMStream.h).
#include "standins/qm/QMStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every exported call passes its stream through this check before touching another field. The
// default kind 0 accepts both file and memory streams, while a kind given by the caller narrows
// the check to that one.
bool Valid(qmStrmRef s, uint32_t kind = 0) {
    return s && s->magic == kQMStreamMagic && (kind == 0 || s->kind == kind);
}

// Callers may pass a null err, so results are reported through here and not by direct assignment.
void Set(int32_t* err, int32_t value) {
    if (err)
        *err = value;
}

// Asks the file system anew on each call, so a file replaced under the same path shows its new
// length. A failed stat gives 0, and callers cannot tell a missing file from an empty one.
uint64_t FileLength(qmStrmRef s) {
    struct stat st {};
    return ::stat(s->path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

} // namespace

extern "C" {

// Only records the path: nothing is opened or looked up, so a missing file first shows as kQMIOErr
// from qmStrmRead.
__attribute__((visibility("default"))) qmStrmRef qmStrmCreateFileStream(const char* path, int32_t, int32_t, int32_t) {
    if (!path || !*path || std::strlen(path) >= kQMMaxPath)
        return nullptr;
    auto* s = new (std::nothrow) QMStreamRecord{};
    if (!s)
        return nullptr;
    s->magic = kQMStreamMagic;
    s->kind = kQMFileStream;
    // strcpy has no bound of its own and relies on the length check at the top.
    std::strcpy(s->path, path);
    return s;
}

__attribute__((visibility("default"))) void qmStrmDisposeFileStream(qmStrmRef s, int32_t) {
    if (!Valid(s, kQMFileStream))
        return;
    s->magic = 0;
    delete s;
}

__attribute__((visibility("default"))) qmStrmRef qmStrmCreateBuffStreamEx(uint32_t initialSize, int32_t, int32_t,
                                                                           const char* tag) {
    auto* s = new (std::nothrow) QMStreamRecord{};
    if (!s)
        return nullptr;
    s->magic = kQMStreamMagic;
    s->kind = kQMBuffStream;
    // A longer tag is cut. The copy leaves out the last byte, which stays zero from the
    // value-initialised record and so ends the string.
    if (tag)
        std::strncpy(s->tag, tag, sizeof s->tag - 1);
    // A request of 0 still reserves one byte. If the reserve fails, the record is given back here
    // because the caller only sees null.
    if (!QMBuffReserve(s, std::max<uint32_t>(initialSize, 1))) {
        delete s;
        return nullptr;
    }
    return s;
}

__attribute__((visibility("default"))) void qmStrmDisposeBuffStream(qmStrmRef s, int32_t leaveBytes) {
    if (!Valid(s, kQMBuffStream))
        return;
    // With leaveBytes equal to 1 the buffer passes to the caller, who must have fetched it with
    // qmStrmGetBufferPtr beforehand and must release it with std::free.
    if (leaveBytes != 1)
        std::free(s->data);
    s->magic = 0;
    delete s;
}

__attribute__((visibility("default"))) uint32_t qmStrmGetLength(qmStrmRef s, int32_t* err) {
    if (!Valid(s)) {
        Set(err, kQMParamErr);
        return 0;
    }
    Set(err, kQMNoErr);
    if (s->kind == kQMBuffStream)
        return s->size;
    uint64_t n = FileLength(s);
    // The result has 32 bits, so a longer file answers the largest value and does not wrap to a
    // small one.
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Opening rewinds to 0 but keeps a memory stream's bytes and size, so a seek made before the open
// is lost. Any nonzero mode enables both reading and writing.
__attribute__((visibility("default"))) void qmStrmOpen(qmStrmRef s, int32_t mode, int32_t* err) {
    if (!Valid(s) || mode == 0) {
        Set(err, kQMParamErr);
        return;
    }
    s->openMode = mode;
    s->position = 0;
    Set(err, kQMNoErr);
}

__attribute__((visibility("default"))) void qmStrmClose(qmStrmRef s, int32_t* err) {
    if (!Valid(s)) {
        Set(err, kQMParamErr);
        return;
    }
    // Only the mode is cleared. The buffer and its size stay available to qmStrmGetBufferPtr and
    // qmStrmGetBuffStreamSize.
    s->openMode = 0;
    Set(err, kQMNoErr);
}

__attribute__((visibility("default"))) uint32_t qmStrmRead(qmStrmRef s, void* buffer, uint32_t length, int32_t,
                                                           int32_t* err) {
    if (!Valid(s) || !s->openMode || (!buffer && length)) {
        Set(err, kQMParamErr);
        return 0;
    }
    uint32_t got = 0;
    if (s->kind == kQMBuffStream) {
        // The comparison comes first because size - position is unsigned and would wrap if the
        // position lay beyond the size.
        got = s->position < s->size ? std::min(length, s->size - s->position) : 0;
        if (got)
            std::memcpy(buffer, s->data + s->position, got);
    } else {
        // The file is opened for each read and closed again, so no descriptor lives in the record
        // and the stream's own position drives pread.
        int fd = ::open(s->path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Set(err, kQMIOErr);
            return 0;
        }
        ssize_t n = ::pread(fd, buffer, length, off_t(s->position));
        ::close(fd);
        if (n < 0) {
            Set(err, kQMIOErr);
            return 0;
        }
        got = uint32_t(n);
    }
    s->position += got;
    // A short read still delivers its bytes and moves the position: asking for 16 at position 7 of
    // 14 returns 7 with kQMEOFErr.
    Set(err, got == length ? kQMNoErr : kQMEOFErr);
    return got;
}

__attribute__((visibility("default"))) uint32_t qmStrmWrite(qmStrmRef s, const void* buffer, uint32_t length,
                                                            int32_t, int32_t* err) {
    // Only memory streams are written; a file is replaced whole by the bundle that changes it.
    if (!Valid(s, kQMBuffStream) || !s->openMode || (!buffer && length)) {
        Set(err, kQMParamErr);
        return 0;
    }
    // Added in 64 bits, so a position near the 32-bit limit cannot wrap before QMBuffReserve sees
    // the sum.
    uint64_t end = uint64_t(s->position) + length;
    if (!QMBuffReserve(s, end)) {
        Set(err, kQMMemErr);
        return 0;
    }
    if (length)
        std::memcpy(s->data + s->position, buffer, length);
    s->position = uint32_t(end);
    // Overwriting in the middle must not shorten the stream: 3 bytes written at position 7 of 14
    // leave the position at 10 and the size at 14.
    s->size = std::max(s->size, s->position);
    Set(err, kQMNoErr);
    return length;
}

__attribute__((visibility("default"))) void qmStrmSeek(qmStrmRef s, int32_t origin, int64_t offset, int32_t* err) {
    if (!Valid(s) || origin < 0 || origin > 2) {
        Set(err, kQMParamErr);
        return;
    }
    int64_t length = s->kind == kQMBuffStream ? int64_t(s->size) : int64_t(FileLength(s));
    // Origin 0 counts from the start, 1 from the current position and 2 from the end.
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s->position) : length;
    int64_t to = base + offset;
    // The end itself is allowed, one byte more is not, and a refused seek leaves the position
    // where it was.
    if (to < 0 || to > length) {
        Set(err, kQMParamErr);
        return;
    }
    s->position = uint32_t(to);
    Set(err, kQMNoErr);
}

__attribute__((visibility("default"))) void* qmStrmGetBufferPtr(qmStrmRef s) {
    return Valid(s, kQMBuffStream) ? s->data : nullptr;
}

__attribute__((visibility("default"))) uint32_t qmStrmGetBuffStreamSize(qmStrmRef s) {
    return Valid(s, kQMBuffStream) ? s->size : 0;
}

} // extern "C"

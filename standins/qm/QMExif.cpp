/*
 * Picks a few EXIF facts out of a JPEG held in memory, and loads or replaces whole files. The scan
 * steps over marker segments until the image data, hands an EXIF segment to the TIFF reader, and
 * that reader follows offsets from the main directory to the Exif, interoperability and thumbnail
 * directories. Offsets inside the TIFF data count from its own start; those given to the caller
 * count from the start of the file.
 */
#include "standins/qm/QMExif.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// A view of the TIFF bytes in their declared byte order; it owns nothing, so the caller's buffer
// must outlive it.
struct Tiff {
    const uint8_t* p;
    size_t n;
    bool big;
    bool U16(size_t at, uint16_t* v) const {
        // Testing at > n first keeps n - at from wrapping. On failure *v is left alone, so callers
        // keep the zero they started with.
        if (at > n || n - at < 2)
            return false;
        *v = big ? uint16_t(p[at] << 8 | p[at + 1]) : uint16_t(p[at + 1] << 8 | p[at]);
        return true;
    }
    bool U32(size_t at, uint32_t* v) const {
        if (at > n || n - at < 4)
            return false;
        *v = big ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]
                 : uint32_t(p[at + 3]) << 24 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 1]) << 8 | p[at];
        return true;
    }
};

constexpr int kMaxEntries = 512;

// Calls f(tag, type, count, entryOffset) for each entry of the IFD at `at`; the offset of the
// next IFD, or 0.
template <class F>
uint32_t WalkIfd(const Tiff& t, uint32_t at, F&& f) {
    uint16_t count = 0;
    // An oversized count rejects the directory before f sees any entry; a truncated entry further
    // on stops the walk after earlier ones were reported.
    if (!t.U16(at, &count) || count > kMaxEntries)
        return 0;
    for (uint16_t i = 0; i < count; ++i) {
        // Entries are 12 bytes after a 2-byte count: for a directory at 8 with 2 entries they lie
        // at 10 and 22, and the next offset at 34.
        size_t e = size_t(at) + 2 + 12 * size_t(i);
        uint16_t tag = 0, type = 0;
        uint32_t n = 0;
        if (!t.U16(e, &tag) || !t.U16(e + 2, &type) || !t.U32(e + 4, &n))
            return 0;
        f(tag, type, n, e);
    }
    uint32_t next = 0;
    t.U32(size_t(at) + 2 + 12 * size_t(count), &next);
    return next;
}

void ReadTiff(const Tiff& t, size_t tiffAt, ExifInfo* out) {
    uint16_t magic = 0;
    uint32_t ifd0 = 0;
    if (!t.U16(2, &magic) || magic != 42 || !t.U32(4, &ifd0))
        return;
    // Set once the header is good, even if the directories prove unreadable; ReadExif then ignores
    // later EXIF segments.
    out->exif = true;
    out->bigEndian = t.big;
    uint32_t exifIfd = 0;
    uint32_t ifd1 = WalkIfd(t, ifd0, [&](uint16_t tag, uint16_t type, uint32_t, size_t e) {
        uint16_t v = 0;
        // Type 3 is a 16-bit value, stored in the first two bytes of the entry's value field at e
        // + 8 in either byte order.
        if (tag == 0x0112 && type == 3 && t.U16(e + 8, &v)) {
            out->orientation = v;
            out->orientationAt = tiffAt + e + 8;
        }
        if (tag == 0x8769)
            t.U32(e + 8, &exifIfd);
    });
    uint32_t interop = 0;
    // Zero means no such directory. Comparing with directories already walked keeps a looping
    // offset from having one read again under another meaning.
    if (exifIfd && exifIfd != ifd0) {
        WalkIfd(t, exifIfd, [&](uint16_t tag, uint16_t type, uint32_t, size_t e) {
            uint16_t v = 0;
            if (tag == 0xA001 && type == 3 && t.U16(e + 8, &v))
                out->colorSpace = v;
            if (tag == 0xA005)
                t.U32(e + 8, &interop);
        });
    }
    if (interop && interop != ifd0 && interop != exifIfd) {
        WalkIfd(t, interop, [&](uint16_t tag, uint16_t type, uint32_t n, size_t e) {
            // The index is four ASCII bytes held in the entry itself.
            if (tag == 0x0001 && type == 2 && n <= 4 && e + 8 + n <= t.n)
                out->interopIndex.assign(reinterpret_cast<const char*>(t.p + e + 8), strnlen(reinterpret_cast<const char*>(t.p + e + 8), n));
        });
    }
    if (ifd1 && ifd1 != ifd0) {
        uint32_t offset = 0, length = 0;
        WalkIfd(t, ifd1, [&](uint16_t tag, uint16_t, uint32_t, size_t e) {
            if (tag == 0x0201)
                t.U32(e + 8, &offset);
            if (tag == 0x0202)
                t.U32(e + 8, &length);
        });
        // Subtracting after the offset test avoids the overflow that offset + length could have.
        // Both tags are needed, as a length of 0 means no thumbnail.
        if (length && offset <= t.n && t.n - offset >= length) {
            out->thumbOffset = tiffAt + offset;
            out->thumbLength = length;
        }
    }
}

} // namespace

bool ReadExif(std::span<const uint8_t> b, ExifInfo* out) {
    *out = ExifInfo{};
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        uint8_t marker = b[at + 1];
        // Start of scan or end of image: no more header segments are looked for.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size())
            break;
        const uint8_t* seg = b.data() + at + 4;
        size_t segLength = length - 2;
        // 14 bytes cover the 6-byte identifier and the 8-byte TIFF header, so the byte-order marks
        // can be read.
        if (marker == 0xE1 && !out->exif && segLength >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0 &&
            (seg[6] == seg[7]) && (seg[6] == 'I' || seg[6] == 'M')) {
            Tiff t{seg + 6, segLength - 6, seg[6] == 'M'};
            // Skips marker and length (4) and identifier (6): for a segment at 2 the TIFF data
            // starts at file offset 12.
            ReadTiff(t, at + 4 + 6, out);
        }
        if (marker == 0xE2 && segLength >= 12 && std::memcmp(seg, "ICC_PROFILE\0", 12) == 0)
            out->iccProfile = true;
        at += 2 + length;
    }
    return true;
}

bool ReadWholeFile(const char* path, size_t limit, std::vector<uint8_t>* out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= limit;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < out->size()) {
            ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes before the expected size means the file shrank, which counts as failure;
            // out may then hold partial data. An empty file succeeds.
            ok = n > 0;
            done += ok ? size_t(n) : 0;
        }
    }
    ::close(fd);
    return ok;
}

bool ReplaceFile(const char* path, std::span<const uint8_t> bytes) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The same directory means the same file system, which rename needs to swap the file in one
    // step.
    std::string temp = std::string(path) + ".qmXXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file with mode 0600, so the original's bits must be put back.
    bool ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The data is flushed before the rename, so that the name does not come to point at unwritten
    // content after a crash.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure, and its own error counts
    // too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace qm

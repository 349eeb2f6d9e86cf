// Stand-in for the maker's parse bundle: a JPEG's property blocks and EXIF thumbnail, and the
// JPEG preview inside our raw file form (QMStream.h). Reads are bounded; a damaged file
// answers an error and leaves the streams empty.
#include "standins/qm/QMExif.h"
#include "standins/qm/QMStream.h"
#include "toolbox/Endian.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace {

// 256 shifted by 20 bits is 268435456 bytes, the limit handed to ReadWholeFile.
constexpr size_t kMaxJpeg = size_t(256) << 20;

bool IsBuff(qmStrmRef s) { return s && s->magic == kQMStreamMagic && s->kind == kQMBuffStream; }

// Appends a 2-byte tag, a 4-byte payload size and the payload, without padding and in the
// machine's byte order. A 4-byte value therefore takes 10 bytes and an empty end record 6. The
// chain stops at the first append that fails, which can leave part of a record behind.
bool Record(qmStrmRef s, uint16_t tag, const void* payload, uint32_t size) {
    return QMBuffAppend(s, &tag, 2) && QMBuffAppend(s, &size, 4) && QMBuffAppend(s, payload, size);
}

// Degrees the picture must turn, from the EXIF orientation (1, 3, 6, 8; others upright).
uint32_t Degrees(int orientation) {
    switch (orientation) {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

// An embedded profile outranks the EXIF fields. Without one, the answer 2 needs both the colour
// space 0xFFFF and the index R03; 0xFFFF with R98 falls through to 1.
uint16_t ColorSpace(const qm::ExifInfo& e) {
    if (e.iccProfile)
        return 0xFF;
    if (e.colorSpace == 0xFFFF && e.interopIndex == "R03")
        return 2;
    return 1;
}

// Marked maybe_unused because its caller is compiled out under QM_RAW_ONLY.
[[maybe_unused]] int32_t Parse(qmStrmRef file, qmStrmRef nbpp, qmStrmRef nbsp, qmStrmRef thm) {
    if (!file || file->magic != kQMStreamMagic || file->kind != kQMFileStream || !IsBuff(nbpp) || !IsBuff(nbsp) ||
        !IsBuff(thm))
        return kQMParamErr;
    std::vector<uint8_t> jpeg;
    if (!qm::ReadWholeFile(file->path, kMaxJpeg, &jpeg))
        return kQMIOErr;
    qm::ExifInfo exif;
    if (!qm::ReadExif(jpeg, &exif))
        return kQMFormatErr;
    int width = 0, height = 0, sub = 0, colours = 0;
    tjhandle h = tjInitDecompress();
    if (!h)
        return kQMMemErr;
    // Only the header is decoded, which is enough for the size. Width and height are those of the
    // stored picture, before any turn the orientation asks for.
    int rc = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &width, &height, &sub, &colours);
    tjDestroy(h);
    if (rc != 0 || width <= 0 || height <= 0)
        return kQMFormatErr;
    // Old contents are dropped only after the file has passed its checks, so the error returns
    // above leave the three streams as they were.
    nbpp->size = nbsp->size = thm->size = 0;
    uint32_t w = uint32_t(width), hgt = uint32_t(height), degrees = Degrees(exif.orientation);
    uint16_t space = ColorSpace(exif);
    // The payload sizes must match the variables' types: w, hgt and degrees are 4 bytes, space is
    // 2. NBPP comes to 10 + 10 + 6 = 26 bytes and NBSP to 10 + 8 + 6 = 24.
    bool ok = Record(nbpp, kQMTagWidth, &w, 4) && Record(nbpp, kQMTagHeight, &hgt, 4) &&
              Record(nbpp, kQMTagEnd, nullptr, 0) && Record(nbsp, kQMTagRotation, &degrees, 4) &&
              Record(nbsp, kQMTagColorSpace, &space, 2) && Record(nbsp, kQMTagEnd, nullptr, 0);
    // A picture without a thumbnail is no error; thm simply stays empty.
    if (ok && exif.thumbLength)
        ok = QMBuffAppend(thm, jpeg.data() + exif.thumbOffset, uint32_t(exif.thumbLength));
    return ok ? kQMNoErr : kQMMemErr;
}

uint32_t Le32(const uint8_t* p) { return endian::ReadLE32(p); }

// Copies out the embedded JPEG through one descriptor, so the size, the header and the preview
// come from the same file even if the path is replaced meanwhile.
int32_t RawPreview(qmStrmRef raw, qmStrmRef out) {
    if (!raw || raw->magic != kQMStreamMagic || raw->kind != kQMFileStream || !IsBuff(out))
        return kQMParamErr;
    int fd = ::open(raw->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kQMIOErr;
    struct stat st {};
    uint8_t head[kQXMHeaderSize] = {};
    // A file shorter than the header fails the pread comparison before its magic is looked at.
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
              std::memcmp(head, kQXMMagic, sizeof kQXMMagic) == 0;
    uint64_t offset = ok ? Le32(head + 8) : 0, length = ok ? Le32(head + 12) : 0;
    // Both fields are widened to 64 bits, so their sum cannot wrap past the file size. The lower
    // bound of 4 also guarantees the two bytes examined below exist.
    ok = ok && length >= 4 && length <= kQXMMaxPreview && offset >= kQXMHeaderSize &&
         offset + length <= uint64_t(st.st_size);
    // Sized only after the checks, so a damaged length field never decides the allocation.
    std::vector<uint8_t> preview(ok ? size_t(length) : 0);
    ok = ok && ::pread(fd, preview.data(), preview.size(), off_t(offset)) == ssize_t(preview.size());
    ::close(fd);
    if (!ok)
        return kQMFormatErr;
    // A JPEG begins with the start-of-image marker FF D8.
    if (preview[0] != 0xFF || preview[1] != 0xD8)
        return kQMFormatErr;
    out->size = 0;
    return QMBuffAppend(out, preview.data(), uint32_t(preview.size())) ? kQMNoErr : kQMMemErr;
}

} // namespace

extern "C" {

#ifndef QM_RAW_ONLY
__attribute__((visibility("default"))) int32_t QMParseThumbnailFileStreamEx2(qmStrmRef file, int32_t, int32_t, int32_t,
                                                                             int32_t, int32_t, int32_t, int32_t,
                                                                             qmStrmRef nbpp, qmStrmRef nbsp,
                                                                             qmStrmRef thm) {
    // The vectors can throw, and an exception must not cross the C interface, so it becomes an
    // error code here.
    try {
        return Parse(file, nbpp, nbsp, thm);
    } catch (...) {
        return kQMMemErr;
    }
}

// Bound by the import program but never called: it changes nothing and says so.
__attribute__((visibility("default"))) int32_t QMParseReplaceProperties2(qmStrmRef, qmStrmRef) { return kQMParamErr; }
#endif

// Stands outside the QM_RAW_ONLY guard, so both builds export it. The size argument is ignored
// because RawPreview asks the file itself.
__attribute__((visibility("default"))) int32_t qmParseGetJpegDataFromQmRAW(qmStrmRef raw, uint32_t, qmStrmRef out) {
    try {
        return RawPreview(raw, out);
    } catch (...) {
        return kQMMemErr;
    }
}

} // extern "C"

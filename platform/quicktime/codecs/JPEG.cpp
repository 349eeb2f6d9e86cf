// JPEG and its motion-JPEG variants: the size probe (both fields of an interlaced frame), the
// turbojpeg decoder, the libjpeg motion-JPEG encoder behind the compressor, the graphics
// exporter's encoder, the embedded colour profile and the stored orientation.
#include "quicktime/codecs/Codecs.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>

#include "quicktime/GraphicsImport.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace vardo::qt::codecs {
namespace {

// One decompressor per thread: creating one costs more than decoding a small frame.
tjhandle JPEGDecoder() {
    struct Holder {
        tjhandle h = tjInitDecompress();
        ~Holder() {
            if (h)
                tjDestroy(h);
        }
    };
    thread_local Holder holder;
    return holder.h;
}

// Offset of a second field's SOI after the first field's EOI (interlaced motion-JPEG), or 0.
// Markers are walked to the first scan; inside entropy-coded data a 0xFF is always followed by
// a stuffed 0x00 or a restart marker, so the first other marker there ends the scan.
size_t SecondFieldOffset(const UInt8* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 0;
    // Motion-JPEG A names the next field in its APP1 header.
    if (n >= 26 && d[2] == 0xFF && d[3] == 0xE1 && std::memcmp(d + 10, "mjpg", 4) == 0) {
        UInt32 next = UInt32(d[22]) << 24 | UInt32(d[23]) << 16 | UInt32(d[24]) << 8 | d[25];
        return next > 0 && next + 4 <= n && d[next] == 0xFF && d[next + 1] == 0xD8 ? next : 0;
    }
    size_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF)
            return 0;
        UInt8 m = d[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        if (len < 2)
            return 0;
        p += 2 + len;
        if (m == 0xDA)
            break;
    }
    for (; p + 1 < n; ++p) {
        if (d[p] != 0xFF)
            continue;
        UInt8 m = d[p + 1];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF)
            continue;
        if (m != 0xD9)
            return 0;
        size_t q = p + 2;
        while (q < n && d[q] != 0xFF)  // padding between fields
            ++q;
        return q + 4 <= n && d[q + 1] == 0xD8 ? q : 0;
    }
    return 0;
}

// The four baseline tables as the body of one DHT segment (without marker and length).
size_t PutHuffmanTables(const JHUFF_TBL* const tables[4], UInt8* out) {
    static constexpr UInt8 kClassId[4] = {0x00, 0x10, 0x01, 0x11};
    UInt8* p = out;
    for (int t = 0; t < 4; ++t) {
        *p++ = kClassId[t];
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            *p++ = tables[t]->bits[i];
            count += tables[t]->bits[i];
        }
        std::memcpy(p, tables[t]->huffval, size_t(count));
        p += count;
    }
    return size_t(p - out);
}

// A whole DHT segment holding the standard tables, the ones motion-JPEG frames without tables
// of their own are coded with; taken from libjpeg's own defaults.
const std::vector<UInt8>& StandardHuffmanSegment() {
    static const std::vector<UInt8> segment = [] {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        const JHUFF_TBL* tables[4] = {cinfo.dc_huff_tbl_ptrs[0], cinfo.ac_huff_tbl_ptrs[0],
                                      cinfo.dc_huff_tbl_ptrs[1], cinfo.ac_huff_tbl_ptrs[1]};
        std::vector<UInt8> out(4 + 4 * (1 + 16 + 256));
        size_t body = PutHuffmanTables(tables, out.data() + 4);
        jpeg_destroy_compress(&cinfo);
        out[0] = 0xFF;
        out[1] = 0xC4;
        out[2] = UInt8((body + 2) >> 8);
        out[3] = UInt8(body + 2);
        out.resize(body + 4);
        return out;
    }();
    return segment;
}

// Whether the header defines each of the four baseline tables itself. The decoder keeps the
// tables of the pictures it decoded before; a slot the frame leaves empty would be filled with
// another picture's table.
bool DefinesAllHuffmanTables(const UInt8* d, size_t n) {
    unsigned defined = 0;  // bit (class * 2 + id) for classes DC=0, AC=1 and ids 0, 1
    size_t p = 2;
    while (p + 4 <= n && d[p] == 0xFF) {
        UInt8 m = d[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        if (len < 2 || m == 0xDA || p + 2 + len > n)
            break;
        if (m == 0xC4) {
            size_t q = p + 4, end = p + 2 + len;
            while (q + 17 <= end) {
                UInt8 tc = d[q] >> 4, th = d[q] & 0x0F;
                size_t count = 0;
                for (int i = 1; i <= 16; ++i)
                    count += d[q + size_t(i)];
                if (tc <= 1 && th <= 1)
                    defined |= 1u << (tc * 2 + th);
                q += 17 + count;
            }
        }
        p += 2 + len;
    }
    return defined == 0xF;
}

bool JPEGHeader(const UInt8* d, size_t n, int* w, int* h) {
    int subsamp = 0, colorspace = 0;
    return tjDecompressHeader3(JPEGDecoder(), d, (unsigned long)n, w, h, &subsamp,
                               &colorspace) == 0;
}

} // namespace

OSErr JPEGSize(const UInt8* d, size_t n, Size2* out) {
    int w = 0, h = 0;
    if (!JPEGHeader(d, n, &w, &h))
        return codecErr;
    if (size_t second = SecondFieldOffset(d, n)) {
        int w2 = 0, h2 = 0;
        if (JPEGHeader(d + second, n - second, &w2, &h2) && w2 == w && (h2 == h || h2 + 1 == h))
            h += h2;
    }
    *out = Size2{w, h};
    return noErr;
}

namespace {

OSErr DecodeJPEGField(const UInt8* d, size_t n, UInt8* rows, long pitch, int w, int h) {
    int fw = 0, fh = 0;
    if (!JPEGHeader(d, n, &fw, &fh) || fw != w || fh != h)
        return codecErr;
    // A frame missing tables gets the standard ones ahead of its own, which still override.
    thread_local std::vector<UInt8> withTables;
    if (!DefinesAllHuffmanTables(d, n)) {
        const std::vector<UInt8>& standard = StandardHuffmanSegment();
        withTables.assign(d, d + 2);
        withTables.insert(withTables.end(), standard.begin(), standard.end());
        withTables.insert(withTables.end(), d + 2, d + n);
        d = withTables.data();
        n = withTables.size();
    }
    // Warnings (a truncated frame, a missing EOI) still give a picture; only errors fail.
    if (tjDecompress2(JPEGDecoder(), d, (unsigned long)n, rows, w, int(pitch), h, TJPF_ARGB, 0) !=
            0 &&
        tjGetErrorCode(JPEGDecoder()) == TJERR_FATAL)
        return codecErr;
    return noErr;
}

} // namespace

OSErr DecodeJPEG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h) {
    size_t second = SecondFieldOffset(d, n);
    int top = 0, bottom = 0;
    if (second && JPEGHeader(d, n, &w, &top) && JPEGHeader(d + second, n - second, &w, &bottom) &&
        top + bottom == h) {
        // Two fields: the first gives the even lines, the second the odd ones.
        OSErr err = DecodeJPEGField(d, second, argb, rowBytes * 2, w, top);
        if (err == noErr)
            err = DecodeJPEGField(d + second, n - second, argb + rowBytes, rowBytes * 2, w, bottom);
        return err;
    }
    return DecodeJPEGField(d, n, argb, rowBytes, w, h);
}

bool IsJPEGFamily(OSType codec) {
    return codec == kJPEGCodecType || codec == kOpenDMLJPEGCodecType ||
           codec == kMotionJPEGACodecType;
}

// --- profile and orientation ---------------------------------------------------------------

namespace {

UInt16 BE16(const UInt8* p) { return endian::ReadBE16(p); }
} // namespace

std::vector<UInt8> JPEGProfile(const std::vector<UInt8>& d) {
    // ICC_PROFILE chunks under APP2, numbered from 1; joined in their order.
    std::map<int, std::vector<UInt8>> chunks;
    size_t p = 2;
    while (p + 4 <= d.size() && d[p] == 0xFF && d[p + 1] != 0xDA) {
        size_t len = BE16(&d[p + 2]);
        if (len < 2 || p + 2 + len > d.size())
            break;
        const UInt8* body = &d[p + 4];
        if (d[p + 1] == 0xE2 && len >= 16 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0)
            chunks[body[12]].assign(body + 14, body + len - 2);
        p += 2 + len;
    }
    std::vector<UInt8> out;
    for (auto& [n, bytes] : chunks)
        out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// --- the graphics exporter's encoder --------------------------------------------------------

OSErr EncodeJPEG(const StraightRGBA& s, CodecQ quality, std::vector<UInt8>* out) {
    tjhandle tj = tjInitCompress();
    if (!tj)
        return memFullErr;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, s.rgba.data(), s.width, s.width * 4, s.height, TJPF_RGBX, &bytes,
                         &size, quality >= codecHighQuality ? TJSAMP_444 : TJSAMP_420,
                         JPEGQualityForCodecQ(quality), 0);
    if (rc == 0)
        out->assign(bytes, bytes + size);
    tjFree(bytes);
    tjDestroy(tj);
    return rc == 0 ? noErr : codecErr;
}

// --- the motion-JPEG encoder ---------------------------------------------------------------

namespace {

constexpr OSErr kCodecErr = -8960;  // the codec failed on this picture
constexpr int kAPP1Length = 42;
constexpr long kHeaderReserve = 2048;

// Zig-zag position -> natural (row-major) position of a DCT coefficient, ITU-T T.81 Figure 5.
constexpr UInt8 kZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

struct FixedDestination {
    jpeg_destination_mgr base;
    UInt8* buffer;
    size_t capacity;
};

void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr, int) {}
void DestInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FixedDestination*>(cinfo->dest);
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = d->capacity;
}
boolean DestFull(j_compress_ptr cinfo) {
    // The caller's buffer is sized by GetMaxCompressionSize; running out is a codec failure.
    cinfo->err->msg_code = JERR_BUFFER_SIZE;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}
void DestTerm(j_compress_ptr) {}

// The memory of one picture's compression (libjpeg's image pool: the controllers and their
// row buffers), handed out from one block kept between pictures. libjpeg makes new pools for
// each picture and frees them when it ends; the next picture of the same size asks for the
// same again, so after the first one a picture allocates nothing. What the block cannot hold
// comes from libjpeg's own image pool, and the block grows to it when the picture ends.
// Requests of the permanent pool, and the arrays libjpeg makes inside its own manager, go on
// to libjpeg's own pools.
class PictureArena {
public:
    PictureArena() = default;
    PictureArena(const PictureArena&) = delete;
    PictureArena& operator=(const PictureArena&) = delete;

    // Takes over the image pool of cinfo's memory manager.
    void Attach(jpeg_compress_struct& cinfo) {
        jpeg_memory_mgr& mem = *cinfo.mem;
        cinfo.client_data = this;
        small_ = mem.alloc_small;
        large_ = mem.alloc_large;
        sarray_ = mem.alloc_sarray;
        freePool_ = mem.free_pool;
        mem.alloc_small = &Small;
        mem.alloc_large = &Large;
        mem.alloc_sarray = &SampleArray;
        mem.free_pool = &FreePool;
    }

private:
    // Objects start on a boundary libjpeg-turbo's SIMD code may rely on and are whole numbers
    // of it, as libjpeg's own manager makes them.
    static constexpr size_t kAlign = 64;
    static size_t Round(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
    static constexpr size_t kLargestArray = size_t(1) << 30;

    static PictureArena& Of(j_common_ptr cinfo) { return *static_cast<PictureArena*>(cinfo->client_data); }

    void* Take(j_common_ptr cinfo, size_t n) {
        n = Round(n);
        if (block_ && size_ - offset_ >= n) {
            auto at = reinterpret_cast<std::uintptr_t>(block_.get());
            unsigned char* p = block_.get() + (Round(at) - at) + offset_;
            offset_ += n;
            return p;
        }
        missing_ += n;
        return large_(cinfo, JPOOL_IMAGE, n);
    }

    void ReleasePicture() {
        if (missing_ > 0) {
            const size_t needed = offset_ + missing_;
            block_.reset(new (std::nothrow) unsigned char[needed + kAlign]);
            size_ = block_ ? needed : 0;
        }
        offset_ = 0;
        missing_ = 0;
    }

    static void* Small(j_common_ptr cinfo, int pool, size_t n) {
        return pool == JPOOL_IMAGE ? Of(cinfo).Take(cinfo, n) : Of(cinfo).small_(cinfo, pool, n);
    }
    static void* Large(j_common_ptr cinfo, int pool, size_t n) {
        return pool == JPOOL_IMAGE ? Of(cinfo).Take(cinfo, n) : Of(cinfo).large_(cinfo, pool, n);
    }
    static JSAMPARRAY SampleArray(j_common_ptr cinfo, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
        PictureArena& a = Of(cinfo);
        // An array beyond any picture's strips is libjpeg's to check and refuse.
        if (pool != JPOOL_IMAGE || size_t(samplesPerRow) * rows > kLargestArray)
            return a.sarray_(cinfo, pool, samplesPerRow, rows);
        // Each row a whole number of boundaries: resampling may run past the picture's edge up
        // to the next one.
        const size_t width = Round(size_t(samplesPerRow) * sizeof(JSAMPLE));
        auto result = static_cast<JSAMPARRAY>(a.Take(cinfo, size_t(rows) * sizeof(JSAMPROW)));
        auto* space = static_cast<unsigned char*>(a.Take(cinfo, size_t(rows) * width));
        for (JDIMENSION r = 0; r < rows; ++r)
            result[r] = reinterpret_cast<JSAMPROW>(space + size_t(r) * width);
        return result;
    }
    static void FreePool(j_common_ptr cinfo, int pool) {
        PictureArena& a = Of(cinfo);
        if (pool == JPOOL_IMAGE)
            a.ReleasePicture();
        a.freePool_(cinfo, pool);
    }

    std::unique_ptr<unsigned char[]> block_;
    size_t size_ = 0;     // usable bytes of the block past its first boundary
    size_t offset_ = 0;   // bytes of it handed out to this picture
    size_t missing_ = 0;  // bytes this picture took from libjpeg's pool instead
    void* (*small_)(j_common_ptr, int, size_t) = nullptr;
    void* (*large_)(j_common_ptr, int, size_t) = nullptr;
    JSAMPARRAY (*sarray_)(j_common_ptr, int, JDIMENSION, JDIMENSION) = nullptr;
    void (*freePool_)(j_common_ptr, int) = nullptr;
};

// One libjpeg compressor kept alive across pictures, so its buffers are allocated once.
class JpegEncoder {
public:
    JpegEncoder() {
        cinfo_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = OnError;
        errors_.base.emit_message = OnMessage;
        jpeg_create_compress(&cinfo_);
        arena_.Attach(cinfo_);
        dest_.base.init_destination = DestInit;
        dest_.base.empty_output_buffer = DestFull;
        dest_.base.term_destination = DestTerm;
        cinfo_.dest = &dest_.base;
    }
    ~JpegEncoder() { jpeg_destroy_compress(&cinfo_); }
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Compresses the rectangle into out; answers the byte count through *written.
    OSErr Compress(const PixMap& pm, const Rect& r, CodecType type, CodecQ quality, UInt8* out,
                   size_t capacity, size_t* written) {
        dest_.buffer = out;
        dest_.capacity = capacity;
        if (setjmp(errors_.jump)) {
            jpeg_abort_compress(&cinfo_);
            return kCodecErr;
        }
        RunCompression(pm, r, type, quality);
        *written = capacity - dest_.base.free_in_buffer;
        if (type == kMotionJPEGACodecType)
            return FillFieldHeader(out, *written);
        return noErr;
    }

private:
    void RunCompression(const PixMap& pm, const Rect& r, CodecType type, CodecQ quality) {
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        const int bytesPerPixel = pm.pixelSize / 8;
        cinfo_.image_width = JDIMENSION(width);
        cinfo_.image_height = JDIMENSION(height);
        cinfo_.input_components = bytesPerPixel;
        cinfo_.in_color_space = bytesPerPixel == 4 ? JCS_EXT_ARGB : JCS_RGB;
        jpeg_set_defaults(&cinfo_);
        jpeg_set_quality(&cinfo_, JPEGQualityForCodecQ(quality), TRUE);
        cinfo_.dct_method = JDCT_ISLOW;
        cinfo_.optimize_coding = FALSE;
        cinfo_.restart_interval = 0;
        const bool motionA = type == kMotionJPEGACodecType;
        cinfo_.comp_info[0].h_samp_factor = 2;
        cinfo_.comp_info[0].v_samp_factor = motionA ? 1 : 2;
        cinfo_.write_JFIF_header = motionA ? FALSE : TRUE;
        if (motionA) {
            // The tables go out as one DQT and one DHT segment of our own making.
            jpeg_suppress_tables(&cinfo_, TRUE);
            jpeg_start_compress(&cinfo_, FALSE);
            WriteMotionJPEGAHeaders();
        } else {
            jpeg_start_compress(&cinfo_, TRUE);
        }
        const UInt8* origin = reinterpret_cast<const UInt8*>(pm.baseAddr) +
                              long(r.top - pm.bounds.top) * pm.rowBytes +
                              long(r.left - pm.bounds.left) * bytesPerPixel;
        JSAMPROW rows[16];
        while (cinfo_.next_scanline < cinfo_.image_height) {
            JDIMENSION n = 0;
            for (; n < 16 && cinfo_.next_scanline + n < cinfo_.image_height; ++n)
                rows[n] = const_cast<JSAMPROW>(origin + long(cinfo_.next_scanline + n) * pm.rowBytes);
            jpeg_write_scanlines(&cinfo_, rows, n);
        }
        jpeg_finish_compress(&cinfo_);
    }

    void WriteMotionJPEGAHeaders() {
        UInt8 app1[kAPP1Length - 2] = {};
        endian::WriteBE32(app1 + 4, 'mjpg');
        jpeg_write_marker(&cinfo_, JPEG_APP0 + 1, app1, sizeof app1);

        UInt8 dqt[2 * 65];
        UInt8* p = dqt;
        for (int t = 0; t < 2; ++t) {
            *p++ = UInt8(t);
            for (int i = 0; i < 64; ++i)
                *p++ = UInt8(cinfo_.quant_tbl_ptrs[t]->quantval[kZigZagToNatural[i]]);
        }
        jpeg_write_marker(&cinfo_, 0xDB, dqt, sizeof dqt);

        UInt8 dht[4 * (1 + 16 + 256)];
        const JHUFF_TBL* tables[4] = {cinfo_.dc_huff_tbl_ptrs[0], cinfo_.ac_huff_tbl_ptrs[0],
                                      cinfo_.dc_huff_tbl_ptrs[1], cinfo_.ac_huff_tbl_ptrs[1]};
        jpeg_write_marker(&cinfo_, 0xC4, dht, unsigned(PutHuffmanTables(tables, dht)));
    }

    // Walks the finished field and records where its parts lie in the APP1 header.
    static OSErr FillFieldHeader(UInt8* out, size_t size) {
        UInt32 dqt = 0, dht = 0, sof = 0, sos = 0, sod = 0;
        size_t p = 2;
        while (p + 4 <= size && out[p] == 0xFF) {
            const UInt8 marker = out[p + 1];
            const size_t length = endian::ReadBE16(out + p + 2);
            if (marker == 0xDB && !dqt)
                dqt = UInt32(p);
            else if (marker == 0xC4 && !dht)
                dht = UInt32(p);
            else if (marker == 0xC0)
                sof = UInt32(p);
            else if (marker == 0xDA) {
                sos = UInt32(p);
                sod = UInt32(p + 2 + length);
                break;
            }
            p += 2 + length;
        }
        if (!sos || out[2] != 0xFF || out[3] != 0xE1 || size < 4 || out[size - 2] != 0xFF ||
            out[size - 1] != 0xD9)
            return kCodecErr;
        UInt8* h = out + 2 + 4;
        endian::WriteBE32(h + 8, UInt32(size));
        endian::WriteBE32(h + 12, UInt32(size));
        endian::WriteBE32(h + 16, 0);
        endian::WriteBE32(h + 20, dqt);
        endian::WriteBE32(h + 24, dht);
        endian::WriteBE32(h + 28, sof);
        endian::WriteBE32(h + 32, sos);
        endian::WriteBE32(h + 36, sod);
        return noErr;
    }

    jpeg_compress_struct cinfo_{};
    ErrorManager errors_{};
    FixedDestination dest_{};
    PictureArena arena_;  // destroyed after cinfo_'s own pools (jpeg_destroy_compress)
};

bool SupportedCodec(CodecType t) { return t == kJPEGCodecType || t == kMotionJPEGACodecType; }

OSErr CheckSource(PixMapHandle src, const Rect* srcRect, Rect* area) {
    if (!src || !*src || !(*src)->baseAddr)
        return paramErr;
    const PixMap& pm = **src;
    if (pm.pixelSize != 32 && pm.pixelSize != 24)
        return paramErr;
    Rect r = srcRect ? *srcRect : pm.bounds;
    if (r.right <= r.left || r.bottom <= r.top || r.left < pm.bounds.left ||
        r.top < pm.bounds.top || r.right > pm.bounds.right || r.bottom > pm.bounds.bottom)
        return paramErr;
    if (pm.rowBytes < long(pm.bounds.right - pm.bounds.left) * (pm.pixelSize / 8))
        return paramErr;
    *area = r;
    return noErr;
}

long MaxSize(const Rect& r) {
    return long(tjBufSize(r.right - r.left, r.bottom - r.top, TJSAMP_444)) + kHeaderReserve;
}

void FillDescription(ImageDescription& d, CodecType type, CodecQ quality, const Rect& r,
                     long dataSize) {
    std::memset(&d, 0, sizeof d);
    d.idSize = 86;
    d.cType = type;
    d.vendor = SInt32('appl');
    d.spatialQuality = quality;
    d.width = SInt16(r.right - r.left);
    d.height = SInt16(r.bottom - r.top);
    d.hRes = d.vRes = 0x00480000;
    d.dataSize = SInt32(dataSize);
    d.frameCount = 1;
    const char* name = type == kMotionJPEGACodecType ? "Motion JPEG A" : "Photo - JPEG";
    d.name[0] = UInt8(std::strlen(name));
    std::memcpy(d.name + 1, name, d.name[0]);
    d.depth = 24;
    d.clutID = -1;
}

OSErr PrepareDescription(ImageDescriptionHandle desc) {
    if (GetHandleSize(reinterpret_cast<Handle>(desc)) < Size(sizeof(ImageDescription))) {
        SetHandleSize(reinterpret_cast<Handle>(desc), sizeof(ImageDescription));
        return MemError();
    }
    return noErr;
}

JpegEncoder& ThreadEncoder() {
    thread_local JpegEncoder encoder;
    return encoder;
}

} // namespace

bool JPEGCanCompress(CodecType type) { return SupportedCodec(type); }

OSErr JPEGMaxCompressionSize(PixMapHandle src, const Rect* srcRect, CodecQ quality,
                             CodecType cType, long* size) {
    if (!size)
        return paramErr;
    if (!SupportedCodec(cType))
        return noCodecErr;
    if (quality > codecLosslessQuality)
        return paramErr;
    Rect r;
    if (OSErr err = CheckSource(src, srcRect, &r))
        return err;
    *size = MaxSize(r);
    return noErr;
}

OSErr JPEGCompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                        ImageDescriptionHandle desc, Ptr data) {
    if (!desc || !data)
        return paramErr;
    if (!SupportedCodec(cType))
        return noCodecErr;
    if (quality > codecLosslessQuality)
        return paramErr;
    Rect r;
    if (OSErr err = CheckSource(src, srcRect, &r))
        return err;
    if (OSErr err = PrepareDescription(desc))
        return err;
    size_t written = 0;
    if (OSErr err = ThreadEncoder().Compress(**src, r, cType, quality,
                                             reinterpret_cast<UInt8*>(data), size_t(MaxSize(r)),
                                             &written))
        return err;
    FillDescription(**desc, cType, quality, r, long(written));
    return noErr;
}

struct JPEGCompressor::State {
    JpegEncoder encoder;
    // The worst case of a frame is larger than the allocator's mapping threshold; kept across
    // frames so that each one costs a handle of its real size, not a map and unmap.
    std::vector<UInt8> scratch;
};

JPEGCompressor::JPEGCompressor() : state_(new State) {}
JPEGCompressor::~JPEGCompressor() = default;

OSErr JPEGCompressor::CompressToHandles(PixMapHandle src, const Rect* srcRect, CodecType type,
                                        CodecQ quality, ImageDescriptionHandle* desc,
                                        Handle* data) {
    Rect r;
    if (OSErr err = CheckSource(src, srcRect, &r))
        return err;
    const size_t capacity = size_t(MaxSize(r));
    std::vector<UInt8>& scratch = state_->scratch;
    if (scratch.size() < capacity) {
        try {
            scratch.resize(capacity);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
    }
    size_t written = 0;
    if (OSErr err = state_->encoder.Compress(**src, r, type, quality, scratch.data(), capacity,
                                             &written))
        return err;
    Handle out = NewHandle(Size(written));
    if (!out)
        return memFullErr;
    std::memcpy(*out, scratch.data(), written);
    auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    if (!d) {
        DisposeHandle(out);
        return memFullErr;
    }
    FillDescription(**d, type, quality, r, long(written));
    *desc = d;
    *data = out;
    return noErr;
}

} // namespace vardo::qt::codecs

namespace vardo::qt::graphicsimport {

using codecs::BE16;

int ExifOrientation(const UInt8* d, size_t n) {
    if (!d || n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 1;
    size_t p = 2;
    while (p + 4 <= n && d[p] == 0xFF && d[p + 1] != 0xDA) {
        size_t len = BE16(d + p + 2);
        if (len < 2 || p + 2 + len > n)
            return 1;
        if (d[p + 1] == 0xE1 && len >= 8 + 14 && std::memcmp(d + p + 4, "Exif\0\0", 6) == 0) {
            const UInt8* t = d + p + 10;  // TIFF header
            size_t tn = len - 8;
            bool little = t[0] == 'I';
            auto u16 = [&](size_t at) -> unsigned {
                return little ? unsigned(t[at] | t[at + 1] << 8) : unsigned(t[at] << 8 | t[at + 1]);
            };
            auto u32 = [&](size_t at) -> size_t {
                return little ? size_t(u16(at)) | size_t(u16(at + 2)) << 16
                              : size_t(u16(at)) << 16 | size_t(u16(at + 2));
            };
            size_t ifd = u32(4);
            if (ifd + 2 > tn)
                return 1;
            size_t count = u16(ifd);
            for (size_t i = 0; i < count; ++i) {
                size_t e = ifd + 2 + i * 12;
                if (e + 12 > tn)
                    return 1;
                if (u16(e) == 0x0112) {
                    unsigned v = u16(e + 8);
                    return v >= 1 && v <= 8 ? int(v) : 1;
                }
            }
            return 1;
        }
        p += 2 + len;
    }
    return 1;
}

} // namespace vardo::qt::graphicsimport

int JPEGQualityForCodecQ(CodecQ quality) {
    struct Row {
        CodecQ q;
        int jpeg;
    };
    static constexpr Row kTable[] = {{codecMinQuality, 25},  {codecLowQuality, 50},
                                     {codecNormalQuality, 75}, {codecHighQuality, 90},
                                     {codecMaxQuality, 95},  {codecLosslessQuality, 100}};
    if (quality >= codecLosslessQuality)
        return 100;
    for (size_t i = 1; i < std::size(kTable); ++i) {
        if (quality <= kTable[i].q) {
            const Row& a = kTable[i - 1];
            const Row& b = kTable[i];
            return a.jpeg + int((long(quality - a.q) * (b.jpeg - a.jpeg)) / long(b.q - a.q));
        }
    }
    return 100;
}

const std::vector<UInt8>& vardo::qt::imagedecode::StandardHuffmanTablesSegment() {
    return vardo::qt::codecs::StandardHuffmanSegment();
}

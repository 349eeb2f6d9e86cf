#include "quicktime/ImageCompression.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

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

// One libjpeg compressor kept alive across pictures, so its buffers are allocated once.
class JpegEncoder {
public:
    JpegEncoder() {
        cinfo_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = OnError;
        errors_.base.emit_message = OnMessage;
        jpeg_create_compress(&cinfo_);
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

        UInt8 dht[416];
        p = dht;
        const JHUFF_TBL* tables[4] = {cinfo_.dc_huff_tbl_ptrs[0], cinfo_.ac_huff_tbl_ptrs[0],
                                      cinfo_.dc_huff_tbl_ptrs[1], cinfo_.ac_huff_tbl_ptrs[1]};
        const UInt8 classId[4] = {0x00, 0x10, 0x01, 0x11};
        for (int t = 0; t < 4; ++t) {
            *p++ = classId[t];
            int count = 0;
            for (int i = 1; i <= 16; ++i) {
                *p++ = tables[t]->bits[i];
                count += tables[t]->bits[i];
            }
            std::memcpy(p, tables[t]->huffval, size_t(count));
            p += count;
        }
        jpeg_write_marker(&cinfo_, 0xC4, dht, unsigned(p - dht));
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

// --- the standard compression component -----------------------------------------------

struct SCGlobals {
    ComponentInstance self;
    QTAtomContainer settings;
    CodecType codec;
    CodecQ quality;
    JpegEncoder encoder;
};

ComponentResult SCOpen(SCGlobals*, ComponentInstance self) {
    auto* g = new (std::nothrow) SCGlobals{self, nullptr, kJPEGCodecType, codecNormalQuality, {}};
    if (!g)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
    return QTNewAtomContainer(&g->settings);
}

ComponentResult SCClose(SCGlobals* g, ComponentInstance) {
    if (!g)
        return noErr;
    if (g->settings)
        QTDisposeAtomContainer(g->settings);
    delete g;
    return noErr;
}

ComponentResult SCVersion(SCGlobals*) { return 0x00010000; }

ComponentResult SCGetSettings(SCGlobals* g, QTAtomContainer* settings) {
    if (!settings)
        return paramErr;
    return QTCopyAtom(g->settings, kParentAtomIsContainer, settings);
}

ComponentResult SCSetSettings(SCGlobals* g, QTAtomContainer settings) {
    if (!settings)
        return paramErr;
    QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
    UInt8 spatial[14];
    if (!sptl || QTCopyAtomDataToPtr(settings, sptl, false, sizeof spatial, spatial, nullptr))
        return paramErr;
    const CodecType codec = endian::ReadBE32(spatial);
    const CodecQ quality = endian::ReadBE32(spatial + 10);
    if (!SupportedCodec(codec))
        return noCodecErr;
    if (quality > codecLosslessQuality)
        return paramErr;
    QTAtomContainer copy = nullptr;
    if (OSErr err = QTCopyAtom(settings, kParentAtomIsContainer, &copy))
        return err;
    QTDisposeAtomContainer(g->settings);
    g->settings = copy;
    g->codec = codec;
    g->quality = quality;
    return noErr;
}

ComponentResult SCCompress(SCGlobals* g, PixMapHandle src, const Rect* srcRect,
                           ImageDescriptionHandle* desc, Handle* data) {
    if (!desc || !data)
        return paramErr;
    *desc = nullptr;
    *data = nullptr;
    Rect r;
    if (OSErr err = CheckSource(src, srcRect, &r))
        return err;
    Handle out = NewHandle(MaxSize(r));
    if (!out)
        return memFullErr;
    size_t written = 0;
    OSErr err = g->encoder.Compress(**src, r, g->codec, g->quality,
                                    reinterpret_cast<UInt8*>(*out), size_t(GetHandleSize(out)),
                                    &written);
    if (err) {
        DisposeHandle(out);
        return err;
    }
    SetHandleSize(out, Size(written));
    auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    if (!d) {
        DisposeHandle(out);
        return memFullErr;
    }
    FillDescription(**d, g->codec, g->quality, r, long(written));
    *desc = d;
    *data = out;
    return noErr;
}

ComponentResult SCCanDo(SCGlobals*, long selector);

ComponentResult SCDispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCOpen>());
    case kComponentCloseSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCClose>());
    case kComponentVersionSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCVersion>());
    case kComponentCanDoSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCCanDo>());
    case kSCGetSettingsAsAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params,
                                                ComponentFunction<&SCGetSettings>());
    case kSCSetSettingsFromAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params,
                                                ComponentFunction<&SCSetSettings>());
    case kSCCompressImageSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCCompress>());
    default:
        return badComponentSelector;
    }
}

ComponentResult SCCanDo(SCGlobals*, long selector) {
    switch (selector) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentVersionSelect:
    case kComponentCanDoSelect:
    case kSCGetSettingsAsAtomContainerSelect:
    case kSCSetSettingsFromAtomContainerSelect:
    case kSCCompressImageSelect:
        return 1;
    default:
        return 0;
    }
}

} // namespace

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

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, short, CodecQ quality,
                            CodecType cType, CompressorComponent, long* size) {
    if (cType == 'tiff')
        return vardo::qt::imagecompress::TIFFMaxCompressionSize(src, srcRect, quality, size);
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

OSErr CompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, Ptr data) {
    if (cType == 'tiff')
        return vardo::qt::imagecompress::TIFFCompressImage(src, srcRect, quality, desc, data);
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

ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings) {
    return CallComponentSelector(ci, kSCGetSettingsAsAtomContainerSelect, settings);
}

ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings) {
    return CallComponentSelector(ci, kSCSetSettingsFromAtomContainerSelect, settings);
}

ComponentResult SCCompressImage(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                ImageDescriptionHandle* desc, Handle* data) {
    return CallComponentSelector(ci, kSCCompressImageSelect, src, srcRect, desc, data);
}

void RegisterStandardCompressionComponent() {
    VardoRegisterComponent({StandardCompressionType, StandardCompressionSubType, 'appl', 0, 0},
                           &SCDispatch, "Standard compression",
                           "Compresses pictures with the chosen codec");
}

/*
 * Opens importers for JPEG, PNG and TIFF stills and answers questions about them, draws them or
 * turns them into CGImages. An opening call picks the codec from the file type, the name or the
 * leading bytes, then opens a component whose instance storage is an Importer; later calls reach
 * that state directly through the storage. Reading and decoding are put off: Loaded fetches the
 * bytes when first needed and Decoded fills the picture from them. Matrix, clip, quality and port
 * are only recorded by their setters and take effect at the next draw.
 */
#include "quicktime/GraphicsImport.h"

#include "files/FileBridge.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <unistd.h>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "quicktime/ImageDecompression.h"
#include "quicktime/codecs/Codecs.h"
#include "quickdraw/PixelDraw.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;
namespace qd = vardo::qd;

namespace {

// State of one open importer, created and destroyed by ImporterEntry. The bytes in data count only
// once loaded is set, and picture only once decoded is set.
struct Importer {
    std::vector<UInt8> data;
    bool loaded = false;
    std::string path;  // read on first use when found without validating
    OSType codec = 0;  // 'jpeg', 'png ', 'tiff'
    MatrixRecord matrix{};
    CodecQ quality = codecNormalQuality;
    // Kept apart from clip so that an empty clip region, which lets nothing through, differs from
    // having no clip at all.
    bool clipped = false;
    std::vector<Rect> clip;
    // Borrowed from the caller and not released on close. Null means the port that is current at
    // the time of the draw.
    CGrafPtr port = nullptr;
    bool decoded = false;
    imagedecode::Picture picture;
};

constexpr size_t kMaxStillBytes = size_t(1) << 30;

// The cast undoes the one made on open, so it holds only for instances opened through
// ImporterEntry. A null instance gives null, which callers turn into paramErr.
Importer* Of(GraphicsImportComponent ci) {
    return ci ? reinterpret_cast<Importer*>(GetComponentInstanceStorage(ci)) : nullptr;
}

ComponentResult ImporterEntry(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect: {
        // On open the instance arrives as the first parameter; its storage is not set until the
        // new Importer is attached below.
        auto self = reinterpret_cast<ComponentInstance>(params->params[0]);
        auto* imp = new (std::nothrow) Importer;
        if (!imp)
            return memFullErr;
        SetIdentityMatrix(&imp->matrix);
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(imp));
        return noErr;
    }
    case kComponentCloseSelect:
        // Frees the file bytes and the decoded pixels along with the settings.
        delete reinterpret_cast<Importer*>(storage);
        return noErr;
    default:
        return imagedecode::AnswerCommonSelector(params);
    }
}

OSType SubtypeFor(OSType codec) {
    switch (codec) {
    case kJPEGCodecType: return kQTFileTypeJPEG;
    case kPNGCodecType: return kQTFileTypePNG;
    case kTIFFCodecType: return kQTFileTypeTIFF;
    // Zero in a component description matches any subtype, so it must not reach the search.
    // Callers refuse a zero codec before they call OpenImporter.
    default: return 0;
    }
}

// Chooses by file type first and falls back on the extension, without looking at the contents.
// Returns 0 when neither is known.
OSType CodecForName(const std::string& path, OSType fileType) {
    switch (fileType) {
    case 'JPEG': return kJPEGCodecType;
    case 'PNGf': return kPNGCodecType;
    case 'TIFF': return kTIFFCodecType;
    default: break;
    }
    size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a directory: "/a.b/photo" has no extension, while
    // "/a.b/photo.JPG" gives "JPG".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return 0;
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return kJPEGCodecType;
    if (ext == "png")
        return kPNGCodecType;
    if (ext == "tif" || ext == "tiff")
        return kTIFFCodecType;
    return 0;
}

// A still is read whole before anything else: it is refused at once unless a regular file of
// a bounded size, since a FIFO or a device would block the read or never end it.
OSErr ReadWhole(const std::string& path, std::vector<UInt8>* out) {
    return vardo::files::ReadRegularFile(path, kMaxStillBytes, out);
}

OSErr OpenImporter(OSType codec, GraphicsImportComponent* importer) {
    // Registering here makes the search below succeed even when nothing else has registered the
    // importers yet.
    graphicsimport::RegisterImporters();
    ComponentDescription want{GraphicsImporterComponentType, SubtypeFor(codec), 'appl', 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    if (!c)
        return noGraphicsImporterErr;
    OSErr err = OpenAComponent(c, importer);
    // The entry point is shared by all three subtypes and cannot tell which was opened, so the
    // codec is stored from outside.
    if (err == noErr && Of(*importer))
        Of(*importer)->codec = codec;
    return err;
}

// Returns the importer with its bytes in memory, or null with the reason in err; exactly one of
// the two signals failure to the caller, since err is noErr whenever the pointer is not null.
Importer* Loaded(GraphicsImportComponent ci, OSErr* err) {
    Importer* imp = Of(ci);
    *err = imp ? noErr : paramErr;
    // Only importers opened without validating still need the read. A failed read leaves loaded
    // false, so the next call tries again.
    if (imp && !imp->loaded) {
        *err = ReadWhole(imp->path, &imp->data);
        imp->loaded = *err == noErr;
    }
    return *err == noErr ? imp : nullptr;
}

// Builds on Loaded and keeps the picture, so repeated draws decode once. A failed decode leaves
// decoded false and is tried again on the next call.
Importer* Decoded(GraphicsImportComponent ci, OSErr* err) {
    Importer* imp = Loaded(ci, err);
    if (imp && !imp->decoded) {
        *err = imagedecode::Decode(imp->codec, imp->data.data(), imp->data.size(), nullptr,
                                   &imp->picture);
        imp->decoded = *err == noErr;
    }
    return *err == noErr ? imp : nullptr;
}

std::string PathOf(const FSSpec* spec, OSErr* err) {
    std::string path;
    *err = spec ? vardo::files::PathOfSpec(spec, &path) : paramErr;
    // The errno value is read straight after access fails, before another call can change it.
    if (!*err && ::access(path.c_str(), F_OK) != 0)
        *err = vardo::files::ErrnoToOSErr(errno);  // an importer opens only what exists
    return *err ? std::string{} : path;
}

} // namespace

namespace vardo::qt::graphicsimport {

// May be called any number of times and from several threads: call_once lets one caller register
// and makes the others wait until it is done.
void RegisterImporters() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (OSType sub : {kQTFileTypeJPEG, kQTFileTypePNG, kQTFileTypeTIFF})
            VardoRegisterComponent(
                ComponentDescription{GraphicsImporterComponentType, sub, 'appl', 0, 0},
                ImporterEntry, "Graphics Importer", "Still image importer");
    });
}

} // namespace vardo::qt::graphicsimport

OSErr GetGraphicsImporterForFileWithFlags(const FSSpec* file, GraphicsImportComponent* importer,
                                          long flags) {
    if (!importer || !file)
        return paramErr;
    *importer = nullptr;
    OSErr err = noErr;
    std::string path = PathOf(file, &err);
    if (err)
        return err;
    // Without validation only the type and the name are consulted and the file is not read. A
    // missing file still fails here, but an unreadable or damaged one fails at the first call that
    // needs its bytes.
    if (flags & kDontUseValidateToFindGraphicsImporter) {
        FInfo info{};
        // The result is ignored on purpose of the fallback: with fdType still zero, CodecForName
        // goes on to the extension.
        FSpGetFInfo(file, &info);
        OSType codec = CodecForName(path, info.fdType);
        if (!codec)
            return noGraphicsImporterErr;
        if ((err = OpenImporter(codec, importer)))
            return err;
        Of(*importer)->path = path;
        return noErr;
    }
    std::vector<UInt8> data;
    if ((err = ReadWhole(path, &data)))
        return err;
    // Here the contents decide, not the name: a PNG called "a.jpg" opens as PNG, whereas the quick
    // path above would take it for a JPEG if its file type were unknown.
    OSType codec = imagedecode::SniffCodec(data.data(), data.size());
    if (!codec)
        return noGraphicsImporterErr;
    if ((err = OpenImporter(codec, importer)))
        return err;
    // The bytes read for sniffing are handed over, so Loaded does not read the file a second time.
    Of(*importer)->data = std::move(data);
    Of(*importer)->loaded = true;
    Of(*importer)->path = path;
    return noErr;
}

OSErr GetGraphicsImporterForFile(const FSSpec* file, GraphicsImportComponent* importer) {
    return GetGraphicsImporterForFileWithFlags(file, importer, 0);
}

OSErr GetGraphicsImporterForDataRef(Handle dataRef, OSType dataRefType,
                                    GraphicsImportComponent* importer) {
    if (!importer)
        return paramErr;
    *importer = nullptr;
    // An 'hndl' reference is a handle whose block holds another handle, the one with the image
    // bytes, so the block must be at least one Handle long.
    if (dataRefType != 'hndl' || !dataRef || GetHandleSize(dataRef) < Size(sizeof(Handle)))
        return paramErr;
    Handle bytes;
    std::memcpy(&bytes, *dataRef, sizeof bytes);
    if (!bytes)
        return paramErr;
    const UInt8* p = reinterpret_cast<const UInt8*>(*bytes);
    size_t n = size_t(GetHandleSize(bytes));
    OSType codec = imagedecode::SniffCodec(p, n);
    if (!codec)
        return noGraphicsImporterErr;
    if (OSErr err = OpenImporter(codec, importer))
        return err;
    // The importer keeps its own copy, so the caller's handle is not needed afterwards. Setting
    // loaded matters because path is empty and there is no file to read.
    Of(*importer)->data.assign(p, p + n);
    Of(*importer)->loaded = true;
    return noErr;
}

ComponentResult GraphicsImportGetNaturalBounds(GraphicsImportComponent ci, Rect* bounds) {
    OSErr err;
    Importer* imp = Loaded(ci, &err);
    if (!imp || !bounds)
        return imp ? paramErr : err;
    // Pictures too large to decode still tell their size, so that callers refuse them as
    // too large rather than mistaking them for broken or tiny ones.
    imagedecode::Size2 s;
    // StoredSize has no upper limit, unlike PictureSize. A picture 40000 wide and 30000 high gives
    // right 32767 and bottom 30000; without the clamp 40000 would wrap to -25536 as an SInt16.
    if ((err = imagedecode::StoredSize(imp->codec, imp->data.data(), imp->data.size(), nullptr, &s)))
        return err;
    *bounds = Rect{0, 0, SInt16(std::min(s.height, 32767)), SInt16(std::min(s.width, 32767))};
    return noErr;
}

// Describes the stored picture, ignoring matrix and clip. On success the caller owns the new
// handle; on failure it is left null.
ComponentResult GraphicsImportGetImageDescription(GraphicsImportComponent ci,
                                                  ImageDescriptionHandle* description) {
    if (!description)
        return paramErr;
    *description = nullptr;
    Rect r;
    if (OSErr err = GraphicsImportGetNaturalBounds(ci, &r))
        return err;
    // Needs no null check, as the bounds call above fails for a missing importer and has already
    // loaded the bytes.
    Importer* imp = Of(ci);
    Handle h = NewHandleClear(sizeof(ImageDescription));
    if (!h)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = sizeof(ImageDescription);
    d->cType = imp->codec;
    d->vendor = 'appl';
    d->spatialQuality = codecNormalQuality;
    d->width = r.right;
    d->height = r.bottom;
    // 16.16 fixed point: 0x0048 is 72, so this says 72 dpi whatever resolution the file itself
    // states.
    d->hRes = d->vRes = 0x00480000;
    d->dataSize = SInt32(std::min<size_t>(imp->data.size(), 0x7FFFFFFF));
    d->frameCount = 1;
    d->depth = imp->codec == kJPEGCodecType ? 24 : 32;
    d->clutID = -1;
    *description = reinterpret_cast<ImageDescriptionHandle>(h);
    return noErr;
}

ComponentResult GraphicsImportSetQuality(GraphicsImportComponent ci, CodecQ quality) {
    Importer* imp = Of(ci);
    if (!imp)
        return paramErr;
    imp->quality = quality;
    return noErr;
}

// A null matrix resets to identity, which also makes the direct JPEG path in GraphicsImportDraw
// possible again.
ComponentResult GraphicsImportSetMatrix(GraphicsImportComponent ci, const MatrixRecord* matrix) {
    Importer* imp = Of(ci);
    if (!imp)
        return paramErr;
    if (matrix)
        imp->matrix = *matrix;
    else
        SetIdentityMatrix(&imp->matrix);
    return noErr;
}

ComponentResult GraphicsImportGetMatrix(GraphicsImportComponent ci, MatrixRecord* matrix) {
    Importer* imp = Of(ci);
    if (!imp || !matrix)
        return paramErr;
    *matrix = imp->matrix;
    return noErr;
}

// Replaces the whole matrix with one that maps the natural bounds onto the given rectangle: for a
// 200 by 100 picture and a 100 by 50 target, a scale of one half. The matrix is built in a local
// first, so a failure keeps the old one.
ComponentResult GraphicsImportSetBoundsRect(GraphicsImportComponent ci, const Rect* bounds) {
    Rect natural;
    if (!bounds)
        return paramErr;
    if (OSErr err = GraphicsImportGetNaturalBounds(ci, &natural))
        return err;
    MatrixRecord m;
    if (!RectMatrix(&m, &natural, bounds))
        return paramErr;
    Of(ci)->matrix = m;
    return noErr;
}

// Maps the natural bounds through the current matrix, so after GraphicsImportSetBoundsRect it
// leads back to the rectangle set there.
ComponentResult GraphicsImportGetBoundsRect(GraphicsImportComponent ci, Rect* bounds) {
    Rect natural;
    if (!bounds)
        return paramErr;
    if (OSErr err = GraphicsImportGetNaturalBounds(ci, &natural))
        return err;
    *bounds = qd::MapRect(qd::FromMatrix(Of(ci)->matrix), natural.left, natural.top,
                                 natural.right, natural.bottom);
    return noErr;
}

ComponentResult GraphicsImportSetClip(GraphicsImportComponent ci, RgnHandle clip) {
    Importer* imp = Of(ci);
    if (!imp)
        return paramErr;
    imp->clipped = clip != nullptr;
    // The region is turned into rectangles now, so later changes to the caller's region do not
    // affect the draw.
    imp->clip = qd::RegionRects(clip);
    return noErr;
}

// The port is not touched until the draw and must still exist then. The device argument is
// ignored.
ComponentResult GraphicsImportSetGWorld(GraphicsImportComponent ci, CGrafPtr port, GDHandle) {
    Importer* imp = Of(ci);
    if (!imp)
        return paramErr;
    imp->port = port;
    return noErr;
}

// A JPEG drawn at its own size, unclipped, into a 32-bit port that holds it whole is decoded
// straight into the port's rows: the same pixels as decoding first and copying, without a
// picture-sized buffer and a pass over it (a camera still is tens of megabytes). False when
// the draw is not of that kind.
static bool DrawStraightIntoPort(Importer* imp, CGrafPtr port, OSErr* err) {
    // A picture already decoded is cheaper to copy than to decode again. Other codecs may carry
    // alpha, which has to be blended rather than written over the port.
    if (imp->decoded || imp->codec != kJPEGCodecType || imp->clipped)
        return false;
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    // Compares bit for bit; any difference simply sends the draw down the general path.
    if (std::memcmp(&imp->matrix, &identity, sizeof identity) != 0)
        return false;
    const PixMap& pm = port->pixMap;
    std::vector<Rect> portClip;
    if (!pm.baseAddr || pm.pixelSize != 32 || (pm.rowBytes & 3) || qd::PortClip(port, &portClip))
        return false;
    imagedecode::Size2 size;
    // The error is dropped here because Decode makes the same size check on the general path and
    // reports it there.
    if (imagedecode::PictureSize(imp->codec, imp->data.data(), imp->data.size(), nullptr, &size) != noErr)
        return false;
    if (pm.bounds.left > 0 || pm.bounds.top > 0 || pm.bounds.right < size.width || pm.bounds.bottom < size.height)
        return false;
    // baseAddr is the pixel at the top left of bounds, while the picture starts at port coordinate
    // (0,0). With bounds.left -10, bounds.top -5 and rowBytes 400 the offset is 5 * 400 + 10 * 4 =
    // 2040 bytes.
    UInt8* origin = reinterpret_cast<UInt8*>(pm.baseAddr) + long(-pm.bounds.top) * pm.rowBytes +
                    long(-pm.bounds.left) * 4;
    bool hasAlpha = false;
    *err = imagedecode::DecodeInto(imp->codec, imp->data.data(), imp->data.size(), nullptr, origin, pm.rowBytes,
                                   size.width, size.height, &hasAlpha);
    // True means the draw was attempted, even if decoding failed; the caller must then return err
    // instead of drawing again. The importer's picture stays undecoded.
    return true;
}

// Tries the direct JPEG route first, then falls back on decoding into the importer's picture and
// compositing it with matrix, clips and quality.
ComponentResult GraphicsImportDraw(GraphicsImportComponent ci) {
    OSErr err;
    Importer* loaded = Loaded(ci, &err);
    if (!loaded)
        return err;
    CGrafPtr port = loaded->port;
    if (!port)
        GetGWorld(&port, nullptr);
    if (!port)
        return paramErr;
    if (DrawStraightIntoPort(loaded, port, &err))
        return err;
    Importer* imp = Decoded(ci, &err);
    if (!imp)
        return err;
    const imagedecode::Picture& pic = imp->picture;
    qd::Placement p;
    p.toPort = qd::FromMatrix(imp->matrix);
    std::vector<Rect> portClip;
    bool portClipped = qd::PortClip(port, &portClip);
    p.clipped = imp->clipped || portClipped;
    // With both clips present only their overlap may be drawn; with one, that one applies; with
    // neither, p.clipped is false and the empty list has no effect.
    if (imp->clipped && portClipped)
        p.clip = qd::IntersectRects(imp->clip, portClip);
    else
        p.clip = imp->clipped ? imp->clip : portClip;
    p.mode = pic.hasAlpha ? qd::kStraightAlphaMode : qd::kCopyMode;
    p.highQuality = imp->quality >= codecHighQuality;
    // Points into the importer's own picture, whose rows are packed at four bytes per pixel
    // without padding.
    qd::Source src{pic.pixels.data(), long(pic.width) * 4, pic.width, pic.height,
                          pic.hasAlpha};
    return qd::Draw(port->pixMap, src, p);
}

// A picture without a profile is not an error: the result is noErr with a null handle, so callers
// must check both. A handle returned here belongs to the caller.
ComponentResult GraphicsImportGetColorSyncProfile(GraphicsImportComponent ci, Handle* profile) {
    OSErr err;
    Importer* imp = Loaded(ci, &err);
    if (!imp || !profile)
        return imp ? paramErr : err;
    *profile = nullptr;
    std::vector<UInt8> bytes = imp->codec == kJPEGCodecType  ? codecs::JPEGProfile(imp->data)
                               : imp->codec == kPNGCodecType ? codecs::PNGProfile(imp->data)
                                                             : codecs::TIFFProfile(imp->data);
    if (bytes.empty())
        return noErr;
    return PtrToHand(bytes.data(), profile, long(bytes.size()));
}

// Hands over the whole decoded picture at its stored size; matrix, clip and quality are not
// applied.
ComponentResult GraphicsImportCreateCGImage(GraphicsImportComponent ci, CGImageRef* image, UInt32) {
    if (!image)
        return paramErr;
    *image = nullptr;
    OSErr err;
    Importer* imp = Decoded(ci, &err);
    if (!imp)
        return err;
    const imagedecode::Picture& pic = imp->picture;
    *image = qd::cgimage::FromARGB(pic.pixels.data(), long(pic.width) * 4, pic.width, pic.height,
                               pic.hasAlpha);
    return *image ? noErr : memFullErr;
}

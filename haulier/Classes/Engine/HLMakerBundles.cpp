/*
 * Loads up to three plug-in bundles from an owner bundle's resources, binds their C entry points
 * by name, and runs image-file operations through those pointers. load has to come first, since
 * the operations test the pointers they need and fail while one is null. An operation makes a
 * stream on a file, hands it to a bound function and disposes of it before returning. The two
 * property getters share readPropertyBlock, which copies one parser output into a vector, and
 * FindRecord, which walks it. The path helpers exist because rotateJPEG takes an HFS path while
 * copyRotateFile works on POSIX ones.
 */
#include "haulier/Classes/Engine/HLMakerBundles.h"

#include "appkit/NSFileManager.h"
#include "files/FileBridge.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The slot is written on failure too, so a name that is not found leaves null there and the later
// null tests can rely on it. T comes from the slot's type; nothing checks that the symbol really
// has that signature.
template <class T>
bool Bind(CFBundleRef bundle, const char* name, T* slot) {
    CFStringRef cf = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    *slot = cf ? reinterpret_cast<T>(CFBundleGetFunctionPointerForName(bundle, cf)) : nullptr;
    if (cf)
        CFRelease(cf);
    return *slot != nullptr;
}

// The resource name.bundle of owner, or null.
CFURLRef ResourceBundleURL(CFBundleRef owner, const char* name) {
    CFStringRef cf = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // The copied URL belongs to the caller, who has to release it.
    CFURLRef url = cf ? CFBundleCopyResourceURL(owner, cf, CFSTR("bundle"), nullptr) : nullptr;
    if (cf)
        CFRelease(cf);
    return url;
}

// An empty string is the one failure answer: for null or empty input, for text that makes no URL,
// and for a result that does not fit the buffer.
std::string PosixOfHFS(const char* hfs) {
    if (!hfs || !*hfs)
        return {};
    CFStringRef text = CFStringCreateWithCString(nullptr, hfs, kCFStringEncodingUTF8);
    CFURLRef url = text ? CFURLCreateWithFileSystemPath(nullptr, text, kCFURLHFSPathStyle, false) : nullptr;
    char buffer[4096];
    bool ok = url && CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer);
    if (url)
        CFRelease(url);
    if (text)
        CFRelease(text);
    return ok ? std::string(buffer) : std::string();
}

std::string HFSOfPosix(const std::string& posix, bool folder) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(posix.data()),
                                                           CFIndex(posix.size()), folder);
    CFStringRef hfs = url ? CFURLCopyFileSystemPath(url, kCFURLHFSPathStyle) : nullptr;
    std::string out;
    if (hfs) {
        // The worst case for the encoding, plus one byte for the terminator, which that maximum
        // leaves out.
        CFIndex length = CFStringGetMaximumSizeForEncoding(CFStringGetLength(hfs), kCFStringEncodingUTF8) + 1;
        std::vector<char> bytes(size_t(length), 0);
        if (CFStringGetCString(hfs, bytes.data(), length, kCFStringEncodingUTF8))
            out = bytes.data();
        CFRelease(hfs);
    }
    if (url)
        CFRelease(url);
    // The final colon marks a folder in an HFS path; it is added only when the conversion did not
    // already give one.
    if (folder && !out.empty() && out.back() != ':')
        out += ':';
    return out;
}

// The first record with the tag in a property block: its payload, or null. The walk stops at
// a tag 0 and at a record that does not fit in what is left.
const UInt8* FindRecord(const std::vector<UInt8>& block, UInt16 tag, UInt32* size) {
    size_t at = 0;
    // A record is a 2-byte tag, a 4-byte length and the payload, with no padding. In a 12-byte
    // block holding tag 7 with length 4, the payload starts at 6 and the next record would start
    // at 10, where 2 bytes remain and the walk ends. at never passes the block's size, so the
    // subtraction cannot wrap.
    while (block.size() - at >= 6) {
        UInt16 t = 0;
        UInt32 n = 0;
        // Copied rather than read through a cast pointer, because an odd payload length leaves the
        // next record unaligned.
        std::memcpy(&t, block.data() + at, 2);
        std::memcpy(&n, block.data() + at + 2, 4);
        if (t == kHLTagEnd || n > block.size() - at - 6)
            return nullptr;
        if (t == tag) {
            *size = n;
            // The pointer leads into the block itself, so it is good only while the vector lives
            // unchanged.
            return block.data() + at + 6;
        }
        at += 6 + size_t(n);
    }
    return nullptr;
}

} // namespace

HLBundleLoad HLMakerBundles::LoadPrivateBundle(CFURLRef url, CFBundleRef* bundle) {
    *bundle = nullptr;
    CFBundleRef b = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (!b)
        return HLBundleLoad::NotCreated;
    if (!CFBundleLoadExecutable(b)) {
        CFRelease(b);
        return HLBundleLoad::NotLoaded;
    }
    *bundle = b;
    // The created reference passes to the caller. load keeps it unreleased, and pointers bound
    // from the bundle are usable only while its code stays loaded.
    return HLBundleLoad::Loaded;
}

bool HLMakerBundles::getqmStrmFunctionPtr(CFBundleRef bundle) {
    // The chain stops at the first missing name, so some pointers may be set while fStreamBound is
    // false. Code that relies on the flag has all twelve; rotateJPEG and getJPEGFormQXM test just
    // the pointers they call.
    fStreamBound = bundle && Bind(bundle, "qmStrmCreateFileStream", &mpStrmCreateFileStream) &&
                   Bind(bundle, "qmStrmDisposeFileStream", &mpStrmDisposeFileStream) &&
                   Bind(bundle, "qmStrmCreateBuffStreamEx", &mpStrmCreateBuffStreamEx) &&
                   Bind(bundle, "qmStrmDisposeBuffStream", &mpStrmDisposeBuffStream) &&
                   Bind(bundle, "qmStrmGetLength", &mpStrmGetLength) && Bind(bundle, "qmStrmOpen", &mpStrmOpen) &&
                   Bind(bundle, "qmStrmClose", &mpStrmClose) && Bind(bundle, "qmStrmRead", &mpStrmRead) &&
                   Bind(bundle, "qmStrmWrite", &mpStrmWrite) && Bind(bundle, "qmStrmSeek", &mpStrmSeek) &&
                   Bind(bundle, "qmStrmGetBufferPtr", &mpStrmGetBufferPtr) &&
                   Bind(bundle, "qmStrmGetBuffStreamSize", &mpStrmGetBuffStreamSize);
    return fStreamBound;
}

HLBundleLoad HLMakerBundles::load(CFBundleRef owner) {
    CFBundleRef bundle = nullptr;
    CFURLRef url = owner ? ResourceBundleURL(owner, "qmStream") : nullptr;
    // A null url, from a null owner or a missing resource, comes back as NotCreated.
    HLBundleLoad r = LoadPrivateBundle(url, &bundle);
    if (url)
        CFRelease(url);
    if (r != HLBundleLoad::Loaded)
        return r;
    if (!getqmStrmFunctionPtr(bundle))
        return HLBundleLoad::Unbound;

    // The two optional bundles: absent is no failure.
    if (CFURLRef dvlp = ResourceBundleURL(owner, "qmcDvlp")) {
        r = LoadPrivateBundle(dvlp, &bundle);
        CFRelease(dvlp);
        if (r != HLBundleLoad::Loaded)
            return r;
        if (!Bind(bundle, "QMDevelopRotateJPEG", &mpRotateJPEG))
            return HLBundleLoad::Unbound;
    }
    if (CFURLRef parse = ResourceBundleURL(owner, "qmcParse")) {
        r = LoadPrivateBundle(parse, &bundle);
        CFRelease(parse);
        if (r != HLBundleLoad::Loaded)
            return r;
        bool any = Bind(bundle, "QMParseThumbnailFileStreamEx2", &mpThumbnailFileStreamEx2);
        // Bind stands before the || so that it runs even when an earlier name was found; the other
        // way round, the first success would leave the remaining slots unbound.
        any = Bind(bundle, "QMParseReplaceProperties2", &mpReplaceProperties2) || any;
        any = Bind(bundle, "qmParseGetJpegDataFromQmRAW", &mpGetJpegDataFromQmRAW) || any;
        if (!any)
            return HLBundleLoad::Unbound;
    }
    return HLBundleLoad::Loaded;
}

UInt32 HLMakerBundles::rotateJPEG(const char* hfsPath, UInt16 code) const {
    if (!mpStrmCreateFileStream || !mpStrmDisposeFileStream || !mpRotateJPEG)
        return UInt32(-1);
    // The maker's file streams name their file by its POSIX path on this system.
    std::string path = PosixOfHFS(hfsPath);
    qmStrmRef stream = path.empty() ? nullptr : mpStrmCreateFileStream(path.c_str(), 1, 1, 0);
    if (!stream)
        return UInt32(-1);  // nothing was turned: never reported as done
    // The same stream is input and output, which is what makes the turn happen in place.
    int32_t r = mpRotateJPEG(stream, code, stream);
    mpStrmDisposeFileStream(stream, 0);
    return UInt32(r);
}

// *out is set before the copy is tried and keeps the name on failure, so callers must go by the
// result.
char HLMakerBundles::copyRotateFile(const std::string& source, std::string* out, UInt16 code) const {
    size_t slash = source.rfind('/');
    size_t dot = source.rfind('.');
    // A dot counts only after the last slash. "/p/x.jpg" gives "/p/x_wall.jpg", while "/a.b/pic"
    // has its dot at 2 and its slash at 4, so it has no extension and gives "/a.b/pic_wall.".
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string stem = hasExt ? source.substr(0, dot) : source;
    std::string ext = hasExt ? source.substr(dot + 1) : std::string();
    *out = stem + "_wall." + ext;
    // The copy appears whole and only where nothing stands: a file already named so is never
    // the one turned.
    if (!NSFileManager::defaultManager()->copyPath(source, *out, nullptr))
        return 1;
    char hfs[256] = {};
    // A path too long for the buffer fails here before anything is turned, and the copy is then
    // removed like one whose rotation failed.
    if (convertFilePath(out->c_str(), hfs) == noErr && rotateJPEG(hfs, code) == 0)
        return 0;
    ::unlink(out->c_str());  // our own copy, unturned: the desktop picture takes the source
    return 1;
}

int HLMakerBundles::readPropertyBlock(const std::string& path, std::vector<UInt8>* block) const {
    block->clear();
    if (!fStreamBound || !mpThumbnailFileStreamEx2)
        return -1;
    qmStrmRef file = mpStrmCreateFileStream(path.c_str(), 1, 1, 0);
    if (!file)
        return -1;
    qmStrmRef nbpp = mpStrmCreateBuffStreamEx(512, 0, 0, "NBPP");
    qmStrmRef nbsp = mpStrmCreateBuffStreamEx(512, 0, 0, "NBSP");
    qmStrmRef thm = mpStrmCreateBuffStreamEx(10240, 0, 0, "THM");
    int32_t status = -1;
    // The parse call takes all three buffers, though only nbsp is read afterwards. If one could
    // not be made, status stays -1.
    if (nbpp && nbsp && thm) {
        status = mpThumbnailFileStreamEx2(file, 0, 0, 0, 0, 0, 0, 0, nbpp, nbsp, thm);
        if (status == 0) {
            mpStrmOpen(nbsp, 1, &status);
            if (status == 0) {
                UInt32 length = mpStrmGetLength(nbsp, &status);
                // Checked before the vector is sized, so a wrong 32-bit length cannot ask for
                // gigabytes of memory.
                if (status == 0 && length > kHLMaxPropertyBlock)
                    status = -1;  // no property block is this large: a damaged answer
                // A length of 0 is a success with an empty block; the getters then find no record
                // and leave their outputs as they were.
                if (status == 0 && length > 0) {
                    block->assign(length, 0);
                    UInt32 got = mpStrmRead(nbsp, block->data(), length, 0, &status);
                    if (status != 0 || got != length)
                        block->clear();
                }
                // Closing reports into its own variable, so that it cannot overwrite an earlier
                // read error; its failure counts only when everything before it went well.
                int32_t closed = 0;
                mpStrmClose(nbsp, &closed);
                if (status == 0)
                    status = closed;
            }
        }
    }
    if (nbsp)
        mpStrmDisposeBuffStream(nbsp, 0);
    if (nbpp)
        mpStrmDisposeBuffStream(nbpp, 0);
    if (thm)
        mpStrmDisposeBuffStream(thm, 0);
    mpStrmDisposeFileStream(file, 0);
    return status;
}

int HLMakerBundles::getRuntimeTypeProperty(const std::string& path, UInt16* degrees) const {
    std::vector<UInt8> block;
    int status = readPropertyBlock(path, &block);
    if (status != 0)
        return status;
    UInt32 size = 0;
    if (const UInt8* p = FindRecord(block, kHLTagRotation, &size); p && size >= 4) {
        UInt32 value = 0;
        std::memcpy(&value, p, 4);
        // Tested at full width before narrowing: 65626 would otherwise be cut to 90 and pass as a
        // quarter turn.
        if (value == 0 || value == 90 || value == 180 || value == 270)
            *degrees = UInt16(value);
    }
    return 0;
}

int HLMakerBundles::getRuntimeTypeProperty_ColorMatch(const std::string& path, UInt16* space) const {
    std::vector<UInt8> block;
    int status = readPropertyBlock(path, &block);
    if (status != 0)
        return status;
    UInt32 size = 0;
    // This record wins over a colour-space code in the same block, and its payload is not looked
    // at.
    if (FindRecord(block, kHLTagOwnColorSpace, &size)) {
        // An image that names its colour space its own way is shown as sRGB, never with the
        // code of the image before it.
        *space = 1;
    } else if (const UInt8* p = FindRecord(block, kHLTagColorSpace, &size); p && size >= 2) {
        std::memcpy(space, p, 2);
    }
    return 0;
}

int HLMakerBundles::getJPEGFormQXM(const std::string& path, std::vector<UInt8>* jpeg) const {
    jpeg->clear();
    if (!mpStrmCreateFileStream || !mpStrmDisposeFileStream || !mpStrmCreateBuffStreamEx ||
        !mpStrmDisposeBuffStream || !mpStrmGetBufferPtr || !mpStrmGetBuffStreamSize || !mpGetJpegDataFromQmRAW)
        return -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fnfErr;
    qmStrmRef out = mpStrmCreateBuffStreamEx(1024, 0, 0, nullptr);
    if (!out)
        return -1;
    qmStrmRef file = mpStrmCreateFileStream(path.c_str(), 1, 1, 0);
    int32_t status = -1;
    if (file) {
        // The call takes a 32-bit size, so larger files are capped; a plain cast would turn 5 GiB
        // into 1 GiB.
        UInt32 size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : UInt32(st.st_size);
        status = mpGetJpegDataFromQmRAW(file, size, out);
        if (status == 0) {
            UInt32 n = mpStrmGetBuffStreamSize(out);
            // The bytes belong to the buffer stream, so they are copied into the vector before the
            // stream is disposed of below.
            const auto* bytes = static_cast<const UInt8*>(mpStrmGetBufferPtr(out));
            if (n == 0 || n > kHLMaxRawPreview || !bytes)
                status = -1;
            else
                jpeg->assign(bytes, bytes + n);
        }
        mpStrmDisposeFileStream(file, 0);
    }
    mpStrmDisposeBuffStream(out, 0);
    return status;
}

OSErr HLMakerBundles::convertFilePath(const char* posixPath, char* buffer) {
    if (!posixPath || !buffer)
        return paramErr;
    FSRef ref;
    // Making the reference needs an existing item, so a missing one ends here with the toolbox's
    // error.
    if (OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(posixPath), &ref, nullptr))
        return OSErr(err);
    FSSpec spec;
    if (OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
        return err;
    short length = 0;
    Handle path = nullptr;
    if (OSErr err = fSpGetFullPath(&spec, &length, &path))
        return err;
    OSErr result = noErr;
    // At 255 the characters fill 0 to 254 and the terminator takes the last byte; 256 is refused.
    if (length > 255)
        result = bdNamErr;  // the caller's buffer holds 255 characters and the terminator
    else {
        std::memcpy(buffer, *path, size_t(length));
        buffer[length] = 0;
    }
    // fSpGetFullPath hands over ownership of the handle, so it is released on both branches.
    DisposeHandle(path);
    return result;
}

OSErr HLMakerBundles::fSpGetFullPath(const FSSpec* spec, short* fullPathLength, Handle* fullPath) {
    if (fullPathLength)
        *fullPathLength = 0;
    if (fullPath)
        *fullPath = nullptr;
    if (!spec || !fullPathLength || !fullPath)
        return paramErr;
    std::string posix;
    if (OSErr err = vardo::files::PathOfSpec(spec, &posix))
        return err;
    struct stat st {};
    bool folder = ::stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string hfs = HFSOfPosix(posix, folder);
    if (hfs.empty())
        return bdNamErr;
    // The length is returned as a short. Without this limit 40000 would become -25536 and slip
    // past convertFilePath's test for more than 255.
    if (hfs.size() > 32767)
        return bdNamErr;
    // The handle holds exactly the path's bytes with no terminator, so readers need the returned
    // length.
    Handle h = NewHandle(Size(hfs.size()));
    if (!h)
        return memFullErr;
    std::memcpy(*h, hfs.data(), hfs.size());
    *fullPath = h;
    *fullPathLength = short(hfs.size());
    return noErr;
}

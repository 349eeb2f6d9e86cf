// The maker's three image bundles (qmStream, qmcDvlp, qmcParse), loaded by name from the
// program's resources and bound by name, and the image-file routines built on them: the
// orientation and colour space an image's property block records, the JPEG preview inside a
// raw file, and the turned copy of a picture that becomes the desktop picture. The program's
// engine hooks answer their image routines with these. Only qmStream is required; without the
// other two the routines answer -1 and the transfer goes on without rotation, colour space or
// raw preview.
#pragma once

#include "corefoundation/CoreFoundation.h"
#include "files/Files.h"
#include "toolbox/MacTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The bundles' view of a stream: a handle their calls pass around.
typedef struct OpaqueQMStream* qmStrmRef;

extern "C" {
typedef qmStrmRef (*HLStrmCreateFileStream)(const char* path, int32_t, int32_t, int32_t);
typedef void (*HLStrmDisposeFileStream)(qmStrmRef, int32_t);
typedef qmStrmRef (*HLStrmCreateBuffStreamEx)(uint32_t initialSize, int32_t, int32_t, const char* tag);
typedef void (*HLStrmDisposeBuffStream)(qmStrmRef, int32_t leaveBytes);
typedef uint32_t (*HLStrmGetLength)(qmStrmRef, int32_t* err);
typedef void (*HLStrmOpen)(qmStrmRef, int32_t mode, int32_t* err);
typedef void (*HLStrmClose)(qmStrmRef, int32_t* err);
typedef uint32_t (*HLStrmRead)(qmStrmRef, void* buffer, uint32_t length, int32_t, int32_t* err);
typedef uint32_t (*HLStrmWrite)(qmStrmRef, const void* buffer, uint32_t length, int32_t, int32_t* err);
typedef void (*HLStrmSeek)(qmStrmRef, int32_t origin, int64_t offset, int32_t* err);
typedef void* (*HLStrmGetBufferPtr)(qmStrmRef);
typedef uint32_t (*HLStrmGetBuffStreamSize)(qmStrmRef);
typedef int32_t (*HLDevelopRotateJPEG)(qmStrmRef in, int32_t code, qmStrmRef out);
typedef int32_t (*HLParseThumbnailFileStreamEx2)(qmStrmRef file, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                 int32_t, qmStrmRef nbpp, qmStrmRef nbsp, qmStrmRef thm);
typedef int32_t (*HLParseReplaceProperties2)(qmStrmRef file, qmStrmRef properties);
typedef int32_t (*HLParseGetJpegDataFromQmRAW)(qmStrmRef raw, uint32_t size, qmStrmRef out);
}

// How loading a bundle went. NotCreated: there is no bundle at the place (the program shows
// its "Check!" / "Unload Bundle" panel); NotLoaded: its code could not be loaded; Unbound: a
// required entry point is missing.
enum class HLBundleLoad { Loaded, NotCreated, NotLoaded, Unbound };

// Property records of the "NBSP" block the parse bundle writes.
inline constexpr UInt16 kHLTagEnd = 0;
inline constexpr UInt16 kHLTagRotation = 7;
inline constexpr UInt16 kHLTagColorSpace = 0x105;
inline constexpr UInt16 kHLTagOwnColorSpace = 0x106;
// The largest property block read, and the largest raw preview taken.
inline constexpr UInt32 kHLMaxPropertyBlock = 1u << 20;
inline constexpr UInt32 kHLMaxRawPreview = 16u << 20;

class HLMakerBundles {
public:
    // Loads the bundle at url and its code: NotCreated when there is none, NotLoaded when its
    // code does not load. *bundle is the bundle, or null.
    static HLBundleLoad LoadPrivateBundle(CFURLRef url, CFBundleRef* bundle);

    // The start-up's steps for the maker's bundles, from the resources of owner (the program's
    // bundle): qmStream with its twelve entry points (required); qmcDvlp when present, with
    // QMDevelopRotateJPEG; qmcParse when present, failing only when none of its three binds.
    // The first failure is the result; the program's start-up stops on anything but Loaded.
    HLBundleLoad load(CFBundleRef owner);

    bool streamBound() const { return fStreamBound; }
    bool rotationBound() const { return mpRotateJPEG != nullptr; }
    bool parseBound() const { return mpThumbnailFileStreamEx2 != nullptr; }
    bool rawPreviewBound() const { return mpGetJpegDataFromQmRAW != nullptr; }

    // ---- the image-file routines ---------------------------------------------------------
    // Turns the JPEG at an HFS path in place by rotation code 1, 2, 3 (90, 180, 270 degrees
    // clockwise): the develop bundle's result; -1 when its calls are not bound or no stream
    // can be made on the file.
    UInt32 rotateJPEG(const char* hfsPath, UInt16 code) const;
    // The desktop picture's turned copy of source: "name_wall.ext" beside it ("name_wall."
    // without an extension), made only where nothing stands, then turned by code. 0 when the
    // copy was made and turned (*out names it); otherwise no copy is left behind.
    char copyRotateFile(const std::string& source, std::string* out, UInt16 code) const;
    // The orientation the image's property block records, in degrees (0, 90, 180, 270); 0
    // when the image was parsed and its block read (*degrees unchanged without the record),
    // -1 when the bundles are not bound, else the bundles' error.
    int getRuntimeTypeProperty(const std::string& path, UInt16* degrees) const;
    // The image's colour-space code: 2 Adobe RGB, 0xFF its own profile, 1 otherwise (also for a
    // block with the own-colour-space record 0x106). -1 when the bundles are not bound, else
    // the last stream call's status.
    int getRuntimeTypeProperty_ColorMatch(const std::string& path, UInt16* space) const;
    // The JPEG preview inside a raw file into *jpeg: the parse bundle's result, -1 when its
    // calls are not bound.
    int getJPEGFormQXM(const std::string& path, std::vector<UInt8>* jpeg) const;

    // The item's full HFS path (volume name first, ":" between names, a folder ending in ":")
    // into a 256-byte buffer; fnfErr for an item that is not there, bdNamErr for a path the
    // buffer cannot hold.
    static OSErr convertFilePath(const char* posixPath, char* buffer /* 256 bytes */);
    // The full HFS path of an FSSpec (whose leaf need not exist) in a new handle.
    static OSErr fSpGetFullPath(const FSSpec* spec, short* fullPathLength, Handle* fullPath);

    // Bound entry points (null when absent).
    HLStrmCreateFileStream mpStrmCreateFileStream = nullptr;
    HLStrmDisposeFileStream mpStrmDisposeFileStream = nullptr;
    HLStrmCreateBuffStreamEx mpStrmCreateBuffStreamEx = nullptr;
    HLStrmDisposeBuffStream mpStrmDisposeBuffStream = nullptr;
    HLStrmGetLength mpStrmGetLength = nullptr;
    HLStrmOpen mpStrmOpen = nullptr;
    HLStrmClose mpStrmClose = nullptr;
    HLStrmRead mpStrmRead = nullptr;
    HLStrmWrite mpStrmWrite = nullptr;
    HLStrmSeek mpStrmSeek = nullptr;
    HLStrmGetBufferPtr mpStrmGetBufferPtr = nullptr;
    HLStrmGetBuffStreamSize mpStrmGetBuffStreamSize = nullptr;
    HLDevelopRotateJPEG mpRotateJPEG = nullptr;
    HLParseThumbnailFileStreamEx2 mpThumbnailFileStreamEx2 = nullptr;
    HLParseReplaceProperties2 mpReplaceProperties2 = nullptr;
    HLParseGetJpegDataFromQmRAW mpGetJpegDataFromQmRAW = nullptr;

private:
    bool getqmStrmFunctionPtr(CFBundleRef bundle);
    // Parses the file and reads its "NBSP" block whole: the last stream call's status.
    int readPropertyBlock(const std::string& path, std::vector<UInt8>* block) const;

    bool fStreamBound = false;
};

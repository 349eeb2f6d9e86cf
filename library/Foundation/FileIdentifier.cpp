#include "library/Foundation/FileIdentifier.h"

#include "library/Foundation/FoundationException.h"

#include "corefoundation/CFURLFSRef.h"
#include "files/FileBridge.h"
#include "quicktime/Components.h"
#include "quicktime/MovieFileSpec.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr OSType kUnknownType = FOUR_CHAR_CODE("?\?\?\?");

const void* AsValue(OSType code) { return reinterpret_cast<const void*>(uintptr_t(code)); }

// The name extension of a file, or null.
CFStringRef CopyExtension(const FSRef* ref) {
    CFURLRef url = CFURLCreateFromFSRef(nullptr, ref);
    if (!url) return nullptr;
    CFStringRef ext = CFURLCopyPathExtension(url);
    CFRelease(url);
    return ext;
}

bool ExtensionIsOneOf(const FSRef* ref, std::initializer_list<const char*> names) {
    CFStringRef ext = CopyExtension(ref);
    if (!ext) return false;
    char buffer[16];
    bool ok = CFStringGetCString(ext, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(ext);
    if (!ok) return false;
    for (const char* n : names)
        if (strcasecmp(buffer, n) == 0) return true;
    return false;
}

} // namespace

FileIdentifier::FileIdentifier() = default;

FileIdentifier::~FileIdentifier() {
    for (CFMutableSetRef s : {fAudioFileTypes, fAudioFileExtensions, fExcludedFileTypes, fExcludedFileExtensions})
        if (s) CFRelease(s);
    for (NavObjectFilterUPP upp : {fAudioFileFilterUPP, fMovieFileFilterUPP, fImageOrMovieFileFilterUPP,
                                   fQuickTimeFileFilterUPP, fQuickTimeMovieFileFilterUPP})
        if (upp) DisposeNavObjectFilterUPP(upp);
}

void FileIdentifier::Init() {
    // The exclusions hold MPEG so that an MPEG sound importer never makes MPEG files count
    // as sound files.
    fExcludedFileTypes = CFSetCreateMutable(nullptr, 0, nullptr);
    fExcludedFileExtensions = CFSetCreateMutable(nullptr, 0, nullptr);
    if (fExcludedFileTypes) CFSetAddValue(fExcludedFileTypes, AsValue('MPEG'));
    if (fExcludedFileExtensions) CFSetAddValue(fExcludedFileExtensions, AsValue('MPG '));
    fAudioFileTypes = CFSetCreateMutable(nullptr, 0, nullptr);
    fAudioFileExtensions = CFSetCreateMutable(nullptr, 0, nullptr);
    MakeToIdentifySet(fAudioFileTypes, canMovieImportFiles, fExcludedFileTypes);
    MakeToIdentifySet(fAudioFileExtensions, canMovieImportFiles | movieImportSubTypeIsFileExtension,
                      fExcludedFileExtensions);
    auto make = [](NavObjectFilterUPP* upp, NavObjectFilterProcPtr proc) {
        *upp = NewNavObjectFilterUPP(proc);
        if (!*upp) throw FoundationException(memFullErr, nullptr);
    };
    make(&fAudioFileFilterUPP, AudioFileNavObjectFilterProc);
    make(&fMovieFileFilterUPP, MovieFileNavObjectFilterProc);
    make(&fImageOrMovieFileFilterUPP, ImageOrMovieFileNavObjectFilterProc);
    make(&fQuickTimeFileFilterUPP, QuickTimeFileNavObjectFilterProc);
    make(&fQuickTimeMovieFileFilterUPP, QuickTimeMovieFileNavObjectFilterProc);
}

void FileIdentifier::MakeToIdentifySet(CFMutableSetRef set, unsigned long flags, CFSetRef excluded) {
    if (!set) return;
    ComponentDescription look{'eat ', 0, 'soun', UInt32(flags), UInt32(flags)};
    for (Component c = FindNextComponent(nullptr, &look); c; c = FindNextComponent(c, &look)) {
        ComponentDescription info{};
        if (GetComponentInfo(c, &info, nullptr, nullptr, nullptr) != noErr) continue;
        if (excluded && CFSetContainsValue(excluded, AsValue(info.componentSubType))) continue;
        CFSetAddValue(set, AsValue(info.componentSubType));
    }
}

Boolean FileIdentifier::IsMovieFile(const FSRef* ref) {
    return ExtensionIsOneOf(ref, {"mov", "avi", "asf", "3gp", "dv", "mp4"});
}

bool IsRegularFile(const FSRef* ref) {
    std::string path;
    struct stat st;
    return vardo::files::PathOfRef(ref, &path) == noErr && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Boolean FileIdentifier::IsRawFile(const FSRef* ref) { return ExtensionIsOneOf(ref, {"QXM", "QX2"}); }

Boolean FileIdentifier::IsAudioFile(const FSRef* ref) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr) != noErr) return false;
    FInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    OSType type = finder.fdType, creator = finder.fdCreator;
    bool meaningful = type != 0 && type != kUnknownType &&
                      !(type == 'TEXT' && (creator == kUnknownType || creator == 'LMAN'));
    if (meaningful) return fAudioFileTypes && CFSetContainsValue(fAudioFileTypes, AsValue(type));
    CFStringRef ext = CopyExtension(ref);
    if (!ext) return false;
    char buffer[5];
    bool ok = CFStringGetCString(ext, buffer, sizeof buffer, kCFStringEncodingASCII);
    CFRelease(ext);
    if (!ok) return false;
    size_t n = std::strlen(buffer);
    for (size_t i = n; i < 4; ++i) buffer[i] = ' ';
    OSType code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | UInt8(std::toupper(UInt8(buffer[i])));
    return fAudioFileExtensions && CFSetContainsValue(fAudioFileExtensions, AsValue(code));
}

Boolean FileIdentifier::IsQuickTimeFile(const FSRef* ref) {
    FSSpec spec;
    if (FSGetCatalogInfo(ref, 0, nullptr, nullptr, &spec, nullptr) != noErr) return false;
    Boolean asMovie = false;
    if (CanQuickTimeOpenFile(&spec, 0, 0, nullptr, &asMovie, nullptr,
                             kQTAllowOpeningStillImagesAsMovies) != noErr)
        return false;
    return asMovie;
}

Boolean FileIdentifier::IsQuickTimeMovieFile(const FSRef* ref) { return IsMovieFile(ref) && IsQuickTimeFile(ref); }

Boolean FileIdentifier::IsImageOrMovieFile(const FSRef* ref) { return IsQuickTimeFile(ref) && !IsAudioFile(ref); }

CFStringRef CreateFullPathName(const FSRef* folder, CFStringRef name, CFURLPathStyle style) {
    CFURLRef base = CFURLCreateFromFSRef(nullptr, folder);
    if (!base) return nullptr;
    CFURLRef full = CFURLCreateCopyAppendingPathComponent(nullptr, base, name, false);
    CFRelease(base);
    if (!full) return nullptr;
    CFStringRef path = CFURLCopyFileSystemPath(full, style);
    CFRelease(full);
    return path;
}

long Maximum(long a, long b) { return a > b ? a : b; }
long Minimum(long a, long b) { return a < b ? a : b; }
bool IsEqual(double a, double b) { return std::fabs(a - b) < 0.001; }
bool IsEqual4(double a, double b) { return std::fabs(a - b) < 0.0001; }

/*
 * Finds a camera model's resource file, makes it the Resource Manager's current file and copies
 * typed values out of it. OpenDeviceInfo joins the SDK folder and the model name into a path; the
 * plain getters read whatever file is current, so they have to run between OpenDeviceInfo and
 * CloseDeviceInfo. The NSDKU_ readers keep that order through WithDeviceInfo and turn Mac errors
 * into SDK results. The folder set with NSDKU_SetVKSDKSpec is shared by the whole process and
 * affects later opens.
 */
#include "VKSDK_Source/VKDeviceInfoFile.h"

#include "VKSDK_Source/VKBundleResources.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKResources.h"

#include "files/Resources.h"
#include "ptp/SafeFileName.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "files/WorkFile.h"

#include <cctype>
#include <cstring>

namespace {

// Held inside the function, so the string is built on first use, even when the call comes from
// another file's static initialization.
std::string& SpecFolder() {
    static std::string folder;
    return folder;
}

UInt32 BigEndian32(const UInt8* p) { return endian::ReadBE32(p); }

// A resource of the current file as bytes: a copy, since the map's handle goes with the file.
OSErr ResourceBytes(ResType type, SInt16 id, Handle* copy) {
    *copy = nullptr;
    // Get1Resource searches the current file alone, so a resource of the same type and number in
    // another open file is not picked up instead.
    Handle resource = Get1Resource(type, id);
    if (!resource) {
        OSErr err = ResError();
        // A null handle can come with noErr; that case and resNotFound both become fnfErr, so a
        // missing resource is not taken for success.
        return err != noErr && err != resNotFound ? err : fnfErr;
    }
    Handle h = resource;
    // HandToHand replaces h with a new handle to the same bytes, leaving the resource's own handle
    // to the Resource Manager.
    OSErr err = HandToHand(&h);
    if (err == noErr)
        *copy = h;
    return err;
}

// Numbers read from a resource, from its word number `first` on.
OSErr ReadWords(ResType type, SInt16 id, UInt32* words, size_t count, size_t first = 0) {
    Handle h = nullptr;
    if (OSErr err = ResourceBytes(type, id, &h))
        return err;
    OSErr err = noErr;
    // Counted in whole words: 14 bytes hold 3, so a request for 4 gives mapReadErr and leaves
    // words untouched.
    if (size_t(GetHandleSize(h)) / 4 < first + count)
        err = mapReadErr;
    else
        for (size_t i = 0; i < count; ++i)
            words[i] = BigEndian32(reinterpret_cast<const UInt8*>(*h) + 4 * (first + i));
    DisposeHandle(h);
    return err;
}

// Runs read with the model's device-info file current, and closes it after.
template <class F>
vkResult WithDeviceInfo(const char* modelName, F read) {
    SInt16 refNum = -1, previous = 0;
    // A failed open returns before read runs, with no file to close.
    if (OSErr err = OpenDeviceInfo(modelName, &refNum, &previous))
        return MacErrorTovkError(err);
    vkResult r = read();
    CloseDeviceInfo(refNum, previous);
    return r;
}

} // namespace

OSErr GetDeviceInfoFile(const char* modelName, const std::string& sdkFolder, std::string* path) {
    if (!modelName || !path)
        return paramErr;
    path->clear();
    std::string model = modelName;
    static const char kMaker[] = "Vardo ";
    // The prefix is 6 characters with its space and is compared without regard to case: "VARDO
    // X10" leads to the file "X10", while "VardoX10" keeps its full name.
    bool maker = model.size() >= 6;
    for (size_t i = 0; maker && i < 6; ++i)
        maker = std::tolower(static_cast<unsigned char>(model[i])) == std::tolower(static_cast<unsigned char>(kMaker[i]));
    if (maker)
        model.erase(0, 6);
    std::string folder;
    if (!NSDKU_GetIndString(21001, 3, &folder))
        return fnfErr;
    // Folder and model name are joined one at a time, so each has to pass PathInFolder by itself.
    std::optional<std::string> dir = ptp::PathInFolder(sdkFolder, folder, vardo::files::IsReservedName);
    std::optional<std::string> file = dir ? ptp::PathInFolder(*dir, model, vardo::files::IsReservedName) : std::nullopt;
    if (!file)
        return fnfErr;
    *path = *file;
    return noErr;
}

OSErr GetVKSDKSpec(std::string* folder) {
    if (!folder)
        return paramErr;
    if (!SpecFolder().empty()) {
        *folder = SpecFolder();
        return noErr;
    }
    return NSDKU_ThisCodeFolder(folder) ? noErr : fnfErr;
}

void NSDKU_SetVKSDKSpec(const std::string& folder) { SpecFolder() = folder; }

OSErr OpenDeviceInfo(const char* modelName, SInt16* refNum, SInt16* previous) {
    if (!refNum || !previous)
        return paramErr;
    *refNum = -1;
    std::string sdk, path;
    if (OSErr err = GetVKSDKSpec(&sdk))
        return err;
    if (OSErr err = GetDeviceInfoFile(modelName, sdk, &path))
        return err;
    FSRef ref;
    if (OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr))
        return err;
    *previous = CurResFile();
    SInt16 opened = -1;
    if (OSErr err = FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &opened))
        return err;
    // Get1Resource depends on the current file, so the opened one is selected explicitly.
    UseResFile(opened);
    *refNum = opened;
    return noErr;
}

void CloseDeviceInfo(SInt16 refNum, SInt16 previous) {
    if (refNum != -1)
        CloseResFile(refNum);
    // This comes after CloseResFile, since closing the current file makes the Resource Manager
    // select another one.
    UseResFile(previous);
}

OSErr GetDeviceProp(SInt16 id, Handle* value) {
    if (!value)
        return paramErr;
    return ResourceBytes('DPRP', id, value);
}

OSErr GetRawDevelopFaculty(UInt32* faculty) {
    if (!faculty)
        return paramErr;
    return ReadWords('RWDF', 1, faculty, 1);
}

OSErr GetThumbnailValidRect(UInt32 rect[4]) {
    if (!rect)
        return paramErr;
    return ReadWords('TMVR', 1, rect, 4);
}

OSErr GetImageSizeSpec(Handle* spec) {
    if (!spec)
        return paramErr;
    return ResourceBytes('ISSP', 1, spec);
}

OSErr GetAverageFileSize(SInt16 sizeID, UInt32 index, UInt32* size) {
    if (!size)
        return paramErr;
    // The index becomes the first word to read: index 2 takes bytes 8 to 11, and an index past the
    // end gives mapReadErr.
    return ReadWords('GAFS', sizeID, size, 1, index);
}

vkResult NSDKU_GetLocalProperty(const char* modelName, SInt16 id, UInt32* size, void* buffer) {
    if (!size)
        return kVKErrInvalidArgument;
    return WithDeviceInfo(modelName, [&]() -> vkResult {
        Handle h = nullptr;
        if (OSErr err = GetDeviceProp(id, &h))
            return MacErrorTovkError(err);
        UInt32 length = UInt32(GetHandleSize(h));
        // The room is saved before *size is overwritten. With room for 16 bytes and a resource of
        // 20, *size becomes 20 and the buffer is left alone.
        UInt32 room = *size;
        *size = length;
        vkResult r = 0;
        if (buffer && length > room)
            r = kVKErrInvalidArgument;
        else if (buffer)
            std::memcpy(buffer, *h, length);
        DisposeHandle(h);
        return r;
    });
}

vkResult NSDKU_GetRawDevelopFacultyFromRes(const char* modelName, UInt32* faculty) {
    if (!faculty)
        return kVKErrInvalidArgument;
    return WithDeviceInfo(modelName, [&] { return MacErrorTovkError(GetRawDevelopFaculty(faculty)); });
}

vkResult NSDKU_GetThumbnailValidRectFromRes(const char* modelName, UInt32 rect[4]) {
    if (!rect)
        return kVKErrInvalidArgument;
    return WithDeviceInfo(modelName, [&] { return MacErrorTovkError(GetThumbnailValidRect(rect)); });
}

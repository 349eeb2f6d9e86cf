/*
 * Answers whether an item is marked for printing, slide show or transfer by asking the camera for
 * its mark files. The three exported calls differ only in the string-list items they pass to
 * IsMarked, which checks the arguments, locks the source, opens the resource map and starts the
 * search. The search reaches the camera through the callbacks of a MarkFileAccess, so each
 * question is sent only when the search needs it. Those callbacks hold a bare session pointer and
 * must not be used after the session is gone.
 */
#include "VKSDK_Source/VKMarked.h"

#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKResources.h"
#include "VKSDK_Source/VKTransfers.h"

#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

constexpr UInt16 kFormatDPOF = 0x3006;
constexpr UInt32 kPathRoom = 512;

// Holds the source handle locked for a scope. It puts back the state it found instead of
// unlocking, so a source the caller had already locked stays locked.
class SourceLock {
public:
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    PTPSession* Session() const {
        auto* rec = reinterpret_cast<VKSourceRecord*>(*fSource);
        return rec->session ? rec->session : &gPTPBlock;
    }

private:
    vkHSource fSource;
    SInt8 fState;
};

// Ties the open resource map to a scope, so it is closed on every way out, exceptions included.
class ResourceMap {
public:
    ResourceMap() : fErr(OpenVKSDKRes()) {}
    ~ResourceMap() { CloseVKSDKRes(); }
    OSErr Error() const { return fErr; }

private:
    OSErr fErr;
};

vkResult PathOf(PTPSession* s, UInt32 storageID, UInt32 handle, std::string* path) {
    // Zero-filled, so the path comes out empty if the call writes nothing; callers must go by the
    // result, as the text is copied on failure too.
    char text[kPathRoom] = {};
    vkResult r = CreateDCIMFullPathFromHandle(s, storageID, handle, text, sizeof text);
    *path = text;
    return r;
}

// Strings, vectors and callbacks may throw, and nothing may escape through the exported calls, so
// any exception becomes kVKErrMemoryFull.
vkResult IsMarked(vkHandle item, std::initializer_list<short> listItems, UInt16* flag) {
    try {
        vkResult check = NSDKU_IsValidvkHandle(item, kVKMagicObject);
        if (check)
            return check;
        if (!flag)
            return kVKErrInvalidArgument;
        *flag = 0;
        auto* obj = static_cast<const vkObjectRecord*>(item);
        // Every kind of bad source is reported with this one code; the validator's own code is
        // dropped.
        if (NSDKU_IsValidvkHSource(obj->source))
            return kVKErrNullHandle;
        // Destruction runs backwards: the map is closed first, then the source gets its state
        // back.
        SourceLock lock(obj->source);
        ResourceMap map;
        if (map.Error() != noErr)
            return MacErrorTovkError(map.Error());
        return IsMarkedInListedFiles(NSDKU_MarkFileAccessOf(lock.Session(), obj), listItems, flag);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

} // namespace

MarkFileAccess NSDKU_MarkFileAccessOf(PTPSession* s, const vkObjectRecord* item) {
    MarkFileAccess access;
    // Copied out of the item, as are the two handles further down, so the callbacks never touch
    // the record later.
    UInt32 storageID = item->storageID;
    access.listMarkObjects = [s, storageID](std::vector<std::pair<UInt32, std::string>>* objects) -> vkResult {
        ObjectHandleArray handles{};
        vkResult r = GetObjectHandles_Operation(s, storageID, kFormatDPOF, 0, &handles);
        if (r)
            return r;
        // The handles move to a vector and the array is freed before the loop, so the early return
        // inside it has nothing left to release.
        std::vector<UInt32> list(handles.handles, handles.handles + handles.count);
        DeleteObjectHandles(&handles);
        for (UInt32 h : list) {
            PTPObjectInfoIn info{};
            r = GetObjectInfo_Operation(s, h, &info);
            if (r)
                return r;
            // The length is bounded by the array, since a name that fills it may have no
            // terminating zero.
            objects->emplace_back(h, std::string(info.Filename, strnlen(info.Filename, sizeof info.Filename)));
        }
        return 0;
    };
    access.readFirstBlock = [s](UInt32 handle, std::vector<UInt8>* bytes) -> vkResult {
        bytes->clear();
        UInt32 size = 0, start = 0;
        vkResult r = GetPartialObjectInfo_Operation(s, handle, 0, &size, &start);
        if (r || size == 0)
            return r;
        // One block is all that is looked at, however large the camera says the file is.
        bytes->resize(std::min(size, s->downloadBlockSize));
        UInt32 offset = start, got = 0;
        r = GetPartialObjectEx_Operation(s, handle, &offset, size, size, bytes->data(), &got, start);
        if (r) {
            // Emptied so that the zero-filled buffer is not taken for file content.
            bytes->clear();
            return r;
        }
        bytes->resize(got);
        // The camera keeps a read it was told is not the whole open until it hears the end.
        if (got < size)
            GetPartialObjectExCancel_Operation(s, handle, offset);
        return 0;
    };
    UInt32 main = item->mainHandle, second = item->secondHandle;
    // Copies of a std::function share these two objects, so the paths are built once even when a
    // slide-show question goes through three files.
    auto known = std::make_shared<std::pair<std::string, std::string>>();
    auto asked = std::make_shared<bool>(false);
    access.itemPaths = [s, storageID, main, second, known, asked](std::string* mainPath,
                           std::string* secondPath) -> vkResult {
        // The flag is set only after both paths succeed, so a failed attempt is repeated on the
        // next call. A second handle of 0 leaves the second path empty.
        if (!*asked) {
            vkResult r = PathOf(s, storageID, main, &known->first);
            if (r)
                return r;
            if (second) {
                r = PathOf(s, storageID, second, &known->second);
                if (r)
                    return r;
            }
            *asked = true;
        }
        *mainPath = known->first;
        *secondPath = known->second;
        return 0;
    };
    return access;
}

VK_EXPORT vkResult VKIsPrintMarked(vkHandle item, UInt16* flag) { return IsMarked(item, {kMarkListPrint}, flag); }

VK_EXPORT vkResult VKIsSlideMarked(vkHandle item, UInt16* flag) {
    return IsMarked(item, {kMarkListSlide1, kMarkListSlide2, kMarkListSlide3}, flag);
}

VK_EXPORT vkResult VKIsTransferMarked(vkHandle item, UInt16* flag) {
    return IsMarked(item, {kMarkListTransfer}, flag);
}

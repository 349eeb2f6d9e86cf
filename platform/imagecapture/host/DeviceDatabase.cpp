/*
 * Looks up a camera model by trying a folder's property lists one after another, parsing each
 * afresh on every call, since nothing is cached. The first match ends the search and passes to the
 * caller, who must release it.
 */
#include "imagecapture/host/DeviceDatabase.h"

#include "corefoundation/CFData.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFString.h"
#include "files/FileBridge.h"

#include <cstdio>
#include <dirent.h>
#include <vector>

namespace vardo::imagecapture {

namespace {

constexpr size_t kMaxModelFileBytes = size_t(1) << 20;

// The file's dictionary when it names `model` (a dictionary without a name names "").
CFDictionaryRef ModelDictionary(const std::string& path, CFStringRef model)
{
    std::vector<UInt8> bytes;
    // A file that cannot be read costs only itself: the null result lets the caller's loop go on
    // to the next entry.
    if (OSErr err = vardo::files::ReadRegularFile(path, kMaxModelFileBytes, &bytes)) {
        std::fprintf(stderr, "device database: %s not read (%d)\n", path.c_str(), int(err));
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef plist = data ? CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr) : nullptr;
    if (data)
        CFRelease(data);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFTypeRef name = CFDictionaryGetValue(CFDictionaryRef(plist), CFSTR("modelName"));
        const bool named = name && CFGetTypeID(name) == CFStringGetTypeID();
        // A "modelName" that is not a string counts as no name, so such a dictionary matches only
        // an empty `model`.
        if (named ? CFEqual(name, model) : CFStringGetLength(model) == 0)
            return CFDictionaryRef(plist);
    }
    if (plist)
        CFRelease(plist);
    return nullptr;
}

} // namespace

CFDictionaryRef CopyModelDictionary(const std::string& folder, const std::string& model)
{
    // Null when `model` is not valid UTF-8; the search then ends before the folder is opened.
    CFStringRef wanted = CFStringCreateWithCString(nullptr, model.c_str(), kCFStringEncodingUTF8);
    DIR* dir = !wanted || folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir) {
        if (wanted)
            CFRelease(wanted);
        return nullptr;
    }
    CFDictionaryRef found = nullptr;
    // readdir gives no set order, so when two files name the same model, either may be found.
    while (!found) {
        dirent* e = readdir(dir);
        if (!e)
            break;
        const std::string file = e->d_name;
        // At least one character must precede the suffix: "a.plist" (7) is compared from index 1,
        // while ".plist" (6) is skipped. The length test comes first because size() - 6 would wrap
        // around for shorter names.
        if (file.size() < 7 || file.compare(file.size() - 6, 6, ".plist") != 0)
            continue;
        found = ModelDictionary(folder + "/" + file, wanted);
    }
    closedir(dir);
    CFRelease(wanted);
    return found;
}

} // namespace vardo::imagecapture

// 'PICT' resources carry PNG bytes. GetPicture decodes a resource into a picture once and
// hands out the same picture for it afterwards, as a loaded resource stays loaded; the
// pictures live as long as the process, so callers never dispose them.
#include "hitoolbox/Appearance.h"

#include "files/Resources.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <map>
#include <mutex>
#include <tuple>

namespace {

struct Key {
    SInt16 file;
    SInt16 id;
    Size size;
    bool operator<(const Key& o) const { return std::tie(file, id, size) < std::tie(o.file, o.id, o.size); }
};

std::mutex gLock;
std::map<Key, PicHandle>& Pictures() {
    static auto* pictures = new std::map<Key, PicHandle>;
    return *pictures;
}

} // namespace

PicHandle GetPicture(SInt16 pictureID) {
    Handle resource = GetResource('PICT', pictureID);
    if (!resource || !*resource)
        return nullptr;
    const Key key{HomeResFile(resource), pictureID, GetHandleSize(resource)};
    std::lock_guard<std::mutex> g(gLock);
    auto it = Pictures().find(key);
    if (it != Pictures().end())
        return it->second;
    PicHandle picture = VardoNewPictureFromPNG(reinterpret_cast<const UInt8*>(*resource), size_t(key.size));
    if (picture)
        Pictures().emplace(key, picture);
    return picture;
}

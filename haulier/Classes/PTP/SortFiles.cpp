#include "haulier/Classes/PTP/SortFiles.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

struct Names {
    std::string_view folder;
    std::string_view file;
    char number[4] = {};
};

Names NamesOf(const sortFileInfo& e) {
    std::string_view path(e.Path, strnlen(e.Path, sizeof e.Path));
    Names n;
    size_t last = path.rfind('/');
    n.file = last == std::string_view::npos ? path : path.substr(last + 1);
    if (last != std::string_view::npos && last > 0) {
        size_t before = path.rfind('/', last - 1);
        if (before != std::string_view::npos)
            n.folder = path.substr(before + 1, last - before - 1);
    }
    for (size_t i = 0; i < 4 && 4 + i < n.file.size(); ++i)
        n.number[i] = n.file[4 + i];
    return n;
}

bool IsSound(const Names& n) {
    size_t dot = n.file.rfind('.');
    return dot != std::string_view::npos && n.file.substr(dot) == ".WAV";
}

int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

void SortFiles::sortFileByPath(objectHandleAndPathList* list) {
    UInt32 count = std::min(list->count, kHaPMaxEntries);
    sortFileInfo* e = list->entry;
    for (UInt32 i = 0; i + 1 < count; ++i) {
        for (UInt32 k = count - 1; k > i; --k) {
            Names b = NamesOf(e[k - 1]);
            Names a = NamesOf(e[k]);
            int c = CompareBytes(b.folder, a.folder);
            if (c == 0)
                c = std::memcmp(b.number, a.number, 4);
            bool swap = c > 0 || (c == 0 && !IsSound(a));
            if (swap)
                std::swap(e[k - 1], e[k]);
        }
    }

    UInt32 i = 0;
    while (i < count) {
        Names n = NamesOf(e[i]);
        if (!IsSound(n)) {
            ++i;
            continue;
        }
        if (i > 0 && !n.file.starts_with("SDR")) {
            Names prev = NamesOf(e[i - 1]);
            if (prev.folder == n.folder && std::memcmp(prev.number, n.number, 4) == 0) {
                e[i - 1].ancillary = 1;
                e[i - 1].anciHandle[0] = e[i].ObjectHandle;
            }
        }
        std::memmove(&e[i], &e[i + 1], sizeof(sortFileInfo) * (count - i - 1));
        std::memset(&e[count - 1], 0, sizeof(sortFileInfo));
        --count;
    }
    list->count = count;
    list->count2 = count;
}

#include "riff/RIFF.h"

#include <algorithm>
#include <vector>

namespace riff {

bool Walk(const ReadAt& read, UInt64 begin, UInt64 end, const Visit& visit, int maxDepth) {
    struct Level {
        UInt64 next;  // where the walk goes on at this level
        UInt64 end;
    };
    std::vector<Level> levels{{begin, end}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next > level.end || level.end - level.next < 8) {
            levels.pop_back();
            continue;
        }
        UInt8 h[12];
        if (!read(level.next, h, 8))
            return false;
        Chunk c;
        c.id = endian::ReadBE32(h);
        c.size = endian::ReadLE32(h + 4);
        c.offset = level.next;
        c.body = c.offset + 8;
        c.complete = c.size <= level.end - c.body;
        c.end = c.complete ? c.body + c.size : level.end;
        c.depth = int(levels.size()) - 1;
        // The padded sibling position; past the level's end when the payload overran it.
        level.next = c.body + UInt64(c.size) + (c.size & 1);
        bool hasForm = false;
        if (c.IsList() && c.end - c.body >= 4) {
            if (!read(c.body, h + 8, 4))
                return false;
            c.listType = endian::ReadBE32(h + 8);
            c.body += 4;
            hasForm = true;
        }
        Step step = visit(c);
        if (step == Step::Stop)
            return true;
        if (step == Step::Enter && hasForm && c.depth < maxDepth)
            levels.push_back({c.body, c.end});
    }
    return true;
}

bool Walk(const UInt8* data, size_t size, const Visit& visit, int maxDepth) {
    auto read = [&](UInt64 at, void* out, size_t n) {
        if (at > size || size - at < n)
            return false;
        std::memcpy(out, data + at, n);
        return true;
    };
    return Walk(read, 0, size, visit, maxDepth);
}

} // namespace riff

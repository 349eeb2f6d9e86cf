/*
 * Turns a descriptor tree into one flat run of bytes and back. AEDescToWire hands the tree behind
 * a descriptor to Serialize, and the recursive Write appends every node to a single buffer.
 * AEDescFromWire goes through Parse to Reader, whose Node expects exactly the order Write
 * produces, so a change to one layout needs the same change in the other. File references leave as
 * paths and are looked up again while reading, so Parse touches the file system as well as the
 * bytes.
 */
#include "appleevents/AEInternal.h"

#include "appleevents/AEWire.h"
#include "files/Files.h"
#include "toolbox/ByteReader.h"

#include <cstring>
#include <string>

namespace vardo::ae {

namespace {

constexpr DescType kWirePath = typeFilePath;
// The root is depth 0, so a node at depth 32 is still read and one at 33 refuses the whole tree.
// This bounds the recursion, and so the stack, that received bytes can cause.
constexpr int kMaxDepth = 32;

// Most significant byte first, whatever the machine's own order: 0x01020304 goes out as 01 02 03
// 04, which is what BE32 reads.
void Put32(std::vector<UInt8>& out, UInt32 v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(UInt8(v >> s));
}

void Write(std::vector<UInt8>& out, const AENode& n) {
    if (n.kind == AENode::kPlain && n.type == typeFSRef && n.data.size() == sizeof(FSRef)) {
        // An FSRef names an entry of this process's table: the path goes instead.
        FSRef ref;
        std::memcpy(&ref, n.data.data(), sizeof ref);
        std::vector<UInt8> path(4096);
        if (FSRefMakePath(&ref, path.data(), UInt32(path.size())) == noErr) {
            // The buffer is larger than the path, so the length is measured up to the terminator,
            // which does not travel.
            size_t len = std::strlen(reinterpret_cast<const char*>(path.data()));
            Put32(out, kWirePath);
            out.push_back(AENode::kPlain);
            Put32(out, UInt32(len));
            out.insert(out.end(), path.begin(), path.begin() + long(len));
            return;
        }
    }
    // Each node starts with four bytes of type and one of kind; the kind decides how the rest is
    // laid out.
    Put32(out, n.type);
    out.push_back(n.kind);
    switch (n.kind) {
    case AENode::kPlain:
        Put32(out, UInt32(n.data.size()));
        out.insert(out.end(), n.data.begin(), n.data.end());
        break;
    case AENode::kList:
        Put32(out, UInt32(n.items.size()));
        for (auto& i : n.items)
            Write(out, i);
        break;
    case AENode::kRecord:
        // Attributes go before fields, and each group has its own count even when empty.
        // Reader::Node walks the two vectors in the same order.
        Put32(out, UInt32(n.attrs.size()));
        for (auto& [k, v] : n.attrs) {
            Put32(out, k);
            Write(out, v);
        }
        Put32(out, UInt32(n.fields.size()));
        for (auto& [k, v] : n.fields) {
            Put32(out, k);
            Write(out, v);
        }
        break;
    }
}

struct Reader {
    ByteReader in;
    bool Get32(UInt32* v) {
        *v = in.BE32();
        return in.ok();
    }
    bool Get8(UInt8* v) {
        *v = in.U8();
        return in.ok();
    }
    // A count can never exceed what the remaining bytes could hold (9 bytes per smallest node).
    // Items are still added one by one as they are read: a sender's count reserves nothing, so
    // nested counts cost no more memory than the bytes that really arrived.
    bool Count(UInt32* n, size_t perItem) { return Get32(n) && in.CountFits(*n, perItem); }

    bool Node(AENode* n, int depth) {
        if (depth > kMaxDepth)
            return false;
        UInt32 type;
        UInt8 kind;
        if (!Get32(&type) || !Get8(&kind))
            return false;
        n->type = type;
        switch (kind) {
        case AENode::kPlain: {
            UInt32 len;
            const UInt8* bytes = Get32(&len) ? in.Take(len) : nullptr;
            if (!bytes)
                return false;
            n->data.assign(bytes, bytes + len);
            if (type == kWirePath) {
                std::string path(n->data.begin(), n->data.end());
                // c_str() would end at an embedded NUL, and the path looked up would then differ
                // from the bytes received.
                if (path.find('\0') != std::string::npos)
                    return false;
                FSRef ref;
                // A path that no longer names a file stays a path; coercing it answers the error.
                if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr) {
                    n->type = typeFSRef;
                    n->data.assign(reinterpret_cast<UInt8*>(&ref), reinterpret_cast<UInt8*>(&ref) + sizeof ref);
                }
            }
            return true;
        }
        case AENode::kList: {
            n->kind = AENode::kList;
            UInt32 count;
            if (!Count(&count, 9))
                return false;
            for (UInt32 i = 0; i < count; ++i)
                if (!Node(&n->items.emplace_back(), depth + 1))
                    return false;
            return true;
        }
        case AENode::kRecord: {
            n->kind = AENode::kRecord;
            for (auto* v : {&n->attrs, &n->fields}) {
                UInt32 count;
                // The smallest entry is a four-byte keyword plus a nine-byte node (type 4, kind 1,
                // length or count 4), hence 13.
                if (!Count(&count, 13))
                    return false;
                for (UInt32 i = 0; i < count; ++i) {
                    auto& [k, child] = v->emplace_back();
                    if (!Get32(&k) || !Node(&child, depth + 1))
                        return false;
                }
            }
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

std::vector<UInt8> Serialize(const AENode& node) {
    std::vector<UInt8> out;
    Write(out, node);
    return out;
}

std::optional<AENode> Parse(const UInt8* data, size_t size) {
    Reader r{ByteReader(data, size)};
    AENode n;
    // Bytes left over after the root node make the input malformed too.
    if (!data || !r.Node(&n, 0) || r.in.remaining() != 0)
        return std::nullopt;
    return n;
}

} // namespace vardo::ae

bool vardo::AEDescFromWire(const UInt8* data, size_t size, AEDesc* result) {
    if (!result)
        return false;
    AEInitializeDesc(result);
    auto node = ae::Parse(data, size);
    if (!node)
        return false;
    *result = ae::MakeDesc(std::move(*node));
    return true;
}

std::vector<UInt8> vardo::AEDescToWire(const AEDesc* desc) { return ae::Serialize(ae::NodeOf(desc)); }

/*
 * Converts a resource fork between its byte layout and a list of records. ParseResourceFork treats
 * the bytes as unchecked input: each offset and length is tested against its area before it is
 * followed, and a fork that does not fit gives mapReadErr. FormatResourceFork groups the records
 * by type, builds the data, type list, references and names as separate strings, and then joins
 * them behind a header. Both use offsets relative to different bases: the data area, the map, the
 * type list or the name list.
 */
#include "files/ResourceFork.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace vardo::files {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kDataStart = 256;  // header plus the system and application areas
// The last fixed field, the name list offset, takes bytes 26 and 27.
constexpr size_t kMapHeaderSize = 28;

} // namespace

// The result is cleared first, but an error found later can leave it with the records read up to
// then, so it should be used only after noErr.
OSErr ParseResourceFork(const std::string& bytes, ResourceMapData* out) {
    *out = ResourceMapData{};
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    const UInt64 size = bytes.size();
    if (size < kHeaderSize)
        return mapReadErr;
    // The 32-bit fields are widened to 64 bits so that the sums below cannot wrap.
    UInt64 dataOff = endian::ReadBE32(p), mapOff = endian::ReadBE32(p + 4);
    UInt64 dataLen = endian::ReadBE32(p + 8), mapLen = endian::ReadBE32(p + 12);
    // Each length is compared with what remains after its offset. The offset is tested first,
    // which keeps the subtraction from going below zero.
    if (dataOff > size || dataLen > size - dataOff || mapOff > size || mapLen > size - mapOff ||
        mapLen < kMapHeaderSize)
        return mapReadErr;
    const UInt8* m = p + mapOff;
    out->attributes = endian::ReadBE16(m + 22);
    UInt64 typeListOff = endian::ReadBE16(m + 24), nameListOff = endian::ReadBE16(m + 26);
    if (typeListOff + 2 > mapLen || nameListOff > mapLen)
        return mapReadErr;
    const UInt8* typeList = m + typeListOff;
    // The cast makes the wrap deliberate: a stored 0 means one type, and 0xFFFF becomes 0, an
    // empty map.
    UInt32 typeCount = UInt16(endian::ReadBE16(typeList) + 1);  // stored as count - 1
    if (typeListOff + 2 + UInt64(typeCount) * 8 > mapLen)
        return mapReadErr;
    // Each type owns its reference list. Types sharing a list, or lists that overlap, would read
    // the same records again and again (a few kilobytes standing for gigabytes); apart, the
    // records of all types together are bounded by the map's length.
    std::vector<std::pair<UInt64, UInt64>> lists;
    lists.reserve(typeCount);
    for (UInt32 t = 0; t < typeCount; ++t) {
        const UInt8* te = typeList + 2 + t * 8;
        UInt64 refOff = typeListOff + endian::ReadBE16(te + 6);
        // The count is stored less one and a reference takes 12 bytes, so a stored 2 means 36
        // bytes.
        UInt64 end = refOff + (UInt64(endian::ReadBE16(te + 4)) + 1) * 12;
        if (end > mapLen)
            return mapReadErr;
        lists.emplace_back(refOff, end);
    }
    // Once sorted by start, only neighbours need comparing. Lists that merely touch are allowed,
    // as one may begin where the previous one ends.
    std::sort(lists.begin(), lists.end());
    for (size_t i = 1; i < lists.size(); ++i)
        if (lists[i].first < lists[i - 1].second)
            return mapReadErr;
    // Resources may share their data, but never copy out more than the fork holds.
    UInt64 copied = 0;
    for (UInt32 t = 0; t < typeCount; ++t) {
        const UInt8* te = typeList + 2 + t * 8;
        ResType type = endian::ReadBE32(te);
        UInt32 count = UInt32(endian::ReadBE16(te + 4)) + 1;
        UInt64 refOff = typeListOff + endian::ReadBE16(te + 6);
        for (UInt32 r = 0; r < count; ++r) {
            const UInt8* re = m + refOff + r * 12;
            ResourceRecord rec;
            rec.type = type;
            rec.id = SInt16(endian::ReadBE16(re));
            UInt16 nameOff = endian::ReadBE16(re + 2);
            UInt32 attrAndData = endian::ReadBE32(re + 4);
            rec.attributes = UInt8(attrAndData >> 24);
            // Attributes and offset share one word: 0x20000010 means attributes 0x20 and data
            // offset 0x10.
            UInt64 itemOff = attrAndData & 0xFFFFFF;
            if (nameOff != 0xFFFF) {
                UInt64 at = nameListOff + nameOff;
                // The position is tested before the length byte there is read, and the length then
                // has to fit in the map too.
                if (at >= mapLen || at + 1 + m[at] > mapLen)
                    return mapReadErr;
                rec.hasName = true;
                rec.name.assign(reinterpret_cast<const char*>(m + at + 1), m[at]);
            }
            if (itemOff + 4 > dataLen)
                return mapReadErr;
            UInt64 length = endian::ReadBE32(p + dataOff + itemOff);
            // The first test keeps the item inside the data area; the second caps the total copied
            // at the fork's size, so many references to one large item cannot multiply it.
            if (length > dataLen - itemOff - 4 || length > size - copied)
                return mapReadErr;
            copied += length;
            rec.data.assign(bytes, size_t(dataOff + itemOff + 4), size_t(length));
            out->resources.push_back(std::move(rec));
        }
    }
    return noErr;
}

// Drops the error code: a map that does not fit the format comes back as an empty string.
std::string FormatResourceFork(const ResourceMapData& map) {
    std::string out;
    FormatResourceFork(map, &out);
    return out;
}

OSErr FormatResourceFork(const ResourceMapData& map, std::string* result) {
    result->clear();
    // Types in first-seen order, each with its resources in the order given.
    std::vector<ResType> types;
    // Holds pointers into map.resources rather than copies, so that vector must not change while
    // the fork is being built.
    std::map<ResType, std::vector<const ResourceRecord*>> byType;
    for (const auto& r : map.resources) {
        if (!byType.count(r.type))
            types.push_back(r.type);
        byType[r.type].push_back(&r);
    }
    std::string data, names, refs;
    // The layout's fields bound what a fork holds: 16-bit counts and map offsets, 24-bit data
    // offsets. What passes them cannot be written readably, so nothing is written.
    if (types.size() > 0x10000)
        return fsDataTooBigErr;
    std::string typeList(2 + types.size() * 8, '\0');
    // With no types, the subtraction wraps and stores 0xFFFF, which the parser reads back as zero
    // types.
    endian::WriteBE16(typeList.data(), UInt16(types.size() - 1));  // 0xFFFF for none
    size_t refBase = typeList.size();
    for (size_t t = 0; t < types.size(); ++t) {
        const auto& list = byType[types[t]];
        // Reference offsets count from the start of the type list, so the first list begins right
        // after the type entries: at 10 for a single type, 2 + 8.
        if (list.size() > 0x10000 || refBase + refs.size() > 0xFFFF)
            return fsDataTooBigErr;
        UInt8* te = reinterpret_cast<UInt8*>(typeList.data()) + 2 + t * 8;
        endian::WriteBE32(te, types[t]);
        endian::WriteBE16(te + 4, UInt16(list.size() - 1));
        endian::WriteBE16(te + 6, UInt16(refBase + refs.size()));
        for (const ResourceRecord* r : list) {
            UInt8 re[12] = {};
            endian::WriteBE16(re, UInt16(r->id));
            // Tests where this item starts, not where it ends, so the last item may run past the
            // 24-bit range.
            if (data.size() > 0xFFFFFF)
                return fsDataTooBigErr;
            if (r->hasName) {
                // 0xFFFF marks a resource without a name, so it cannot also serve as a name's
                // offset.
                if (names.size() >= 0xFFFF)
                    return fsDataTooBigErr;
                endian::WriteBE16(re + 2, UInt16(names.size()));
                // The length is a single byte, so a longer name is cut to 255 bytes.
                size_t n = std::min<size_t>(r->name.size(), 255);
                names.push_back(char(n));
                names.append(r->name, 0, n);
            } else {
                endian::WriteBE16(re + 2, 0xFFFF);
            }
            endian::WriteBE32(re + 4, (UInt32(r->attributes) << 24) | UInt32(data.size()));
            char len[4];
            endian::WriteBE32(len, UInt32(r->data.size()));
            data.append(len, 4);
            data += r->data;
            refs.append(reinterpret_cast<char*>(re), 12);
        }
    }
    // The name list offset is a 16-bit field measured from the start of the map, so what precedes
    // the names must fit in 0xFFFF; the fork as a whole must fit 32-bit offsets.
    if (kMapHeaderSize + typeList.size() + refs.size() > 0xFFFF ||
        kDataStart + UInt64(data.size()) + kMapHeaderSize + typeList.size() + refs.size() + names.size() > 0xFFFFFFFFull)
        return fsDataTooBigErr;
    std::string mapBytes(kMapHeaderSize, '\0');
    UInt8* mh = reinterpret_cast<UInt8*>(mapBytes.data());
    endian::WriteBE16(mh + 22, map.attributes);
    endian::WriteBE16(mh + 24, UInt16(kMapHeaderSize));
    endian::WriteBE16(mh + 26, UInt16(kMapHeaderSize + typeList.size() + refs.size()));
    mapBytes += typeList + refs + names;

    std::string out(kDataStart, '\0');
    UInt8* h = reinterpret_cast<UInt8*>(out.data());
    endian::WriteBE32(h, UInt32(kDataStart));
    // One unnamed resource of 5 bytes makes 9 bytes of data with its length field, so the map
    // starts at 265 and is 28 + 10 + 12 = 50 bytes long.
    endian::WriteBE32(h + 4, UInt32(kDataStart + data.size()));
    endian::WriteBE32(h + 8, UInt32(data.size()));
    endian::WriteBE32(h + 12, UInt32(mapBytes.size()));
    // Done before the data is appended, because growing out may move its buffer and leave h
    // dangling. The copy covers bytes 0 to 15 and so leaves the map fields from 22 on intact.
    std::memcpy(mapBytes.data(), h, kHeaderSize);  // the map starts with a copy of the header
    out += data;
    out += mapBytes;
    *result = std::move(out);
    return noErr;
}

} // namespace vardo::files

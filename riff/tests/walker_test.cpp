#include "riff/AVI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Bytes {
    std::vector<UInt8> b;
    void Code(const char* c) { b.insert(b.end(), c, c + 4); }
    void U32(UInt32 v) {
        for (int i = 0; i < 4; ++i) b.push_back(UInt8(v >> (8 * i)));
    }
    void Chunk(const char* id, const std::string& payload) {
        Code(id);
        U32(UInt32(payload.size()));
        b.insert(b.end(), payload.begin(), payload.end());
        if (payload.size() & 1) b.push_back(0);
    }
};

struct Seen {
    std::string id;
    int depth;
    bool complete;
};

std::vector<Seen> WalkAll(const std::vector<UInt8>& b, int maxDepth = riff::kMaxDepth) {
    std::vector<Seen> seen;
    EXPECT_TRUE(riff::Walk(b.data(), b.size(), [&](const riff::Chunk& c) {
        char id[5] = {char(c.id >> 24), char(c.id >> 16), char(c.id >> 8), char(c.id), 0};
        seen.push_back({id, c.depth, c.complete});
        return riff::Step::Enter;
    }, maxDepth));
    return seen;
}

TEST(RIFFWalk, VisitsNestedListsDepthFirstWithPadding) {
    Bytes inner;
    inner.Code("strl");
    inner.Chunk("strh", "abc");  // odd: one pad byte follows
    inner.Chunk("strf", "de");
    Bytes file;
    file.Code("RIFF");
    file.U32(UInt32(4 + 8 + inner.b.size() + 8 + 1));
    file.Code("AVI ");
    file.Chunk("LIST", std::string(inner.b.begin(), inner.b.end()));
    file.Chunk("JUNK", "x");
    auto seen = WalkAll(file.b);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].id, "RIFF");
    EXPECT_EQ(seen[1].id, "LIST");
    EXPECT_EQ(seen[2].id, "strh");
    EXPECT_EQ(seen[2].depth, 2);
    EXPECT_EQ(seen[3].id, "strf");
    EXPECT_EQ(seen[4].id, "JUNK");
    EXPECT_EQ(seen[4].depth, 1);
}

TEST(RIFFWalk, ChunksAreCutToTheirParentAndNothingIsReadOutside) {
    // A child declaring more than its list holds, then a list claiming 4 GB in a short file.
    Bytes list;
    list.Code("movi");
    list.Code("00dc");
    list.U32(1000);
    list.Code("xxxx");
    Bytes file;
    file.Chunk("LIST", std::string(list.b.begin(), list.b.end()));
    file.Code("LIST");
    file.U32(0xFFFFFFF0u);
    file.Code("movi");
    file.Code("01wb");
    std::vector<riff::Chunk> seen;
    auto bounded = [&](UInt64 at, void* out, size_t n) {
        EXPECT_LE(at + n, file.b.size());
        if (at + n > file.b.size()) return false;
        std::memcpy(out, file.b.data() + at, n);
        return true;
    };
    EXPECT_TRUE(riff::Walk(bounded, 0, file.b.size(), [&](const riff::Chunk& c) {
        seen.push_back(c);
        return riff::Step::Enter;
    }));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].id, OSType('00dc'));
    EXPECT_FALSE(seen[1].complete);
    EXPECT_EQ(seen[1].end, seen[0].end);
    EXPECT_EQ(seen[2].id, OSType('LIST'));
    EXPECT_FALSE(seen[2].complete);
    EXPECT_EQ(seen[2].end, file.b.size());  // the '01wb' header is cut short: never visited
}

TEST(RIFFWalk, NestingBeyondTheBoundIsPassedOverWithoutRecursion) {
    // 100000 nested lists: a recursive walk would exhaust the stack.
    const int levels = 100000;
    std::vector<UInt8> b;
    for (int i = 0; i < levels; ++i) {
        UInt32 size = UInt32((levels - i) * 12 - 8);
        const char hdr[] = "LIST";
        b.insert(b.end(), hdr, hdr + 4);
        for (int k = 0; k < 4; ++k) b.push_back(UInt8(size >> (8 * k)));
        const char form[] = "rec ";
        b.insert(b.end(), form, form + 4);
    }
    auto seen = WalkAll(b, 8);
    ASSERT_EQ(seen.size(), 9u);  // depths 0..8
    EXPECT_EQ(seen.back().depth, 8);
    EXPECT_EQ(WalkAll(b).size(), size_t(riff::kMaxDepth) + 1);
}

TEST(RIFFWalk, StopEndsTheWalkAndFailedReadsAreReported) {
    Bytes file;
    file.Chunk("abcd", "");
    file.Chunk("efgh", "");
    int visits = 0;
    riff::Walk(file.b.data(), file.b.size(), [&](const riff::Chunk&) {
        ++visits;
        return riff::Step::Stop;
    });
    EXPECT_EQ(visits, 1);
    auto failing = [](UInt64, void*, size_t) { return false; };
    EXPECT_FALSE(riff::Walk(failing, 0, 100, [](const riff::Chunk&) { return riff::Step::Next; }));
}

TEST(RIFFRecords, FieldsReadAsTextCodesAndLittleEndianValues) {
    MiniAVIStreamHeader h;
    riff::ZeroRecord(h);
    std::memcpy(h.fccType, "vids", 4);
    riff::SetLE(h.dwRate, 30u);
    h.rcFrame[2] = 320;
    EXPECT_EQ(std::string(h.fccType, 4), "vids");
    EXPECT_EQ(h.fccType.AsOSType(), OSType('vids'));
    EXPECT_EQ(riff::LE(h.fccType), riff::RIFFCode("vids"));
    EXPECT_EQ(riff::LE(h.dwRate), 30u);
    EXPECT_EQ(h.rcFrame.right, 320);
    const UInt8 raw[8] = {'M', 'J', 'P', 'G', 1, 0, 0, 0};
    auto part = riff::RecordFrom<AVIINDEXENTRY>(raw, sizeof raw);
    EXPECT_TRUE(part.ckid.Is("MJPG"));
    EXPECT_EQ(riff::LE(part.dwFlags), 1u);
    EXPECT_EQ(part.dwChunkLength, 0u);
}

} // namespace

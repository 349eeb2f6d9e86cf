/*
 * Builds the AVI inputs for tests and reads back facts about them. Clips come either from the
 * camera clip helper, written to disk, or from byte vectors laid out by hand with chosen headers,
 * chunks and indexes. The hand-built paths append to one growing buffer and return to earlier
 * positions to fill in sizes and index entries that are known only later. RampAvi supplies chunks
 * with predictable contents for BuildAvi, while StripIdx1 takes finished AVI bytes and drops the
 * index.
 */
#include "cineloom/engine/tests/support/AviFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace avitest {

// Resolves the folder to a volume and node ID, then combines these with the name to make the spec.
// The folder must exist, but the file need not: fnfErr is accepted, so a spec can name a file yet
// to be created.
FSSpec SpecIn(std::string const& folder, std::string const& name) {
    FSRef ref;
    FSCatalogInfo info;
    FSSpec spec{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<UInt8 const*>(folder.c_str()), &ref, nullptr), noErr);
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    Str255 pascal;
    // A Pascal string keeps its length in byte 0 and its text from byte 1, so the name must fit in
    // 255 bytes.
    pascal[0] = UInt8(name.size());
    std::memcpy(pascal + 1, name.data(), name.size());
    OSErr err = FSMakeFSSpec(info.volume, SInt32(info.nodeID), pascal, &spec);
    EXPECT_TRUE(err == noErr || err == fnfErr) << err;
    return spec;
}

namespace {

// The array reference admits only four-character literals plus their terminator. The first
// character lands in the lowest byte, so the little-endian u32 writes the letters in reading
// order.
uint32_t code(char const (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Little-endian writer whose positions are indexes into b, so they stay valid when the vector
// reallocates. The put functions overwrite bytes and need that range to have been written already.
struct Out {
    std::vector<uint8_t> b;
    size_t pos() const { return b.size(); }
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void fcc(char const (&s)[5]) { u32(code(s)); }
    void bytes(std::vector<uint8_t> const& v) { b.insert(b.end(), v.begin(), v.end()); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    }
    void put64(size_t at, uint64_t v) {
        put32(at, uint32_t(v));
        put32(at + 4, uint32_t(v >> 32));
    }
    // Opens a chunk ('LIST'/'RIFF' with a type when given); returns where its size goes.
    size_t open(char const (&id)[5]) {
        fcc(id);
        size_t at = pos();
        u32(0);
        return at;
    }
    // The stored size leaves out the four size bytes and the pad byte. For a 5-byte payload opened
    // at the start of the buffer, sizeAt is 4 and pos is 13, giving size 5; the difference 9 is
    // odd, so one zero is added to keep the next chunk on an even offset. Nested chunks must be
    // closed innermost first.
    void close(size_t sizeAt) {
        put32(sizeAt, uint32_t(pos() - sizeAt - 4));
        if ((pos() - sizeAt) & 1)
            u8(0);
    }
    void chunk(char const (&id)[5], std::vector<uint8_t> const& data) {
        size_t at = open(id);
        bytes(data);
        close(at);
    }
};

uint32_t le32(std::vector<uint8_t> const& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

// A failed generation is recorded with its log, but the path is still returned.
std::string MakeFfmpegAvi(TempDir const& dir, std::string const& name, double seconds, int fps, int sampleRate,
                          int channels) {
    std::string path = dir.Path(name);
    std::string log;
    vardo::test::CameraClip clip;
    clip.fps = fps;
    clip.seconds = seconds;
    clip.sampleRate = sampleRate;
    clip.channels = channels;
    EXPECT_TRUE(vardo::test::MakeCameraClip(path, clip, &log)) << log;
    return path;
}

std::vector<Packet> FfprobePackets(std::string const& path) {
    std::vector<Packet> packets;
    for (std::string const& line : vardo::test::FfprobeLines(path, "packet=stream_index,pos,size")) {
        Packet p;
        // ffprobe prints packet fields in its own order, size before pos, whatever order was
        // requested. Lines that don't yield all three numbers are skipped.
        if (std::sscanf(line.c_str(), "%d,%ld,%ld", &p.stream, &p.size, &p.pos) == 3)
            packets.push_back(p);
    }
    return packets;
}

// Walks the top-level chunks, starting after the 12 bytes of RIFF, size and form type. Everything
// from idx1 onward is cut and the RIFF size rewritten; without an idx1 the input comes back
// unchanged.
std::vector<uint8_t> StripIdx1(std::vector<uint8_t> const& avi) {
    size_t at = 12;
    while (at + 8 <= avi.size()) {
        uint32_t id = le32(avi, at), size = le32(avi, at + 4);
        if (id == code("idx1")) {
            std::vector<uint8_t> out(avi.begin(), avi.begin() + long(at));
            Out o{out};
            o.put32(4, uint32_t(at - 8));
            return o.b;
        }
        at += 8 + size + (size & 1);
    }
    return avi;
}

// Writes headers, then movi, then the optional idx1. The avih, strh and strf chunks have literal
// sizes, so adding or removing a field means changing the size too.
std::vector<uint8_t> BuildAvi(SyntheticAvi const& s) {
    Out o;
    size_t riff = o.open("RIFF");
    o.fcc("AVI ");
    size_t hdrl = o.open("LIST");
    o.fcc("hdrl");
    o.fcc("avih");
    o.u32(56);
    uint32_t frames = 0;
    for (auto const& c : s.chunks)
        frames += c.video;
    o.u32(s.microSecPerFrame);
    o.u32(0), o.u32(0), o.u32(0x10), o.u32(frames), o.u32(0);
    o.u32(s.withAudioStream ? 2 : 1);
    o.u32(0), o.u32(s.width), o.u32(s.height);
    o.zeros(16);
    size_t strl = o.open("LIST");
    o.fcc("strl");
    o.fcc("strh");
    o.u32(56);
    o.fcc("vids"), o.u32(s.handler), o.u32(0), o.u16(0), o.u16(0), o.u32(0);
    o.u32(s.scale), o.u32(s.rate), o.u32(0), o.u32(frames), o.u32(0), o.u32(0xFFFFFFFF), o.u32(0);
    o.u16(0), o.u16(0), o.u16(uint16_t(s.rcRight)), o.u16(uint16_t(s.rcBottom));
    o.fcc("strf");
    o.u32(40);
    o.u32(40), o.u32(s.width), o.u32(s.height), o.u16(1), o.u16(24), o.fcc("MJPG");
    o.u32(s.width * s.height * 3), o.u32(0), o.u32(0), o.u32(0), o.u32(0);
    o.close(strl);
    if (s.withAudioStream) {
        // A negative blockAlign or avgBytes asks for the derived value, while zero or more is
        // written as given. For example, 16 bits, 2 channels and 48000 Hz derive 4 and 192000.
        uint16_t align = uint16_t(s.blockAlign >= 0 ? s.blockAlign : s.bits / 8 * s.channels);
        uint32_t avg = uint32_t(s.avgBytes >= 0 ? s.avgBytes : int(s.sampleRate * (s.bits / 8) * s.channels));
        strl = o.open("LIST");
        o.fcc("strl");
        o.fcc("strh");
        o.u32(56);
        o.fcc("auds"), o.u32(1), o.u32(0), o.u16(0), o.u16(0), o.u32(0);
        o.u32(align), o.u32(s.sampleRate * align), o.u32(0), o.u32(0), o.u32(avg), o.u32(0xFFFFFFFF), o.u32(align);
        o.zeros(8);
        o.fcc("strf");
        o.u32(16);
        o.u16(s.formatTag), o.u16(s.channels), o.u32(s.sampleRate), o.u32(avg), o.u16(align), o.u16(s.bits);
        o.close(strl);
    }
    o.close(hdrl);
    size_t movi = o.open("LIST");
    size_t moviCode = o.pos();
    o.fcc("movi");
    struct Entry {
        uint32_t id, flags, offset, size;
    };
    std::vector<Entry> index;
    for (auto const& c : s.chunks) {
        // Offsets count from the movi type code, not from the file start, so the first chunk is at
        // 4. The entry must be recorded before the chunk is appended.
        index.push_back({c.video ? code("00dc") : code("01wb"), c.video ? 0x10u : 0u, uint32_t(o.pos() - moviCode),
                         uint32_t(c.data.size())});
        o.chunk(c.video ? "00dc" : "01wb", c.data);
    }
    o.close(movi);
    if (s.withIdx1) {
        // Foreign entries go after the real ones and have no data: offset 4, size 0.
        for (uint32_t foreign : s.foreignIndexCodes)
            index.push_back({foreign, 0, 4, 0});
        o.fcc("idx1");
        o.u32(uint32_t(16 * index.size()));
        for (auto const& e : index)
            o.u32(e.id), o.u32(e.flags), o.u32(e.offset), o.u32(e.size);
    }
    o.close(riff);
    return o.b;
}

SyntheticAvi RampAvi(int frames, uint32_t frameSize, uint32_t audioBytes, uint16_t bits) {
    SyntheticAvi s;
    s.bits = bits;
    uint32_t sample = 0;
    for (int f = 0; f < frames; ++f) {
        Chunk v{true, std::vector<uint8_t>(frameSize, uint8_t(f))};
        // The frame number goes into the first four bytes, or fewer in a tiny frame. Frame 300
        // starts 2C 01 00 00 and is filled with 2C.
        for (int i = 0; i < 4 && i < int(frameSize); ++i)
            v.data[i] = uint8_t(uint32_t(f) >> (8 * i));
        s.chunks.push_back(v);
        Chunk a{false, {}};
        // The sample counter runs on across chunks, so a lost or reordered chunk shows as a jump
        // in the ramp. Bits must be at least 8 for the loop to advance.
        for (uint32_t i = 0; i < audioBytes; i += bits / 8, ++sample) {
            a.data.push_back(uint8_t(sample));
            if (bits == 16)
                a.data.push_back(uint8_t(sample >> 8));
        }
        // Trims a sample that overshoots: 5 bytes at 16 bits generate 6.
        a.data.resize(audioBytes);
        s.chunks.push_back(a);
    }
    return s;
}

// Spreads the chunks over several RIFFs, each with its own ix indexes, and points to those from
// the indx tables in the first RIFF. The tables are reserved up front and filled last, once the ix
// positions are known; riffs must be at least 1.
std::vector<uint8_t> BuildOpenDML(AviHeaders const& h, std::vector<Chunk> const& chunks, int riffs) {
    Out o;
    size_t videoIndx = 0, audioIndx = 0;
    int const slots = riffs + 1;
    auto indx = [&](char const (&id)[5]) {
        o.fcc("indx");
        o.u32(uint32_t(24 + 16 * slots));
        size_t at = o.pos();
        o.u16(4), o.u8(0), o.u8(0), o.u32(0), o.fcc(id), o.zeros(12);
        o.zeros(size_t(16 * slots));
        return at;
    };
    std::vector<std::pair<uint64_t, uint32_t>> videoIx, audioIx;
    // Rounds up, so 5 chunks over 2 RIFFs split 3 and 2. Later RIFFs can end up with no chunks.
    size_t per = (chunks.size() + size_t(riffs) - 1) / size_t(riffs);
    for (int r = 0; r < riffs; ++r) {
        size_t riffStart = o.pos();
        size_t riff = o.open("RIFF");
        o.fcc(r == 0 ? "AVI " : "AVIX");
        if (r == 0) {
            size_t hdrl = o.open("LIST");
            o.fcc("hdrl");
            o.chunk("avih", h.avih);
            size_t strl = o.open("LIST");
            o.fcc("strl");
            o.chunk("strh", h.videoStrh);
            o.chunk("strf", h.videoStrf);
            videoIndx = indx("00dc");
            o.close(strl);
            strl = o.open("LIST");
            o.fcc("strl");
            o.chunk("strh", h.audioStrh);
            o.chunk("strf", h.audioStrf);
            audioIndx = indx("01wb");
            o.close(strl);
            size_t odml = o.open("LIST");
            o.fcc("odml");
            o.fcc("dmlh");
            o.u32(248);
            uint32_t frames = 0;
            for (auto const& c : chunks)
                frames += c.video;
            o.u32(frames);
            o.zeros(244);
            o.close(odml);
            o.close(hdrl);
        }
        size_t movi = o.open("LIST");
        o.fcc("movi");
        std::vector<std::pair<uint64_t, uint32_t>> v, a;
        // Each offset points past the 8-byte chunk header to the payload, relative to this RIFF's
        // start, which the ix chunk stores as its 64-bit base.
        for (size_t i = size_t(r) * per; i < std::min(chunks.size(), size_t(r + 1) * per); ++i) {
            (chunks[i].video ? v : a).push_back({o.pos() + 8 - riffStart, uint32_t(chunks[i].data.size())});
            o.chunk(chunks[i].video ? "00dc" : "01wb", chunks[i].data);
        }
        // Must run while movi is still open, so that the index lands inside it. A stream with no
        // chunks in this RIFF gets neither an ix chunk nor a table entry.
        auto ix = [&](char const (&id)[5], char const (&stream)[5], auto const& entries, auto& super) {
            if (entries.empty())
                return;
            super.push_back({o.pos(), uint32_t(entries.size())});
            o.fcc(id);
            o.u32(uint32_t(24 + 8 * entries.size()));
            o.u16(2), o.u8(0), o.u8(1), o.u32(uint32_t(entries.size())), o.fcc(stream);
            o.u64(riffStart), o.u32(0);
            for (auto const& e : entries)
                o.u32(uint32_t(e.first)), o.u32(e.second);
        };
        ix("ix00", "00dc", v, videoIx);
        ix("ix01", "01wb", a, audioIx);
        o.close(movi);
        o.close(riff);
    }
    // Sets the used-entry count 4 bytes into the table, then the 16-byte entries after its 24-byte
    // header. Unused slots stay zero.
    auto fill = [&](size_t at, auto const& list) {
        o.put32(at + 4, uint32_t(list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
            o.put64(at + 24 + 16 * i, list[i].first);
            o.put32(at + 24 + 16 * i + 8, 24 + 8 * list[i].second);
            o.put32(at + 24 + 16 * i + 12, list[i].second);
        }
    };
    fill(videoIndx, videoIx);
    fill(audioIndx, audioIx);
    return o.b;
}

} // namespace avitest

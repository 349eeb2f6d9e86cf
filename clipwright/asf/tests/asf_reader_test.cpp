// The data-handler reader, the ASF reader and the stream demultiplexer against ffmpeg's and
// ffprobe's view of the same files.
#include "clipwright/asf/ASFStreamDemux.h"
#include "testing/support/asf/AsfFixtures.h"
#include "clipwright/asf/BitStreamReader.h"
#include "clipwright/asf/DataReader.h"
#include "clipwright/asf/ASFStreamDemux.h"
#include "testing/support/asf/AsfFixtures.h"
#include "clipwright/asf/BitStreamReader.h"
#include "clipwright/asf/DataReader.h"

#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

using namespace asftest;

namespace {

// Owns an open data handler. Tests declare it ahead of the reader or demultiplexer, so reverse
// destruction order keeps the handler open until the reader is gone.
struct Handler {
    explicit Handler(const std::string& path) : dh(OpenFileHandler(path)) {}
    ~Handler() {
        if (dh)
            CloseComponent(dh);
    }
    DataHandler dh;
};

// ffprobe's "key=value" lines of each [STREAM] section.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path) {
    std::string out = asftest::Run({"ffprobe", "-v", "error", "-show_streams", path});
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[STREAM]")
            streams.emplace_back();
        else if (!streams.empty() && line.find('=') != std::string::npos)
            streams.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return streams;
}

// Reads a whole stream and returns its bytes. On return status holds the error that ended the
// reading, which is eofErr for a normal end, while openStatus lets a caller tell a refusal by Open
// from a failure later on.
std::vector<unsigned char> DemuxAll(const std::string& path, ASFMediaType type, OSErr* status,
                                    OSErr* openStatus = nullptr) {
    Handler h(path);
    ASFStreamDemux demux(type, kASFStreamAny);
    std::vector<unsigned char> all;
    *status = demux.Open(h.dh, 32768);
    if (openStatus)
        *openStatus = *status;
    if (*status)
        return all;
    unsigned char chunk[5000];
    int got = 0;
    OSErr err;
    do {
        err = demux.GetDataPayloadBytes(chunk, sizeof chunk, &got);
        // Appended before the status is tested, since a read can deliver its last bytes together
        // with the error.
        all.insert(all.end(), chunk, chunk + got);
    } while (err == noErr);
    *status = err;
    return all;
}

// One temporary directory serves the whole suite, so a clip encoded for one test is reused by the
// next.
class ClipTest : public ::testing::TestWithParam<Clip> {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string File() {
        std::string path = dir_->Path(std::string(GetParam().name) + ".asf");
        if (ReadFile(path).empty())
            path = MakeASF(*dir_, GetParam());
        return path;
    }
    static TempDir* dir_;
};
TempDir* ClipTest::dir_ = nullptr;

TEST_P(ClipTest, HeaderListsTheStreamsThatFFprobeSees) {
    std::string path = File();
    ASSERT_FALSE(path.empty());
    auto probed = ProbeStreams(path);
    ASSERT_EQ(probed.size(), 2u);
    Handler h(path);
    ASFReader reader;
    ASSERT_EQ(reader.Open(h.dh, 32768), noErr);
    ASSERT_EQ(reader.InitASFTopHeaderObject(0), noErr);
    ASSERT_EQ(reader.ReadASFTopHeaderObject(), noErr);
    const auto& streams = reader.GetStreamPropertiesObjectList();
    ASSERT_EQ(streams.size(), probed.size());
    ASSERT_NE(reader.GetFilePropertiesObject(), nullptr);
    for (const auto& p : probed) {
        const bool audio = p.at("codec_type") == "audio";
        const ASF_Stream_Properties_Object* s = nullptr;
        for (const auto& e : streams)
            if (ASF_IsEqualGUID(e.streamType, audio ? ASF_Audio_Media_GUID : ASF_Video_Media_GUID))
                s = &e;
        ASSERT_NE(s, nullptr) << p.at("codec_type");
        if (p.at("codec_type") == "audio") {
            ASSERT_TRUE(s->audio);
            EXPECT_EQ(std::to_string(s->audio->samplesPerSecond), p.at("sample_rate"));
            EXPECT_EQ(std::to_string(s->audio->channels), p.at("channels"));
            // The tag is printed as hexadecimal text; base 16 accepts the prefix, so 0x0055
            // becomes 85.
            EXPECT_EQ(s->audio->formatTag, std::stoi(p.at("codec_tag"), nullptr, 16));
        } else {
            ASSERT_TRUE(s->video);
            EXPECT_EQ(std::to_string(s->video->biWidth), p.at("width"));
            EXPECT_EQ(std::to_string(s->video->biHeight), p.at("height"));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->video->biCompression), 4),
                      p.at("codec_tag_string"));
        }
    }
    EXPECT_EQ(reader.InitASFTopDataObject(0), -1);  // the header is no Data Object
    // The Data Object directly follows the header, so its offset equals the header's size. That is
    // why the header has to be read first.
    ASSERT_EQ(reader.InitASFTopDataObject(SInt64(reader.GetHeaderObject()->size)), noErr);
    ASSERT_EQ(reader.ReadASFTopDataObject(), noErr);
    EXPECT_GT(reader.GetDataObject()->totalDataPackets, 0u);
}

// ffmpeg's data format writes packet contents back to back with no framing, so it compares byte
// for byte with the drained payload. Sizes are asserted first because memcmp reads that many bytes
// from both buffers.
TEST_P(ClipTest, SoundPayloadBytesEqualFFmpegsStreamCopy) {
    std::string path = File();
    ASSERT_FALSE(path.empty());
    int status = -1;
    std::string copied = asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a",
                              "-c", "copy", "-f", "data", "-"},
                             &status);
    ASSERT_EQ(status, 0);
    OSErr err = 0;
    std::vector<unsigned char> ours = DemuxAll(path, kASFMediaAudio, &err);
    EXPECT_EQ(err, eofErr);
    ASSERT_EQ(ours.size(), copied.size());
    EXPECT_TRUE(std::memcmp(ours.data(), copied.data(), ours.size()) == 0);

    std::string video = asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v",
                             "-c", "copy", "-f", "data", "-"});
    std::vector<unsigned char> pictures = DemuxAll(path, kASFMediaVideo, &err);
    ASSERT_EQ(pictures.size(), video.size());
    EXPECT_TRUE(std::memcmp(pictures.data(), video.data(), pictures.size()) == 0);
}

TEST_P(ClipTest, PositioningReturnsToAnyDeliveredByte) {
    std::string path = File();
    ASSERT_FALSE(path.empty());
    Handler h(path);
    ASFStreamDemux demux(kASFMediaAudio, kASFStreamAny);
    ASSERT_EQ(demux.Open(h.dh, 32768), noErr);
    // Offsets of bytes spread over the stream, and the bytes that follow each.
    std::vector<std::pair<long long, std::vector<unsigned char>>> marks;
    // Takes up to twelve marks. A null destination skips, and the gaps grow from 250 bytes to
    // 1317, so the marks are unevenly spaced. A clip too short for twelve ends the loop early.
    for (int i = 0; i < 12; ++i) {
        long long offset = 0;
        demux.GetCurrentOffset(&offset);
        std::vector<unsigned char> bytes(77);
        int got = 0;
        if (demux.GetDataPayloadBytes(bytes.data(), int(bytes.size()), &got) || got < 77)
            break;
        marks.emplace_back(offset, bytes);
        demux.GetDataPayloadBytes(nullptr, 250 + 97 * i, &got);
    }
    ASSERT_GT(marks.size(), 3u);
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        ASSERT_EQ(demux.SetCurrentOffset(it->first), noErr);
        std::vector<unsigned char> again(77);
        int got = 0;
        demux.GetDataPayloadBytes(again.data(), 77, &got);
        ASSERT_EQ(got, 77);
        EXPECT_EQ(again, it->second) << "at " << it->first;
    }
    // Before the data and past its end the offset is clamped onto the stream.
    EXPECT_EQ(demux.SetCurrentOffset(0), noErr);
    // The first mark was taken right after Open, so its bytes are the start of the stream, which
    // is where offset 0 has to land.
    unsigned char first[16];
    int got = 0;
    demux.GetDataPayloadBytes(first, 16, &got);
    EXPECT_EQ(got, 16);
    EXPECT_EQ(std::memcmp(first, marks[0].second.data(), 16), 0);
    EXPECT_EQ(demux.SetCurrentOffset(1LL << 40), noErr);
}

TEST_P(ClipTest, SearchStopsOnTheByteAndStartCodesAreFound) {
    std::string path = File();
    ASSERT_FALSE(path.empty());
    std::string video = asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v",
                             "-c", "copy", "-f", "data", "-"});
    size_t vops = 0;
    // Counts 00 00 01 B6 by hand as the reference. The cast matters where char is signed: there
    // 0xB6 would read as -74 and never match.
    for (size_t i = 0; i + 3 < video.size(); ++i)
        if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && UInt8(video[i + 3]) == 0xB6)
            ++vops;
    Handler h(path);
    BitStreamReader bits(kASFMediaVideo, kASFStreamAny);
    ASSERT_EQ(bits.Open(h.dh), noErr);
    size_t found = 0;
    for (;;) {
        // The search must report success even when no start code is left; it is the read after it
        // that fails and ends the loop.
        ASSERT_EQ(bits.SkipToStartCode(), noErr);
        unsigned long code = 0;
        if (bits.ReadBits(&code, nullptr, 8))
            break;
        found += code == 0xB6;
    }
    EXPECT_EQ(found, vops);
    // A search that runs off the end leaves the position on the last byte examined, which
    // the final read of a start code's value takes once more.
    EXPECT_GE(bits.ByteCount(), video.size());
    EXPECT_LE(bits.ByteCount(), video.size() + 1);
}

// gtest builds test names from these, so clip names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Clips, ClipTest, ::testing::ValuesIn(Clips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Little-endian field writer for damaged copies.
void Put(std::vector<unsigned char>& b, size_t at, UInt64 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = UInt8(v >> (8 * i));
}
UInt64 Get(const std::vector<unsigned char>& b, size_t at, int bytes) {
    UInt64 v = 0;
    // Runs from the highest byte down, so 34 12 reads as 0x1234. A width of zero gives 0, which
    // the packet walk below relies on for absent fields.
    for (int i = bytes; i-- > 0;)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// The status of opening the file for one stream, or when it opened, of reading it to the end.
OSErr OpenAndDrain(const std::string& path, ASFMediaType type) {
    OSErr err = 0, open = 0;
    DemuxAll(path, type, &err, &open);
    // A failed Open wins. Otherwise reaching eofErr counts as success and any other code is passed
    // on.
    return open ? open : err == eofErr ? OSErr(noErr) : err;
}

// Each block starts from a fresh copy of one good clip, which is first shown to read through to
// its end, so a refusal comes from the damage just made.
TEST(Malformed, DamagedFilesAreRefused) {
    TempDir dir;
    std::string good = MakeASF(dir, Clips()[2], 1.0);
    ASSERT_FALSE(good.empty());
    const std::vector<unsigned char> bytes = ReadFile(good);
    // ASF objects open with a 16-byte GUID and a 64-bit size covering the whole object, so the
    // size is at offset 16 and the next object starts right after.
    const size_t header = size_t(Get(bytes, 16, 8));
    const size_t dataSize = size_t(Get(bytes, header + 16, 8));
    ASSERT_EQ(OpenAndDrain(good, kASFMediaAudio), noErr);

    std::string bad = dir.Path("bad.asf");
    {  // zero packets: nothing to divide the data among
        auto b = bytes;
        // The packet count follows the GUID, the size and a 16-byte file ID: 16 + 8 + 16 = 40. Its
        // 8 bytes and 2 reserved ones put the first packet at 50.
        Put(b, header + 40, 0, 8);
        WriteFile(bad, b);
        EXPECT_EQ(OpenAndDrain(bad, kASFMediaAudio), -1);
    }
    {  // a single-payload packet whose packet length field runs far past the packet
        auto b = bytes;
        const size_t packet = header + 50;
        const UInt8 ec = b[packet];
        // The high bit marks error correction data and the low four bits give its length: 0x82
        // means 1 + 2 = 3 bytes to step over.
        size_t at = packet + ((ec & 0x80) ? 1 + (ec & 0x0F) : 0);
        const UInt8 lengthType = b[at];
        if ((lengthType & 1) == 0 && (lengthType & 0x60) == 0x40) {
            Put(b, at + 2, 0xFFFF, 2);
        } else {
            // Multiple payloads: the first payload's length field.
            b[at] = UInt8((lengthType & ~0x60) | 0x40);
        }
        WriteFile(bad, b);
        EXPECT_EQ(OpenAndDrain(bad, kASFMediaAudio), -1);
    }
    {  // multiple payloads, each length set to the largest 16-bit value
        auto b = bytes;
        // Packets share one size: the object less its 50-byte front, divided by the count. With
        // 32050 bytes and 10 packets that is 3200.
        const size_t packetSize = (dataSize - 50) / size_t(Get(bytes, header + 40, 8));
        for (size_t p = header + 50; p + packetSize <= header + dataSize; p += packetSize) {
            const UInt8 ec = b[p];
            size_t at = p + ((ec & 0x80) ? 1 + (ec & 0x0F) : 0);
            const UInt8 lt = b[at];
            const UInt8 prop = b[at + 1];
            // Two-bit length codes 0, 1, 2 and 3 stand for fields of 0, 1, 2 and 4 bytes.
            auto width = [](int t) { return t == 3 ? 4 : t; };
            // Steps over the two flag bytes, the optional packet length, sequence and padding
            // fields, and 6 bytes of send time and duration. For lt = 0x11 just the padding field
            // is there, 2 bytes wide, so q is at + 10.
            size_t q = at + 2 + size_t(width((lt >> 5) & 3) + width((lt >> 1) & 3) + width((lt >> 3) & 3)) + 6;
            if (!(lt & 1))
                continue;
            // The low six bits count the payloads and the top two give the width code of their
            // length fields: 0x82 is two payloads with 16-bit lengths.
            const UInt8 flags = b[q++];
            const int lengthWidth = width(flags >> 6);
            for (int i = 0; i < (flags & 0x3F) && q < p + packetSize; ++i) {
                // One byte of stream number, then the object number and offset fields. For prop =
                // 0x5D that is 1 + 1 + 4 = 6 bytes, followed by a one-byte replicated data length.
                q += 1 + size_t(width((prop >> 4) & 3) + width((prop >> 2) & 3));
                const size_t rep = size_t(Get(b, q, width(prop & 3)));
                q += size_t(width(prop & 3)) + rep;
                if (lengthWidth == 2)
                    Put(b, q, 0xFFFF, 2);
                q += size_t(lengthWidth);
            }
        }
        WriteFile(bad, b);
        OSErr err = OpenAndDrain(bad, kASFMediaAudio);
        EXPECT_EQ(err, -1);
    }
    {  // a count of objects in the codec list that no header could hold
        auto b = bytes;
        // Objects inside the header start after its 30-byte fixed part. The bound i + 24 leaves
        // room to read a GUID and size.
        for (size_t i = 30; i + 24 < header;) {
            const UInt64 size = Get(b, i + 16, 8);
            // Compares the first four GUID bytes. The entry count sits at 40, behind the 24-byte
            // object front and a 16-byte reserved GUID.
            if (Get(b, i, 4) == 0x86D15240)
                Put(b, i + 40, 0x7FFFFFFF, 4);
            i += size_t(size);
        }
        WriteFile(bad, b);
        EXPECT_EQ(OpenAndDrain(bad, kASFMediaAudio), -1);
    }
    // Cut short at every object boundary of the header and of the data packets.
    std::vector<size_t> cuts = {0, 16, 24, 30};
    for (size_t i = 30; i + 24 <= header;) {
        i += size_t(Get(bytes, i + 16, 8));
        cuts.push_back(i);
    }
    cuts.push_back(header + 50);
    cuts.push_back(header + dataSize / 2);
    cuts.push_back(header + dataSize - 1);
    for (size_t cut : cuts) {
        if (cut >= bytes.size())
            continue;
        WriteFile(bad, std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(cut)));
        // Any error will do here. OpenAndDrain turns an eofErr from reading into noErr, so a cut
        // file that still opens has to end in some other error.
        EXPECT_NE(OpenAndDrain(bad, kASFMediaAudio), noErr) << "cut at " << cut;
    }
}

// A clip whose last packet holds only the tail of its last video frame: walked object by
// object, each stream offers each of its media objects once, and nothing after its last.
TEST(MediaObjects, EachStreamOffersEachOfItsObjectsOnce) {
    TempDir dir;
    const std::string path = dir.Path("tail.asf");
    std::string log;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-f", "lavfi", "-i",
                                             "sine=r=8000", "-t", "0.2", "-c:v", "mpeg4", "-c:a", "adpcm_g726", "-b:a",
                                             "32k"},
                                            path, &log))
        << log;
    for (const auto& [type, stream] : {std::pair{kASFMediaAudio, "a"}, std::pair{kASFMediaVideo, "v"}}) {
        SCOPED_TRACE(stream);
        // Prints one packet size per line, in stream order, to be matched against the sizes stored
        // in the payloads.
        std::string sizes = asftest::Run({"ffprobe", "-v", "error", "-select_streams", stream,
                                          "-show_entries", "packet=size", "-of", "csv=p=0", path});
        std::vector<UInt32> expected;
        std::istringstream in(sizes);
        for (std::string line; std::getline(in, line);)
            expected.push_back(UInt32(std::stoul(line)));
        Handler h(path);
        ASFStreamDemux demux(type, kASFStreamAny);
        ASSERT_EQ(demux.Open(h.dh, 32768), noErr);
        std::vector<UInt32> objects;
        // CurrentPayload shows the payload at the current position without consuming it, and null
        // ends the walk.
        for (const ASF_Payload_Data* p; (p = demux.CurrentPayload()) != nullptr;) {
            ASSERT_EQ(p->offsetIntoMediaObject, 0u);
            ASSERT_GE(p->replicatedData.size(), 8u);
            // Replicated data begins with the media object's full size, 32 bits little-endian,
            // which exceeds this payload when the object is split.
            const UInt32 size = UInt32(Get(p->replicatedData, 0, 4));
            objects.push_back(size);
            int got = 0;
            // Skipping exactly one object must land on the start of the next. The last object may
            // come with an error, so the count is checked before the error ends the loop.
            const OSErr err = demux.GetDataPayloadBytes(nullptr, int(size), &got);
            ASSERT_EQ(got, int(size));
            if (err)
                break;
        }
        EXPECT_EQ(objects, expected);
    }
}

TEST(DataReaderTest, ShortFileReadsOnceThenEnds) {
    TempDir dir;
    std::vector<unsigned char> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = UInt8(i);
    WriteFile(dir.Path("f"), bytes);
    Handler h(dir.Path("f"));
    DataReader reader(h.dh, 32768);
    ASSERT_EQ(reader.Open(), noErr);
    EXPECT_EQ(reader.Open(), paramErr);
    unsigned char out[100];
    long got = 0;
    EXPECT_EQ(reader.GetBytes(out, 100, &got), noErr);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 100), 0);
    EXPECT_EQ(reader.GetBytes(out, 1, &got), eofErr);
    EXPECT_EQ(got, 0);
    // Searching for the first byte of the buffer skips nothing; seeking back re-reads.
    reader.SetCurrentOffset(40);
    bool found = false;
    SInt64 skipped = -1;
    EXPECT_EQ(reader.SearchAndSkip(40, &found, &skipped), noErr);
    EXPECT_TRUE(found);
    EXPECT_EQ(skipped, 0);
    // Each byte equals its offset, so 99 is 59 bytes on from 40. A result of 58 would mean that
    // the first search had consumed the byte it found.
    EXPECT_EQ(reader.SearchAndSkip(99, &found, &skipped), noErr);
    EXPECT_EQ(skipped, 59);
    EXPECT_EQ(reader.Close(), noErr);
}

TEST(DataReaderTest, ReadAheadDeliversEveryBlockInOrder) {
    TempDir dir;
    std::vector<unsigned char> bytes(300000);
    // i * 7 alone repeats every 256 bytes, so all full 4096-byte blocks would look alike. The
    // shifted term adds 8 from one block to the next, which exposes a repeated or swapped
    // neighbour.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = UInt8(i * 7 + (i >> 9));
    WriteFile(dir.Path("f"), bytes);
    Handler h(dir.Path("f"));
    DataReader reader(h.dh, 4096);
    ASSERT_EQ(reader.Open(), noErr);
    std::vector<unsigned char> out(bytes.size());
    size_t at = 0;
    long got = 0;
    // Uneven reads across block edges, a jump back before the preloaded block, and onwards.
    while (at < 150000 && reader.GetBytes(out.data() + at, 1234, &got) == noErr)
        at += size_t(got);
    reader.SetCurrentOffset(1000);
    at = 1000;
    while (reader.GetBytes(out.data() + at, 3333, &got) == noErr)
        at += size_t(got);
    // The last call fails but still delivers the tail: from 1000 on, 89 reads of 3333 leave 2363
    // bytes, which are counted here.
    at += size_t(got);
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(out, bytes);
}

} // namespace

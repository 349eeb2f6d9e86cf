// Decompressors from outside the layer: the compositor feeds them a track's samples in
// decoding order, restarting at the sync sample before a jump.
#include "quicktime/tests/compose_fixtures.h"

using namespace composetest;

namespace {

struct Call {
    UInt32 sample;
    UInt32 flags;
    int byte;  // the sample's first byte, -1 when none was handed over
    SInt64 offset = 0;
    UInt32 size = 0;
    bool operator==(const Call& o) const {
        return sample == o.sample && flags == o.flags && byte == o.byte;
    }
};
void PrintTo(const Call& c, std::ostream* os) {
    *os << "{" << c.sample << ", " << c.flags << ", " << c.byte << "}";
}

std::vector<Call> gCalls;
int gFailOn = -1;  // a sample byte the codec refuses

ComponentResult DecodeFrame(Handle, CodecFrame* frame) {
    const int byte = frame->data ? frame->data[0] : -1;
    gCalls.push_back(Call{frame->sampleNumber, frame->flags, byte, frame->offset, frame->size});
    if (byte >= 0 && byte == gFailOn)
        return codecErr;
    if (!(frame->flags & kCodecFrameNoPixels))
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x) {
                UInt8* p = frame->argb + y * frame->rowBytes + x * 4;
                p[0] = 0xFF;
                p[1] = UInt8(frame->sampleNumber * 20);
                p[2] = 0;
                p[3] = 0;
            }
    return noErr;
}

ComponentResult Dispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect: return noErr;
    case kComponentCanDoSelect: return SInt16(params->params[0]) == kImageCodecDecodeFrameSelect;
    case kImageCodecDecodeFrameSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&DecodeFrame>());
    default: return badComponentSelector;
    }
}

constexpr OSType kBytesCodec = 'tsq1';
constexpr OSType kOwnCodec = 'tsq2';

void Register() {
    static const bool once = [] {
        VardoRegisterComponent({decompressorComponentType, kBytesCodec, 'VRDO', 0, 0}, &Dispatch,
                               "sequence test", nullptr);
        VardoRegisterComponent({decompressorComponentType, kOwnCodec, 'VRDO', codecReadsOwnSamples, 0},
                               &Dispatch, "sequence test, own reads", nullptr);
        return true;
    }();
    (void)once;
}

// Eight one-byte samples (byte = 10 x number) of 60 units each, sync at 1 and 5.
Track AddSequence(Movie movie, OSType mediaType, OSType codec) {
    Track t = NewMovieTrack(movie, Long2Fix(4), Long2Fix(4), 0);
    Media m = NewTrackMedia(t, mediaType, 600, nullptr, 0);
    EXPECT_EQ(BeginMediaEdits(m), noErr);
    Handle desc = ImageDesc(codec, 4, 4);
    for (UInt32 n = 1; n <= 8; ++n) {
        Handle data = NewHandle(1);
        (*data)[0] = char(n * 10);
        const short flags = n == 1 || n == 5 ? 0 : mediaSampleNotSync;
        EXPECT_EQ(AddMediaSample(m, data, 0, 1, 60, reinterpret_cast<SampleDescriptionHandle>(desc), 1,
                                 flags, nullptr),
                  noErr);
        DisposeHandle(data);
    }
    DisposeHandle(desc);
    EXPECT_EQ(EndMediaEdits(m), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000), noErr);
    return t;
}

class Sequence : public ::testing::Test {
protected:
    void SetUp() override {
        Register();
        gCalls.clear();
        gFailOn = -1;
    }
    // Draws the sample's frame; answers the calls it made.
    std::vector<Call> Draw(UInt32 sample, OSErr expected = noErr) {
        gCalls.clear();
        const PixMap& pm = **GetGWorldPixMap(world.gw);
        EXPECT_EQ(vardo::qt::compositor::DrawFrame(movie.movie, TimeValue(sample - 1) * 60 + 30, pm,
                                                   nullptr),
                  expected)
            << "sample " << sample;
        return gCalls;
    }
    TestMovie movie;
    World world{4, 4};
};

constexpr UInt32 R = kCodecFrameRestart, N = kCodecFrameNoPixels;

TEST_F(Sequence, ForwardFromTheLastSampleOrFromTheSyncSampleBeforeAJump) {
    AddSequence(movie.movie, VideoMediaType, kBytesCodec);
    const struct {
        UInt32 wanted;
        std::vector<Call> calls;
    } steps[] = {
        {3, {{1, R | N, 10}, {2, N, 20}, {3, 0, 30}}},  // from the first sync sample
        {4, {{4, 0, 40}}},                              // the next one: no restart
        {4, {}},                                        // the same frame: kept
        {2, {{1, R | N, 10}, {2, 0, 20}}},              // back: from the sync sample again
        {7, {{5, R | N, 50}, {6, N, 60}, {7, 0, 70}}},  // across a sync sample: from it
        {8, {{8, 0, 80}}},
        {5, {{5, R, 50}}},                              // a sync sample itself
        {6, {{6, 0, 60}}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Draw(step.wanted), step.calls) << "sample " << step.wanted;
        EXPECT_EQ(world.At(1, 1).r, step.wanted * 20) << "sample " << step.wanted;
    }
}

TEST_F(Sequence, AFailedDecodeRestartsAtTheSyncSample) {
    AddSequence(movie.movie, VideoMediaType, kBytesCodec);
    Draw(2);
    gFailOn = 30;
    EXPECT_EQ(Draw(3, codecErr), (std::vector<Call>{{3, 0, 30}}));
    gFailOn = -1;
    // The decoder's state after a failure is unknown: the next frame starts over.
    EXPECT_EQ(Draw(4), (std::vector<Call>{{1, R | N, 10}, {2, N, 20}, {3, N, 30}, {4, 0, 40}}));
}

// Media of a foreign format's own type draw when a decompressor takes their codec; a codec that
// reads its own samples gets the references only.
TEST_F(Sequence, ForeignMediaTypeWithACodecThatReadsItsOwnSamples) {
    AddSequence(movie.movie, 'm2VS', kOwnCodec);
    const std::vector<Call> calls = Draw(2);
    ASSERT_EQ(calls, (std::vector<Call>{{1, R | N, -1}, {2, 0, -1}}));
    EXPECT_EQ(calls[1].size, 1u);
    EXPECT_EQ(calls[1].offset, calls[0].offset + 1);
    EXPECT_EQ(world.At(1, 1).r, 40);
}

TEST_F(Sequence, ForeignMediaTypeWithoutADecompressorIsNotDrawn) {
    AddSequence(movie.movie, 'm2VS', 'none');
    EXPECT_TRUE(Draw(2).empty());
}

} // namespace

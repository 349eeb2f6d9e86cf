// Small pictures and movies made at test time for the movie drawing tests; the pictures and
// drawing worlds themselves come from the drawing layer's fixtures.
#pragma once

#include "testing/support/TestSupport.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <png.h>
#include <turbojpeg.h>

#include "testing/support/DrawFixtures.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

namespace composetest {

// Full chroma resolution is the default, so that colour edges in small pictures do not bleed into
// their neighbours. The alpha in p is not stored, as JPEG has no place for it.
inline std::vector<UInt8> EncodeJPEG(const Pixels& p, int quality = 95, int subsamp = TJSAMP_444) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, p.argb.data(), p.width, p.width * 4, p.height, TJPF_ARGB, &out,
                          &size, subsamp, quality, 0),
              0);
    // libjpeg-turbo allocated the buffer, so it is copied first and then released with tjFree.
    std::vector<UInt8> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Builds a description with just the fixed 86-byte part. The cleared handle leaves the fields not
// set here at zero, and the caller must dispose of it.
inline Handle ImageDesc(OSType codec, int width, int height, short depth = 24) {
    Handle h = NewHandleClear(86);
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = 86;
    d->cType = codec;
    d->width = SInt16(width);
    d->height = SInt16(height);
    // 72 dots per inch in 16.16 fixed point: 0x48 is 72 in the upper half.
    d->hRes = d->vRes = 0x00480000;
    d->frameCount = 1;
    d->depth = depth;
    d->clutID = -1;
    return h;
}

// A movie in memory whose tracks hold the given samples back to back.
struct TestMovie {
    Movie movie = nullptr;
    TestMovie() {
        movie = NewMovie(0);
        Handle ref = NewHandleClear(sizeof(Handle));
        EXPECT_EQ(SetMovieDefaultDataRef(movie, ref, 'hndl'), noErr);
        DisposeHandle(ref);
    }
    ~TestMovie() { DisposeMovie(movie); }

    struct Sample {
        std::vector<UInt8> bytes;
        OSType codec;
        int width, height;
        short depth = 24;
    };

    // Each sample lasts 'duration' movie units (600 per second).
    Track AddTrack(int width, int height, const std::vector<Sample>& samples, short layer = 0,
                   TimeValue duration = 60) {
        // The media is built completely and only then inserted into the track, which has no
        // content of its own until that point.
        Track t = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
        Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
        // Samples may be added only between BeginMediaEdits and EndMediaEdits.
        EXPECT_EQ(BeginMediaEdits(m), noErr);
        for (const Sample& s : samples) {
            Handle data = NewHandle(Size(s.bytes.size()));
            std::memcpy(*data, s.bytes.data(), s.bytes.size());
            Handle desc = ImageDesc(s.codec, s.width, s.height, s.depth);
            // The duration is in media units, and the media runs at 600 a second: the default of
            // 60 makes a tenth of a second per sample.
            EXPECT_EQ(AddMediaSample(m, data, 0, s.bytes.size(), duration, desc, 1, 0, nullptr),
                      noErr);
            DisposeHandle(desc);
            DisposeHandle(data);
        }
        EXPECT_EQ(EndMediaEdits(m), noErr);
        // Places the whole media at track time 0 at normal speed (0x10000 is 1.0 in fixed point).
        // Three default samples give a track of 180 units.
        EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000), noErr);
        SetTrackLayer(t, layer);
        return t;
    }

    // One still picture as a raw 32-bit sample (keeps its alpha), or as JPEG.
    Track AddRaw(const Pixels& p, short layer = 0) {
        // The picture's bytes are used as the sample without conversion; depth 32 declares the
        // four-byte pixels.
        return AddTrack(p.width, p.height, {Sample{p.argb, kRawCodecType, p.width, p.height, 32}},
                        layer);
    }
    Track AddJPEG(const Pixels& p, short layer = 0) {
        return AddTrack(p.width, p.height, {Sample{EncodeJPEG(p), kJPEGCodecType, p.width, p.height}},
                        layer);
    }
};

using TempDir = vardo::test::TempFolder;
using vardo::test::ReadBytes;
using vardo::test::WriteFile;

} // namespace composetest

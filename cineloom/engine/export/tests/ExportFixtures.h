// What the composition-step tests share: an exporter over a model with a work folder, clips
// whose pictures decode (solid colours compressed at run time), and probes of composed frames.
#pragma once

#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/ModelFixtures.h"

#include "library/Foundation/TempDirectory.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace exporttest {

using namespace modeltest;

// Channels are ints, not bytes, so Near can subtract them and get a negative difference. Painted
// values should lie in 0 to 255, because Fill narrows them to a byte.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The tolerance applies to each channel separately and is inclusive: with 2, a red of 10 matches
// 12 but not 13.
inline bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A 32-bit offscreen whose pixels a painter sets.
class Pixels32 {
public:
    Pixels32(long width, long height) {
        // Rect's order is top, left, bottom, right, so the height comes before the width. Both are
        // narrowed to short.
        const Rect r = {0, 0, short(height), short(width)};
        NewGWorld(&fWorld, 32, &r, nullptr, nullptr, 0);
    }
    ~Pixels32() { DisposeGWorld(fWorld); }
    Pixels32(const Pixels32&) = delete;
    Pixels32& operator=(const Pixels32&) = delete;
    PixMapHandle Pixels() const { return GetGWorldPixMap(fWorld); }
    GWorldPtr World() const { return fWorld; }
    long Width() const { return (**Pixels()).bounds.right - (**Pixels()).bounds.left; }
    long Height() const { return (**Pixels()).bounds.bottom - (**Pixels()).bounds.top; }
    UInt8* At(long x, long y) const {
        PixMap& p = **Pixels();
        // A pixel takes 4 bytes, so x = 3 starts 12 bytes into its row. Rows are stepped by
        // rowBytes, not by width times 4, because a row may be padded. Neither coordinate is
        // range-checked.
        return reinterpret_cast<UInt8*>(p.baseAddr) + y * p.rowBytes + x * 4;
    }
    Rgb Get(long x, long y) const {
        const UInt8* p = At(x, y);
        // Byte 0 is skipped: red, green and blue sit in bytes 1 to 3, the same layout Fill writes.
        return {p[1], p[2], p[3]};
    }
    // Calls paint once per pixel, row by row, with coordinates counted from 0 at the top left.
    void Fill(const std::function<Rgb(long, long)>& paint) {
        for (long y = 0; y < Height(); ++y)
            for (long x = 0; x < Width(); ++x) {
                const Rgb c = paint(x, y);
                UInt8* p = At(x, y);
                p[0] = 255;
                p[1] = UInt8(c.r);
                p[2] = UInt8(c.g);
                p[3] = UInt8(c.b);
            }
    }
    void Clear(Rgb c) {
        Fill([c](long, long) { return c; });
    }

private:
    GWorldPtr fWorld = nullptr;
};

// A picture track of `frames` frames of 60 units at 600 whose every frame is the painting,
// compressed losslessly so probes see the colours as painted.
inline Track AddPaintedTrack(Movie movie, long width, long height, long frames,
                             const std::function<Rgb(long, long)>& paint) {
    Pixels32 picture(width, height);
    picture.Fill(paint);
    Track t = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    const Rect r = {0, 0, short(height), short(width)};
    long size = 0;
    // Gives only an upper bound for the buffer. The real compressed length is known after
    // CompressImage, in the description's dataSize.
    GetMaxCompressionSize(picture.Pixels(), &r, 32, codecLosslessQuality, 'tiff', nullptr, &size);
    Handle data = NewHandle(size);
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    CompressImage(picture.Pixels(), &r, codecLosslessQuality, 'tiff', desc, *data);
    // Samples can be added only between BeginMediaEdits and EndMediaEdits.
    BeginMediaEdits(m);
    // The picture is compressed once and the same bytes are added for each frame. Passing dataSize
    // keeps the unused tail of the buffer out of the sample.
    for (long i = 0; i < frames; ++i)
        AddMediaSample(m, data, 0, (**desc).dataSize, 60,
                       reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0, nullptr);
    EndMediaEdits(m);
    DisposeHandle(data);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    // Until this edit the samples exist in the media but the track shows nothing. It places the
    // whole media at track time 0, at rate 0x10000, which is 1.0 in Fixed.
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000);
    return t;
}

// The movie a build composes into: media made without a data reference write into its
// storage, as a work movie's would into its file.
inline Movie NewEditedMovie() {
    Movie m = NewTestMovie();
    Handle ref = NewHandleClear(4);
    // Has to be set before any media is made, since AddPaintedTrack passes a null data reference
    // and so relies on this default.
    SetMovieDefaultDataRef(m, ref, HandleDataHandlerSubType);
    DisposeHandle(ref);
    return m;
}

// An item over a clip of solid colour (or a painting) that decodes.
inline StoryBoardItem* MakePaintedClip(double seconds, long width, long height,
                                       const std::function<Rgb(long, long)>& paint) {
    auto* item = new StoryBoardItem;
    Movie movie = NewEditedMovie();
    // Ten frames make a second, and the count is truncated: 2.5 seconds gives 25 frames, but so
    // does 2.55. Use whole tenths so that the track matches the duration recorded below.
    AddPaintedTrack(movie, width, height, long(seconds * 10), paint);
    MVModelMovie* m = item->GetMovie();
    m->SetMovie(movie);
    m->SetMovieType(kMVMMovieTypeMovie);
    m->SetMovieDuration(seconds);
    m->SetOriginalMovieSize(width, height);
    item->GetPlayTime()->SetPlayStartTime(0);
    item->GetPlayTime()->SetPlayEndTime(seconds);
    item->GetTransition()->SetTransitionDuration(2.0);
    return item;
}

// The same kept in a movie file, for steps that save reference movies and reopen them.
inline StoryBoardItem* MakeFileClip(const std::string& path, double seconds, long width,
                                    long height, Rgb colour) {
    FSSpec spec = SpecOf(path);
    Movie movie = nullptr;
    short ref = -1;
    // The delete flag replaces a file already at the path. The call returns both the open file and
    // a movie whose new media go into that file.
    CreateMovieFile(&spec, 'TVOD', smSystemScript,
                    long(createMovieFileDeleteCurFile) | long(newMovieActive), &ref, &movie);
    SetMovieTimeScale(movie, 600);
    AddPaintedTrack(movie, width, height, long(seconds * 10),
                    [colour](long, long) { return colour; });
    short id = -1;
    // Stores the movie's description beside its samples, without which the file could not be
    // reopened as a movie. It needs the file still open, so it comes before CloseMovieFile.
    AddMovieResource(movie, ref, &id, nullptr);
    CloseMovieFile(ref);
    auto* item = new StoryBoardItem;
    MVModelMovie* m = item->GetMovie();
    m->SetMovie(movie);
    m->SetMovieType(kMVMMovieTypeMovie);
    m->SetMovieDuration(seconds);
    m->SetOriginalMovieSize(width, height);
    // Unlike MakePaintedClip, this sets no play start time, so the item keeps its initial one.
    item->GetPlayTime()->SetPlayEndTime(seconds);
    item->GetTransition()->SetTransitionDuration(2.0);
    return item;
}

inline StoryBoardItem* MakeSolidClip(double seconds, long width, long height, Rgb colour) {
    return MakePaintedClip(seconds, width, height, [colour](long, long) { return colour; });
}

// The composed frame of a movie at a time, over the rectangle (0, 0, width, height).
inline std::unique_ptr<Pixels32> Compose(Movie movie, TimeValue time, long width, long height) {
    auto picture = std::make_unique<Pixels32>(width, height);
    // Starts from black, so places the movie does not draw on probe as (0, 0, 0).
    picture->Clear({0, 0, 0});
    vardo::qt::compositor::DrawFrame(movie, time, **picture->Pixels(), nullptr);
    return picture;
}

inline long TrackCountOfLayer(Movie movie, short layer) {
    long n = 0;
    // Track indices run from 1 to the count inclusive.
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i)
        if (GetTrackLayer(GetMovieIndTrack(movie, i)) == layer)
            ++n;
    return n;
}

inline OSType MediaTypeOf(Track t) {
    OSType type = 0;
    GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
    return type;
}

inline long GraphicsModeOf(Track t) {
    long mode = 0;
    // Receives the mode's colour, which is not reported.
    RGBColor c{};
    MediaGetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), &mode, &c);
    return mode;
}

// Durations of the media's samples in order.
inline std::vector<long> SampleDurations(Track t) {
    std::vector<long> out;
    Media m = GetTrackMedia(t);
    // Yields one entry per sample, in media time units: a painted track of three frames gives 60,
    // 60, 60. Sample numbers start at 1.
    for (long i = 1; i <= GetMediaSampleCount(m); ++i) {
        TimeValue at = 0, d = 0;
        SampleNumToMediaTime(m, i, &at, &d);
        out.push_back(d);
    }
    return out;
}

inline double MatrixEntry(Track t, int row, int column) {
    MatrixRecord m;
    GetTrackMatrix(t, &m);
    // Fix2X suits columns 0 and 1, which are 16.16: scale is at [0][0] and [1][1], translation at
    // [2][0] and [2][1]. Column 2 of a MatrixRecord is 2.30 and needs another conversion.
    return Fix2X(m.matrix[row][column]);
}

// An exporter over a model, with the program's work folder in a temporary folder.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = std::filesystem::path(dir.path()) / "work";
        // The folder is created before a reference to it is taken for the program's temporary
        // directory.
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
        exporter = std::make_unique<MVModelExporter>(&model);
        exporter->Init();
        exporter->SetCanvasSize(320, 240);
        exporter->SetTextTrackSize(320, 240);
    }
    void TearDown() override {
        // The exporter goes first, while the model it points to still exists, and only then is the
        // editor's temporary folder removed.
        exporter.reset();
        RemoveEditorTempFolder();
    }
    StoryBoardItem* Add(StoryBoardItem* item) {
        model.InsertStoryBoardItem(item, -1);
        // Hands back the same pointer, so a test can create, insert and keep an item in one
        // expression.
        return item;
    }
    StoryBoardItemTemp* Temp(StoryBoardItem* item) { return MVModelExporter::TempOf(item); }

    // Declaration order matters: members are destroyed from last to first, so the exporter goes
    // before the model it was given, and the model before the folder and the preferences.
    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
    std::unique_ptr<MVModelExporter> exporter;
};

} // namespace exporttest

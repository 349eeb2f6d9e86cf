// The frame source of the AVI writer: the movie drawn into an offscreen at its own box size,
// scaled (or letterboxed, with the settings' keep-aspect-ratio flag) into an offscreen at the
// export size, and made into an OpenDML motion-JPEG frame.
#pragma once

// The compositor first: it brings the toolbox matrix the movie toolbox then reuses.
#include "quicktime/MovieCompositor.h"

#include "clipwright/src/OpenDMLAVIFile.h"
#include "clipwright/src/OpenDMLMJPEG.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"

namespace clipwright {

// Where the picture goes in the export frame when it keeps its aspect ratio: the side that
// scales less is filled, the other gets equal margins (truncated toward zero).
Rect LetterboxRect(short movieWidth, short movieHeight, short exportWidth, short exportHeight);

// Copies with scaling; when the platform reports a drawing error both rectangles are split
// into left and right halves and copied the same way, down to halves of 2 pixels.
void MyCopyBits(const BitMap* source, const BitMap* destination, const Rect& sourceRect,
                const Rect& destinationRect);

class CTestJPEG : public FrameSource {
public:
    CTestJPEG(Movie movie, const COpenDMLAtom& settings);
    ~CTestJPEG() override;
    CTestJPEG(const CTestJPEG&) = delete;
    CTestJPEG& operator=(const CTestJPEG&) = delete;

    OSErr GetFrame(TimeValue movieTime, Ptr* data, long* size) override {
        return CreateOpenDMLMJPEG(movieTime, data, size);
    }
    TimeScale GetTimeScale() const override { return GetMovieTimeScale(fMovie); }

    OSErr CreateOpenDMLMJPEG(TimeValue movieTime, Ptr* data, long* size);
    void drawImageToOffscreen(TimeValue movieTime);
    // The movie alone brought to the time and drawn into its own offscreen (the first half of
    // the above).
    void drawMovie(TimeValue movieTime);
    // The frame at movieTime as one sample to be decoded elsewhere (compositor::WholeSampleAt)
    // when drawMovie would draw it now: a time after the last one drawn, before the movie's end,
    // the movie at rest. The frame then counts as drawn, though the movie's offscreen keeps
    // the picture before it.
    bool wholeSample(TimeValue movieTime, vardo::qt::compositor::WholeSample* out);
    // Whether the export picture is the movie's picture as it stands (same size, nothing
    // scaled or clipped), only in 24 bits: a compressor can then take the movie's 32-bit
    // pixels for the same frame.
    bool exportIsTheMoviePicture() const;
    GWorldPtr exportOffscreen() const { return fExport; }
    GWorldPtr movieOffscreen() const { return fMovieWorld; }
    // Number of times the movie was tasked to draw (the first picture included).
    long drawCount() const { return fDraws; }

private:
    COpenDMLMJPEG fBuilder;
    Movie fMovie;
    const COpenDMLAtom& fSettings;
    GWorldPtr fExport = nullptr;
    GWorldPtr fMovieWorld = nullptr;
    TimeValue fLastTime = 0;
    long fDraws = 0;
    CGrafPtr fPreviousMoviePort = nullptr;
    GDHandle fPreviousMovieDevice = nullptr;
    CGrafPtr fPreviousPort = nullptr;
    GDHandle fPreviousDevice = nullptr;
};

} // namespace clipwright

// The motion-JPEG AVI writer: one RIFF 'AVI ' with a reserved header area, a 'movi' list of
// one '00dc' frame chunk and one '01wb' PCM chunk per video frame, and an 'idx1' index. The
// headers are written last, at offset 0.
#pragma once

#include <ctime>
#include <vector>

#include "clipwright/src/DataWriter.h"
#include "riff/AVI.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "quicktime/Movies.h"

namespace clipwright {

// Gives the OpenDML frame shown at a movie time (freed by the caller with DisposePtr). A
// frame without data (null) ends the writing early.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual OSErr GetFrame(TimeValue movieTime, Ptr* data, long* size) = 0;
    virtual TimeScale GetTimeScale() const = 0;
    // A source may start on frames before they are asked for: before asking for a frame the
    // writer tells it, in order, the times of that frame and of up to FramesAhead() after it.
    virtual int FramesAhead() const { return 0; }
    virtual void Ahead(TimeValue movieTime) { (void)movieTime; }
};

// Reads the next 'size' bytes of PCM over the silence already in the buffer; the end of the
// sound is not an error (the rest stays silent).
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual OSErr Read(void* buffer, long size) = 0;
};

using ::AVIINDEXENTRY;  // riff/'s record

// Progress of the frame loop: reported as base + (1 - base) x q.
struct WriterProgress {
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    Movie movie = nullptr;
    double base = 0;
};

inline constexpr long kMaxAVIFileSize = 0x3FFFFFFF;

// Audio bytes of the chunk of frame number i: the rule always starts at frame 0, so sizes
// depend only on the frame number, and each chunk ends as close as possible to its frame's
// end without rounding accumulating.
class AudioChunkRule {
public:
    AudioChunkRule(UInt32 sampleRate, UInt32 blockAlign, Fixed frameRate);
    long BytesForFrame(SInt64 frame) const;

private:
    SInt64 SamplesBefore(SInt64 frame) const;  // round(rate x frame / F)
    UInt32 fRate;
    UInt32 fBlockAlign;
    SInt64 fNumerator;    // F = numerator / denominator
    SInt64 fDenominator;
};

class COpenDMLAVIFile {
public:
    COpenDMLAVIFile(const COpenDMLAtom& settings, FrameSource* frames, AudioSource* audio);

    // Writes the file for the movie times [start, start + duration); answers 0, -1310 when it
    // stopped early with a complete file (size limit, or a frame source out of frames), -50
    // for settings that cannot make a valid file, or the first error met.
    OSErr WriteDMLAVIFile(DataWriter& writer, TimeValue start, TimeValue duration,
                          const WriterProgress& progress, std::time_t exportTime);

    long getVideoFrames() const;
    long getVideoMaxBufferSize() const;
    SInt64 getAudioTotalDataSize() const;
    const std::vector<AVIINDEXENTRY>& index() const { return fIndex; }

private:
    OSErr ReadSettings();
    OSErr writeMoviChunk(DataWriter& w, const char id[4], long size, const void* data);
    OSErr WriteHeaderArea(DataWriter& w, SInt64 fileLength, std::time_t exportTime);

    const COpenDMLAtom& fSettings;
    FrameSource* fFrames;
    AudioSource* fAudio;
    MainAVIHeader fMainHeader{};
    MiniAVIStreamHeader fVideoHeader{};
    tagBITMAPINFOHEADER fVideoFormat{};
    MiniAVIStreamHeader fAudioHeader{};
    pcmwaveformat_tag fAudioFormat{};
    std::vector<char> fISFT;
    long fReserve = 2048;
    Fixed fFrameRate = 0;
    UInt32 fSampleRate = 0;
    UInt32 fBlockAlign = 0;
    short fBits = 16;
    std::vector<AVIINDEXENTRY> fIndex;
    std::vector<UInt8> fAudioBuffer;
};

} // namespace clipwright

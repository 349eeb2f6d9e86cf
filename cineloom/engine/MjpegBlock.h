// One motion-JPEG AVI source file as the joiner sees it: its stream headers as stored,
// an in-memory table of every video and audio chunk, the acceptance checks, and the
// time range of the file that a join is to use. It never writes to the file.
#pragma once

#include "cineloom/engine/AVIRecords.h"
#include "cineloom/engine/COMMONFILE.h"

#include <vector>

class MjpegBlock : public COMMONFILE {
public:
    explicit MjpegBlock(std::string const& path);
    explicit MjpegBlock(FSSpec const* file);
    explicit MjpegBlock(FSRef const* file);
    ~MjpegBlock() override;

    SInt32 SetTime(double start, double end);
    SInt32 SetTime(long timeScale, long start, long end);
    SInt32 parseAVIFile();
    SInt32 checkAVIFile(bool videoOnly);
    double getActualVideoFramesPerSecond() const;
    static UInt32 getMaxVideoFramesPerSecond(UInt32 rate, UInt32 scale, UInt32 microSecPerFrame);
    SInt32 seekToFirstChunkInMoviList(UInt64& position);
    void clearIndex();
    // The size found by the last parse: every chunk a table entry names lies within it.
    UInt64 FileSize() const { return fFileSize; }

    static bool checkMainAVIHeader(MainAVIHeader const* header);
    static bool checkVideoAVIStreamHeader(MiniAVIStreamHeader const* header);
    static bool checkBITMAPINFOHEADER(tagBITMAPINFOHEADER const* format);
    static bool checkAudioAVIStreamHeader(MiniAVIStreamHeader const* header);
    static bool checkPCMWAVEFORMAT(pcmwaveformat_tag const* format);

    static constexpr UInt64 kReadBufferSize = 8388608;
    // The parse reads the headers and the index, each a small part of a large file: a read
    // buffer of the whole size above would read and throw away megabytes of frames.
    static constexpr UInt64 kParseBufferSize = 262144;

    double fStartTime = 0;
    double fEndTime = 0;
    UInt32 fVideoFrameCount = 0;
    MainAVIHeader fMainHeader{};
    MiniAVIStreamHeader fVideoStreamHeader{};
    tagBITMAPINFOHEADER fBitmapInfo{};
    MiniAVIStreamHeader fAudioStreamHeader{};
    pcmwaveformat_tag fPCMFormat{};
    std::vector<AVIINDEXENTRYARRAY> fIndexArrays;
    std::vector<UInt64> fVideoSuperIndex;
    std::vector<UInt64> fAudioSuperIndex;
    UInt32 fParsed = 0;
    UInt32 fOpenDML = 0;
    UInt32 fHasSuperIndex = 0;

private:
    SInt32 parseAVIHeader(UInt64* dataStart, UInt32* riffSize);
    SInt32 parseStreamList(UInt32 listSize, UInt32& lastType, bool& secondStream);
    SInt32 parseSuperIndex(UInt32 chunkSize);
    SInt32 parseMovieData(SInt64 fileSize, UInt64 dataStart, UInt32 riffSize);
    SInt32 hasIdx1(UInt32 riffSize, UInt8* found);
    SInt32 parseIdx1(UInt64 origin);
    SInt32 parseMoviList(UInt64 origin);
    SInt32 parseIXIndex();
    SInt32 parseOneIX(UInt64 position, bool video, size_t k);

    SInt32 readExact(void* buffer, UInt64 length);
    SInt32 skip(SInt64 offset) { return Position(offset, eFromMark); }
    UInt64 tell();
    bool addEntries(UInt64 count);
    // Whether a chunk's data, by the position rule, lies wholly within the file.
    bool inFile(UInt64 origin, UInt32 offset, UInt32 size) const;

    UInt64 fFileSize = 0;
    UInt64 fEntryCount = 0;
};

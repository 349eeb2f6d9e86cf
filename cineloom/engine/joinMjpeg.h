// Joins motion-JPEG AVI pieces, each with a time range, into one AVI 1.0 file without
// decoding: per frame one '00dc' chunk copied from its piece and one '01wb' chunk of the
// audio that belongs to it, a new 'idx1' and a fixed 2048-byte header region. Where the frames
// taken mix JPEGs with Huffman tables of their own and JPEGs without, each one without gets
// the standard tables in its chunk; every other frame is copied as it stands.
#pragma once

#include "cineloom/engine/AVIRecords.h"
#include "cineloom/engine/COMMONFILE.h"
#include "cineloom/engine/MjpegBlock.h"

#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

class joinMjpeg {
public:
    enum ECallbackMessage { eCallbackStart = 0, eCallbackProgress = 1, eCallbackEnd = 2 };
    enum ECallbackResult { eCallbackStop = 0, eCallbackContinue = 1 };
    typedef ECallbackResult (*ProgressProc)(ECallbackMessage message, int percent, void* refCon);

    static constexpr UInt64 kMaxFileSize = 1073741824;
    static constexpr UInt32 kHeaderRegion = 2048;

    joinMjpeg();
    ~joinMjpeg();
    joinMjpeg(joinMjpeg const&) = delete;
    joinMjpeg& operator=(joinMjpeg const&) = delete;

    void clearFiles();
    SInt32 addFile(FSSpec const* file, double start, double end);
    SInt32 addFile(FSSpec const* file, long timeScale, long start, long end);
    SInt32 addFile(std::string const& file, double start, double end);
    SInt32 addFile(std::string const& file, long timeScale, long start, long end);
    // Null clears the WAVE file; call before addFile.
    SInt32 setAudioFile(FSSpec const* file);
    SInt32 setAudioFile(std::string const* file);
    SInt32 setAudioFile(std::nullptr_t) { return setAudioFile(static_cast<std::string const*>(nullptr)); }
    // Writes into a work file beside the output and puts it in the output's place only
    // when the join succeeded, so a failed or stopped join never spoils an existing file.
    // The output may name a file that does not exist yet.
    SInt32 joinFiles(FSSpec const* output);
    SInt32 joinFiles(std::string const& output);

    // The 26 bytes of the 'IDIT' chunk for a moment: the C library's date text of the
    // local time, a line feed and a zero byte.
    static void DateText(time_t when, char out[26]);

    ProgressProc fProgressCallback = nullptr;
    void* fProgressRefCon = nullptr;

private:
    struct FrameRange {
        bool any = false;
        SInt64 startNo = 0;
        SInt64 endNo = -1;
    };
    class FrameCursor;

    void initializeVariables();
    void resetVariables();
    template <typename File, typename... Range>
    SInt32 addRanged(File const& file, Range... range);
    SInt32 addFileInternal(std::unique_ptr<MjpegBlock> block);
    static bool frameTimingAgrees(MjpegBlock const& block);
    bool inMicroseconds(MiniAVIStreamHeader const& header) const;
    SInt32 setUp1stFile(MjpegBlock* block);
    SInt32 compareWith1stFile(MjpegBlock* block) const;
    SInt32 checkAudioFile(COMMONFILE* file);
    SInt32 seekAudioFileToAudioData();
    SInt32 checkExceedAVIMaxSize(MjpegBlock* block, UInt64& plannedSize, FrameRange& range);
    SInt32 surveyTables(std::vector<FrameRange> const& ranges, UInt64& plannedSize);
    SInt32 append(MjpegBlock* block, std::vector<UInt32> const& tablesAt);
    SInt32 getStartEndFrameNo(MjpegBlock* block, FrameRange& range);
    SInt32 reserve(size_t size, UInt8** at);
    SInt32 putChunkHeader(UInt32 code, UInt32 size);
    void putData(UInt32 size);
    SInt32 copyData(MjpegBlock* b, UInt64 at, UInt32 size);
    SInt32 copyFrameWithTables(MjpegBlock* b, UInt64 at, UInt32 size, UInt32 tablesAt);
    bool takeWholeAudioChunk(MjpegBlock* b, UInt32 bytes, UInt64* at);
    struct Patch;
    bool readFrameHeaders(MjpegBlock* b, UInt64 videoAt, UInt32 size, UInt64 audioAt, UInt32 audioBytes,
                          Patch* patches, size_t* count);
    SInt32 flushRun(MjpegBlock* b);
    void endChunk(UInt32 code, UInt32 flags, UInt32 size);
    SInt32 flushOutput(bool all);
    SInt32 addVidData(UInt32 size);
    SInt32 addAuData(UInt32 size);
    SInt32 finish();
    void updateHeaders();
    void cumulateDuration(MjpegBlock* block);
    SInt32 callCallback(ECallbackMessage message, bool force);
    UInt64 getAudioTimeFromVideoFrameNo(SInt64 frameNo) const;
    UInt32 getAudioSampleNoFromVideoAudioTotalTime();
    void setAudioDataPosition(MjpegBlock* block, UInt64 byteOffset);
    SInt32 getAudioDataFromSampleNo(MjpegBlock* block, UInt8* buffer, UInt32 bytes);
    SInt32 getAudioDataFromWAVEFile(UInt8* buffer, UInt32 bytes);
    UInt32 getAudioBlockAlign() const;
    UInt32 getAudioSampleRate() const;
    SInt32 joinInto(std::string const& workFile);

    std::list<MjpegBlock*> fFiles;
    // For each piece, in the order of fFiles, and each frame the join takes from it: where the
    // standard Huffman tables go into the frame, or 0 where it is copied as it stands. Empty
    // for a piece none of whose frames get tables.
    std::vector<std::vector<UInt32>> fTablesAt;
    std::unique_ptr<COMMONFILE> fOutFile;
    // Chunks are gathered here and written a buffer at a time; a buffer small enough to stay
    // in the processor's cache between the read and the write keeps the join at copy speed.
    static constexpr size_t kOutputBufferSize = 256 * 1024;
    std::vector<UInt8> fOutBuffer;
    size_t fOutFill = 0;
    UInt64 fOutPosition = 0; // where the buffer's first byte goes in the file
    // Bytes the join writes where a copied run holds others (a header, a pad byte), at a
    // place counted from the run's start.
    struct Patch {
        UInt64 at = 0;
        UInt8 length = 0;
        UInt8 bytes[9] = {};
    };
    // Bytes of the piece, back to back, that go to the output as they stand but for patches.
    struct Run {
        UInt64 from = 0;
        UInt64 length = 0;
        std::vector<Patch> patches;
    };
    static constexpr UInt64 kKernelCopyRun = 1024 * 1024;
    Run fRun;
    std::unique_ptr<COMMONFILE> fAudioFile;
    MiniAVIStreamHeader fWaveStreamHeader{};
    pcmwaveformat_tag fWaveFormat{};
    UInt32 fMicroSecPerFrame = 0;
    std::vector<AVIINDEXENTRY> fIndexList;
    UInt32 fMoviSize = 4;
    double fTotalDuration = 0;
    double fPlannedDuration = 0;
    MainAVIHeader fMainHeader{};
    MiniAVIStreamHeader fVideoStreamHeader{};
    tagBITMAPINFOHEADER fBitmapInfo{};
    MiniAVIStreamHeader fAudioStreamHeader{};
    pcmwaveformat_tag fPCMFormat{};
    UInt32 fMaxVideoChunkSize = 0;
    UInt32 fMaxAudioChunkSize = 0;
    UInt32 fVideoChunkCount = 0;
    UInt32 fAudioByteCount = 0;
    int fLastPercent = 0;
    double fFrameDuration = 0;
    UInt32 fFramesDone = 0;
    double fAudioTimeDone = 0;
    UInt32 fAudioArrayIndex = 0;
    UInt32 fAudioEntryIndex = 0;
    UInt32 fAudioChunkOffset = 0;
};

// The camera's DPOF print order as the direct-print transfer reads it: the image entries of
// every [JOB] section (each file name once) and their file names, and the camera path each
// name stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A DPOF file larger than this is not read.
inline constexpr long kDPOFMaxSize = 1 << 20;
// Lines are read into a buffer of this size: a line as long or longer ends the reading.
inline constexpr size_t kDPOFLineBuffer = 1024;
// The longest camera path formed from an entry ("LABEL:\DCIM\..."); longer ones are skipped.
inline constexpr size_t kDPOFMaxCameraPath = 271;

class ANALYZE_DPOF {
public:
    ANALYZE_DPOF() = default;
    ~ANALYZE_DPOF() { freeWk(); }
    ANALYZE_DPOF(const ANALYZE_DPOF&) = delete;
    ANALYZE_DPOF& operator=(const ANALYZE_DPOF&) = delete;

    // Copies the text (size <= 0: up to its NUL) and forgets what was read before; false when
    // it is missing or larger than kDPOFMaxSize.
    bool setDPOFData(const char* data, long size);
    bool freeWk();
    // Start of the first "[JOB]" of the text, or none.
    const char* getMsgPtrForJob();
    // Start of the line of the index-th image entry (from 0), or none.
    const char* getMsgPtrForImgSrc(long index);
    long getImgSrcNum();
    // The entry's file name (between its first two double quotes) with every "/" turned into
    // "\"; false when there is no entry, no quoted name, or it does not fit with its NUL.
    bool getImgSrcFname(long index, char* buffer, uint32_t size);

private:
    void Scan();

    std::vector<char> mDpof;  // the text and a NUL
    bool mScanned = false;
    const char* mJob = nullptr;
    std::vector<const char*> mpImgSrcArray;
};

// The camera path of a DPOF file name on a volume: the name in upper case from its "\DCIM" on,
// behind the label and a colon ("L:\DCIM\100ABCDE\IMG_0001.JPG"); empty when the name holds no
// "\DCIM" or the path would be longer than kDPOFMaxCameraPath.
std::string DPOFCameraPath(const std::string& volumeLabel, const std::string& fileName);

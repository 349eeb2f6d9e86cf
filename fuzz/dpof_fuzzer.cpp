// The DPOF print-order reader of the direct-print transfer, fed arbitrary order files.
#include "haulier/Classes/DPS/AnalyzeDPOF.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    ANALYZE_DPOF dpof;
    if (!dpof.setDPOFData(text.data(), long(text.size())))
        return 0;
    dpof.getMsgPtrForJob();
    long n = dpof.getImgSrcNum();
    for (long i = 0; i < n && i < 4000; ++i) {
        char name[1024] = {};
        if (dpof.getImgSrcFname(i, name, sizeof name))
            DPOFCameraPath("VARDO_CARD", name);
    }
    return 0;
}

// The camera's mark files (DPOF and PRE), as the SDK reads the first block a camera sends.
#include "VKSDK_Source/VKMarkFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the bytes received, so any read past them is caught.
    std::vector<UInt8> bytes(data, data + size);
    UInt16 flag = 0;
    IsMarkedInMarkFile(bytes.data(), bytes.size(), "DCIM\\100QXCAM\\IMG_0001.JPG", "DCIM\\100QXCAM\\IMG_0001.WAV",
        &flag);
    size_t offset = 0, length = 0;
    SearchMark(kMarkKindDPOF, "IMG_0001", bytes.data(), bytes.size(), &offset, &length);
    SearchMark(kMarkKindPRE, "IMG_0001", bytes.data(), bytes.size(), &offset, &length);
    return 0;
}

// The display ring: one record per transferred object, filled by the transfer engine and read
// by the viewer. The writer's index wraps within the ring; a reader indexes it modulo the ring
// too, so a count of more files than records never reads past it.
#pragma once

#include "toolbox/MacTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr UInt32 kDispParamsCount = 3100;

struct HLDispParams {
    UInt16 format = 0;
    UInt32 rotation = 0;          // degrees the viewer turns: 0, 90, 180, 270
    std::string imagePath;        // the written file (stills)
    std::string fileName;         // its last path component
    std::string targetPath;       // the path chosen before the transfer
    std::string previewPath;      // a side file this transfer wrote for colour matching, else empty
    std::vector<UInt8> imageData;  // THM, raw preview or (version 2) the object's bytes
    UInt8 ready = 0;
    UInt8 noPreview = 0;
    // Counted for the photo library. An object written without its display values (a raw file
    // whose preview cannot be read) is not, though version 2 moves past its record all the same.
    UInt8 handOver = 0;
};

extern HLDispParams gDisp_Params[kDispParamsCount];
// Guards the version-2 preview data (imageData) of the records.
extern std::mutex gViewlock;
// Files written with the preview off (the viewer's position in the ring, modulo the ring).
extern std::atomic<UInt32> gPathCount;

inline HLDispParams& DispParamsAt(UInt32 index) { return gDisp_Params[index % kDispParamsCount]; }

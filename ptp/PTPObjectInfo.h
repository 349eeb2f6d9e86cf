// The StorageInfo and ObjectInfo datasets read into plain values. Each camera program copies
// what it keeps into its own records and applies its own rule for how much of the dataset
// must have come; the walk over the bytes lives here once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ptp {

struct StorageInfo {
    uint16_t storageType = 0;
    uint16_t filesystemType = 0;
    uint16_t accessCapability = 0;
    uint64_t maxCapacity = 0;
    uint64_t freeSpaceInBytes = 0;
    uint32_t freeSpaceInImages = 0;
    std::string storageDescription;  // texts keep the low byte of each unit
    std::string volumeLabel;
    uint8_t stringCounts[2] = {};  // count bytes: 0 is the empty PTP string
};

// False when any field, the two strings included, runs past the bytes received.
bool ReadStorageInfo(std::span<const uint8_t> data, StorageInfo* out);

struct ObjectInfo {
    uint32_t storageID = 0;
    uint16_t objectFormat = 0;
    uint16_t protectionStatus = 0;
    uint32_t objectCompressedSize = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbCompressedSize = 0;
    uint32_t thumbPixWidth = 0;
    uint32_t thumbPixHeight = 0;
    uint32_t imagePixWidth = 0;
    uint32_t imagePixHeight = 0;
    uint32_t imageBitDepth = 0;
    uint32_t parentObject = 0;
    uint16_t associationType = 0;
    uint32_t associationDesc = 0;
    uint32_t sequenceNumber = 0;
    // The trailing strings in dataset order; only the first stringsRead came whole.
    std::string filename;
    std::string captureDate;
    std::string modificationDate;
    std::string keywords;
    uint8_t stringCounts[4] = {};
    int stringsRead = 0;
};

// False when the fixed fields run past the bytes received. Cameras cut the trailing strings
// short, and the programs disagree on how many they need, so a string that does not fit only
// ends the walk: stringsRead says how many were read.
bool ReadObjectInfo(std::span<const uint8_t> data, ObjectInfo* out);

} // namespace ptp

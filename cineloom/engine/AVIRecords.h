// The reader's and joiner's view of AVI records: the shared records of riff/, and the index
// blocks that only this engine keeps.
#pragma once

#include "riff/AVI.h"

#include <vector>

using riff::LE;
using riff::RIFFCode;
using riff::SetLE;
using riff::ZeroRecord;

// One block of index entries: one per RIFF, or one per OpenDML standard index chunk.
// A chunk whose entry has offset O in a block with origin B has its header at B + O - 4.
struct AVIINDEXENTRYARRAY {
    UInt64 videoOrigin = 0;
    UInt64 audioOrigin = 0;
    std::vector<AVIINDEXENTRY> videoEntries;
    std::vector<AVIINDEXENTRY> audioEntries;
};

// A camera's motion-JPEG frame turned into a JFIF file in place: the APP0 "AVI1" segment
// becomes a JFIF APP0 and Huffman tables under APP2 become DHT segments. No pixel is decoded.
#pragma once

#include "toolbox/MacTypes.h"

// The walk both operations make: SOI first, then segment by segment, every length inside the
// frame, up to SOS with Huffman tables (APP2 or DHT) before it. Anything else (EOI before
// SOS, a segment running past the end, an APP0 too short for the JFIF fields) is -1.
// `patch` rewrites APP0 and APP2 on the way; the frame is unusable after a failed patch walk.
OSErr WalkMJpegFrame(UInt8* data, long size, bool patch);

inline OSErr RebuildMJpegFrameAsJfif(UInt8* data, long size) {
    return WalkMJpegFrame(data, size, true);
}
inline OSErr CheckMJpegFrameStructure(const UInt8* data, long size) {
    return WalkMJpegFrame(const_cast<UInt8*>(data), size, false);
}

// Who holds the camera's read of an object in blocks. The maker's cameras keep an object open
// from the first block of such a read (GetPartialObjectEx, phase 1) to its last (phase 3) and
// refuse another meanwhile; a client that goes in between leaves the camera held. The modules
// watch the pass-through messages for it, so that a client's leave ends its own read alone and
// changes nothing for the others. Only the client that opened a read owns it: a block of the
// read sent by another client is refused.
#pragma once

#include "imagecapture/ICADeviceModule.h"

#include <optional>

namespace vardo::imagecapture {

class BlockRead {
public:
    // Where a read left open ends: the last block, of no bytes, at the next offset.
    struct Open {
        UInt32 handle = 0;
        UInt32 offset = 0;
    };
    // After a pass-through transaction the camera answered (response), sent by `client`, with
    // `received` bytes of data.
    void Saw(UInt32 client, const ICAPTPPassThroughPB& block, UInt16 response, UInt32 received);
    // Before a pass-through transaction: a block of a read another client opened (a middle or
    // last block while that read is open) never reaches the camera, so the read stays its
    // opener's. True when the block is refused so: it is answered "busy" with no data.
    bool Refuse(UInt32 client, ICAPTPPassThroughPB* block) const;
    // The read the client began and left open, if any.
    std::optional<Open> LeftOpenBy(UInt32 client) const;
    // The read is over (its last block went, or the session was closed).
    void Ended() { fHolder = 0; }
    // The parameters of the last block that ends `open`.
    static void EndingBlock(const Open& open, UInt32 params[4]);

private:
    UInt32 fHolder = 0;  // the client whose read is open (0: none)
    Open fOpen;
};

} // namespace vardo::imagecapture

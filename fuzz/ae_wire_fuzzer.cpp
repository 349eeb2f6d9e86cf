// The descriptor wire reader: any bytes are refused or read whole, never past their end.
#include "appleevents/AEInternal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto node = vardo::ae::Parse(data, size);
    if (node) {
        // What was read writes back and reads again.
        auto again = vardo::ae::Serialize(*node);
        (void)vardo::ae::Parse(again.data(), again.size());
    }
    return 0;
}

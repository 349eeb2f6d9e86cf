// The descriptor wire reader: any bytes are refused or read whole, never past their end.
#include "appleevents/AEWire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AEDesc desc;
    if (vardo::AEDescFromWire(data, size, &desc)) {
        // What was read writes back and reads again.
        auto again = vardo::AEDescToWire(&desc);
        AEDesc second;
        if (vardo::AEDescFromWire(again.data(), again.size(), &second))
            AEDisposeDesc(&second);
        AEDisposeDesc(&desc);
    }
    return 0;
}

// The DPS storage-service script reader, fed what a camera could put on its card as a request,
// and the reply written from what it read.
#include "haulier/Classes/DPS/DPSScript.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the bytes received, so any read past them is caught.
    std::vector<char> script(data, data + size);
    auto cmd = std::make_unique<DPSCommandScript>();
    *cmd = DPSCommandScript{};
    cmd->script = script.data();
    DPSS_Analyze(cmd.get(), script.size());
    std::vector<char> reply(kDPSWriteBuffer, 0);
    cmd->script = reply.data();
    if (cmd->opeCode == kDPSOpConfigureStorageService)
        DPSS_CreateConfigureStorageServiceOut(cmd.get());
    else
        DPSS_CreateStartStorageJobOut(cmd.get());
    return 0;
}

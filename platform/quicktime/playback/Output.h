// The process's one sound output: a mixer of per-movie queues that the output's callback
// drains. Only playback/ uses it.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>

namespace vardo::qt::playback::output {

struct Format {
    UInt32 rate = 0;
    UInt16 channels = 0;
};

// Opens the chosen output unless one is open; false when there is none (no device, or the
// process chose none). The first failure is logged once.
bool Open(Format* format);
int AddSource();
void RemoveSource(int id);
// Queues interleaved frames of the output's format.
void Push(int id, const float* samples, size_t frames);
// Drops what is queued and starts counting played frames from 0 again.
void Flush(int id);
// Frames of this source that the output has played since it was added or flushed.
UInt64 Played(int id);
size_t Queued(int id);
// Sums every source's queued frames into `out` (frames x channels floats); a source that
// runs dry adds silence and its played count stops there.
void Drain(float* out, size_t frames);

} // namespace vardo::qt::playback::output

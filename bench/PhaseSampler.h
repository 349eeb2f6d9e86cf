// Splits the CPU time of one pass of a program into phases by sampling its call stacks: a
// profiling timer interrupts it every millisecond of CPU time, the signal handler keeps the
// return addresses (into room reserved beforehand), and afterwards each sample is named by
// the functions on its stack. Every sample falls into exactly one phase, so the shares add
// up to 1. For benchmarks only: one sampler at a time, on a pass that runs on one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

class PhaseSampler {
public:
    // A frame: the file it lies in and the name of its function (empty when unknown).
    struct Frame {
        std::string file, function;
    };
    // Chooses a sample's phase from its frames, innermost first.
    using Classifier = std::function<size_t(const std::vector<Frame>& stack)>;

    // Runs `pass` with sampling on; answers the share of each of `phases` phases.
    static std::vector<double> Run(const std::function<void()>& pass, size_t phases, const Classifier& classify);
};

} // namespace bench

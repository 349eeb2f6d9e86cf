// Synthesis filter bank of MPEG audio: matrixing of 32 sub-band samples into 64 values (kept for
// 16 steps) and the 512-tap window.
#pragma once

class SubbandWindow {
public:
    // Sets of 32 values side by side: value k of set l at [k][l]. The matrixing depends on the
    // sub-band samples alone, so the steps of a granule and its channels transform together.
    static constexpr int kSets = 8;
    using Sets = float[32][kSets];

    // The matrixing's cosine transform of every set of sub-band samples.
    static void Transform(const Sets& subbandSamples, Sets& transformed);

    SubbandWindow() { Clear(); }
    virtual ~SubbandWindow() = default;
    void Clear();
    // The next step from set `set` of Transform's result: writes 32 output samples to output[0],
    // output[2], ... output[62].
    void Do(const Sets& transformed, int set, float* output);

private:
    float m_V[1024];  // value k of slot s at 64s + k
    int m_Newest = 0;
};

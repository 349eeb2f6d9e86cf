// Synthesis filter bank of MPEG audio: matrixing of 32 sub-band samples into 64 values (kept for
// 16 steps) and the 512-tap window.
#pragma once

class SubbandWindow {
public:
    SubbandWindow() { Clear(); }
    virtual ~SubbandWindow() = default;
    void Clear();
    // Writes 32 output samples to output[0], output[2], ... output[62].
    void Do(const float* subbandSamples, float* output);

private:
    float m_V[1024];  // value k of slot s at 64s + k
    int m_Newest = 0;
};

// Gathers the decoded samples of one media sample as 16-bit big-endian PCM in a Handle.
#pragma once

#include "clipwright/wv/WaveOut.h"
#include "toolbox/MacTypes.h"

class AudioRawHandleOut : public WaveOut {
public:
    AudioRawHandleOut(int mediaTimeScale, int channels);
    ~AudioRawHandleOut() override;

    int Open(const WaveFormat* decoderFormat);
    int StartFrame(const WaveFormat* format) override;
    int EndFrame() override;
    int Close() override;

    int GetSample(Handle* handle, int* offset, int* size);
    void ClearSample() { m_Frames = 0; }
    int Frames() const { return m_Frames; }
    int CapacitySamples() const { return m_CapacitySamples; }

private:
    int m_TimeScale;
    int m_ChannelCount;
    int m_CapacitySamples = 0;
    Handle m_Handle = nullptr;
    int m_Frames = 0;
};

/*
 * Appends decoded frames to one Handle as 16-bit big-endian samples. Open allocates it, each
 * StartFrame and EndFrame pair adds at the position given by m_Frames, and GetSample reports what
 * has gathered. The Handle stays owned by this class.
 */
#include "clipwright/wv/AudioRawHandleOut.h"

#include "toolbox/MacMemory.h"

AudioRawHandleOut::AudioRawHandleOut(int mediaTimeScale, int channels)
    : m_TimeScale(mediaTimeScale), m_ChannelCount(channels)
{
}

AudioRawHandleOut::~AudioRawHandleOut() { Close(); }

int AudioRawHandleOut::Open(const WaveFormat* decoderFormat)
{
    if (!decoderFormat || decoderFormat->GetChannelCount() < 1)
        return 0;
    if (m_Handle)
        DisposeHandle(m_Handle);
    // Six seconds of mono or three of stereo at the media's time scale.
    m_CapacitySamples = int(m_TimeScale * 3.0 * 2);
    // Two bytes per sample: a time scale of 44100 gives 264600 samples in 529200 bytes.
    m_Handle = NewHandleClear(Size(m_CapacitySamples) * 2);
    if (!m_Handle)
        return 0;
    m_ChannelCount = decoderFormat->GetChannelCount();
    m_Frames = 0;
    WaveFormat out = *decoderFormat;
    out.m_SampleType = WAVE_INT16;
    out.m_LittleEndian = 0;
    return WaveOut::Open(&out);
}

int AudioRawHandleOut::StartFrame(const WaveFormat* format)
{
    if (format && m_Handle) {
        // Locked until EndFrame, because the attached buffer is a raw pointer into a block that
        // could otherwise move.
        HLock(m_Handle);
        int offset = m_Frames * m_ChannelCount * 2;
        AttachBuffer(reinterpret_cast<unsigned char*>(*m_Handle) + offset, m_CapacitySamples * 2 - offset);
    }
    return WaveOut::StartFrame(format);
}

int AudioRawHandleOut::EndFrame()
{
    // An empty frame has no format and leaves the count alone.
    if (m_FrameFormat) {
        int written = DetachBuffer();
        m_Frames += written / m_ChannelCount / 2;
    }
    m_FrameFormat = nullptr;
    if (m_Handle)
        HUnlock(m_Handle);
    return 1;
}

int AudioRawHandleOut::GetSample(Handle* handle, int* offset, int* size)
{
    *handle = m_Handle;
    *offset = 0;
    *size = m_Frames * m_ChannelCount * 2;
    return 0;
}

int AudioRawHandleOut::Close()
{
    if (m_Handle)
        DisposeHandle(m_Handle);
    // Cleared so that the destructor's Close cannot dispose the Handle twice.
    m_Handle = nullptr;
    m_Frames = 0;
    return WaveOut::Close();
}

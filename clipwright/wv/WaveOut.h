// Sample output: converts what a decoder hands over to the output's own sample type.
#pragma once

#include "clipwright/wv/WaveFormat.h"

class WaveOut : public WaveFormat {
public:
    WaveOut() = default;
    virtual int Write(unsigned char* data, int count);
    virtual const char* ClassID();
    virtual int StartFrame(const WaveFormat* format);
    virtual int EndFrame();
    virtual int Close();
    virtual ~WaveOut();
    virtual int GetCalcFrameDataMember();

    int Open(const WaveFormat* format);
    int Open(int samplesPerSecond, WaveFormatTag tag, const Channels& channels);
    int AttachBuffer(unsigned char* buffer, int capacity);
    int DetachBuffer();

    // Counts are in bytes of the argument type; the result is the bytes consumed, or Write's
    // result when that is below 1.
    int write(unsigned char* data, int bytes);
    int write(short* data, int bytes);
    int write(int* data, int bytes);
    int write(float* data, int bytes);

    const char* ErrorText() const { return m_Error; }

protected:
    template <class T> int WriteConverted(const T* data, int bytes);

    const WaveFormat* m_FrameFormat = nullptr;
    unsigned char* m_Buffer = nullptr;
    int m_Capacity = 0;
    int m_Written = 0;
    const char* m_Error = nullptr;
};

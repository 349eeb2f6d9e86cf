// Sample input: reads raw samples in the input format and converts them to what the reader asks.
#pragma once

#include "clipwright/wv/WaveFormat.h"

class rt_BitIn;

class WaveIn : public WaveFormat {
public:
    WaveIn() = default;
    virtual int Read(unsigned char* data, int count);
    virtual const char* ClassID();
    virtual int StartFrame(const WaveFormat* format);
    virtual int EndFrame();
    virtual int Close();
    virtual ~WaveIn();

    int Open();
    int AttachBuffer(unsigned char* buffer, int length);
    int DetachBuffer();

    // Counts in bytes of the argument type; the result is the bytes produced, or Read's result
    // when that is below 1.
    int read(unsigned char* data, int bytes);
    int read(short* data, int bytes);
    int read(int* data, int bytes);
    int read(float* data, int bytes);

protected:
    template <class T> int ReadConverted(T* data, int bytes);

    const WaveFormat* m_FrameFormat = nullptr;
    unsigned char* m_Buffer = nullptr;
    int m_Length = 0;
    int m_ReadPos = 0;
    int m_EOF = 0;
    int m_Open = 0;
};

// WaveIn over a bit reader (in the decoding path, the access-unit framer).
class WaveBitIn : public WaveIn {
public:
    int Open(const WaveFormat* input, rt_BitIn* reader);
    int Read(unsigned char* data, int count) override;
    int StartFrame(const WaveFormat* format) override;
    int EndFrame() override;
    ~WaveBitIn() override;

private:
    rt_BitIn* m_Reader = nullptr;
};

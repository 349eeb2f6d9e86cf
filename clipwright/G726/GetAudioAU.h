// Collects demultiplexed audio bytes, cuts them into access units (one coded frame or block each)
// and lends each one to a decoder as its bit input.
#pragma once

#include "clipwright/rt/rt_BitIn.h"

enum AudioCodecID {
    kCodecNone = 0,
    kCodecPCM = 0x301,
    kCodecMPEGLayer1 = 0x302,
    kCodecMPEGLayer2 = 0x303,
    kCodecMPEGLayer3 = 0x304,
    kCodecAAC = 0x305,
    kCodecAC3 = 0x306,
    kCodecG726 = 0x307,
    kCodecIMAADPCM = 0x308,
};

class GetAudioAU : public rt_BitIn {
public:
    explicit GetAudioAU(int capacity);
    ~GetAudioAU() override;
    GetAudioAU(const GetAudioAU&) = delete;
    GetAudioAU& operator=(const GetAudioAU&) = delete;

    int Open(const unsigned char* configuration, int length, const char* options);
    int Copy(const unsigned char* source, int length);
    int GetAU();

    int ReadBuffImpl(unsigned char* destination, int count) override;
    int StartFrame() override;
    int EndFrame() override;
    int Close() override;

    int GetCodecID() const { return m_CodecID; }
    const unsigned char* GetBuffer() const { return m_AUBuffer + m_Start; }
    int SampleRate() const { return m_SampleRate; }
    int SamplesPerAU() const { return m_SamplesPerAU; }
    int FixedAUSize() const { return m_FixedSize; }
    int Buffered() const { return m_Buffered; }

    // Frame length of an MPEG audio header (Layer I to III), or -1 for a header that is not a
    // valid one; sets the codec identifier, rate and samples per access unit when asked.
    static int MPEGAudioFrameLength(const unsigned char* h, int* codec, int* rate, int* samples);

private:
    bool OpenWaveFormatEx(const unsigned char* configuration, int length, const char* options);
    int HeaderFrameLength(const unsigned char* h);

    int m_CodecID = kCodecNone;
    int m_SampleRate = 0;
    int m_SamplesPerAU = 0;
    int m_AULength = 0;
    int m_Buffered = 0;
    int m_Start = 0; // where the buffered bytes begin
    int m_Capacity;
    unsigned char* m_AUBuffer;
    int m_FixedSize = 0;
};

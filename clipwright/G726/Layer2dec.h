// MPEG audio Layer II decoder (WAVE format tag 0x50): one frame per access unit, 1152 samples
// per channel as floats of full scale ±32768.
#pragma once

#include "clipwright/wv/AudioDec.h"
#include "clipwright/G726/Layer2Header.h"
#include "clipwright/G726/SubbandWindow.h"
#include "clipwright/rt/rt_BitIn.h"

class Layer2dec : public AudioDec, public frame_params2 {
public:
    Layer2dec();
    ~Layer2dec() override;

    int Open(rt_BitIn* reader, const char* options) override;
    int Open(const unsigned char* configuration, int length, const char* options) override;
    int PrintInfo(char* buffer, int size) override;
    int Clear() override;
    int GetFrame() override;
    int Close() override;

private:
    // Reads the side information; false when the frame's CRC does not match.
    bool ReadSideInfo();
    void DecodeGranule(int granule);
    int FailFrame();

    rt_BitInBuffer m_Bits;
    SubbandWindow m_Window[2];
    unsigned char* m_Copy;  // the frame after its header, then zeros
    int m_CopyFilled = 0;   // bytes of m_Copy that may be other than zero
    float* m_Pcm;  // 1152 interleaved frames of two samples
    unsigned char m_Alloc[2][32];
    unsigned char m_Scfsi[2][32];
    unsigned char m_Scale[2][3][32];
};

class Layer2decWrapper : public AudioDecOwner<Layer2dec> {};

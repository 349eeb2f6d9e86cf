// G.726 ADPCM decoder (WAVE format tag 0x45): codes packed most significant bit first, channels
// alternating, 16-bit linear output.
#pragma once

#include "clipwright/wv/AudioDec.h"
#include "clipwright/wv/WaveFormatEx.h"
#include "clipwright/G726/g726itu.h"

#include <vector>

class G726Dec : public AudioDec {
public:
    G726Dec() = default;
    ~G726Dec() override;
    G726Dec(const G726Dec&) = delete;
    G726Dec& operator=(const G726Dec&) = delete;

    int Open(rt_BitIn* reader, const char* options) override;
    int Open(const unsigned char* configuration, int length, const char* options) override;
    int PrintInfo(char* buffer, int size) override;
    int Clear() override;
    int GetFrame() override;
    int Close() override;

private:
    int OpenHelper(const char* options);

    g726itu* m_State[2] = {nullptr, nullptr};
    std::vector<short> m_Codes;  // interleaved codes, decoded in place
    WAVEFORMATEX m_Wfx{};
    unsigned char m_Extra[40 - sizeof(WAVEFORMATEX)]{};
};

class G726DecWrapper : public AudioDecOwner<G726Dec> {
public:
    // The voice selection is not forwarded.
    int SetVoiceSelect(int) override { return 0; }
    int GetVoiceSelect() override { return -1; }
};

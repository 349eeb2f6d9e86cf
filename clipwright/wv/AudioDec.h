// The decoding contract the caller holds, and the plain PCM decoder that the other decoders
// build on. One GetFrame decodes at most one access unit from the input reader and writes its
// samples as one frame to the output.
#pragma once

#include "clipwright/wv/WaveFormat.h"

class rt_BitIn;
class WaveOut;

class AudioDecWrapper {
public:
    virtual int Error() = 0;
    virtual int SetInputStream(rt_BitIn* reader) = 0;
    virtual int SetOutputStream(WaveOut* output) = 0;
    virtual int Open(rt_BitIn* reader, const char* options) = 0;
    virtual int Open(const unsigned char* configuration, int length, const char* options) = 0;
    virtual const WaveFormat* GetWaveFormat() = 0;
    virtual int PrintInfo(char* buffer, int size) = 0;
    virtual int SetVoiceSelect(int voice) = 0;
    virtual int GetVoiceSelect() = 0;
    virtual int Clear() = 0;
    virtual int GetFrame() = 0;
    virtual int Close() = 0;
    virtual ~AudioDecWrapper() = default;
};

class AudioDec : public AudioDecWrapper {
public:
    AudioDec() = default;
    int Error() override { return m_Error; }
    int SetInputStream(rt_BitIn* reader) override;
    int SetOutputStream(WaveOut* output) override;
    int Open(rt_BitIn* reader, const char* options) override;
    int Open(const unsigned char* configuration, int length, const char* options) override;
    const WaveFormat* GetWaveFormat() override { return &m_Format; }
    int PrintInfo(char* buffer, int size) override;
    int SetVoiceSelect(int voice) override;
    int GetVoiceSelect() override { return m_Voice; }
    int Clear() override { return 1; }
    int GetFrame() override;
    int Close() override;
    ~AudioDec() override = default;

protected:
    // Reads up to `count` bytes of configuration ahead of the stream and gives them back to the
    // reader (kept back in its ring); the bytes read.
    static int PeekConfiguration(rt_BitIn* reader, unsigned char* bytes, int count);
    // Emits the empty frame that tells the output nothing was decoded.
    void EmptyOutputFrame();

    int m_Error = 0;
    WaveFormat m_Format;
    int m_Voice = 0;
    rt_BitIn* m_In = nullptr;
    WaveOut* m_Out = nullptr;
};

// Owns one decoder and forwards every call to it.
template <class Dec> class AudioDecOwner : public AudioDecWrapper {
public:
    AudioDecOwner() : m_Dec(new Dec) {}
    ~AudioDecOwner() override { delete m_Dec; }
    AudioDecOwner(const AudioDecOwner&) = delete;
    AudioDecOwner& operator=(const AudioDecOwner&) = delete;

    int Error() override { return m_Dec ? m_Dec->Error() : 0; }
    int SetInputStream(rt_BitIn* r) override { return m_Dec ? m_Dec->SetInputStream(r) : 0; }
    int SetOutputStream(WaveOut* o) override { return m_Dec ? m_Dec->SetOutputStream(o) : 0; }
    int Open(rt_BitIn* r, const char* opt) override { return m_Dec ? m_Dec->Open(r, opt) : 0; }
    int Open(const unsigned char* c, int n, const char* opt) override { return m_Dec ? m_Dec->Open(c, n, opt) : 0; }
    const WaveFormat* GetWaveFormat() override { return m_Dec ? m_Dec->GetWaveFormat() : nullptr; }
    int PrintInfo(char* b, int n) override { return m_Dec ? m_Dec->PrintInfo(b, n) : 0; }
    int SetVoiceSelect(int v) override { return m_Dec ? m_Dec->SetVoiceSelect(v) : 0; }
    int GetVoiceSelect() override { return m_Dec ? m_Dec->GetVoiceSelect() : -1; }
    int Clear() override { return m_Dec ? m_Dec->Clear() : 0; }
    int GetFrame() override { return m_Dec ? m_Dec->GetFrame() : -1; }
    int Close() override { return m_Dec ? m_Dec->Close() : 0; }

    Dec* Decoder() { return m_Dec; }
    // For the callers that must answer without a decoder (allocation failed).
    void DropDecoder()
    {
        delete m_Dec;
        m_Dec = nullptr;
    }

protected:
    Dec* m_Dec;
};

/*
 * Writes size, frame rate and sound format into an exporter's settings container, both in the
 * general video and sound atoms and in the AVI header atoms, so that the two descriptions agree.
 * SetClipwrightComponent snaps the rate, fetches the exporter's settings, has SetClipwrightAtom
 * rewrite them and hands them back. The general atoms take big-endian values and the AVI headers
 * little-endian ones. The first failing atom ends the rewrite, with those written before it
 * already changed.
 */
#include "clipwright/client/ClipwrightClient.h"

#include <cmath>

#include "clipwright/client/ClipwrightSettingsFormat.h"
#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

using namespace clipwright;

namespace {

constexpr SInt16 kGetSettingsSelect = 0x8C;
constexpr SInt16 kSetSettingsSelect = 0x8D;

// streamRate / scale is the frame rate, as in 15000 / 1001 = 14.985, and microSecPerFrame is the
// frame duration with its fraction dropped.
struct VideoTiming {
    Fixed rate;
    UInt32 microSecPerFrame;
    UInt32 scale;
    UInt32 streamRate;
};
constexpr VideoTiming kVideoTimings[] = {
    {kRate10, 100000, 100000, 1000000}, {kRate12_5, 80000, 10, 125},
    {kRate14_985, 66733, 1001, 15000},  {kRate15, 66666, 1, 15},
    {kRate20, 50000, 50000, 1000000},   {kRate30, 33333, 1, 30},
    {kRate59_94, 16683, 1001, 60000},
};

// avgBytesPerSec is rate * blockAlign. scale can't be derived from blockAlign: 22050 Hz mono has 1
// beside 2, while 16000 Hz mono has 2 beside 2.
struct SoundTiming {
    short bits;
    UInt32 rate;
    short channels;
    UInt32 scale;
    UInt16 blockAlign;
    UInt32 avgBytesPerSec;
};
// RewriteSound relies on finding a row, so this needs one for each format that IsAllowedSound
// accepts and for the 16-bit, 22050 Hz mono fallback.
constexpr SoundTiming kSoundTimings[] = {
    {8, 11024, 1, 1, 1, 11024},     {16, 16000, 1, 2, 2, 32000},
    {16, 22050, 1, 1, 2, 44100},    {16, 22050, 2, 4, 4, 88200},
    {16, 44100, 2, 4, 4, 176400},
};

VideoTiming TimingFor(Fixed rate) {
    for (const VideoTiming& t : kVideoTimings)
        if (t.rate == rate)
            return t;
    // For rates outside the table, which must be above zero. 25 gives 40000 microseconds and 25/1;
    // 24.5 gives 40816, used as the scale under 1000000.
    UInt32 us = UInt32(1000000.0 / Fix2X(rate));
    // A whole number of frames a second is its own exact fraction; the microseconds are not.
    if ((rate & 0xFFFF) == 0)
        return {rate, us, 1, UInt32(rate >> 16)};
    return {rate, us, us, 1000000};
}

OSErr RewriteVideo(QTAtomContainer c, Fixed width, Fixed height, Fixed frameRate) {
    // Read first and written back whole, so the bytes other than the four at offset 10 keep the
    // exporter's values.
    UInt8 sptl[14];
    if (OSErr err = ReadSettingsAtom(c, kVideAtom, kSptlAtom, sptl, sizeof sptl))
        return err;
    endian::WriteBE32(sptl + 10, 0x200);
    if (OSErr err = WriteSettingsAtom(c, kVideAtom, kSptlAtom, sptl, sizeof sptl))
        return err;
    UInt8 value[4];
    endian::WriteBE32(value, UInt32(width));
    if (OSErr err = WriteSettingsAtom(c, kVideAtom, kWdthAtom, value, 4))
        return err;
    endian::WriteBE32(value, UInt32(height));
    if (OSErr err = WriteSettingsAtom(c, kVideAtom, kHegtAtom, value, 4))
        return err;
    UInt8 tprl[12];
    if (OSErr err = ReadSettingsAtom(c, kVideAtom, kTprlAtom, tprl, sizeof tprl))
        return err;
    endian::WriteBE32(tprl + 4, UInt32(frameRate));
    return WriteSettingsAtom(c, kVideAtom, kTprlAtom, tprl, sizeof tprl);
}

OSErr RewriteAVIVideo(QTAtomContainer c, Fixed width, Fixed height, Fixed frameRate) {
    MainAVIHeader avih;
    MiniAVIStreamHeader vsth;
    tagBITMAPINFOHEADER vstf;
    // All three headers are read before one is changed, so a failed read leaves them untouched.
    if (OSErr err = ReadSettingsAtom(c, kODMLAtom, kAVIHAtom, &avih, sizeof avih))
        return err;
    if (OSErr err = ReadSettingsAtom(c, kODMLAtom, kVStHAtom, &vsth, sizeof vsth))
        return err;
    if (OSErr err = ReadSettingsAtom(c, kODMLAtom, kVStFAtom, &vstf, sizeof vstf))
        return err;
    const VideoTiming t = TimingFor(frameRate);
    // The sizes are 16.16 fixed point; the shift drops the fraction, so 320.5 becomes 320.
    const SInt32 w = width >> 16;
    const SInt32 h = height >> 16;
    avih.dwMicroSecPerFrame = EndianU32_NtoL(t.microSecPerFrame);
    avih.dwWidth = EndianU32_NtoL(UInt32(w));
    avih.dwHeight = EndianU32_NtoL(UInt32(h));
    vsth.dwScale = EndianU32_NtoL(t.scale);
    vsth.dwRate = EndianU32_NtoL(t.streamRate);
    vsth.rcFrame[0] = vsth.rcFrame[1] = 0;
    vsth.rcFrame[2] = SInt16(EndianU16_NtoL(UInt16(w)));
    vsth.rcFrame[3] = SInt16(EndianU16_NtoL(UInt16(h)));
    vstf.biWidth = SInt32(EndianU32_NtoL(UInt32(w)));
    vstf.biHeight = SInt32(EndianU32_NtoL(UInt32(h)));
    // Three bytes a pixel, with rows padded to a multiple of four: at 161 by 120 a row of 483
    // becomes 484, and the image 58080.
    vstf.biSizeImage = EndianU32_NtoL(UInt32(((w * 3 + 3) & ~3) * h));
    if (OSErr err = WriteSettingsAtom(c, kODMLAtom, kAVIHAtom, &avih, sizeof avih))
        return err;
    if (OSErr err = WriteSettingsAtom(c, kODMLAtom, kVStHAtom, &vsth, sizeof vsth))
        return err;
    return WriteSettingsAtom(c, kODMLAtom, kVStFAtom, &vstf, sizeof vstf);
}

OSErr RewriteSound(QTAtomContainer c, short bits, UInt32 rate, short channels) {
    const SoundTiming* t = nullptr;
    for (const SoundTiming& s : kSoundTimings)
        if (s.bits == bits && s.rate == rate && s.channels == channels)
            t = &s;
    MiniAVIStreamHeader asth;
    if (OSErr err = ReadSettingsAtom(c, kODMLAtom, kAStHAtom, &asth, sizeof asth))
        return err;
    asth.dwScale = EndianU32_NtoL(t->scale);
    // Dividing by the scale gives the sample rate back: 16000 Hz mono is written as 32000 over 2.
    asth.dwRate = EndianU32_NtoL(t->rate * t->scale);
    asth.dwSuggestedBufferSize = EndianU32_NtoL(t->avgBytesPerSec);
    asth.dwSampleSize = EndianU32_NtoL(t->blockAlign);
    if (OSErr err = WriteSettingsAtom(c, kODMLAtom, kAStHAtom, &asth, sizeof asth))
        return err;
    pcmwaveformat_tag astf;
    if (OSErr err = ReadSettingsAtom(c, kODMLAtom, kAStFAtom, &astf, sizeof astf))
        return err;
    astf.nChannels = EndianU16_NtoL(UInt16(channels));
    astf.nSamplesPerSec = EndianU32_NtoL(rate);
    astf.nAvgBytesPerSec = EndianU32_NtoL(t->avgBytesPerSec);
    astf.nBlockAlign = EndianU16_NtoL(t->blockAlign);
    astf.wBitsPerSample = EndianU16_NtoL(UInt16(bits));
    if (OSErr err = WriteSettingsAtom(c, kODMLAtom, kAStFAtom, &astf, sizeof astf))
        return err;

    UInt8 value[4];
    // QuickTime's 'raw ' is unsigned 8-bit sound and 'sowt' is 16-bit little-endian, which match
    // how AVI stores PCM.
    endian::WriteBE32(value, bits == 8 ? 'raw ' : 'sowt');
    if (OSErr err = WriteSettingsAtom(c, kSounAtom, kSsctAtom, value, 4))
        return err;
    // Unsigned 16.16: 44100 becomes 0xAC440000, which a signed Fixed couldn't hold as a positive
    // value.
    endian::WriteBE32(value, rate << 16);
    if (OSErr err = WriteSettingsAtom(c, kSounAtom, kSsrtAtom, value, 4))
        return err;
    endian::WriteBE16(value, UInt16(bits));
    if (OSErr err = WriteSettingsAtom(c, kSounAtom, kSsssAtom, value, 2))
        return err;
    endian::WriteBE16(value, UInt16(channels));
    return WriteSettingsAtom(c, kSounAtom, kSsccAtom, value, 2);
}

} // namespace

// The lowest frameRate accepted is 16, or 16/65536 of a frame a second, at 4096000000
// microseconds; 15 would need 4369066666, past 32 bits.
OSErr SetClipwrightAtom(QTAtomContainer settings, Fixed width, Fixed height, Fixed frameRate,
                        UnsignedFixed sampleRate, short sampleSize, short channels) {
    // A rate of zero or below has no frame duration, and one so low that its microseconds per
    // frame pass 32 bits has none the AVI header can hold; refuse them before touching anything.
    if (!settings || frameRate <= 0 || 1000000ull * 65536 / UInt64(frameRate) > 0xFFFFFFFFull)
        return paramErr;
    UInt32 rate = sampleRate >> 16;
    // An unsupported sound format isn't an error. All three values are replaced together, since a
    // mix of old and new might match no row of kSoundTimings.
    if (!IsAllowedSound(sampleSize, rate, channels)) {
        sampleSize = 16;
        rate = 22050;
        channels = 1;
    }
    if (OSErr err = RewriteVideo(settings, width, height, frameRate))
        return err;
    if (OSErr err = RewriteAVIVideo(settings, width, height, frameRate))
        return err;
    return RewriteSound(settings, sampleSize, rate, channels);
}

Fixed SnapClipwrightFrameRate(double fps) {
    struct Choice {
        double value;
        Fixed rate;
    };
    static constexpr Choice kChoices[] = {{10, kRate10},       {12.5, kRate12_5},
                                          {14.985, kRate14_985}, {15, kRate15},
                                          {20, kRate20},       {30, kRate30},
                                          {59.94, kRate59_94}};
    // Near matches are taken first; without this pass 10.0005 would be raised to 12.5.
    for (const Choice& c : kChoices)
        if (std::fabs(fps - c.value) <= 0.001)
            return c.rate;
    // Otherwise the next higher choice is taken, which needs the list in ascending order: 24
    // becomes 30, and anything above 30 falls through to 59.94.
    for (const Choice& c : kChoices)
        if (c.value != 59.94 && fps <= c.value)
            return c.rate;
    return kRate59_94;
}

OSErr SetClipwrightComponent(ComponentInstance exporter, Fixed width, Fixed height,
                             double frameRate, UnsignedFixed sampleRate, short sampleSize,
                             short channels) {
    const Fixed rate = SnapClipwrightFrameRate(frameRate);
    QTAtomContainer settings = nullptr;
    if (ComponentResult err = CallComponentSelector(exporter, kGetSettingsSelect, &settings))
        return OSErr(err);
    OSErr err = SetClipwrightAtom(settings, width, height, rate, sampleRate, sampleSize, channels);
    if (err == noErr)
        err = OSErr(CallComponentSelector(exporter, kSetSettingsSelect, settings));
    // The container is disposed of here whatever the outcome. After a failed rewrite it was never
    // sent, so the exporter isn't given half-changed settings.
    QTDisposeAtomContainer(settings);
    return err;
}

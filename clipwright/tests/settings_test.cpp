/*
 * Checks the container of export settings through its whole life: built with defaults, read back,
 * refused when values are not allowed, and rewritten for a chosen size, frame rate and sound
 * format. Tests write through the builder and rewrite functions and then read the atoms back
 * through COpenDMLAtom, so both sides must agree on layout and units. The same choice is stored in
 * several atoms, and the rewrite tests check that these copies stay consistent. Failure cases also
 * check what is left behind: untouched bytes when the frame rate is refused, but a partly
 * rewritten container when an atom is missing halfway.
 */
#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>

#include "clipwright/client/ClipwrightClient.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;

namespace {

// Gives each test its own default container. The reader works on that same container and not on a
// snapshot, so edits a test makes through settings show up in the next getter call.
struct Defaults : ::testing::Test {
    void SetUp() override {
        settings = CreateDefaultAtom();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use settings
        // without checking it again.
        ASSERT_NE(settings, nullptr);
        reader.initialize(settings);
    }
    void TearDown() override { QTDisposeAtomContainer(settings); }
    QTAtomContainer settings = nullptr;
    COpenDMLAtom reader;
};

TEST_F(Defaults, EveryGetterReadsTheDefaultTable) {
    MainAVIHeader avih;
    ASSERT_EQ(reader.getAVIH(&avih), noErr);
    // One second in microseconds divided by 15 fps, with the fraction dropped: 1000000 / 15 gives
    // 66666.
    EXPECT_EQ(avih.dwMicroSecPerFrame, 66666u);
    EXPECT_EQ(avih.dwMaxBytesPerSec, 0u);
    // Compared byte by byte, so the order in which the flags are stored is fixed whatever the byte
    // order of the host.
    const UInt8 flags[4] = {0x10, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(&avih.dwFlags, flags, 4), 0);
    EXPECT_EQ(avih.dwStreams, 2u);
    EXPECT_EQ(avih.dwWidth, 320u);
    EXPECT_EQ(avih.dwHeight, 240u);
    EXPECT_EQ(avih.dwTotalFrames + avih.dwSuggestedBufferSize + avih.dwReserved[3], 0u);

    MiniAVIStreamHeader vsth;
    ASSERT_EQ(reader.getVStH(&vsth), noErr);
    EXPECT_EQ(std::string(vsth.fccType, 4), "vids");
    EXPECT_EQ(std::string(vsth.fccHandler, 4), "mjpg");
    // Rate divided by scale is the number of frames per second: 1000000 / 66666 is about 15.
    EXPECT_EQ(vsth.dwScale, 66666u);
    EXPECT_EQ(vsth.dwRate, 1000000u);
    EXPECT_EQ(vsth.dwQuality, 10000u);
    // The AVI frame rectangle runs left, top, right, bottom, unlike the toolbox Rect, so index 2
    // holds the width and index 3 the height.
    EXPECT_EQ(vsth.rcFrame[2], 320);
    EXPECT_EQ(vsth.rcFrame[3], 240);

    tagBITMAPINFOHEADER vstf;
    ASSERT_EQ(reader.getVStF(&vstf), noErr);
    EXPECT_EQ(vstf.biSize, 40u);
    EXPECT_EQ(vstf.biWidth, 320);
    EXPECT_EQ(vstf.biHeight, 240);
    EXPECT_EQ(vstf.biPlanes, 1);
    EXPECT_EQ(vstf.biBitCount, 24);
    EXPECT_EQ(std::string(vstf.biCompression, 4), "MJPG");
    // Three bytes per pixel with no row padding: 320 * 240 * 3 = 230400.
    EXPECT_EQ(vstf.biSizeImage, 230400u);

    MiniAVIStreamHeader asth;
    ASSERT_EQ(reader.getAStH(&asth), noErr);
    EXPECT_EQ(std::string(asth.fccType, 4), "auds");
    // For sound, rate over scale gives samples per second: 44100 / 2 = 22050. The suggested buffer
    // of 44100 bytes holds one second of 16-bit mono.
    EXPECT_EQ(asth.dwScale, 2u);
    EXPECT_EQ(asth.dwRate, 44100u);
    EXPECT_EQ(asth.dwSuggestedBufferSize, 44100u);
    EXPECT_EQ(asth.dwSampleSize, 2u);
    EXPECT_EQ(asth.dwQuality, 10000u);

    pcmwaveformat_tag astf;
    ASSERT_EQ(reader.getAStF(&astf), noErr);
    EXPECT_EQ(astf.wFormatTag, 1);
    EXPECT_EQ(astf.nChannels, 1);
    EXPECT_EQ(astf.nSamplesPerSec, 22050u);
    EXPECT_EQ(astf.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(astf.nBlockAlign, 2);
    EXPECT_EQ(astf.wBitsPerSample, 16);

    Handle isft = NewHandle(64);
    long length = 0;
    ASSERT_EQ(reader.getISFT(&length, isft), noErr);
    // The length counts the 18 letters and the 5 characters of the version, with no terminator or
    // length byte. The string below is therefore built from the length and not from a terminating
    // zero.
    EXPECT_EQ(length, 23);
    EXPECT_EQ(std::string(*isft, size_t(length)), "ClipwrightExporter1.4.0");
    DisposeHandle(isft);

    // keep starts at 9 so that the 0 expected later must have been written by the getter.
    UInt8 junk = 0, fields = 0, keep = 9;
    UInt16 dht = 0;
    EXPECT_EQ(reader.getJUNK(&junk), noErr);
    EXPECT_EQ(junk, 1);
    EXPECT_EQ(reader.getDHT(&dht), noErr);
    EXPECT_EQ(dht, 0xFFE2);
    SpatialSettings sptl;
    ASSERT_EQ(reader.getsptl(&sptl), noErr);
    EXPECT_EQ(sptl.codecType, OSType('mjpa'));
    EXPECT_EQ(sptl.codec, 0u);
    EXPECT_EQ(sptl.depth, 24);
    EXPECT_EQ(sptl.spatialQuality, 0x200u);
    TemporalSettings tprl;
    ASSERT_EQ(reader.gettprl(&tprl), noErr);
    // Fixed holds 16 fraction bits, so shifting a whole number left by 16 gives its fixed-point
    // value.
    EXPECT_EQ(tprl.frameRate, 15 << 16);
    EXPECT_EQ(tprl.temporalQuality + tprl.keyFrameRate, 0u);
    EXPECT_EQ(reader.getfiel(&fields), noErr);
    EXPECT_EQ(fields, 1);
    Fixed w = 0, h = 0;
    EXPECT_EQ(reader.getwdth(&w), noErr);
    EXPECT_EQ(reader.gethegt(&h), noErr);
    EXPECT_EQ(w, 320 << 16);
    EXPECT_EQ(h, 240 << 16);
    // The default table has no 'KpAR' atom, since a later test can insert one with ID 1. This
    // getter therefore treats absence as 0 and success, where others answer paramErr.
    EXPECT_EQ(reader.getKpAR(&keep), noErr);
    EXPECT_EQ(keep, 0);
    OSType ssct = 0;
    UnsignedFixed ssrt = 0;
    SInt16 ssss = 0, sscc = 0;
    EXPECT_EQ(reader.getssct(&ssct), noErr);
    EXPECT_EQ(reader.getssrt(&ssrt), noErr);
    EXPECT_EQ(reader.getssss(&ssss), noErr);
    EXPECT_EQ(reader.getsscc(&sscc), noErr);
    EXPECT_EQ(ssct, OSType('sowt'));
    // Sound rates need the unsigned fixed type: 22050 << 16 would still fit a signed 32-bit value,
    // but 44100 << 16 would not.
    EXPECT_EQ(ssrt, 22050u << 16);
    EXPECT_EQ(ssss, 16);
    EXPECT_EQ(sscc, 1);
}

// Atom indexes count from 1, hence i + 1, and a type of 0 matches children of every type. Parent 0
// stands for the container itself.
TEST_F(Defaults, ParentsAndChildrenComeInTheirOrderWithID1) {
    const QTAtomType parents[] = {'ODML', 'MJPG', 'vide', 'soun'};
    EXPECT_EQ(QTCountChildrenOfType(settings, 0, 0), 4);
    for (short i = 0; i < 4; ++i) {
        QTAtomID id = 0;
        EXPECT_NE(QTFindChildByIndex(settings, 0, 0, short(i + 1), &id), 0);
        QTAtomType type = 0;
        QTGetAtomTypeAndID(settings, QTFindChildByIndex(settings, 0, 0, short(i + 1), nullptr),
                           &type, &id);
        EXPECT_EQ(type, parents[i]);
        EXPECT_EQ(id, 1);
    }
    QTAtom odml = QTFindChildByID(settings, 0, 'ODML', 1, nullptr);
    const QTAtomType children[] = {'AVIH', 'VStH', 'VStF', 'AStH', 'AStF', 'ISFT', 'JUNK'};
    for (short i = 0; i < 7; ++i) {
        QTAtomType type = 0;
        QTAtomID id = 0;
        QTGetAtomTypeAndID(settings, QTFindChildByIndex(settings, odml, 0, short(i + 1), nullptr),
                           &type, &id);
        EXPECT_EQ(type, children[i]);
        EXPECT_EQ(id, 1);
    }
}

TEST_F(Defaults, MissingOrMissizedAtomsAnswerParamErrAndLeaveTheDestination) {
    QTAtom soun = QTFindChildByID(settings, 0, 'soun', 1, nullptr);
    ASSERT_EQ(QTRemoveAtom(settings, QTFindChildByID(settings, soun, 'ssss', 1, nullptr)), noErr);
    // An odd starting value shows whether a failed getter wrote to its destination.
    SInt16 bits = 77;
    EXPECT_EQ(reader.getssss(&bits), paramErr);
    EXPECT_EQ(bits, 77);
    QTAtom vide = QTFindChildByID(settings, 0, 'vide', 1, nullptr);
    // A Fixed takes four bytes. With three stored, the getter must refuse the atom and not copy
    // the part that is there.
    const UInt8 three[3] = {1, 2, 3};
    ASSERT_EQ(QTSetAtomData(settings, QTFindChildByID(settings, vide, 'wdth', 1, nullptr), 3, three),
              noErr);
    Fixed w = 5;
    EXPECT_EQ(reader.getwdth(&w), paramErr);
    EXPECT_EQ(w, 5);
    // Removing a parent takes its children along, so the getter for a value inside it fails as
    // well.
    ASSERT_EQ(QTRemoveAtom(settings, QTFindChildByID(settings, 0, 'MJPG', 1, nullptr)), noErr);
    UInt16 dht = 1;
    EXPECT_EQ(reader.getDHT(&dht), paramErr);
    EXPECT_EQ(dht, 1);
    const UInt8 kpar = 1;
    // An atom reference is an offset into the container, and the removal above may have shifted
    // it, so 'vide' is looked up again before the insert.
    vide = QTFindChildByID(settings, 0, 'vide', 1, nullptr);
    ASSERT_EQ(QTInsertChild(settings, vide, 'KpAR', 1, 0, 1, &kpar, nullptr), noErr);
    UInt8 keep = 0;
    EXPECT_EQ(reader.getKpAR(&keep), noErr);
    EXPECT_EQ(keep, 1);
}

// The builders check their arguments before inserting. All refused calls share one container, so a
// single count at the end shows that none of them left an atom behind.
TEST(SettingsBuilders, RefuseValuesOutsideTheAllowedLists) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    const char isft[] = "x";
    // Each row breaks one rule while its other values stay acceptable. Sound is judged as a
    // combination: 44100 is refused as 8-bit stereo and as 16-bit mono, though 44100 with 16 bits
    // and two channels is a format the rewrite accepts.
    struct AVICase {
        long w, h;
        UInt32 rate;
        short ch;
        UInt32 sr;
        short bits;
    } bad[] = {
        {640, 640, 1000000, 1, 22050, 16},  // both sides allowed, the pair is not
        {641, 480, 1000000, 1, 22050, 16},  {320, 240, 0, 1, 22050, 16},
        {320, 240, 1000000, 3, 22050, 16},  {320, 240, 1000000, 1, 11025, 8},
        {320, 240, 1000000, 2, 44100, 8},   {320, 240, 1000000, 1, 44100, 16},
    };
    for (const AVICase& b : bad)
        EXPECT_EQ(addOpenDMLAVISettings(c, b.w, b.h, 66666, b.rate, b.ch, b.sr, b.bits, 1, isft,
                                        true),
                  paramErr)
            << b.w << "x" << b.h;
    EXPECT_EQ(addOpenDMLAVISettings(nullptr, 320, 240, 1, 15, 1, 22050, 16, 1, isft, true),
              paramErr);
    EXPECT_EQ(addMotionJPEGSettings(c, 0xFFD8), paramErr);
    // 25 fps is an ordinary rate but not on the builder's list. The rewrite is looser and takes
    // rates such as 24 fps.
    EXPECT_EQ(addVideoSettings(c, 0x200, 25 << 16, 320 << 16, 240 << 16), paramErr);
    EXPECT_EQ(addVideoSettings(c, 0x200, kRate15, 640 << 16, 640 << 16), paramErr);
    // The sample format must suit the sample size: 'raw ' is refused with 16 bits and 'sowt' with
    // 8, while 'twos' is refused even with 16.
    EXPECT_EQ(addSoundSettings(c, 'raw ', 22050u << 16, 16, 1), paramErr);
    EXPECT_EQ(addSoundSettings(c, 'sowt', 11024u << 16, 8, 1), paramErr);
    EXPECT_EQ(addSoundSettings(c, 'twos', 22050u << 16, 16, 1), paramErr);
    EXPECT_EQ(QTCountChildrenOfType(c, 0, 0), 0);  // nothing half-inserted
    // Every allowed size, portrait included, and every allowed rate are taken.
    for (auto [w, h] : {std::pair{1024, 768}, {640, 480}, {320, 240}, {160, 120}, {768, 1024},
                        {480, 640}, {240, 320}, {120, 160}})
        for (Fixed r : {kRate10, kRate12_5, kRate14_985, kRate15, kRate20, kRate30, kRate59_94}) {
            // A new container for each pair, because a second 'vide' parent with the same ID could
            // not be added to one that already has it.
            QTAtomContainer v = nullptr;
            QTNewAtomContainer(&v);
            EXPECT_EQ(addVideoSettings(v, 0x200, r, Fixed(w) << 16, Fixed(h) << 16), noErr);
            QTDisposeAtomContainer(v);
        }
    // Ties the constants to the toolbox's own rounding, so a rate computed with FixRatio compares
    // equal to its constant.
    EXPECT_EQ(kRate14_985, FixRatio(14985, 1000));
    EXPECT_EQ(kRate59_94, FixRatio(5994, 100));
    QTDisposeAtomContainer(c);
}

TEST(SettingsRewrite, FrameRateTable) {
    struct Row {
        Fixed rate;
        UInt32 us, scale, streamRate;
    } rows[] = {
        {kRate10, 100000, 100000, 1000000}, {kRate12_5, 80000, 10, 125},
        {kRate14_985, 66733, 1001, 15000},  {kRate15, 66666, 1, 15},
        {kRate20, 50000, 50000, 1000000},   {kRate30, 33333, 1, 30},
        {kRate59_94, 16683, 1001, 60000},   {Long2Fix(24), 41666, 1, 24},
        {X2Fix(29.97), UInt32(1000000 / Fix2X(X2Fix(29.97))),
         UInt32(1000000 / Fix2X(X2Fix(29.97))), 1000000},
    };
    for (const Row& r : rows) {
        QTAtomContainer c = CreateDefaultAtom();
        ASSERT_EQ(SetClipwrightAtom(c, 640 << 16, 480 << 16, r.rate, 22050u << 16, 16, 1), noErr);
        COpenDMLAtom reader;
        reader.initialize(c);
        MainAVIHeader avih;
        MiniAVIStreamHeader vsth;
        tagBITMAPINFOHEADER vstf;
        TemporalSettings tprl;
        SpatialSettings sptl;
        // Combining the result codes with OR gives noErr, which is zero, only if every getter
        // succeeded.
        ASSERT_EQ(reader.getAVIH(&avih) | reader.getVStH(&vsth) | reader.getVStF(&vstf) |
                      reader.gettprl(&tprl) | reader.getsptl(&sptl),
                  noErr);
        EXPECT_EQ(avih.dwMicroSecPerFrame, r.us) << Fix2X(r.rate);
        EXPECT_EQ(vsth.dwScale, r.scale) << Fix2X(r.rate);
        EXPECT_EQ(vsth.dwRate, r.streamRate) << Fix2X(r.rate);
        EXPECT_EQ(tprl.frameRate, r.rate);
        // The quality is not an argument of the rewrite, so it has to keep its default value.
        EXPECT_EQ(sptl.spatialQuality, 0x200u);
        EXPECT_EQ(avih.dwWidth, 640u);
        EXPECT_EQ(vsth.rcFrame[2], 640);
        EXPECT_EQ(vsth.rcFrame[3], 480);
        EXPECT_EQ(vstf.biSizeImage, 640u * 3 * 480);
        QTDisposeAtomContainer(c);
    }
    // The 29.97 row computes its own expectation, so this literal pins the formula to a known
    // number: about 33366.7, cut to 33366.
    EXPECT_EQ(UInt32(1000000 / Fix2X(X2Fix(29.97))), 33366u);
}

// Rates the AVI header cannot hold (microseconds per frame past 32 bits, below about
// 0.00023 fps) are refused like zero and negative ones, and the settings stay as they were.
TEST(SettingsRewrite, RatesWithoutAFrameDurationAreRefused) {
    // The rates are raw fixed-point values, so 1 means 1/65536 fps. At 15 a frame lasts 1000000 *
    // 65536 / 15, about 4369 million microseconds, which is past the 32-bit limit of about 4295
    // million. At 16 it lasts exactly 4096000000 and fits.
    struct Row {
        Fixed rate;
        OSErr result;
    } rows[] = {{0, paramErr}, {-kRate15, paramErr}, {1, paramErr}, {15, paramErr}, {16, noErr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        QTAtomContainer c = CreateDefaultAtom();
        const Size before = GetHandleSize(c);
        // Copies the bytes out beforehand, because the rewrite works on the container in place.
        // Comparing vectors checks the size as well as the contents.
        std::vector<char> bytes(*c, *c + before);
        EXPECT_EQ(SetClipwrightAtom(c, 640 << 16, 480 << 16, r.rate, 22050u << 16, 16, 1), r.result);
        if (r.result != noErr) {
            EXPECT_EQ(std::vector<char>(*c, *c + GetHandleSize(c)), bytes);
        } else {
            COpenDMLAtom reader;
            reader.initialize(c);
            MainAVIHeader avih;
            ASSERT_EQ(reader.getAVIH(&avih), noErr);
            EXPECT_EQ(avih.dwMicroSecPerFrame, 4096000000u);
        }
        QTDisposeAtomContainer(c);
    }
}

TEST(SettingsRewrite, SoundTableAndFallback) {
    // The want columns hold the format actually stored. One that is not supported is replaced as a
    // whole: 44100 Hz 8-bit stereo becomes 22050 Hz 16-bit mono, with no attempt to keep the rate
    // or the channels.
    struct Row {
        UInt32 rate;
        short bits, channels;
        UInt32 wantRate;
        short wantBits, wantChannels;
        UInt32 scale, streamRate, blockAlign, avg;
        OSType format;
    } rows[] = {
        {11024, 8, 1, 11024, 8, 1, 1, 11024, 1, 11024, 'raw '},
        {16000, 16, 1, 16000, 16, 1, 2, 32000, 2, 32000, 'sowt'},
        {22050, 16, 1, 22050, 16, 1, 1, 22050, 2, 44100, 'sowt'},
        {22050, 16, 2, 22050, 16, 2, 4, 88200, 4, 88200, 'sowt'},
        {44100, 16, 2, 44100, 16, 2, 4, 176400, 4, 176400, 'sowt'},
        {44100, 8, 2, 22050, 16, 1, 1, 22050, 2, 44100, 'sowt'},   // fallback
        {11025, 8, 1, 22050, 16, 1, 1, 22050, 2, 44100, 'sowt'},   // 11025 is not 11024
        {48000, 16, 2, 22050, 16, 1, 1, 22050, 2, 44100, 'sowt'},
    };
    for (const Row& r : rows) {
        QTAtomContainer c = CreateDefaultAtom();
        // Falling back still answers noErr, so a caller learns of the replacement only by reading
        // the settings back.
        ASSERT_EQ(SetClipwrightAtom(c, 320 << 16, 240 << 16, kRate15, r.rate << 16, r.bits,
                                    r.channels),
                  noErr);
        COpenDMLAtom reader;
        reader.initialize(c);
        MiniAVIStreamHeader asth;
        pcmwaveformat_tag astf;
        OSType ssct = 0;
        UnsignedFixed ssrt = 0;
        SInt16 ssss = 0, sscc = 0;
        ASSERT_EQ(reader.getAStH(&asth) | reader.getAStF(&astf) | reader.getssct(&ssct) |
                      reader.getssrt(&ssrt) | reader.getssss(&ssss) | reader.getsscc(&sscc),
                  noErr);
        EXPECT_EQ(asth.dwScale, r.scale) << r.rate;
        EXPECT_EQ(asth.dwRate, r.streamRate) << r.rate;
        EXPECT_EQ(asth.dwSampleSize, r.blockAlign) << r.rate;
        EXPECT_EQ(asth.dwSuggestedBufferSize, r.avg) << r.rate;
        // Scale and rate may be stored in different terms for the same speed: 22050 Hz mono uses
        // 22050 / 1 while stereo uses 88200 / 4. Only the quotient has to equal the sample rate.
        EXPECT_EQ(asth.dwRate / asth.dwScale, r.wantRate) << r.rate;
        EXPECT_EQ(astf.nChannels, r.wantChannels);
        EXPECT_EQ(astf.nSamplesPerSec, r.wantRate);
        EXPECT_EQ(astf.nAvgBytesPerSec, r.avg);
        EXPECT_EQ(astf.nBlockAlign, r.blockAlign);
        EXPECT_EQ(astf.wBitsPerSample, r.wantBits);
        EXPECT_EQ(ssct, r.format);
        EXPECT_EQ(ssrt, r.wantRate << 16);
        EXPECT_EQ(ssss, r.wantBits);
        EXPECT_EQ(sscc, r.wantChannels);
        QTDisposeAtomContainer(c);
    }
}

// The rewrite goes through the atoms in order and does not undo earlier ones when it fails. With
// 'AStF' gone, the values before it are new and those after it are old, so a container that got
// paramErr here holds a mixture.
TEST(SettingsRewrite, MissingAtomsStopWithParamErrAfterEarlierRewrites) {
    QTAtomContainer c = CreateDefaultAtom();
    QTAtom odml = QTFindChildByID(c, 0, 'ODML', 1, nullptr);
    ASSERT_EQ(QTRemoveAtom(c, QTFindChildByID(c, odml, 'AStF', 1, nullptr)), noErr);
    EXPECT_EQ(SetClipwrightAtom(c, 640 << 16, 480 << 16, kRate30, 44100u << 16, 16, 2), paramErr);
    COpenDMLAtom reader;
    reader.initialize(c);
    MiniAVIStreamHeader asth;
    MainAVIHeader avih;
    ASSERT_EQ(reader.getAStH(&asth), noErr);
    ASSERT_EQ(reader.getAVIH(&avih), noErr);
    EXPECT_EQ(avih.dwWidth, 640u);      // video already rewritten
    EXPECT_EQ(asth.dwRate, 176400u);    // and 'AStH'
    SInt16 channels = 0;
    ASSERT_EQ(reader.getsscc(&channels), noErr);
    EXPECT_EQ(channels, 1);             // 'soun' not reached
    // A rate of zero is refused before anything changes.
    QTAtomContainer d = CreateDefaultAtom();
    Handle before = d;
    // Replaces the handle in before with a new copy, so d keeps the original block and both must
    // be disposed of.
    HandToHand(&before);
    EXPECT_EQ(SetClipwrightAtom(d, 640 << 16, 480 << 16, 0, 22050u << 16, 16, 1), paramErr);
    // Equal sizes are required first, so the byte comparison cannot run past the end of the copy.
    ASSERT_EQ(GetHandleSize(before), GetHandleSize(d));
    EXPECT_EQ(std::memcmp(*before, *d, size_t(GetHandleSize(d))), 0);
    EXPECT_EQ(SetClipwrightAtom(nullptr, 640 << 16, 480 << 16, kRate15, 22050u << 16, 16, 1),
              paramErr);
    DisposeHandle(before);
    QTDisposeAtomContainer(c);
    QTDisposeAtomContainer(d);
}

// Snaps upward to the next listed rate and not to the nearest: 14.0 becomes 14.985, 15.5 becomes
// 20 and 25 becomes 30. A tiny excess is forgiven, so 10.0005 stays at 10, but 10.01 already moves
// on to 12.5. Anything above the top rate is held at 59.94, and 0 gives the lowest, 10.
TEST(SettingsRewrite, FrameRateSnapping) {
    struct Row {
        double fps;
        Fixed want;
    } rows[] = {{25.0, kRate30},       {14.9855, kRate14_985}, {14.99, kRate15},
                {60.0, kRate59_94},    {5.0, kRate10},         {10.0, kRate10},
                {10.0005, kRate10},    {10.01, kRate12_5},     {12.5, kRate12_5},
                {14.0, kRate14_985},   {29.97, kRate30},       {30.0, kRate30},
                {30.01, kRate59_94},   {59.94, kRate59_94},    {120.0, kRate59_94},
                {15.5, kRate20},       {0.0, kRate10}};
    for (const Row& r : rows)
        EXPECT_EQ(SnapClipwrightFrameRate(r.fps), r.want) << r.fps;
}

} // namespace

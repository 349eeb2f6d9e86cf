// Codec names come from the decompressor registry; an unknown codec is an error the caller
// turns into "unknown".
#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <string>

TEST(CodecInfo, NamesOfRegisteredDecompressorsAndUnknownCodecs) {
    struct Case {
        OSType codec;
        const char* name;
    } cases[] = {{'jpeg', "Photo - JPEG"}, {'dmb1', "OpenDML JPEG"}, {'mjpa', "Motion JPEG A"},
                 {'png ', "PNG"}, {'tiff', "TIFF"}, {'raw ', "None"},
                 // the foreign formats' decompressors over libavcodec
                 {'dvc ', "DV - NTSC"}, {'dvcp', "DV - PAL"}, {'mp4v', "MPEG-4 Video"}};
    for (const Case& c : cases) {
        CodecInfo info{};
        ASSERT_EQ(GetCodecInfo(&info, c.codec, nullptr), noErr) << FourCCString(c.codec);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.typeName + 1), info.typeName[0]),
                  c.name);
    }
    CodecInfo info{};
    // H.264 pictures are not decoded: no decompressor answers for them.
    EXPECT_EQ(GetCodecInfo(&info, 'avc1', nullptr), noCodecErr);
    EXPECT_EQ(GetCodecInfo(nullptr, 'jpeg', nullptr), paramErr);
}

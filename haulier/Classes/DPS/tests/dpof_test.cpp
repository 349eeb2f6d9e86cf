// The DPOF print order: the image entries of every [JOB] section, their file names, and the
// camera paths they stand for.
#include "haulier/Classes/DPS/AnalyzeDPOF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const std::string& text, uint32_t room = 1024) {
    ANALYZE_DPOF dpof;
    EXPECT_TRUE(dpof.setDPOFData(text.data(), long(text.size())));
    std::vector<std::string> names;
    for (long i = 0; i < dpof.getImgSrcNum(); ++i) {
        std::vector<char> buffer(room, 0);
        names.push_back(dpof.getImgSrcFname(i, buffer.data(), room) ? buffer.data() : "<none>");
    }
    return names;
}

TEST(AnalyzeDPOF, EntriesOfEveryJob) {
    const std::string head = "[HDR]\r\nGEN REV = 01.10\r\n";
    struct {
        const char* what;
        std::string text;
        // The names in the order their entries are met, with each forward slash turned into a
        // backslash. A picture listed again in a later job is given once, at its first place: the
        // jobs A, B and then C with A give A, B, C.
        std::vector<std::string> names;
    } cases[] = {
        {"two jobs", head + "[JOB]\r\nPRT PID = 001\r\n<IMG SRC = \"../DCIM/100ABCDE/IMG_0001.JPG\">\r\n"
                            "[JOB]\r\n<IMG SRC = \"../DCIM/100ABCDE/IMG_0002.JPG\">\r\n",
            {"..\\DCIM\\100ABCDE\\IMG_0001.JPG", "..\\DCIM\\100ABCDE\\IMG_0002.JPG"}},
        // A camera's order: one job a picture, and a picture in a second (index) job once.
        {"a job a picture", head + "[JOB]\r\nPRT PID = 001\r\nPRT TYP = STD\r\n<IMG SRC = \"A.JPG\">\r\n"
                                   "[JOB]\r\nPRT PID = 002\r\nPRT TYP = STD\r\n<IMG SRC = \"B.JPG\">\r\n"
                                   " [JOB] ; third\r\nPRT TYP = IDX\r\n<IMG SRC = \"C.JPG\">\r\n<IMG SRC = \"A.JPG\">\r\n",
            {"A.JPG", "B.JPG", "C.JPG"}},
        {"entries outside a job", "[JOB]\n<IMG SRC = \"A.JPG\">\n[OTHER]\n<IMG SRC = \"D.JPG\">\n[JOB]\n<IMG SRC = \"E.JPG\">\n",
            {"A.JPG", "E.JPG"}},
        {"a commented entry", "[JOB]\n; <IMG SRC = \"../DCIM/100ABCDE/IMG_0009.JPG\">\n<IMG SRC = \"A.JPG\"> ; note\n",
            {"A.JPG"}},
        {"data source and LF CR runs", "[JOB]\n\r\n\r<DAT SRC = \"B.JPG\">\n\n<IMG SRC = \"C.JPG\">", {"B.JPG", "C.JPG"}},
        {"a section ends the job", "[JOB]\n<IMG SRC = \"A.JPG\">\n  [OTHER]\n<IMG SRC = \"D.JPG\">\n", {"A.JPG"}},
        {"no job", head + "<IMG SRC = \"A.JPG\">\n", {}},
        {"a long line ends the reading", "[JOB]\n<IMG SRC = \"A.JPG\">\n" + std::string(1024, 'x') +
                                             "\n<IMG SRC = \"B.JPG\">\n", {"A.JPG"}},
        {"a line of 1023 is read", "[JOB]\n" + std::string(1023, 'x') + "\n<IMG SRC = \"B.JPG\">\n", {"B.JPG"}},
        {"no quotes", "[JOB]\n<IMG SRC = A.JPG>\n", {"<none>"}},
        {"one quote", "[JOB]\n<IMG SRC = \"A.JPG>\n<IMG SRC = \"B.JPG\">\n", {"<none>", "B.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Names(c.text), c.names);
    }
    // A name must fit its buffer with its NUL.
    EXPECT_EQ(Names("[JOB]\n<IMG SRC = \"ABCD.JPG\">\n", 8), std::vector<std::string>{"<none>"});
    // ABCD.JPG has eight characters, so nine bytes is the smallest buffer that takes it; the eight
    // bytes tried above leave no room for the NUL.
    EXPECT_EQ(Names("[JOB]\n<IMG SRC = \"ABCD.JPG\">\n", 9), std::vector<std::string>{"ABCD.JPG"});
}

TEST(AnalyzeDPOF, TextIsCopiedAndBounded) {
    ANALYZE_DPOF dpof;
    EXPECT_EQ(dpof.getImgSrcNum(), 0);
    EXPECT_EQ(dpof.getMsgPtrForJob(), nullptr);
    std::string text = "[JOB]\n<IMG SRC = \"A.JPG\">\n";
    ASSERT_TRUE(dpof.setDPOFData(text.c_str(), 0));  // up to its NUL
    text.assign(text.size(), 'z');                    // the reader keeps its own copy
    EXPECT_EQ(dpof.getImgSrcNum(), 1);
    // The length is given because the pointer leads into the text: only the first five characters
    // are compared, whatever follows them.
    EXPECT_EQ(std::string(dpof.getMsgPtrForImgSrc(0), 5), "<IMG ");
    EXPECT_EQ(dpof.getMsgPtrForImgSrc(1), nullptr);
    EXPECT_EQ(dpof.getMsgPtrForImgSrc(-1), nullptr);
    // One byte above the limit and nothing but blanks, so the size alone is the ground for
    // refusal.
    std::string big(kDPOFMaxSize + 1, ' ');
    EXPECT_FALSE(dpof.setDPOFData(big.data(), long(big.size())));
    EXPECT_EQ(dpof.getImgSrcNum(), 0) << "a refused text leaves nothing of the last";
}

TEST(AnalyzeDPOF, CameraPathsFromNames) {
    struct {
        std::string label, name, path;
    } cases[] = {
        {"L", "..\\DCIM\\100ABCDE\\IMG_0001.JPG", "L:\\DCIM\\100ABCDE\\IMG_0001.JPG"},
        {"CARD", "..\\dcim\\100abcde\\img_0002.jpg", "CARD:\\DCIM\\100ABCDE\\IMG_0002.JPG"},
        {"L", "..\\MISC\\IMG_0001.JPG", ""},
        {"L", "\\DCIM\\" + std::string(263, 'A'), "L:\\DCIM\\" + std::string(263, 'A')},  // 271 characters
        {"L", "\\DCIM\\" + std::string(264, 'A'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DPOFCameraPath(c.label, c.name), c.path) << c.name;
}

} // namespace

/*
 * Checks the reading of mark files, the texts that say which images are to be printed, shown or
 * transferred, in their two formats DPOF and PRE. Small builders assemble file texts in memory,
 * and Ask passes them to IsMarkedInMarkFile and returns its result together with the flag. The
 * parts beneath that call, such as version texts, kind detection, stepping through jobs, parameter
 * lookup and path matching, also have tests of their own. Throughout, a readable file that does
 * not name the item is success with flag 0, while a damaged or foreign one is an error.
 */
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKMarkFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Item paths start at DCIM without a leading separator. Sources inside the mark files carry a
// prefix in front of the same path.
const std::string kImage = "DCIM\\100QXCAM\\IMG_0001.JPG";
const std::string kSound = "DCIM\\100QXCAM\\IMG_0001.WAV";
const std::string kOther = "DCIM\\100QXCAM\\IMG_0002.JPG";

// Ends every line with CR LF, the last one too, so texts built this way can simply be joined.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines)
        out += l + "\r\n";
    return out;
}

// The creator line carries a 01.10 of its own. A broken REV must still be reported as missing
// rather than be replaced by that text.
std::string DPOF(const std::string& rev, const std::string& jobs) {
    return Lines({"[HDR]", "GEN REV = " + rev, "GEN CRT = \"Vardo\" -01.10", "GEN DTM = 2026:12:14:20:00:00", ""}) +
           jobs;
}

// An empty type leaves out the TYP line, as the slide show and transfer cases do. The group prefix
// (PRT, PLY or PMT) is what tells the kinds of job apart.
std::string Job(const std::string& group, const std::string& pid, const std::string& type,
    const std::vector<std::string>& sources) {
    std::vector<std::string> l = {"[JOB]", group + " PID = " + pid};
    if (!type.empty())
        l.push_back(group + " TYP = " + type);
    l.push_back(group + " QTY = 001");
    for (auto& s : sources)
        l.push_back("<IMG SRC = \"" + s + "\">");
    return Lines(l);
}

// Unlike DPOF there are no job sections: each source is followed by its own quantity line. The
// version is fixed at 01.00.
std::string PRE(const std::vector<std::string>& sources) {
    std::string out = Lines({"<PRE>", "<VER = \"01.00\">", "<OPT>"});
    for (auto& s : sources)
        out += Lines({"<IMG SRC = \"" + s + "\">", "<QTY = 1>"});
    return out;
}

// Adds the "..\" prefix; the path test wants at least one character in front of the item's path.
std::string Source(const std::string& path) { return "..\\" + path; }

// What one question gives back; the tables below write it as {result, flag}.
struct Answer {
    vkResult result;
    UInt16 flag;
};

// The file in a buffer of its exact size, so a read past its end is caught.
Answer Ask(const std::string& file, const std::string& main, const std::string& second = "") {
    std::vector<UInt8> bytes(file.begin(), file.end());
    // 0xFFFF is neither answer, so it shows whether the call wrote the flag, which it has to do on
    // errors as well.
    UInt16 flag = 0xFFFF;
    // An empty file is passed as a null pointer with length 0, so the reader must look at the
    // length before touching the data.
    vkResult r = IsMarkedInMarkFile(bytes.empty() ? nullptr : bytes.data(), bytes.size(), main, second, &flag);
    return {r, flag};
}

TEST(MarkFile, VersionTexts) {
    // Each two-digit part goes into its own 16-bit half with its digits kept as hex: "12.34"
    // becomes 0x0012 and 0x0034, together 0x00120034. Both parts need exactly two digits with a
    // dot between them, but text after the fifth character is ignored.
    struct {
        const char* text;
        bool ok;
        SInt32 version;
    } cases[] = {{"01.10", true, 0x00010010}, {"01.00", true, 0x00010000}, {"12.34", true, 0x00120034},
                 {"01.10 ", true, 0x00010010}, {"1.10", false, 0},       {"01,10", false, 0},
                 {"0a.10", false, 0},         {"01.1", false, 0},        {"", false, 0}};
    for (auto& c : cases) {
        SInt32 v = -1;
        EXPECT_EQ(StringToVersion(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.version) << c.text;
            // Converting back gives the five-character form, so the trailing blank of "01.10 " is
            // cut from the expected text.
            EXPECT_EQ(VersionToString(v), std::string(c.text).substr(0, 5));
        }
    }
}

TEST(MarkFile, KindAndVersion) {
    // Two failures are kept apart: kMarkNoKind when the beginning matches neither format, and
    // kMarkNotFound when the file is recognised as DPOF but its header has no usable version.
    struct {
        const char* what;
        std::string file;
        SInt32 status;
        OSType kind;
        SInt32 version;
    } cases[] = {
        {"DPOF 01.10", DPOF("01.10", ""), 0, kMarkKindDPOF, 0x00010010},
        {"DPOF 01.00", DPOF("01.00", Job("PRT", "001", "STD", {Source(kImage)})), 0, kMarkKindDPOF, 0x00010000},
        {"PRE", PRE({Source(kImage)}), 0, kMarkKindPRE, 0x00010000},
        {"header without its bracket", "[HDR\r\nGEN REV = 01.10\r\n", kMarkNoKind, 0, 0},
        {"other text", "Hello, camera\r\n", kMarkNoKind, 0, 0},
        {"too short", "[HD", kMarkNoKind, 0, 0},
        {"DPOF without a version", Lines({"[HDR]", "GEN CRT = \"x\""}), kMarkNotFound, 0, 0},
        {"DPOF with a broken version", DPOF("1.1", ""), kMarkNotFound, 0, 0},
        // The version is read from the header only.
        {"version inside a job", Lines({"[HDR]", "[JOB]", "GEN REV = 01.00"}), kMarkNotFound, 0, 0},
    };
    for (auto& c : cases) {
        std::vector<UInt8> bytes(c.file.begin(), c.file.end());
        SInt32 version = -1;
        OSType kind = 0;
        EXPECT_EQ(GetMarkFileInfo(bytes.data(), bytes.size(), &version, &kind), c.status) << c.what;
        // Kind and version are compared only on success; the zeros in the failing rows are
        // fillers.
        if (c.status == 0) {
            EXPECT_EQ(kind, c.kind) << c.what;
            EXPECT_EQ(version, c.version) << c.what;
        }
    }
}

TEST(MarkFile, ItemsFoundAndAbsent) {
    // A lower-case copy of the path, to show that sources are compared without regard to case.
    std::string lower = kImage;
    // The cast matters because tolower is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char& ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // In the index print case the image stands only in a job with PID 000, which would be skipped
    // on its own. It is found because the IDX job before it is searched to the end of the file,
    // past its own sources. The version rows set the limit: 01.00 and 01.10 are searched, while
    // 01.20 is an error even though it names the item.
    struct {
        const char* what;
        std::string file;
        // The second path is the item's companion file, such as its sound. Naming either one marks
        // the item; an empty string means there is none.
        std::string main, second;
        Answer expected;
    } cases[] = {
        {"print job naming the item in lower case", DPOF("01.10", Job("PRT", "001", "STD", {Source(lower)})), kImage,
         "", {0, 1}},
        {"print job naming another item", DPOF("01.10", Job("PRT", "001", "STD", {Source(kOther)})), kImage, "",
         {0, 0}},
        {"the item's second file", DPOF("01.10", Job("PRT", "001", "STD", {Source(kSound)})), kImage, kSound, {0, 1}},
        {"second of several sources of a job",
         DPOF("01.10", Job("PRT", "001", "STD", {Source(kOther), Source(kImage)})), kImage, "", {0, 1}},
        {"second job", DPOF("01.10", Job("PRT", "001", "STD", {Source(kOther)}) + Job("PRT", "002", "STD", {Source(kImage)})),
         kImage, "", {0, 1}},
        {"version 01.00 is searched", DPOF("01.00", Job("PRT", "001", "STD", {Source(kImage)})), kImage, "", {0, 1}},
        {"version 01.20 is too new", DPOF("01.20", Job("PRT", "001", "STD", {Source(kImage)})), kImage, "",
         {kVKErrMarkFileVersion, 0}},
        {"index print, read to the end of the file",
         DPOF("01.10", Job("PRT", "001", "IDX", {Source(kOther)}) + Job("PRT", "000", "STD", {Source(kImage)})),
         kImage, "", {0, 1}},
        {"slide show job", DPOF("01.10", Job("PLY", "001", "", {Source(kImage)})), kImage, "", {0, 1}},
        {"transfer job", DPOF("01.10", Job("PMT", "001", "", {Source(kImage)})), kImage, "", {0, 1}},
        {"job without a PID above 0 is skipped", DPOF("01.10", Job("PRT", "000", "STD", {Source(kImage)})), kImage,
         "", {0, 0}},
        {"job of no known kind is skipped", DPOF("01.10", Lines({"[JOB]", "<IMG SRC = \"" + Source(kImage) + "\">"})),
         kImage, "", {0, 0}},
        {"a source equal to the path does not count", DPOF("01.10", Job("PRT", "001", "STD", {kImage})), kImage, "",
         {0, 0}},
        {"a source of forward slashes does not count",
         DPOF("01.10", Job("PRT", "001", "STD", {"../DCIM/100QXCAM/IMG_0001.JPG"})), kImage, "", {0, 0}},
        {"header only", DPOF("01.10", ""), kImage, "", {0, 0}},
        {"PRE naming the item", PRE({Source(kOther), Source(kImage)}), kImage, "", {0, 1}},
        {"PRE naming another item", PRE({Source(kOther)}), kImage, "", {0, 0}},
        {"PRE naming the second file", PRE({Source(kSound)}), kImage, kSound, {0, 1}},
        {"empty file", "", kImage, "", {0, 0}},
    };
    for (auto& c : cases) {
        Answer a = Ask(c.file, c.main, c.second);
        EXPECT_EQ(a.result, c.expected.result) << c.what;
        EXPECT_EQ(a.flag, c.expected.flag) << c.what;
    }
}

TEST(MarkFile, MalformedFilesAreRefused) {
    // A text of no known kind answers kVKErrFileNotFound. Damage inside a recognised file comes
    // back as kMarkNotFound converted to a vkResult, so it is not mistaken for "not marked".
    struct {
        const char* what;
        std::string file;
        vkResult result;
    } cases[] = {
        {"not a mark file", "JFIF and more\r\n", kVKErrFileNotFound},
        {"DPOF without a version", Lines({"[HDR]", "[JOB]", "PRT PID = 001"}), vkResult(kMarkNotFound)},
        {"unterminated image source",
         DPOF("01.10", Lines({"[JOB]", "PRT PID = 001", "PRT TYP = STD", "<IMG SRC = \"..\\DCIM\\100QXCAM\\IMG_00"})),
         vkResult(kMarkNotFound)},
        {"image source without quotes", DPOF("01.10", Lines({"[JOB]", "PRT PID = 001", "<IMG SRC = ..\\DCIM"})),
         vkResult(kMarkNotFound)},
        {"PRE with an unterminated image source", Lines({"<PRE>", "<IMG SRC = \"..\\DCIM\\100QXCAM\\IMG"}),
         vkResult(kMarkNotFound)},
    };
    for (auto& c : cases) {
        Answer a = Ask(c.file, kImage);
        EXPECT_EQ(a.result, c.result) << c.what;
        // An error must still set the flag to 0, so a caller that looks only at the flag sees an
        // unmarked item.
        EXPECT_EQ(a.flag, 0) << c.what;
    }
}

// The camera delivers at most one block: whatever length of a file arrives, reading stays
// inside it, and a cut line never counts as naming the item.
TEST(MarkFile, EveryCutOfAFileIsReadWithinItsBytes) {
    const std::string files[] = {
        DPOF("01.10", Job("PRT", "001", "STD", {Source(kOther)}) + Job("PLY", "002", "", {Source(kImage)})),
        PRE({Source(kOther), Source(kImage)}),
    };
    for (const std::string& file : files) {
        // The shortest length that holds the complete source line: the end of the image path plus
        // the closing quote, bracket and line end. One byte less must not count as a mark.
        const size_t marked = file.rfind(kImage) + kImage.size() + std::string("\">\r\n").size();
        // Runs from the empty file up to and including the full length, so each boundary inside a
        // tag, a quote or a line end is hit once.
        for (size_t n = 0; n <= file.size(); ++n) {
            Answer a = Ask(file.substr(0, n), kImage);
            // A cut may also be refused with an error, and which one is left open; only successful
            // answers have to carry the right flag.
            if (a.result == 0) {
                EXPECT_EQ(a.flag, n >= marked ? 1 : 0) << "cut at " << n;
            }
        }
        // Without this check the loop would also pass if every length were refused.
        EXPECT_EQ(Ask(file, kImage).flag, 1);
    }
}

TEST(MarkFile, JobsAndParameters) {
    // Kept apart so that its place can be worked out: it is the last job, so it starts at the file
    // size minus its own size and runs to the end.
    const std::string second = Job("PRT", "002", "STD", {Source(kImage)});
    const std::string file = DPOF("01.10", Job("PRT", "001", "STD", {Source(kOther)}) + second);
    std::vector<UInt8> bytes(file.begin(), file.end());
    size_t offset = 0, length = 0;
    // The search reports the whole job that names the image, not the place of the source line in
    // it.
    ASSERT_EQ(SearchMark(kMarkKindDPOF, kImage, bytes.data(), bytes.size(), &offset, &length), 0);
    EXPECT_EQ(offset, file.size() - second.size());
    EXPECT_EQ(length, second.size());

    // The position is both input and output. Starting at 0 finds the first job after the header,
    // and handing the found position back moves on to the next one, until kMarkNotFound ends the
    // walk.
    size_t position = 0;
    ASSERT_EQ(GetDPOFMarkJob(bytes.data(), bytes.size(), &position, &length), 0);
    EXPECT_EQ(position, file.find("[JOB]"));
    ASSERT_EQ(GetDPOFMarkJob(bytes.data(), bytes.size(), &position, &length), 0);
    EXPECT_EQ(position, file.size() - second.size());
    EXPECT_EQ(GetDPOFMarkJob(bytes.data(), bytes.size(), &position, &length), kMarkNotFound);
    // A start close to the end of the data must end the search there rather than run past the
    // buffer.
    position = bytes.size() - 6;
    EXPECT_EQ(GetDPOFMarkJob(bytes.data(), bytes.size(), &position, &length), kMarkNotFound);

    size_t value = 0, valueLength = 0;
    // The value comes back as an offset and length into the file, not as a copy. It keeps its
    // quotes and whatever follows them, but not the line end.
    ASSERT_EQ(GetDPOFParam(bytes.data(), bytes.size(), "GEN ", "CRT", &value, &valueLength), 0);
    EXPECT_EQ(file.substr(value, valueLength), "\"Vardo\" -01.10");
    EXPECT_EQ(GetDPOFParam(bytes.data(), bytes.size(), "GEN ", "XYZ", &value, &valueLength), kMarkNotFound);
}

TEST(MarkFile, PathTestAndNames) {
    // The item's path has to occur in the source after at least one other character. That
    // character need not be a separator ("x" is enough), and text after the path does no harm, but
    // the bare path alone does not match.
    struct {
        std::string source;
        bool in;
    } cases[] = {{"..\\" + kImage, true},         {"A:\\" + kImage, true},   {"x" + kImage, true},
                 {kImage, false},                 {"..\\" + kImage + "X", true}, {"..\\DCIM\\100QXCAM", false},
                 {"..\\dcim\\100qxcam\\img_0001.jpg", true}, {"", false}};
    for (auto& c : cases)
        EXPECT_EQ(ImageSourceInPath(kImage, c.source), c.in) << c.source;
    // An empty path would otherwise be contained in any source and mark everything.
    EXPECT_FALSE(ImageSourceInPath("", "..\\x"));

    // The listed name has to match from the start and in full, while the file's name may go on
    // after it, as with ";1". An empty listed name matches nothing.
    EXPECT_TRUE(IsMarkFileName("AUTPRINT.MRK", "AUTPRINT.MRK"));
    EXPECT_TRUE(IsMarkFileName("AUTPRINT.MRK;1", "AUTPRINT.MRK"));
    EXPECT_FALSE(IsMarkFileName("AUTPLAY.MRK", "AUTPLAY1.MRK"));
    EXPECT_FALSE(IsMarkFileName("AUTPRINT.MR", "AUTPRINT.MRK"));
    EXPECT_FALSE(IsMarkFileName("AUTPRINT.MRK", ""));
}

} // namespace

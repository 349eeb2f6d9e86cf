// The maker's stand-in bundles loaded as the import program loads them, by path and name:
// streams, the lossless rotation checked against jpegtran and exiftool, the property blocks
// of pictures exiftool marked, and the preview inside our raw file form.
#include "standins/qm/QMStream.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using vardo::test::TempFolder;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; the caller
// has to check for null. RTLD_NOW makes an unresolved function fail here and not in the middle of
// a test.
void* Load(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << path << ": " << dlerror();
    return h;
}

// A missing name yields a null pointer without any report, so whoever binds must check the result.
template <class T>
T Bind(void* lib, const char* name) {
    return reinterpret_cast<T>(dlsym(lib, name));
}

// A picture of coloured blocks whose sides are whole MCUs, so every turn is exact.
Bytes Picture(int w, int h) {
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            // The squares are 16 pixels wide, the side of an MCU at the 4:2:0 sampling used below.
            // A 64 by 48 picture is thus 4 by 3 whole MCUs, and a lossless turn has no partial
            // edge to deal with.
            p[2] = uint8_t((x / 16 + y / 16) % 2 ? 220 : 30);
        }
    tjhandle t = tjInitCompress();
    // Starting from null makes tjCompress2 allocate the buffer itself, which is why it goes back
    // through tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    tjDestroy(t);
    Bytes b(out, out + size);
    tjFree(out);
    return b;
}

// Decodes to RGB so that two files can be compared by picture, whatever markers they carry. A file
// that cannot be decoded gives an empty result, which callers must rule out before comparing,
// since two failures would compare equal.
Bytes Pixels(const Bytes& jpeg, int* w, int* h) {
    tjhandle t = tjInitDecompress();
    int sub = 0, cs = 0;
    Bytes rgb;
    if (tjDecompressHeader3(t, jpeg.data(), jpeg.size(), w, h, &sub, &cs) == 0) {
        rgb.resize(size_t(*w) * *h * 3);
        if (tjDecompress2(t, jpeg.data(), jpeg.size(), rgb.data(), *w, 0, *h, TJPF_RGB, 0) != 0)
            rgb.clear();
    }
    tjDestroy(t);
    return rgb;
}

// Takes the arguments by value to put the program name in front. A failed run is recorded as a
// test failure, but the caller goes on with whatever output there was.
std::string Exiftool(std::vector<std::string> args) {
    args.insert(args.begin(), "exiftool");
    vardo::test::CommandResult r = vardo::test::RunCommand(args);
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
}

// Loads the three bundles anew for each test and reaches them only through looked-up function
// pointers, so a name that is not exported shows up in SetUp. The helpers copy results out of the
// streams before these are disposed.
class QMBundles : public ::testing::Test {
protected:
    void SetUp() override {
        stream = Load(std::string(QM_BUNDLE_DIR) + "/qmStream.bundle/qmStream.so");
        dvlp = Load(std::string(QM_BUNDLE_DIR) + "/qmcDvlp.bundle/qmcDvlp.so");
        parse = Load(std::string(QM_BUNDLE_DIR) + "/qmcParse.bundle/qmcParse.so");
        // Must come before the lookups: with a null handle dlsym would search the running
        // program's own symbols instead of a bundle.
        ASSERT_TRUE(stream && dvlp && parse);
        createFile = Bind<qmStrmCreateFileStreamProc>(stream, "qmStrmCreateFileStream");
        disposeFile = Bind<qmStrmDisposeFileStreamProc>(stream, "qmStrmDisposeFileStream");
        createBuff = Bind<qmStrmCreateBuffStreamExProc>(stream, "qmStrmCreateBuffStreamEx");
        disposeBuff = Bind<qmStrmDisposeBuffStreamProc>(stream, "qmStrmDisposeBuffStream");
        length = Bind<qmStrmGetLengthProc>(stream, "qmStrmGetLength");
        open = Bind<qmStrmOpenProc>(stream, "qmStrmOpen");
        close = Bind<qmStrmCloseProc>(stream, "qmStrmClose");
        read = Bind<qmStrmReadProc>(stream, "qmStrmRead");
        write = Bind<qmStrmWriteProc>(stream, "qmStrmWrite");
        seek = Bind<qmStrmSeekProc>(stream, "qmStrmSeek");
        bufferPtr = Bind<qmStrmGetBufferPtrProc>(stream, "qmStrmGetBufferPtr");
        buffSize = Bind<qmStrmGetBuffStreamSizeProc>(stream, "qmStrmGetBuffStreamSize");
        rotate = Bind<QMDevelopRotateJPEGProc>(dvlp, "QMDevelopRotateJPEG");
        thumbnail = Bind<QMParseThumbnailFileStreamEx2Proc>(parse, "QMParseThumbnailFileStreamEx2");
        rawPreview = Bind<qmParseGetJpegDataFromQmRAWProc>(parse, "qmParseGetJpegDataFromQmRAW");
        // QMParseReplaceProperties2 is only checked for being exported; no test calls it.
        ASSERT_TRUE(createFile && disposeFile && createBuff && disposeBuff && length && open && close && read &&
                    write && seek && bufferPtr && buffSize && rotate && thumbnail && rawPreview &&
                    dlsym(parse, "QMParseReplaceProperties2"));
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The bundles are
    // released in the reverse of their loading order.
    void TearDown() override {
        for (void* h : {parse, dvlp, stream})
            if (h)
                dlclose(h);
    }
    // Returns a copy, so the bytes outlive the stream.
    Bytes BuffBytes(qmStrmRef s) {
        auto* p = static_cast<uint8_t*>(bufferPtr(s));
        return p ? Bytes(p, p + buffSize(s)) : Bytes();
    }
    // The NBSP records as {tag: payload}.
    struct Parsed {
        // Starts as an error, so a result that was never filled in does not pass for success.
        int32_t result = -1;
        std::map<uint16_t, Bytes> nbsp;
        Bytes thm;
    };
    // Runs the parser on one file and keeps the NBSP records and the thumbnail; the NBPP block is
    // produced but not looked at. The streams are never opened, since the parser works on their
    // records directly and does not go through qmStrmRead or qmStrmWrite.
    Parsed ParseFile(const std::string& path) {
        Parsed p;
        qmStrmRef f = createFile(path.c_str(), 1, 1, 0);
        qmStrmRef a = createBuff(512, 0, 0, "NBPP"), b = createBuff(512, 0, 0, "NBSP"), c = createBuff(10240, 0, 0, "THM");
        p.result = thumbnail(f, 0, 0, 0, 0, 0, 0, 0, a, b, c);
        Bytes bytes = BuffBytes(b);
        // Each step needs the 6 bytes of tag and size. A rotation record at 0 holds 4 bytes of
        // payload, so the colour record starts at 0 + 6 + 4 = 10.
        for (size_t at = 0; at + 6 <= bytes.size();) {
            uint16_t tag;
            uint32_t size;
            // Copied bytewise because records are packed: the first size field lies at offset 2,
            // which is not aligned for a 32-bit load.
            std::memcpy(&tag, &bytes[at], 2);
            std::memcpy(&size, &bytes[at + 2], 4);
            // Tag 0 ends the list. A size reaching past the block also stops the walk, so the copy
            // below stays inside the bytes.
            if (tag == 0 || at + 6 + size > bytes.size())
                break;
            // If a tag came twice, the later record would replace the earlier one.
            p.nbsp[tag] = Bytes(bytes.begin() + long(at) + 6, bytes.begin() + long(at + 6 + size));
            at += 6 + size;
        }
        p.thm = BuffBytes(c);
        disposeBuff(a, 0);
        disposeBuff(b, 0);
        disposeBuff(c, 0);
        disposeFile(f, 0);
        return p;
    }

    // gtest builds a new fixture object for each test, so files of one test are not seen by the
    // next.
    TempFolder dir{"qm"};
    // Null until loaded, which is how TearDown knows what to close.
    void *stream = nullptr, *dvlp = nullptr, *parse = nullptr;
    // The pointers from here on have no value until SetUp binds them.
    qmStrmCreateFileStreamProc createFile;
    qmStrmDisposeFileStreamProc disposeFile;
    qmStrmCreateBuffStreamExProc createBuff;
    qmStrmDisposeBuffStreamProc disposeBuff;
    qmStrmGetLengthProc length;
    qmStrmOpenProc open;
    qmStrmCloseProc close;
    qmStrmReadProc read;
    qmStrmWriteProc write;
    qmStrmSeekProc seek;
    qmStrmGetBufferPtrProc bufferPtr;
    qmStrmGetBuffStreamSizeProc buffSize;
    QMDevelopRotateJPEGProc rotate;
    QMParseThumbnailFileStreamEx2Proc thumbnail;
    qmParseGetJpegDataFromQmRAWProc rawPreview;
};

TEST_F(QMBundles, StreamsReadWriteSeekAndLeaveTheirBytes) {
    int32_t err = 1;
    // Four bytes of first size against the 14 written below force the buffer to grow.
    qmStrmRef m = createBuff(4, 0, 0, "NBSP");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(write(m, "abc", 3, 0, &err), 0u) << "a closed stream takes nothing";
    EXPECT_NE(err, 0);
    open(m, 1, &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(write(m, "hello, streams", 14, 0, &err), 14u);  // grows past its first size
    EXPECT_EQ(length(m, &err), 14u);
    // Position 7 is the s of "streams", with 14 - 7 = 7 bytes left. Asking for 16 therefore gives
    // 7 bytes and the end-of-file error together.
    seek(m, 0, 7, &err);
    // Zeroed because the stream delivers no terminator and EXPECT_STREQ needs one.
    char got[16] = {};
    EXPECT_EQ(read(m, got, 16, 0, &err), 7u);
    EXPECT_EQ(err, kQMEOFErr);
    EXPECT_STREQ(got, "streams");
    // Origin 2 with offset 1 aims at 15 in a stream of 14 bytes.
    seek(m, 2, 1, &err);
    EXPECT_NE(err, 0) << "no seek past the end";
    close(m, &err);
    // Fetched after the close, which keeps the buffer, but before the dispose, which ends the
    // record that holds the pointer.
    auto* bytes = static_cast<uint8_t*>(bufferPtr(m));
    disposeBuff(m, 1);  // the bytes stay the caller's
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 14), "hello, streams");
    std::free(bytes);

    vardo::test::WriteFile(dir.Path("f.bin"), "0123456789");
    qmStrmRef f = createFile(dir.Path("f.bin").c_str(), 1, 1, 0);
    // The length is answered before the stream has been opened.
    EXPECT_EQ(length(f, &err), 10u);
    open(f, 1, &err);
    seek(f, 0, 4, &err);
    // Has no room for a terminator, so the comparison names the length 3.
    char part[3] = {};
    EXPECT_EQ(read(f, part, 3, 0, &err), 3u);
    EXPECT_EQ(std::string(part, 3), "456");
    EXPECT_EQ(write(f, "x", 1, 0, &err), 0u) << "files are replaced whole, never written through a stream";
    disposeFile(f, 0);
    // Disposing of null must be harmless for both kinds.
    disposeFile(nullptr, 0);
    disposeBuff(nullptr, 0);
    EXPECT_EQ(createFile("", 1, 1, 0), nullptr);
}

TEST_F(QMBundles, RotationMatchesJpegtranAndSetsTheOrientationUpright) {
    struct {
        int32_t code;
        const char* jpegtran;
    } turns[] = {{1, "90"}, {2, "180"}, {3, "270"}};
    // The sides differ on purpose, so a quarter turn shows in the size: 64 by 48 becomes 48 by 64.
    Bytes original = Picture(64, 48);
    for (const auto& t : turns) {
        SCOPED_TRACE(t.code);
        std::string path = dir.Path("turn.jpg"), expected = dir.Path("expected.jpg");
        vardo::test::WriteFile(path, original);
        // Orientation 6 is set so that the later value 1 can only come from the rotation. Without
        // -overwrite_original exiftool would keep a backup beside the file and upset the count at
        // the end of the test.
        Exiftool({"-q", "-overwrite_original", "-n", "-Orientation=6", path});
        // jpegtran has to run first, because the rotation replaces the file it reads.
        ASSERT_TRUE(vardo::test::RunCommand({"jpegtran", "-rotate", t.jpegtran, "-outfile", expected, path}).ok());
        struct stat before {}, after {};
        ::stat(path.c_str(), &before);
        qmStrmRef f = createFile(path.c_str(), 1, 1, 0);
        // The same stream is source and target, which is the turn in place.
        EXPECT_EQ(rotate(f, t.code, f), 0);
        disposeFile(f, 0);
        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        // Pixels are compared and not whole files, since the metadata of the two need not agree.
        Bytes got = Pixels(vardo::test::ReadBytes(path), &w1, &h1), want = Pixels(vardo::test::ReadBytes(expected), &w2, &h2);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(std::make_pair(w1, h1), std::make_pair(w2, h2));
        EXPECT_TRUE(got == want) << "the pixels jpegtran turns";
        EXPECT_EQ(Exiftool({"-s3", "-n", "-Orientation", path}), "1\n");
        ::stat(path.c_str(), &after);
        // The old file still holds its inode while the new one is being made, so a replacement
        // cannot get the same number.
        EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not written over";
    }
    // A bad code or a file that is no JPEG changes nothing.
    std::string path = dir.Path("keep.jpg");
    vardo::test::WriteFile(path, original);
    qmStrmRef f = createFile(path.c_str(), 1, 1, 0);
    // 4 and 0 lie just outside the accepted codes 1 to 3.
    EXPECT_NE(rotate(f, 4, f), 0);
    EXPECT_NE(rotate(f, 0, f), 0);
    EXPECT_EQ(vardo::test::ReadBytes(path), original);
    vardo::test::WriteFile(path, "not a picture");
    EXPECT_NE(rotate(f, 1, f), 0);
    EXPECT_EQ(vardo::test::ReadFile(path), "not a picture");
    disposeFile(f, 0);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    // The three are turn.jpg, which each turn rewrites, expected.jpg and keep.jpg.
    EXPECT_EQ(files, 3u) << "no work file left behind";
}

TEST_F(QMBundles, PropertyBlocksFollowWhatExiftoolWrote) {
    // Kept in memory as well as on disk, because the extracted thumbnail must equal it byte for
    // byte.
    Bytes thumb = Picture(16, 16);
    vardo::test::WriteFile(dir.Path("thumb.jpg"), thumb);
    struct {
        std::vector<std::string> exiftool;
        uint32_t degrees;
        uint16_t colour;
        bool thm;
    } cases[] = {
        {{}, 0, 1, false},
        {{"-n", "-Orientation=1"}, 0, 1, false},
        {{"-n", "-Orientation=3"}, 180, 1, false},
        {{"-n", "-Orientation=6"}, 90, 1, false},
        {{"-n", "-Orientation=8"}, 270, 1, false},
        {{"-n", "-ColorSpace=65535", "-InteropIndex=R03"}, 0, 2, false},
        {{"-n", "-ColorSpace=65535", "-InteropIndex=R98"}, 0, 1, false},
        {{"-n", "-ColorSpace=1"}, 0, 1, false},
        {{"-ICC_Profile<=/usr/share/color/icc/sRGB.icc"}, 0, 0xFF, false},
        {{"-ThumbnailImage<=" + dir.Path("thumb.jpg")}, 0, 1, true},
    };
    for (const auto& c : cases) {
        std::string path = dir.Path("p.jpg");
        // Written afresh for each case, so no tag is carried over from the one before.
        vardo::test::WriteFile(path, Picture(32, 32));
        std::vector<std::string> args = {"-q", "-overwrite_original"};
        args.insert(args.end(), c.exiftool.begin(), c.exiftool.end());
        args.push_back(path);
        // The first case keeps the encoder's output untouched and must still parse, with 0 degrees
        // and colour 1.
        if (!c.exiftool.empty())
            Exiftool(args);
        SCOPED_TRACE(args.size() > 2 ? args[args.size() - 2] : "plain");
        Parsed p = ParseFile(path);
        ASSERT_EQ(p.result, 0);
        // Looking up a missing tag in the map creates an empty entry, so an absent record fails
        // this size check before the copy below reads from it.
        ASSERT_EQ(p.nbsp[kQMTagRotation].size(), 4u);
        uint32_t degrees;
        std::memcpy(&degrees, p.nbsp[kQMTagRotation].data(), 4);
        EXPECT_EQ(degrees, c.degrees);
        ASSERT_EQ(p.nbsp[kQMTagColorSpace].size(), 2u);
        uint16_t colour;
        std::memcpy(&colour, p.nbsp[kQMTagColorSpace].data(), 2);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(p.thm, c.thm ? thumb : Bytes());
    }
    // Damaged or missing files answer an error.
    vardo::test::WriteFile(dir.Path("bad.jpg"), Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40});
    // The marker announces 0x0040 = 64 bytes, but the file ends right after that length. The
    // second path was never written.
    EXPECT_NE(ParseFile(dir.Path("bad.jpg")).result, 0);
    EXPECT_NE(ParseFile(dir.Path("none.jpg")).result, 0);
}

// Builds a raw file with the magic, then offset and length at bytes 8 and 12. The two fields are
// taken as given, even if they disagree with the preview or the total, so a case can describe a
// damaged file. Other bytes are 0x5A, which keeps filler from passing for zeros.
Bytes Raw(uint32_t offset, uint32_t length, const Bytes& preview, size_t total) {
    Bytes b(std::max<size_t>(total, kQXMHeaderSize), 0x5A);
    std::memcpy(b.data(), kQXMMagic, 8);
    // Lowest byte first, as the parser reads them: an offset of 100 is stored as 64 00 00 00 in
    // hex.
    for (int i = 0; i < 4; ++i) {
        b[8 + i] = uint8_t(offset >> (8 * i));
        b[12 + i] = uint8_t(length >> (8 * i));
    }
    // A preview that does not fit is left out, so the copy cannot run past the buffer.
    if (offset + preview.size() <= b.size())
        std::copy(preview.begin(), preview.end(), b.begin() + offset);
    return b;
}

TEST_F(QMBundles, RawPreviewIsTheJpegItsHeaderPointsAt) {
    Bytes preview = Picture(32, 16);
    uint32_t n = uint32_t(preview.size());
    // The 50 bytes after the preview show that it need not reach the end of the file and that none
    // of them are copied out.
    Bytes good = Raw(100, n, preview, 100 + n + 50);
    Bytes badMagic = good;
    badMagic[0] = 'X';
    // Asking for n + 51 bytes at 100 misses the end of a file of 100 + n + 50 by exactly one. The
    // oversized case really has all the bytes it announces, so only the length limit can refuse
    // it.
    struct {
        const char* name;
        Bytes file;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"bad magic", badMagic, false},
        {"past the end", Raw(100, n + 51, preview, 100 + n + 50), false},
        {"inside the header", Raw(8, n, preview, 100 + n), false},
        {"not a JPEG", Raw(100, n, Bytes(n, 1), 100 + n), false},
        {"too large", Raw(100, kQXMMaxPreview + 1, preview, 100 + kQXMMaxPreview + 1), false},
        {"cut header", Bytes(kQXMMagic, kQXMMagic + 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Path("IMG_0001.QXM");
        vardo::test::WriteFile(path, c.file);
        qmStrmRef f = createFile(path.c_str(), 1, 1, 0);
        qmStrmRef out = createBuff(1024, 0, 0, nullptr);
        int32_t r = rawPreview(f, uint32_t(c.file.size()), out);
        EXPECT_EQ(r == 0, c.ok);
        // A refused file must leave the new stream empty, not half filled.
        EXPECT_EQ(BuffBytes(out), c.ok ? preview : Bytes());
        disposeBuff(out, 0);
        disposeFile(f, 0);
    }
}

// A plain TEST, because the fixture's SetUp insists on exports that this build leaves out.
TEST(QMParseRawOnly, ExportsOnlyTheRawPreview) {
    void* h = dlopen((std::string(QM_RAWONLY_DIR) + "/qmcParse.bundle/qmcParse.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, "qmParseGetJpegDataFromQmRAW"), nullptr);
    EXPECT_EQ(dlsym(h, "QMParseThumbnailFileStreamEx2"), nullptr);
    EXPECT_EQ(dlsym(h, "QMParseReplaceProperties2"), nullptr);
    dlclose(h);
}

} // namespace

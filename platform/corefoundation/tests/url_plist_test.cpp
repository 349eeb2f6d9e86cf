/*
 * Checks CFURL and CFPropertyList through their public C calls, mostly by round trips: a value
 * goes out to a string, path or byte buffer, is read back, and must equal what went in. The URL
 * tests cover escaping, raw file-system bytes and the colon path style, which depends on the
 * volumes the file layer reports. The property list tests write XML and binary, compare the
 * results with xmllint and python3, which must be installed, and then feed in damaged input that
 * has to give null and an error string. That error string belongs to the caller, so the tests
 * release it themselves.
 */
#include "corefoundation/tests/support/CFTestUtil.h"
#include "files/FileBridge.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(CFURL, FilePathsRoundTripAndComponents) {
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/My Movies/clip #1.avi"), kCFURLPOSIXPathStyle, false));
    ASSERT_TRUE(url.get());
    // A bare # would start a fragment and cut the path short, so it must be escaped as %23, just
    // as the space becomes %20.
    EXPECT_EQ(ToStd(CFURLGetString(url)), "file:///tmp/My%20Movies/clip%20%231.avi");
    CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    EXPECT_EQ(ToStd(path), "/tmp/My Movies/clip #1.avi");
    CFHolder<CFStringRef> ext(CFURLCopyPathExtension(url));
    EXPECT_EQ(ToStd(ext), "avi");
    CFHolder<CFStringRef> last(CFURLCopyLastPathComponent(url));
    EXPECT_EQ(ToStd(last), "clip #1.avi");

    CFHolder<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, url));
    // The trailing slash marks the parent as a folder, so a component appended to it lands inside
    // it instead of replacing its last name.
    EXPECT_EQ(ToStd(CFURLGetString(parent)), "file:///tmp/My%20Movies/");
    CFHolder<CFURLRef> child(CFURLCreateCopyAppendingPathComponent(nullptr, parent, CFSTR("sub"), true));
    EXPECT_TRUE(CFURLHasDirectoryPath(child));
    CFHolder<CFStringRef> childPath(CFURLCopyFileSystemPath(child, kCFURLPOSIXPathStyle));
    // The folder mark lives in the URL only: the POSIX path comes back without the trailing slash.
    EXPECT_EQ(ToStd(childPath), "/tmp/My Movies/sub");
    CFHolder<CFStringRef> noExt(CFURLCopyPathExtension(child));
    // A name with no dot answers null, not an empty string, so callers have to test for it.
    EXPECT_EQ(noExt.get(), nullptr);

    // A URL made from its own string names the same file.
    CFHolder<CFURLRef> again(CFURLCreateWithString(nullptr, CFURLGetString(url), nullptr));
    EXPECT_TRUE(CFEqual(again, url));
    // The string form has to be escaped already: a raw space is refused, and so is a percent sign
    // without two hex digits after it.
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///tmp/a b"), nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///tmp/%zz"), nullptr), nullptr);
}

// A path that is not UTF-8 keeps its bytes through the string form of a file URL: the odd
// bytes read as U+DC80..U+DCFF and are written back as themselves.
TEST(CFURL, PathsThatAreNotUTF8KeepTheirBytes) {
    // The first path has lone bytes that are not valid UTF-8; the second holds a proper two-byte
    // é, which must not be mistaken for odd bytes.
    for (const std::string& bytes : {std::string("/tmp/caf\xE9/x\x80.avi"), std::string("/tmp/caf\xC3\xA9.avi")}) {
        SCOPED_TRACE(bytes);
        CFHolder<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr,
            reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()), false));
        ASSERT_TRUE(url.get());
        CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
        ASSERT_TRUE(path.get());
        // Goes through the CFString on purpose: the odd bytes have to survive as characters and be
        // turned back into bytes here.
        CFHolder<CFURLRef> again(CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false));
        // Zero-filled and larger than either path, so the result can be read as a C string below.
        UInt8 out[256] = {};
        ASSERT_TRUE(CFURLGetFileSystemRepresentation(again, true, out, sizeof out));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), bytes);
    }
    const std::string latin = "/tmp/caf\xE9";
    CFHolder<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr,
        reinterpret_cast<const UInt8*>(latin.data()), CFIndex(latin.size()), false));
    CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    // Eight characters of "/tmp/caf" plus one for the odd byte make 9, so the odd one is at index
    // 8. Its value is 0xDC00 + 0xE9 = 0xDCE9.
    ASSERT_EQ(CFStringGetLength(path), 9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(path, 8), UniChar(0xDCE9));
}

TEST(CFURL, ColonPathStyleOnTheRootVolume) {
    // /proc is its own mount in every Linux system; the root file system is named "/".
    CFHolder<CFURLRef> proc(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/proc/self"), kCFURLPOSIXPathStyle, true));
    // The colon style starts with the volume's name instead of a separator, so the mount /proc
    // turns into the leading "proc".
    CFHolder<CFStringRef> hfs(CFURLCopyFileSystemPath(proc, kCFURLHFSPathStyle));
    EXPECT_EQ(ToStd(hfs), "proc:self");
    CFHolder<CFURLRef> fromHfs(CFURLCreateWithFileSystemPath(nullptr, CFSTR("proc:self"), kCFURLHFSPathStyle, true));
    CFHolder<CFStringRef> posix(CFURLCopyFileSystemPath(fromHfs, kCFURLPOSIXPathStyle));
    EXPECT_EQ(ToStd(posix), "/proc/self");

    // The colon is the separator in this style, so a colon inside a POSIX name has to be shown as
    // a slash; otherwise a:b would read as two components.
    CFHolder<CFURLRef> slashName(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/proc/a:b"), kCFURLPOSIXPathStyle, false));
    CFHolder<CFStringRef> swapped(CFURLCopyFileSystemPath(slashName, kCFURLHFSPathStyle));
    EXPECT_EQ(ToStd(swapped), "proc:a/b");
    CFHolder<CFURLRef> volume(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/proc"), kCFURLPOSIXPathStyle, true));
    CFHolder<CFStringRef> volumeOnly(CFURLCopyFileSystemPath(volume, kCFURLHFSPathStyle));
    // A volume on its own keeps a trailing colon, which tells it from a plain name.
    EXPECT_EQ(ToStd(volumeOnly), "proc:");
}

TEST(CFURL, ColonPathStyleNamesTheVolumesShown) {
    // A test's own volume (a folder standing for one) names the paths below it.
    char dir[] = "/tmp/vardo-hfs-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so dir must be a writable array and is the real
    // path from here on.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = std::string(dir) + "/Card";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // The lambda holds root by reference and stays installed beyond this statement, so it has to
    // be removed before root goes out of scope.
    vardo::files::SetVolumeSource([&root] {
        return std::vector<vardo::files::VolumeEntry>{{root, "Card", "vfat", false, true}};
    });
    // Only the Card folder exists on disk; DCIM and a:b are never created, so the conversion has
    // to work from the path text and the volume list alone.
    CFHolder<CFStringRef> posix(CFStringCreateWithCString(nullptr, (root + "/DCIM/a:b").c_str(), kCFStringEncodingUTF8));
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, posix, kCFURLPOSIXPathStyle, false));
    CFHolder<CFStringRef> hfs(CFURLCopyFileSystemPath(url, kCFURLHFSPathStyle));
    EXPECT_EQ(ToStd(hfs), "Card:DCIM:a/b");
    CFHolder<CFURLRef> back(CFURLCreateWithFileSystemPath(nullptr, hfs, kCFURLHFSPathStyle, false));
    CFHolder<CFStringRef> again(CFURLCopyFileSystemPath(back, kCFURLPOSIXPathStyle));
    EXPECT_EQ(ToStd(again), root + "/DCIM/a:b");
    // Clears the process-wide source so that later tests do not see the Card volume or call a
    // lambda whose root is gone.
    vardo::files::SetVolumeSource(nullptr);
    // The inner folder goes first, because rmdir removes only empty folders.
    rmdir(root.c_str());
    rmdir(dir);
}

TEST(CFPropertyList, XmlRoundTripKeepsTypes) {
    CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    SInt32 negative = -2;
    // A whole number held as a double: written as an integer it would keep its value but lose its
    // type, which the float check further down would catch.
    double real = 5.0;
    // Needs more than 32 bits, so a reader that narrows integers would change it.
    SInt64 big = 0x123456789LL;
    CFHolder<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberSInt32Type, &negative));
    CFHolder<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
    CFHolder<CFNumberRef> n3(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    const UInt8 raw[] = {0, 1, 0xFF, 0x80};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, raw, 4));
    CFDictionarySetValue(dict, CFSTR("thumbnailSize"), n1);
    CFDictionarySetValue(dict, CFSTR("defaultImageDuration"), n2);
    CFDictionarySetValue(dict, CFSTR("big"), n3);
    CFDictionarySetValue(dict, CFSTR("flag"), kCFBooleanFalse);
    CFDictionarySetValue(dict, CFSTR("bounds"), data);
    // Joins a non-ASCII letter with the characters that XML has to escape in text.
    CFDictionarySetValue(dict, CFSTR("name"), CFSTR("Caf\xC3\xA9 <&>"));
    EXPECT_TRUE(CFPropertyListIsValid(dict, kCFPropertyListXMLFormat_v1_0));

    CFHolder<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, dict));
    ASSERT_TRUE(xml.get());
    CFStringRef error = nullptr;
    CFHolder<CFPropertyListRef> back(CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, &error));
    ASSERT_TRUE(back.get());
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(CFEqual(back, dict));
    // A value fetched from the dictionary is still owned by it, so it goes into no holder and is
    // valid only while back lives.
    auto backDict = static_cast<CFDictionaryRef>(back.get());
    auto duration = static_cast<CFNumberRef>(CFDictionaryGetValue(backDict, CFSTR("defaultImageDuration")));
    EXPECT_TRUE(CFNumberIsFloatType(duration));
    SInt32 size = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(backDict, CFSTR("thumbnailSize"))),
        kCFNumberSInt32Type, &size));
    EXPECT_EQ(size, -2);

    // Binary form reads back to the same objects.
    CFHolder<CFDataRef> bin(CFPropertyListCreateData(nullptr, dict, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    // Starts at 0 so that the check below shows the reader recognised the binary form by itself.
    CFPropertyListFormat format = 0;
    CFHolder<CFPropertyListRef> fromBin(CFPropertyListCreateWithData(nullptr, bin, 0, &format, nullptr));
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    EXPECT_TRUE(CFEqual(fromBin, dict));
}

// Returns a reference the caller must release. The size is passed explicitly, so bytes after a NUL
// are kept.
CFDataRef DataOf(const std::string& bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

// Every written list reads back whole, here and in python3's plistlib; what is written as
// XML passes xmllint. Values XML cannot hold make the whole file binary.
TEST(CFPropertyList, WrittenListsAreReadableByXMLParsersAndKeepEveryValue) {
    TempDir dir;
    const std::string file = dir.path() + "/p.plist";
    struct Case {
        const char* what;
        CFTypeRef value;
        bool xml;
        const char* python;  // python3's view of the value
    };
    // Seconds from the start of 2001 in GMT. For 2020 that is 19 years with 4 leap days: 6939 days
    // × 86400 = 599529600. Dates before 2001 are negative.
    const CFAbsoluteTime y1900 = -3187296000.0, y2100 = 3124137600.0, y2020 = 599529600.0;
    // U+0001 may not appear in XML 1.0, not even as a character reference, so this value cannot be
    // written as XML.
    CFHolder<CFStringRef> control(CFStringCreateWithCString(nullptr, "camera\x01name", kCFStringEncodingUTF8));
    // Built from characters and a count, because a C string would end at the embedded zero.
    const UniChar withNul[] = {'a', 0, 'b', 0xE9};
    CFHolder<CFStringRef> nul(CFStringCreateWithCharacters(nullptr, withNul, 4));
    CFHolder<CFDateRef> d1900(CFDateCreate(nullptr, y1900)), d2100(CFDateCreate(nullptr, y2100)),
        d2020(CFDateCreate(nullptr, y2020));
    // The python column is the exact text the script below prints: ascii() output, quotes
    // included, for strings and isoformat() for dates. Of the three dates, just 2020 is expected
    // to stay XML.
    const Case cases[] = {
        {"markup characters", CFSTR("a & <b> \"c\""), true, "'a & <b> \"c\"'"},
        {"control character", control, false, "'camera\\x01name'"},
        {"embedded NUL", nul, false, "'a\\x00b\\xe9'"},
        {"date in 2020", d2020, true, "2020-01-01T00:00:00"},
        {"date in 1900", d1900, false, "1900-01-01T00:00:00"},
        {"date in 2100", d2100, false, "2100-01-01T00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(dict, CFSTR("v"), c.value);
        CFHolder<CFDataRef> data(CFPropertyListCreateXMLData(nullptr, dict));
        ASSERT_TRUE(data.get());
        // Built from pointer and length, since a binary list contains zero bytes.
        const std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
        WriteFile(file, bytes);
        // A binary list opens with the eight bytes "bplist00"; anything else here counts as XML.
        EXPECT_EQ(bytes.compare(0, 8, "bplist00") != 0, c.xml);
        if (c.xml) {
            const vardo::test::CommandResult lint = vardo::test::RunCommand({"xmllint", "--noout", file});
            EXPECT_EQ(lint.status, 0) << lint.err;
        }
        // ascii() escapes control and non-ASCII characters, so the comparison does not depend on
        // the locale python3 runs in.
        const std::string seen =
            vardo::test::RunCommand({"python3", "-c",
                                     "import plistlib,sys,datetime; v=plistlib.load(open(sys.argv[1],'rb'))['v']; "
                                     "print(v.isoformat() if isinstance(v, datetime.datetime) else ascii(v))",
                                     file})
                .out;
        // print ends its output with a newline, hence the one added here.
        EXPECT_EQ(seen, std::string(c.python) + "\n");
        CFPropertyListFormat format = 0;
        CFHolder<CFPropertyListRef> back(CFPropertyListCreateWithData(nullptr, data, 0, &format, nullptr));
        ASSERT_TRUE(back.get());
        EXPECT_TRUE(CFEqual(back, dict));
        // The deep copy has to carry the values XML cannot hold too. The null test comes first so
        // that a failed copy fails the check without reaching CFEqual.
        CFHolder<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, dict, kCFPropertyListImmutable));
        EXPECT_TRUE(copy.get() && CFEqual(copy, dict));
    }
    // A binary list python3 writes reads here as python3 holds it.
    vardo::test::RunCommand({"python3", "-c",
                             "import plistlib,sys,datetime; plistlib.dump({'s': 'x\\x00y\\u00e9', 'n': -5, "
                             "'big': 1 << 40, 'r': 0.5, 'b': True, 'd': b'\\x00\\x01', 'a': [1, 'two'], "
                             "'t': datetime.datetime(1901, 1, 1)}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                             file});
    CFHolder<CFDataRef> written(DataOf(ReadFile(file)));
    CFHolder<CFPropertyListRef> read(CFPropertyListCreateWithData(nullptr, written, 0, nullptr, nullptr));
    ASSERT_TRUE(read.get());
    // Looks the key up by value, so the temporary string can be released on return. The result is
    // borrowed from read and must not be released.
    auto get = [&](const char* key) {
        CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
        return CFDictionaryGetValue(static_cast<CFDictionaryRef>(read.get()), k);
    };
    const UniChar sChars[] = {'x', 0, 'y', 0xE9};
    CFHolder<CFStringRef> s(CFStringCreateWithCharacters(nullptr, sChars, 4));
    EXPECT_TRUE(CFEqual(get("s"), s));
    // 1 << 40 does not fit in 32 bits, so both numbers are fetched as 64-bit values.
    SInt64 n = 0, big = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(get("n")), kCFNumberSInt64Type, &n);
    CFNumberGetValue(static_cast<CFNumberRef>(get("big")), kCFNumberSInt64Type, &big);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(big, SInt64(1) << 40);
    // Booleans are shared constants, so comparing the pointers is enough and also rules out a
    // number 1.
    EXPECT_EQ(get("b"), kCFBooleanTrue);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(get("d"))), 2);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(get("a"))), 2);
    // The start of 1901 lies 100 years with 25 leap days before 2001: 36525 days × 86400 =
    // 3155760000, negative because it comes earlier.
    EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(get("t"))), -3155760000.0);
}

// Damaged binary lists read as no list: a dictionary key holding U+0000 (which aborted the
// reader), and nesting past the cap that XML has too.
TEST(CFPropertyList, DamagedBinaryListsReadAsNoList) {
    CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    const UniChar keyChars[] = {0xE9, 0, 'k'};
    CFHolder<CFStringRef> key(CFStringCreateWithCharacters(nullptr, keyChars, 3));
    CFDictionarySetValue(dict, key, kCFBooleanTrue);
    // Writing such a key has to succeed; it is the reader below that must refuse it.
    CFHolder<CFDataRef> nulKey(CFPropertyListCreateData(nullptr, dict, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(nulKey.get());
    // Arrays nested 50,000 deep, each holding the next: 2-byte references, 4-byte offsets.
    const UInt32 levels = 50000;
    std::string deep = "bplist00";
    std::vector<UInt32> offsets;
    for (UInt32 i = 0; i < levels; ++i) {
        offsets.push_back(UInt32(deep.size()));
        if (i + 1 < levels) {
            // 0xA1 is an array with one element, followed by that element's object number, high
            // byte first. Each such object takes 3 bytes, so object i starts at 8 + 3i.
            deep += char(0xA1);
            deep += char((i + 1) >> 8);
            deep += char((i + 1) & 0xFF);
        } else {
            // The innermost array is empty (0xA0), which ends the chain without a reference to a
            // missing object.
            deep += char(0xA0);
        }
    }
    // The offset table starts right after the objects: 8 + 3 × 49999 + 1 = 150006.
    const UInt32 table = UInt32(deep.size());
    for (UInt32 o : offsets)
        for (int b = 3; b >= 0; --b)
            deep += char(o >> (8 * b));
    // The 32-byte trailer begins here: six zero bytes, the offset width, the reference width, then
    // three 8-byte big-endian numbers for the object count, the top object and the table's
    // position. Except for its depth the list is well formed, so a refusal must come from the
    // nesting.
    deep.append(6, '\0');
    deep += char(4);
    deep += char(2);
    for (UInt64 v : {UInt64(levels), UInt64(0), UInt64(table)})
        for (int b = 7; b >= 0; --b)
            deep += char(v >> (8 * b));
    CFHolder<CFDataRef> deepData(DataOf(deep));
    for (CFDataRef data : {nulKey.get(), deepData.get()}) {
        CFStringRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, data, 0, &error), nullptr);
        EXPECT_NE(error, nullptr);
        if (error)
            CFRelease(error);
    }
    // A small nesting is a list.
    std::string shallow = "bplist00";
    shallow += char(0xA1);
    shallow += char(1);
    shallow += char(0xA0);
    shallow += char(8);
    shallow += char(10);
    shallow.append(6, '\0');
    shallow += char(1);
    shallow += char(1);
    // Two objects, object 0 on top, offset table at byte 11.
    for (UInt64 v : {UInt64(2), UInt64(0), UInt64(11)})
        for (int b = 7; b >= 0; --b)
            shallow += char(v >> (8 * b));
    CFHolder<CFDataRef> shallowData(DataOf(shallow));
    CFHolder<CFPropertyListRef> ok(CFPropertyListCreateWithData(nullptr, shallowData, 0, nullptr, nullptr));
    ASSERT_TRUE(ok.get());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(ok.get())), 1);
}

TEST(CFPropertyList, XmlNestedPastTheLimitIsRefusedBeforeItIsParsed) {
    // Wraps filler in depth elements. The <array> inside the leading XML comment must not count as
    // a level, nor upset the balance of opening and closing tags.
    auto nested = [](const char* open, const char* close, int depth, const std::string& filler = "") {
        std::string xml = "<?xml version=\"1.0\"?><!-- <array> --><plist version=\"1.0\">";
        for (int d = 0; d < depth; ++d)
            xml += open;
        xml += filler;
        for (int d = 0; d < depth; ++d)
            xml += close;
        return xml + "</plist>";
    };
    struct Case {
        std::string what;
        std::string xml;
        bool read;
    };
    // The cases place the limit between 200 and 300 levels without fixing the exact number.
    const Case cases[] = {
        {"lists within the limit", nested("<array>", "</array>", 200, "<string>a&gt;b</string>"), true},
        {"empty elements do not nest", nested("<array>", "</array>", 100, std::string(5000, ' ') + "<array/><dict/>"), true},
        {"lists past the limit", nested("<array>", "</array>", 300), false},
        {"dictionaries past the limit", nested("<dict><key>k</key>", "</dict>", 300), false},
        {"a stack-exhausting nesting", nested("<array>", "</array>", 300000), false},
    };
    for (const Case& c : cases) {
        CFHolder<CFDataRef> data(DataOf(c.xml));
        CFStringRef error = nullptr;
        CFHolder<CFPropertyListRef> list(CFPropertyListCreateFromXMLData(nullptr, data, 0, &error));
        EXPECT_EQ(list.get() != nullptr, c.read) << c.what;
        // Exactly one of list and error is set: a successful read must leave error null.
        EXPECT_EQ(error != nullptr, !c.read) << c.what;
        if (error)
            CFRelease(error);
    }
}

TEST(CFPropertyList, MalformedInputAnswersNullWithAMessage) {
    // In turn: no bytes at all, XML cut off inside a dictionary, a binary header with too few
    // bytes left for a trailer, and a long run of tag openers that never form a tag.
    const std::string inputs[] = {
        "",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "bplist00\x01\x02",
        std::string(100000, '<'),
    };
    for (const auto& in : inputs) {
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(in.data()), CFIndex(in.size())));
        CFStringRef error = nullptr;
        // Shows just the first 20 bytes on failure, since one input is 100,000 long.
        EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, data, 0, &error), nullptr) << in.substr(0, 20);
        EXPECT_NE(error, nullptr);
        if (error)
            CFRelease(error);
    }
    // Not a property list: a dictionary with a non-string key, or a UUID inside.
    CFHolder<CFMutableDictionaryRef> bad(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    // The dictionary itself takes a key of another CF type; it is the property list rules that
    // demand strings, so both the validity check and the writer have to refuse it.
    CFDictionarySetValue(bad, kCFBooleanTrue, CFSTR("x"));
    EXPECT_FALSE(CFPropertyListIsValid(bad, kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, bad), nullptr);
}

} // namespace

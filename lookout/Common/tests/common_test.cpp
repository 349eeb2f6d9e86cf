#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct CapturedLines {
    CapturedLines() { vardo::SetCFShowSinkForTesting(&Sink, this); }
    ~CapturedLines() { vardo::SetCFShowSinkForTesting(nullptr, nullptr); }
    static void Sink(const char* line, void* self) { static_cast<CapturedLines*>(self)->lines.push_back(line); }
    std::vector<std::string> lines;
};

TEST(MyLog, LineWithInjectedClock) {
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime(CFGregorianDate{2006, 2, 3, 9, 5, 7.25}, zone);
    CFRelease(zone);
    vardo::SetAbsoluteTimeForTesting([at] { return at; });
    CapturedLines out;
    MyLog(CFSTR("found %@ at %d"), CFSTR("camera"), 3);
    MyLog(CFSTR("%d%%"), 50);
    vardo::SetAbsoluteTimeForTesting(nullptr);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "2006-02-03 09:05:07.250 Lookout[" + std::to_string(getpid()) + "] found camera at 3");
    EXPECT_EQ(out.lines[1].substr(out.lines[1].size() - 5), "] 50%");
}

TEST(MyLog, ReportersOfFailedCalls) {
    CapturedLines out;
    MyLogReturnsError(__FILE__, __LINE__, "install", "AddLoginItem", -43);
    MyLogReturnsError(__FILE__, __LINE__, "f", "g", 12345);
    MyLogReturnsNULL(__FILE__, __LINE__, "createLocalPort", "CFMessagePortCreateLocal");
    MyLogReturnsFALSE(__FILE__, __LINE__, "DumpFSRef", "FSIsFSRefValid");
    ASSERT_EQ(out.lines.size(), 6u);
    auto message = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
    EXPECT_EQ(message(out.lines[0]), "ERROR: [install] AddLoginItem returns -43.");
    EXPECT_EQ(message(out.lines[1]), "\terrorcode -43 means fnfErr, file not found.");
    EXPECT_EQ(message(out.lines[3]), "\terrorcode 12345 means unknown status, no description.");
    EXPECT_EQ(message(out.lines[4]), "ERROR: [createLocalPort] CFMessagePortCreateLocal returns NULL.");
    EXPECT_EQ(message(out.lines[5]), "ERROR: [DumpFSRef] FSIsFSRefValid returns FALSE.");
}

TEST(CMyDictionary, MissingDictionaryAndWrongTypes) {
    CMyDictionary missing;
    CFTypeRef value = CFSTR("stale");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(missing.GetValue(CFSTR("k"), &value));
    EXPECT_EQ(value, nullptr);
    SInt32 i = 0;
    EXPECT_FALSE(missing.GetSInt32Value(CFSTR("k"), &i));

    CMyMutableDictionary dict;
    ASSERT_TRUE(dict.IsValid());
    double real = 2.0;
    long wide = 0x100000000L;
    dict.AddNumber(CFSTR("double"), kCFNumberFloat64Type, &real);
    dict.AddLong(CFSTR("long"), 77);
    dict.AddLong(CFSTR("wide"), wide);
    dict.AddSInt32(CFSTR("int"), -5);
    dict.AddValue(CFSTR("name"), CFSTR("Lookout"));
    dict.AddValue(CFSTR("name"), CFSTR("Other")); // an existing key keeps its value
    dict.AddValue(CFSTR("null"), nullptr);

    CFStringRef s = CFSTR("stale");
    EXPECT_FALSE(dict.GetString(CFSTR("int"), &s));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(dict.GetString(CFSTR("absent"), &s));
    ASSERT_TRUE(dict.GetString(CFSTR("name"), &s));
    EXPECT_TRUE(CFEqual(s, CFSTR("Lookout")));
    EXPECT_TRUE(dict.GetValue(CFSTR("null"), &value));
    EXPECT_EQ(value, nullptr);

    long l = 0;
    EXPECT_FALSE(dict.GetSInt32Value(CFSTR("double"), &i));
    ASSERT_TRUE(dict.GetSInt32Value(CFSTR("long"), &i));
    EXPECT_EQ(i, 77);
    EXPECT_FALSE(dict.GetSInt32Value(CFSTR("wide"), &i)); // would not fit: never written past i
    ASSERT_TRUE(dict.GetLongValue(CFSTR("int"), &l));
    EXPECT_EQ(l, -5);
    SInt64 big = 5;
    CMyMutableDictionary other;
    other.AddNumber(CFSTR("sint64"), kCFNumberSInt64Type, &big);
    EXPECT_FALSE(other.GetLongValue(CFSTR("sint64"), &l));

    CMyMutableDictionary adoptedNull(nullptr);
    adoptedNull.AddSInt32(CFSTR("x"), 1);
    EXPECT_FALSE(adoptedNull.IsValid());
}

CFDataRef Data(const std::string& s) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()));
}

TEST(CMyDictionaryFromXMLData, OnlyDictionariesAreKept) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    CFDataRef dictData = Data(head + "<dict><key>PingIntervalInSeconds</key><integer>5</integer></dict></plist>");
    CFDataRef arrayData = Data(head + "<array><integer>5</integer></array></plist>");
    CFDataRef broken = Data(head + "<dict><key>x");
    CapturedLines out;
    CMyDictionaryFromXMLData fromDict(dictData), fromArray(arrayData), fromBroken(broken), fromNull(nullptr);
    EXPECT_TRUE(fromDict.IsValid());
    SInt32 ping = 0;
    EXPECT_TRUE(fromDict.GetSInt32Value(CFSTR("PingIntervalInSeconds"), &ping));
    EXPECT_EQ(ping, 5);
    EXPECT_FALSE(fromArray.IsValid());
    EXPECT_FALSE(fromBroken.IsValid());
    EXPECT_EQ(out.lines.size(), 1u); // the parse error is shown
    for (CFDataRef d : {dictData, arrayData, broken})
        CFRelease(d);
}

TEST(CommonUtilities, AddressesAndStrings) {
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(15740);
    inet_pton(AF_INET6, "fe80::1", &six.sin6_addr);
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(15740);
    inet_pton(AF_INET, "192.168.0.7", &four.sin_addr);
    const UInt8 junk[3] = {2, 0, 1};
    CFDataRef items[] = {CFDataCreate(nullptr, junk, 3),
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&six), sizeof six),
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&four), sizeof four)};
    CFArrayRef list = CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 3, &kCFTypeArrayCallBacks);
    char buffer[256];
    UInt16 port = 0;
    ASSERT_EQ(GetIPAddressFromAddressing(list, buffer, &port), buffer);
    EXPECT_STREQ(buffer, "fe80::1");
    EXPECT_EQ(port, 15740);
    CFArrayRef onlyJunk = CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 1, &kCFTypeArrayCallBacks);
    EXPECT_EQ(GetIPAddressFromAddressing(onlyJunk, buffer, &port), nullptr);
    CFRelease(onlyJunk);
    CFRelease(list);
    for (auto d : items)
        CFRelease(d);

    CFStringRef address = CreateIPAddressFromAsciiString("10.0.0.2");
    char text[16];
    EXPECT_TRUE(GetCStringFromCFString(address, text, sizeof text));
    EXPECT_STREQ(text, "10.0.0.2");
    EXPECT_FALSE(GetCStringFromCFString(address, text, 4));
    CFRelease(address);
}

} // namespace

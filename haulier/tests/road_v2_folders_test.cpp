// Where version-2 requests land, through real processes: each folder layout the hub's
// "FoldernameType" names under the capture date, the numbered name a file already there gives,
// and the object that fails, writing nothing, when every numbered name is taken. The program
// reads the setting at the start of each job, so one connection takes the whole table in turn.
#include "haulier/tests/support/RoadV2.h"

#include "corefoundation/CFNumber.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The pictures the camera took on 4 July 2019 (the capture date comes from the file's time).
constexpr const char* kPicture = "IMG_0031.JPG";
constexpr const char* kOther = "IMG_0030.JPG";
constexpr time_t kTaken = 1562241600;  // 2019-07-04 12:00:00 UTC

class RoadV2Folders : public RoadV2 {
protected:
    void SetUp() override {
        AddToCard(kPicture, NoisePicture(300000, 31));
        AddToCard(kOther, NoisePicture(200000, 30));
        for (const char* name : {kPicture, kOther}) {
            const std::string file = CardFolder() + "/" + name;
            struct timeval times[2] = {{kTaken, 0}, {kTaken, 0}};
            ASSERT_EQ(utimes(file.c_str(), times), 0);
        }
        RoadV2::SetUp();
    }
    void SetFolderNameType(int type) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
        CFPreferencesSetAppValue(CFSTR("FoldernameType"), n, CFSTR("PictavoHlAp"));
        CFPreferencesAppSynchronize(CFSTR("PictavoHlAp"));
        CFRelease(n);
    }
};

struct Row {
    int type;
    const char* folder;    // under ~/Pictures
    int taken;             // names the test fills first: the plain one, then _1, _2, ...
    const char* expected;  // the name the picture lands under
};

TEST_F(RoadV2Folders, EachLayoutHoldsTheRequestUnderItsDateAndANameInUseIsNeverReplaced) {
    const Row rows[] = {
        {0, "2019_07_04", 0, "IMG_0031.JPG"},
        {1, "2019/07", 1, "IMG_0031_1.JPG"},
        {2, "2019/2019_07_04", 2, "IMG_0031_2.JPG"},
        {0, "2019_07_04", 0, "IMG_0031_1.JPG"},  // the first request's file is there now
        {3, "2019/07/2019_07_04", 0, "IMG_0031.JPG"},
    };
    const fs::path pictures = dir / "home/Pictures";
    // Every file expected at the end, with its bytes: the test's own and the landed ones.
    std::map<std::string, std::vector<UInt8>> expected;
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const UInt32 handle = HandleOf(camera, kPicture);
    ASSERT_NE(handle, 0u);
    const std::vector<UInt8> picture = vardo::test::ReadBytes(CardFolder() + "/" + kPicture);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.folder + " " + row.expected);
        const fs::path folder = pictures / row.folder;
        fs::create_directories(folder);
        for (int n = 0; n < row.taken; ++n) {
            const std::string name = n == 0 ? kPicture : "IMG_0031_" + std::to_string(n) + ".JPG";
            const std::string text = "kept " + std::to_string(n);
            const std::string relative = (fs::path(row.folder) / name).string();
            ASSERT_TRUE(vardo::test::WriteFile(folder / name, text));
            expected[relative] = std::vector<UInt8>(text.begin(), text.end());
        }
        SetFolderNameType(row.type);
        const size_t idle = CountOf(HubEvents(), "CPVS 0");
        Request(1, handle);
        const std::string relative = (fs::path(row.folder) / row.expected).string();
        ASSERT_TRUE(WaitFor([&] {
            const auto landed = Landed();
            auto at = landed.find(relative);
            return at != landed.end() && SameAsCard(at->second, kPicture);
        })) << Record();
        expected[relative] = picture;
        ASSERT_TRUE(WaitFor([&] { return CountOf(HubEvents(), "CPVS 0") > idle; })) << Record();
    }
    // Every name taken in the folder of the day: IMG_0031.JPG and _1 to _9998. A selection of
    // two, the free one first: it lands, the other fails with nothing written.
    const fs::path day = pictures / "2019/07/2019_07_04";
    for (int n = 1; n <= 9998; ++n) {
        const std::string name = "IMG_0031_" + std::to_string(n) + ".JPG";
        const std::string text = "kept " + std::to_string(n);
        ASSERT_TRUE(vardo::test::WriteFile(day / name, text));
        expected[(fs::path("2019/07/2019_07_04") / name).string()] = std::vector<UInt8>(text.begin(), text.end());
    }
    const size_t notices = Journal("902A").size();
    Select({kOther, kPicture});
    Request(1, 0);
    const std::string other = "2019/07/2019_07_04/" + std::string(kOther);
    ASSERT_TRUE(WaitFor([&] {
        const auto landed = Landed();
        return landed.count(other) && SameAsCard(landed.at(other), kOther);
    })) << Record();
    expected[other] = vardo::test::ReadBytes(CardFolder() + "/" + kOther);
    // The first one reported: the program goes straight on to the second.
    ASSERT_TRUE(WaitFor([&] { return Journal("902A").size() > notices; }));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // The failed picture was never reported to the camera as taken.
    const std::vector<std::string> reported = Journal("902A");
    EXPECT_EQ(std::vector<std::string>(reported.begin() + long(notices), reported.end()),
              std::vector<std::string>{"902A 2 1"});
    // Nothing replaced, nothing else written.
    const auto landed = Landed();
    EXPECT_EQ(landed.size(), expected.size());
    size_t differing = 0;
    for (const auto& [relative, bytes] : expected) {
        auto at = landed.find(relative);
        if (at == landed.end() || vardo::test::ReadBytes(at->second) != bytes) {
            if (++differing <= 5)
                ADD_FAILURE() << relative << " is missing or changed";
        }
    }
    EXPECT_EQ(differing, 0u);
    for (const auto& [relative, path] : landed)
        if (!expected.count(relative))
            ADD_FAILURE() << "written: " << relative;
}

} // namespace

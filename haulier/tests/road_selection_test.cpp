// A transfer request for the camera's selection, over the USB door, as real processes: stills,
// one with a sound memo, a raw file, a movie and a protected picture land as the card holds
// them, the memo beside its picture and the protected one locked; the photo library is
// launched once with the files.
#include "support/RoadFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadWithASelection : public Road {
protected:
    void SetUp() override {
        // Made before the camera starts (the card is read then).
        MakeCardWithAProtectedCopyAndARawFile(dir / "card");
        Road::SetUp();
        // The photo library records what it is handed; the program launches it after a series.
        lumbra = dir / "lumbra.log";
        CFStringRef path = CFStringCreateWithCString(nullptr, lumbra.c_str(), kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(CFSTR("RecordFile"), path, CFSTR("com.vardo.Lumbra"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Lumbra"));
        CFRelease(path);
        CFPreferencesSetAppValue(CFSTR("AutoLaunchLU"), kCFBooleanTrue, CFSTR("com.vardo.Haulier"));
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    }
    void TearDown() override {
        Road::TearDown();
        // The photo library the program launched (this test's HOME) ends with it.
        const std::string out = vardo::test::RunCommand({"pgrep", "-f", "Lumbra.app/Contents/MacOSClassic/Lumbra"}).out;
        for (size_t at = 0; at < out.size();) {
            const pid_t pid = pid_t(std::atoi(out.c_str() + at));
            const std::string env = vardo::test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
            if (pid > 0 && env.find("HOME=" + (dir / "home") + std::string(1, '\0')) != std::string::npos)
                kill(pid, SIGTERM);
            at = out.find('\n', at);
            at = at == std::string::npos ? out.size() : at + 1;
        }
    }
    // The files under ~/Pictures by name.
    std::map<std::string, std::string> Landed() {
        std::map<std::string, std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                found[it->path().filename().string()] = it->path().string();
        return found;
    }
    std::string lumbra;
};

TEST_F(RoadWithASelection, EveryFileLandsAsTheCardHoldsItAndThePhotoLibraryIsHandedThemOnce) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::vector<std::string> selected = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.QXM",
                                               "MOV_0003.AVI"};
    // The camera's selection names the memo too; the program takes it with its picture.
    std::vector<std::string> wanted = selected;
    wanted.push_back("IMG_0001.WAV");
    std::string select = "select 1";
    for (const std::string& name : wanted) {
        const UInt32 handle = HandleOf(camera, name);
        ASSERT_NE(handle, 0u) << name;
        char hex[16];
        std::snprintf(hex, sizeof hex, " %X", unsigned(handle));
        select += hex;
    }
    simcamtest::SendControl(control, select);
    // Transfer type 1 for the selection (handle 0).
    simcamtest::SendControl(control, "event 1 C011 1 0 0");
    const std::string card = dir / "card/DCIM/100VARDO";
    const auto whole = [&] {
        const auto landed = Landed();
        for (const std::string& name : wanted) {
            auto at = landed.find(name);
            if (at == landed.end() || !vardo::test::RunCommand({"cmp", "-s", card + "/" + name, at->second}).ok())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitFor(whole, 120s)) << Record();
    const auto landed = Landed();
    // The memo beside its picture.
    EXPECT_EQ(fs::path(landed.at("IMG_0001.WAV")).parent_path(), fs::path(landed.at("IMG_0001.JPG")).parent_path());
    // The protected picture is locked, the others are not.
    struct stat st{};
    ASSERT_EQ(stat(landed.at("IMG_0004.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(stat(landed.at("IMG_0002.JPG").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u) << std::oct << st.st_mode;
    // One open-documents event at the photo library, naming the pictures and the movie.
    std::vector<std::string> odoc;
    ASSERT_TRUE(WaitFor([&] {
        odoc.clear();
        const std::string text = vardo::test::ReadFile(lumbra);
        for (size_t at = text.find("aevt odoc"); at != std::string::npos; at = text.find("aevt odoc", at + 1))
            odoc.push_back(text.substr(at, text.find('\n', at) - at));
        return !odoc.empty();
    })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    ASSERT_EQ(odoc.size(), 1u) << vardo::test::ReadFile(lumbra);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "MOV_0003.AVI"})
        EXPECT_NE(odoc[0].find(landed.at(name)), std::string::npos) << name << "\n" << odoc[0];
    // Nothing else was written (the movie's thumbnail is its side file): no work file left.
    for (const auto& entry : fs::directory_iterator(fs::path(landed.at("IMG_0001.JPG")).parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::find(wanted.begin(), wanted.end(), name) != wanted.end() || name == "._MOV_0003.AVI") << name;
    }
}

} // namespace

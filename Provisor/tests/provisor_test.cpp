// Provisor driven by the installer stand-in, as processes on a private session bus: the
// install with its preferences (read back with python3's plistlib), login item, print-display
// preference and the start of Lookout; the failures answered 401; the uninstall by hand.
#include "Provisor/LoginItemAPI.h"
#include "Provisor/Provisor.h"

#include "corefoundation/CFPreferences.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cctype>
#include <thread>

using vardo::test::FileExists;
using vardo::test::ReadFile;
using vardo::test::RunCommand;
using vardo::test::TempFolder;
using vardo::test::WriteFile;

namespace {

// Names Lookout as the program to run, which is the name SetUp gives to its symlink.
const char kProgramPlist[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
    "<string>Lookout</string></dict></plist>";

class ProvisorRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", fTemp.Path("system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", fTemp.Path("home").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", fTemp.Path("xdg").c_str(), 1);
        // Some tests leave an answer set. Clearing it here keeps that answer from reaching a later
        // test's alerts.
        unsetenv("VARDO_ALERT_ANSWER");
        fInstall = fTemp.Path("Apps/Wireless");
        fHub = fTemp.Path("Apps");
        // Lookout.app here is the hub stand-in's program under Lookout's name: it records its
        // 'oapp' in a file, which shows that Provisor started it.
        ASSERT_TRUE(WriteFile(fInstall + "/Lookout.app/Info.plist", kProgramPlist));
        // symlink makes no folders, so the plist has to be written into the bundle first.
        ASSERT_EQ(symlink((std::string(PICTAVO_BUNDLE) + "/Pictavo").c_str(), (fInstall + "/Lookout.app/Lookout").c_str()), 0);
        ASSERT_TRUE(WriteFile(fInstall + "/Skyhook.app/Info.plist", "<plist/>"));
        ASSERT_EQ(symlink(PICTAVO_BUNDLE, (fHub + "/Pictavo.app").c_str()), 0);
        // This preference tells the started program where to write its record, which Started and
        // TearDown read.
        ASSERT_TRUE(WriteFile(fTemp.Path("home/vardo/com.vardo.Pictavo.plist"),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>RecordFile</key><string>" +
                fTemp.Path("started.txt") + "</string></dict></plist>"));
    }
    void TearDown() override {
        // The started program is ours to end.
        std::string rec = ReadFile(fTemp.Path("started.txt"));
        // Ends each process on record. The 4 skips "pid=", and atoi stops at the first character
        // that is no digit. Without a "pid=" the loop does not run.
        for (size_t at = rec.find("pid="); at != std::string::npos; at = rec.find("pid=", at + 1))
            kill(std::atoi(rec.c_str() + at + 4), SIGTERM);
    }
    // Reads a preference with python's plistlib, so the file format is checked by a second reader.
    // A missing key gives "none", binary data gives "data:" and its length, and other values come
    // in python's notation: a string in quotes, the number 5 as 5. If the script fails, for
    // instance on a missing file, the answer is "unreadable".
    std::string Pref(const std::string& domain, const std::string& key) {
        std::string file = fTemp.Path("system/" + domain + ".plist");
        auto r = RunCommand({"python3", "-c",
            "import plistlib,sys\n"
            "d=plistlib.load(open(sys.argv[1],'rb'))\n"
            "v=d.get(sys.argv[2])\n"
            "print('none' if v is None else ('data:%d' % len(v) if isinstance(v, bytes) else repr(v)))",
            file, key});
        // Cuts off the line break that print adds.
        return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "unreadable";
    }
    // The started program runs on its own and may write its record after the installer has its
    // answer, so this polls: 100 tries 50 ms apart, about 5 seconds. A false result costs that
    // whole time.
    bool Started() {
        for (int i = 0; i < 100; ++i) {
            if (ReadFile(fTemp.Path("started.txt")).find("aevt oapp") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    vardo::test::CommandResult Installer(std::vector<std::string> args) {
        args.insert(args.begin(), VARDO_INSTALLER);
        return RunCommand(args);
    }
    TempFolder fTemp{"provisor"};
    std::string fInstall, fHub;
};

} // namespace

TEST_F(ProvisorRun, InstallWritesEverythingStartsLookoutAndAnswers100) {
    auto r = Installer({PROVISOR_BUNDLE, fInstall, fHub});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so a second answer or a stray line would fail too. 100 is
    // tNoError.
    EXPECT_EQ(r.out, "IFin 100 errn=100\n");
    std::string guid = Pref("com.vardo.Lookout", "InitiatorGUID");
    // 36 characters of GUID and the two quotes make 38.
    ASSERT_EQ(guid.size(), 38u) << guid; // quoted by repr
    // Positions 0 and 37 are the quotes. The hyphens of the 8-4-4-4-12 form, at 8, 13, 18 and 23,
    // therefore move up by one to 9, 14, 19 and 24. The other positions must be digits or capital
    // letters A to F.
    for (size_t i = 1; i < 37; ++i)
        EXPECT_TRUE(i == 9 || i == 14 || i == 19 || i == 24 ? guid[i] == '-' : std::isxdigit(guid[i]) && !std::islower(guid[i]))
            << guid;
    // No quotes around the 5: it must be stored as a number and not as text.
    EXPECT_EQ(Pref("com.vardo.Lookout", "PingIntervalInSeconds"), "5");
    // rfind with position 0 tests how the text begins. Both folders are kept as binary data, not
    // as path strings.
    EXPECT_NE(Pref("com.vardo.Lookout", "PTPIPDeviceModulePath").rfind("data:", 0), std::string::npos);
    EXPECT_NE(Pref("com.vardo.Lookout", "PTPApplicationPath").rfind("data:", 0), std::string::npos);
    EXPECT_EQ(Pref("com.vardo.Haulier", "PrintDisp"), "1");
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);
    std::string entry = ReadFile(fTemp.Path("xdg/autostart/vardo-loginitem-000.desktop"));
    EXPECT_NE(entry.find("X-Vardo-LoginItem-Path=" + fInstall + "/Lookout.app\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-Vardo-LoginItem-Hide=false\n"), std::string::npos);
    EXPECT_TRUE(Started());

    // Again: the GUID stays and no second login item is added.
    r = Installer({PROVISOR_BUNDLE, fInstall, fHub});
    EXPECT_EQ(r.out, "IFin 100 errn=100\n");
    EXPECT_EQ(Pref("com.vardo.Lookout", "InitiatorGUID"), guid);
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);
}

TEST_F(ProvisorRun, UnusableEventsAndFailedInstallsAnswer401) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // The dot-dot path leads back to the real install folder, so it is refused for its form and
    // not because something is missing. The last two cases pass folders that exist but lack the
    // needed bundle: Lookout.app is not directly in the hub folder, nor Pictavo.app in the install
    // folder.
    const Case cases[] = {
        {"no text", {"--no-text", PROVISOR_BUNDLE}},
        {"no second folder", {PROVISOR_BUNDLE, fInstall}},
        {"relative folder", {PROVISOR_BUNDLE, "Apps/Wireless", fHub}},
        {"dot-dot escape", {PROVISOR_BUNDLE, fInstall + "/../Wireless", fHub}},
        {"no Lookout.app", {PROVISOR_BUNDLE, fHub, fHub}},
        {"no Pictavo.app", {PROVISOR_BUNDLE, fInstall, fInstall}},
    };
    for (const Case& c : cases) {
        auto r = Installer(c.args);
        EXPECT_EQ(r.out, "IFin 401 errn=401\n") << c.what << r.err;
        // The cases share one set of folders, so an item left by one failed install would also
        // show in the cases after it.
        EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 0) << c.what;
    }
    EXPECT_FALSE(FileExists(fTemp.Path("started.txt")));
}

TEST_F(ProvisorRun, ARefusedLoginItemFailsTheInstallAndSaysWhy) {
    // Lookout.app names a program with a line break: its login item is refused.
    const std::string program = "Lookout\nExec=evil";
    ASSERT_TRUE(WriteFile(fInstall + "/Lookout.app/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" + program +
            "</string></dict></plist>"));
    // The link carries the name with the line break, so the program can be found and the login
    // item is refused for its name.
    ASSERT_EQ(symlink((std::string(PICTAVO_BUNDLE) + "/Pictavo").c_str(), (fInstall + "/Lookout.app/" + program).c_str()), 0);
    auto r = Installer({PROVISOR_BUNDLE, fInstall, fHub});
    EXPECT_EQ(r.out, "IFin 401 errn=401\n");
    EXPECT_NE(r.err.find("Provisor: the install failed: Lookout could not be added to the login items"),
        std::string::npos) << r.err;
    // The reason, on a line of its own with the line break shown.
    EXPECT_NE(r.err.find("Lookout\\x0AExec=evil\") holds a control character"), std::string::npos) << r.err;
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 0);
    // Waits the full time, so a late start would be noticed as well.
    EXPECT_FALSE(Started());
}

TEST_F(ProvisorRun, StealthModeWarnsAndTheInstallGoesOn) {
    // Written into the system preferences folder set in SetUp, where the check of the firewall
    // finds it under its domain name.
    ASSERT_TRUE(WriteFile(fTemp.Path("system/com.apple.sharing.firewall.plist"),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>state</key><true/>"
        "<key>stealthenabled</key><integer>1</integer></dict></plist>"));
    auto r = Installer({PROVISOR_BUNDLE, fInstall, fHub});
    EXPECT_EQ(r.out, "IFin 100 errn=100\n");
    // The warning goes to standard error, and the answer on standard output is still 100.
    EXPECT_NE(r.err.find("Provisor: The firewall is in stealth mode."), std::string::npos) << r.err;
    EXPECT_TRUE(Started());

    // A stealth value that is no number fails the install: no start.
    ASSERT_TRUE(WriteFile(fTemp.Path("system/com.apple.sharing.firewall.plist"),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>state</key><true/>"
        "<key>stealthenabled</key><string>yes</string></dict></plist>"));
    r = Installer({PROVISOR_BUNDLE, fInstall, fHub});
    // The record still holds the start from the first install, so this second half goes by the
    // answer alone.
    EXPECT_EQ(r.out, "IFin 401 errn=401\n");
}

TEST_F(ProvisorRun, OpenedByHandUninstallsAfterConfirmation) {
    // A complete install comes first, so that there is a login item and a PrintDisp of 1 to undo.
    ASSERT_EQ(Installer({PROVISOR_BUNDLE, fInstall, fHub}).out, "IFin 100 errn=100\n");
    ASSERT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);

    setenv("VARDO_ALERT_ANSWER", "2", 1); // cancel: nothing changes, no answer to the installer
    auto r = Installer({"--open-app", PROVISOR_BUNDLE});
    EXPECT_EQ(r.status, 2);
    // Opened by hand, no installer is waiting for an answer, so none may be printed, whether the
    // alert is cancelled or confirmed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);
    EXPECT_EQ(Pref("com.vardo.Haulier", "PrintDisp"), "1");

    setenv("VARDO_ALERT_ANSWER", "1", 1);
    r = Installer({"--open-app", PROVISOR_BUNDLE});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 0);
    // The preference is set to 0 and not removed, otherwise this would read "none".
    EXPECT_EQ(Pref("com.vardo.Haulier", "PrintDisp"), "0");
    EXPECT_NE(r.err.find("Provisor: The wireless camera agent will no longer be opened at login."),
        std::string::npos) << r.err;
    EXPECT_NE(Pref("com.vardo.Lookout", "InitiatorGUID"), "none"); // Lookout's preferences stay

    // Without a Lookout item nothing changes and no completion is shown.
    r = Installer({"--open-app", PROVISOR_BUNDLE});
    EXPECT_EQ(r.err.find("no longer"), std::string::npos);
}

TEST_F(ProvisorRun, OptionCommandJHeldWhenOpenedByHandInstallsIntoItsOwnFolders) {
    // The agent as installed: "UnInstall Provisor.app" inside the install folder.
    const std::string bundle = fInstall + "/UnInstall Provisor.app";
    // The copy's name matters: the folders are taken from the program's own path when a component
    // begins with "UnInstall". Here that yields fInstall and its parent fHub.
    std::filesystem::copy(PROVISOR_BUNDLE, bundle, std::filesystem::copy_options::recursive);
    unsetenv("VARDO_TEST_HELD_KEYS");
    // Cancel is the answer to the normal uninstall question, so the cases that lack a key change
    // nothing.
    setenv("VARDO_ALERT_ANSWER", "2", 1);
    struct Case {
        const char* keys;
        bool installs;
    };
    // The first two cases hold two of the three keys and must not install. The full set comes last
    // because the cases share one login-item list, and its item would spoil the zero counts.
    for (const Case& c : {Case{"0x3A,0x37", false}, Case{"0x37,0x26", false}, Case{"0x3A,0x37,0x26", true}}) {
        SCOPED_TRACE(c.keys);
        setenv("VARDO_TEST_HELD_KEYS", c.keys, 1);
        auto r = Installer({"--open-app", bundle});
        // Cleared right after the run, so that no later process inherits the held keys.
        unsetenv("VARDO_TEST_HELD_KEYS");
        EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), c.installs ? 1 : 0) << r.err;
        // Asked just for the installing case, as a negative answer would take the full wait.
        if (c.installs) {
            EXPECT_TRUE(Started());
        }
    }
}

TEST(ProvisorPath, FoldersFromTheProgramPath) {
    struct Case {
        const char* argv0;
        const char* install;
        const char* hub;
    };
    // For /A/B/UnInstall Provisor.app/Provisor the folder before the "UnInstall" component is
    // /A/B, and its parent /A is the hub. Without such a component, or with no folder in front of
    // it, both are empty. For /B the parent is the root, which without its trailing slash is an
    // empty string.
    for (const Case& c : {Case{"/A/B/UnInstall Provisor.app/Provisor", "/A/B", "/A"},
             Case{"/Apps/Provisor.app/Provisor", "", ""}, Case{"UnInstall", "", ""},
             Case{"/B/UnInstall.app/x", "/B", ""}}) {
        // The two globals keep their values between calls. The second case expects empty strings
        // after the first has filled them, so a path that does not match must also clear them.
        TakeFoldersFromProgramPath(c.argv0);
        EXPECT_EQ(strTergetFolder, c.install) << c.argv0;
        EXPECT_EQ(strPVPath, c.hub) << c.argv0;
    }
}

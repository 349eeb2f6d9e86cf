/*
 * Checks how the preferences model reads stored settings, corrects unusable ones and writes its
 * own back. Each test works in a temporary folder to which the fixture points the preference
 * lookup, so runs do not see each other's values. Values are stored directly or saved by one
 * model, the preferences state is reset, and a model or a direct read then shows what was kept.
 * That reset belongs between every write and the read that checks it.
 */
#include "testing/support/TestSupport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/TempDirectory.h"
#include "stillpick/model/PreferencesModel.h"
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class StillpickPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        fDir = fTemp.path();
        // Set before the reset below, so that lookups after it start from this test's own folders.
        setenv("XDG_CONFIG_HOME", (fDir + "/config").c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", (fDir + "/system").c_str(), 1);
        vardo::CFPreferencesResetForTesting();
    }
    void TearDown() override {
        vardo::CFPreferencesResetForTesting();
    }
    // Takes over the caller's reference to the value and releases it. A null value removes the
    // key. The change is synchronized before the reset, which would otherwise come ahead of the
    // write.
    static void Store(CFStringRef key, CFPropertyListRef value) {
        CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
        if (value)
            CFRelease(value);
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
        vardo::CFPreferencesResetForTesting();
    }
    static CFNumberRef Int(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }
    vardo::test::TempFolder fTemp;
    std::string fDir;
};

TEST_F(StillpickPreferencesTest, ThumbnailSizeIsClampedAndTypeChecked) {
    // Numbers are pulled into the range 0 to 3, so 7 gives 3 and -2 gives 0. Text or a missing
    // value gives the default, 1. The null case also clears the text stored by the case before it.
    struct Case {
        CFPropertyListRef stored;
        long expected;
    } cases[] = {
        {Int(7), 3}, {Int(-2), 0}, {Int(2), 2}, {CFStringCreateWithCString(nullptr, "big", kCFStringEncodingASCII), 1},
        {nullptr, 1},
    };
    for (const auto& c : cases) {
        Store(CFSTR("thumbnailSize"), c.stored);
        PreferencesModel model;
        model.RestoreFromPreferencesFile();
        EXPECT_EQ(model.GetThumbanailSize(), c.expected);
    }
}

TEST_F(StillpickPreferencesTest, FreshInstallThenValuesSurviveTheNextRun) {
    TempDirectory temp;
    NotificationCenter center;
    // Static because the observer is a lambda without captures, which cannot reach a local
    // variable.
    static int posts;
    posts = 0;
    center.AddObserver(&center, [](const void*, unsigned long code) { posts += code == kSPQNotificationChangePreferences; });
    {
        PreferencesModel model;
        model.SetTempDirectory(&temp);
        model.SetNotificationCenter(&center);
        model.Init();
        EXPECT_TRUE(model.GetGuidanceState());
        EXPECT_EQ(model.GetThumbanailSize(), 1);
        EXPECT_EQ(model.GetMainWindowBounds().right, 0);
        EXPECT_TRUE(model.IsDefaultWorkDirectory());
        model.SetGuidanceState(false);
        // Top 44, left 10, bottom 600, right 820; the last two are read back below.
        model.SetMainWindowBounds(Rect{44, 10, 600, 820});
        // 0 differs from the default of 1, so reading it back proves that a stored zero is not
        // mistaken for a missing value.
        model.SetThumbanailSize(0);
    } // written back once, by the destructor
    // Neither Init nor the three setters posted anything; the one post came with the save at
    // destruction.
    EXPECT_EQ(posts, 1);

    vardo::CFPreferencesResetForTesting();
    PreferencesModel next;
    next.RestoreFromPreferencesFile();
    EXPECT_FALSE(next.GetGuidanceState());
    EXPECT_EQ(next.GetThumbanailSize(), 0);
    EXPECT_EQ(next.GetMainWindowBounds().bottom, 600);
    EXPECT_EQ(next.GetMainWindowBounds().right, 820);
}

TEST_F(StillpickPreferencesTest, SavingPostsToTheProgramCentre) {
    static unsigned long posted;
    posted = 0;
    gNotificationCenter.AddObserver(&posted, [](const void*, unsigned long code) { posted = code; });
    // This model is given no centre of its own, so its post has to arrive at the global one.
    PreferencesModel model;
    model.SaveToPreferencesFile();
    gNotificationCenter.RemoveObserver(&posted);
    EXPECT_EQ(posted, kSPQNotificationChangePreferences);
}

TEST_F(StillpickPreferencesTest, DeletedWorkFolderFallsBackAndKeepsItsPath) {
    std::string gone = fDir + "/deleted";
    CFStringRef text = CFStringCreateWithCString(nullptr, ("file://" + gone + "/").c_str(), kCFStringEncodingUTF8);
    // The extra retain pays for the release inside Store; the text is needed again for the
    // comparison at the end.
    Store(CFSTR("workDirectoryPath"), CFRetain(text));
    Store(CFSTR("defaultWorkDirectory"), kCFBooleanFalse);
    const UInt8 tooShort[] = {1, 2, 3};
    // Three bytes cannot fill a Rect of four 16-bit sides, so the stored bounds are ignored and
    // stay zero.
    Store(CFSTR("mainWindowBounds"), CFDataCreate(nullptr, tooShort, 3));
    {
        PreferencesModel model;
        model.RestoreFromPreferencesFile();
        EXPECT_FALSE(model.IsWorkDirectoryValid());
        EXPECT_TRUE(model.IsDefaultWorkDirectory());
        EXPECT_EQ(model.GetMainWindowBounds().bottom, 0);
        model.SaveToPreferencesFile();
    }
    vardo::CFPreferencesResetForTesting();
    Boolean valid = false;
    // The stored false has become true, so the fall-back itself is saved, while the path of the
    // missing folder is written back unchanged.
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("defaultWorkDirectory"), kCFPreferencesCurrentApplication, &valid));
    CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("workDirectoryPath"), kCFPreferencesCurrentApplication);
    EXPECT_TRUE(CFEqual(stored, text));
    if (stored)
        CFRelease(stored);
    CFRelease(text);
}

} // namespace

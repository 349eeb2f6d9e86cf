/*
 * Tests how PreferencesModel loads, checks and saves its settings, with the preference store moved
 * into a temporary folder. Store plays the part of an earlier program run, and Restart stands for
 * a new program start between writing and reading. A model that was never initialised does not
 * save in its destructor, and several tests count on this to leave the store alone. Record gathers
 * the posted codes in a global list, which must be cleared before the call under test.
 */
#include "testing/support/TestSupport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/TempDirectory.h"
#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class CineloomPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a folder the paths below would become /config and /system, so the test has to
        // stop here.
        ASSERT_FALSE(fTemp.path().empty());
        fDir = fTemp.path();
        setenv("XDG_CONFIG_HOME", (fDir + "/config").c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", (fDir + "/system").c_str(), 1);
        vardo::CFPreferencesResetForTesting();
    }
    void TearDown() override {
        vardo::CFPreferencesResetForTesting();
    }
    // Stores a value as another program run would have left it.
    static void Store(const char* key, CFPropertyListRef value) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(k, value, kCFPreferencesCurrentApplication);
        CFRelease(k);
        // Store takes over the value, so callers pass a fresh object or an extra retain. A null
        // value removes the key and leaves nothing to release.
        if (value)
            CFRelease(value);
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
    }
    static CFNumberRef Int(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }
    static void Restart() { vardo::CFPreferencesResetForTesting(); }

    vardo::test::TempFolder fTemp;
    std::string fDir;
};

TEST_F(CineloomPreferencesTest, FirstStartGivesTheDefaults) {
    // Declared before model so that it is still there when the destructor of model runs, which
    // saves after Init.
    TempDirectory temp;
    PreferencesModel model;
    model.SetTempDirectory(&temp);
    model.Init();
    EXPECT_TRUE(model.fInitialized);
    EXPECT_EQ(model.fWorkFileWidth, 320);
    EXPECT_EQ(model.fWorkFileHeight, 240);
    EXPECT_TRUE(model.fWorkFileAutoSizing);
    EXPECT_EQ(model.fStoryBoardScale, 2);
    EXPECT_EQ(model.fExportFileType, OSType('MJAV'));
    EXPECT_EQ(model.fOtherExportFileType, OSType('VfW '));
    EXPECT_EQ(model.fDefaultImageDuration, 5.0);
    EXPECT_TRUE(model.fGuidanceState);
    EXPECT_TRUE(model.fFixedRatio);
    EXPECT_TRUE(model.fDefaultWorkDirectory);
    EXPECT_FALSE(model.fHasWorkDirectory);
    EXPECT_FALSE(model.fQuickTimeExporter);
    EXPECT_EQ(model.fMainWindowBounds.bottom, 0);
}

// Sizes that are too large read as the defaults 320 and 240, while the scale is clamped to 1 to 3.
// 4294967297 is 2^32 + 1 and would become 1 after a cut to 32 bits; clamped first, it gives 3. In
// the same way -4294967294 would be cut to 2, but must give 1.
TEST_F(CineloomPreferencesTest, StoredValuesAndTheirReadQuirks) {
    struct Case {
        SInt32 width, height;
        SInt64 scale;  // clamped in its stored width, not after a cut to 32 bits
        SInt32 expectWidth, expectHeight, expectScale;
    } cases[] = {
        {1024, 768, 0, 320, 240, 1},
        {640, 480, 4294967297, 640, 480, 3},
        {640, 480, -4294967294, 640, 480, 1},
        {640, 480, 7, 640, 480, 3},
        {1024, 480, 3, 320, 480, 3}, // the two sizes are independent
        {800, 768, -4, 800, 240, 1},
    };
    for (const auto& c : cases) {
        Store("workFileWidth", Int(c.width));
        Store("workFileHeight", Int(c.height));
        Store("storyBoardScale", CFNumberCreate(nullptr, kCFNumberSInt64Type, &c.scale));
        Restart();
        PreferencesModel model;
        model.RestoreFromPreferencesFile();
        EXPECT_EQ(model.fWorkFileWidth, c.expectWidth);
        EXPECT_EQ(model.fWorkFileHeight, c.expectHeight);
        EXPECT_EQ(model.fStoryBoardScale, c.expectScale);
    }
}

// A value of the wrong type must act like an absent key, so the defaults come back: 5.0 in place
// of the text 7.5, and true in place of the word maybe. The four bytes of bounds are half of the
// eight a rectangle needs. The number 1 for quickTimeExporter is accepted, which can be seen
// because the default is false.
TEST_F(CineloomPreferencesTest, WrongTypesReadAsMissing) {
    double real = 1024.0;
    const UInt8 shortBounds[] = {0, 10, 0, 20};
    Store("workFileWidth", CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
    Store("defaultImageDuration", CFStringCreateWithCString(nullptr, "7.5", kCFStringEncodingASCII));
    Store("mainWindowBounds", CFDataCreate(nullptr, shortBounds, sizeof shortBounds));
    Store("fixedRatio", CFStringCreateWithCString(nullptr, "maybe", kCFStringEncodingASCII));
    Store("quickTimeExporter", Int(1)); // a boolean stored as a number is a boolean
    Store("workDirectoryPath", Int(3));
    Restart();
    PreferencesModel model;
    model.RestoreFromPreferencesFile();
    EXPECT_EQ(model.fWorkFileWidth, 320);
    EXPECT_EQ(model.fDefaultImageDuration, 5.0);
    EXPECT_EQ(model.fMainWindowBounds.right, 0);
    EXPECT_TRUE(model.fFixedRatio);
    EXPECT_TRUE(model.fQuickTimeExporter);
    EXPECT_FALSE(model.fHasWorkDirectory);
}

std::vector<unsigned long> gPosted;
void Record(const void*, unsigned long code) { gPosted.push_back(code); }

TEST_F(CineloomPreferencesTest, SaveWritesEveryKeyAndPostsOnce) {
    NotificationCenter center;
    center.AddObserver(&center, Record);
    gPosted.clear();
    {
        PreferencesModel model;
        model.SetNotificationCenter(&center);
        // The fields run top, left, bottom, right. Each is stored as two bytes, high byte first,
        // whatever the machine's own order: -2 becomes FF FE, and 300, which is 256 + 44, becomes
        // 01 2C.
        model.fMainWindowBounds = Rect{-2, 300, 0x1234, 700};
        model.fDefaultImageDuration = 2.5;
        model.fExportFileType = 'VfW ';
        model.fGuidanceState = false;
        model.SaveToPreferencesFile();
    } // never initialised: the destructor writes nothing more
    ASSERT_EQ(gPosted.size(), 1u);
    EXPECT_EQ(gPosted[0], kCNLNotificationChangePreferences);

    Restart();
    CFPropertyListRef raw = CFPreferencesCopyAppValue(CFSTR("mainWindowBounds"), kCFPreferencesCurrentApplication);
    ASSERT_EQ(CFGetTypeID(raw), CFDataGetTypeID());
    const UInt8 expected[] = {0xFF, 0xFE, 0x01, 0x2C, 0x12, 0x34, 0x02, 0xBC};
    ASSERT_EQ(CFDataGetLength(static_cast<CFDataRef>(raw)), 8);
    EXPECT_EQ(0, std::memcmp(CFDataGetBytePtr(static_cast<CFDataRef>(raw)), expected, 8));
    CFRelease(raw);
    CFPropertyListRef duration = CFPreferencesCopyAppValue(CFSTR("defaultImageDuration"), kCFPreferencesCurrentApplication);
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(duration)), kCFNumberFloat64Type);
    CFRelease(duration);

    PreferencesModel back;
    back.RestoreFromPreferencesFile();
    EXPECT_EQ(back.fMainWindowBounds.top, -2);
    EXPECT_EQ(back.fMainWindowBounds.bottom, 0x1234);
    EXPECT_EQ(back.fDefaultImageDuration, 2.5);
    EXPECT_EQ(back.fExportFileType, OSType('VfW '));
    EXPECT_FALSE(back.fGuidanceState);
}

TEST_F(CineloomPreferencesTest, SavingPostsToTheProgramCentre) {
    gNotificationCenter.AddObserver(&gPosted, Record);
    gPosted.clear();
    PreferencesModel model;
    model.SaveToPreferencesFile();
    // Without SetNotificationCenter the model posts to this global centre. It outlives the test,
    // so an observer left in it would go on recording later saves.
    gNotificationCenter.RemoveObserver(&gPosted);
    EXPECT_EQ(gPosted, std::vector<unsigned long>{kCNLNotificationChangePreferences});
}

TEST_F(CineloomPreferencesTest, WorkFolderResolvesOrFallsBackAndKeepsTheStalePath) {
    std::string work = fDir + "/work area";
    std::filesystem::create_directories(work);
    CFStringRef path = CFStringCreateWithCString(nullptr, work.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    // CFURLGetString returns a string that the URL owns, so a copy is taken before url is
    // released. The stored text is a URL, in which the blank of the folder name is written as %20,
    // so it can't be used as a plain path.
    CFStringRef urlText = CFStringCreateCopy(nullptr, CFURLGetString(url));
    CFRelease(path);
    CFRelease(url);
    // Store releases what it is given; the extra retain keeps urlText for the comparison at the
    // end.
    Store("workDirectoryPath", CFRetain(urlText));
    Store("defaultWorkDirectory", kCFBooleanFalse);
    Restart();
    {
        TempDirectory temp;
        PreferencesModel model;
        model.SetTempDirectory(&temp);
        model.Init();
        EXPECT_TRUE(model.fHasWorkDirectory);
        EXPECT_FALSE(model.fDefaultWorkDirectory);
        FSRef tempDir = temp.GetTempDir();
        FSRef parent;
        // The temp folder must lie directly in the chosen work folder, so its parent is compared
        // with fWorkDirectory.
        ASSERT_EQ(FSGetCatalogInfo(&tempDir, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
        EXPECT_EQ(FSCompareFSRefs(&parent, &model.fWorkDirectory), noErr);
        model.fInitialized = false; // keep this run's save out of the next step
    }

    std::filesystem::remove_all(work);
    Restart();
    {
        PreferencesModel model;
        model.RestoreFromPreferencesFile();
        EXPECT_FALSE(model.fHasWorkDirectory);
        EXPECT_TRUE(model.fDefaultWorkDirectory);
        // With the folder gone this run uses the default one, but saving must leave the stored URL
        // as it was.
        model.SaveToPreferencesFile();
    }
    Restart();
    CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("workDirectoryPath"), kCFPreferencesCurrentApplication);
    EXPECT_TRUE(CFEqual(stored, urlText));
    Boolean valid = false;
    // A missing key would read as false here, so true shows that the save wrote the fallback.
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("defaultWorkDirectory"), kCFPreferencesCurrentApplication, &valid));
    if (stored)
        CFRelease(stored);
    CFRelease(urlText);
}

} // namespace

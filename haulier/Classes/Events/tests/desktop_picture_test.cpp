// The desktop picture as Haulier asks for it: the placement recorded for every desktop of the
// desktop domain, and the picture handed to the desktop (here its settings, in a keyfile of the
// test's own, read back with gsettings) with "Crop" filling the screen and "Centered" not.
#include "haulier/Classes/Events/HLAppleEvents.h"

#include "appkit/NSServices.h"
#include "appkit/NSValues.h"
#include "session/DesktopPicture.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vardo::test::RunCommand;

// The settings and preferences of this process live in a folder of its own.
const vardo::test::TempFolder& Home() {
    static vardo::test::TempFolder* home = [] {
        auto* folder = new vardo::test::TempFolder("haulier-desktop");
        setenv("XDG_CONFIG_HOME", folder->path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        return folder;
    }();
    return *home;
}

std::string Setting(const char* key) {
    std::string out = RunCommand({"gsettings", "get", "org.gnome.desktop.background", key}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string Text(NSDictionary* d, const std::string& key) {
    const Ref<NSObject> value = d ? d->objectForKey(key) : nullptr;
    auto* s = dynamic_cast<NSString*>(value.get());
    return s ? s->UTF8String() : "";
}

TEST(HaulierDesktopPicture, ThePlacementIsRecordedForEveryDesktopAndNothingElseChanges) {
    Home();
    Ref<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    Ref<NSMutableDictionary> first = NSMutableDictionary::dictionary();
    first->setObject(NSString::stringWithUTF8String("/pictures/a.jpg").get(), "ImageFilePath");
    first->setObject(NSString::stringWithUTF8String("Centered").get(), "Placement");
    Ref<NSMutableDictionary> second = NSMutableDictionary::dictionary();
    Ref<NSMutableDictionary> background = NSMutableDictionary::dictionary();
    background->setObject(first.get(), "default");
    background->setObject(second.get(), "69671872");
    Ref<NSMutableDictionary> domain = NSMutableDictionary::dictionary();
    domain->setObject(background.get(), "Background");
    domain->setObject(NSString::stringWithUTF8String("kept").get(), "Other");
    defaults->setPersistentDomain(domain.get(), "com.apple.desktop");
    ASSERT_TRUE(defaults->synchronize());

    SetDeskTopPlacement("Crop");
    Ref<NSDictionary> read = defaults->persistentDomainForName("com.apple.desktop");
    ASSERT_TRUE(read);
    EXPECT_EQ(Text(read.get(), "Other"), "kept");
    const Ref<NSObject> screensObject = read->objectForKey("Background");
    auto* screens = dynamic_cast<NSDictionary*>(screensObject.get());
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->count(), 2u);
    for (const char* key : {"default", "69671872"}) {
        const Ref<NSObject> entry = screens->objectForKey(key);
        EXPECT_EQ(Text(dynamic_cast<NSDictionary*>(entry.get()), "Placement"), "Crop") << key;
    }
    const Ref<NSObject> kept = screens->objectForKey("default");
    EXPECT_EQ(Text(dynamic_cast<NSDictionary*>(kept.get()), "ImageFilePath"), "/pictures/a.jpg");
}

TEST(HaulierDesktopPicture, ThePictureReachesTheDesktopWithItsPlacement) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        VARDO_MISSING_TOOL() << "needs the test's session bus (no portal on it)";
    const std::string picture = Home().Path("IMG_0001.JPG");
    ASSERT_TRUE(vardo::test::WriteFile(picture, "picture"));
    struct Case {
        const char* placement;
        const char* options;
    } cases[] = {{"Crop", "'zoom'"}, {"Centered", "'centered'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        ASSERT_EQ(SetDesktopPictureAE(picture, c.placement), noErr);
        EXPECT_EQ(Setting("picture-uri"), "'" + vardo::session::FileURIOfPath(picture) + "'");
        EXPECT_EQ(Setting("picture-options"), c.options);
    }
    EXPECT_EQ(SetDesktopPictureAE(Home().Path("gone.jpg"), "Crop"), paramErr);
    EXPECT_EQ(Setting("picture-uri"), "'" + vardo::session::FileURIOfPath(picture) + "'") << "left as it was";
}

} // namespace

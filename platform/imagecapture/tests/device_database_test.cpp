// The host's device database: the dictionary of a model among the property lists of a folder,
// and entries of that folder that are not files.
#include "imagecapture/host/DeviceDatabase.h"

#include "corefoundation/CFString.h"
#include "testing/support/TestSupport.h"
#include "testing/support/Watchdog.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ModelList(const std::string& model)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>modelName</key><string>" + model +
           "</string><key>icon file</key><string>" + model + ".icns</string></dict></plist>\n";
}

// Run in a child under a watchdog: a FIFO named like a model's list would hold the open for
// good, a device would never end the read. Each is passed over at once, and the model's own
// list beside it is still found.
TEST(DeviceDatabase, EntriesThatAreNotFilesArePassedOverAtOnce)
{
    using vardo::test::NotAFile;
    for (NotAFile kind : vardo::test::kNotFiles) {
        SCOPED_TRACE(vardo::test::NameOf(kind));
        vardo::test::TempFolder folder("vardo-devices");
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, folder.Path("Odd.plist")));
        ASSERT_TRUE(vardo::test::WriteFile(folder.Path("Camera.plist"), ModelList("Camera")));
        const int status = vardo::test::RunBounded([&] {
            int wrong = 0;
            // A model no list names: every entry is looked at, the odd one too.
            if (CFDictionaryRef none = vardo::imagecapture::CopyModelDictionary(folder.path(), "Other")) {
                CFRelease(none);
                ++wrong;
            }
            CFDictionaryRef found = vardo::imagecapture::CopyModelDictionary(folder.path(), "Camera");
            if (!found)
                return wrong + 1;
            CFTypeRef icon = CFDictionaryGetValue(found, CFSTR("icon file"));
            if (!icon || CFGetTypeID(icon) != CFStringGetTypeID() || !CFEqual(icon, CFSTR("Camera.icns")))
                ++wrong;
            CFRelease(found);
            return wrong;
        });
        EXPECT_EQ(status, 0) << (status < 0 ? "the lookup waited" : "the lookup answered wrongly");
    }
}

} // namespace

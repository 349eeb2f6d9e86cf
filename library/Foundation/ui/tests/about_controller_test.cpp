// The about box over a bundle made by the test: texts from the information dictionary, the
// version value filled only in its one integer conversion, and closing that only hides.
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/AboutController.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/ControlByID.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each label's name holds the signature and number that Text looks up, so "Cnlm:2700" is found
// with 'Cnlm' and 2700. The texts Name, Version and Info are placeholders that differ from what
// the tests put in the dictionary, so a label the controller left alone can be told from one it
// filled.
const char kNib[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <widget class="QWidget" name="AboutDialog">
  <property name="geometry"><rect><x>100</x><y>100</y><width>300</width><height>160</height></rect></property>
  <widget class="QLabel" name="Cnlm:2700">
   <property name="geometry"><rect><x>10</x><y>10</y><width>280</width><height>20</height></rect></property>
   <property name="text"><string>Name</string></property>
  </widget>
  <widget class="QLabel" name="Cnlm:2701">
   <property name="geometry"><rect><x>10</x><y>40</y><width>280</width><height>20</height></rect></property>
   <property name="text"><string>Version</string></property>
  </widget>
  <widget class="QLabel" name="Cnlm:2702">
   <property name="geometry"><rect><x>10</x><y>70</y><width>280</width><height>20</height></rect></property>
   <property name="text"><string>Info</string></property>
  </widget>
 </widget>
</ui>
)";

// SetUp makes the folders and the nib but no information dictionary. A test has to call WriteInfo
// before it builds its AboutController, since that call both writes Info.plist and makes the
// folder the main bundle.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        fTraits.signature = 'Cnlm';
        SetCurrentProgram(&fTraits);
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/about-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fBundle = pattern;
        fs::create_directories(fBundle / "Resources" / "en.lproj");
        fs::create_directories(fBundle / "Resources" / "fr.lproj");
        fs::create_directories(fBundle / "Resources" / "ja.lproj");
        // The unnamed stream is destroyed at the end of the statement, so the nib is flushed and
        // closed before the folder is handed over on the next line.
        std::ofstream(fBundle / "Resources" / "aboutDialog.ui") << kNib;
        vardo::hit::SetNibFolder((fBundle / "Resources").string());
    }
    void TearDown() override {
        vardo::hit::SetNibFolder("");
        // The current program points at fTraits, which dies with the fixture, so the pointer is
        // withdrawn here first.
        SetCurrentProgram(nullptr);
        fs::remove_all(fBundle);
    }
    // The entries go into the dictionary as raw XML, so a test passes whole key and string
    // elements and must escape markup characters itself. The bundle path is set after the file is
    // closed, so the dictionary is complete when the bundle is first read.
    void WriteInfo(const std::string& entries) {
        std::ofstream(fBundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>test.about</string>"
            << entries << "</dict></plist>\n";
        vardo::SetMainBundlePathForTesting(fBundle.c_str());
    }
    // A label that can't be found gives "<missing>", which keeps it apart from a label that is
    // there but empty.
    std::string Text(WindowRef window, SInt32 id) {
        ControlRef c = vardo::test::ControlByID(window, 'Cnlm', id);
        if (!c)
            return "<missing>";
        CFStringRef text = nullptr;
        GetControlData(c, kControlNoPart, kControlStaticTextCFStringTag, sizeof text, &text, nullptr);
        // The buffer starts zeroed, so a label without a string reads as an empty text.
        char buffer[256] = {};
        if (text) {
            CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
            // Reading this tag hands over a string the caller owns, so each read releases its own.
            CFRelease(text);
        }
        return buffer;
    }

    ProgramTraits fTraits;
    fs::path fBundle;
};

} // namespace

// In the third row, with 3 as the value, %s stays as written, the first %d becomes 3, the second
// %d stays and %% becomes a single percent sign. The last row shows that conversions of other
// kinds pass through unread, so a dictionary text can't make the formatter fetch arguments that
// were never passed.
TEST(AboutVersion, OnlyOneIntegerConversionIsFilled) {
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"1.0", "1.0"},
        {"1.%d", "1.3"},
        {"%s 1.%d %d 100%%", "%s 1.3 %d 100%"},
        {"%@ %n %x", "%@ %n %x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutVersionText(c.value, 3), c.shown) << c.value;
}

TEST_F(AboutTest, TextsFromTheInformationDictionaryAndCloseOnlyHides) {
    WriteInfo("<key>CNLBundleName</key><string>Cineloom</string>"
              "<key>CNLBundleShortVersionString</key><string>2.%d %s</string>"
              "<key>CNLBundleGetInfoString</key><string>A movie editor</string>");
    AboutController about;
    about.Init();
    // The window exists once Init has run, before the box was ever shown, so its texts can be
    // checked while it is still hidden.
    WindowRef window = about.GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(window, 2700), "Cineloom");
    EXPECT_EQ(Text(window, 2701), "2.3 %s");
    EXPECT_EQ(Text(window, 2702), "A movie editor");

    about.ShowAboutDialog();
    EXPECT_TRUE(IsWindowVisible(window));
    EventRef close = nullptr;
    // The close is sent as an event made by hand, without a click. A result of noErr means a
    // handler on the window's target took it.
    CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &close);
    EXPECT_EQ(SendEventToEventTarget(close, GetWindowEventTarget(window)), noErr);
    ReleaseEvent(close);
    EXPECT_FALSE(IsWindowVisible(window));
    about.ShowAboutDialog();
    // The same window reference after the close shows that the box was kept and not built again,
    // and its texts are still in place.
    EXPECT_EQ(about.GetWindow(), window);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(Text(window, 2700), "Cineloom");
}

// Just the name is in the dictionary here, so the first label is replaced while the other two keep
// the placeholders from the nib.
TEST_F(AboutTest, MissingKeysLeaveTheNibsTexts) {
    WriteInfo("<key>CNLBundleName</key><string>Cineloom</string>");
    AboutController about;
    about.Init();
    EXPECT_EQ(Text(about.GetWindow(), 2700), "Cineloom");
    EXPECT_EQ(Text(about.GetWindow(), 2701), "Version");
    EXPECT_EQ(Text(about.GetWindow(), 2702), "Info");
}

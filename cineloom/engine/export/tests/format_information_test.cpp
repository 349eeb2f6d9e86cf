// The export pane's format information text, made without a window: each line of a
// component's format, the total time, the reader's decimal separator, and the whole text for
// a plain movie and for component formats known and unknown, in the program's strings.
#include "cineloom/engine/export/FormatInformation.h"

#include "corefoundation/CFBundle.h"
#include "library/Foundation/CFText.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text of a string the test owns, released.
std::string Text(CFStringRef s) {
    // The characters are copied out first, because CFRelease may free the string they live in.
    const std::string out = StdString(s);
    CFRelease(s);
    return out;
}

// The program's strings: the test's folder is its main bundle, as the program's is.
std::string FromBundle(const std::string& key) {
    // The key is passed as the fallback value too, so a key missing from the bundle's table comes
    // back as its own text. The copied string belongs to the caller, and Text releases it.
    CFStringRef k = CreateCFString(key);
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CFRelease(k);
    return text ? Text(text) : key;
}

} // namespace

// Frame rates are 16.16 Fixed values, so 15 << 16 is 15.000, and the fractional ones are scaled by
// 65536 with 0.5 added to round. A value of zero drops its piece of the line: a width of 640 with
// a height of 0 shows no size at all. 60000/1001 is snapped to 60.000 while 14.985 keeps its
// decimals, and the unit changes from Kbps to Mbps at 1000000.
TEST(ExportFormatInformation, LinesOfAComponentsFormat) {
    struct Case {
        const char* name;
        MVModelAtomExportFormat format;
        const char* text;
    } cases[] = {
        {"size, rate and mono PCM", {0, 320, 240, 15 << 16, 0, true, 0, 22050, 16, 1, 0, 0, 0},
         "Video : unknown, 320 x 240, 15.000 fps\rAudio : unknown, 22.050 KHz, 16 bits, mono"},
        {"59.94 shows as 60", {0, 0, 0, Fixed(60000.0 / 1001.0 * 65536.0 + 0.5), 0, true, 0, 0, 0, 2, 0, 0, 0},
         "Video : unknown, 60.000 fps\rAudio : unknown, stereo"},
        {"14.985 stays", {0, 640, 0, Fixed(14.985 * 65536.0 + 0.5), 0, true, 0, 0, 0, 6, 0, 0, 0},
         "Video : unknown, 14.985 fps\rAudio : unknown, 6 chanels"},
        {"rates", {0, 0, 0, 0, 1000000, true, 0, 0, 0, 0, 999999, 0, 0},
         "Video : unknown, 1.000 Mbps\rAudio : unknown, 999.999 Kbps"},
    };
    // The function appends, so each case starts from an empty string of its own, which Text then
    // releases.
    for (const Case& c : cases) {
        CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
        formatinfo::AppendFormatDetails(text, c.format);
        EXPECT_EQ(Text(text), c.text) << c.name;
    }
    // Seconds are rounded to tenths before they are split into minutes. So 59.96 becomes 60.0 and
    // shows as 1:00.0, not as 0:60.0.
    struct Time {
        double seconds;
        const char* text;
    } times[] = {{65.04, "\rTotal Time : 1:05.0"}, {59.96, "\rTotal Time : 1:00.0"}, {0, "\rTotal Time : 0:00.0"}};
    for (const Time& t : times) {
        CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
        formatinfo::AppendTotalTime(text, t.seconds);
        EXPECT_EQ(Text(text), t.text) << t.seconds;
    }
    // The decimal comma must reach both the frame rate and the tenths of a second: 29.97 becomes
    // 29,970 and 7.5 becomes 0:07,5.
    vardo::SetNumberSeparatorsForTesting(',', '.');
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    MVModelAtomExportFormat f{};
    f.frameRate = Fixed(29.97 * 65536.0 + 0.5);
    formatinfo::AppendFormatDetails(text, f);
    formatinfo::AppendTotalTime(text, 7.5);
    EXPECT_EQ(Text(text), "Video : unknown, 29,970 fps\rAudio : unknown\rTotal Time : 0:07,5");
    // The separators are set outside this test's own variables, so they are put back to zero for
    // the tests that follow. The check above is an EXPECT, so this line is reached even when the
    // text differs.
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

TEST(ExportFormatInformation, WholeTextOfEachKindOfChoice) {
    // The program is registered by pointer to this local, so the pointer has to be cleared before
    // the test returns.
    ProgramTraits traits;
    traits.localize = FromBundle;
    SetCurrentProgram(&traits);
    CFStringRef movie = CreateCFString("QuickTime Movie");
    CFStringRef avi = CreateCFString("AVI");
    CFStringRef extension = CreateCFString(".avi");
    MVModelAtomExportFormat small{};
    small.width = 320;
    small.height = 240;
    small.channels = 1;
    small.fileNameExtension = 'avi ';
    MVModelAtomExportFormat noExtension = small;
    noExtension.fileNameExtension = 0;
    // In a choice, the first flag picks between saving normally and self-contained, and the second
    // says whether the component's format is known. Without it a component gets an empty line in
    // place of its details. A zero extension in the format drops the File line even though an
    // extension string is passed, and a null name drops the Format line.
    struct Case {
        const char* name;
        formatinfo::Choice choice;
        const char* text;
    } cases[] = {
        {"a movie saved normally", {movie, 0, false, false, {}, nullptr, 65.04},
         "Format : QuickTime Movie\rFile : .mov\rOther : Save normally\rTotal Time : 1:05.0"},
        {"a self-contained movie", {movie, 0, true, false, {}, nullptr, 0},
         "Format : QuickTime Movie\rFile : .mov\rOther : Make movie self-contained\rTotal Time : 0:00.0"},
        {"a known component", {avi, 'VfW ', false, true, small, extension, 7.5},
         "Format : AVI\rFile : .avi\rVideo : unknown, 320 x 240\rAudio : unknown, mono\rTotal Time : 0:07.5"},
        {"a component naming no extension", {avi, 'VfW ', false, true, noExtension, extension, 7.5},
         "Format : AVI\rVideo : unknown, 320 x 240\rAudio : unknown, mono\rTotal Time : 0:07.5"},
        {"a type the catalogue does not hold", {avi, 'VfW ', false, false, small, extension, 7.5},
         "Format : AVI\r\rTotal Time : 0:07.5"},
        {"no pop-up item", {nullptr, 0, false, false, {}, nullptr, 0},
         "File : .mov\rOther : Save normally\rTotal Time : 0:00.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(formatinfo::CreateText(c.choice)), c.text) << c.name;
    // The choices above refer to these strings, so they are released after the last text has been
    // made.
    CFRelease(movie);
    CFRelease(avi);
    CFRelease(extension);
    SetCurrentProgram(nullptr);
}

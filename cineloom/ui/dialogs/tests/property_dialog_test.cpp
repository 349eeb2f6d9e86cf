// The property windows on the bundle's nib over clips made by ffmpeg: the texts of sizes,
// times, rates and the file date (against the date command under a fixed zone and LC_TIME), the
// "---" rules, the windows filled and refilled in place, a close hiding all four, an index
// outside the storyboard, and each value heard by a screen reader as the text it shows.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/PropertyController.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NumberFormat.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

using namespace dialogtest;

namespace {

// Seconds from the start of 1904, where UTCDateTime counts from, to the start of 1970, where Unix
// time does: 66 years with 17 leap days are 24107 days of 86400 s.
constexpr long long kEpochDelta = 2082844800LL;

// Gives an independent reference for the date text. Zone and locale are passed through env, so the
// result does not depend on the test's own environment. Second 0 gives "Thu, Jan 1, 1970
// 01:00:00", one hour ahead of UTC and with two spaces before the time.
std::string DateCommand(long long unixSeconds) {
    const auto r = RunCommand({"env", "TZ=Europe/Berlin", "LC_ALL=C", "date", "-d",
                               "@" + std::to_string(unixSeconds), "+%a, %b %-d, %Y  %X"});
    std::string out = r.out;
    // The command ends its output with a newline, which the dialog's text does not have.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Runs the property windows under a fixed zone and time locale, so that the file date they show
// can be compared with DateCommand's.
class Properties : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        setenv("TZ", "Europe/Berlin", 1);
        setenv("LC_TIME", "C", 1);
        // The C library takes over a changed TZ when tzset is called.
        tzset();
        try {
            controller.Init();
        } catch (const FoundationException& e) {
            FAIL() << "Init: " << e.GetCode();
        }
    }
    void TearDown() override {
        // The variables belong to the whole process, so they are removed here, and tzset runs
        // again to drop the zone for the tests that follow.
        unsetenv("TZ");
        unsetenv("LC_TIME");
        tzset();
        DialogTest::TearDown();
    }
    // Returns the text a static text control holds. The control hands out a string the caller
    // owns, so it is converted first and released afterwards.
    std::string Field(WindowRef w, SInt32 id) {
        CFStringRef text = nullptr;
        GetControlData(CNLControl(w, id), 0, kControlStaticTextCFStringTag, sizeof text, &text,
                       nullptr);
        std::string s = StdString(text);
        if (text)
            CFRelease(text);
        return s;
    }
    // A clip without sound.
    std::string SilentClip(const std::string& leaf) {
        // The only input is a video test pattern, so the file gets no sound track at all. EXPECT
        // is used because an ASSERT cannot return from a function with a value.
        const std::string path = dir.Path(leaf);
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=1", "-c:v", "mjpeg"}, path));
        return path;
    }

    PropertyController controller{&model};
};

} // namespace

TEST(PropertyTexts, SizesTimesAndRates) {
    // The short figure comes from the physical size and the byte count from the logical one. 1023
    // * 1024 bytes are still shown in KB, 1536 * 1024 already as 1.5 MB.
    struct Size {
        UInt64 logical, physical;
        const char* text;
    } sizes[] = {
        {1047552, 1023 * 1024ULL, "1,023 KB (1,047,552 bytes)"},
        {1572864, 1536 * 1024ULL, "1.5 MB (1,572,864 bytes)"},
        {2147483648ULL, 2147483648ULL, "2 GB (2,147,483,648 bytes)"},
        {5000000000ULL, 4096, "4 KB (5,000,000,000 bytes)"},  // sparse: the full byte count
        {0, 0, "0 KB (0 bytes)"},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(propertytext::FileSize(s.logical, s.physical), s.text);

    // Seconds are rounded to tenths before they are split, so 9.96 carries over to 0:10.0 and not
    // to 0:9.10 or the like. Minutes are not folded into hours: 3725 s are 62 minutes and 5 s.
    struct Time {
        double seconds;
        const char* text;
    } times[] = {{0.0, "0:00.0"}, {9.96, "0:10.0"}, {75.35, "1:15.4"}, {3725.0, "62:05.0"}};
    for (const Time& t : times)
        EXPECT_EQ(propertytext::Time(t.seconds), t.text);

    struct Rate {
        long m;  // frames per 1000 s
        const char* text;
    } rates[] = {{29970, "29.97 frames/s"}, {30000, "30 frames/s"},
                 {14985, "14.985 frames/s"}, {12500, "12.5 frames/s"}};
    for (const Rate& r : rates) {
        // Makes the 16.16 fixed value, rounded up: 29.97 * 65536 = 1964113.92 becomes 1964114,
        // which reads back as about 29.970001. The text must still be 29.97, with no trailing
        // digits, and a whole rate such as 30 gets no decimals.
        const long fixed = long(std::ceil(double(r.m) * 65536.0 / 1000.0));
        EXPECT_EQ(propertytext::FrameRate(fixed), r.text) << r.m;
    }
    // Unlike a frame rate, a sample rate keeps its three decimals, so the final zero stays.
    EXPECT_EQ(propertytext::SampleRate(22050), "22.050 kHz");

    // The first argument is the decimal separator and the second the thousands separator. Both
    // texts have to follow them, as 1.572.864 and 1,5 show.
    vardo::SetNumberSeparatorsForTesting(',', '.');
    EXPECT_EQ(propertytext::Time(75.35), "1:15,4");
    EXPECT_EQ(propertytext::FileSize(1572864, 1536 * 1024ULL), "1,5 MB (1.572.864 bytes)");
    // The separators stay set after the test, so the override is taken back before other tests
    // format numbers.
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

TEST(PropertyTexts, TheFileDateIsTheLocalDateAndTimeTheDateCommandGives) {
    // This test has no fixture, so it sets the zone and locale itself and removes them at the end.
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LC_TIME", "C", 1);
    tzset();
    // The first value is 23:40:05 UTC in June, which summer time turns into 01:40:05 on the next
    // day; the second is 07:00 UTC in December, 08:00 in winter time; the third is the Unix epoch.
    for (long long unix : {1781480405LL, 1765782000LL, 0LL}) {
        const long long s = unix + kEpochDelta;
        // The seconds are split into the upper 16 and lower 32 bits, with a fraction of 0. All
        // three sums stay below 2^32, so the upper part is 0 here.
        const UTCDateTime utc{UInt16(s >> 32), UInt32(s & 0xFFFFFFFF), 0};
        EXPECT_EQ(propertytext::FileDate(utc), DateCommand(unix)) << unix;
    }
    unsetenv("TZ");
    unsetenv("LC_TIME");
    tzset();
}

TEST_F(Properties, AMovieFillsItsWindowAndASecondOneRefillsItInPlace) {
    const std::string clip = Clip("first.mov", 2.0);
    AddToStoryBoard(clip);
    AddToStoryBoard(SilentClip("second.mov"));
    model.GetMovieTime(0)->SetPlayStartTime(0.0);
    // The play end lies beyond the 2 s file on purpose: the window must show 0:10.0 as the play
    // end from the model and still 0:02.0 as the file's duration.
    model.GetMovieTime(0)->SetPlayEndTime(9.96);
    model.GetMovieRotation(0)->SetRotationType(kMVMRotationLeft90);

    controller.ShowStoryBoardPropertyDialog(0);
    WindowRef w = controller.GetMovieWindow();
    ASSERT_TRUE(IsWindowVisible(w));
    // Showing a movie's properties must not bring up the window for images.
    EXPECT_FALSE(IsWindowVisible(controller.GetImageWindow()));
    struct stat st{};
    // The expected date comes from the file's own modification time, as the clip is made anew in
    // each run.
    ASSERT_EQ(stat(clip.c_str(), &st), 0);
    // The number is the storyboard index plus one, so item 0 shows "1".
    const std::pair<SInt32, std::string> expected[] = {
        {kCNLPropertyNumberCtlID, "1"},
        {kCNLPropertyPlayStartTimeCtlID, "0:00.0"},
        {kCNLPropertyPlayEndTimeCtlID, "0:10.0"},
        {kCNLPropertyRotationCtlID, "90° left"},
        {kCNLPropertyZoomCtlID, "None"},
        {kCNLPropertyTextCtlID, "None"},
        {kCNLPropertyAudioFadeInCtlID, "Off"},
        {kCNLPropertyFileNameCtlID, "first.mov"},
        {kCNLPropertyFileDateCtlID, DateCommand(st.st_mtime)},
        {kCNLPropertyVideoSizeCtlID, "320 × 240"},
        {kCNLPropertyDurationCtlID, "0:02.0"},
        {kCNLPropertyVideoFrameRateCtlID, "30 frames/s"},
        {kCNLPropertyAudioSampleRateCtlID, "22.050 kHz"},
        {kCNLPropertyAudioSampleSizeCtlID, "16 bit"},
        {kCNLPropertyAudioChannelsCtlID, "Mono"},
    };
    for (const auto& [id, text] : expected)
        EXPECT_EQ(Field(w, id), text) << id;
    // The encoded size depends on ffmpeg, so only the form of the text is checked.
    EXPECT_NE(Field(w, kCNLPropertyFileSizeCtlID).find(" KB ("), std::string::npos);

    // The second, soundless movie: the same window, all four audio fields "---".
    controller.ShowStoryBoardPropertyDialog(1);
    // The window reference from the first call is read again without asking the controller for it,
    // which proves that the same window was refilled.
    EXPECT_EQ(Field(w, kCNLPropertyNumberCtlID), "2");
    EXPECT_EQ(Field(w, kCNLPropertyFileNameCtlID), "second.mov");
    for (SInt32 id : {kCNLPropertyAudioSampleRateCtlID, kCNLPropertyAudioSampleSizeCtlID,
                      kCNLPropertyAudioChannelsCtlID, kCNLPropertyAudioFormatCtlID})
        EXPECT_EQ(Field(w, id), "---") << id;
    EXPECT_EQ(Field(w, kCNLPropertyVideoFrameRateCtlID), "30 frames/s");

    // An index outside: 1003, and the window keeps what it showed.
    long code = 0;
    // Two items leave 0 and 1 as valid indexes, so 5 must be refused.
    try {
        controller.ShowStoryBoardPropertyDialog(5);
    } catch (const FoundationException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 1003);
    // The index has to be checked before any field is written, otherwise the window would be left
    // half changed.
    EXPECT_EQ(Field(w, kCNLPropertyNumberCtlID), "2");
}

TEST_F(Properties, TheMultiTrackBitsShowDashesOnlyForMissingValues) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    MVModelMovie* movie = model.GetMovie(0);
    MVModelAudio* audio = model.GetStoryBoardItem(0)->GetAudio();
    // Bit 1 speaks for the video and bit 2 for the audio. A value turns into "---" when its bit is
    // set and the value is zero; a zero without its bit is shown as a number. The frame rate is
    // 16.16 fixed point, so 30 << 16 is 30 frames/s.
    struct Case {
        short bits;
        long frameRate;
        int sampleRate;
        const char* rate;
        const char* sample;
    } cases[] = {
        {1, 0, 22050, "---", "22.050 kHz"},          // video bit: a zero rate is missing
        {0, 0, 22050, "0 frames/s", "22.050 kHz"},   // no bit: zero is shown as zero
        {2, 30 << 16, 0, "30 frames/s", "---"},      // audio bit: a zero sample rate
        {3, 0, 0, "---", "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The values go straight into the model, since the window reads them when it is shown;
        // each pass refills the window left open by the pass before.
        movie->SetOriginalMultiTrackType(c.bits);
        movie->SetOriginalFrameRate(c.frameRate);
        audio->SetOriginalSampleRate(c.sampleRate);
        controller.ShowMoviePropertyDialog(0);
        WindowRef w = controller.GetMovieWindow();
        EXPECT_EQ(Field(w, kCNLPropertyVideoFrameRateCtlID), c.rate);
        EXPECT_EQ(Field(w, kCNLPropertyAudioSampleRateCtlID), c.sample);
        EXPECT_EQ(Field(w, kCNLPropertyVideoSizeCtlID), "320 × 240") << "the size stays";
        EXPECT_EQ(Field(w, kCNLPropertyDurationCtlID), "0:01.0") << "the duration stays";
    }
}

TEST_F(Properties, ATransitionOfTypeNoneAndACloseThatHidesAllFour) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    AddToStoryBoard(Clip("b.mov", 1.0));
    // A transition of type none has no playing time, so its time field shows dashes and not a
    // duration.
    model.GetMovieTransition(0)->SetTransitionType(kMVMTransitionNone);
    controller.ShowTransitionPropertyDialog(0);
    WindowRef t = controller.GetTransitionWindow();
    EXPECT_EQ(Field(t, kCNLPropertyPlayTimeCtlID), "---");
    EXPECT_EQ(Field(t, kCNLPropertyTransitionCtlID), "None");
    model.GetMovieTransition(0)->SetTransitionType(MVMTransitionType(4));
    // 1.25 lies exactly between two tenths and must be rounded up to 1.3; rounding halves to the
    // even digit would give 1.2.
    model.GetMovieTransition(0)->SetTransitionDuration(1.25);
    controller.ShowTransitionPropertyDialog(0);
    EXPECT_EQ(Field(t, kCNLPropertyPlayTimeCtlID), "1.3 s");
    EXPECT_EQ(Field(t, kCNLPropertyTransitionCtlID), "Cross fade");

    // A second window is opened so that the close below has more to hide than the window that gets
    // the command.
    controller.ShowMoviePropertyDialog(1);
    ASSERT_TRUE(IsWindowVisible(controller.GetMovieWindow()));
    ASSERT_TRUE(IsWindowVisible(t));
    // The close box of one window sends 'clos'.
    EXPECT_EQ(SendCommandToWindow(t, kHICommandClose), noErr);
    for (WindowRef w : {controller.GetMovieWindow(), controller.GetImageWindow(),
                        controller.GetAudioWindow(), t})
        EXPECT_FALSE(IsWindowVisible(w));
    // An unknown command must be passed on as not handled, so that other handlers can still take
    // it.
    EXPECT_EQ(SendCommandToWindow(t, 'what'), eventNotHandledErr);
}

// A screen reader hears each value as the text it shows, as it hears any label, and finds the
// caption beside it ("Folder:") as the label that names it: never the caption in its place.
TEST_F(Properties, AReaderHearsEachValueAsItsTextNamedByItsCaption) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    AddToStoryBoard(Clip("b.mov", 1.0));
    controller.ShowMoviePropertyDialog(0);
    controller.ShowTransitionPropertyDialog(0);
    int values = 0;
    for (WindowRef w : {controller.GetMovieWindow(), controller.GetTransitionWindow()}) {
        ASSERT_TRUE(IsWindowVisible(w));
        auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(w));
        ASSERT_NE(top, nullptr);
        // Captions are recognised by their final colon; other labels are skipped, the values among
        // them being reached through their caption's buddy.
        for (QLabel* caption : top->findChildren<QLabel*>()) {
            if (!caption->text().endsWith(QLatin1Char(':')))
                continue;
            SCOPED_TRACE(caption->text().toStdString());
            // The cast gives null both for a caption without a buddy and for a buddy that is no
            // label, and either one fails here.
            auto* value = qobject_cast<QLabel*>(caption->buddy());
            ASSERT_NE(value, nullptr) << "a caption that names no value";
            ASSERT_FALSE(value->text().isEmpty());
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(value);
            ASSERT_NE(a, nullptr);
            // Qt can name a widget after the label whose buddy it is, which would make a reader
            // speak "Folder:" instead of the folder, so the name must equal the value's own text.
            EXPECT_EQ(a->text(QAccessible::Name).toStdString(), value->text().toStdString());
            bool named = false;
            // The relation is searched for this very caption. An entry may have a null interface,
            // so that is tested before its object is asked for.
            for (const auto& [other, relation] : a->relations(QAccessible::Label))
                named = named || (other && other->object() == caption);
            EXPECT_TRUE(named) << "not labelled by its caption";
            ++values;
        }
    }
    // Without a lower bound the loop would also pass if it found no captions at all.
    EXPECT_GE(values, 20) << "the movie's values and the transition's";
}

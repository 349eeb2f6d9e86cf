// The text dialog offscreen on the bundle's nib over clips made by ffmpeg: the 512-unit limit
// (cut on a character boundary, OK staying open), the kind stored by OK, the preview rebuilt and
// played or kept at its place, the font encoding warning, Cancel after every kind of edit, and
// the window built and released at every showing.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/TextController.h"
#include "cineloom/ui/dialogs/TextFontController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace dialogtest;

namespace {

// Notification callback that appends each code to the vector whose address was registered as the
// owner. The cast drops the const that the callback signature imposes, so the registered pointer
// must be a non-const vector of unsigned long and nothing else.
void Posted(const void* owner, unsigned long code) {
    static_cast<std::vector<unsigned long>*>(const_cast<void*>(owner))->push_back(code);
}

// Builds a string from raw UTF-16 units, so a test decides the exact unit count and where a
// surrogate pair falls. The caller owns the result and must release it.
CFStringRef Units(const std::vector<UniChar>& units) {
    return CFStringCreateWithCharacters(nullptr, units.data(), CFIndex(units.size()));
}

// Copies the UTF-16 units out, so the sizes compare directly with the 512-unit limit: a surrogate
// pair counts as two. A null string gives an empty vector. The reference is not released here.
std::vector<UniChar> UnitsOf(CFStringRef s) {
    std::vector<UniChar> out(s ? size_t(CFStringGetLength(s)) : 0);
    if (s)
        CFStringGetCharacters(s, CFRangeMake(0, CFIndex(out.size())), out.data());
    return out;
}

// Compares captions field by field by value, since the strings of two equal captions may be
// different objects. Times are compared exactly, so a caption restored with even a slight rounding
// would fail.
bool SameCaption(const MVModelText& a, const MVModelText& b) {
    // Two nulls match, but null and an empty string do not. Both pointers are checked first
    // because CFStringCompare must not be given null.
    const auto same = [](CFStringRef x, CFStringRef y) {
        return (!x && !y) || (x && y && CFStringCompare(x, y, 0) == kCFCompareEqualTo);
    };
    const RGBColor ac = a.GetTextFontColor(), bc = b.GetTextFontColor();
    const RGBColor ao = a.GetTextOutlineColor(), bo = b.GetTextOutlineColor();
    return a.GetTextKind() == b.GetTextKind() && same(a.GetTextData(), b.GetTextData()) &&
           same(a.GetTextFontName(), b.GetTextFontName()) &&
           a.GetTextFontSize() == b.GetTextFontSize() &&
           a.GetTextFontStyle() == b.GetTextFontStyle() && ac.red == bc.red &&
           ac.green == bc.green && ac.blue == bc.blue && ao.red == bo.red &&
           ao.green == bo.green && ao.blue == bo.blue &&
           a.GetTextStartTime() == b.GetTextStartTime() && a.GetTextEndTime() == b.GetTextEndTime();
}

// Drives the dialog through queued steps: a test prepares a caption in the model, Show runs the
// dialog while the steps act on its controls, and the test then checks the model and the codes
// gathered in posted.
class Text : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The address of posted serves both as the key for removal and as the pointer Posted
        // writes through, so the observer has to be removed before the fixture is destroyed.
        gNotificationCenter.AddObserver(&posted, Posted);
    }
    void TearDown() override {
        gNotificationCenter.RemoveObserver(&posted);
        DialogTest::TearDown();
    }
    // Null between showings and a new window at each one, so the helpers look their controls up
    // again on every call instead of keeping them.
    WindowRef Dialog() const { return controller.GetWindow(); }
    QListView* List() {
        return static_cast<QListView*>(
            vardo::hit::ControlWidget(CNLControl(Dialog(), kCNLTextTypeDataBrowserCtlID)));
    }
    // Starts from 0 so that a list with no selection reads as 0, provided the lookup leaves the
    // variable alone; rows count from 1.
    DataBrowserItemID Selected() {
        DataBrowserItemID row = 0;
        SelectedListRow(CNLControl(Dialog(), kCNLTextTypeDataBrowserCtlID), &row);
        return row;
    }
    // Selects a row with a real mouse click, so the list reacts as it does to a user. Rows count
    // from 1 and model indexes from 0: row 3 is index 2.
    void ClickRow(int row) {
        QListView* list = List();
        // Scrolling comes first because the rectangle is in viewport coordinates; a row scrolled
        // out of view would put the click outside the viewport.
        list->scrollTo(list->model()->index(row - 1, 0));
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    void Press(SInt32 id) {
        QTest::mouseClick(
            static_cast<QPushButton*>(vardo::hit::ControlWidget(CNLControl(Dialog(), id))),
            Qt::LeftButton);
    }
    // The control receives the address and size of the reference, not of the characters. The
    // caller keeps its own reference and releases it afterwards.
    void SetBox(CFStringRef text) {
        SetControlData(CNLControl(Dialog(), kCNLTextEditBoxCtlID), kControlEditTextPart,
                       kControlEditTextCFStringTag, sizeof text, &text);
    }
    // Reading the field hands over a reference that is released here, after the units have been
    // copied out.
    std::vector<UniChar> Box() {
        CFStringRef text = nullptr;
        GetControlData(CNLControl(Dialog(), kCNLTextEditBoxCtlID), kControlEditTextPart,
                       kControlEditTextCFStringTag, sizeof text, &text, nullptr);
        std::vector<UniChar> out = UnitsOf(text);
        if (text)
            CFRelease(text);
        return out;
    }
    // Writes the caption straight into the model, so it has to run before Show for the dialog to
    // open with these values. Items count from 0. Font, size, style and colours stay as they were.
    void Caption(short item, MVMTextKind kind, const char* text, double start, double end) {
        MVModelText* t = model.GetMovieText(item);
        t->SetTextKind(kind);
        CFStringRef s = CreateCFString(text);
        t->SetTextData(s);
        CFRelease(s);
        t->SetTextStartTime(start);
        t->SetTextEndTime(end);
    }
    // The steps are queued before the call because ShowTextDialog does not return until the dialog
    // is closed; the last step therefore has to press OK or Cancel. The result is 0 after a normal
    // close, or the code of the exception thrown, so one EXPECT_EQ covers both outcomes.
    long Show(short item, std::vector<std::function<void()>> steps) {
        QueueSteps(nullptr, std::move(steps));
        try {
            controller.ShowTextDialog(item);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Whether an alert showed the message of the key.
    bool Asked(const char* key) const {
        // Compares with the bundle's localized text, as the key itself need not be what is shown.
        // Every alert since asked was last cleared is searched.
        for (const auto& r : asked)
            if (r.message.toStdString() == BundleLocalizedText(key))
                return true;
        return false;
    }

    // One controller serves every showing within a test, so anything it failed to reset on closing
    // would show up in the next one.
    TextController controller{&model, &exporter};
    std::vector<unsigned long> posted;
};

} // namespace

// In the third case the limit of 3 falls between 0xD83D and 0xDE00, so only "ab" is kept, 2 units.
// In the fourth the same limit falls just after the pair, and all 3 units stay.
TEST(TextCut, ACutNeverSplitsASurrogatePair) {
    struct Case {
        std::vector<UniChar> text;
        CFIndex limit;
        size_t kept;
    } cases[] = {
        {{'a', 'b', 'c'}, 3, 3},
        {{'a', 'b', 'c', 'd'}, 3, 3},
        {{'a', 'b', 0xD83D, 0xDE00}, 3, 2},  // the pair across the limit goes whole
        {{'a', 0xD83D, 0xDE00, 'b'}, 3, 3},  // the pair before the limit stays whole
    };
    for (const Case& c : cases) {
        CFStringRef text = Units(c.text);
        CFStringRef cut = CreateTextCutAtCharacter(text, c.limit);
        // The expected result is always a prefix of the input, so a cut that altered or replaced a
        // unit fails as well as one of the wrong length.
        EXPECT_EQ(UnitsOf(cut), std::vector<UniChar>(c.text.begin(), c.text.begin() + long(c.kept)));
        CFRelease(cut);
        CFRelease(text);
    }
}

// Item 0 is bad while the storyboard is empty; after one clip is added it becomes valid, and item
// 1 is then the first one past the end. The failing calls queue no steps, as no dialog opens to
// run them.
TEST_F(Text, ABadItemFailsWith1003AndNoWindowIsHeldBetweenShowings) {
    EXPECT_EQ(Show(0, {}), 1003);
    EXPECT_EQ(Dialog(), nullptr);
    AddToStoryBoard(Clip("a.mov", 1.0));
    EXPECT_EQ(Show(1, {}), 1003);
    EXPECT_EQ(Dialog(), nullptr);
    // Fifty showings, each closed by OK or Cancel from the handler: each window is released
    // once its loop has returned (the sanitizers watch the handler's last steps).
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Show(0, {[&] {
                      ASSERT_NE(Dialog(), nullptr);
                      Press(i % 2 ? kCNLTextOkCtlID : kCNLTextCancelCtlID);
                  }}),
                  0);
        ASSERT_EQ(Dialog(), nullptr);
    }
}

TEST_F(Text, FiveHundredTwelveUnitsAreTakenLongerTextIsCutOnACharacterWithOkStayingOpen) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    Caption(0, kMVMTextCenter, "old", 0.0, 1.0);
    std::vector<UniChar> exact(512, 'a');
    EXPECT_EQ(Show(0, {[&] {
                  CFStringRef s = Units(exact);
                  SetBox(s);
                  CFRelease(s);
                  Press(kCNLTextOkCtlID);
              }}),
              0);
    // No alert at exactly 512 units shows that the limit is inclusive.
    EXPECT_TRUE(asked.empty()) << AskedTexts();
    EXPECT_EQ(UnitsOf(model.GetMovieText(0)->GetTextData()).size(), 512u);

    // 511 letters, a pair and one more letter make 514 units. The pair takes units 512 and 513, so
    // a plain cut at 512 would leave half a character; 511 units remain.
    std::vector<UniChar> pair(511, 'b');
    pair.push_back(0xD83D);
    pair.push_back(0xDE00);
    pair.push_back('c');
    // All three steps run in one showing: each OK on too long a text only cuts the box, and the
    // third OK, on text that now fits, closes the dialog.
    EXPECT_EQ(Show(0, {[&] {
                           std::vector<UniChar> over(513, 'x');
                           CFStringRef s = Units(over);
                           SetBox(s);
                           CFRelease(s);
                           Press(kCNLTextOkCtlID);
                       },
                       [&] {
                           EXPECT_TRUE(Asked("There are too many characters.")) << AskedTexts();
                           EXPECT_TRUE(IsWindowVisible(Dialog())) << "OK stays open";
                           EXPECT_EQ(Box().size(), 512u);
                           // Without clearing, the first alert would satisfy the next step's check
                           // even if the second OK raised none.
                           asked.clear();
                           CFStringRef s = Units(pair);
                           SetBox(s);
                           CFRelease(s);
                           Press(kCNLTextOkCtlID);
                       },
                       [&] {
                           EXPECT_TRUE(Asked("There are too many characters."));
                           EXPECT_EQ(Box(), std::vector<UniChar>(511, 'b'))
                               << "the pair across unit 512 is dropped whole";
                           Press(kCNLTextOkCtlID);
                       }}),
              0);
    // The model holds the text as cut in the box, not as it was typed.
    EXPECT_EQ(UnitsOf(model.GetMovieText(0)->GetTextData()), std::vector<UniChar>(511, 'b'));
}

TEST_F(Text, OkStoresTheRowsKindNoneForAnEmptyTextAndKeepsTheKindWithoutARow) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    struct Case {
        const char* name;
        const char* text;
        int row;  // 0: no row selected
        MVMTextKind stored;
    } cases[] = {
        {"a row", "Hello", 3, kMVMTextUp},
        {"an empty text", "", 3, kMVMTextNone},
        {"no row", "Hello", 0, kMVMTextRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's OK changed the model, so every case starts again from the same
        // caption, whose kind is row 7 in the list.
        Caption(0, kMVMTextRight, "Hello", 0.0, 1.0);
        posted.clear();
        EXPECT_EQ(Show(0, {[&] {
                      EXPECT_EQ(Selected(), 7u);
                      if (c.row) {
                          DataBrowserItemID row = DataBrowserItemID(c.row);
                          SetDataBrowserSelectedItems(
                              CNLControl(Dialog(), kCNLTextTypeDataBrowserCtlID), 1, &row,
                              kDataBrowserItemsAssign);
                      } else {
                          // Removing row 7, the one selected on opening, leaves the list without a
                          // selection; OK then has no row to take a kind from and the caption
                          // stays kMVMTextRight.
                          DataBrowserItemID row = 7;
                          SetDataBrowserSelectedItems(
                              CNLControl(Dialog(), kCNLTextTypeDataBrowserCtlID), 1, &row,
                              kDataBrowserItemsRemove);
                      }
                      CFStringRef s = CreateCFString(c.text);
                      SetBox(s);
                      CFRelease(s);
                      Press(kCNLTextOkCtlID);
                  }}),
                  0);
        EXPECT_EQ(model.GetMovieText(0)->GetTextKind(), c.stored);
        // Comparing the whole vector checks that OK posts this code once and posts nothing else.
        EXPECT_EQ(posted, (std::vector<unsigned long>{kCNLNotificationChangeStoryBoard}));
    }
}

TEST_F(Text, AKindChangePlaysFromTheCaptionsStartATimeChangeKeepsThePlace) {
    AddToStoryBoard(Clip("a.mov", 3.0));
    Caption(0, kMVMTextCenter, "Hello", 0.5, 2.5);
    // Kept outside the steps because the second step compares the rebuilt preview with the movie
    // the first one saw.
    Movie first = nullptr;
    EXPECT_EQ(Show(0, {[&] {
                           first = controller.GetPreviewMovie();
                           ASSERT_NE(first, nullptr);
                           EXPECT_TRUE(controller.GetMovieBox()->GetTextMark());
                           ClickRow(3);
                       },
                       [&] {
                           ASSERT_NE(controller.GetPreviewMovie(), first);
                           EXPECT_EQ(model.GetMovieText(0)->GetTextKind(), kMVMTextUp);
                           EXPECT_NE(GetMovieRate(controller.GetPreviewMovie()), 0);
                           // The movie is already playing when this is read, hence the wide
                           // tolerance around the caption's start at 0.5.
                           EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 0.5, 0.25);
                           // 2.0 lies inside the new range of 0.3 to 2.5 but far from both the old
                           // and the new start, so a jump to either would be noticed.
                           controller.GetMovieBox()->SetCurrentTime(2.0);
                           controller.GetTrimmingBar()->SetInOutPoint(0.3, 2.5);
                           SendCommandToWindow(Dialog(), 'TxtS');
                           EXPECT_EQ(GetMovieRate(controller.GetPreviewMovie()), 0);
                           EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 2.0, 0.05);
                           // The edit reaches the model while the dialog is still open; that is
                           // why Cancel has to put back 0.5, as checked after the showing.
                           EXPECT_DOUBLE_EQ(model.GetMovieText(0)->GetTextStartTime(), 0.3);
                           Press(kCNLTextCancelCtlID);
                       }}),
              0);
    EXPECT_EQ(model.GetMovieText(0)->GetTextKind(), kMVMTextCenter);
    EXPECT_DOUBLE_EQ(model.GetMovieText(0)->GetTextStartTime(), 0.5);
}

TEST_F(Text, CharactersTheFontsEncodingCannotHoldAreWarnedAboutAndNotPlayed) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    Caption(0, kMVMTextCenter, "Hello", 0.0, 1.0);
    EXPECT_EQ(Show(0, {[&] {
                           // Japanese characters in a Mac Roman family.
                           CFStringRef s = Units({0x65E5, 0x672C});
                           SetBox(s);
                           CFRelease(s);
                           ClickRow(2);
                       },
                       [&] {
                           EXPECT_TRUE(Asked("The font of a different language was chosen."))
                               << AskedTexts();
                           // The previous test shows that a click on another kind normally starts
                           // the preview, so a rate of 0 here means the warning held it back.
                           EXPECT_EQ(GetMovieRate(controller.GetPreviewMovie()), 0);
                           Press(kCNLTextCancelCtlID);
                       }}),
              0);
}

TEST_F(Text, CancelAfterEveryKindOfEditRestoresTheCaptionExactly) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    // The start of 0.004 is chosen to be moved to 0.0 when the dialog opens, which the first step
    // checks.
    Caption(0, kMVMTextLeftDown, "Before", 0.004, 1.5);
    MVModelText* t = model.GetMovieText(0);
    t->SetTextFontSize(24);
    t->SetTextFontColor(kCNLColorRed);
    t->SetTextOutlineColor(kCNLColorWhite);
    MVModelText saved;
    EXPECT_EQ(Show(0, {[&] {
                           // Shown and saved as starting at the play start.
                           EXPECT_DOUBLE_EQ(model.GetMovieText(0)->GetTextStartTime(), 0.0);
                           // Copied only once the dialog is open: a copy made before Show would
                           // hold 0.004 and never match the restored caption, which starts at 0.0.
                           saved = *model.GetMovieText(0);
                           CFStringRef s = CreateCFString("After");
                           SetBox(s);
                           CFRelease(s);
                           ClickRow(12);
                       },
                       [&] {
                           controller.GetTrimmingBar()->SetInOutPoint(0.6, 1.2);
                           SendCommandToWindow(Dialog(), 'TxtS');
                           // The font sheet, accepted with another size.
                           QTimer::singleShot(0, [&] {
                               WindowRef sheet = FrontNonFloatingWindow();
                               // 31 is the popup's item value, not a point size; the check below
                               // shows that it stands for 48.
                               SetControl32BitValue(CNLControl(sheet, kCNLTextFontSizePopupCtlID), 31);
                               SendCommandToWindow(sheet, 'ok  ');
                           });
                           Movie before = controller.GetPreviewMovie();
                           SendCommandToWindow(Dialog(), 'TxtF');
                           EXPECT_EQ(model.GetMovieText(0)->GetTextFontSize(), 48);
                           EXPECT_NE(controller.GetPreviewMovie(), before)
                               << "an accepted sheet rebuilds the preview";
                           // The text typed in the first step is already in the model before OK,
                           // so Cancel has to undo it along with the kind, times and font size.
                           EXPECT_EQ(CFStringCompare(model.GetMovieText(0)->GetTextData(),
                                                     CFSTR("After"), 0),
                                     kCFCompareEqualTo);
                           Press(kCNLTextCancelCtlID);
                       }}),
              0);
    EXPECT_TRUE(SameCaption(*model.GetMovieText(0), saved));
    // posted is not cleared in this test, so neither the live edits nor Cancel may have posted
    // anything.
    EXPECT_TRUE(posted.empty());
}

// The box is not simply the work size: 640x480 is shown at half size, 320x240, while 352x288 and
// the upright 240x320 are shown unscaled.
TEST_F(Text, ThePreviewBoxFollowsTheWorkSize) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    struct Case {
        long w, h;
        short boxW, boxH;
    } cases[] = {{640, 480, 320, 240}, {352, 288, 352, 288}, {240, 320, 240, 320}};
    for (const Case& c : cases) {
        // Set before each showing, since the window is built anew each time and takes its box size
        // from the current work size.
        SetWorkSize(c.w, c.h);
        EXPECT_EQ(Show(0, {[&] {
                      Rect box{};
                      GetControlBounds(CNLControl(Dialog(), kCNLTextMovieBoxCtlID), &box);
                      EXPECT_EQ(box.right - box.left, c.boxW);
                      EXPECT_EQ(box.bottom - box.top, c.boxH);
                      Press(kCNLTextCancelCtlID);
                  }}),
                  0);
    }
}

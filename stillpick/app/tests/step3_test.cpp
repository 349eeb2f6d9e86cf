// Step 3 in the real window: the path validator's key filter and its cleaning of the fields,
// the name limits by the checked count, the example of the first file name, the disk-space
// units, a new movie resetting the names, and the scrollable information lists.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ui/ControlUtility.h"
#include "hitoolbox/Controls.h"
#include "stillpick/model/StillpickNotifications.h"
#include "library/Foundation/NotificationCenter.h"

#include <QAccessible>
#include <QWidget>

#include <string>

namespace {

using namespace sptest;
using vardo::hit::BeepCount;

// The filter is called directly, with a null control, so no window is needed. A passing key
// returns 1 without a sound; a refused one returns something else and beeps once. Modifiers decide
// some cases: 'a' with Option alone is refused, while Shift and Option together let it through.
TEST(PathTextFieldKeyFilter, RefusesSeparatorsEntryKeysAndLoneControlOrOption) {
    struct Case {
        SInt16 keyCode, charCode;
        UInt16 modifiers;
        bool passes;
    } cases[] = {
        {0x2C, '/', 0, false}, {0x29, ':', shiftKey, false}, {0x2C, '/', cmdKey, false},
        {0x00, 'a', controlKey, false}, {0x00, 'a', optionKey, false},
        {0x00, 'a', UInt16(shiftKey | optionKey), true}, {0x00, 'A', shiftKey, true}, {0x00, 'a', 0, true},
        {0x33, 8, 0, true}, {0x7B, 0x1C, 0, true}, {0x7E, 0x1E, 0, true}, {0x1B, '-', 0, true},
    };
    for (const Case& c : cases) {
        // The filter takes pointers and could write through them, so each call gets its own copies
        // and the messages below print the values from the table.
        SInt16 key = c.keyCode, ch = c.charCode;
        UInt16 mods = c.modifiers;
        const int before = BeepCount();
        EXPECT_EQ(PathTextFieldValidator::ControlKeyFilter(nullptr, &key, &ch, &mods) == 1, c.passes)
            << c.keyCode << " " << c.charCode << " " << c.modifiers;
        EXPECT_EQ(BeepCount() - before, c.passes ? 0 : 1) << c.charCode;
    }
    // Function, navigation and entry keys, whatever character they carry.
    const SInt16 refused[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67,
                              0x6F, 0x69, 0x6A, 0x35, 0x73, 0x77, 0x74, 0x79, 0x47, 0x24, 0x4C};
    const int before = BeepCount();
    for (SInt16 code : refused) {
        // Every code carries the same character and no modifiers, so only the key code differs
        // from one call to the next.
        SInt16 key = code, ch = 0x10;
        UInt16 mods = 0;
        EXPECT_EQ(PathTextFieldValidator::ControlKeyFilter(nullptr, &key, &ch, &mods), 0) << code;
    }
    // One beep for each of the 22 codes in the list; adding or removing a code there changes this
    // number.
    EXPECT_EQ(BeepCount() - before, 22);
}

// Starts each test with a movie loaded and Step 3 on show. The helpers reach the fields through
// their control IDs and events, so the tests see what the window holds and not only the
// controller's state.
class Step3Test : public StillpickWindowTest {
protected:
    // The base class goes first, because the window and the folder used here belong to it. Should
    // Step 3 not be reached, the fatal assertion keeps the test body from running.
    void SetUp() override {
        StillpickWindowTest::SetUp();
        SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 20, 10, 160, 120, true));
        Command(kSPQToolBarTabStep2Command);
        Command(kSPQToolBarTabStep3Command);
        ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command);
    }
    Step3Controller& Step3() { return fWindow->GetStep3Controller(); }
    // Sets the text without any key event, so whatever listens for typing hears nothing; KeyUp
    // supplies that part. The assertion ends only this helper, and the calling test goes on.
    void SetText(SInt32 id, CFStringRef text) {
        ControlID cid{kSPQApplicationSignature, id};
        ASSERT_EQ(ControlUtility::SetEditTextCFString(fWindow->GetWindow(), &cid, text, 0), noErr);
    }
    // The utility hands over a new string that must be released here. It stays null if nothing was
    // delivered, and CFRelease does not accept null.
    std::string FieldText(SInt32 id) {
        ControlID cid{kSPQApplicationSignature, id};
        CFStringRef text = nullptr;
        ControlUtility::GetEditTextDataNewCFString(fWindow->GetWindow(), &cid, &text);
        std::string out = Text(text);
        if (text)
            CFRelease(text);
        return out;
    }
    // Reads the example from the label itself and not from the controller, so a name that was
    // computed but never shown would not pass. The string received is the caller's to release.
    std::string Example() {
        ControlRef c = Control(fWindow->GetWindow(), kSPQFileNameExampleStaticTextID);
        CFStringRef text = nullptr;
        GetControlData(c, kControlNoPart, kControlStaticTextCFStringTag, sizeof text, &text, nullptr);
        std::string out = Text(text);
        if (text)
            CFRelease(text);
        return out;
    }
    void RadioCommand(SInt32 id, UInt32 command) {
        EXPECT_EQ(SendCommandToControl(Control(fWindow->GetWindow(), id), command), noErr);
    }
    // A key released in the field that has the focus, as Step 3's pane hears it.
    void KeyUp(SInt32 focus, UInt32 keyCode) {
        WindowRef w = fWindow->GetWindow();
        // The event goes to the pane and carries only a key code, so the keyboard focus is what
        // tells the pane which field was typed in. It has to be set before the event is sent.
        ASSERT_EQ(SetKeyboardFocus(w, Control(w, focus), kControlEditTextPart), noErr);
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyUp, 0, 0, &e);
        SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof keyCode, &keyCode);
        SendEventToEventTarget(e, GetControlEventTarget(Control(w, kSPQStep3RightViewID)));
        // Sending does not use up the reference that CreateEvent gave.
        ReleaseEvent(e);
    }
};

// The unit is the largest one that fits at least once by whole division. 1048575 / 1048576 is 0,
// so that case stays in KB, and its 1023.999 KB reads as 1024. The fourth case, 1610612736 bytes,
// holds one whole GB and reads as 1.5. Zero bytes fall through to KB.
TEST_F(Step3Test, DiskSpaceUnitsByWholeDivision) {
    // Fixed separators, so that 1.5 reads the same whatever the locale of the machine.
    vardo::SetNumberSeparatorsForTesting('.', ',');
    struct Case {
        SInt64 bytes;
        const char* text;
    } cases[] = {
        {1048575, "Required Disk Space: about 1024 KB"},
        {1048576, "Required Disk Space: about 1 MB"},
        {1073741824, "Required Disk Space: about 1 GB"},
        {3 * 1073741824LL / 2, "Required Disk Space: about 1.5 GB"},
        {0, "Required Disk Space: about 0 KB"},
    };
    for (const Case& c : cases) {
        CFStringRef line = Step3Controller::CreateDiskSpaceText(c.bytes);
        EXPECT_EQ(Text(line), c.text) << c.bytes;
        if (line)
            CFRelease(line);
    }
    // The separators are shared by the whole process and would otherwise stay set for the tests
    // that follow.
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

TEST_F(Step3Test, ValidateReplacesSeparatorsAndCutsAtTheMaximum) {
    PathTextFieldValidator* v = Step3().GetFileNameValidator();
    ASSERT_NE(v, nullptr);
    int beeps = BeepCount();
    // The yen sign, the colon and the slash each become one hyphen, so the length stays the same.
    // Replacing alone still counts as valid and makes no sound; only a cut returns false and
    // beeps.
    SetText(kSPQFileNameSpecifyEditTextID, CFSTR("a\u00A5b:c/d"));
    EXPECT_TRUE(v->Validate());
    EXPECT_EQ(FieldText(kSPQFileNameSpecifyEditTextID), "a-b-c-d");
    EXPECT_EQ(BeepCount(), beeps);

    // An empty field is valid and stays empty; no default name is put in.
    SetText(kSPQFileNameSpecifyEditTextID, CFSTR(""));
    EXPECT_TRUE(v->Validate());
    EXPECT_EQ(FieldText(kSPQFileNameSpecifyEditTextID), "");

    const std::string long130(130, 'x');
    CFStringRef text = CFStringCreateWithCString(nullptr, long130.c_str(), kCFStringEncodingUTF8);
    SetText(kSPQFileNameSpecifyEditTextID, text);
    CFRelease(text);
    // 130 characters are 3 over the limit of 127 in force here. The cut keeps the front of the
    // text and leaves the insertion point at its new end, with start and end of the selection both
    // at 127.
    EXPECT_FALSE(v->Validate());
    EXPECT_EQ(FieldText(kSPQFileNameSpecifyEditTextID), std::string(127, 'x'));
    ControlEditTextSelectionRec selection{};
    GetControlData(Control(fWindow->GetWindow(), kSPQFileNameSpecifyEditTextID), kControlEditTextPart,
                   kControlEditTextSelectionTag, sizeof selection, &selection, nullptr);
    EXPECT_EQ(selection.selStart, 127);
    EXPECT_EQ(selection.selEnd, 127);
    EXPECT_EQ(BeepCount(), beeps + 1);
    // The field now holds exactly 127 characters, and the limit itself is allowed.
    EXPECT_TRUE(v->Validate()) << "a second validation finds nothing to cut";
    EXPECT_EQ(BeepCount(), beeps + 1);

    // A character of two units on the limit goes as a whole.
    const std::string pair = std::string(126, 'y') + "\xF0\x9F\x98\x80" + "z";
    text = CFStringCreateWithCString(nullptr, pair.c_str(), kCFStringEncodingUTF8);
    SetText(kSPQFileNameSpecifyEditTextID, text);
    CFRelease(text);
    // Lengths count UTF-16 units: 126 + 2 + 1 = 129. A cut at 127 would keep half of the surrogate
    // pair, so it steps back to 126, one below the limit.
    EXPECT_FALSE(v->Validate());
    EXPECT_EQ(FieldText(kSPQFileNameSpecifyEditTextID), std::string(126, 'y'));
}

// The number added to each name takes its room from the limit. Up to 9999 stills it has four
// digits: 118 plus the 9 characters of "_0001.jpg" makes 127. From 10000 it has six: 116 plus the
// 11 of "_000001.jpg" makes 127 again.
TEST_F(Step3Test, TheFileNameLimitFollowsTheCheckedCount) {
    StillpickModel& model = fWindow->GetModel();
    model.RemoveAllStillItems();
    struct Case {
        long checked, limit;
    } cases[] = {{9999, 118}, {10000, 116}};
    for (const Case& c : cases) {
        // The count carries over between cases, so the second adds a single still. The cases must
        // therefore stay in rising order, and the loop ends only because an appended still starts
        // out checked.
        while (model.GetCheckedCount() < c.checked)
            model.AppendStillItem(0.0);
        // The name's text is not looked at here; it is made before the limit is read.
        CFStringRef name = Step3().CreateFileName();
        ASSERT_NE(name, nullptr);
        CFRelease(name);
        EXPECT_EQ(Step3().GetFileNameValidator()->GetMaxTextLength(), c.limit) << c.checked;
        // The example is the first file's name as the save writes it.
        EXPECT_EQ(Step3().SetFileNameExample(), noErr);
        EXPECT_EQ(Example(), c.checked < 10000 ? "Example: clip_0001.jpg" : "Example: clip_000001.jpg");
    }
    model.RemoveAllStillItems();
}

TEST_F(Step3Test, TheExampleFollowsTypingInTheFileFieldOnly) {
    EXPECT_EQ(Example(), "Example: clip_0001.jpg");
    SetText(kSPQFileNameSpecifyEditTextID, CFSTR("typed"));
    // Choosing the radio button does two things: it takes the field's present text into the
    // example, and it enables the field.
    RadioCommand(kSPQFileNameSpecifyRadioButtonID, kSPQFileNameSpecityCommand);
    EXPECT_EQ(Example(), "Example: typed_0001.jpg") << "'FSpc' shows the field's text";
    EXPECT_TRUE(IsControlEnabled(Control(fWindow->GetWindow(), kSPQFileNameSpecifyEditTextID)));

    // The new text is set silently, so the example stays on "typed" until a key release makes it
    // read the field again. That shows which of the three releases below has an effect.
    SetText(kSPQFileNameSpecifyEditTextID, CFSTR("typed2"));
    KeyUp(kSPQFileNameSpecifyEditTextID, 0x7B);  // an arrow key
    EXPECT_EQ(Example(), "Example: typed_0001.jpg");
    KeyUp(kSPQFolderNameSpecifyEditTextID, 0x00);  // typing in the folder field
    EXPECT_EQ(Example(), "Example: typed_0001.jpg");
    KeyUp(kSPQFileNameSpecifyEditTextID, 0x00);  // typing in the file field
    EXPECT_EQ(Example(), "Example: typed2_0001.jpg");

    // The field still holds "typed2", but in this mode the name comes from the movie and the field
    // is disabled.
    RadioCommand(kSPQFileNameUseOriginalMoviesRadioButtonID, kSPQFileNameUseOriginalMoviesCommand);
    EXPECT_EQ(Example(), "Example: clip_0001.jpg");
    EXPECT_FALSE(IsControlEnabled(Control(fWindow->GetWindow(), kSPQFileNameSpecifyEditTextID)));
}

TEST_F(Step3Test, ANewMovieEmptiesTheFieldsAndNamesAfterTheMovieAgain) {
    // Both modes are first moved away from the movie's name; otherwise the reset below could not
    // be told from the starting state.
    RadioCommand(kSPQFileNameSpecifyRadioButtonID, kSPQFileNameSpecityCommand);
    RadioCommand(kSPQFolderNameSpecifyRadioButtonID, kSPQFolderNameSpecityCommand);
    SetText(kSPQFileNameSpecifyEditTextID, CFSTR("file"));
    SetText(kSPQFolderNameSpecifyEditTextID, CFSTR("folder"));
    // No other movie is opened; the notification alone brings about the reset. Its observers must
    // finish before the post returns, as the fields are read straight afterwards.
    gNotificationCenter.PostNotification(kSPQNotificationChangeMovie);
    EXPECT_EQ(FieldText(kSPQFileNameSpecifyEditTextID), "");
    EXPECT_EQ(FieldText(kSPQFolderNameSpecifyEditTextID), "");
    EXPECT_EQ(Step3().GetFileNameMode(), kSPQFileNameUseOriginalMoviesCommand);
    EXPECT_EQ(Step3().GetFolderNameMode(), kSPQFolderNameUseOriginalMoviesCommand);
    // The mode and the radio button are separate states, so the button is checked too; 1 means
    // selected.
    EXPECT_EQ(GetControl32BitValue(Control(fWindow->GetWindow(), kSPQFolderNameUseOriginalMoviesRadioButtonID)), 1);
}

TEST_F(Step3Test, TheExportInformationCountsTheCheckedStills) {
    CFStringRef all = nullptr;
    ASSERT_EQ(Step3().GetExportInfo().CreateViewText(&all), noErr);
    const std::string text = Text(all);
    CFRelease(all);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the amount of disk space open.
    EXPECT_EQ(text.rfind("Saved Images: 20\r\nRequired Disk Space: about ", 0), 0u) << text;
    // Built without bars, the list never resizes its pane.
    const Rect before = Step3().GetExportInfo().GetViewBounds();
    Step3().GetExportInfo().AddTextLine(CFSTR("a line far wider than the pane of the export information, and wider still"));
    Step3().GetExportInfo().AdjustLayout();
    const Rect after = Step3().GetExportInfo().GetViewBounds();
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

// A screen reader hears each line the information lists draw (the poster box's facts of the
// movie, Step 3's count of saved images and the disk space they need) as a label showing it.
TEST_F(Step3Test, AReaderHearsEachLineOfTheInformationListsAsALabel) {
    struct Case {
        const char* name;
        ScrollableTextView* list;
    } cases[] = {{"the poster box", &fWindow->GetPosterBox().GetInformationList()},
                 {"Step 3", &Step3().GetExportInfo()}};
    for (const Case& c : cases) {
        // Names the list in every failure message, as both cases run through the same lines.
        SCOPED_TRACE(c.name);
        CFStringRef all = nullptr;
        ASSERT_EQ(c.list->CreateViewText(&all), noErr);
        std::string heard;
        auto* pane = static_cast<QWidget*>(vardo::hit::ControlWidget(c.list->GetControl()));
        ASSERT_NE(pane, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pane);
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface* line = a->child(i);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->role(), QAccessible::StaticText) << i;
            EXPECT_EQ(line->parent(), a);
            // CreateViewText ends each line with a carriage return and line feed. Adding the same
            // ending to each label makes the comparison cover the wording, the order and the
            // number of lines at once.
            heard += line->text(QAccessible::Name).toStdString() + "\r\n";
        }
        EXPECT_EQ(heard, Text(all));
        // Two empty results would also compare equal, so a minimum of lines is required.
        EXPECT_GE(a->childCount(), 2);
        CFRelease(all);
    }
}

// Adds nothing to the window fixture: these tests need neither a movie nor Step 3.
class ScrollableTextTest : public StillpickWindowTest {};

TEST_F(ScrollableTextTest, BarsShowOnlyWhileNeededAndThePaneTakesTheirPlace) {
    ScrollableTextView& list = fWindow->GetPosterBox().GetInformationList();
    WindowRef w = fWindow->GetWindow();
    ASSERT_TRUE(IsControlVisible(list.GetControl()));
    ControlRef hBar = Control(w, kSPQMoviePosterInfoHScrollBarID);
    ControlRef vBar = Control(w, kSPQMoviePosterInfoVScrollBarID);
    list.RemoveAllTextLines();
    list.AdjustLayout();
    EXPECT_FALSE(IsControlVisible(hBar));
    EXPECT_FALSE(IsControlVisible(vBar));
    // The pane's size without bars, against which the later layouts are measured.
    const Rect full = list.GetViewBounds();
    list.AdjustLayout();
    const Rect again = list.GetViewBounds();
    EXPECT_EQ(again.bottom, full.bottom) << "laying out twice changes nothing";
    EXPECT_EQ(again.right, full.right);

    list.AddTextLine(CFSTR("One line that is far wider than the information pane of the box"));
    list.AdjustLayout();
    EXPECT_TRUE(IsControlVisible(hBar));
    Rect bar;
    GetControlBounds(hBar, &bar);
    Rect shown = list.GetViewBounds();
    // The bar takes its height from the bottom of the pane and spans exactly the pane's width, so
    // the two neither overlap nor leave a gap.
    EXPECT_EQ(shown.bottom, full.bottom - (bar.bottom - bar.top));
    EXPECT_EQ(bar.right - bar.left, shown.right - shown.left);

    // Once the wide line is gone, the next layout must hide the bar and give its strip back to the
    // pane.
    list.RemoveAllTextLines();
    list.AdjustLayout();
    EXPECT_FALSE(IsControlVisible(hBar));
    shown = list.GetViewBounds();
    EXPECT_EQ(shown.bottom, full.bottom);

    // No AdjustLayout follows these lines: the text and its size must be available without one.
    // The last line gets a line ending as well.
    list.AddTextLine(CFSTR("a"));
    list.AddTextLine(CFSTR("b"));
    CFStringRef text = nullptr;
    ASSERT_EQ(list.CreateViewText(&text), noErr);
    EXPECT_EQ(Text(text), "a\r\nb\r\n");
    CFRelease(text);
    long width = 0, height = 0;
    list.GetViewSize(&width, &height);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    // Nothing is read back; this only checks that drawing on a direct call, outside a window
    // update, runs to its end.
    list.DrawContents();
}

} // namespace

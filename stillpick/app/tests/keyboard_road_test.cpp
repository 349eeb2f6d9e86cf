// The road from the keyboard alone, on a real X server with a window manager: the clip chosen
// with Select Movie (its path typed into the file sheet), the grid's frames cleared from the tool
// bar and three ticked with the arrows and the space bar, the stills saved through the
// choose-folder sheet. The folder then holds exactly the ticked stills, each a whole JPEG. And the
// movie played from the keys: the player of frames picked by hand reached by Tab and played with
// the space bar.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "stillpick/app/Step3Controller.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/MovieController.h"
#include "testing/support/EditingKeys.h"
#include "testing/support/KeyboardWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace sptest;
using vardo::test::FileSheetField;
using vardo::test::XKeys;
using vardo::test::XType;

constexpr const char* kOnDisplay = "STILLPICK_KEYBOARD_ROAD_ON_DISPLAY";

QWidget* WidgetOf(ControlRef c) { return c ? static_cast<QWidget*>(vardo::hit::ControlWidget(c)) : nullptr; }

// The player's own Tab stop in the preview box: the widget a screen reader reads as the movie
// controller, over the controller's parts; none while the box shows no controller.
QWidget* PreviewPlayer(WindowRef w) {
    QWidget* box = WidgetOf(Control(w, kSPQMoviePreviewBoxID));
    if (!box || !box->isVisible())
        return nullptr;
    const QRect area(box->mapToGlobal(QPoint(0, 0)), box->size());
    for (QWidget* k : box->window()->findChildren<QWidget*>()) {
        QAccessibleInterface* a = k->isVisible() ? QAccessible::queryAccessibleInterface(k) : nullptr;
        if (a && a->role() == QAccessible::ToolBar && area.intersects(QRect(k->mapToGlobal(QPoint(0, 0)), k->size())))
            return k;
    }
    return nullptr;
}

using StillpickKeyboardRoad = StillpickWindowTest;

TEST_F(StillpickKeyboardRoad, OnXvfbChooseTickAndSaveFromTheKeyboardAlone) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(
            kOnDisplay, "StillpickKeyboardRoad.OnXvfbChooseTickAndSaveFromTheKeyboardAlone", {"ffmpeg", "ffprobe"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAsked.answer = -1;  // the real sheets and alerts, answered from the keys
    const std::string clip = MakeMJpegAvi(fFolder, "clip.avi", 12, 10, 160, 120, true);
    const std::string target = fFolder.Path("out");
    ASSERT_TRUE(std::filesystem::create_directory(target));
    WindowRef w = fWindow->GetWindow();
    StillpickModel& model = fWindow->GetModel();
    auto control = [w](SInt32 id) { return [w, id] { return WidgetOf(Control(w, id)); }; };
    auto inMain = [w] { return FrontNonFloatingWindow() == w; };
    // The ticked frames as the model holds them.
    auto ticked = [&model] {
        std::vector<long> out;
        for (long i = 0; i < model.GetStillItemCount(); ++i)
            if (model.GetStillItemAtIndex(i)->GetFrame()->GetCheck())
                out.push_back(i);
        return out;
    };

    vardo::test::KeyboardWalk walk;
    walk.TabTo("Select Movie", control(kSPQToolSelectMovieButtonID));
    walk.Add("open the file sheet", [] { XKeys({"space"}); return true; });
    walk.Add("the file sheet's name field", [] { return FileSheetField() != nullptr; });
    walk.TabTo("the file name", [] { return FileSheetField(); });
    walk.Add("type the clip's path", [clip] { XType(clip); XKeys({"Return"}); return true; });
    walk.Add("the clip chosen", [&] { return inMain() && model.GetMovie() != nullptr; });

    walk.TabTo("the Step 2 tab", control(kSPQToolBarTabStep2ID));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 2 with every frame", [&] {
        return fWindow->GetCurrentStep() == kSPQToolBarTabStep2Command && model.GetStillItemCount() == 12;
    });
    walk.TabTo("Clear All", control(kSPQToolBarClearAllButtonID));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("no frame ticked", [&] { return model.GetCheckedCount() == 0; });
    walk.TabTo("the grid", control(kSPQThumbnailViewID));
    // The first, the third and the one under the third.
    walk.Add("tick three", [] { XKeys({"Home", "space", "Right", "Right", "space", "Down", "space"}); return true; });
    walk.Add("three ticked", [&] { return model.GetCheckedCount() == 3; });

    walk.TabTo("the Step 3 tab", control(kSPQToolBarTabStep3ID));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 3", [&] { return fWindow->GetCurrentStep() == kSPQToolBarTabStep3Command; });
    walk.TabTo("Save", control(kSPQToolBarSaveButtonID));
    walk.Add("open the choose-folder sheet", [] { XKeys({"space"}); return true; });
    walk.Add("the sheet's name field", [] { return FileSheetField() != nullptr; });
    walk.TabTo("the folder name", [] { return FileSheetField(); });
    walk.Add("type the folder's path", [target] {
        XKeys({"ctrl+a"});
        XType(target);
        XKeys({"Return"});
        return true;
    });
    walk.Add("the stills saved", [&] {
        return inMain() && std::filesystem::is_directory(target + "/clip") && !std::filesystem::is_empty(target + "/clip");
    });
    ASSERT_TRUE(walk.Run());

    const std::vector<long> marks = ticked();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0], 0);
    EXPECT_EQ(marks[1], 2);
    EXPECT_GT(marks[2], 2) << "Down went to the row below";
    // The chosen folder holds the new folder alone, and it the three stills (with their type and
    // creator sidecars) and nothing else.
    std::vector<std::string> inTarget;
    for (const auto& e : std::filesystem::directory_iterator(target))
        inTarget.push_back(e.path().filename().string());
    EXPECT_EQ(inTarget, std::vector<std::string>{"clip"});
    std::set<std::string> stills, sidecars;
    for (const auto& e : std::filesystem::directory_iterator(target + "/clip")) {
        const std::string name = e.path().filename().string();
        (name.rfind("._", 0) == 0 ? sidecars : stills).insert(name);
    }
    ASSERT_EQ(stills.size(), marks.size());
    for (const std::string& s : sidecars)
        EXPECT_EQ(stills.count(s.substr(2)), 1u) << "a sidecar of no still: " << s;
    for (const std::string& s : stills) {
        const std::string path = target + "/clip/" + s;
        EXPECT_EQ(s.substr(s.size() - 4), ".jpg") << s;
        EXPECT_EQ(vardo::test::FfprobeValue(path, "v:0", "stream=codec_name"), "mjpeg") << s;
        int width = 0, height = 0;
        const std::vector<uint8_t> rgb = DecodeRGB(path, &width, &height);
        EXPECT_EQ(width, 160) << s;
        EXPECT_EQ(height, 120) << s;
        EXPECT_EQ(rgb.size(), size_t(160 * 120 * 3)) << s << " decodes whole";
    }
}

constexpr const char* kPlayerOnDisplay = "STILLPICK_PLAYER_KEYS_ON_DISPLAY";

// Frames picked by hand, from the keyboard alone: the type chosen with the arrows in Step 1 (whose
// box shows the movie standing, without a controller), Step 2's box with the controller, which
// Tab reaches in its place; the space bar plays the movie there and stops it again, and the
// player with the focus reads as focused, with its name.
TEST_F(StillpickKeyboardRoad, OnXvfbTabReachesThePlayerOfFramesPickedByHandAndSpacePlaysIt) {
    if (!vardo::test::OnDisplay(kPlayerOnDisplay))
        return vardo::test::RunOnDisplay(
            kPlayerOnDisplay, "StillpickKeyboardRoad.OnXvfbTabReachesThePlayerOfFramesPickedByHandAndSpacePlaysIt",
            {"ffmpeg"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Thirty seconds at ten frames a second: stopped again long before its end.
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 300, 10, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    MovieBoxView& player = fWindow->GetPreviewBox().GetMovieBoxView();
    auto control = [w](SInt32 id) { return [w, id] { return WidgetOf(Control(w, id)); }; };
    double stoppedAt = -1;

    vardo::test::KeyboardWalk walk;
    walk.Add("Step 1's box without a controller", [&] {
        MovieBoxView& poster = fWindow->GetPosterBox().GetMovieBoxView();
        return IsControlVisible(fWindow->GetPosterBox().GetControl()) && poster.GetController() &&
               !MCGetVisible(poster.GetController());
    });
    walk.TabTo("the extraction types", control(kSPQExtractAllRadioButtonID));
    walk.Add("choose Specify frames", [] { XKeys({"Down", "Down", "Down"}); return true; });
    walk.Add("frames picked by hand", [&] {
        return fWindow->GetStep1Controller().GetExtractType() == kSPQExtractBySpecifyCommand;
    });
    walk.TabTo("the Step 2 tab", control(kSPQToolBarTabStep2ID));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 2 with the player", [&] {
        return fWindow->GetCurrentStep() == kSPQToolBarTabStep2Command && PreviewPlayer(w) != nullptr;
    });
    walk.TabTo("the player", [w] { return PreviewPlayer(w); });
    walk.Add("read as the focused player, with its name", [&] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        EXPECT_TRUE(a && a->state().focused);
        EXPECT_FALSE(a && a->text(QAccessible::Name).isEmpty());
        return true;
    });
    walk.Add("play it", [] { XKeys({"space"}); return true; });
    walk.Add("the movie plays", [&] { return player.IsMoviePlaying() && player.GetCurrentTime() > 0.0; });
    walk.Add("stop it", [] { XKeys({"space"}); return true; });
    walk.Add("the movie stands", [&] {
        if (player.IsMoviePlaying())
            return false;
        stoppedAt = player.GetCurrentTime();
        return true;
    });
    ASSERT_TRUE(walk.Run());
    EXPECT_GT(stoppedAt, 0.0) << "it stands where it was stopped";
    EXPECT_LT(stoppedAt, player.GetDuration()) << "stopped before its end";
}

constexpr const char* kFieldsOnDisplay = "STILLPICK_FIELD_KEYS_ON_DISPLAY";

// Every text and number field of the program takes the desktop's editing keys as a plain field
// does, sent through the X server: Home, End and Shift with them, Ctrl+A, Ctrl and the arrows,
// Delete, cut, copy, paste and undo; no minus sign in a field of counts, and a paste the field
// cannot take leaves it as it was (testing/support/EditingKeys.h holds the table).
TEST_F(StillpickKeyboardRoad, OnXvfbEveryFieldTakesTheDesktopsEditingKeys) {
    if (!vardo::test::OnDisplay(kFieldsOnDisplay))
        return vardo::test::RunOnDisplay(kFieldsOnDisplay, "StillpickKeyboardRoad.OnXvfbEveryFieldTakesTheDesktopsEditingKeys",
                                         {"ffmpeg"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAsked.answer = -1;  // an alert nobody expects stops the walk, as it would stop a person
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 12, 10, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    auto field = [w](SInt32 id) { return [w, id] { return Control(w, id); }; };
    auto choose = [w](SInt32 radio, UInt32 command) {
        return [w, radio, command] { return SendCommandToControl(Control(w, radio), command) == noErr; };
    };
    // Back to a count the movie holds, so that leaving Step 1 finds nothing to refuse.
    auto one = [w](SInt32 id) {
        return [w, id] {
            CFStringRef text = CFSTR("1");
            return SetControlData(Control(w, id), kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                                  &text) == noErr;
        };
    };
    using vardo::test::FieldKind;

    vardo::test::KeyboardWalk walk;
    walk.Add("by interval", choose(kSPQExtractAllRadioButtonID + 1, kSPQExtractByIntervalCommand));
    AddEditingKeysRows(walk, "the interval", field(kSPQExtractByIntervalEditTextID), FieldKind::Number);
    walk.Add("an interval of one", one(kSPQExtractByIntervalEditTextID));
    walk.Add("by number", choose(kSPQExtractAllRadioButtonID + 2, kSPQExtractByNumberCommand));
    AddEditingKeysRows(walk, "the number", field(kSPQExtractByNumberEditTextID), FieldKind::Number);
    walk.Add("a number of one", one(kSPQExtractByNumberEditTextID));
    walk.Add("step 2", [this] {
        Command(kSPQToolBarTabStep2Command);
        return fWindow->GetCurrentStep() == kSPQToolBarTabStep2Command;
    });
    walk.Add("step 3", [this] {
        Command(kSPQToolBarTabStep3Command);
        return fWindow->GetCurrentStep() == kSPQToolBarTabStep3Command;
    });
    walk.Add("files by a name", choose(kSPQFileNameSpecifyRadioButtonID, kSPQFileNameSpecityCommand));
    AddEditingKeysRows(walk, "the file name", field(kSPQFileNameSpecifyEditTextID), FieldKind::Text);
    walk.Add("a folder by a name", choose(kSPQFolderNameSpecifyRadioButtonID, kSPQFolderNameSpecityCommand));
    AddEditingKeysRows(walk, "the folder name", field(kSPQFolderNameSpecifyEditTextID), FieldKind::Text);
    ASSERT_TRUE(walk.Run());
    EXPECT_TRUE(fAsked.requests.empty()) << "no alert on the way";
}

} // namespace

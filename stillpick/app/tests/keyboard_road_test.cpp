// The road from the keyboard alone, on a real X server with a window manager: the clip chosen
// with Select Movie (its path typed into the file sheet), the grid's frames cleared from the tool
// bar and three ticked with the arrows and the space bar, the stills saved through the
// choose-folder sheet. The folder then holds exactly the ticked stills, each a whole JPEG.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/KeyboardWalk.h"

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

} // namespace

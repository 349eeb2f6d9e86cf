// A main window made in code for the storyboard tests: the storyboard pane with its bars and
// the placard, a host recording what the views ask of it, items made in memory, pixel probes.
#pragma once

#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/storyboard/PlacardView.h"
#include "cineloom/ui/storyboard/StoryBoardHost.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"

#include "library/Foundation/NotificationCenter.h"

#include <memory>
#include <string>
#include <vector>

namespace storyboardtest {

using namespace dialogtest;

// The pane's place in the window: 990 x 204, the content size of five items at level 2.
inline const Rect kPane{10, 10, 214, 1000};

struct AddCall {
    std::vector<std::string> movies, sounds;
    long moviePosition, soundPosition;
};

class TestHost : public StoryBoardHost {
public:
    WindowRef GetStoryBoardWindow() const override { return window; }
    void HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long, long,
                        long moviePosition, long soundPosition) override;
    void HandleMoveMovies(short first, short end, short offset) override {
        moves.push_back({4, first, end, offset});
    }
    void HandleMoveSounds(short first, short end, short offset) override {
        moves.push_back({5, first, end, offset});
    }

    struct Move {
        int kind;
        short first, end, offset;
        bool operator==(const Move&) const = default;
    };
    WindowRef window = nullptr;
    std::vector<AddCall> adds;
    std::vector<Move> moves;
    long throwOnAdd = 0;
};

class StoryBoardTest : public DialogTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Storyboard items of these lengths (made in memory, no thumbnails), then the view.
    void Items(std::vector<double> seconds);
    void Audios(std::vector<double> seconds);
    void MakeView();
    void Changed() { gNotificationCenter.PostNotification(1); }
    // Window-local point of a content point, and its global one.
    Point Local(short h, short v) const;
    Point Global(short h, short v) const;
    Rgb At(short contentH, short contentV);

    TestHost host;
    WindowRef window = nullptr;
    std::unique_ptr<StoryBoardView> view;
    std::unique_ptr<PlacardView> placard;
};

} // namespace storyboardtest

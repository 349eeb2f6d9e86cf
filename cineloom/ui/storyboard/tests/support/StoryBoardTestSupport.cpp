/*
 * Sets up a test around a real window: SetUp creates the window and its controls, Items and Audios
 * fill the model, and MakeView builds the two views on top. TestHost stores the add requests it
 * receives so tests can compare them. Local, Global and At read the scroll position through the
 * view, so MakeView has to run before them.
 */
#include "cineloom/ui/storyboard/tests/support/StoryBoardTestSupport.h"

#include "library/Foundation/CineloomException.h"

namespace storyboardtest {

namespace {

std::string PathOf(const FSRef& ref) {
    UInt8 path[1024];
    // A ref that can't be turned into a path becomes an empty string, so the recorded list still
    // has one entry per ref.
    return FSRefMakePath(&ref, path, sizeof path) == noErr ? reinterpret_cast<char*>(path) : "";
}

void AddControl(WindowRef window, SInt32 id, ControlRef control) {
    const ControlID cid{'Cnlm', id};
    SetControlID(control, &cid);
    (void)window;
}

} // namespace

void TestHost::HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long, long,
                              long moviePosition, long soundPosition) {
    // Throws before anything is recorded, so a failed add leaves no entry in adds.
    if (throwOnAdd)
        throw OSErr(throwOnAdd);
    AddCall call{{}, {}, moviePosition, soundPosition};
    for (long i = 0; i < movieCount; ++i)
        call.movies.push_back(PathOf(movies[i]));
    for (long i = 0; i < soundCount; ++i)
        call.sounds.push_back(PathOf(sounds[i]));
    adds.push_back(call);
}

void StoryBoardTest::SetUp() {
    DialogTest::SetUp();
    const Rect r{100, 100, 400, 1120};
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &window), noErr);
    ControlRef c = nullptr;
    ASSERT_EQ(CreateUserPaneControl(window, &kPane, 0, &c), noErr);
    AddControl(window, kCNLStoryBoardViewCtlID, c);
    // Rect fields run top, left, bottom, right: this bar is 16 high and starts at the pane's
    // bottom edge, 214.
    const Rect h{214, 10, 230, 1000};
    ASSERT_EQ(CreateScrollBarControl(window, &h, 0, 0, 0, 0, true, nullptr, &c), noErr);
    AddControl(window, kCNLStoryBoardHScrollBarCtlID, c);
    const Rect v{10, 1000, 214, 1016};
    ASSERT_EQ(CreateScrollBarControl(window, &v, 0, 0, 0, 0, true, nullptr, &c), noErr);
    AddControl(window, kCNLStoryBoardVScrollBarCtlID, c);
    const Rect p{240, 10, 256, 210};
    ASSERT_EQ(CreateUserPaneControl(window, &p, 0, &c), noErr);
    AddControl(window, kCNLPlacardViewCtlID, c);
    host.window = window;
    prefs.model.fStoryBoardScale = 2;
    ShowWindow(window);
}

void StoryBoardTest::TearDown() {
    // The views hold pointers to the window, host and model, so they go first.
    placard.reset();
    view.reset();
    // Still null if SetUp failed to create the window, since TearDown runs even then.
    if (window)
        DisposeWindow(window);
    DialogTest::TearDown();
}

void StoryBoardTest::Items(std::vector<double> seconds) {
    for (double s : seconds)
        model.InsertStoryBoardItem(MakeClip(s), -1);
}

void StoryBoardTest::Audios(std::vector<double> seconds) {
    for (double s : seconds)
        model.InsertAudioLaneItem(MakeSound(s), -1);
}

void StoryBoardTest::MakeView() {
    view = std::make_unique<StoryBoardView>(&model, &host, &kCNLStoryBoardBackgroundColor);
    view->Init();
    placard = std::make_unique<PlacardView>(&model, window);
    placard->Init();
    gNotificationCenter.PostNotification(1);
    Settle(window);
}

Point StoryBoardTest::Local(short h, short v) const {
    // Point stores v first. With a horizontal scroll of 100, content h 0 gives 0 + 10 - 100 = -90,
    // left of the pane.
    return Point{short(v + kPane.top - view->GetScrollV()), short(h + kPane.left - view->GetScrollH())};
}

Point StoryBoardTest::Global(short h, short v) const {
    Rect content{};
    GetWindowBounds(window, kWindowContentRgn, &content);
    const Point l = Local(h, v);
    return Point{short(l.v + content.top), short(l.h + content.left)};
}

Rgb StoryBoardTest::At(short contentH, short contentV) {
    const Point l = Local(contentH, contentV);
    return PixelAt(window, l.h, l.v);
}

} // namespace storyboardtest

// User-pane and scroller views on a window made in code: drawing in the update pass,
// activation and invalidation, failures caught at the toolbox's entry points, and the scroll
// geometry with 32-bit positions.
#include "library/UserInterface/UserView.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "files/Resources.h"
#include "hitoolbox/Interaction.h"
#include "quickdraw/PNGPixels.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

using vardo::hit::InteractionRequest;

const RGBColor kRed{0xFFFF, 0, 0};

// A view whose failures can be switched on: it counts its draws and throws instead of drawing when
// either code is set; throwCode also makes Deactivate throw. With both codes at 0 it behaves as
// UserView, apart from its answer about the background.
class CountingView : public UserView {
public:
    using UserView::UserView;
    void DrawContents() override {
        ++draws;
        if (modelCode)
            throw MVModelException(modelCode, "CountingView::DrawContents");
        if (throwCode)
            throw throwCode;
        UserView::DrawContents();
    }
    bool DrawBackgrounds() override { return ownBackground; }
    void Deactivate() override {
        if (throwCode)
            throw static_cast<OSStatus>(throwCode);
        UserView::Deactivate();
    }
    int draws = 0;
    int throwCode = 0;
    long modelCode = 0;
    bool ownBackground = false;
};

class Content : public ScrollerView {
public:
    using ScrollerView::ScrollerView;
    void GetViewSize(long* width, long* height) override {
        *width = contentWidth;
        *height = contentHeight;
    }
    // Records the area and paints nothing. The record comes before the throw, so a failed draw can
    // still be checked for the part it was asked to draw.
    void DrawScrollerContents(const LongRect* area, long scrollH, long scrollV) override {
        areas.push_back(*area);
        if (fail)
            throw -108;
    }
    long contentWidth = 1000, contentHeight = 200;
    bool fail = false;
    std::vector<LongRect> areas;
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        fTraits.signature = 'Stpk';
        fTraits.presenter = &fPresenter;
        SetCurrentProgram(&fTraits);
        Rect bounds{100, 100, 500, 500};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        vardo::hit::SetInteractionHook([this](const InteractionRequest& r) {
            fAsked.push_back(r);
            return SInt32(1);
        });
    }
    void TearDown() override {
        vardo::hit::SetInteractionHook(nullptr);
        DisposeWindow(fWindow);
        SetCurrentProgram(nullptr);
    }
    // The views find their panes and bars by ID, so a pane has to be added before the view that
    // uses it is constructed.
    ControlRef AddPane(SInt32 id, const Rect& r) {
        ControlRef pane = nullptr;
        EXPECT_EQ(CreateUserPaneControl(fWindow, &r, 0, &pane), noErr);
        const ControlID cid{'Stpk', id};
        SetControlID(pane, &cid);
        return pane;
    }
    ControlRef AddBar(SInt32 id, const Rect& r) {
        ControlRef bar = nullptr;
        EXPECT_EQ(CreateScrollBarControl(fWindow, &r, 0, 0, 0, 0, true, nullptr, &bar), noErr);
        const ControlID cid{'Stpk', id};
        SetControlID(bar, &cid);
        return bar;
    }
    // Reads a pixel of the window as its four bytes lie in memory, alpha first. The offset is y
    // rows of bytes plus 4 bytes for each x, so (20, 120) is 80 bytes into row 120.
    UInt32 Pixel(int x, int y) {
        PixMapHandle pm = GetPortPixMap(GetWindowPort(fWindow));
        UInt32 p;
        std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + x * 4, 4);
        return p;
    }
    // Compares bounding boxes only: true when the box of the update region covers the rectangle,
    // even if the region has holes. An empty region gives an empty box, and so false.
    bool Pending(const Rect& r) {
        RgnHandle update = NewRgn();
        GetWindowRegion(fWindow, kWindowUpdateRgn, update);
        Rect b;
        GetRegionBounds(update, &b);
        DisposeRgn(update);
        return b.left <= r.left && b.top <= r.top && b.right >= r.right && b.bottom >= r.bottom && b.right > b.left;
    }
    void Settle() {
        QApplication::processEvents();
        vardo::hit::UpdateWindowNow(fWindow);
    }

    ProgramTraits fTraits;
    StandardAlertPresenter fPresenter;
    WindowRef fWindow = nullptr;
    std::vector<InteractionRequest> fAsked;
};

} // namespace

TEST_F(ViewTest, DrawsItsBackgroundInTheUpdatePass) {
    const Rect r{10, 10, 60, 110};
    AddPane(1, r);
    AddPane(2, Rect{100, 10, 150, 110});
    CountingView coloured(fWindow, 1, &kRed, 0);
    coloured.Init();
    CountingView plain(fWindow, 2, nullptr, 0);
    plain.Init();
    ShowWindow(fWindow);
    Settle();
    EXPECT_GE(coloured.draws, 1);
    // Row 20 lies in the red pane, row 120 in the pane without a colour, and row 300 outside both,
    // so the uncoloured pane must look like the bare window.
    const UInt32 red = Pixel(20, 20);
    const UInt32 white = Pixel(20, 120);
    EXPECT_NE(red, white);
    EXPECT_EQ(Pixel(300, 300), white);

    // A subclass that draws its own background is not erased over.
    plain.ownBackground = true;
    coloured.ownBackground = true;
    coloured.SetBackgroundColor(&kRed);
    const RGBColor blue{0, 0, 0xFFFF};
    {
        // Painting goes to the current port, so the window's must be set first. The blue then
        // plays the subclass's own background: it has to survive DrawContents while ownBackground
        // is true and give way to red once it is false.
        SetPortWindowPort(fWindow);
        RGBForeColor(&blue);
        PaintRect(&r);
    }
    const UInt32 painted = Pixel(20, 20);
    coloured.DrawContents();
    EXPECT_EQ(Pixel(20, 20), painted);
    coloured.ownBackground = false;
    coloured.DrawContents();
    EXPECT_EQ(Pixel(20, 20), red);
    EXPECT_TRUE(coloured.GetBackgroundColor().red == 0xFFFF);
}

// A new view starts active, so the first Activate changes nothing and must invalidate nothing.
// After the deactivation the contents are validated again; otherwise the last Pending check would
// pass on what the deactivation had left.
TEST_F(ViewTest, ActivationInvalidatesOnlyOnChange) {
    const Rect r{10, 10, 60, 110};
    AddPane(1, r);
    CountingView view(fWindow, 1, nullptr, 0);
    view.Init();
    ShowWindow(fWindow);
    Settle();
    view.ValidateContents();
    EXPECT_FALSE(Pending(r));
    view.Activate();
    EXPECT_FALSE(Pending(r));
    EXPECT_TRUE(view.IsActive());
    ActivateWindow(fWindow, false);
    EXPECT_FALSE(view.IsActive());
    EXPECT_TRUE(Pending(r));
    view.ValidateContents();
    ActivateWindow(fWindow, true);
    EXPECT_TRUE(view.IsActive());
    EXPECT_TRUE(Pending(r));
    view.SetMessage(CFSTR("Drop movies here"), false, 0, true);
    ASSERT_NE(view.GetMessage(), nullptr);
    EXPECT_EQ(CFStringGetLength(view.GetMessage()), 16);
}

TEST_F(ViewTest, DrawsItsPictureAndMessageInTheThemeState) {
    // 'PICT' 128, a green 10 x 10 PNG, in a resource file current for the test.
    vardo::test::TempFolder folder;
    const std::string path = folder.Path("pictures");
    std::ofstream(path).put('x');
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    const SInt16 savedFile = CurResFile();
    FSpCreateResFile(&spec, 'Stpk', 'rsrc', 0);
    // Opening makes this the current resource file, so AddResource below writes to it and the
    // view's picture 128 is found there.
    const SInt16 file = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(file, 0);
    std::vector<UInt8> argb(10 * 10 * 4);
    // Each pixel is alpha, red, green, blue; only alpha and green are set, which gives an opaque
    // green. Ten pixels make the row of 40 bytes passed to EncodePNG.
    for (size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = 0xFF;
        argb[i + 2] = 0xC0;
    }
    std::vector<UInt8> png;
    ASSERT_EQ(vardo::qd::EncodePNG(argb.data(), 40, 10, 10, &png), noErr);
    Handle h = NewHandle(Size(png.size()));
    std::memcpy(*h, png.data(), png.size());
    AddResource(h, 'PICT', 128, nullptr);

    // The picture fills the top pane scaled; the message sits in the bottom one.
    AddPane(1, Rect{10, 10, 50, 90});
    AddPane(2, Rect{100, 10, 160, 210});
    CountingView picture(fWindow, 1, nullptr, 128);
    picture.Init();
    CountingView message(fWindow, 2, nullptr, 0);
    message.Init();
    message.SetMessage(CFSTR("Drop movies here to make a storyboard"), false, teCenter, true);
    ShowWindow(fWindow);
    Settle();
    // The 10 x 10 picture is stretched to 80 x 40. Column 89 and row 49 are the last inside the
    // pane, since a rectangle's right and bottom edges are excluded; column 90 is already outside.
    const UInt32 green = Pixel(10, 10);
    EXPECT_EQ(Pixel(89, 49), green);
    EXPECT_NE(Pixel(90, 49), green);
    EXPECT_EQ(green, Pixel(50, 30));

    // Counts the pixels the text touched and gives the darkest of them: text is drawn with
    // grey edges, so only the darkest shows the text's own colour.
    auto inkIn = [&](const Rect& r, UInt32* colour) {
        int n = 0;
        int darkest = 256;
        const UInt32 white = Pixel(0, 0);
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (Pixel(x, y) != white) {
                    ++n;
                    const UInt32 p = Pixel(x, y);
                    // Byte 0 is alpha and byte 1 red. The text is black or grey, so one channel is
                    // enough to rank the pixels.
                    const int level = reinterpret_cast<const UInt8*>(&p)[1];
                    if (level < darkest) {
                        darkest = level;
                        *colour = p;
                    }
                }
        return n;
    };
    UInt32 colour = 0;
    const int ink = inkIn(Rect{100, 10, 160, 210}, &colour);
    EXPECT_GT(ink, 50);
    // This points at the variable itself, so the check after the reactivation reads what the last
    // inkIn call stored there, not the value found now.
    const UInt8* c = reinterpret_cast<const UInt8*>(&colour);
    EXPECT_EQ(c[1] | c[2] | c[3], 0);  // black, in the active state
    // Wrapped: the text is wider than the pane, yet nothing is drawn beside or below it.
    EXPECT_EQ(inkIn(Rect{100, 210, 170, 300}, &colour), 0);
    EXPECT_EQ(inkIn(Rect{160, 10, 200, 300}, &colour), 0);
    // More than one line of it.
    EXPECT_GT(inkIn(Rect{118, 10, 160, 210}, &colour), 10);

    message.Deactivate();
    Settle();
    UInt32 grey = 0;
    // The faintest edges of grey text may round to white, so the count is nearly the same.
    EXPECT_NEAR(inkIn(Rect{100, 10, 160, 210}, &grey), ink, ink / 10);
    const UInt8* g = reinterpret_cast<const UInt8*>(&grey);
    EXPECT_EQ(g[1], 0x7F);  // halfway between the black text and the white background
    message.Activate();
    Settle();
    EXPECT_EQ(inkIn(Rect{100, 10, 160, 210}, &colour), ink);
    EXPECT_EQ(c[1] | c[2] | c[3], 0);

    // Closing the current resource file makes another one current, so the saved file is selected
    // only after that.
    CloseResFile(file);
    UseResFile(savedFile);
}

TEST_F(ViewTest, FailuresStayInsideTheEntryPoints) {
    AddPane(1, Rect{10, 10, 60, 110});
    CountingView view(fWindow, 1, nullptr, 0);
    view.Init();
    // A bare status thrown while drawing is shown as a stop alert on the window.
    view.throwCode = -50;
    // The draw procedure has no result to return, so the failure goes to the user. The alert is
    // looked for once the queued events have run.
    UserView::ControlUserPaneDrawProc(view.GetControl(), 0);
    QApplication::processEvents();
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].kind, InteractionRequest::Sheet);
    EXPECT_EQ(fAsked[0].alertType, kAlertStopAlert);
    EXPECT_EQ(fAsked[0].message.toStdString(), "Couldn't do this operation.");
    EXPECT_EQ(fAsked[0].informative.toStdString(), "(code = -50)");
    // In the event handler it becomes the handler's result.
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlDeactivate, 0, 0, &e);
    EXPECT_EQ(UserView::UserPaneEventHandler(nullptr, e, &view), -50);
    ReleaseEvent(e);
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &e);
    EXPECT_EQ(UserView::UserPaneEventHandler(nullptr, e, &view), eventNotHandledErr);
    ReleaseEvent(e);
}

TEST_F(ViewTest, AModelFailureWhileDrawingReadsWithTheModelsTexts) {
    // The table is static because fTraits still points to it in TearDown, after the test body has
    // ended. The row with code 0 ends it.
    static const ErrorMessageTable kModelTable[] = {
        {1012, "Couldn't create a temporary file.", "Check the free space of the disk and the memory."},
        {0, nullptr, nullptr},
    };
    fTraits.modelTable = kModelTable;
    AddPane(1, Rect{10, 10, 60, 110});
    CountingView view(fWindow, 1, nullptr, 0);
    view.Init();
    // The exception's type sends the code to the model's table; a bare status, such as -50 in the
    // test above, gets the general text with the code.
    view.modelCode = 1012;
    UserView::ControlUserPaneDrawProc(view.GetControl(), 0);
    QApplication::processEvents();
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].alertType, kAlertStopAlert);
    EXPECT_EQ(fAsked[0].message.toStdString(), "Couldn't create a temporary file.");
    EXPECT_EQ(fAsked[0].informative.toStdString(), "Check the free space of the disk and the memory.");
}

// A bar's maximum is the content size less the pane size, but at least 0: 1001 - 301 = 700 across,
// while 150 - 200 gives 0 down. The content size is set before Init because Init already lays out
// the bars.
TEST_F(ViewTest, ScrollerGeometry) {
    // A pane 301 wide and 200 high.
    const Rect pane{10, 10, 210, 311};
    AddPane(1, pane);
    ControlRef h = AddBar(2, Rect{210, 10, 226, 311});
    ControlRef v = AddBar(3, Rect{10, 311, 210, 327});
    Content view(fWindow, 1, 2, 3, 16, 16, nullptr);
    view.contentWidth = 1001;
    view.contentHeight = 150;
    view.Init();
    EXPECT_EQ(GetControl32BitMaximum(h), 700);
    EXPECT_EQ(GetControlViewSize(h), 301);
    EXPECT_EQ(GetControl32BitMaximum(v), 0);
    EXPECT_EQ(GetControl32BitValue(v), 0);
    EXPECT_TRUE(Pending(pane));

    view.areas.clear();
    view.ScrollBy(0, 0);
    EXPECT_TRUE(view.areas.empty());
    // A page moves half the pane's width rounded down, 301 / 2 = 150; the button then moves one
    // unit of 16 back, to 134.
    ScrollerView::ScrollBarAction(h, kControlPageDownPart);
    EXPECT_EQ(view.GetScrollH(), 150);
    ScrollerView::ScrollBarAction(h, kControlUpButtonPart);
    EXPECT_EQ(view.GetScrollH(), 134);
    view.ScrollAt(20, 0);
    view.ScrollBy(-50, 0);
    EXPECT_EQ(view.GetScrollH(), 0);
    // -1 means the end, here 700 across and 0 down, so the later ScrollAt(700, 0) is no move and
    // draws nothing.
    view.ScrollAt(-1, -1);
    EXPECT_EQ(view.GetScrollH(), 700);
    const size_t drawn = view.areas.size();
    view.ScrollAt(700, 0);
    EXPECT_EQ(view.areas.size(), drawn);

    // Content shrinking under the scrolled position pulls it back.
    view.ScrollAt(600, 0);
    view.contentWidth = 751;
    // The new maximum is 751 - 301 = 450, below the current 600, so the position and the bar both
    // drop to it.
    view.AdjustLayout();
    EXPECT_EQ(view.GetScrollH(), 450);
    EXPECT_EQ(GetControl32BitValue(h), 450);

    // Positions beyond 16 bits stay exact; a failure inside the contents is dropped.
    view.contentWidth = 100000;
    view.AdjustLayout();
    view.fail = true;
    // 70000 does not fit in 16 bits but is under the new maximum of 99699. The contents throw
    // during this scroll, yet the new position stands.
    view.ScrollAt(70000, 0);
    EXPECT_EQ(view.GetScrollH(), 70000);
    LongRect area;
    // The area has the size of the pane, not of the content: its right edge is 70000 + 301 =
    // 70301, and its bottom is 200 though the content is only 150 high.
    view.GetDisplayArea(&area);
    EXPECT_EQ(area.left, 70000);
    EXPECT_EQ(area.right, 70301);
    EXPECT_EQ(area.bottom, 200);
    ASSERT_FALSE(view.areas.empty());
    EXPECT_EQ(view.areas.back().left, 70000);
    EXPECT_TRUE(fAsked.empty());
}

namespace {
// No pane has ID 42, and Init is not called here: the constructor itself must stop the program.
void MakeViewWithoutItsPane() {
    Rect bounds{100, 100, 200, 200};
    WindowRef window = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window);
    CountingView view(window, 42, nullptr, 0);
}
} // namespace

TEST(UserViewDeathTest, AMissingPaneStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(MakeViewWithoutItsPane(), "fControl != NULL");
}

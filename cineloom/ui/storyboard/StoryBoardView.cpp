/*
 * Lays out, draws and selects the storyboard: a row of movie boxes, the transition joints between
 * them and the audio lane below. Positions come from one geometry table, picked by the movie's
 * aspect ratio and indexed by scale, and from a planner that divides the sounds into lane slots.
 * Rectangles are worked out in content coordinates and shifted by the pane origin and scroll
 * offset wherever the window or a movie controller needs them. Init must load the table before the
 * first layout. Selection changes invalidate the old and new ranges, scroll if needed and post a
 * notification; drop targets and auto-scroll answer for the drag code from the same rectangles.
 */
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"
#include "cineloom/ui/storyboard/StoryBoardHost.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "files/Files.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Nibs.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Rectangles are top, left, bottom, right relative to the item box; level 0 is reached by no
// scale level but kept in every table.
const StoryBoardViewGeometry gStoryBoardViewGeometry4To3[4] = {
    {74, 75, 2006, 2007, 17, 15, 46, 8, 10, 25, {12, 6, 57, 66}, {0, 0, 0, 0}, {59, 6, 70, 26},
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {94, 95, 2004, 2005, 17, 15, 50, 10, 10, 25, {14, 6, 74, 86}, {5, 40, 13, 86}, {77, 6, 88, 26},
     {76, 72, 89, 87}, {76, 24, 89, 87}},
    {134, 135, 2002, 2003, 17, 15, 58, 14, 10, 25, {19, 6, 109, 126}, {10, 81, 18, 126},
     {115, 6, 126, 26}, {114, 112, 127, 127}, {114, 64, 127, 127}},
    {174, 175, 2000, 2001, 17, 15, 66, 18, 10, 25, {26, 6, 146, 166}, {17, 121, 25, 166},
     {154, 6, 165, 26}, {153, 152, 166, 167}, {153, 104, 166, 167}},
};
// The first rectangle of each row follows the 11:9 shape; at level 3 it is 147 wide and 120 high,
// a ratio of 1.225.
const StoryBoardViewGeometry gStoryBoardViewGeometry11To9[4] = {
    {74, 75, 2016, 2017, 17, 15, 46, 8, 10, 25, {12, 8, 57, 66}, {0, 0, 0, 0}, {59, 8, 70, 28},
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {94, 95, 2014, 2015, 17, 15, 50, 10, 10, 25, {14, 9, 74, 82}, {5, 36, 13, 82}, {77, 9, 88, 29},
     {76, 72, 89, 87}, {76, 24, 89, 87}},
    {134, 135, 2012, 2013, 17, 15, 58, 14, 10, 25, {19, 11, 109, 121}, {10, 76, 18, 121},
     {115, 11, 126, 31}, {114, 112, 127, 127}, {114, 64, 127, 127}},
    {174, 175, 2010, 2011, 17, 15, 66, 18, 10, 25, {26, 12, 146, 159}, {17, 114, 25, 159},
     {154, 12, 165, 32}, {153, 152, 166, 167}, {153, 104, 166, 167}},
};
// Here the first rectangle is upright; at level 3 it is 90 wide and 120 high, a ratio of 0.75.
const StoryBoardViewGeometry gStoryBoardViewGeometry3To4[4] = {
    {74, 75, 2026, 2027, 17, 15, 46, 8, 10, 25, {13, 19, 58, 54}, {0, 0, 0, 0}, {59, 6, 70, 26},
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {94, 95, 2024, 2025, 17, 15, 50, 10, 10, 25, {14, 16, 74, 76}, {5, 30, 13, 76}, {77, 6, 88, 26},
     {76, 72, 89, 87}, {76, 24, 89, 87}},
    {134, 135, 2022, 2023, 17, 15, 58, 14, 10, 25, {19, 32, 109, 100}, {10, 55, 18, 100},
     {115, 6, 126, 26}, {114, 112, 127, 127}, {114, 64, 127, 127}},
    {174, 175, 2020, 2021, 17, 15, 66, 18, 10, 25, {26, 41, 146, 131}, {17, 86, 25, 131},
     {154, 6, 165, 26}, {153, 152, 166, 167}, {153, 104, 166, 167}},
};
// The one table the geometry methods read. It is all zero until LoadGeometry copies one of the
// constant tables in, so a box pitch of 0 means that nothing has been loaded. Being global, it is
// shared by all views of this class.
StoryBoardViewGeometry gStoryBoardViewGeometry[4] = {};

namespace {

constexpr SInt32 kScrollUnit = 32;
// The frame is one pixel larger than the content on each side, 29 + 1 + 1 = 31;
// GetTransitionContentBounds relies on that.
constexpr short kTransitionFrameSize = 31;
constexpr short kTransitionContentSize = 29;

// Works on its own copy, so table rectangles can be passed in without being changed.
Rect Moved(Rect r, short dh, short dv) {
    OffsetRect(&r, dh, dv);
    return r;
}

// Rectangles that only touch at an edge do not meet, because SectRect reports an empty
// intersection as false.
bool Meets(const Rect& a, const Rect& b) {
    Rect meet;
    return SectRect(&a, &b, &meet);
}

// QuickDraw rectangles hold 16-bit coordinates while the scroller counts in long. Clamping keeps a
// far edge far: 40000 becomes 32767, where a plain cast would give -25536 and turn the rectangle
// inside out.
Rect ShortRect(const LongRect& r) {
    auto clamp = [](long v) { return SInt16(std::clamp<long>(v, -32768, 32767)); };
    return Rect{clamp(r.top), clamp(r.left), clamp(r.bottom), clamp(r.right)};
}

ThemeDrawState StateOf(bool active) { return active ? kThemeStateActive : kThemeStateInactive; }

// Creates a string for this one call and releases it after drawing; when the string cannot be
// created, nothing is drawn.
void DrawNumberText(const char* text, const Rect& box, bool active, short justification) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    if (!s)
        return;
    QDTextBox(&box).DrawText(s, kThemeSmallSystemFont, StateOf(active), justification, false);
    CFRelease(s);
}

// Null when the model has no item at n or the item's movie has no controller, so callers test the
// result before use.
MovieController ControllerOf(CineloomModel* model, short n) {
    StoryBoardItem* item = model->GetStoryBoardItem(n);
    return item ? item->GetMovie()->GetMovieController() : nullptr;
}

// The model makes each thumbnail in a port of its own; the pane shows it in the window's.
void DrawThumbnailInWindow(MovieController controller, WindowRef window) {
    Movie movie = MCGetMovie(controller);
    if (!movie)
        return;
    CGrafPtr port = nullptr;
    GetMovieGWorld(movie, &port, nullptr);
    // The port is set only when it differs, so repeated drawing leaves a movie that is already in
    // the window alone.
    if (port != GetWindowPort(window))
        SetMovieGWorld(movie, GetWindowPort(window), nullptr);
}

// Frames, then paints inside the frame, the bar of one audio-lane part; the rectangle becomes
// the inset one.
void DrawAudioBar(Rect* r, bool selected, QDPicture* normal, QDPicture* active) {
    // One pixel wider, so the frame's right line falls on the left line of a bar that starts where
    // this one ends, and the two share a single line.
    r->right = SInt16(r->right + 1);
    RGBForeColor(&kCNLAudioLaneFrameColor);
    FrameRect(r);
    InsetRect(r, 1, 1);
    RGBForeColor(selected ? &kCNLAudioLaneActiveColor : &kCNLAudioLaneNormalColor);
    PaintRect(r);
    QDPicture* icon = selected ? active : normal;
    const Rect frame = icon->GetFrame();
    // The icon sits flush with the right edge inside the frame; its width comes from the picture
    // itself.
    icon->Draw(SInt16(r->right - (frame.right - frame.left)), r->top, nullptr);
}

} // namespace

// ---- construction and life

StoryBoardView::StoryBoardView(CineloomModel* model, StoryBoardHost* host, const RGBColor* background)
    : ScrollerView(host->GetStoryBoardWindow(), kCNLStoryBoardViewCtlID, kCNLStoryBoardHScrollBarCtlID,
                   kCNLStoryBoardVScrollBarCtlID, kScrollUnit, kScrollUnit, background),
      fModel(model), fHost(host), fAudioLaneLayoutPlanner(model), fDragController(model, this, host) {}

StoryBoardView::~StoryBoardView() {
    // Init can throw halfway and leave a view that is still destroyed. fRegistered becomes true
    // only after both centres have accepted the view, so nothing is withdrawn here that was not
    // registered.
    if (fRegistered)
        SetControlItemSource(fControl, nullptr);
    if (fRegistered) {
        gNotificationCenter.RemoveObserver(this);
        gTimerCenter.RemoveObserver(this);
    }
    // Both handlers carry this view as their user data, so they must go before the object does.
    // Their shared UPP is disposed only after that, since an installed handler still calls through
    // it.
    if (fWindowHandlerRef)
        RemoveEventHandler(fWindowHandlerRef);
    if (fPaneHandlerRef)
        RemoveEventHandler(fPaneHandlerRef);
    DisposeEventHandlerUPP(fEventHandler);
    if (fContextualMenu)
        ReleaseMenu(fContextualMenu);
    // Hands the scale back to the preferences, from which the next Init reads it.
    if (gPreferencesModel)
        gPreferencesModel->fStoryBoardScale = fScale;
}

void StoryBoardView::Init() {
    // The table first: the scroller's first layout asks for the content size.
    if (gPreferencesModel) {
        const PreferencesModel& p = *gPreferencesModel;
        // A work file height of 0 gives the aspect 0.0 instead of a division by zero; LoadGeometry
        // matches that to no ratio and falls back to the 4:3 table.
        LoadGeometry(p.fWorkFileHeight > 0 ? double(p.fWorkFileWidth) / double(p.fWorkFileHeight) : 0.0);
        // Keeps a stored value outside the range from selecting level 0 or running past the table.
        fScale = std::clamp<SInt32>(p.fStoryBoardScale, 1, 3);
    } else {
        LoadGeometry(4.0 / 3.0);
    }
    ScrollerView::Init();
    IBNibRef nib = nullptr;
    if (OSStatus err = CreateNibReference(CFSTR("storyboardContextualMenu"), &nib))
        throw CineloomException(err, nullptr);
    OSStatus err = CreateMenuFromNib(nib, CFSTR("ContextualMenu"), &fContextualMenu);
    // Disposed before the error is looked at, so the nib reference is released on both paths.
    DisposeNibReference(nib);
    if (err)
        throw CineloomException(err, nullptr);
    fDragController.Init();
    fEventHandler = NewEventHandlerUPP(StoryBoardViewEventHandler);
    const EventTypeSpec paneEvents[] = {{kEventClassControl, kEventControlClick},
                                        {kEventClassControl, kEventControlContextualMenuClick},
                                        {kEventClassControl, kEventControlActivate},
                                        {kEventClassControl, kEventControlDeactivate}};
    // The count passed has to match the length of the event array; the same holds for the window
    // events below.
    if ((err = InstallEventHandler(GetControlEventTarget(fControl), fEventHandler, 4, paneEvents, this,
                                   &fPaneHandlerRef)))
        throw CineloomException(err, nullptr);
    const EventTypeSpec windowEvents[] = {{kEventClassMouse, kEventMouseWheelMoved},
                                          {kEventClassMouse, kEventMouseDown},
                                          {kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    if ((err = InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandler, 4, windowEvents, this,
                                   &fWindowHandlerRef)))
        throw CineloomException(err, nullptr);
    gNotificationCenter.AddObserver(this, StoryBoardViewNotificationCallback);
    // Registration is all or nothing: if the timer centre refuses, the notification centre is left
    // again before the exception goes on, because the destructor skips both while fRegistered is
    // false.
    try {
        gTimerCenter.AddObserver(this, StoryBoardViewNotificationCallback);
    } catch (...) {
        gNotificationCenter.RemoveObserver(this);
        throw;
    }
    fRegistered = true;
    SetControlItemSource(fControl, this);
    // The planner has to know its slots before the layout, since GetViewSize takes the content
    // width from its valid count as well as from the number of movies.
    UpdateAudioLaneLayout();
    AdjustLayout();
}

// The boxes and, between two boxes, the joint that holds their transition; as drawn now, in
// window coordinates.
std::vector<ControlItem> StoryBoardView::Items() {
    // The order is a contract with SelectItem: box, joint, box and so on, then the sounds. Three
    // movies give five entries at 0 to 4, and the first sound follows at 5.
    std::vector<ControlItem> out;
    const short count = fModel->GetMovieCount();
    short s = 0, e = 0, ts = 0, te = 0;
    GetSelectItems(s, e);
    GetSelectTransitions(ts, te);
    const Rect pane = GetViewBounds();
    // From content to window coordinates: add the pane's origin and take off what has been
    // scrolled.
    auto local = [&](Rect r) {
        OffsetRect(&r, SInt16(pane.left - fScrollH), SInt16(pane.top - fScrollV));
        return r;
    };
    for (short n = 0; n < count; ++n) {
        ControlItem item;
        std::string name = "Item " + std::to_string(n + 1);
        if (MVModelMovie* movie = fModel->GetMovie(n)) {
            const FSRef file = movie->GetFileRef();
            UInt8 path[1024];
            // A file whose path cannot be made keeps the plain "Item n" name.
            if (FSRefMakePath(&file, path, sizeof path) == noErr) {
                const std::string whole(reinterpret_cast<const char*>(path));
                // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
                // string is kept.
                name += ", " + whole.substr(whole.find_last_of('/') + 1);
            }
        }
        // The length the box shows: the item's play time, trimmed or set for a still, not the
        // length of its file.
        if (StoryBoardItem* story = fModel->GetStoryBoardItem(n)) {
            const MVModelPlayTime* time = story->GetPlayTime();
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, ", %.1f seconds",
                          time->GetPlayEndTime() - time->GetPlayStartTime());
            name += seconds;
        }
        item.name = name;
        GetItemBounds(&item.bounds, n);
        item.bounds = local(item.bounds);
        item.selected = s <= n && n < e;
        out.push_back(item);
        // The last box has no joint after it, which makes 2 * count - 1 entries for count movies.
        if (n + 1 < count) {
            ControlItem joint;
            joint.name = "Transition between items " + std::to_string(n + 1) + " and " + std::to_string(n + 2);
            if (MVModelTransition* t = fModel->GetMovieTransition(n); t && t->GetTransitionType() != kMVMTransitionNone)
                joint.name += ", set";
            GetTransitionContentBounds(&joint.bounds, n);
            joint.bounds = local(joint.bounds);
            joint.selected = ts <= n && n < te;
            out.push_back(joint);
        }
    }
    // Then the sounds of the audio lane, one a place that holds any.
    short as = 0, ae = 0;
    GetSelectAudios(as, ae, false);
    AudioLaneDisplayInfo info{};
    // Ends at the first slot the planner does not know; 4096 is only an upper limit.
    for (short slot = 0; slot < 4096 && GetAudioLaneDisplayInformation(&info, slot); ++slot) {
        // A slot without sounds in part A gets no entry. SelectItem skips by the same test, and
        // the two must stay alike or an index would select another sound.
        if (info.partAFirst > info.partALast || info.partAFirst < 0)
            continue;
        ControlItem audio;
        audio.name = "Audio " + std::to_string(info.partAFirst + 1);
        if (info.partALast > info.partAFirst)
            audio.name += " to " + std::to_string(info.partALast + 1);
        Rect r = info.partARect;
        if (!EmptyRect(&info.partBRect))
            UnionRect(&r, &info.partBRect, &r);
        audio.bounds = local(r);
        // Overlap of the inclusive range partAFirst to partALast with the half-open selection:
        // sounds 3 to 5 and a selection of 5 to 8 share sound 5.
        audio.selected = as <= info.partALast && info.partAFirst < ae;
        out.push_back(audio);
    }
    return out;
}

// Boxes stand at even places, joints at odd ones; selected as a click on them selects.
void StoryBoardView::SelectItem(size_t index, bool extend) {
    const short count = fModel->GetMovieCount();
    // The test for 0 matters because the result is unsigned: -1 would become a huge count and no
    // sound could be reached.
    const size_t boxesAndJoints = count > 0 ? size_t(2 * count - 1) : 0;
    if (index >= boxesAndJoints) {
        // A sound: the place of the lane holding it, counted as Items counts them.
        size_t k = index - boxesAndJoints;
        // k counts down over the slots that Items listed. With three movies, index 6 gives k = 1,
        // so the first such slot is passed over and the second is selected.
        AudioLaneDisplayInfo info{};
        for (short slot = 0; slot < 4096 && GetAudioLaneDisplayInformation(&info, slot); ++slot) {
            if (info.partAFirst > info.partALast || info.partAFirst < 0)
                continue;
            if (k-- == 0) {
                HandleSelectAudioLane(slot, &info, true, false, extend, false, nullptr);
                return;
            }
        }
        return;
    }
    // Box n stands at 2n and the joint after it at 2n + 1: index 4 is box 2, index 5 the joint
    // between boxes 2 and 3.
    const short n = short(index / 2);
    if (index % 2 == 0)
        HandleSelectItem(n, extend, false, nullptr);
    else
        HandleSelectTransition(n, extend, false);
}

// Picks the table by width over height with a tolerance of 0.001: 640 by 480 finds 4:3, 352 by 288
// finds 11:9, 480 by 640 finds 3:4. Other ratios, 0.0 among them, use the 4:3 table.
void StoryBoardView::LoadGeometry(double aspect) {
    const StoryBoardViewGeometry* table = gStoryBoardViewGeometry4To3;
    if (std::fabs(aspect - 1.3333333333333333) < 0.001)
        table = gStoryBoardViewGeometry4To3;
    else if (std::fabs(aspect - 1.2222222222222223) < 0.001)
        table = gStoryBoardViewGeometry11To9;
    else if (std::fabs(aspect - 0.75) < 0.001)
        table = gStoryBoardViewGeometry3To4;
    std::copy(table, table + 4, gStoryBoardViewGeometry);
}

// ---- geometry

namespace {
// The clamp keeps the index inside the four rows whatever scale is passed.
const StoryBoardViewGeometry& G(long scale) { return gStoryBoardViewGeometry[std::clamp<long>(scale, 0, 3)]; }
// Distance from the left edge of one box to that of the next.
short Pitch(const StoryBoardViewGeometry& g) { return short(g.itemWidth + g.itemGap); }
} // namespace

// The base of the other box geometry. The arithmetic does not look at the movie count, so n may
// also be the place just behind the last box, which GetItemDropTarget makes use of.
void StoryBoardView::GetItemBounds(Rect* r, short n) const {
    const StoryBoardViewGeometry& g = G(fScale);
    r->top = g.itemTop;
    r->left = SInt16(g.itemLeft + Pitch(g) * n);
    r->bottom = SInt16(r->top + g.itemHeight);
    r->right = SInt16(r->left + g.itemWidth);
}

void StoryBoardView::GetMovieBounds(Rect* r, short n) const {
    Rect item;
    GetItemBounds(&item, n);
    *r = Moved(G(fScale).movieRect, item.left, item.top);
}

void StoryBoardView::GetControllerBounds(Rect* r, short n) const {
    GetMovieBounds(r, n);
    // The picture plus 16 pixels below it, which AdjustLayout gives to the movie controller as its
    // bounds.
    r->bottom = SInt16(r->bottom + 16);
}

void StoryBoardView::GetDurationBounds(Rect* r, short n) const {
    Rect item;
    GetItemBounds(&item, n);
    *r = Moved(G(fScale).durationRect, item.left, item.top);
}

void StoryBoardView::GetIndexBounds(Rect* r, short n) const {
    Rect item;
    GetItemBounds(&item, n);
    *r = Moved(G(fScale).indexRect, item.left, item.top);
}

void StoryBoardView::GetAllMarksBounds(Rect* r, short n) const {
    Rect item;
    GetItemBounds(&item, n);
    *r = Moved(G(fScale).allMarksRect, item.left, item.top);
}

void StoryBoardView::GetOneMarkBounds(Rect* r, short n, short k) const {
    Rect item;
    GetItemBounds(&item, n);
    const Rect& mark = G(fScale).markRect;
    // Marks are counted from the right with one pixel between them: for a mark 15 wide, k = 2 lies
    // 32 pixels to the left of k = 0. An empty table rectangle stays empty after the move, which
    // callers test for.
    const short width = short(mark.right - mark.left);
    *r = Moved(mark, short(item.left - (width + 1) * k), item.top);
}

void StoryBoardView::GetItemGapBounds(Rect* r, short n) const {
    const StoryBoardViewGeometry& g = G(fScale);
    GetItemBounds(r, n);
    const short left = r->left;
    // The gap ends two pixels before box n. For the first box it starts at content position 0,
    // covering the left margin; for the others it starts at the right edge of the box before.
    r->right = SInt16(left - 2);
    r->left = SInt16(left - (n == 0 ? g.itemLeft : g.itemGap));
}

Point StoryBoardView::GetTransitionFrameOffset(short n) const {
    const StoryBoardViewGeometry& g = G(fScale);
    Rect item;
    GetItemBounds(&item, n);
    // Centres the frame on the box's height: a box 174 high puts it (174 - 31) / 2 = 71 below the
    // top. Point takes the vertical value first.
    return Point{SInt16(item.top + (g.itemHeight - kTransitionFrameSize) / 2),
                 SInt16(item.left + g.itemWidth + g.transitionOffset)};
}

void StoryBoardView::GetTransitionContentBounds(Rect* r, short n) const {
    // A joint needs a box on both sides. The empty rectangle for the last box lets the
    // invalidation code pass over it without a test of its own.
    if (n + 1 >= fModel->GetMovieCount()) {
        *r = Rect{0, 0, 0, 0};
        return;
    }
    const Point frame = GetTransitionFrameOffset(n);
    r->top = SInt16(frame.v + 1);
    r->left = SInt16(frame.h + 1);
    r->bottom = SInt16(r->top + kTransitionContentSize);
    r->right = SInt16(r->left + kTransitionContentSize);
}

void StoryBoardView::GetThumbnailSize(short& width, short& height) const {
    const Rect& m = G(fScale).movieRect;
    width = short(m.right - m.left);
    height = short(m.bottom - m.top);
}

void StoryBoardView::GetViewSize(long* width, long* height) {
    const StoryBoardViewGeometry& g = G(fScale);
    // The wider of the two rows decides, so a lane longer than the movies can still be scrolled
    // to. With 3 movies, a planner count of 5, a pitch of 240 and a margin of 15, the width is 5 *
    // 240 + 30 = 1230.
    const long count = std::max<long>(fModel->GetMovieCount(), fAudioLaneLayoutPlanner.GetValidCount());
    *width = count * Pitch(g) + 2 * g.itemLeft;
    *height = 2 * g.itemTop + g.itemHeight + g.audioLaneGap + g.audioLaneHeight;
}

short StoryBoardView::GetFirstDisplayNumber(bool audio) const {
    const StoryBoardViewGeometry& g = G(fScale);
    LongRect area;
    GetDisplayArea(&area);
    const long count = audio ? fModel->GetMovieCount() + 1 : fModel->GetMovieCount();
    if (Pitch(g) <= 0)
        return 0; // no table loaded yet
    // The box whose pitch contains the left edge of the visible area. With a margin of 15 and a
    // pitch of 240, an edge at 500 gives 485 / 240 = 2, and box 2 starts at 495. The clamp covers
    // an edge inside the margin and one beyond the last box.
    return short(std::clamp<long>((area.left - g.itemLeft) / Pitch(g), 0, count));
}

short StoryBoardView::GetLastDisplayNumber(bool audio) const {
    const StoryBoardViewGeometry& g = G(fScale);
    LongRect area;
    GetDisplayArea(&area);
    const long count = audio ? fModel->GetMovieCount() + 1 : fModel->GetMovieCount();
    if (Pitch(g) <= 0)
        return 0;
    // Rounded up, because the result is an exclusive end. With a margin of 15 and a pitch of 240,
    // a right edge at 1000 gives (985 + 239) / 240 = 5: box 4 starts at 975 and is the last one in
    // view.
    return short(std::clamp<long>((area.right - g.itemLeft + Pitch(g) - 1) / Pitch(g), 0, count));
}

bool StoryBoardView::GetAudioLaneDisplayInformation(AudioLaneDisplayInfo* info, short slot) {
    const StoryBoardViewGeometry& g = G(fScale);
    const short pitch = Pitch(g);
    // The second size is the pitch less the first, so the two add up to the pitch even when it is
    // odd: 241 splits into 120 and 121.
    if (!fAudioLaneLayoutPlanner.GetDisplayInformation(info, slot, short(pitch / 2),
                                                       short(pitch - pitch / 2), g.audioLaneHeight))
        return false;
    // The inset that centres a half-pitch part under its box. For a box 174 wide and a pitch of
    // 240 it is (174 - 120) / 2 = 27, since 27 + 120 + 27 = 174.
    const short s = short((g.itemWidth - pitch / 2) / 2);
    // Part A of the first slot reaches back to the row's left margin.
    if (slot == 0)
        info->partARect.left = SInt16(-s);
    // The planner's rectangles are moved under the boxes here. For slot 0 the left edge set to -s
    // cancels the s in dh and lands exactly on itemLeft.
    const short dh = short(g.itemLeft + s), dv = short(g.itemTop + g.itemHeight + g.audioLaneGap);
    OffsetRect(&info->partARect, dh, dv);
    OffsetRect(&info->partBRect, dh, dv);
    return true;
}

// ---- drawing

void StoryBoardView::DrawScrollerContents(const LongRect* displayArea, long scrollH, long scrollV) {
    const Rect pane = GetViewBounds();
    // Content coordinates draw in place from here on.
    QDViewCoordinator origin(&pane, SInt16(scrollH), SInt16(scrollV));
    const Rect clip = ShortRect(*displayArea);
    const StoryBoardViewGeometry& g = G(fScale);
    // The pictures are made once per pass and lent to each box and joint; they live until the lane
    // has been drawn.
    QDPicture frame(g.framePictureID), selectedFrame(g.selectedFramePictureID), textMark(2300),
        effectMark(2301), rotationMark(2303), trimMark(2302), zoomMark(2304), allMarks(2310),
        transitionFrame(2100);
    const short count = fModel->GetMovieCount();
    const short first = GetFirstDisplayNumber(false), end = GetLastDisplayNumber(false);
    for (short n = first; n < end; ++n) {
        DrawOneMovieBox(n, &clip, &frame, &selectedFrame, &textMark, &effectMark, &rotationMark, &trimMark,
                        &zoomMark, &allMarks);
        // The joint after box n is drawn together with it, except behind the last movie.
        if (n + 1 < count)
            DrawOneTransitionBox(n, &clip, &transitionFrame);
    }
    DrawAudioLane(&clip);
}

void StoryBoardView::DrawOneMovieBox(short n, const Rect* clip, QDPicture* frame, QDPicture* selectedFrame,
                                     QDPicture* textMark, QDPicture* effectMark, QDPicture* rotationMark,
                                     QDPicture* trimMark, QDPicture* zoomMark, QDPicture* allMarks) {
    StoryBoardItem* item = fModel->GetStoryBoardItem(n);
    if (!item)
        return;
    Rect box;
    GetItemBounds(&box, n);
    // The selection range counts each box with the joint behind it. When fSelectStartItem is false
    // the range begins at the joint, so the box at fSelectStart itself is not selected.
    const bool selected = fSelectStart <= n && n < fSelectEnd && (fSelectStartItem || n != fSelectStart);
    (selected ? selectedFrame : frame)->Draw(box.left, box.top, clip);

    char text[32];
    Rect r;
    GetIndexBounds(&r, n);
    std::snprintf(text, sizeof text, "%d", n + 1);
    DrawNumberText(text, r, IsActive(), teFlushLeft);

    GetDurationBounds(&r, n);
    // A scale whose table row has no place for the duration leaves the rectangle empty, and the
    // text is skipped.
    if (!EmptyRect(&r)) {
        const MVModelPlayTime* time = item->GetPlayTime();
        // Rounding the whole length before splitting it keeps the seconds below 60: 59.6 becomes
        // 60 and shows as 1:00, and 125.4 shows as 2:05.
        const long t = std::lround(time->GetPlayEndTime() - time->GetPlayStartTime());
        std::snprintf(text, sizeof text, "%ld:%02ld", t / 60, t % 60);
        DrawNumberText(text, r, IsActive(), teCenter);
    }

    if (fScale <= 1 && item->IsTrim() && item->IsRotation() && item->IsText() && item->IsEffect() &&
        item->IsZoom()) {
        GetAllMarksBounds(&r, n);
        if (!EmptyRect(&r))
            allMarks->Draw(r.left, r.top, clip);
    } else {
        // Packed from the right edge leftward.
        const std::pair<bool, QDPicture*> marks[] = {{item->IsZoom(), zoomMark},
                                                      {item->IsEffect(), effectMark},
                                                      {item->IsText(), textMark},
                                                      {item->IsRotation(), rotationMark},
                                                      {item->IsTrim(), trimMark}};
        // Counts only the marks that apply, so no holes are left: with just text and trim set,
        // text takes place 0 and trim place 1.
        short k = 0;
        for (const auto& [has, picture] : marks) {
            if (!has)
                continue;
            GetOneMarkBounds(&r, n, k++);
            if (!EmptyRect(&r))
                picture->Draw(r.left, r.top, clip);
        }
    }

    GetMovieBounds(&r, n);
    MovieController controller = item->GetMovie()->GetMovieController();
    if (controller && Meets(r, *clip)) {
        DrawThumbnailInWindow(controller, fWindow);
        // The controller's bounds were set in window coordinates by AdjustLayout, so the content
        // origin of the surrounding drawing is put aside while it draws.
        QDViewCoordinator windowOrigin(nullptr, 0, 0);
        bool stepped = false;
        if (item->GetMovie()->GetCodecType() == 'vASF') {
            TimeScale scale = 0;
            const TimeValue now = MCGetCurrentTime(controller, &scale);
            Movie movie = MCGetMovie(controller);
            // The controller's time and the movie's duration may be in different scales, so both
            // are turned into seconds first: 3000 at 600 and 500 at 100 are both 5.0.
            if (scale > 0 && movie &&
                std::fabs(double(now) / scale - double(GetMovieDuration(movie)) / GetMovieTimeScale(movie)) <
                    0.001) {
                // Such a movie at its very end shows no picture.
                MCDoAction(controller, mcActionStep, reinterpret_cast<void*>(intptr_t(-2)));
                // Remembered so that the two steps back are followed by two steps forward once the
                // picture is drawn.
                stepped = true;
            }
        }
        MCDraw(controller, fWindow);
        if (stepped)
            MCDoAction(controller, mcActionStep, reinterpret_cast<void*>(intptr_t(2)));
    }
}

void StoryBoardView::DrawOneTransitionBox(short n, const Rect* clip, QDPicture* frame) {
    StoryBoardItem* item = fModel->GetStoryBoardItem(n);
    if (!item)
        return;
    const Point offset = GetTransitionFrameOffset(n);
    frame->Draw(offset.h, offset.v, clip);
    // Joint n belongs to the range through the box before it. The last joint counts only when
    // fSelectEndTransition is set: the range 1 to 3 without it selects joint 1 but not joint 2.
    const bool selected = fSelectStart <= n && n < fSelectEnd && !(!fSelectEndTransition && n == fSelectEnd - 1);
    // There are ten pictures in each row, from 2110 plain and from 2120 selected. An unclamped
    // type of 10 would take 2120, the first selected picture, for an unselected joint.
    const short type = short(std::clamp<int>(item->GetTransition()->GetTransitionType(), 0, 9));
    Rect r;
    GetTransitionContentBounds(&r, n);
    QDPicture content(short((selected ? 2120 : 2110) + type));
    content.Draw(r.left, r.top, clip);
}

void StoryBoardView::DrawAudioLane(const Rect* clip) {
    QDPicture normal(2200), active(2201);
    const short end = GetLastDisplayNumber(true);
    for (short n = GetFirstDisplayNumber(true); n < end;) {
        AudioLaneDisplayInfo info;
        if (!GetAudioLaneDisplayInformation(&info, n))
            break;
        // lo to hi is what the selection and part A have in common. A selection of 2 to 5 and a
        // part holding 4 to 7 give lo = hi = 4, so the bar is active; an empty selection of 0 to 0
        // makes hi -1 and nothing matches.
        const short lo = std::max(fAudioSelectStart, info.partAFirst);
        const short hi = std::min(short(fAudioSelectEnd - 1), info.partALast);
        const bool aSelected = lo <= hi;
        const bool bSelected = fAudioSelectStart <= info.partB && info.partB <= fAudioSelectEnd - 1;
        Rect a = info.partARect, b = info.partBRect;
        {
            // Scoped to the bars, so this object is gone before the labels are drawn.
            QDSetColor colours(nullptr, nullptr);
            // A uniform slot is a single bar across both parts, and part A alone decides whether
            // it is shown as selected.
            if (info.uniform) {
                Rect both;
                UnionRect(&a, &b, &both);
                if (!EmptyRect(&both))
                    DrawAudioBar(&both, aSelected, &normal, &active);
            } else {
                if (!EmptyRect(&a))
                    DrawAudioBar(&a, aSelected, &normal, &active);
                if (!EmptyRect(&b))
                    DrawAudioBar(&b, bSelected, &normal, &active);
            }
        }
        char text[48];
        if (!EmptyRect(&info.partARect)) {
            // DrawAudioBar has shrunk a to the inside of its frame only when the parts were drawn
            // separately; a uniform slot worked on the union, so its label starts from the
            // planner's rectangle.
            Rect labelBox = info.uniform ? info.partARect : a;
            labelBox.left = SInt16(labelBox.left + 6);
            // Numbers are shown from 1. A slot with one sound shows "4"; one holding sounds 3 to 6
            // with entry 4 current shows "5(4-7)".
            if (info.partAFirst == info.partALast)
                std::snprintf(text, sizeof text, "%d", info.partAFirst + 1);
            else
                std::snprintf(text, sizeof text, "%d(%d-%d)", info.currentEntry + 1, info.partAFirst + 1,
                              info.partALast + 1);
            DrawNumberText(text, labelBox, IsActive(), teFlushLeft);
        }
        if (!info.uniform && !EmptyRect(&info.partBRect)) {
            Rect labelBox = b;
            labelBox.left = SInt16(labelBox.left + 6);
            std::snprintf(text, sizeof text, "%d", info.partB + 1);
            DrawNumberText(text, labelBox, IsActive(), teFlushLeft);
        }
        // Continues behind the run, so a bar that stretches over several slots is drawn once.
        // InvalidateAudios and GetAudioLaneDropTarget walk the lane in the same way.
        n = short(info.runLast + 1);
    }
    (void)clip;
}

// ---- controllers

void StoryBoardView::AdjustLayout() {
    // The base class goes first, because the pane, the scroll offsets and the display area are
    // read afterwards.
    ScrollerView::AdjustLayout();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    // Controller bounds and clips are given in window coordinates, so no content origin may be in
    // force here.
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect pane = GetViewBounds();
    LongRect area;
    GetDisplayArea(&area);
    const Rect d = ShortRect(area);
    const short dh = short(pane.left - fScrollH), dv = short(pane.top - fScrollV);
    const short end = GetLastDisplayNumber(false);
    for (short n = GetFirstDisplayNumber(false); n < end; ++n) {
        MovieController controller = ControllerOf(fModel, n);
        if (!controller)
            continue;
        Rect c, m;
        GetControllerBounds(&c, n);
        GetMovieBounds(&m, n);
        if (!Meets(c, d))
            continue;
        DrawThumbnailInWindow(controller, fWindow);
        // A play rate of 0, passed as the null parameter, stops the movie before its controller is
        // hidden and moved.
        MCDoAction(controller, mcActionPlay, nullptr);
        MCSetVisible(controller, false);
        const Rect bounds = Moved(c, dh, dv);
        MCSetControllerBoundsRect(controller, &bounds);
        Rect cClip{}, mClip{};
        // Controller and picture are cut separately: when only the 16 pixels below the picture are
        // still in view, the movie's clip is empty while the controller's is not.
        SectRect(&c, &d, &cClip);
        SectRect(&m, &d, &mClip);
        // Either region can fail to be created. The clip is set only with both, and whichever
        // exists is disposed below.
        RgnHandle controllerClip = NewRgn(), movieClip = NewRgn();
        if (controllerClip && movieClip) {
            const Rect cw = Moved(cClip, dh, dv), mw = Moved(mClip, dh, dv);
            RectRgn(controllerClip, &cw);
            RectRgn(movieClip, &mw);
            MCSetClip(controller, controllerClip, movieClip);
        }
        if (controllerClip)
            DisposeRgn(controllerClip);
        if (movieClip)
            DisposeRgn(movieClip);
    }
}

void StoryBoardView::StopAndCloseAllControllers() {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const short count = fModel->GetMovieCount();
    for (short n = 0; n < count; ++n) {
        MovieController controller = ControllerOf(fModel, n);
        // Stops and hides the controllers that are showing; despite the method's name none is
        // disposed, and they stay with their movies.
        if (controller && MCGetVisible(controller)) {
            MCDoAction(controller, mcActionPlay, nullptr);
            MCSetVisible(controller, false);
        }
    }
}

// ---- invalidation

namespace {
// Adds a content rectangle to the window's update region, cut to the pane.
void InvalidateContentRect(WindowRef window, const Rect& pane, long scrollH, long scrollV, const Rect& r) {
    // Empty rectangles are usual here, for instance the joint behind the last box or an unused
    // lane part.
    if (EmptyRect(&r))
        return;
    Rect w = Moved(r, short(pane.left - scrollH), short(pane.top - scrollV));
    Rect cut;
    // Only what lies inside the pane is added, so content that is scrolled out causes no redrawing
    // of the window around the pane.
    if (SectRect(&w, &pane, &cut))
        InvalWindowRect(window, &cut);
}
} // namespace

// Marks each box of the half-open range together with the joint behind it, the same pairing that
// the selection uses. An empty range marks nothing.
void StoryBoardView::InvalidateItems(short start, short end) {
    const Rect pane = GetViewBounds();
    for (short n = start; n < end; ++n) {
        Rect r;
        GetItemBounds(&r, n);
        InvalidateContentRect(fWindow, pane, fScrollH, fScrollV, r);
        GetTransitionContentBounds(&r, n);
        InvalidateContentRect(fWindow, pane, fScrollH, fScrollV, r);
    }
}

void StoryBoardView::InvalidateAudios(short start, short end) {
    const Rect pane = GetViewBounds();
    const short last = GetLastDisplayNumber(true);
    for (short n = GetFirstDisplayNumber(true); n < last;) {
        AudioLaneDisplayInfo info;
        if (!GetAudioLaneDisplayInformation(&info, n))
            break;
        // Part A is compared as an inclusive range with the half-open start to end, so one changed
        // sound redraws the whole part that holds it.
        if (info.partAFirst <= end - 1 && start <= info.partALast)
            InvalidateContentRect(fWindow, pane, fScrollH, fScrollV, info.partARect);
        if (start <= info.partB && info.partB < end)
            InvalidateContentRect(fWindow, pane, fScrollH, fScrollV, info.partBRect);
        n = short(info.runLast + 1);
    }
}

void StoryBoardView::UpdateAudioLaneLayout() {
    fAudioLaneLayoutPlanner.Update();
    // Only a single selected sound can be the one to show in a shared slot. An empty selection of
    // 0 to 0 also leaves here, as 0 is not -1.
    if (fAudioSelectStart != fAudioSelectEnd - 1)
        return;
    const short s = fAudioSelectStart;
    for (short n = 0;; ++n) {
        AudioLaneDisplayInfo info;
        // The sizes are 0 because only the sound numbers are wanted; the loop ends when the
        // planner has no slot n.
        if (!fAudioLaneLayoutPlanner.GetDisplayInformation(&info, n, 0, 0, 0))
            break;
        // A slot with a single sound has nothing to choose between, hence the strict comparison.
        if (info.partAFirst < info.partALast && info.partAFirst <= s && s <= info.partALast) {
            fAudioLaneLayoutPlanner.SetSelection(n, s);
            break;
        }
    }
}

// ---- selection

void StoryBoardView::GetSelectItems(short& start, short& end) const {
    // Turns the stored range into plain box numbers. With a range of 2 to 4 that begins at a
    // joint, box 2 drops out and 3 to 4 remains. A lone selected joint would give start equal to
    // end, which reads as no boxes.
    start = short(fSelectStart + (fSelectStartItem ? 0 : 1));
    end = fSelectEnd;
    if (start > end)
        start = end;
}

void StoryBoardView::GetSelectTransitions(short& start, short& end) const {
    start = fSelectStart;
    // The joint behind the last box counts only when the range ends with it. A selection of boxes
    // 2 to 5 therefore yields joints 2 to 4, those lying between the selected boxes; the
    // correction below turns the -1 of an empty selection into an empty range.
    end = short(fSelectEnd - (fSelectEndTransition ? 0 : 1));
    if (end < start)
        end = start;
}

// With widen, a single selected sound stands for its whole slot: sound 4 in a slot holding 3 to 6
// returns 3 to 7. A selection of several sounds, or of none, is returned as stored.
void StoryBoardView::GetSelectAudios(short& start, short& end, bool widen) {
    start = fAudioSelectStart;
    end = fAudioSelectEnd;
    if (!widen || fAudioSelectStart != fAudioSelectEnd - 1)
        return;
    const short s = fAudioSelectStart;
    for (short n = 0;; ++n) {
        AudioLaneDisplayInfo info;
        if (!fAudioLaneLayoutPlanner.GetDisplayInformation(&info, n, 0, 0, 0))
            return;
        if (info.partAFirst <= s && s <= info.partALast) {
            start = info.partAFirst;
            end = short(info.partALast + 1);
            return;
        }
        // A sound found in part B stands alone, so the range stays at that one sound.
        if (info.partB == s)
            return;
    }
}

void StoryBoardView::PostSelectionChange() { gNotificationCenter.PostNotification(kCNLNotificationChangeSelection); }

void StoryBoardView::SelectItems(short start, short end, bool notify, bool clearAudio) {
    if (clearAudio && fAudioSelectStart != fAudioSelectEnd) {
        InvalidateAudios(fAudioSelectStart, fAudioSelectEnd);
        fAudioSelectStart = fAudioSelectEnd = 0;
    }
    // The old range is marked before the members change and the new one after, so both the former
    // and the present highlight are redrawn.
    InvalidateItems(fSelectStart, fSelectEnd);
    fSelectStart = start;
    fSelectEnd = end;
    // The range starts with a box and ends with a box; the joint behind the last one is left out.
    fSelectStartItem = true;
    fSelectEndTransition = false;
    InvalidateItems(fSelectStart, fSelectEnd);
    if (start != end) {
        const short first = GetFirstDisplayNumber(false), last = GetLastDisplayNumber(false);
        const short count = fModel->GetMovieCount();
        Rect a, b;
        // When the last selected box is at or before the first visible one, it is brought to where
        // the second visible box stands. With first = 5 and end = 4, box 3 moves to the place of
        // box 6, a scroll of three pitches to the left. The limit of count - 1 keeps the reference
        // on an existing box.
        if (end <= first + 1) {
            GetItemBounds(&a, short(end - 1));
            GetItemBounds(&b, std::min<short>(short(first + 1), short(count - 1)));
            ScrollBy(a.left - b.left, 0);
        } else if (start >= last - 2) {
            // Towards the right end, the first selected box takes the place of box last - 2. With
            // last = 8 and start = 9 that is the place of box 6, three pitches to the right, which
            // leaves room for a neighbour behind it.
            GetItemBounds(&a, start);
            GetItemBounds(&b, std::max<short>(short(last - 2), 0));
            ScrollBy(a.left - b.left, 0);
        }
    }
    if (notify)
        PostSelectionChange();
}

void StoryBoardView::SelectAudios(short start, short end, bool notify, bool clearItems) {
    // Cleared without a notification, so observers hear of the change once, after the new sounds
    // are in place.
    if (clearItems)
        SelectItems(0, 0, false, true);
    InvalidateAudios(fAudioSelectStart, fAudioSelectEnd);
    fAudioSelectStart = start;
    fAudioSelectEnd = end;
    InvalidateAudios(fAudioSelectStart, fAudioSelectEnd);
    // A single sound is also made the planner's choice for the first slot whose part A contains
    // it, so a slot shared by several sounds follows the selection.
    if (start == end - 1) {
        for (short n = 0; fAudioLaneLayoutPlanner.IsValid(n); ++n) {
            AudioLaneLayoutItem* slot = fAudioLaneLayoutPlanner.GetSlot(n);
            if (slot->partAFirst <= start && start <= slot->partALast) {
                fAudioLaneLayoutPlanner.SetSelection(n, start);
                break;
            }
        }
    }
    // Scrolls only when no part of the selection is in view, and then brings its left edge to the
    // left edge of the visible area.
    if (start != end) {
        Rect bounds;
        GetAudioLaneSelectionBounds(&bounds);
        LongRect area;
        GetDisplayArea(&area);
        if (!EmptyRect(&bounds) && !Meets(bounds, ShortRect(area)))
            ScrollBy(bounds.left - area.left, 0);
    }
    if (notify)
        PostSelectionChange();
}

void StoryBoardView::SelectAll() {
    // The first call stays silent and the second keeps the boxes selected, so selecting everything
    // posts a single notification.
    SelectItems(0, fModel->GetMovieCount(), false, true);
    SelectAudios(0, fModel->GetAudioCount(), true, false);
}

void StoryBoardView::DeselectAll() { SelectItems(0, 0, true, true); }

void StoryBoardView::GetAudioLaneSelectionBounds(Rect* r) {
    *r = Rect{0, 0, 0, 0};
    auto add = [r](const Rect& part) {
        if (EmptyRect(r))
            *r = part;
        else
            UnionRect(r, &part, r);
    };
    // Goes through every slot and not just the visible ones, because SelectAudios uses the result
    // to find a selection that is scrolled out of view.
    for (short n = 0;; ++n) {
        AudioLaneDisplayInfo info;
        if (!GetAudioLaneDisplayInformation(&info, n))
            break;
        const short lo = std::max(fAudioSelectStart, info.partAFirst);
        const short hi = std::min(short(fAudioSelectEnd - 1), info.partALast);
        if (info.uniform) {
            if (lo <= hi) {
                Rect both;
                UnionRect(&info.partARect, &info.partBRect, &both);
                add(both);
            }
        } else {
            if (!EmptyRect(&info.partARect) && lo <= hi)
                add(info.partARect);
            if (!EmptyRect(&info.partBRect) && fAudioSelectStart <= info.partB && info.partB <= fAudioSelectEnd - 1)
                add(info.partBRect);
        }
    }
}

// ---- zoom

void StoryBoardView::ZoomIn() {
    if (!CanZoomIn())
        return;
    // Only the level changes here; the new layout and redrawing are left to the observers of the
    // notification. ZoomOut works the same way.
    ++fScale;
    gNotificationCenter.PostNotification(kCNLNotificationChangeScale);
}

void StoryBoardView::ZoomOut() {
    if (!CanZoomOut())
        return;
    --fScale;
    gNotificationCenter.PostNotification(kCNLNotificationChangeScale);
}

// ---- drop targets

Point StoryBoardView::GlobalToContent(Point global) const {
    // Takes off the window's content origin and the pane's origin, then adds the scroll offset. A
    // global h of 500 with the window at 100, the pane at 20 and 300 scrolled gives 680.
    Rect content{};
    GetWindowBounds(fWindow, kWindowContentRgn, &content);
    const Rect pane = GetViewBounds();
    return Point{SInt16(global.v - content.top - pane.top + fScrollV),
                 SInt16(global.h - content.left - pane.left + fScrollH)};
}

namespace {
// The caller owns the region. It is null when none could be created, which the drag code sees as
// no target.
RgnHandle RegionOf(const Rect& r) {
    RgnHandle region = NewRgn();
    if (region)
        RectRgn(region, &r);
    return region;
}
} // namespace

RgnHandle StoryBoardView::GetContentDropTarget(Point global) const {
    if (!IsControlVisible(fControl))
        return nullptr;
    LongRect area;
    GetDisplayArea(&area);
    const Rect visible = ShortRect(area);
    if (!PtInRect(GlobalToContent(global), &visible))
        return nullptr;
    return RegionOf(visible);
}

RgnHandle StoryBoardView::GetItemDropTarget(Point global, short* position) const {
    *position = 0;
    // An empty storyboard has no gaps to offer, so null is returned with position 0.
    if (!IsControlVisible(fControl) || fModel->GetMovieCount() == 0)
        return nullptr;
    const Point p = GlobalToContent(global);
    LongRect area;
    GetDisplayArea(&area);
    const Rect visible = ShortRect(area);
    const short end = GetLastDisplayNumber(false);
    // The end is included on purpose: the gap before place end lies behind the last visible box,
    // and when end equals the movie count it is the place for appending.
    for (short n = GetFirstDisplayNumber(false); n <= end; ++n) {
        Rect gap, meet;
        GetItemGapBounds(&gap, n);
        // The pointer has to be in the visible part of the gap, but the region returned covers the
        // whole gap in content coordinates.
        if (SectRect(&gap, &visible, &meet) && PtInRect(p, &meet)) {
            *position = n;
            return RegionOf(gap);
        }
    }
    return nullptr;
}

// Offers the two ends of a bar as places to insert. The hot strips reach 4 pixels to either side
// of an edge: for a bar from 100 to 220 they are 96 to 104, giving before, and 216 to 224, giving
// after.
RgnHandle StoryBoardView::GetAudioLaneSingleDropTarget(Point content, const Rect* bar, short before, short after,
                                                       short* position) const {
    *position = 0;
    // The lane gap makes the returned region taller than the bar at top and bottom; the strip
    // tested against the pointer keeps the bar's height.
    const short laneGap = G(fScale).audioLaneGap;
    for (const auto& [edge, value] : {std::pair{bar->left, before}, std::pair{bar->right, after}}) {
        const Rect strip{bar->top, SInt16(edge - 4), bar->bottom, SInt16(edge + 4)};
        if (PtInRect(content, &strip)) {
            *position = value;
            return RegionOf(Rect{SInt16(strip.top - laneGap), strip.left, SInt16(strip.bottom + laneGap), strip.right});
        }
    }
    return nullptr;
}

RgnHandle StoryBoardView::GetAudioLaneDropTarget(Point global, short* position) {
    *position = 0;
    if (!IsControlVisible(fControl) || fModel->GetAudioCount() == 0)
        return nullptr;
    const Point p = GlobalToContent(global);
    const short end = GetLastDisplayNumber(true);
    for (short n = GetFirstDisplayNumber(true); n < end;) {
        AudioLaneDisplayInfo info;
        if (!GetAudioLaneDisplayInformation(&info, n))
            break;
        RgnHandle mark = nullptr;
        // A slot's sounds are kept together: one holding 3 to 6 offers position 3 at its left end
        // and 7 at its right, with none in between.
        if (info.uniform) {
            Rect both;
            UnionRect(&info.partARect, &info.partBRect, &both);
            mark = GetAudioLaneSingleDropTarget(p, &both, info.partAFirst, short(info.partALast + 1), position);
        } else {
            if (!EmptyRect(&info.partARect))
                mark = GetAudioLaneSingleDropTarget(p, &info.partARect, info.partAFirst, short(info.partALast + 1),
                                                    position);
            // Part B is asked only when part A gave no hit, so at an edge where the strips of both
            // overlap part A decides.
            if (!mark && !EmptyRect(&info.partBRect))
                mark = GetAudioLaneSingleDropTarget(p, &info.partBRect, info.partB, short(info.partB + 1), position);
        }
        if (mark)
            return mark;
        n = short(info.runLast + 1);
    }
    return nullptr;
}

bool StoryBoardView::GetAutoScrollValue(Point global, short* horizontal, short* vertical) const {
    *horizontal = *vertical = 0;
    if (!IsControlVisible(fControl))
        return false;
    Rect content{};
    GetWindowBounds(fWindow, kWindowContentRgn, &content);
    // Compared in window coordinates, because the borders that trigger scrolling belong to the
    // pane and not to the content.
    const short h = short(global.h - content.left), v = short(global.v - content.top);
    const Rect b = GetViewBounds();
    // The first match wins, so a corner scrolls sideways only. Each border zone is 16 pixels deep
    // and also takes in points beyond the pane on that side; left and up need something scrolled
    // already.
    if (h > b.right - 16)
        *horizontal = short(fScrollUnitH);
    else if (fScrollH > 0 && h < b.left + 16)
        *horizontal = short(-fScrollUnitH);
    else if (v > b.bottom - 16)
        *vertical = short(fScrollUnitV);
    else if (fScrollV > 0 && v < b.top + 16)
        *vertical = short(-fScrollUnitV);
    else
        return false;
    return true;
}

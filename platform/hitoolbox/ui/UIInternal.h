// What windows, controls, menus and the input translation share inside the layer.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QKeyEvent;
class QMenu;

namespace vardo::hit {

class WindowWidget;

} // namespace vardo::hit

struct OpaqueControlRef {
    EventTargetRef target = nullptr;
    WindowRef window = nullptr;
    ControlRef parent = nullptr;
    std::vector<ControlRef> children;
    OSType kind = kControlKindUserPane;
    ControlID id{0, 0};
    UInt32 command = 0;
    SInt32 value = 0, minimum = 0, maximum = 0, viewSize = 0;
    void* reference = nullptr;
    bool visible = true, enabled = true, active = true;
    Rect bounds{0, 0, 0, 0};
    ControlUserPaneDrawUPP draw = nullptr;
    ControlUserPaneBackgroundUPP background = nullptr;
    ControlActionUPP action = nullptr;
    ControlKeyFilterUPP keyFilter = nullptr;
    std::map<std::pair<OSType, OSType>, std::vector<UInt8>> properties;
    QString text;  // titles, captions, edit text
    bool locked = false;
    PicHandle picture = nullptr;  // not owned
    IconRef icon = nullptr;  // retained
    IconTransformType iconTransform = kTransformNone;
    IconAlignmentType iconAlignment = kAlignNone;
    MenuRef menu = nullptr;  // a pop-up button's menu
    QStringList tabLabels;  // a tab control's titles, as the nib gives them
    QPointer<QWidget> widget;
    bool syncing = false;  // true while the platform pushes state into the widget
};

struct OpaqueWindowPtr {
    EventTargetRef target = nullptr;
    WindowClass windowClass = kDocumentWindowClass;
    SInt32 level = 0;  // the window level (WindowLevels.h); the order keeps levels apart
    std::string name;
    QPointer<vardo::hit::WindowWidget> widget;
    CGrafPtr port = nullptr;
    // The port's pixels take the content's size at the first drawing, port handed out or
    // show; until then the port is a one-pixel stand-in, and resizes allocate nothing.
    bool portSized = false;
    ControlRef root = nullptr;
    ControlRef focus = nullptr;
    std::vector<Rect> update;  // the update region, port coordinates
    bool updateQueued = false;
    bool visible = false;
    bool shownOnce = false;
    bool disposed = false;
    Rect content{0, 0, 0, 0};  // global content bounds
    Rect userState{0, 0, 0, 0};  // bounds before zooming
    bool zoomed = false;
    WindowRef sheetParent = nullptr;
    WindowRef sheet = nullptr;
    QEventLoop* modalLoop = nullptr;
    bool quitModal = false;
    std::function<void()> onSheetClosed;  // standard sheets send their command here
    // The program's menu bar sits above the content of its main window; the port and the
    // content bounds start below it.
    QPointer<QWidget> menuBar;
    int menuBarHeight = 0;
    // Dialog classes keep the size they are given; nibs say which of their windows a person
    // may resize. A resizable window keeps at least `minimum` (width in h, height in v) unless
    // the owner answers kEventWindowGetMinimumSize.
    bool resizable = true;
    Point minimum{0, 0};
    // The window manager has put its frame around the window (frame margins are known).
    bool framed = false;
};

// Standard alerts and sheets, and classic dialogs from 'DLOG' resources.
struct OpaqueDialogPtr {
    WindowRef window = nullptr;
    AlertType type = kAlertNoteAlert;
    QString message, informative;
    bool hasCancel = false;
    EventTargetRef target = nullptr;  // sheets send their command here
    bool sheet = false;
    DialogItemIndex hit = 0;
    QEventLoop* loop = nullptr;
    EventHandlerRef handler = nullptr;
    // A standard alert's texts and buttons, laid out again at every size the alert is given;
    // the texts scroll in `scroller` when they are taller than the room the alert has.
    ControlRef messageText = nullptr, infoText = nullptr, okButton = nullptr, cancelButton = nullptr;
    QPointer<QWidget> scroller;
    // Classic dialogs: one control per item, in item order.
    bool classic = false;
    std::vector<ControlRef> items;
    std::vector<bool> itemEnabled;
    DialogItemIndex defaultItem = 0;
    DialogItemIndex cancelItem = 0;
};

namespace vardo::hit {

// The top-level widget of a window: paints the port's pixels and turns the window manager's
// close into the Carbon close sequence.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(WindowRef window);
    WindowRef window() const { return fWindow; }
    void forget() { fWindow = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Drops from other programs (ui/Drag.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    WindowRef fWindow;
};

// Makes sure a QApplication exists (tests and faceless callers of alerts).
void EnsureApplication();
// Tells the process's activity to the Process Manager and serves notification requests when
// the application becomes active; turns screen changes into Display Manager notices.
void WatchApplicationAndScreens();
// Sheets, alerts and modal windows: the classes that keep their size and take the dialog keys.
bool IsDialogClass(WindowClass windowClass);
// Return or Enter in a dialog, sheet or alert presses the focused push button, else the default
// one; Escape or Ctrl+. presses the cancel button. False when the key is none of those or
// there is no such button.
bool PressDialogButton(WindowRef window, QWidget* focus, int key, Qt::KeyboardModifiers modifiers);
// Installs the one input translation filter and the focus provider.
void InstallInputTranslation();
// Makes Qt's loop serve the main run loop and drive the application loop.
void InstallLoopBridge();
// A modal run of the layer (an alert's loop, a modal window's, a classic dialog's, mouse
// tracking) for as long as it runs, with how it ends when the program must end from outside (a
// termination signal, the session bus gone). A run that would start while such an end is under
// way answers at once instead (Ending()), until the application loop runs again.
class ModalRun {
public:
    explicit ModalRun(std::function<void()> endForQuit);
    ~ModalRun();
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;
    static bool Ending();
    void End();

private:
    std::function<void()> fEnd;
    bool fEnded = false;
};
// A control's widget that can be held pressed and steps again and again while held (a
// slider's groove or knob, a scroll bar's arrows and pages, the little arrows).
class HeldPress {
public:
    // The press ends where it is, quietly: no further step, no hit.
    virtual void EndPress() = 0;

protected:
    ~HeldPress() = default;
};
// A modal alert or window takes the mouse, so the release of a press held on a control never
// reaches it and the control would go on stepping (and hitting, and opening alerts) under the
// alert: every held press ends as such a run opens. A slider or scroll bar whose own press
// opened it ends its press again once the press is handled, for Qt's slider starts repeating
// only after the step that opened the alert has returned.
void EndHeldPresses();
// The termination hook: open menus close, Qt's modal dialogs are cancelled, every modal run
// ends (innermost first) and the sheets shown answer as Escape answers them; alerts answer as
// their Cancel button (OK when they have none).
void EndModalRunsForQuit();
void ResumeModalRuns();
// Waits, as mouse tracking does, for the next move or release of the mouse; answers it in
// global coordinates. Event-loop timers keep firing meanwhile.
MouseTrackingResult TrackNextMouse(Point* global, UInt32* modifiers);
// Installs the tracking source that players in a window's port ask (quicktime/PlayerTracking.h)
// and shows in their window what they draw outside an update pass.
void InstallPlayerSupport();
// Gives the players drawing into a window just shown their widgets in it.
void PlacePlayersOf(WindowRef window);
// The focus widgets of the players in the window's port, with their places (port coordinates).
std::vector<std::pair<Rect, QWidget*>> PlayerFocusStops(WindowRef window);
// A key for the player holding the keyboard focus; true when it took it.
bool PlayerTakesKey(QWidget* focus, QKeyEvent* event);
// The little arrows' widget: tracks a press on either half and calls the action procedure
// while it is held (ui/LittleArrows.cpp).
QWidget* NewLittleArrowsWidget(ControlRef control, QWidget* parent);
// Mirrors a control's platform state into its widget.
void SyncControl(ControlRef control);
void SyncSubtree(ControlRef control);
// Sets a radio group's value and checks its nth radio button (none for 0).
void SetRadioGroupValue(ControlRef group, SInt32 value);
// Draws a control into the port (user panes call their draw procedure).
void DrawControlIntoPort(ControlRef control);
// Gives a window's port its pixels at the content's size, filled with its background, the
// first time anything is to be drawn there.
void SizeWindowPort(WindowRef window);
// Keyboard focus moves through the window's controls in their reading order: container by
// container, top to bottom, then left to right; a player within the box that holds it.
void OrderTabStops(WindowRef window);
// An arrow key on a radio button outside a radio group moves the choice to the next of the
// radio buttons beside it, as in a group; false for any other key or widget.
bool RadioTakesArrow(QWidget* focus, QKeyEvent* ev);
// Visible and enabled through every container.
bool EffectivelyVisible(ControlRef control);
bool EffectivelyEnabled(ControlRef control);
void DisposeControlTree(ControlRef control);
ControlRef FindControlForWidget(QWidget* widget);
// After user tracking: value already changed, hit then command.
void ControlWasHit(ControlRef control, ControlPartCode part);
// The platform's z-order of visible windows, front first.
std::vector<WindowRef>& WindowOrder();
// Sorts the z-order by window level (front of a level stays in front) and restacks the
// widgets above the normal level; called after every change of the order.
void KeepLevelsInOrder();
// The modal stack: the topmost entry takes input.
std::vector<WindowRef>& ModalStack();
bool WindowBlockedByModal(WindowRef window);
void RepaintWindow(WindowRef window);
// Places the top-level widget so its content (below any menu bar) has these global bounds.
void PlaceWindowWidget(WindowRef window, const Rect& content);
// The window manager's frame around the window; before it has framed the window, the frame
// the last titled window got (none for untitled kinds or offscreen).
QMargins WindowFrameMargins(WindowRef window);
// Gives the top-level widget the window's size limits: fixed when it is not resizable, else
// the owner's minimum (asked again each time) or the window's own.
void ApplySizeLimits(WindowRef window);
// Sheets sit at the top centre of their parent's content at the size their content needs,
// inside the parent's screen.
void PlaceSheet(WindowRef sheet, WindowRef parent);
void FitSheet(WindowRef sheet, WindowRef parent);
// The program's name as the desktop shows it (its bundle's name).
QString ApplicationName();
// Gives the menu bar of SetMenuBarFromNib to the program's main window: the given document
// window when none has it yet (or always with force), rebuilt from the bar's menus.
void AttachMenuBar(WindowRef window, bool force);
void DetachMenuBar(WindowRef window);
// The height of the bar AttachMenuBar will give this window when it is first shown; 0 when it
// has its bar already or will get none.
int ProspectiveMenuBarHeight(WindowRef window);
// The menus of the menu bar (Nibs.cpp keeps them).
const std::vector<MenuRef>& MenuBarMenus();
// Fills a QMenu with the menu's items as they are now.
void FillQMenu(QMenu* q, MenuRef menu);
void NoteBeep();
QString QStringFromCF(CFStringRef s);
void AnswerStandardSheetLater(WindowRef sheet);
// Whether the sheet is a standard alert's, which scrolls its text rather than grow its parent.
bool IsStandardSheet(WindowRef sheet);
// A classic dialog leaves ModalDialog's list (and ends a loop running for it).
void ForgetClassicDialog(DialogRef dialog);
CFStringRef CFStringFromQ(const QString& s);
// Gives drag sessions the windows, the mouse and the outline (ui/Drag.cpp).
void InstallDragPlatform();
// A release the drag's loop took, which the input translation must not wait for.
void NoteMouseReleaseTaken();

} // namespace vardo::hit

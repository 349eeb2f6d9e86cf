// The application, windows, views, controls, menus, images and the status item of the Cocoa
// programs. Every object is a facade over Qt widgets: on the main thread it works directly,
// from any other thread setters are queued to the main thread in call order and getters and
// window ordering wait for it. Delegate and validation methods the programs override are
// virtual in the small interfaces below; the programs' classes inherit the ones they answer.
#pragma once

#include "appkit/NSNotification.h"
#include "appkit/NSObject.h"
#include "appkit/NSServices.h"
#include "appkit/NSThread.h"
#include "appkit/NSTimer.h"
#include "appkit/NSValues.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/WindowLevels.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class QSystemTrayIcon;

struct NSPoint {
    double x = 0, y = 0;
};
struct NSSize {
    double width = 0, height = 0;
};
// Cocoa rectangles: origin at the bottom left, y upwards (of the main screen for windows, of
// the superview for views).
struct NSRect {
    NSPoint origin;
    NSSize size;
};
inline NSRect NSMakeRect(double x, double y, double w, double h) { return NSRect{{x, y}, {w, h}}; }
inline bool operator==(const NSRect& a, const NSRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

inline constexpr NSInteger NSOffState = 0;
inline constexpr NSInteger NSOnState = 1;
inline constexpr NSInteger NSMixedState = -1;
inline constexpr NSInteger NSRunStoppedResponse = -1000;
inline constexpr NSInteger NSRunAbortedResponse = -1001;
inline constexpr NSInteger NSRunContinuesResponse = -1002;
inline constexpr NSInteger NSAlertDefaultReturn = 1;
inline constexpr NSInteger NSAlertAlternateReturn = 0;
inline constexpr NSInteger NSAlertOtherReturn = -1;
inline constexpr double NSVariableStatusItemLength = -1;

class NSApplication;
class NSImage;
class NSMenu;
class NSMenuItem;
class NSWindow;

// ---- delegate and validation interfaces -------------------------------------------------

class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(NSNotification*) {}
    virtual void applicationWillTerminate(NSNotification*) {}
    virtual BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication*) { return NO; }
};

class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;
    virtual BOOL windowShouldClose(NSObject* sender) { return YES; }
    virtual void windowWillClose(NSNotification*) {}
};

class NSMenuValidation {
public:
    virtual ~NSMenuValidation() = default;
    virtual BOOL validateMenuItem(NSMenuItem* item) = 0;
};

// ---- images ----------------------------------------------------------------------------

// An RGBA buffer of 8 bits per sample, rows from the top, that the program fills itself.
class NSBitmapImageRep : public NSObject {
public:
    // Only what the programs make: no planes given (the rep owns its buffer), 8 bits per sample,
    // 3 or 4 samples, not planar, bytes per row at least width x samples. nil otherwise.
    NSBitmapImageRep* initWithBitmapDataPlanes(unsigned char** planes, NSInteger pixelsWide, NSInteger pixelsHigh,
                                               NSInteger bitsPerSample, NSInteger samplesPerPixel, BOOL hasAlpha,
                                               BOOL isPlanar, const char* colorSpaceName, NSInteger bytesPerRow,
                                               NSInteger bitsPerPixel);
    unsigned char* bitmapData() { return fData.get(); }
    NSInteger pixelsWide() const { return fWidth; }
    NSInteger pixelsHigh() const { return fHeight; }
    NSInteger bytesPerRow() const { return fBytesPerRow; }
    // The buffer as an image (red, green, blue, alpha, not premultiplied) that reads the rep's
    // own pixels, no copy: later fills show in it, and it keeps the buffer alive.
    QImage qimage() const;
    const char* className() const override { return "NSBitmapImageRep"; }

private:
    std::shared_ptr<unsigned char[]> fData;
    NSInteger fWidth = 0, fHeight = 0, fBytesPerRow = 0, fSamples = 0;
};
inline constexpr const char* NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";

enum NSCompositingOperation { NSCompositeClear = 0, NSCompositeCopy = 1, NSCompositeSourceOver = 2 };
inline constexpr NSRect NSZeroRect{};

// An image: pixels (decoded by Qt's readers, or the program's bitmap) and a drawing size that
// setSize: changes without touching the pixels.
class NSImage : public NSObject {
public:
    // From the main bundle's resources (png, tiff, jpg, in that order); nil when absent.
    static Ref<NSImage> imageNamed(const std::string& name);
    // nil when the file is missing or no reader decodes it.
    NSImage* initWithContentsOfFile(const std::string& path);
    // The file is read when the image is first measured or drawn (a missing file: no pixels).
    NSImage* initByReferencingFile(const std::string& path);
    // The bytes of an image file; nil when no reader decodes them.
    NSImage* initWithData(const void* bytes, NSUInteger length);
    template <class Data>
    NSImage* initWithData(const Data* data) {
        return data ? initWithData(data->bytes(), data->length()) : nullptr;
    }
    NSImage* initWithSize(NSSize size);
    // The pixels come from the bitmap (its buffer is read when drawn, so later fills count).
    void addRepresentation(NSBitmapImageRep* rep);
    NSSize size() const;
    // The drawing size; the pixels stay as they are.
    void setSize(NSSize size);
    // A new image with the same pixels, size and name.
    Ref<NSImage> copy() const;
    void setCacheDepthMatchesImageDepth(BOOL) {}
    // Draws the part fromRect (in the drawing size; NSZeroRect: all) into rect of the current
    // drawing (y upwards), with the opacity fraction; outside a drawing it does nothing.
    void drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation op, double fraction);
    // The name it was found by (imageNamed), else empty.
    const std::string& name() const { return fName; }
    QImage qimage() const;
    const char* className() const override { return "NSImage"; }

private:
    NSImage* Adopt(const QImage& image);
    void Load() const;
    mutable std::mutex fMutex;
    mutable QImage fImage;
    mutable NSSize fSize;
    mutable bool fSizeSet = false;
    mutable std::string fReferenced;  // a file still to read
    Ref<NSBitmapImageRep> fRep;
    std::string fName;
};

// ---- views and controls -------------------------------------------------------------------

class NSEvent;
typedef NSInteger NSTrackingRectTag;

class NSView : public NSObject {
public:
    NSView* initWithFrame(NSRect frame);
    NSRect frame();
    // The view's own rectangle: origin 0, 0 and its frame's size.
    NSRect bounds();
    // Keeps the bottom-left corner where it is.
    void setFrameSize(NSSize size);
    void setHidden(BOOL hidden);
    BOOL isHidden();
    Ref<NSView> superview();
    // Drawing happens on the main thread (requested from any thread, queued from others).
    void display();
    void setNeedsDisplay(BOOL flag);
    // Called from the widget's paint (subclasses draw here); y upwards, origin bottom-left.
    virtual void drawRect(NSRect rect) {}
    // Drawing between them on the main thread goes onto the view until its next full redraw;
    // on any other thread it goes nowhere. Calls pair up per thread.
    void lockFocus();
    void unlockFocus();
    // A rectangle of the view (y upwards) whose owner hears mouseEntered: and mouseExited: with
    // userData in the event. assumeInside: the pointer counts as inside until the first move.
    NSTrackingRectTag addTrackingRect(NSRect rect, NSObject* owner, void* userData, BOOL assumeInside);
    void removeTrackingRect(NSTrackingRectTag tag);
    // The title of a print job of this view; empty by default.
    virtual Ref<NSString> printJobTitle();
    // What a screen reader calls the view (a field by its label, a step by what it is).
    void setAccessibilityLabel(const std::string& label);
    Ref<NSString> accessibilityLabel();
    // The text field (a label beside the view, in the same superview) that titles it: a screen
    // reader hears the view as labelled by it, whatever the view shows (a pop-up its item).
    void setAccessibilityTitleUIElement(NSView* label);
    QWidget* widget() const { return fWidget.data(); }
    // The nib loader and the window attach the widget the view stands for.
    void attachWidget(QWidget* widget);
    Ref<NSWindow> window();
    void setWindow(NSWindow* window) { fWindow = window; }
    void dealloc() override;
    const char* className() const override { return "NSView"; }

protected:
    QPointer<QWidget> fWidget;
    friend class NSWindow;
    NSWindow* fWindow = nullptr;  // not retained: the window owns its views

private:
    QPointer<QObject> fPainter, fTracker;
    bool fOwnsWidget = false;
};

class NSFormatter;

class NSControl : public NSView {
public:
    virtual void setEnabled(BOOL enabled);
    virtual BOOL isEnabled();
    NSInteger tag();
    void setTag(NSInteger tag);
    void setTarget(NSObject* target) { fTarget = target; }
    NSObject* target() const { return fTarget; }
    void setAction(SEL action) { fAction = action; }
    SEL action() const { return fAction; }
    virtual Ref<NSString> stringValue();
    virtual void setStringValue(const std::string& value);
    virtual double doubleValue();
    virtual void setDoubleValue(double value);
    // Sends the action to the target (nil: along the responder chain) with this control as
    // sender, on the main thread.
    void sendAction();
    // A field's formatter (NSControls.h); a new one replaces the old.
    void setFormatter(NSFormatter* formatter);
    Ref<NSFormatter> formatter();
    const char* className() const override { return "NSControl"; }

protected:
    NSObject* fTarget = nullptr;  // targets are not retained
    SEL fAction = nullptr;
    NSInteger fTag = 0;
    std::shared_ptr<Ref<NSFormatter>> fFormatter;
};

// Labels (QLabel) and fields (QLineEdit); texts always show as plain text.
class NSTextField : public NSControl {
public:
    Ref<NSString> stringValue() override;
    void setStringValue(const std::string& value) override;
    void selectText(NSObject* sender);
    // The text's colour (a label's or a field's), and its font; colour objects and font objects
    // answering qcolor() and qfont() (NSColor, NSFont) are taken as they are.
    void setTextColor(const QColor& color);
    template <class C>
    auto setTextColor(C* color) -> decltype(color->qcolor(), void()) {
        if (color)
            setTextColor(color->qcolor());
    }
    template <class C>
    auto setTextColor(const Ref<C>& color) -> decltype(color->qcolor(), void()) {
        setTextColor(color.get());
    }
    QColor textColor();
    void setFont(const QFont& font);
    template <class F>
    auto setFont(F* font) -> decltype(font->qfont(), void()) {
        if (font)
            setFont(font->qfont());
    }
    template <class F>
    auto setFont(const Ref<F>& font) -> decltype(font->qfont(), void()) {
        setFont(font.get());
    }
    QFont font();
    // Called after every edit the field accepted (overridden by subclasses).
    virtual void textDidChange(NSNotification*) {}
    void attachEditor();
    const char* className() const override { return "NSTextField"; }
};

class NSButton : public NSControl {
public:
    static constexpr const char* kReturnKeyEquivalent = "\r";
    static constexpr const char* kEscapeKeyEquivalent = "\x1b";
    Ref<NSString> title();
    void setTitle(const std::string& title);
    NSInteger state();
    void setState(NSInteger state);
    // "\r" makes the button its window's default button: drawn as default, pressed by Return
    // and Enter wherever the keyboard is in the window (unless a focused push button takes the
    // key itself, or a control that uses Return, such as a text view, keeps it). Escape ("\x1b")
    // makes it the window's cancel button: Escape and Ctrl+. (the desktop's Command-period)
    // press it wherever the keyboard is in the window, unless the focused control uses the key
    // itself (an open pop-up list).
    void setKeyEquivalent(const std::string& key);
    Ref<NSString> keyEquivalent();
    const char* className() const override { return "NSButton"; }

private:
    std::string fKeyEquivalent;  // main thread
};

class NSImageView : public NSControl {
public:
    void setImage(NSImage* image);
    Ref<NSImage> image();
    const char* className() const override { return "NSImageView"; }

private:
    std::mutex fMutex;
    Ref<NSImage> fImage;
};

class NSProgressIndicator : public NSControl {
public:
    double doubleValue() override;
    void setDoubleValue(double value) override;
    void setMinValue(double value);
    void setMaxValue(double value);
    void setUsesThreadedAnimation(BOOL) {}
    void setDisplayedWhenStopped(BOOL shown);
    const char* className() const override { return "NSProgressIndicator"; }
};

// ---- menus -------------------------------------------------------------------------------

class NSMenuItem : public NSObject {
public:
    Ref<NSString> title();
    NSInteger state();
    void setState(NSInteger state);
    BOOL isEnabled();
    void setEnabled(BOOL enabled);
    SEL action() const { return fAction; }
    void setAction(SEL action) { fAction = action; }
    NSObject* target() const { return fTarget; }
    void setTarget(NSObject* target) { fTarget = target; }
    NSInteger tag() const { return fTag; }
    void setTag(NSInteger tag) { fTag = tag; }
    QAction* qaction() const;
    void attachAction(QAction* action);
    // The user chose the item: its action, on the main thread.
    void choose();
    const char* className() const override { return "NSMenuItem"; }

private:
    QPointer<QAction> fQAction;
    SEL fAction = nullptr;
    NSObject* fTarget = nullptr;
    NSInteger fTag = 0;
    friend class NSMenu;
    NSMenu* fMenu = nullptr;
};

class NSMenu : public NSObject {
public:
    NSInteger numberOfItems();
    Ref<NSMenuItem> itemAtIndex(NSInteger index);
    // With it on (the default) items ask validateMenuItem: before they show; off, they keep what
    // setEnabled: gave them.
    void setAutoenablesItems(BOOL on) { fAutoenables = on; }
    BOOL autoenablesItems() const { return fAutoenables; }
    // Asks each item's target (or the responder chain) whether it is enabled.
    void update();
    QMenu* qmenu() const;
    void attachMenu(QMenu* menu);
    void addItem(NSMenuItem* item);
    const char* className() const override { return "NSMenu"; }

private:
    QPointer<QMenu> fQMenu;
    std::vector<Ref<NSMenuItem>> fItems;
    bool fAutoenables = true;
};

// ---- windows -----------------------------------------------------------------------------

inline constexpr NSInteger NSWindowAbove = 1;

class NSWindow : public NSObject {
public:
    // A window of the platform's window layer with an empty content view.
    NSWindow* initWithContentRect(NSRect content);
    void setLevel(CGWindowLevel level);
    CGWindowLevel level();
    void setFrame(NSRect frame, BOOL display);
    void setFrameOrigin(NSPoint origin);
    NSRect frame();
    void center();
    void setTitle(const std::string& title);
    Ref<NSString> title();
    void orderFront(NSObject* sender);
    void makeKeyAndOrderFront(NSObject* sender);
    void orderBack(NSObject* sender);
    void orderOut(NSObject* sender);
    // The child stands in front of this window while both show, whatever is raised or made
    // active (the window manager keeps an owned window in front of its owner, a full-screen one
    // too). A child on the screen is shown anew for the window manager to read its owner.
    void addChildWindow(NSWindow* child, NSInteger ordered);
    BOOL isVisible();
    void displayIfNeeded();
    Ref<NSView> contentView();
    void setDelegate(NSObject* delegate) { fDelegate = delegate; }
    NSObject* delegate() const { return fDelegate; }
    // The close box: enabled or not (a disabled one ignores the window manager's close).
    void setCloseButtonEnabled(BOOL enabled);
    BOOL isCloseButtonEnabled();
    // standardWindowButton:NSWindowCloseButton (NSControls.h): the close box as a button.
    Ref<NSButton> standardWindowButton(int which);
    // The close box's sequence: windowShouldClose:, then windowWillClose: and orderOut:.
    void performClose(NSObject* sender);
    WindowRef windowRef() const { return fWindow; }
    void dealloc() override;
    const char* className() const override { return "NSWindow"; }

private:
    static OSStatus CloseHandler(EventHandlerCallRef, EventRef, void* data);
    WindowRef fWindow = nullptr;
    Ref<NSView> fContent;
    Ref<NSButton> fCloseBox;
    NSObject* fDelegate = nullptr;  // delegates are not retained
    bool fCloseEnabled = true;
};

class NSPanel : public NSWindow {
public:
    const char* className() const override { return "NSPanel"; }
};

class NSWindowController : public NSObject {
public:
    NSWindowController* initWithWindowNibName(const std::string& nibName);
    // Loads the nib on first use (windowWillLoad, the nib with this object as its owner,
    // windowDidLoad).
    Ref<NSWindow> window();
    void showWindow(NSObject* sender);
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}
    void setWindow(NSWindow* window) { fWindowObject = Ref<NSWindow>(window); }
    const char* className() const override { return "NSWindowController"; }

private:
    std::string fNibName;
    Ref<NSWindow> fWindowObject;
    bool fLoaded = false;
    std::vector<Ref<NSObject>> fNibObjects;
};

class NSScreen : public NSObject {
public:
    static Ref<NSScreen> mainScreen();
    NSRect frame();
    NSRect visibleFrame();
    const char* className() const override { return "NSScreen"; }
};

// ---- status bar ----------------------------------------------------------------------------

class NSStatusItem : public NSObject {
public:
    void setImage(NSImage* image);
    Ref<NSImage> image();
    void setHighlightMode(BOOL on);
    BOOL highlightMode();
    // nil: clicks do nothing.
    void setMenu(NSMenu* menu);
    Ref<NSMenu> menu();
    // Whether a real status area shows the item (no tray: the state is only kept).
    bool shown() const;
    void dealloc() override;
    const char* className() const override { return "NSStatusItem"; }

private:
    friend class NSStatusBar;
    std::mutex fMutex;
    Ref<NSImage> fImage;
    Ref<NSMenu> fMenu;
    bool fHighlight = false;
    QPointer<QSystemTrayIcon> fTray;
};

class NSStatusBar : public NSObject {
public:
    static Ref<NSStatusBar> systemStatusBar();
    Ref<NSStatusItem> statusItemWithLength(double length);
    const char* className() const override { return "NSStatusBar"; }
};

// ---- the application ---------------------------------------------------------------------

class NSApplication : public NSObject {
public:
    static Ref<NSApplication> sharedApplication();
    void setDelegate(NSObject* delegate) { fDelegate = delegate; }
    NSObject* delegate() const { return fDelegate; }
    // Aborts the modal sessions of worker threads, tells the delegate, then ends the process
    // (tests replace the end).
    void terminate(NSObject* sender);
    Ref<NSWindow> modalWindow();
    // Runs a modal session on the calling thread (a worker blocks while the session runs on the
    // main thread) until stopModal, stopModalWithCode: or abortModal from any thread.
    NSInteger runModalForWindow(NSWindow* window);
    void stopModal();
    void stopModalWithCode(NSInteger code);
    void abortModal();
    void detachDrawingThread(SEL selector, NSObject* target, NSObject* argument);
    Ref<NSWindow> keyWindow();
    // Sends an action: to the target, or with a nil target along the key window, its delegate,
    // the application and the application's delegate. NO when nobody took it.
    BOOL sendAction(SEL action, NSObject* target, NSObject* sender);
    // Runs the application loop until terminate:.
    void run();
    // Tests: what terminate: does last instead of ending the process.
    static void SetTerminateHookForTesting(std::function<void()> hook);
    const char* className() const override { return "NSApplication"; }

private:
    NSObject* fDelegate = nullptr;
};

// `NSApp->terminate(self)`: the shared application, made on first use.
struct NSAppHandle {
    NSApplication* operator->() const { return NSApplication::sharedApplication().get(); }
};
inline constexpr NSAppHandle NSApp{};

// Creates the application, loads the main nib (NSMainNibFile of Info.plist), launches, runs.
int NSApplicationMain(int argc, char** argv);

// Modal alerts (part of the window layer's alert window); nil buttons: "OK" for the default.
NSInteger NSRunAlertPanel(const std::string& title, const std::string& message, const char* defaultButton,
                          const char* alternateButton, const char* otherButton);
NSInteger NSRunCriticalAlertPanel(const std::string& title, const std::string& message, const char* defaultButton,
                                  const char* alternateButton, const char* otherButton);

// The controls beyond fields and buttons.
#include "appkit/NSControls.h"  // IWYU pragma: export

// Drawing (colours, fonts, transforms, fills, tracking events).
#include "appkit/NSDrawing.h"

// Printing and the document class.
#include "appkit/NSPrint.h"

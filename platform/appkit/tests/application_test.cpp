// Nibs, windows, menus and modal sessions of the AppKit layer, offscreen, driven through the
// real widgets.
#include "appkit/AppKit.h"
#include "appkit/Nib.h"
#include "appkit/tests/support/Sessions.h"
#include "testing/support/TurnUntil.h"
#include "testing/support/WorkersPanel.h"
#include "toolbox/Clock.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> gAwake;

class GalleryController : public NSObject,
                          public NSWindowDelegate,
                          public NSMenuValidation,
                          public NSApplicationDelegate {
public:
    void awakeFromNib() override { gAwake.push_back(oPanel ? "controller" : "second"); }
    void okPressed(NSObject* sender) {
        ++okPresses;
        lastSenderTag = static_cast<NSControl*>(sender)->tag();
        NSApp->stopModalWithCode(100);
    }
    void toggle(NSObject*) { ++toggles; }
    void timerFired(NSObject*) { NSApp->stopModalWithCode(7); }
    BOOL windowShouldClose(NSObject*) override {
        ++asked;
        return shouldClose;
    }
    void windowWillClose(NSNotification*) override {
        ++willClose;
        // As the wizard's panels do: closing a panel answers 100.
        NSApp->stopModalWithCode(100);
    }
    BOOL validateMenuItem(NSMenuItem*) override { return enableToggle; }
    void applicationWillTerminate(NSNotification*) override {
        ++terminations;
        if (auto during = std::exchange(duringShutdown, nullptr))
            during();
        if (shutdownLock)
            shutdownLock->lock();  // the shutdown takes a lock a worker may hold
        if (shutdownLock)
            shutdownLock->unlock();
    }
    const char* className() const override { return "GalleryController"; }

    Ref<NSPanel> oPanel;
    Ref<NSTextField> oField;
    Ref<NSTextField> oCaption;
    Ref<NSTextField> oMissing;  // never connected
    int okPresses = 0, toggles = 0, asked = 0, willClose = 0, terminations = 0;
    NSInteger lastSenderTag = 0;
    BOOL shouldClose = YES;
    BOOL enableToggle = YES;
    Ref<NSLock> shutdownLock;
    std::function<void()> duringShutdown;  // run once by the next shutdown
};
const RegisterClass<GalleryController> kGallery = RegisterClass<GalleryController>("GalleryController")
                                                      .outlet("oPanel", &GalleryController::oPanel)
                                                      .outlet("oField", &GalleryController::oField)
                                                      .outlet("oCaption", &GalleryController::oCaption)
                                                      .outlet("oMissing", &GalleryController::oMissing)
                                                      .action("okPressed:", &GalleryController::okPressed)
                                                      .action("toggle:", &GalleryController::toggle)
                                                      .action("timerFired:", &GalleryController::timerFired);
// A class whose maker fails (Broken.ui names one).
const vardo::ak::ClassInfo& kMakesNothing =
    vardo::ak::DeclareClass("MakesNothing", "NSObject", [] { return static_cast<NSObject*>(nullptr); });

using vardo::ak::test::ActWhenSessionRuns;
using vardo::test::JoinWhenDone;
using vardo::test::TurnUntil;
using vardo::ak::test::WaitForWorkersSession;

class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        gAwake.clear();
        vardo::ak::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/fixtures");
        ASSERT_TRUE(vardo::ak::LoadNib("Gallery", nullptr, &fNib));
        vardo::ak::ShowVisibleWindows(fNib);
        c = ref_cast<GalleryController>(fNib.find("controller"));
        ASSERT_TRUE(c);
        NSApplication::SetTerminateHookForTesting([this] { ++fEnded; });
    }
    void TearDown() override {
        NSApplication::SetTerminateHookForTesting(nullptr);
        NSApp->setDelegate(nullptr);
        for (auto& [name, o] : fNib.objects)
            if (auto w = ref_cast<NSWindow>(o))
                w->orderOut(nullptr);
        c = nullptr;
        fNib = {};
        vardo::ak::SetNibFolder("");
        QApplication::processEvents();
    }
    template <class T>
    Ref<T> Get(const char* name) {
        return ref_cast<T>(fNib.find(name));
    }
    vardo::ak::NibContents fNib;
    Ref<GalleryController> c;
    int fEnded = 0;
};

TEST_F(Gallery, TheNibIsWiredAndAwakenedInOrder) {
    EXPECT_EQ(gAwake, (std::vector<std::string>{"controller", "second"}));
    EXPECT_EQ(c->oPanel.get(), Get<NSPanel>("panel").get());
    EXPECT_EQ(c->oField.get(), Get<NSTextField>("field").get());
    EXPECT_EQ(Get<NSWindow>("panel")->delegate(), c.get());
    EXPECT_EQ(NSApp->delegate(), c.get());
    EXPECT_TRUE(Get<NSWindow>("mainWindow")->isVisible()) << "visible at launch";
    EXPECT_FALSE(Get<NSWindow>("panel")->isVisible());
    // Texts show as they are, never as markup.
    EXPECT_EQ(c->oCaption->stringValue()->UTF8String(), "<b>EOS 5D</b>");
    c->oCaption->setStringValue("<i>PowerShot</i>");
    auto* label = qobject_cast<QLabel*>(c->oCaption->widget());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), "<i>PowerShot</i>");
}

TEST_F(Gallery, MissingNamesAreReportedByName) {
    vardo::ak::NibContents broken;
    EXPECT_FALSE(vardo::ak::LoadNib("Broken", nullptr, &broken));
    auto has = [&](const std::string& e) {
        return std::find(broken.errors.begin(), broken.errors.end(), e) != broken.errors.end();
    };
    EXPECT_TRUE(has("unknown class NoSuchClass"));
    EXPECT_TRUE(has("class MakesNothing made no object"));
    EXPECT_TRUE(has("GalleryController has no outlet oNothing"));
    EXPECT_TRUE(has("no object named nowhere"));
    EXPECT_TRUE(has("GalleryController has no action nothing:"));
    EXPECT_TRUE(broken.find("controller")) << "what could be built is built";
    vardo::ak::NibContents none;
    EXPECT_FALSE(vardo::ak::LoadNib("NoSuchNib", nullptr, &none));
    EXPECT_EQ(none.errors, (std::vector<std::string>{"no nib named NoSuchNib"}));
    ref_cast<NSWindow>(broken.find("window"))->orderOut(nullptr);
}

// An outlet the nib leaves unconnected is nil: every call on it does nothing and answers 0.
TEST_F(Gallery, NilOutletsAreInert) {
    struct Row {
        const char* call;
        std::function<bool()> inert;
    };
    Ref<NSTextField> nil = c->oMissing;
    const std::vector<Row> rows = {
        {"setStringValue / stringValue", [&] { nil->setStringValue("x"); return !nil->stringValue(); }},
        {"setEnabled / isEnabled", [&] { nil->setEnabled(YES); return nil->isEnabled() == NO; }},
        {"tag", [&] { nil->setTag(3); return nil->tag() == 0; }},
        {"frame", [&] { return nil->frame() == NSRect{}; }},
        {"selectText", [&] { nil->selectText(nullptr); return true; }},
        {"window", [&] { return !nil->window(); }},
        {"a nil window", [&] { Ref<NSWindow> w; w->orderFront(nullptr); w->setTitle("t"); return w->isVisible() == NO; }},
        {"a nil menu", [&] { Ref<NSMenu> m; return m->numberOfItems() == 0 && !m->itemAtIndex(0); }},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(row.inert()) << row.call;
}

TEST_F(Gallery, ButtonsSendTheirActionWithTheirSender) {
    Ref<NSButton> ok = Get<NSButton>("okButton");
    QTest::mouseClick(ok->widget(), Qt::LeftButton);
    EXPECT_EQ(c->okPresses, 1);
    EXPECT_EQ(c->lastSenderTag, 4);
}

// Each row ends a main-thread modal session on the panel in its own way.
TEST_F(Gallery, ModalSessionsEndWithTheirCode) {
    vardo::ManualClock clock;
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    struct Row {
        const char* how;
        std::function<void()> end;
        NSInteger code;
    };
    std::thread other;
    const std::vector<Row> rows = {
        {"stopModal", [] { NSApp->stopModal(); }, NSRunStoppedResponse},
        {"stopModalWithCode", [] { NSApp->stopModalWithCode(101); }, 101},
        {"abortModal", [] { NSApp->abortModal(); }, NSRunAbortedResponse},
        {"the OK button", [&] { QTest::mouseClick(Get<NSButton>("okButton")->widget(), Qt::LeftButton); }, 100},
        {"another thread", [&] { other = std::thread([] { NSApp->stopModalWithCode(55); }); }, 55},
        {"the window manager's close",
         [&] {
             if (auto* w = static_cast<QWidget*>(vardo::hit::WindowQWidget(panel->windowRef())))
                 w->close();
         },
         100},
        {"a modal-panel timer",
         [&] {
             Ref<NSTimer> t = NSTimer::timerWithTimeInterval(0.5, c.get(), sel_registerName("timerFired:"), nullptr, NO);
             NSRunLoop::currentRunLoop()->addTimer(t.get(), NSModalPanelRunLoopMode());
             clock.Advance(std::chrono::milliseconds(600));
         },
         7},
    };
    for (const Row& row : rows) {
        bool inside = false;
        QTimer::singleShot(0, qApp, [&] {
            inside = NSApp->modalWindow().get() == panel.get();
            row.end();
        });
        NSInteger code = NSApp->runModalForWindow(panel.get());
        if (other.joinable())
            other.join();
        EXPECT_TRUE(inside) << row.how;
        EXPECT_EQ(code, row.code) << row.how;
        EXPECT_FALSE(NSApp->modalWindow()) << row.how;
        panel->orderOut(nullptr);
    }
    // Ending with no session does nothing.
    NSApp->stopModal();
    NSApp->abortModal();
}

// An alert stands in front of the window it speaks for (the main window, or the modal panel
// while it runs, also on the panel's second run) as its transient, takes the keyboard (back
// from that window when it is clicked), and answers Return: the keys reach it through the windowing system's path.
TEST_F(Gallery, AnAlertStandsInFrontOfTheWindowItSpeaksForAndTakesTheKeys) {
    Ref<NSWindow> main = Get<NSWindow>("mainWindow");
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    auto qwindow = [](NSWindow* w) {
        auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(w->windowRef()));
        return widget ? widget->windowHandle() : nullptr;
    };
    // Inside the alert's own loop: what it stands over, whether it has the keyboard, then Return.
    auto alertAnswersReturn = [&](NSWindow* over, const std::string& how) {
        QTimer::singleShot(0, qApp, [&, over, how] {
            QWidget* alert = nullptr;
            ASSERT_TRUE(TurnUntil([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->accessibleName() == QLatin1String("Wrong address"))
                        alert = w;
                return alert != nullptr;
            }, std::chrono::seconds(10))) << how;
            ASSERT_TRUE(alert->windowHandle()) << how;
            EXPECT_EQ(alert->windowHandle()->transientParent(), qwindow(over)) << how;
            EXPECT_TRUE(TurnUntil([&] { return QGuiApplication::focusWindow() == alert->windowHandle(); },
                                  std::chrono::seconds(10)))
                << how;
            // A click on the window behind gives it the keyboard for a moment: the alert takes
            // it back.
            qwindow(over)->requestActivate();
            TurnUntil([&] { return QGuiApplication::focusWindow() == qwindow(over); }, std::chrono::seconds(2));
            EXPECT_TRUE(TurnUntil([&] { return QGuiApplication::focusWindow() == alert->windowHandle(); },
                                  std::chrono::seconds(10)))
                << how << ": the keyboard stayed with the window behind the alert";
            QPushButton* ok = nullptr;
            for (QPushButton* b : alert->findChildren<QPushButton*>())
                if (b->isDefault())
                    ok = b;
            ASSERT_TRUE(ok) << how;
            bool pressed = false;
            QObject::connect(ok, &QPushButton::clicked, [&pressed] { pressed = true; });
            QTest::keyClick(alert->windowHandle(), Qt::Key_Return);
            if (!pressed) {
                ADD_FAILURE() << how << ": Return did not reach the alert";
                ok->click();
            }
        });
        return NSRunAlertPanel("Wrong address", "", nullptr, nullptr, nullptr);
    };
    main->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(alertAnswersReturn(main.get(), "over the main window"), NSAlertDefaultReturn);
    for (const char* run : {"over the panel's first run", "over the panel's second run"}) {
        NSInteger answer = -5;
        QTimer::singleShot(0, qApp, [&, run] {
            answer = alertAnswersReturn(panel.get(), run);
            NSApp->stopModalWithCode(1);
        });
        EXPECT_EQ(NSApp->runModalForWindow(panel.get()), 1) << run;
        EXPECT_EQ(answer, NSAlertDefaultReturn) << run;
        panel->orderOut(nullptr);
    }
}

// The nib's default button (key equivalent Return) is pressed by Return or Enter from the
// window's text field; disabled, it is not, and nothing else is.
TEST_F(Gallery, ReturnPressesTheDefaultButton) {
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    Ref<NSButton> ok = Get<NSButton>("okButton");
    EXPECT_EQ(ok->keyEquivalent()->UTF8String(), "\r");
    QWidget* field = Get<NSTextField>("field")->widget();
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool enabled;
        NSInteger code;  // 100: OK was pressed
    };
    const Row rows[] = {
        {Qt::Key_Return, Qt::NoModifier, true, 100},
        {Qt::Key_Enter, Qt::KeypadModifier, true, 100},
        {Qt::Key_Return, Qt::NoModifier, false, 9},
        {Qt::Key_Return, Qt::ControlModifier, true, 9},
    };
    for (const Row& row : rows) {
        ok->setEnabled(row.enabled ? YES : NO);
        QTimer::singleShot(0, qApp, [&] {
            field->setFocus();
            QTest::keyClick(field, row.key, row.modifiers);
            if (NSApp->modalWindow())
                NSApp->stopModalWithCode(9);
        });
        EXPECT_EQ(NSApp->runModalForWindow(panel.get()), row.code) << row.key << " " << row.enabled;
        panel->orderOut(nullptr);
    }
    ok->setEnabled(YES);
}

// A worker's session runs on the main thread while the worker waits; the main thread or a third
// thread ends it.
TEST_F(Gallery, AWorkersSessionIsEndedFromTheMainOrAThirdThread) {
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    for (bool fromThird : {false, true}) {
        std::atomic<NSInteger> code{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            code = NSApp->runModalForWindow(panel.get());
            done = true;
        });
        // The session's loop runs on this thread; what ends it runs inside that loop.
        bool shownWhileWaiting = false;
        QTimer poll;
        ActWhenSessionRuns(poll, panel.get(), [&] {
            shownWhileWaiting = !done;
            if (fromThird)
                std::thread([] { NSApp->abortModal(); }).join();
            else
                NSApp->stopModalWithCode(9);
        });
        JoinWhenDone(worker, [&] { return done.load(); }, [] { NSApp->abortModal(); });
        EXPECT_TRUE(shownWhileWaiting);
        EXPECT_EQ(code, fromThird ? NSRunAbortedResponse : 9);
        panel->orderOut(nullptr);
        QApplication::processEvents();
    }
}

// An end that comes after the worker's session began but before its loop ran on the main thread
// (the hand-off not served yet) ends it: the loop never runs and the panel is never shown.
TEST_F(Gallery, AWorkersSessionEndedBeforeItsLoopRanNeverShowsItsWindow) {
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    const unsigned posts = vardo::ak::MainQueueGeneration();
    std::atomic<NSInteger> code{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        code = NSApp->runModalForWindow(panel.get());
        done = true;
    });
    EXPECT_TRUE(WaitForWorkersSession(panel.get(), posts));
    NSApp->stopModalWithCode(12);
    JoinWhenDone(worker, [&] { return done.load(); }, [] { NSApp->abortModal(); });
    EXPECT_EQ(code, 12);
    // The hand-off is served now; a loop that ran all the same would show the panel, and the poll
    // would then end it.
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!panel->isVisible())
            return;
        shown = true;
        QuitAppModalLoopForWindow(panel->windowRef());
    });
    poll.start(1);
    EXPECT_TRUE(TurnUntil([] { return !vardo::ak::MainQueuePending(); }));
    QApplication::processEvents();
    poll.stop();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(NSApp->modalWindow());
}

// A session whose window has no window to show (never made) cannot run its loop: it ends
// aborted at once, on the main thread and for a worker, which is not left waiting.
TEST_F(Gallery, ASessionWhoseWindowWasNeverMadeEndsAborted) {
    auto unmade = Ref<NSPanel>::adopt(new NSPanel);
    ASSERT_FALSE(unmade->windowRef());
    EXPECT_EQ(NSApp->runModalForWindow(unmade.get()), NSRunAbortedResponse) << "on the main thread";
    std::atomic<NSInteger> code{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        code = NSApp->runModalForWindow(unmade.get());
        done = true;
    });
    JoinWhenDone(worker, [&] { return done.load(); }, [] { NSApp->abortModal(); });
    EXPECT_EQ(code, NSRunAbortedResponse) << "for a worker";
    EXPECT_FALSE(NSApp->modalWindow());
}

// The shutdown hazard: a transfer thread holds a lock and sits in a modal alert; quitting aborts
// the alert before the delegate's shutdown takes that lock, so the quit completes.
TEST_F(Gallery, QuittingWhileAWorkerHoldsALockInAModalSessionCompletes) {
    Ref<NSPanel> panel = Get<NSPanel>("panel");
    c->shutdownLock = New<NSLock>();
    std::atomic<NSInteger> code{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        c->shutdownLock->lock();
        code = NSApp->runModalForWindow(panel.get());
        c->shutdownLock->unlock();
        done = true;
    });
    // The quit comes from inside the session's loop, which nests in this thread's wait below.
    QTimer poll;
    ActWhenSessionRuns(poll, panel.get(), [] { NSApp->terminate(nullptr); });
    JoinWhenDone(worker, [&] { return done.load(); }, [] { NSApp->abortModal(); });
    EXPECT_EQ(code, NSRunAbortedResponse);
    EXPECT_EQ(c->terminations, 1);
    EXPECT_EQ(fEnded, 1);
}

// A worker's alert comes up and is answered while the main thread waits for that worker: in
// Qt's loop, and in a lock the worker holds (the lock's wait keeps Qt's loop still, so the alert
// runs inside it); the worker then goes on and the wait ends.
TEST_F(Gallery, AWorkersAlertIsAnsweredWhileTheMainThreadWaitsForIt) {
    struct Row {
        const char* wait;
        vardo::test::AskedWait waitFor;
    };
    const Row rows[] = {
        {"Qt's loop",
         [](const std::function<void()>& ask) {
             std::atomic<bool> done{false};
             std::thread worker([&] {
                 ask();
                 done = true;
             });
             JoinWhenDone(worker, [&] { return done.load(); });
         }},
        {"a lock the worker holds",
         [](const std::function<void()>& ask) {
             Ref<NSLock> lock = New<NSLock>();
             std::promise<void> holds;
             std::thread worker([&] {
                 lock->lock();
                 holds.set_value();
                 ask();
                 lock->unlock();
             });
             holds.get_future().wait();
             lock->lock();
             lock->unlock();
             worker.join();
         }},
    };
    for (const Row& row : rows) {
        const vardo::test::WorkersPanel panel = vardo::test::AskWorkersPanelWhileMainWaits(row.waitFor);
        EXPECT_FALSE(panel.rescued) << row.wait << ": the alert waited for a loop the wait never turned";
        EXPECT_TRUE(panel.shown) << row.wait;
        EXPECT_EQ(panel.answer, NSAlertDefaultReturn) << row.wait;
    }
}

TEST_F(Gallery, TheCloseBoxAsksTheDelegateAndOrderOutIsNoClose) {
    Ref<NSWindow> main = Get<NSWindow>("mainWindow");
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(main->windowRef()));
    ASSERT_TRUE(widget);
    c->shouldClose = NO;
    widget->close();
    EXPECT_EQ(c->asked, 1);
    EXPECT_EQ(c->willClose, 0);
    EXPECT_TRUE(main->isVisible());
    main->setCloseButtonEnabled(NO);
    EXPECT_EQ(main->isCloseButtonEnabled(), NO);
    widget->close();
    EXPECT_EQ(c->asked, 1) << "a disabled close box asks nothing";
    main->setCloseButtonEnabled(YES);
    c->shouldClose = YES;
    widget->close();
    EXPECT_EQ(c->willClose, 1);
    EXPECT_FALSE(main->isVisible());
    main->orderFront(nullptr);
    main->orderOut(nullptr);
    EXPECT_EQ(c->willClose, 1) << "orderOut is no close";
}

TEST_F(Gallery, MenusAskValidationUnlessTheyKeepTheirOwnStates) {
    Ref<NSMenu> app = Get<NSMenu>("appMenu"), fixed = Get<NSMenu>("fixedMenu");
    c->enableToggle = NO;
    app->update();
    EXPECT_EQ(app->itemAtIndex(0)->isEnabled(), NO);
    EXPECT_EQ(app->itemAtIndex(1)->isEnabled(), YES) << "the application answers terminate:";
    c->enableToggle = YES;
    app->update();
    EXPECT_EQ(app->itemAtIndex(0)->isEnabled(), YES);
    fixed->itemAtIndex(0)->setEnabled(NO);
    c->enableToggle = YES;
    fixed->update();
    EXPECT_EQ(fixed->itemAtIndex(0)->isEnabled(), NO) << "no automatic enabling";
    app->itemAtIndex(0)->qaction()->trigger();
    EXPECT_EQ(c->toggles, 1);
    app->itemAtIndex(1)->qaction()->trigger();
    EXPECT_EQ(c->terminations, 1);
    EXPECT_EQ(fEnded, 1);
}

// A quit that comes while the shutdown runs (served by a loop the shutdown turns) does not end
// the program before the shutdown has said its last words.
TEST_F(Gallery, AQuitArrivingDuringTheShutdownLetsTheShutdownFinish) {
    bool finished = false;
    c->duringShutdown = [&] {
        NSApp->terminate(nullptr);
        finished = true;
    };
    NSApp->terminate(nullptr);
    EXPECT_TRUE(finished);
    EXPECT_EQ(c->terminations, 1);
    EXPECT_EQ(fEnded, 1);
}

} // namespace

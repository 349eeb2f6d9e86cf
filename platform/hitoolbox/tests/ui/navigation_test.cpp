// Navigation sheets on a folder tree made here, answered through the interaction hook (and once
// through the real file dialog), offscreen.
#include "appleevents/LaunchServices.h"
#include "files/Aliases.h"
#include "files/FileBridge.h"
#include "files/Files.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Navigation.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The caller owns the returned string and has to CFRelease it, as MakeWindow does with the button
// title and the save test with the proposed name.
CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// A ref that yields no path comes back as an empty string, so a failed conversion shows up as a
// wrong path in a comparison and doesn't stop the callback.
std::string PathOf(const FSRef& ref) {
    char path[PATH_MAX];
    if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
        return {};
    return path;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What the owner's callbacks saw.
struct Owner {
    std::vector<std::string> offered;  // paths handed to the filter, in order
    std::vector<DescType> offeredTypes;
    std::vector<NavFilterModes> modes;
    std::string throwOn;  // an entry whose filtering throws
    bool throwInUserAction = false;
    bool throwInTerminate = false;
    std::vector<NavEventCallbackMessage> messages;
    NavUserAction action = kNavUserActionNone;
    // Starts at 1, which is neither noErr nor userCanceledErr, so a dialog whose reply was never
    // fetched fails the status checks.
    OSStatus replyStatus = 1;
    Boolean validRecord = false;
    std::vector<std::string> selection;
    QString saveName;
    bool sheetGoneAtUserAction = false;
    WindowRef parent = nullptr;
    // Points at the local event loop in Run and is set only while that loop is about to run or
    // running; Events quits it on terminate.
    QEventLoop* loop = nullptr;
};

// A filter of the programs' form: only the browser list, containers always, alias files
// followed, then files named .mov (any case) or by a volume's root when asked for volumes.
Boolean MovieFilter(AEDesc* item, void*, void* userData, NavFilterModes mode) {
    auto* o = static_cast<Owner*>(userData);
    FSRef ref{};
    AEGetDescData(item, &ref, sizeof ref);
    // Recorded before anything can throw or return, so the lists show each entry offered, the
    // refused ones included.
    o->offered.push_back(PathOf(ref));
    o->offeredTypes.push_back(item->descriptorType);
    o->modes.push_back(mode);
    if (!o->throwOn.empty() && fs::path(o->offered.back()).filename() == o->throwOn) {
        // One entry throws a plain int and the others a std::exception, so a handler that catches
        // only std::exception would not pass the test.
        if (o->throwOn == "song.wav")
            throw 7;
        throw std::runtime_error("cannot judge this one");
    }
    if (mode != kNavFilteringBrowserList)
        return false;
    Boolean folder = false, aliased = false;
    // Resolves the ref in place, so the container flag and the extension below belong to the
    // target. That is how link-to-Clips passes: the link's own name has no .mov, but the folder
    // behind it is a container.
    if (FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI) != noErr)
        return false;
    LSItemInfoRecord info{};
    LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info);
    // The info record hands over a copied extension string that has to be released here; the
    // extension test below works from the path instead.
    if (info.extension)
        CFRelease(info.extension);
    if (info.flags & kLSItemInfoIsContainer)
        return true;
    std::string ext = fs::path(PathOf(ref)).extension().string();
    // Folding the case lets b.MOV pass as .mov. The cast to unsigned char is needed because
    // tolower is undefined for negative char values other than EOF.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mov";
}

// Judges a volume by the last part of its root path, not by its display name: the volume shown as
// "Camera card" is dropped because its root ends in "Camera".
Boolean VolumeFilter(AEDesc* item, void*, void* userData, NavFilterModes mode) {
    auto* o = static_cast<Owner*>(userData);
    FSRef ref{};
    AEGetDescData(item, &ref, sizeof ref);
    o->offered.push_back(PathOf(ref));
    o->offeredTypes.push_back(item->descriptorType);
    o->modes.push_back(mode);
    return fs::path(o->offered.back()).filename() != "Camera";
}

// Shared event callback of the dialogs. On the user action it copies the outcome into the Owner;
// on terminate it disposes the dialog and ends the loop in Run. The optional throws come last in
// each branch, so the records, the disposal and the quit have happened by then.
void Events(NavEventCallbackMessage message, NavCBRecPtr params, void* userData) {
    auto* o = static_cast<Owner*>(userData);
    o->messages.push_back(message);
    if (message == kNavCBUserAction) {
        o->action = NavDialogGetUserAction(params->context);
        EXPECT_EQ(params->userAction, o->action);
        WindowRef host = nullptr;
        // Gone means both hidden and detached from its parent. It is sampled inside the callback
        // because the programs may start work or open windows there, and Run checks the result
        // afterwards.
        o->sheetGoneAtUserAction = !IsWindowVisible(NavDialogGetWindow(params->context)) &&
                                   GetSheetWindowParent(NavDialogGetWindow(params->context), &host) != noErr;
        NavReplyRecord reply;
        // The status is kept and not acted on, since the fields are read after a cancel too.
        // NavDialogGetReply therefore has to fill the record even when it returns userCanceledErr.
        o->replyStatus = NavDialogGetReply(params->context, &reply);
        o->validRecord = reply.validRecord;
        long n = 0;
        AECountItems(&reply.selection, &n);
        // Apple event lists count from 1, so the loop runs from 1 to n inclusive. The order of the
        // selection is kept, and the tests compare it unsorted.
        for (long i = 1; i <= n; ++i) {
            FSRef ref{};
            AEKeyword key;
            DescType type;
            Size size = 0;
            if (AEGetNthPtr(&reply.selection, i, typeFSRef, &key, &type, &ref, sizeof ref, &size) == noErr)
                o->selection.push_back(PathOf(ref));
        }
        if (reply.saveFileName) {
            char name[256] = {};
            CFStringGetCString(reply.saveFileName, name, sizeof name, kCFStringEncodingUTF8);
            o->saveName = QString::fromUtf8(name);
        }
        // Disposed before the throw below, so a failing user action does not leak the reply.
        NavDisposeReply(&reply);
        if (o->throwInUserAction)
            throw std::runtime_error("the export failed");
    }
    if (message == kNavCBTerminate) {
        // The callback ends the dialog's life. A test that went through Run must not dispose or
        // use the dialog afterwards.
        NavDialogDispose(params->context);
        if (o->loop)
            o->loop->quit();
        if (o->throwInTerminate)
            throw 1;
    }
}

// Counts each command that arrives, whatever its ID, and returns noErr to mark it handled. The
// counter is reached by address, so it must outlive the window the handler is installed on.
OSStatus CountCommand(EventHandlerCallRef, EventRef, void* data) {
    ++*static_cast<int*>(data);
    return noErr;
}

// Fixture with a small folder tree as the home folder, a parent window with a counting button, and
// one Owner that the callbacks fill. A test sets the interaction hook, creates a dialog with
// &fOwner as user data, calls Run, then reads fOwner. Tests that loop over cases assign a new
// Owner first, since Run expects no earlier messages.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        // The sheets open in the home folder: here, the tree.
        fHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(fTemp.path()));
        const std::string r = fTemp.path();
        fs::create_directories(r + "/Clips");
        // The names cover the filter's branches: both cases of the extension, two files to refuse,
        // one file a level down, and a hidden file with a matching extension, which can therefore
        // only be missing because it is hidden.
        for (const char* name : {"a.mov", "b.MOV", "notes.txt", "song.wav", "Clips/deep.mov", ".hidden.mov"})
            std::ofstream(r + "/" + name) << "x";
        // Symbolic links play the part of alias files: one to a file that passes and one to a
        // folder.
        fs::create_symlink(r + "/a.mov", r + "/link-to-a.mov");
        fs::create_symlink(r + "/Clips", r + "/link-to-Clips");
        fParent = MakeWindow(100, 100, &fParentCommands);
        fOwner.parent = fParent;
    }
    void TearDown() override {
        // The hooks capture locals of the test by reference, so none may stay installed once the
        // test body has returned.
        vardo::hit::SetInteractionHook(nullptr);
        vardo::hit::SetMountedVolumesForTesting(nullptr);
        DisposeWindow(fParent);
        // Events left over from closing the window run here, while HOME still names the tree.
        QApplication::processEvents();
        qputenv("HOME", fHome);
    }
    // A document window with one push button whose command is counted.
    WindowRef MakeWindow(SInt16 top, SInt16 left, int* commands) {
        // A Rect is top, left, bottom, right. For the parent this gives 100, 100, 600, 800: 500
        // high and 700 wide.
        Rect bounds{top, left, static_cast<SInt16>(top + 500), static_cast<SInt16>(left + 700)};
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &w), noErr);
        // In window coordinates: 24 high and 90 wide, ending 16 above the bottom edge and 10 short
        // of the right edge.
        Rect box{460, 600, 484, 690};
        CFStringRef title = S("Play");
        ControlRef button = nullptr;
        CreatePushButtonControl(w, &box, title, &button);
        CFRelease(title);
        // The command ID is what turns a click into a kEventCommandProcess event, which the
        // handler installed on the window then counts.
        SetControlCommandID(button, 'Tick');
        const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetWindowEventTarget(w), CountCommand, 1, &cmd, commands, nullptr);
        ShowWindow(w);
        fButtons[w] = button;
        return w;
    }
    // Sends the click straight to the button's widget. It reports nothing itself; whether the
    // window took the click shows only in its command counter. The window must still be open, as
    // fButtons keeps entries of disposed windows.
    void Click(WindowRef w) {
        QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(fButtons[w])), Qt::LeftButton);
    }
    // Fills the defaults first and then makes the sheet window-modal on fParent. The save test
    // adds a name to the copy it gets, and the blocking test changes the modality of another.
    NavDialogCreationOptions Options(NavDialogOptionFlags flags) {
        NavDialogCreationOptions o;
        EXPECT_EQ(NavGetDefaultDialogCreationOptions(&o), noErr);
        o.optionFlags = flags;
        o.modality = kWindowModalityWindowModal;
        o.parentWindow = fParent;
        return o;
    }
    // Runs the sheet: NavDialogRun returns at once, the sheet is up on the parent, then the
    // loop runs until the dialog has terminated.
    void Run(NavDialogRef dialog) {
        // An ASSERT leaves only this function, not the test that called it. The caller goes on to
        // its own checks, which then fail as well.
        ASSERT_EQ(NavDialogRun(dialog), noErr);
        // The answer must not arrive from within NavDialogRun: the callback may only be called
        // once control is back in the event loop.
        EXPECT_TRUE(fOwner.messages.empty());
        WindowRef sheet = NavDialogGetWindow(dialog);
        WindowClass wc = 0;
        GetWindowClass(sheet, &wc);
        EXPECT_EQ(wc, kSheetWindowClass);
        WindowRef host = nullptr;
        EXPECT_EQ(GetSheetWindowParent(sheet, &host), noErr);
        EXPECT_EQ(host, fParent);
        EXPECT_TRUE(IsWindowVisible(sheet));
        // In front while up, so the programs' front-window checks refuse documents meanwhile.
        EXPECT_EQ(FrontNonFloatingWindow(), sheet);
        EXPECT_EQ(NavDialogRun(dialog), paramErr);  // once only
        QEventLoop loop;
        fOwner.loop = &loop;
        // Gives up after 20 seconds, so a dialog that never terminates fails the message check
        // below instead of hanging the run.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        fOwner.loop = nullptr;
        // Exactly one user action followed by one terminate, also after a cancel and after a
        // callback that throws.
        EXPECT_EQ(fOwner.messages, (std::vector<NavEventCallbackMessage>{kNavCBUserAction, kNavCBTerminate}));
        EXPECT_TRUE(fOwner.sheetGoneAtUserAction);
    }
    std::string P(const std::string& leaf) const { return fTemp.path() + "/" + leaf; }
    // Cuts the tree's path and the slash after it from each offered path, so a root of 10
    // characters drops 11 and leaves "Clips/deep.mov". The result is sorted because the order of a
    // folder listing is not part of the check.
    std::vector<std::string> Offered() const {
        std::vector<std::string> leaves;
        for (const auto& p : fOwner.offered)
            leaves.push_back(p.substr(fTemp.path().size() + 1));
        std::sort(leaves.begin(), leaves.end());
        return leaves;
    }
    // Sorts by character code, capitals first, which is why the expected lists have "Clips" before
    // "a.mov" and "link-to-Clips" before "link-to-a.mov".
    static QStringList Sorted(QStringList l) {
        l.sort();
        return l;
    }

    vardo::test::TempFolder fTemp{"vardo-nav"};
    Owner fOwner;
    WindowRef fParent = nullptr;
    int fParentCommands = 0;
    QByteArray fHome;
    std::map<WindowRef, ControlRef> fButtons;
};

TEST_F(Navigation, GetFileListsWhatTheFilterPassesAndOpensTheChoiceInOrder) {
    struct Case {
        NavDialogOptionFlags flags;
        std::vector<std::string> chosen;
        std::vector<std::string> expected;  // a link chosen is handed over resolved
    };
    const Case cases[] = {
        {kNavDefaultNavDlogOptions & ~kNavAllowMultipleFiles, {"b.MOV", "a.mov"}, {"b.MOV"}},
        {kNavAllowMultipleFiles, {"b.MOV", "Clips/deep.mov", "link-to-a.mov"}, {"b.MOV", "Clips/deep.mov", "a.mov"}},
    };
    for (const Case& c : cases) {
        fOwner = Owner{};
        QStringList top, inner;
        bool multiple = false;
        // The hook stands in for the person. Its return value decides what follows: 1 confirms
        // with what was put in chosen, 0 cancels, and -1 leaves the question to the real dialog.
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            EXPECT_EQ(r.kind, vardo::hit::InteractionRequest::Navigation);
            EXPECT_EQ(r.window, fParent);
            EXPECT_EQ(r.navigation->kind, vardo::hit::NavigationQuestion::GetFile);
            multiple = r.navigation->multiple;
            // Calling list is what runs the filter. The root gives seven entries and Clips one,
            // which make up the eight offers checked below.
            top = r.navigation->list(Q(fTemp.path()));
            inner = r.navigation->list(Q(P("Clips")));
            for (const auto& leaf : c.chosen)
                r.navigation->chosen << Q(P(leaf));
            return SInt32(1);
        });
        const NavDialogCreationOptions o = Options(c.flags);
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, MovieFilter, &fOwner, &dialog), noErr);
        Run(dialog);
        EXPECT_EQ(multiple, (c.flags & kNavAllowMultipleFiles) != 0);
        // Folders and links stay; other files go; the hidden file is not an entry at all.
        EXPECT_EQ(Sorted(top), (QStringList{"Clips", "a.mov", "b.MOV", "link-to-Clips", "link-to-a.mov"}));
        EXPECT_EQ(inner, QStringList{"deep.mov"});
        // Every entry reached the filter once per listing, as 'fsrf' in the browser list.
        EXPECT_EQ(Offered(), (std::vector<std::string>{"Clips", "Clips/deep.mov", "a.mov", "b.MOV", "link-to-Clips",
                                                       "link-to-a.mov", "notes.txt", "song.wav"}));
        for (DescType t : fOwner.offeredTypes)
            EXPECT_EQ(t, typeFSRef);
        for (NavFilterModes m : fOwner.modes)
            EXPECT_EQ(m, kNavFilteringBrowserList);
        EXPECT_EQ(fOwner.action, kNavUserActionOpen);
        EXPECT_EQ(fOwner.replyStatus, noErr);
        EXPECT_TRUE(fOwner.validRecord);
        std::vector<std::string> expected;
        for (const auto& leaf : c.expected)
            expected.push_back(P(leaf));
        // Compared unsorted. With one file allowed, b.MOV and a.mov chosen leaves b.MOV, the first
        // chosen and not the first by name; with several allowed, the order of choosing stays.
        EXPECT_EQ(fOwner.selection, expected);
    }
}

// The cases check that the typed name comes back unchanged, although the proposal ends in .avi and
// the preserve-extension flag is set: "notes" gains no extension and "two.dots.mp4" keeps its own.
TEST_F(Navigation, SaveAsGivesTheFolderAndTheNameAsTyped) {
    struct Case {
        const char* typed;      // nullptr: the proposal kept
        const char* folder;     // nullptr: the folder shown
        const char* expectedName;
        const char* expectedFolder;
    };
    const Case cases[] = {
        {"Holiday.MOV", "Clips", "Holiday.MOV", "Clips"},
        {"notes", nullptr, "notes", ""},
        {nullptr, nullptr, "untitled.avi", ""},
        {"two.dots.mp4", "Clips", "two.dots.mp4", "Clips"},
    };
    for (const Case& c : cases) {
        fOwner = Owner{};
        QString proposed;
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            EXPECT_EQ(r.navigation->kind, vardo::hit::NavigationQuestion::PutFile);
            // Read before the name is overwritten, since the same field carries the proposal in
            // and the typed name out.
            proposed = r.navigation->saveName;
            r.navigation->list(Q(fTemp.path()));
            if (c.typed)
                r.navigation->saveName = QString::fromUtf8(c.typed);
            if (c.folder)
                r.navigation->chosen << Q(P(c.folder));
            return SInt32(1);
        });
        NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions | kNavPreserveSaveFileExtension);
        o.saveFileName = S("untitled.avi");
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreatePutFileDialog(&o, 'VfW ', 'TVOD', Events, &fOwner, &dialog), noErr);
        CFRelease(o.saveFileName);  // the dialog keeps its own
        Run(dialog);
        EXPECT_EQ(proposed, QStringLiteral("untitled.avi"));
        EXPECT_EQ(fOwner.action, kNavUserActionSaveAs);
        EXPECT_EQ(fOwner.replyStatus, noErr);
        // An empty expected folder stands for the tree's root. That is the home folder in this
        // fixture, so it is the folder shown when the hook chooses none.
        const std::string folder = *c.expectedFolder ? P(c.expectedFolder) : fTemp.path();
        // For a save the selection holds the folder, not the file; the name travels separately in
        // saveFileName.
        EXPECT_EQ(fOwner.selection, std::vector<std::string>{folder});
        EXPECT_EQ(fOwner.saveName, QString::fromUtf8(c.expectedName));
        EXPECT_FALSE(fs::exists(folder + "/" + c.expectedName));  // the sheet writes nothing
    }
}

TEST_F(Navigation, CancelFromTheHookAndFromTheRealDialog) {
    for (bool real : {false, true}) {
        fOwner = Owner{};
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest&) { return SInt32(real ? -1 : 0); });
        const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, MovieFilter, &fOwner, &dialog), noErr);
        if (real) {
            // The file dialog exists as a child of the sheet's widget as soon as the dialog is
            // created, so it can be looked up before Run.
            auto* host = static_cast<QWidget*>(vardo::hit::WindowQWidget(NavDialogGetWindow(dialog)));
            auto* files = host->findChild<QFileDialog*>();
            ASSERT_NE(files, nullptr);
            EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
            // The zero timer fires only when events are processed, so the reject comes from Run's
            // loop with the sheet already up. Passing files as context drops the call if the
            // dialog is destroyed first.
            QTimer::singleShot(0, files, [files] { files->reject(); });
        }
        Run(dialog);
        EXPECT_EQ(fOwner.action, kNavUserActionCancel);
        EXPECT_EQ(fOwner.replyStatus, userCanceledErr);
        EXPECT_FALSE(fOwner.validRecord);
        EXPECT_TRUE(fOwner.selection.empty());
    }
}

TEST_F(Navigation, ChooseFolderThroughTheHookAndTheRealDialog) {
    for (bool real : {false, true}) {
        fOwner = Owner{};
        QStringList listed;
        NavDialogRef dialog = nullptr;
        // The hook is set before the dialog exists. It captures the variable by reference, so by
        // the time the sheet runs it sees the created dialog.
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            EXPECT_EQ(r.navigation->kind, vardo::hit::NavigationQuestion::ChooseFolder);
            listed = r.navigation->list(Q(fTemp.path()));
            if (!real) {
                r.navigation->chosen << Q(P("Clips"));
                return SInt32(1);
            }
            // The tree's folder is shown: the person picks "Clips" in the dialog and confirms.
            auto* host = static_cast<QWidget*>(vardo::hit::WindowQWidget(NavDialogGetWindow(dialog)));
            auto* files = host->findChild<QFileDialog*>();
            // EXPECT and not ASSERT, because the hook returns a value and ASSERT needs a function
            // returning void; the timer lambda below can use ASSERT.
            EXPECT_NE(files, nullptr);
            QTimer::singleShot(0, files, [files] {
                // fileNameEdit is the object name of the name field inside Qt's own file dialog,
                // so this lookup works only with the non-native dialog.
                auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                QTest::keyClicks(name, QStringLiteral("Clips"));
                QTest::keyClick(name, Qt::Key_Return);
            });
            return SInt32(-1);
        });
        const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
        ASSERT_EQ(NavCreateChooseFolderDialog(&o, Events, nullptr, &fOwner, &dialog), noErr);
        Run(dialog);
        // Without a filter the folder sheet lists folders only.
        EXPECT_EQ(Sorted(listed), (QStringList{"Clips", "link-to-Clips"}));
        EXPECT_EQ(fOwner.action, kNavUserActionChoose);
        EXPECT_EQ(fOwner.selection, std::vector<std::string>{P("Clips")});
    }
}

TEST_F(Navigation, ChooseVolumeOffersEachVolumeToTheFilter) {
    // Plain folders serve as volume roots; the substitute list below gives them their names.
    for (const char* leaf : {"Work", "Camera", "Backup"})
        fs::create_directories(P(std::string("volumes/") + leaf));
    vardo::hit::SetMountedVolumesForTesting([this] {
        return std::vector<vardo::hit::MountedVolume>{{"Work disk", P("volumes/Work")},
                                                      {"Camera card", P("volumes/Camera")},
                                                      {"Backup disk", P("volumes/Backup")}};
    });
    for (bool real : {false, true}) {
        fOwner = Owner{};
        QStringList listed;
        NavDialogRef dialog = nullptr;
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            EXPECT_EQ(r.navigation->kind, vardo::hit::NavigationQuestion::ChooseVolume);
            // The question about volumes takes no folder, so the path is empty and the answer is
            // the list of roots the filter kept.
            listed = r.navigation->list(QString());
            if (!real) {
                r.navigation->chosen << Q(P("volumes/Backup"));
                return SInt32(1);
            }
            // The person picks the second volume listed and clicks Choose.
            auto* host = static_cast<QWidget*>(vardo::hit::WindowQWidget(NavDialogGetWindow(dialog)));
            auto* list = host->findChild<QListWidget*>();
            EXPECT_NE(list, nullptr);
            QTimer::singleShot(0, list, [list] {
                // Three volumes less the refused Camera leave two rows, so row 1 is Backup. The
                // rows show volume names, whereas list returns root paths.
                ASSERT_EQ(list->count(), 2);
                EXPECT_EQ(list->item(0)->text(), QStringLiteral("Work disk"));
                list->setCurrentRow(1);
                for (auto* b : list->parentWidget()->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("Choose"))
                        QTest::mouseClick(b, Qt::LeftButton);
            });
            return SInt32(-1);
        });
        const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
        ASSERT_EQ(NavCreateChooseVolumeDialog(&o, Events, VolumeFilter, &fOwner, &dialog), noErr);
        Run(dialog);
        // Exactly three offers in list order, also in the pass with the real dialog: showing the
        // rows must not put the volumes through the filter a second time.
        EXPECT_EQ(fOwner.offered, (std::vector<std::string>{P("volumes/Work"), P("volumes/Camera"), P("volumes/Backup")}));
        for (DescType t : fOwner.offeredTypes)
            EXPECT_EQ(t, typeFSRef);
        EXPECT_EQ(listed, (QStringList{Q(P("volumes/Work")), Q(P("volumes/Backup"))}));
        EXPECT_EQ(fOwner.action, kNavUserActionChoose);
        EXPECT_EQ(fOwner.selection, std::vector<std::string>{P("volumes/Backup")});
    }
    // Without a substitute the system's mounted volumes are listed, the root file system among them.
    vardo::hit::SetMountedVolumesForTesting(nullptr);
    const auto mounted = vardo::hit::MountedVolumes();
    EXPECT_TRUE(std::any_of(mounted.begin(), mounted.end(), [](const auto& v) { return v.root == "/"; }));
}

TEST_F(Navigation, OnlyTheParentIsBlockedWhileTheSheetIsUp) {
    int otherCommands = 0;
    WindowRef other = MakeWindow(80, 560, &otherCommands);
    // Starting at -1 tells a hook that never ran from a click that was blocked, which gives 0.
    int parentDuring = -1, otherDuring = -1;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest&) {
        // Both clicks happen while the sheet is up. The other window shares no sheet with the
        // parent, so its button must still work.
        Click(fParent);
        Click(other);
        parentDuring = fParentCommands;
        otherDuring = otherCommands;
        return SInt32(0);
    });
    const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, nullptr, &fOwner, &dialog), noErr);
    Run(dialog);
    EXPECT_EQ(parentDuring, 0);
    EXPECT_EQ(otherDuring, 1);
    Click(fParent);  // the sheet has gone: the parent takes input again
    // One, not two: the click made during the sheet was dropped, not held back and delivered
    // later.
    EXPECT_EQ(fParentCommands, 1);
    DisposeWindow(other);

    // A parent without a sheet of its own is needed; a second sheet is refused at run time.
    NavDialogRef first = nullptr, second = nullptr;
    ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, nullptr, &fOwner, &first), noErr);
    ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, nullptr, &fOwner, &second), noErr);
    // Returning -1 leaves the first sheet open, so the second one meets a parent that is already
    // taken. Creating both dialogs succeeds; only running the second is refused.
    vardo::hit::SetInteractionHook([](const vardo::hit::InteractionRequest&) { return SInt32(-1); });
    EXPECT_EQ(NavDialogRun(first), noErr);
    EXPECT_EQ(NavDialogRun(second), paramErr);
    NavDialogDispose(second);
    NavDialogDispose(first);  // disposing a running sheet takes it away without a word
    QApplication::processEvents();
    Click(fParent);
    // The count rises from 1 to 2, which shows that disposing the running sheet released the
    // parent.
    EXPECT_EQ(fParentCommands, 2);
    NavDialogCreationOptions appModal = o;
    // The parent has no sheet at this point, so the refusal can only come from the modality.
    appModal.modality = kWindowModalityAppModal;
    ASSERT_EQ(NavCreateGetFileDialog(&appModal, nullptr, Events, nullptr, nullptr, &fOwner, &first), noErr);
    EXPECT_EQ(NavDialogRun(first), paramErr);
    // A dialog that never ran sends no terminate, so the test disposes it itself.
    NavDialogDispose(first);
}

TEST_F(Navigation, ThrowingCallbacksStayInsideTheLayer) {
    // Three different situations: notes.txt would be refused anyway, song.wav throws an int, and
    // a.mov is an entry that would otherwise be listed.
    for (const char* throwOn : {"notes.txt", "song.wav", "a.mov"}) {
        fOwner = Owner{};
        fOwner.throwOn = throwOn;
        fOwner.throwInUserAction = true;
        fOwner.throwInTerminate = true;
        QStringList listed;
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            listed = r.navigation->list(Q(fTemp.path()));
            r.navigation->chosen << Q(P("b.MOV"));
            return SInt32(1);
        });
        const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, MovieFilter, &fOwner, &dialog), noErr);
        Run(dialog);
        // The entry that made the filter throw is not listed; the others are as ever.
        QStringList expected{"Clips", "a.mov", "b.MOV", "link-to-Clips", "link-to-a.mov"};
        // Changes the list only for a.mov; the other two names are not in it, so there the throw
        // must leave the listing as it was.
        expected.removeAll(QString::fromUtf8(throwOn));
        EXPECT_EQ(Sorted(listed), expected) << throwOn;
        // A user action that threw still ends in terminate.
        EXPECT_EQ(fOwner.selection, std::vector<std::string>{P("b.MOV")});
    }
    // After three rounds of throwing callbacks no sheet may still block the parent, so a single
    // click gives a count of one.
    Click(fParent);
    EXPECT_EQ(fParentCommands, 1);
}

} // namespace

namespace {

// The movie editor's volume chooser keeps fixed volumes: its filter asks FSGetVolParms of the
// volume holding each root folder offered.
Boolean FixedVolumeFilter(AEDesc* item, void*, void* userData, NavFilterModes) {
    auto* o = static_cast<Owner*>(userData);
    FSRef ref{};
    AEGetDescData(item, &ref, sizeof ref);
    o->offered.push_back(PathOf(ref));
    FSCatalogInfo info{};
    // A volume that cannot be looked up, here or in the call below, is left out of the list.
    if (FSGetCatalogInfo(&ref, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    GetVolParmsInfoBuffer parms{};
    UInt32 size = 0;
    if (FSGetVolParms(info.volume, sizeof parms, &parms, &size) != noErr)
        return false;
    // bIsEjectable is a bit number, not a mask, hence the shift. The volume is kept when the bit
    // is clear.
    return !(parms.vMExtendedAttributes & (1 << bIsEjectable));
}

} // namespace

TEST_F(Navigation, FixedAndEjectableVolumesSeenAlikeByTheListAndFSGetVolParms) {
    fs::create_directories(P("volumes/Disk/Movies"));
    fs::create_directories(P("volumes/Card/DCIM"));
    // Replaces the volume list in the files layer, not the one in the navigation layer. The checks
    // on MountedVolumes below thus show that both layers draw on the same source. Only Card has
    // the last flag set, matching the ejectable case below.
    vardo::files::SetVolumeSource([this] {
        return std::vector<vardo::files::VolumeEntry>{{P("volumes/Disk"), "Disk", "ext4", false, false},
                                                      {P("volumes/Card"), "Card", "vfat", false, true}};
    });
    const auto mounted = vardo::hit::MountedVolumes();
    ASSERT_EQ(mounted.size(), 2u);
    EXPECT_EQ(mounted[0].name, "Disk");
    EXPECT_EQ(mounted[1].root, P("volumes/Card"));

    struct Case {
        std::string root, below;
        bool ejectable;
    };
    const Case cases[] = {{P("volumes/Disk"), P("volumes/Disk/Movies"), false},
                          {P("volumes/Card"), P("volumes/Card/DCIM"), true}};
    std::vector<FSVolumeRefNum> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        FSRef root{}, below{};
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.root.c_str()), &root, nullptr), noErr);
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.below.c_str()), &below, nullptr), noErr);
        FSVolumeRefNum volume = 0;
        ASSERT_EQ(FSGetVRefNum(&root, &volume), noErr);
        FSCatalogInfo info{};
        // Asks about a folder inside the volume, so the lookup has to find the volume that holds
        // the path and not just match a root.
        ASSERT_EQ(FSGetCatalogInfo(&below, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr), noErr);
        EXPECT_EQ(info.volume, volume) << "an item below the root is on the root's volume";
        GetVolParmsInfoBuffer parms{};
        UInt32 size = 0;
        ASSERT_EQ(FSGetVolParms(volume, sizeof parms, &parms, &size), noErr);
        EXPECT_EQ((parms.vMExtendedAttributes & (1 << bIsEjectable)) != 0, c.ejectable);
        FSRef point{};
        // Goes back from the number to the root, so path to volume number to path must end where
        // it began.
        ASSERT_EQ(FSGetVolumeMountPoint(volume, &point), noErr);
        EXPECT_EQ(PathOf(point), c.root);
        seen.push_back(volume);
    }
    // The two roots lie in the same temporary tree on disk, so distinct numbers must come from the
    // substituted entries.
    EXPECT_NE(seen[0], seen[1]);

    // The chooser lists what its filter keeps: the fixed volume only.
    QStringList listed;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        listed = r.navigation->list(QString());
        r.navigation->chosen << Q(P("volumes/Disk"));
        return SInt32(1);
    });
    const NavDialogCreationOptions o = Options(kNavDefaultNavDlogOptions);
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreateChooseVolumeDialog(&o, Events, FixedVolumeFilter, &fOwner, &dialog), noErr);
    Run(dialog);
    // Both volumes reached the filter, so Card is missing from the list because the filter refused
    // it, not because it was never offered.
    EXPECT_EQ(fOwner.offered, (std::vector<std::string>{P("volumes/Disk"), P("volumes/Card")}));
    EXPECT_EQ(listed, (QStringList{Q(P("volumes/Disk"))}));
    EXPECT_EQ(fOwner.selection, std::vector<std::string>{P("volumes/Disk")});
}

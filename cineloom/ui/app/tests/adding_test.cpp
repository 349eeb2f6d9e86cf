// Files from outside: the open-documents event sorts them and the program's own add-items event
// adds them from the event loop, with one alert for every warning.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/StoryBoardAEHandler.h"

#include "cineloom/engine/model/MVModelProgress.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"
#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/TurnUntil.h"
#include "testing/support/Watchdog.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace apptest {
namespace {

class CineloomAdding : public CineloomWindowTest {
protected:
    void SetUp() override {
        CineloomWindowTest::SetUp();
        static const bool onBus = vardo::AEStartApplication(kCNLApplicationSignature, 0, nullptr) == noErr;
        ASSERT_TRUE(onBus);
    }

    std::string Still(const std::string& leaf) {
        const std::string path = fFolder.Path(leaf);
        EXPECT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240",
                                "-frames:v", "1", path})
                        .ok());
        return path;
    }
    std::string Sound(const std::string& leaf) {
        const std::string path = fFolder.Path(leaf);
        EXPECT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "sine=f=440:r=22050:d=2", "-c:a", "pcm_s16le", "-ac", "1", path})
                        .ok());
        return path;
    }
    std::string Text(const std::string& leaf, const std::string& content = "not a movie\n") {
        const std::string path = fFolder.Path(leaf);
        std::ofstream(path) << content;
        return path;
    }

    // Lets the self-sent add-items event arrive and be handled.
    void Deliver() {
        for (int i = 0; i < 20; ++i)
            Settle();
    }

    std::vector<std::string> Alerts() const {
        std::vector<std::string> texts;
        for (const auto& r : fAsked)
            if (r.kind == vardo::hit::InteractionRequest::Sheet || r.kind == vardo::hit::InteractionRequest::Alert)
                texts.push_back(r.message.toStdString() + " / " + r.informative.toStdString());
        return texts;
    }
};

TEST_F(CineloomAdding, AnOpenOfAClipAStillASoundARawAndATextAddsThreeAndWarnsOnceForTheRaw) {
    const auto clip = Clip("clip.mov", 1.0);
    const auto still = Still("still.jpg");
    const auto sound = Sound("sound.wav");
    const auto raw = Text("picture.QXM", "raw");
    const auto text = Text("notes.txt");
    ASSERT_EQ(OpenDocuments({clip, still, sound, raw, text}), noErr);
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0) << "nothing is added where the files are received";
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 2);
    EXPECT_EQ(W().GetModel().GetAudioCount(), 1);
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("The RAW file wasn't read."), std::string::npos) << alerts[0];
}

// The files left out are named in the warning: a text file and an empty file given as movies
// (the add dialog passes what the person chose).
TEST_F(CineloomAdding, TheWarningNamesTheFilesThatWereSkipped) {
    const auto clip = Clip("clip.mov", 1.0);
    const auto text = Text("notes.txt", "not a movie\n");
    const auto empty = Text("empty.mov", "");
    FSRef movies[] = {RefOf(text), RefOf(clip), RefOf(empty)};
    W().HandleAddItems(movies, 3, nullptr, 0, 0, 0, -2, -2);
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 1);
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].find("That format of file couldn't be read."), 0u) << alerts[0];
    EXPECT_NE(alerts[0].find("Files skipped: notes.txt, empty.mov"), std::string::npos) << alerts[0];
}

// A file from outside that is not there (gone, mistyped on the command line, a link to nothing)
// is left out and named with the reason by the whole path it was handed over by, as a folder or
// a device is; the files that are there are added. Handed over together, each kind is told by
// its own reason, none as a fault of the files' format.
TEST_F(CineloomAdding, AnOpenOfAMissingFileAddsTheOthersAndNamesIt) {
    const auto clip = Clip("clip.mov", 1.0);
    const std::string gone = fFolder.Path("gone.avi");
    const std::string dangling = fFolder.Path("link.avi");
    std::filesystem::create_symlink(fFolder.Path("nowhere.avi"), dangling);
    const std::string notFound = "Couldn't do this operation because a file isn't found. / Check that a file exists.";
    const std::string noFile = "Couldn't do this operation because an item isn't a regular file. / "
                               "Choose a file, not a folder, a pipe or a device.";
    const struct {
        std::vector<std::string> paths;
        short added;
        std::string alert;
    } cases[] = {
        {{clip, gone}, 1, notFound + "\nFiles skipped: " + gone},
        {{gone}, 0, notFound + "\nFiles skipped: " + gone},
        {{dangling, clip}, 1, noFile + "\nFiles skipped: " + dangling},
        {{gone, dangling, clip}, 1,
         notFound + "\nFiles skipped: " + gone +
             "\nCouldn't do this operation because an item isn't a regular file. "
             "Choose a file, not a folder, a pipe or a device.\nFiles skipped: " + dangling},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        fAsked.clear();
        const short before = W().GetModel().GetMovieCount();
        ASSERT_EQ(OpenDocuments(c.paths), noErr);
        Deliver();
        EXPECT_EQ(W().GetModel().GetMovieCount() - before, c.added);
        const auto alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << c.paths.size();
        EXPECT_EQ(alerts[0], c.alert);
    }
}

// Many long paths handed over that are no files: each named is named whole, in order, and those
// past what the alert can hold are counted, so that every one is told.
TEST_F(CineloomAdding, ManySkippedItemsAreNamedWholeOrCounted) {
    const std::string reason = "Couldn't do this operation because an item isn't a regular file. / "
                               "Choose a file, not a folder, a pipe or a device.\nFiles skipped: ";
    std::vector<std::string> folders;
    for (int i = 0; i < 12; ++i) {
        folders.push_back(fFolder.Path("folder " + std::to_string(i) + " of the holiday pictures taken at the "
                                       "seaside in the summer sorted by day and by camera and then again by "
                                       "the place where they were taken and by the person who took them"));
        ASSERT_TRUE(std::filesystem::create_directory(folders.back()));
    }
    ASSERT_EQ(OpenDocuments(folders), noErr);
    Deliver();
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    ASSERT_EQ(alerts[0].rfind(reason, 0), 0u) << alerts[0];
    std::string names = alerts[0].substr(reason.size());
    EXPECT_LE(names.size(), 1024u) << "a size a person can read";
    const size_t counted = names.rfind(" and ");
    ASSERT_NE(counted, std::string::npos) << "twelve long paths are more than an alert holds: " << names;
    ASSERT_EQ(names.substr(names.size() - 5), " more") << names;
    const size_t more = std::stoul(names.substr(counted + 5));
    names.resize(counted);
    std::vector<std::string> named;
    for (size_t from = 0;;) {
        const size_t comma = names.find(", ", from);
        named.push_back(names.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 2;
    }
    ASSERT_GE(named.size(), 1u);
    EXPECT_EQ(named.size() + more, folders.size()) << alerts[0];
    for (size_t i = 0; i < named.size() && i < folders.size(); ++i)
        EXPECT_EQ(named[i], folders[i]) << "named whole, in order";
}

// The add dialog names what it could not read too: a text file named as a movie.
TEST_F(CineloomAdding, TheAddDialogsWarningNamesTheFileThatWasSkipped) {
    const auto notMovie = Text("notes.avi", "not a movie\n");
    vardo::hit::SetInteractionHook([this, notMovie](const vardo::hit::InteractionRequest& r) {
        fAsked.push_back(r);
        if (r.kind != vardo::hit::InteractionRequest::Navigation || !r.navigation)
            return fAnswer;
        r.navigation->chosen = QStringList{QString::fromStdString(notMovie)};
        return SInt32(1);
    });
    ASSERT_EQ(Command(kCNLAddMovieCommand), noErr);
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0);
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "That format of file couldn't be read. / Some files were skipped at the reading.\n"
                         "Files skipped: notes.avi");
}

// What is no regular file (a device by its own name; a pipe, a device, a folder named as a
// movie; a folder as it is) is left out with the reason, and named by its whole path ("null" or
// "a folder.avi" alone would say nothing of what or where it is); the clip beside it is added.
TEST_F(CineloomAdding, AnOpenOfWhatIsNoRegularFileAddsTheOthersAndNamesIt) {
    const auto clip = Clip("clip.mov", 1.0);
    std::vector<std::string> paths = vardo::test::MakeNotFiles(fFolder.path(), ".avi");
    ASSERT_FALSE(paths.empty());
    paths.push_back(fFolder.Path("clips"));
    ASSERT_TRUE(std::filesystem::create_directory(paths.back()));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        fAsked.clear();
        const short before = W().GetModel().GetMovieCount();
        ASSERT_EQ(OpenDocuments({path, clip}), noErr);
        Deliver();
        EXPECT_EQ(W().GetModel().GetMovieCount() - before, 1);
        const auto alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], "Couldn't do this operation because an item isn't a regular file. / "
                             "Choose a file, not a folder, a pipe or a device.\nFiles skipped: " + path);
    }
}

// Several names typed into the add dialog's name field, each in quotes as desktop file dialogs
// take them, are all added.
TEST_F(CineloomAdding, SeveralQuotedNamesTypedIntoTheAddDialogAreAllAdded) {
    Still("a.jpg");
    Still("b.jpg");
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        fAsked.push_back(r);
        if (r.kind != vardo::hit::InteractionRequest::Navigation || !r.navigation)
            return fAnswer;
        r.navigation->list(QString::fromStdString(fFolder.path()));
        auto* files = static_cast<QWidget*>(vardo::hit::WindowQWidget(FrontNonFloatingWindow()))
                          ->findChild<QFileDialog*>();
        EXPECT_NE(files, nullptr);
        QTimer::singleShot(0, files, [files] {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            QTest::keyClicks(name, QStringLiteral("\"a.jpg\" \"b.jpg\""));
            QTest::keyClick(name, Qt::Key_Return);
        });
        return SInt32(-1);
    });
    ASSERT_EQ(Command(kCNLAddMovieCommand), noErr);
    EXPECT_TRUE(vardo::test::TurnUntil([&] { return W().GetModel().GetMovieCount() == 2; }))
        << W().GetModel().GetMovieCount();
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(CineloomAdding, OnlyRawFilesAddNothingAndWarn) {
    ASSERT_EQ(OpenDocuments({Text("a.QXM", "raw"), Text("b.QX2", "raw")}), noErr);
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_NE(Alerts()[0].find("The RAW file wasn't read."), std::string::npos);
}

TEST_F(CineloomAdding, AnOpenInStep4SwitchesToStep1BeforeAdding) {
    AddMovies({Clip("first.mov", 1.0)});
    ASSERT_EQ(Command('Stp4'), noErr);
    ASSERT_EQ(W().GetStep(), OSType('Stp4'));
    ASSERT_EQ(OpenDocuments({Clip("second.mov", 1.0)}), noErr);
    EXPECT_EQ(W().GetStep(), OSType('Stp1'));
    EXPECT_TRUE(IsControlVisible(Control(W().GetWindow(), 1700)));
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 2);
}

// Behind a dialog the files handed over wait: nothing is added while it stands, and once it is
// gone the files of each event are added, in the order the events came.
TEST_F(CineloomAdding, AnOpenWhileADialogIsInFrontAddsItsFilesOnceTheDialogIsGone) {
    const Rect r{100, 100, 200, 300};
    WindowRef dialog = nullptr;
    ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &r, &dialog), noErr);
    ShowWindow(dialog);
    Settle();
    EXPECT_EQ(OpenDocuments({Clip("first.mov", 1.0)}), noErr);
    EXPECT_EQ(OpenDocuments({Clip("second.mov", 2.0), Clip("third.mov", 1.0)}), noErr);
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0);
    EXPECT_EQ(W().GetHeldOpenDocumentsCount(), 2u);
    DisposeWindow(dialog);
    EXPECT_TRUE(vardo::test::TurnUntil([&] { return W().GetModel().GetMovieCount() == 3; }));
    EXPECT_EQ(W().GetHeldOpenDocumentsCount(), 0u);
    EXPECT_TRUE(Alerts().empty());
}

// The program's progress window, through which files are handed over while it shows, as
// another program may hand them over while an export runs: at each of its pumps the next
// hand-over, if any.
class HandingOverProgress : public ProgressPresenter {
public:
    explicit HandingOverProgress(ProgressPresenter* shown) : fShown(shown) {}

    WindowRef CreateProgressWindow(MVModelProgress* owner) override { return fShown->CreateProgressWindow(owner); }
    void DisposeProgressWindow(WindowRef window) override { fShown->DisposeProgressWindow(window); }
    void SetMessageText(WindowRef window, CFStringRef text) override { fShown->SetMessageText(window, text); }
    void DrawMessage(WindowRef window) override { fShown->DrawMessage(window); }
    void SetBar(WindowRef window, SInt32 minimum, SInt32 maximum, SInt32 value) override {
        fShown->SetBar(window, minimum, maximum, value);
    }
    void DrawBar(WindowRef window) override { fShown->DrawBar(window); }
    void ShowWindow(WindowRef window) override { fShown->ShowWindow(window); }
    void HideWindow(WindowRef window) override { fShown->HideWindow(window); }
    bool IsWindowActive(WindowRef window) override { return fShown->IsWindowActive(window); }
    void PumpEvents(bool inputOnly) override {
        fShown->PumpEvents(inputOnly);
        if (onPump)
            onPump();
        if (!handOvers.empty()) {
            const std::function<void()> next = handOvers.front();
            handOvers.pop_front();
            next();
        }
    }

    std::deque<std::function<void()>> handOvers;
    std::function<void()> onPump;

private:
    ProgressPresenter* fShown;
};

class CineloomAddingWhileExporting : public CineloomAdding {
protected:
    void SetUp() override {
        fShown = GetProgressPresenter();
        ASSERT_NE(fShown, nullptr);
        fProgress = std::make_unique<HandingOverProgress>(fShown);
        SetProgressPresenter(fProgress.get());
        CineloomAdding::SetUp();
    }
    void TearDown() override {
        CineloomAdding::TearDown();
        SetProgressPresenter(fShown);
    }

    ProgressPresenter* fShown = nullptr;
    std::unique_ptr<HandingOverProgress> fProgress;
};

// Files handed over while an export runs wait as they do behind a dialog: the storyboard being
// written stays as it is, and once the export is done the files of each event are added, once,
// in the order the events came.
TEST_F(CineloomAddingWhileExporting, FilesHandedOverDuringAnExportAreAddedOnceItIsDone) {
    AddMovies({Clip("story.mov", 1.0)});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 1);
    const auto first = Clip("first.mov", 2.0), second = Clip("second.mov", 3.0), third = Clip("third.mov", 1.5);
    std::vector<short> countsWhileExporting;
    fProgress->onPump = [&] { countsWhileExporting.push_back(W().GetModel().GetMovieCount()); };
    fProgress->handOvers = {[&] { EXPECT_EQ(OpenDocuments({first}), noErr); },
                            [&] { EXPECT_EQ(OpenDocuments({second, third}), noErr); }};
    const std::string out = fFolder.Path("out");
    std::filesystem::create_directories(out);
    FSRef folder = RefOf(out);
    try {
        W().Panes().Export(&folder, CFSTR("story.avi"), false);
    } catch (const FoundationException& e) {
        ADD_FAILURE() << "the export failed with " << e.GetCode();
    }
    ASSERT_TRUE(fProgress->handOvers.empty()) << "the export's progress window served events";
    EXPECT_EQ(countsWhileExporting, std::vector<short>(countsWhileExporting.size(), 1));
    EXPECT_TRUE(std::filesystem::exists(out + "/story.avi"));

    EXPECT_TRUE(vardo::test::TurnUntil([&] { return W().GetModel().GetMovieCount() == 4; }));
    Deliver();
    ASSERT_EQ(W().GetModel().GetMovieCount(), 4) << "each file once";
    EXPECT_EQ(W().GetHeldOpenDocumentsCount(), 0u);
    const double lengths[] = {1.0, 2.0, 3.0, 1.5};
    for (short n = 0; n < 4; ++n) {
        const MVModelPlayTime* time = W().GetModel().GetMovieTime(n);
        ASSERT_NE(time, nullptr);
        EXPECT_NEAR(time->GetPlayEndTime() - time->GetPlayStartTime(), lengths[n], 0.1) << "item " << n;
    }
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(CineloomAdding, DifferentWarningsOfMoviesAndSoundsGiveOne1011) {
    const auto clip = Clip("clip.mov", 1.0);
    const auto broken = Text("broken.wav", "RIFF....WAVEjunk");
    FSRef movies[] = {RefOf(clip)};
    FSRef sounds[] = {RefOf(broken)};
    W().HandleAddItems(movies, 1, sounds, 1, 1033, 0, -2, -2);
    Deliver();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 1);
    EXPECT_EQ(W().GetModel().GetAudioCount(), 0);
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Some files were skipped at the reading."), std::string::npos) << alerts[0];
}

TEST_F(CineloomAdding, AnEmptyAddWithoutWarningsChangesAndShowsNothing) {
    W().HandleAddItems(nullptr, 0, nullptr, 0, 0, 0, -2, -2);
    Deliver();
    EXPECT_TRUE(Alerts().empty());
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0);
}

TEST_F(CineloomAdding, DropsAreRefusedWhileTheAddIsHandled) {
    std::vector<bool> seen;
    // The storyboard's change notice is posted from inside the add: the drop permission then.
    struct Probe {
        MainWindow* window;
        std::vector<bool>* seen;
    } probe{&W(), &seen};
    gNotificationCenter.AddObserver(&probe, [](const void* owner, unsigned long code) {
        auto* p = static_cast<const Probe*>(owner);
        if (code & 1)
            p->seen->push_back(p->window->Panes().IsDropEnabled());
    });
    FSRef movies[] = {RefOf(Clip("clip.mov", 1.0))};
    W().HandleAddItems(movies, 1, nullptr, 0, 0, 0, -2, -2);
    Deliver();
    gNotificationCenter.RemoveObserver(&probe);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.front());
    EXPECT_TRUE(W().Panes().IsDropEnabled());
}

} // namespace
} // namespace apptest

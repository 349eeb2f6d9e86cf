// The programs' object filters in a real open sheet: what a folder tree made here lists, and an
// alias file chosen handed over as its movie.
#include "library/Foundation/FileIdentifier.h"
#include "files/Aliases.h"
#include "files/Resources.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Navigation.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The callback fills this while the test waits. The loop pointer must be set before events are
// processed, because the terminate message uses it to end the wait.
struct Answer {
    std::vector<NavEventCallbackMessage> messages;
    NavUserAction action = kNavUserActionNone;
    std::vector<std::string> chosen;
    QEventLoop* loop = nullptr;
};

// A reference that makes no path gives an empty string, which then shows up in the comparison of
// chosen files.
std::string PathOf(const FSRef& ref) {
    char path[PATH_MAX];
    return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) == noErr ? path : "";
}

// The user action arrives while the dialog still exists, so the action and the reply are copied
// out then. Terminate is the last message, and there the dialog is disposed and the waiting loop
// is released.
void Events(NavEventCallbackMessage message, NavCBRecPtr params, void* userData) {
    auto* a = static_cast<Answer*>(userData);
    a->messages.push_back(message);
    if (message == kNavCBUserAction) {
        a->action = NavDialogGetUserAction(params->context);
        NavReplyRecord reply;
        if (NavDialogGetReply(params->context, &reply) == noErr) {
            long n = 0;
            AECountItems(&reply.selection, &n);
            // Items of an Apple event list are counted from 1, so the loop includes n.
            for (long i = 1; i <= n; ++i) {
                FSRef ref{};
                AEKeyword key;
                DescType type;
                Size size;
                if (AEGetNthPtr(&reply.selection, i, typeFSRef, &key, &type, &ref, sizeof ref, &size) == noErr)
                    a->chosen.push_back(PathOf(ref));
            }
        }
        NavDisposeReply(&reply);
    } else if (message == kNavCBTerminate) {
        NavDialogDispose(params->context);
        a->loop->quit();
    }
}

class FileSheetFilter : public ::testing::Test {
protected:
    // The identifier is a global shared by the suite's tests, so it is set up once for them
    // together.
    static void SetUpTestSuite() { gFileIdentifier.Init(); }
    void SetUp() override {
        fHome = qgetenv("HOME");
        // The home folder is pointed at the temporary one for the length of a test, and TearDown
        // puts the saved value back.
        qputenv("HOME", QByteArray::fromStdString(fTemp.path()));
        Rect bounds{60, 60, 560, 760};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        ShowWindow(fWindow);
    }
    void TearDown() override {
        // The hook refers to local variables of the test body, which are gone by now, so it must
        // not be called again.
        vardo::hit::SetInteractionHook(nullptr);
        DisposeWindow(fWindow);
        QApplication::processEvents();
        qputenv("HOME", fHome);
    }
    // A reference can be made just for a file that exists, so the file is written and closed
    // before the path is converted.
    FSRef MakeFile(const std::string& name) {
        const std::string p = fTemp.path() + "/" + name;
        std::ofstream(p) << "x";
        FSRef ref{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr) << p;
        return ref;
    }
    // An alias file as the Finder makes it: the record as 'alis' 0 and the alias Finder flag.
    void MakeAliasFile(const std::string& name, const FSRef& target) {
        FSRef file = MakeFile(name);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(&file, &target, &alias), noErr);
        FSpCreateResFile(&spec, 0, 0, smSystemScript);
        // Opening a resource file makes it the current one, and AddResource writes to the current
        // one. The former file is remembered so that it can be made current again afterwards.
        SInt16 saved = CurResFile();
        SInt16 refNum = FSpOpenResFile(&spec, fsRdWrPerm);
        ASSERT_GT(refNum, 0);
        // From here the handle belongs to the resource file, so it isn't disposed separately;
        // closing the file writes it out and frees it.
        AddResource(reinterpret_cast<Handle>(alias), rAliasType, 0, nullptr);
        CloseResFile(refNum);
        UseResFile(saved);
        // The record starts zeroed, so the file ends up with the alias flag but no type or creator
        // code to be recognized by.
        FInfo info{};
        info.fdFlags = kIsAlias;
        ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
    }

    vardo::test::TempFolder fTemp{"vardo-filesheet"};
    QByteArray fHome;
    WindowRef fWindow = nullptr;
};

// The folder mixes names and contents that disagree. "b.Mp4" is listed despite its mixed case, and
// "clip alias" and "link" without an extension, because they lead to movies. "notes.mov" is left
// out although its name looks like a movie, because it leads to a text file.
TEST_F(FileSheetFilter, TheMovieFilterListsFoldersMoviesAndAliasesToMovies) {
    fs::create_directories(fTemp.path() + "/Clips");
    const FSRef movie = MakeFile("a.mov");
    MakeFile("b.Mp4");
    MakeFile("c.mpg");
    MakeFile("noext");
    MakeFile("raw.qx2");
    MakeFile("Clips/deep.3gp");
    const FSRef notes = MakeFile("notes.txt");
    MakeAliasFile("clip alias", movie);
    MakeAliasFile("notes.mov", notes);  // judged by what it points to
    fs::create_symlink(fTemp.path() + "/b.Mp4", fTemp.path() + "/link");
    fs::create_symlink(fTemp.path() + "/Clips", fTemp.path() + "/Clips link");

    QStringList top, inner;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        // Requests of another kind get -1, no answer, so the hook decides nothing but the file
        // dialog.
        if (r.kind != vardo::hit::InteractionRequest::Navigation)
            return SInt32(-1);
        // Both lists are read while the dialog is open, so they show what its filter lets through
        // in the top folder and one level down.
        top = r.navigation->list(QString::fromStdString(fTemp.path()));
        inner = r.navigation->list(QString::fromStdString(fTemp.path() + "/Clips"));
        // The alias is chosen by its own path; the check at the end expects the movie it points
        // to.
        r.navigation->chosen << QString::fromStdString(fTemp.path() + "/clip alias");
        return SInt32(1);
    });
    NavDialogCreationOptions o;
    NavGetDefaultDialogCreationOptions(&o);
    o.optionFlags &= ~kNavAllowMultipleFiles;
    // A window-modal dialog needs a parent window, and running it returns before it is answered,
    // so the test waits in a loop of its own.
    o.modality = kWindowModalityWindowModal;
    o.parentWindow = fWindow;
    Answer answer;
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreateGetFileDialog(&o, nullptr, Events, nullptr, gFileIdentifier.GetMovieFileNavObjectFilter(),
                                     &answer, &dialog),
              noErr);
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    QEventLoop loop;
    answer.loop = &loop;
    // If the terminate message never comes, the wait ends after 20 seconds and the checks fail,
    // instead of the test hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // The order of the listing isn't under test. Sorting goes by character code, which puts the
    // capitals of "Clips" before "a.mov".
    top.sort();
    EXPECT_EQ(top, (QStringList{"Clips", "Clips link", "a.mov", "b.Mp4", "clip alias", "link"}));
    EXPECT_EQ(inner, QStringList{"deep.3gp"});
    // The whole list is compared, so a repeated or additional message would fail as well.
    EXPECT_EQ(answer.messages, (std::vector<NavEventCallbackMessage>{kNavCBUserAction, kNavCBTerminate}));
    EXPECT_EQ(answer.action, kNavUserActionOpen);
    EXPECT_EQ(answer.chosen, std::vector<std::string>{fTemp.path() + "/a.mov"});
}

} // namespace

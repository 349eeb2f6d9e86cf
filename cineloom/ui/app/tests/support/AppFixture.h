// The main window made as start-up makes it from the built bundle: one settings folder per test
// process, alerts and sheets answered through the interaction hook and recorded.
#pragma once

#include "cineloom/ui/app/CineloomConstants.h"
#include "cineloom/ui/app/MainWindow.h"

#include "hitoolbox/Interaction.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/support/MainWindowFixture.h"
#include "testing/cineloom/ModelFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace apptest {

using namespace modeltest;

ControlRef Control(WindowRef window, SInt32 id);
using vardo::test::Content;
using vardo::test::Settle;
// Sends a command to the window as the tool bar and menus do, then settles; answers the
// dispatch status.
OSStatus SendCommand(WindowRef window, UInt32 id);
// The tool-bar item of the command in the panes of the four steps (only the showing pane's when
// visibleOnly); null when there is none.
ControlRef ToolBarItem(WindowRef window, UInt32 command, bool visibleOnly);
// Whether the window's tool-bar item of the command is enabled (a failure when it has none).
bool ToolBarItemEnabled(WindowRef window, UInt32 command);

class CineloomWindowTest : public vardo::test::MainWindowFixture<MainWindow> {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Sends a command to the window as the tool bar and menus do; answers the dispatch status.
    OSStatus Command(UInt32 id) { return SendCommand(fWindow->GetWindow(), id); }
    // Adds clips to the storyboard through the window's own add operation.
    void AddMovies(const std::vector<std::string>& paths);
    // A clip by ffmpeg (frames carry their number), 30 fps, mono 22.05 kHz sound.
    std::string Clip(const std::string& leaf, double seconds);
    // An 'odoc' of the files, handed to the program's handler as the event layer would: a path
    // that names no file as the path. The files are added once the event it sends itself comes.
    OSErr OpenDocuments(const std::vector<std::string>& paths);
    MainWindow& W() { return *fWindow; }
    bool Enabled(UInt32 command) { return ToolBarItemEnabled(fWindow->GetWindow(), command); }

    std::vector<vardo::hit::InteractionRequest> fAsked;
    SInt32 fAnswer = 2;  // Cancel unless a test says otherwise
    TempFolder fFolder;
};

} // namespace apptest

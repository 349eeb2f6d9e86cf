// The main window made as start-up makes it from the built bundle, for the window tests: one
// settings folder per test process, the interaction hook answering every question.
#pragma once

#include "stillpick/app/MainWindow.h"
#include "stillpick/app/StillpickConstants.h"

#include "hitoolbox/Interaction.h"
#include "testing/stillpick/StillpickFixtures.h"
#include "testing/support/MainWindowFixture.h"
#include "testing/stillpick/StillpickFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sptest {

struct Asked {
    std::vector<vardo::hit::InteractionRequest> requests;
    SInt32 answer = 2;  // Cancel unless a test says otherwise
};

ControlRef Control(WindowRef window, SInt32 id);
using vardo::test::Content;
using vardo::test::Settle;
// The text in UTF-8 ("" for null).
std::string Text(CFStringRef text);
// A command as a control's click sends it: to the control, then up through its embedders.
OSStatus SendCommandToControl(ControlRef control, UInt32 command);
// Sends the application a quit as the menu's Quit or the desktop's quit sends it; true when
// it went through to the standard quit (the one that ends the event loop), false when the
// program held it back.
bool QuitGoesThrough();
// A left click as the person makes it, on the left end of the control (where a radio button or
// check box has its mark), then the events it posts.
void Click(ControlRef control);
// Hands one item (a path, or a file reference) to the open-documents handler the window
// installed, with the refcon it is called with, as a sender does; answers its status.
OSErr HandOver(DescType type, const void* data, Size size);

class StillpickWindowTest : public vardo::test::MainWindowFixture<MainWindow> {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Sends a command to the window as the tool bar and menus do.
    void Command(UInt32 id);
    void SetMovie(const std::string& path);

    Asked fAsked;
    TempFolder fFolder;
};

} // namespace sptest

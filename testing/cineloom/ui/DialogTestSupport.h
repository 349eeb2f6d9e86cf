// What the dialog tests share: the movie editor's traits and bundle, a model with an
// initialised exporter over clips made by ffmpeg, a plain parent window, alerts answered and
// recorded, pixel probes, and test steps run one after another inside a modal loop.
#pragma once

#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/CineloomModel.h"
#include "testing/cineloom/ModelFixtures.h"

#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <deque>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace dialogtest {

using namespace modeltest;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c);

// The window's port pixel at window coordinates (x, y).
Rgb PixelAt(WindowRef window, int x, int y);
// Draws what the window has pending now.
void Settle(WindowRef window);

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A clip by ffmpeg: the test pattern with its running frame number, 30 frames a second,
    // mono 22.05 kHz sound; motion JPEG in QuickTime.
    std::string Clip(const std::string& leaf, double seconds, int width = 320, int height = 240);
    // Imports the file at the end of the storyboard (the model's own import).
    void AddToStoryBoard(const std::string& path);
    void SetWorkSize(long width, long height);

    // Runs the steps one after another from the loop that is running (a modal loop); each
    // step runs after the previous one has returned to the loop. When the last step has run
    // and the window's loop is still running, it is ended and the test fails.
    void QueueSteps(WindowRef window, std::vector<std::function<void()>> steps);
    void RunNextStep();

    // Alerts and sheets the layer was asked to show, answered with the default button.
    std::vector<vardo::hit::InteractionRequest> asked;
    // Their texts, for failure messages.
    std::string AskedTexts() const;

    Preferences prefs;
    TempFolder dir;
    CineloomModel model;
    MVModelCompExporter exporter{&model};
    WindowRef parent = nullptr;
    std::string work;

private:
    std::deque<std::function<void()>> fSteps;
    WindowRef fStepWindow = nullptr;
    std::unique_ptr<QTimer> fStepTimer;
    ProgramTraits fTraits;
    StandardAlertPresenter fPresenter;
    std::string fOldTmp;
    SInt32 fOldVersion = 0;
};

} // namespace dialogtest

// A storyboard with its exporter's folders: a work folder as the editor's temporary folder, an
// output folder, the exports' own temporary folders under the test's folder (where tests can
// look for leftovers), all removed at the end.
#pragma once

#include "testing/cineloom/ModelFixtures.h"

#include "library/Foundation/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace exportsupport {

class StoryboardExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Path("work");
        out = dir.Path("out");
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
        gTempDirectory.SetPrfTempDir(modeltest::RefOf(work));
        const char* tmp = std::getenv("TMPDIR");
        oldTmp = tmp ? tmp : "";
        setenv("TMPDIR", dir.path().c_str(), 1);
        prefs.model.fWorkFileWidth = 640;
        prefs.model.fWorkFileHeight = 480;
        model.Init();
    }
    void TearDown() override {
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
        model.Init();
        AfterStoryboardCleared();
        modeltest::RemoveEditorTempFolder();
    }
    // What a test registered for its exports goes here, once the storyboard holds nothing.
    virtual void AfterStoryboardCleared() {}

    // A clip on the storyboard with its play range and no transition.
    StoryBoardItem* Add(const std::string& clip, double start, double end) {
        FSRef ref = modeltest::RefOf(clip);
        model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
        StoryBoardItem* item = model.GetStoryBoardItem(short(model.GetMovieCount() - 1));
        item->GetPlayTime()->SetPlayStartTime(start);
        item->GetPlayTime()->SetPlayEndTime(end);
        item->GetTransition()->SetTransitionType(kMVMTransitionNone);
        return item;
    }

    modeltest::Preferences prefs;
    modeltest::TempFolder dir;
    std::string work, out, oldTmp;
    CineloomModel model;
};

} // namespace exportsupport

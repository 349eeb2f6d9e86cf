// The sound dialog's three variants on the bundle's nib over clips and sounds made by ffmpeg:
// mixed settings shown and spread by OK, the refusals, one audio-lane item's in and out points
// on the trimming bar, several keeping their own ranges, and the preview's volume following
// the slider.
#include "cineloom/ui/dialogs/tests/support/TrimTestSupport.h"

#include "cineloom/ui/dialogs/TrimAudioController.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/FoundationException.h"
#include "testing/support/PlayerStrip.h"

#include <QApplication>
#include <QSlider>
#include <QWidget>
#include <QTest>
#include <QWheelEvent>

#include <functional>

using namespace dialogtest;

namespace {

// Wraps the three show operations of one controller over the base's model. Show takes the
// operation as a function, so refusals and steps are handled the same way for the storyboard, the
// audio lane and both together.
class TrimAudio : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    ControlRef Control(SInt32 id) const { return CNLControl(Dialog(), id); }
    std::string Silent(const std::string& leaf, double seconds) {
        const std::string path = dir.Path(leaf);
        std::string log;
        // EXPECT and not ASSERT, since ASSERT can be used only in functions returning void. -an
        // leaves the file without a sound track.
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(
            {"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=" + std::to_string(seconds), "-c:v", "mjpeg", "-an"},
            path, &log))
            << log;
        return path;
    }
    void AddSound(double seconds) {
        // The counter starts at 0, so the first sound is s0.wav, the name the dialog is later
        // expected to show.
        const std::string path = dir.Path("s" + std::to_string(sounds++) + ".wav");
        std::string log;
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg(
            {"-f", "lavfi", "-i", "sine=f=440:r=22050:d=" + std::to_string(seconds), "-ac", "1", "-c:a", "pcm_s16le"},
            path, &log))
            << log;
        FSRef ref = RefOf(path);
        model.AddAudioLane(1, &ref, -1, nullptr, false);
    }
    // Runs a show operation with the steps; its code (0 when it showed).
    long Show(const std::function<void()>& show, std::vector<std::function<void()>> steps) {
        if (!steps.empty())
            QueueSteps(Dialog(), std::move(steps));
        try {
            show();
        } catch (const FoundationException& e) {
            // The code tells the refusals apart: 1003 for nothing to set or a bad range, 1008 for
            // items without sound.
            return e.GetCode();
        }
        return 0;
    }
    std::function<void()> Command(UInt32 id) {
        return [this, id] { SendCommandToWindow(Dialog(), id); };
    }
    SInt32 Value(SInt32 id) { return GetControl32BitValue(Control(id)); }
    MVModelAudio* Story(short n) { return model.GetStoryBoardItem(n)->GetAudio(); }
    MVModelAudio* Lane(short n) { return model.GetAudioLaneItem(n)->GetAudio(); }

    TrimAudioController controller{&model, &exporter};
    int sounds = 0;
};

// The volume of the movie's sound tracks (all alike here).
short SoundVolume(Movie movie) {
    // Toolbox tracks count from 1. The first sound track's volume is returned, and -1 when there
    // is none, which matches no volume the tests expect.
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
        if (type == SoundMediaType)
            return GetTrackVolume(t);
    }
    return -1;
}

} // namespace

TEST_F(TrimAudio, MixedSettingsShowFullVolumeAndOffAndOkSpreadsTheFirstItems) {
    const std::string clip = Clip("a.mov", 1.0);
    // One file three times still makes three items, each with its own volume and fades.
    for (int i = 0; i < 3; ++i)
        AddToStoryBoard(clip);
    Story(0)->SetAudioVolume(100);
    Story(1)->SetAudioVolume(200);
    Story(0)->SetAudioFadeIn(true);
    Story(2)->SetAudioFadeOut(true);
    // The items differ in volume and in both fades, so each control must show its neutral state
    // and none of the items' own values.
    EXPECT_EQ(Show([&] { controller.ShowTrimStoryBoardAudioDialog(0, 2); },
                   {[&] {
                        // 256 is full volume, 1.0 in the Toolbox's 8.8 fixed point.
                        EXPECT_EQ(Value(kCNLTrimAudioLevelBarCtlID), 256);
                        EXPECT_EQ(Value(kCNLTrimAudioFadeInCheckBoxCtlID), 0);
                        EXPECT_EQ(Value(kCNLTrimAudioFadeOutCheckBoxCtlID), 0);
                        EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioMovieInformationBoxCtlID)));
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioTrimBarCtlID)));
                        EXPECT_EQ(StdString(controller.GetMovieBox()->GetMessage()),
                                  BundleLocalizedText("TrimAudioMessage"));
                    },
                    Command('ok  ')}),
              0);
    for (short i = 0; i < 3; ++i) {
        // OK without a touched control spreads the first item's settings, not the neutral ones
        // shown: 100 and not 256, fade in on, and the third item's fade out lost.
        EXPECT_EQ(Story(i)->GetAudioVolume(), 100) << "the first item's volume, item " << i;
        EXPECT_TRUE(Story(i)->GetAudioFadeIn());
        EXPECT_FALSE(Story(i)->GetAudioFadeOut());
    }
    // Moving the slider gives every item the new volume.
    EXPECT_EQ(Show([&] { controller.ShowTrimStoryBoardAudioDialog(-1, -1); },
                   {[&] {
                        // The first showing left the items alike, so the slider now shows the
                        // shared 100 instead of 256.
                        EXPECT_EQ(Value(kCNLTrimAudioLevelBarCtlID), 100);
                        SetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID), 64);
                        // Setting the value sends no command by itself; 'TrAL' tells the dialog
                        // that the slider has moved.
                        SendCommandToWindow(Dialog(), 'TrAL');
                    },
                    Command('ok  ')}),
              0);
    for (short i = 0; i < 3; ++i)
        EXPECT_EQ(Story(i)->GetAudioVolume(), 64);
}

TEST_F(TrimAudio, NothingToSetOrNoSoundIsRefused) {
    EXPECT_EQ(Show([&] { controller.ShowTrimAllAudioDialog(); }, {}), 1003) << "nothing at all";
    AddToStoryBoard(Silent("quiet.mov", 1.0));
    // A check on the clip itself: with a sound track in it the 1008 refusals below would not be
    // reached.
    ASSERT_EQ(Story(0)->GetAudioType(), 0);
    EXPECT_EQ(Show([&] { controller.ShowTrimAllAudioDialog(); }, {}), 1008);
    EXPECT_EQ(Show([&] { controller.ShowTrimStoryBoardAudioDialog(0, 0); }, {}), 1008);
    // Item 0 is silent and item 1 does not exist. The code is 1003, so the range is checked before
    // the sound.
    EXPECT_EQ(Show([&] { controller.ShowTrimStoryBoardAudioDialog(0, 1); }, {}), 1003);
    EXPECT_EQ(Show([&] { controller.ShowTrimAudioLaneAudioDialog(0, 0); }, {}), 1003);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    // Silent storyboard items and a sound in the lane: the lane alone is set.
    AddSound(2.0);
    // Were the silent item counted, 90 and 256 would be mixed settings and show as 256. The 90
    // seen below means only the lane's sound was compared.
    Lane(0)->SetAudioVolume(90);
    Story(0)->SetAudioVolume(256);
    EXPECT_EQ(Show([&] { controller.ShowTrimAllAudioDialog(); },
                   {[&] {
                        EXPECT_EQ(Value(kCNLTrimAudioLevelBarCtlID), 90) << "the lane's first";
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioTrimBarCtlID)));
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioFileNameGroupBoxCtlID)));
                        // No 'TrAL' follows, so the 30 reaches the model only because OK reads the
                        // slider again.
                        SetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID), 30);
                    },
                    Command('ok  ')}),
              0);
    EXPECT_EQ(Lane(0)->GetAudioVolume(), 30);
    EXPECT_EQ(Story(0)->GetAudioVolume(), 256) << "a silent storyboard is left alone";
}

TEST_F(TrimAudio, OneLaneItemsBarSpansItsFileAndItsEndSnapsToTheFilesDuration) {
    AddSound(6.0);
    AudioLaneItem* item = model.GetAudioLaneItem(0);
    // Taken from the movie and not written as 6.0, because the end point must later equal this
    // very number.
    const double duration = item->GetMovie()->GetMovieDuration();
    item->GetPlayTime()->SetPlayStartTime(1.0);
    item->GetPlayTime()->SetPlayEndTime(3.0);
    Rect infoBefore{};
    // Noted before the dialog opens and compared after it closes: whatever this variant moves must
    // be put back for the next showing.
    GetControlBounds(Control(kCNLTrimAudioMovieInformationBoxCtlID), &infoBefore);
    EXPECT_EQ(Show([&] { controller.ShowTrimAudioLaneAudioDialog(0, 0); },
                   {[&] {
                        TrimmingBarView* bar = controller.GetTrimmingBar();
                        EXPECT_TRUE(IsControlVisible(Control(kCNLTrimAudioTrimBarCtlID)));
                        // The bar counts ten thousand to a second, so six seconds end at about
                        // 60000; one unit is allowed for rounding. The in and out points are
                        // passed in seconds.
                        EXPECT_NEAR(bar->GetMaxValue(), duration * 10000, 1) << "the whole file";
                        double in = 0, out = 0;
                        bar->GetInOutPoint(in, out);
                        EXPECT_DOUBLE_EQ(in, 1.0);
                        EXPECT_DOUBLE_EQ(out, 3.0);
                        EXPECT_EQ(TextOf(Dialog(), kCNLTrimAudioFileNameStaticTextCtlID, false),
                                  "s0.wav");
                        // Four thousandths short of the end, near enough to be taken as the end
                        // itself. 'TrAS' then makes the dialog read the bar.
                        bar->SetInOutPoint(1.0, duration - 0.004);
                        SendCommandToWindow(Dialog(), 'TrAS');
                    },
                    [&] {
                        // Exact equality, not a near match: the stored end must be the file's
                        // duration and not a value 0.004 below it.
                        EXPECT_EQ(item->GetPlayTime()->GetPlayEndTime(), duration);
                        // The preview's sound follows the slider.
                        ASSERT_NE(controller.GetPreviewMovie(), nullptr);
                        EXPECT_EQ(SoundVolume(controller.GetPreviewMovie()), 256);
                        SetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID), 128);
                        SendCommandToWindow(Dialog(), 'TrAL');
                        EXPECT_EQ(SoundVolume(controller.GetPreviewMovie()), 128);
                    },
                    Command('ok  ')}),
              0);
    // Only the end is drawn to the file's duration; the start of 1.0 comes through as it was.
    EXPECT_DOUBLE_EQ(item->GetPlayTime()->GetPlayStartTime(), 1.0);
    EXPECT_EQ(item->GetPlayTime()->GetPlayEndTime(), duration);
    EXPECT_EQ(item->GetAudio()->GetAudioVolume(), 128);
    Rect infoAfter{};
    GetControlBounds(Control(kCNLTrimAudioMovieInformationBoxCtlID), &infoAfter);
    EXPECT_EQ(infoAfter.top, infoBefore.top);
}

// The wheel over the volume slider and the keys of the focused slider set the volume as a drag
// does: the preview's sound follows the knob, and OK keeps what the knob shows.
TEST_F(TrimAudio, TheWheelAndTheKeysOfTheVolumeSliderSetTheVolumeAsADragDoes) {
    AddSound(2.0);
    struct Row {
        const char* name;
        std::function<void(QSlider*)> move;
    };
    const Row rows[] = {
        {"wheel", [](QSlider* knob) {
             const QPoint over(knob->width() / 2, knob->height() / 2);
             // One notch towards the user is -120. The event is sent straight to the slider, so
             // its position is given both in the slider and on the screen.
             QWheelEvent wheel(over, knob->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(knob, &wheel);
         }},
        {"Page Down", [](QSlider* knob) {
             // A key goes to the widget with the focus, so the slider takes it first.
             knob->setFocus(Qt::OtherFocusReason);
             QTest::keyClick(knob, Qt::Key_PageDown);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set anew for each row, as the OK of the row before has stored its own volume.
        Lane(0)->SetAudioVolume(100);
        // No slider value is -1, so if the step never ran the check after the dialog fails.
        SInt32 shown = -1;
        EXPECT_EQ(Show([&] { controller.ShowTrimAudioLaneAudioDialog(0, 0); },
                       {[&] {
                            auto* knob = static_cast<QSlider*>(
                                vardo::hit::ControlWidget(Control(kCNLTrimAudioLevelBarCtlID)));
                            ASSERT_TRUE(knob);
                            knob->window()->activateWindow();
                            ASSERT_TRUE(QTest::qWaitForWindowActive(knob->window()));
                            r.move(knob);
                            shown = knob->value();
                            // How far a notch or a page moves is left open. What counts is that
                            // the knob moved and that control, preview and stored volume all agree
                            // with it.
                            EXPECT_NE(shown, 100);
                            EXPECT_EQ(Value(kCNLTrimAudioLevelBarCtlID), shown);
                            ASSERT_NE(controller.GetPreviewMovie(), nullptr);
                            EXPECT_EQ(SoundVolume(controller.GetPreviewMovie()), shown);
                        },
                        Command('ok  ')}),
                  0);
        EXPECT_EQ(Lane(0)->GetAudioVolume(), shown);
    }
}

TEST_F(TrimAudio, SeveralLaneItemsHideTheBarAndKeepTheirOwnRanges) {
    AddSound(6.0);
    AddSound(4.0);
    // Each item gets a different trim, one at its end and one at its start, so a range copied from
    // one to the other would be seen.
    model.GetAudioLaneItem(0)->GetPlayTime()->SetPlayEndTime(2.5);
    model.GetAudioLaneItem(1)->GetPlayTime()->SetPlayStartTime(0.75);
    EXPECT_EQ(Show([&] { controller.ShowTrimAudioLaneAudioDialog(-1, -1); },
                   {[&] {
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioTrimBarCtlID)));
                        EXPECT_FALSE(IsControlVisible(Control(kCNLTrimAudioFileNameStaticTextCtlID)));
                        SetControl32BitValue(Control(kCNLTrimAudioFadeOutCheckBoxCtlID), 1);
                        SendCommandToWindow(Dialog(), 'TrAO');
                    },
                    Command('ok  ')}),
              0);
    // The fade out is spread to both items, while the ranges, which have no control in this
    // variant, stay apart.
    EXPECT_DOUBLE_EQ(model.GetAudioLaneItem(0)->GetPlayTime()->GetPlayEndTime(), 2.5);
    EXPECT_DOUBLE_EQ(model.GetAudioLaneItem(1)->GetPlayTime()->GetPlayStartTime(), 0.75);
    EXPECT_TRUE(Lane(0)->GetAudioFadeOut());
    EXPECT_TRUE(Lane(1)->GetAudioFadeOut());
}

TEST_F(TrimAudio, CancelPutsTheFirstItemBack) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    Story(0)->SetAudioVolume(77);
    EXPECT_EQ(Show([&] { controller.ShowTrimStoryBoardAudioDialog(0, 0); },
                   {[&] {
                        ASSERT_NE(controller.GetPreviewMovie(), nullptr);
                        SetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID), 200);
                        SetControl32BitValue(Control(kCNLTrimAudioFadeInCheckBoxCtlID), 1);
                        SendCommandToWindow(Dialog(), 'TrAI');
                        // The slider was set without its own command, yet the fade's 'TrAI' has
                        // carried the volume along. The model is already changed while the dialog
                        // is open, so Cancel has to put the old settings back and not merely skip
                        // writing.
                        EXPECT_EQ(Story(0)->GetAudioVolume(), 200);
                        EXPECT_EQ(SoundVolume(controller.GetPreviewMovie()), 200);
                    },
                    Command('not!')}),
              0);
    EXPECT_EQ(Story(0)->GetAudioVolume(), 77);
    EXPECT_FALSE(Story(0)->GetAudioFadeIn());
}

// The player strip of a sound's preview, a movie with no picture (a lane's sound file, or an
// item's sound with its pictures off), lies under the movie box as wide as it: every part inside
// the window and wide enough to use.
TEST_F(TrimAudio, ThePlayerStripOfASoundLiesWholeInTheWindow) {
    AddSound(2.0);
    AddToStoryBoard(Clip("a.mov", 1.0));
    // Both items are in the model before either showing, so the rows differ only in the operation
    // called.
    const struct {
        const char* name;
        std::function<void()> show;
    } rows[] = {
        {"an audio-lane item", [&] { controller.ShowTrimAudioLaneAudioDialog(0, 0); }},
        {"a storyboard item's sound", [&] { controller.ShowTrimStoryBoardAudioDialog(0, 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Show(row.show,
                       {[&] {
                            ASSERT_NE(controller.GetPreviewMovie(), nullptr);
                            // Checked while the dialog is up, since the strip belongs to the
                            // preview that this showing made.
                            vardo::test::ExpectStripUsable(static_cast<QWidget*>(vardo::hit::WindowQWidget(Dialog())));
                        },
                        Command('not!')}),
                  0);
    }
}

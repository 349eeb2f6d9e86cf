/*
 * Drives the audio lane planner with clips and sounds of chosen lengths and compares the slots it
 * lays out with hand-worked tables. The fixture fills a model first and then calls the planner's
 * Update, after which each test reads slots and rectangles. A table-driven test covers how audios
 * are poured into slots, while separate tests check capacities, bar rectangles and the current
 * entry. There is one slot for each storyboard item plus an unbounded one at the end that takes
 * what is left over.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/ui/storyboard/AudioLaneLayoutPlanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace modeltest;

namespace {

// Audio indexes expected in one slot. partALast is inclusive and -1 in partB means that nothing
// starts there and runs on. With uniform set, the same audio is both parts: 25 s over 10 s items
// gives {0, 0, 0, true} for each of the first two slots.
struct SlotWant {
    short partAFirst, partALast, partB;
    bool uniform;
};

struct PlannerCase {
    const char* name;
    std::vector<double> items;
    // Transition after item i as (i, seconds); a cross fade.
    std::vector<std::pair<short, double>> transitions;
    std::vector<double> audios;
    std::vector<SlotWant> slots; // the leading valid slots
    // Both ends are inclusive slot numbers. Slots crossed by the same audio carry the same pair,
    // so 25 s over three 10 s items gives {0, 2} three times.
    std::vector<std::pair<short, short>> runs; // runFirst, runLast of each valid slot
};

const PlannerCase kCases[] = {
    {"NoItemsEveryAudioInTheUnboundedSlot", {}, {}, {4, 5},
     {{0, 1, -1, false}}, {{0, 0}}},
    {"ShortItemsShareASlotAndTheLastRunsOn", {10, 10, 10}, {}, {4, 4, 5},
     {{0, 1, 2, false}, {2, 2, -1, false}}, {{0, 1}, {0, 1}}},
    {"ATailIsRecordedOnlyForTheLastItem", {10, 10, 10}, {}, {4, 4, 5, 3},
     {{0, 1, 2, false}, {3, 3, -1, false}}, {{0, 0}, {1, 1}}},
    {"ALongItemCrossesWholeSlots", {10, 10, 10}, {}, {25},
     {{0, 0, 0, true}, {0, 0, 0, true}, {0, 0, -1, false}}, {{0, 2}, {0, 2}, {0, 2}}},
    {"AudioBeyondTheStoryboardEndsInTheUnboundedSlot", {10}, {}, {4, 10},
     {{0, 0, 1, false}}, {{0, 0}}},
    // Capacities 9 and 9: the first audio fills slot 0 exactly, so the next one is poured into
    // it first and runs on from its part B.
    {"ATransitionTakesHalfFromEachNeighbour", {10, 10}, {{0, 2.0}}, {9, 9},
     {{0, 0, 1, false}, {1, 1, -1, false}}, {{0, 1}, {0, 1}}},
    // Slot 1 works out at -3 s: it keeps every later audio, slot 2 stays empty.
    {"ANegativeCapacityTakesTheRest", {10, 1, 10}, {{0, 4.0}, {1, 4.0}}, {10, 3, 40},
     {{0, 0, 0, true}, {1, 2, -1, false}}, {{0, 0}, {1, 1}}},
    {"AnAudioShorterThanAMillisecondIsNotShown", {10}, {}, {0.0005, 3},
     {{1, 1, -1, false}}, {{0, 0}}},
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const PlannerCase& c, std::ostream* os) { *os << c.name; }

class AudioLanePlanner : public ::testing::TestWithParam<PlannerCase> {
protected:
    void SetUp() override { model.Init(); }
    // The order matters: a transition is fetched by item index, so the items must be in the model
    // first, and Update comes last because the tests read the layout it works out from the
    // finished model. The slots and runs of the case are not read here.
    void Build(const PlannerCase& c) {
        for (double seconds : c.items)
            model.InsertStoryBoardItem(MakeClip(seconds), -1);
        for (auto [n, seconds] : c.transitions) {
            model.GetMovieTransition(n)->SetTransitionType(kMVMTransitionCrossFade);
            model.GetMovieTransition(n)->SetTransitionDuration(seconds);
        }
        for (double seconds : c.audios)
            model.InsertAudioLaneItem(MakeSound(seconds), -1);
        planner.Update();
    }

    // Members are constructed in this order and destroyed in reverse, so the model whose address
    // the planner receives exists before the planner and outlives it.
    Preferences prefs;
    CineloomModel model;
    AudioLaneLayoutPlanner planner{&model};
};

TEST_P(AudioLanePlanner, SlotsPartsAndRunsFollowTheTimeLine) {
    const PlannerCase& c = GetParam();
    Build(c);
    // The extra slot is the unbounded one, so an empty storyboard still has one slot.
    ASSERT_EQ(planner.GetNumber(), long(c.items.size() + 1));
    ASSERT_EQ(planner.GetValidCount(), short(c.slots.size()));
    for (short s = 0; s < short(c.slots.size()); ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        AudioLaneDisplayInfo info;
        ASSERT_TRUE(planner.GetDisplayInformation(&info, s, 96, 96, 25));
        EXPECT_EQ(info.partAFirst, c.slots[s].partAFirst);
        EXPECT_EQ(info.partALast, c.slots[s].partALast);
        EXPECT_EQ(info.partB, c.slots[s].partB);
        EXPECT_EQ(info.uniform != 0, c.slots[s].uniform);
        // After an update the current entry of a slot is the first audio of its part A.
        EXPECT_EQ(info.currentEntry, c.slots[s].partAFirst);
        EXPECT_EQ(info.runFirst, c.runs[s].first);
        EXPECT_EQ(info.runLast, c.runs[s].second);
    }
    // The index just past the valid slots is refused, and the fresh structure still shows slot 0
    // and a zero right edge.
    AudioLaneDisplayInfo none;
    EXPECT_FALSE(planner.GetDisplayInformation(&none, short(c.slots.size()), 96, 96, 25));
    EXPECT_EQ(none.slot, 0);
    EXPECT_EQ(none.partARect.right, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioLanePlanner, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives the plain tests a suite of their own beside the parameterised one. They get no parameter,
// so GetParam must not be called in them; they pass their case to Build directly.
class AudioLanePlannerSlots : public AudioLanePlanner {};

TEST_F(AudioLanePlannerSlots, CapacitiesAndBarRectanglesOfARun) {
    // The 2 s transition takes 1 s from each neighbour: 10 - 1 = 9 for slots 0 and 1, while slot 2
    // keeps its 10.
    Build({"", {10, 10, 10}, {{0, 2.0}}, {25}, {}, {}});
    EXPECT_DOUBLE_EQ(planner.GetSlot(0)->capacity, 9.0);
    EXPECT_DOUBLE_EQ(planner.GetSlot(1)->capacity, 9.0);
    EXPECT_DOUBLE_EQ(planner.GetSlot(2)->capacity, 10.0);
    EXPECT_LT(planner.GetSlot(3)->capacity, 0.0);

    // Pitch 192 as at level 2: the first slot's part A, then the bar over two more slots.
    AudioLaneDisplayInfo info;
    // The 25 s audio uses 9 + 9 = 18 s in the first two slots and leaves 7 s for slot 2, where the
    // run ends.
    ASSERT_TRUE(planner.GetDisplayInformation(&info, 0, 96, 96, 25));
    EXPECT_EQ(info.runLast, 2);
    EXPECT_EQ(info.partARect.left, 0);
    EXPECT_EQ(info.partARect.right, 96);
    EXPECT_EQ(info.partBRect.left, 96);
    // Slot 2 starts at 2 * 192 = 384 and its part A is 96 wide, so the bar ends at 480.
    EXPECT_EQ(info.partBRect.right, 96 + 96 + 192 + 96);
    EXPECT_EQ(info.partARect.bottom, 25);
    // The run's last slot: part A from the start of the run.
    ASSERT_TRUE(planner.GetDisplayInformation(&info, 2, 96, 96, 25));
    EXPECT_EQ(info.partARect.left, 0);
    // Again 480: the first and the last slot of a run describe the same bar.
    EXPECT_EQ(info.partARect.right, 96 + 192 + 192);
    EXPECT_EQ(info.partBRect.right - info.partBRect.left, 0);
}

TEST_F(AudioLanePlannerSlots, ARunThatBeginsInAPartBStartsThere) {
    // The first two audios take 8 s of slot 0, so the third starts in its part B and has 3 s left
    // for slot 1. Seen from either slot the bar spans 96 to 192 + 96 = 288.
    Build({"", {10, 10, 10}, {}, {4, 4, 5}, {}, {}});
    AudioLaneDisplayInfo info;
    ASSERT_TRUE(planner.GetDisplayInformation(&info, 1, 96, 96, 25));
    EXPECT_EQ(info.partARect.left, 96);
    EXPECT_EQ(info.partARect.right, 288);
    ASSERT_TRUE(planner.GetDisplayInformation(&info, 0, 96, 96, 25));
    EXPECT_EQ(info.partBRect.left, 96);
    EXPECT_EQ(info.partBRect.right, 288);
}

TEST_F(AudioLanePlannerSlots, SelectionStaysInsideTheSlotsPartA) {
    // Three 2 s audios fill 6 s of slot 0 as its part A, entries 0 to 2; the 30 s one starts after
    // them as part B.
    Build({"", {10, 10}, {}, {2, 2, 2, 30}, {}, {}});
    ASSERT_EQ(planner.GetSlot(0)->partALast, 2);
    planner.SetSelection(0, 2);
    EXPECT_EQ(planner.GetSlot(0)->currentEntry, 2);
    // Entry 7 lies outside 0 to 2, so the call must leave the earlier choice of 2 in place.
    planner.SetSelection(0, 7);
    planner.SetSelection(1, 3); // slot 1 holds the tail as its part A: valid
    planner.SetSelection(2, 0); // the unbounded slot: empty, invalid
    EXPECT_EQ(planner.GetSlot(0)->currentEntry, 2);
    EXPECT_EQ(planner.GetSlot(2)->currentEntry, -1);
    EXPECT_FALSE(planner.IsValid(-1));
    EXPECT_FALSE(planner.IsValid(99));
}

} // namespace

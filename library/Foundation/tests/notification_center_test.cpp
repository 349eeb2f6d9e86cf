/*
 * Checks the order in which a NotificationCenter calls its observers, and what happens when they
 * change the list or throw during a post. The callbacks write owner and code to the shared gCalls,
 * and the tests compare that list with the expected sequence, newest registration first. SetUp
 * empties it for each test, and the tests also clear it between posts that are judged separately.
 */
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Call {
    const void* owner;
    unsigned long code;
    bool operator==(const Call&) const = default;
};
std::vector<Call> gCalls;

void Record(const void* owner, unsigned long code) { gCalls.push_back({owner, code}); }

class Notifications : public ::testing::Test {
protected:
    void SetUp() override { gCalls.clear(); }
    // Only the addresses of these serve, as owners to tell apart; their values are not read.
    int a = 0, b = 0, c = 0;
};

TEST_F(Notifications, NewestObserverFirstWithEveryCode) {
    NotificationCenter center;
    center.PostNotification(1); // nobody listens
    EXPECT_TRUE(gCalls.empty());

    center.AddObserver(&a, Record);
    center.AddObserver(&b, Record);
    center.AddObserver(&c, Record);
    // The codes run from 0 to the one with all bits set, to show that the centre passes each on
    // unchanged and filters none.
    for (unsigned long code : {16UL, kNotificationAll, kNotificationTimerTick, 0UL}) {
        gCalls.clear();
        center.PostNotification(code);
        EXPECT_EQ(gCalls, (std::vector<Call>{{&c, code}, {&b, code}, {&a, code}}));
    }
    EXPECT_EQ(kNotificationAll, 0xFFFFFFFFUL);
    EXPECT_EQ(kNotificationTimerTick, 0x80000000UL);
}

TEST_F(Notifications, RemovalTakesTheOldestRegistrationOfTheOwner) {
    NotificationCenter center;
    center.AddObserver(&a, Record);
    center.AddObserver(&b, Record);
    center.AddObserver(&a, Record);
    center.PostNotification(2);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&a, 2}, {&b, 2}, {&a, 2}}));

    // Of a, b, a the first a goes, which leaves b at index 0 and the later a behind it. The next
    // post therefore calls a before b.
    center.RemoveObserver(&a);
    EXPECT_EQ(center.GetNumber(), 2);
    EXPECT_EQ(static_cast<NotificationObserver*>(center[0])->GetObserver(), &b);
    center.RemoveObserver(&c); // not registered: nothing happens
    EXPECT_EQ(center.GetNumber(), 2);

    gCalls.clear();
    center.PostNotification(3);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&a, 3}, {&b, 3}}));
    center.RemoveObserver(&a);
    center.RemoveObserver(&b);
    EXPECT_TRUE(center.IsEmpty());
}

NotificationCenter* gCenter = nullptr;
std::vector<std::pair<const void*, int>> gPlan; // owner to remove while called, or add

// The plan is cleared after one run, so an observer that stays registered changes the list in one
// post and merely records in the next.
void RemoveWhenCalled(const void* owner, unsigned long code) {
    Record(owner, code);
    for (auto& [target, action] : gPlan) {
        if (action == 0)
            gCenter->RemoveObserver(target);
        else
            gCenter->AddObserver(target, Record);
    }
    gPlan.clear();
}

TEST_F(Notifications, ObserversChangedDuringAPost) {
    NotificationCenter center;
    gCenter = &center;
    // c (newest) removes itself and a; b is still called, a is not; nobody is called twice.
    center.AddObserver(&a, Record);
    center.AddObserver(&b, Record);
    center.AddObserver(&c, RemoveWhenCalled);
    gPlan = {{&c, 0}, {&a, 0}};
    center.PostNotification(5);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&c, 5}, {&b, 5}}));
    EXPECT_EQ(center.GetNumber(), 1);

    // An observer added during a post is called from the next post on.
    gCalls.clear();
    // The list is now b, c. During post 6, c adds a, which is not called until post 7, and then
    // comes first as the newest.
    center.AddObserver(&c, RemoveWhenCalled);
    gPlan = {{&a, 1}};
    center.PostNotification(6);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&c, 6}, {&b, 6}}));
    gCalls.clear();
    center.PostNotification(7);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&a, 7}, {&c, 7}, {&b, 7}}));

    // Removing every observer from inside the post leaves an empty centre.
    gCalls.clear();
    center.RemoveObserver(&a);
    gPlan = {{&c, 0}, {&b, 0}};
    center.PostNotification(8);
    EXPECT_EQ(gCalls, (std::vector<Call>{{&c, 8}}));
    EXPECT_TRUE(center.IsEmpty());
    // The centre is local to this test, so the global pointer must not outlive it.
    gCenter = nullptr;
}

TEST_F(Notifications, AnExceptionFromACallbackStillReachesEveryObserverThenPassesOn) {
    NotificationCenter center;
    int d = 0;
    center.AddObserver(&a, Record);
    // The calls run c, b, d, a. The failure of b with -50 comes first and is the one passed on;
    // that of d with -43 is dropped. Neither of the two records a call, so the list holds just c
    // and a.
    center.AddObserver(&d, [](const void*, unsigned long) { throw FoundationException(-43, "older view"); });
    center.AddObserver(&b, [](const void*, unsigned long) { throw FoundationException(-50, "view"); });
    center.AddObserver(&c, Record);
    try {
        center.PostNotification(9);
        ADD_FAILURE() << "the failure must reach the poster";
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), -50) << "the first failure, from the newest observer";
    }
    EXPECT_EQ(gCalls, (std::vector<Call>{{&c, 9}, {&a, 9}})) << "observers after the failing ones still hear it";
}

} // namespace

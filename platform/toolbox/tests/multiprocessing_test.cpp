#include "toolbox/Multiprocessing.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace {

OSStatus ReturnParameter(void* p) { return OSStatus(reinterpret_cast<intptr_t>(p)); }

TEST(Multiprocessing, TaskEndsWithItsTerminationMessage) {
    MPQueueID queue = nullptr;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(MPWaitOnQueue(queue, &a, &b, &c, kDurationImmediate), kMPTimeoutErr);

    MPTaskID task = nullptr;
    int marker = 0;
    ASSERT_EQ(MPCreateTask(&ReturnParameter, reinterpret_cast<void*>(intptr_t(-9905)), 0, queue,
                  reinterpret_cast<void*>('PING'), &marker, 0, &task),
        noErr);
    EXPECT_GT(vardo::MPTaskNumber(task), 0u);
    ASSERT_EQ(MPWaitOnQueue(queue, &a, &b, &c, kDurationForever), noErr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(a), intptr_t('PING'));
    EXPECT_EQ(b, &marker);
    EXPECT_EQ(OSStatus(reinterpret_cast<intptr_t>(c)), -9905);
    EXPECT_EQ(MPWaitOnQueue(queue, &a, &b, &c, kDurationImmediate), kMPTimeoutErr);
    EXPECT_EQ(MPDeleteQueue(queue), noErr);
    EXPECT_EQ(MPWaitOnQueue(queue, &a, &b, &c, kDurationImmediate), kMPInvalidIDErr);
    EXPECT_NE(MPCreateTask(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, &task), noErr);
}

struct Blocked {
    std::promise<void> release;
    std::promise<bool> sawAbandoned;
};

OSStatus WaitForRelease(void* p) {
    auto* b = static_cast<Blocked*>(p);
    b->release.get_future().wait();
    b->sawAbandoned.set_value(vardo::MPCurrentTaskAbandoned());
    return 0;
}

TEST(Multiprocessing, TerminatingAbandonsWithoutWaiting) {
    MPQueueID queue = nullptr;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    auto blocked = std::make_shared<Blocked>();
    MPTaskID task = nullptr;
    ASSERT_EQ(MPCreateTask(&WaitForRelease, blocked.get(), 0, queue, nullptr, nullptr, 0, &task), noErr);
    EXPECT_EQ(MPTerminateTask(task, 0), noErr);  // returns although the task is still blocked
    EXPECT_EQ(MPDeleteQueue(queue), noErr);
    std::future<bool> saw = blocked->sawAbandoned.get_future();
    blocked->release.set_value();
    EXPECT_TRUE(saw.get());
}

TEST(Multiprocessing, TaskIDsAndPreemptiveness) {
    MPTaskID self = MPCurrentTaskID();
    EXPECT_EQ(MPCurrentTaskID(), self);
    std::set<UInt32> ids{vardo::MPTaskNumber(self)};
    for (int i = 0; i < 3; ++i) {
        auto answer = std::async(std::launch::async, [] {
            return std::make_pair(vardo::MPTaskNumber(MPCurrentTaskID()), bool(MPTaskIsPreemptive(MPCurrentTaskID())));
        }).get();
        EXPECT_TRUE(ids.insert(answer.first).second);
        EXPECT_TRUE(answer.second);
    }
    // gtest runs tests on the process's main thread.
    EXPECT_FALSE(MPTaskIsPreemptive(self));
    auto marked = std::async(std::launch::async, [] {
        vardo::MPMarkCurrentThreadNotPreemptive();
        return bool(MPTaskIsPreemptive(MPCurrentTaskID()));
    }).get();
    EXPECT_FALSE(marked);
}

TEST(Multiprocessing, CriticalRegionIsRecursiveAndExclusive) {
    MPCriticalRegionID region = nullptr;
    ASSERT_EQ(MPCreateCriticalRegion(&region), noErr);
    ASSERT_EQ(MPEnterCriticalRegion(region, kDurationForever), noErr);
    ASSERT_EQ(MPEnterCriticalRegion(region, kDurationImmediate), noErr);
    auto other = std::async(std::launch::async, [&] { return MPEnterCriticalRegion(region, kDurationImmediate); });
    EXPECT_EQ(other.get(), kMPTimeoutErr);
    EXPECT_EQ(MPExitCriticalRegion(region), noErr);
    EXPECT_EQ(MPExitCriticalRegion(region), noErr);
    auto again = std::async(std::launch::async, [&] {
        OSStatus s = MPEnterCriticalRegion(region, kDurationImmediate);
        if (s == noErr)
            MPExitCriticalRegion(region);
        return s;
    });
    EXPECT_EQ(again.get(), noErr);
    EXPECT_EQ(MPDeleteCriticalRegion(region), noErr);
}

} // namespace

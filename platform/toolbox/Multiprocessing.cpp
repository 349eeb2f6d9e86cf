#include "toolbox/Multiprocessing.h"

#include "toolbox/MacErrors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct Message {
    void* p1;
    void* p2;
    void* p3;
};

struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Message> messages;
    bool deleted = false;
};

struct Task {
    std::atomic<bool> abandoned{false};
};

struct Registry {
    std::mutex m;
    std::map<MPQueueID, std::shared_ptr<Queue>> queues;
    std::map<MPTaskID, std::shared_ptr<Task>> tasks;
    uintptr_t nextQueue = 1;
};

Registry& Reg() {
    static Registry* r = new Registry;  // lives past exit: late tasks may still look things up
    return *r;
}

std::atomic<uintptr_t> gNextTaskNumber{1};
thread_local uintptr_t tTaskNumber = 0;
thread_local bool tNotPreemptive = false;
thread_local std::shared_ptr<Task> tTask;

std::shared_ptr<Queue> FindQueue(MPQueueID id) {
    std::lock_guard<std::mutex> lock(Reg().m);
    auto it = Reg().queues.find(id);
    return it == Reg().queues.end() ? nullptr : it->second;
}

void Post(Queue& q, Message msg) {
    {
        std::lock_guard<std::mutex> lock(q.m);
        if (q.deleted)
            return;
        q.messages.push_back(msg);
    }
    q.cv.notify_all();
}

std::chrono::microseconds ToMicroseconds(Duration d) {
    return d > 0 ? std::chrono::microseconds(std::chrono::milliseconds(d)) : std::chrono::microseconds(-SInt64(d));
}

} // namespace

extern "C" {

OSStatus MPCreateQueue(MPQueueID* queue) {
    if (!queue)
        return paramErr;
    std::lock_guard<std::mutex> lock(Reg().m);
    MPQueueID id = reinterpret_cast<MPQueueID>(Reg().nextQueue++);
    Reg().queues[id] = std::make_shared<Queue>();
    *queue = id;
    return noErr;
}

OSStatus MPDeleteQueue(MPQueueID queue) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(Reg().m);
        auto it = Reg().queues.find(queue);
        if (it == Reg().queues.end())
            return kMPInvalidIDErr;
        q = it->second;
        Reg().queues.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(q->m);
        q->deleted = true;
        q->messages.clear();
    }
    q->cv.notify_all();
    return noErr;
}

OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (!q)
        return kMPInvalidIDErr;
    Post(*q, {param1, param2, param3});
    return noErr;
}

OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (!q)
        return kMPInvalidIDErr;
    std::unique_lock<std::mutex> lock(q->m);
    auto ready = [&] { return !q->messages.empty() || q->deleted; };
    if (timeout == kDurationForever)
        q->cv.wait(lock, ready);
    else if (timeout != kDurationImmediate)
        q->cv.wait_for(lock, ToMicroseconds(timeout), ready);
    if (q->deleted)
        return kMPDeletedErr;
    if (q->messages.empty())
        return kMPTimeoutErr;
    Message msg = q->messages.front();
    q->messages.pop_front();
    if (param1)
        *param1 = msg.p1;
    if (param2)
        *param2 = msg.p2;
    if (param3)
        *param3 = msg.p3;
    return noErr;
}

OSStatus MPCreateTask(TaskProc entry, void* parameter, ByteCount, MPQueueID notifyQueue,
    void* terminationParameter1, void* terminationParameter2, MPTaskOptions, MPTaskID* taskOut) {
    if (!entry)
        return paramErr;
    std::shared_ptr<Queue> q;
    if (notifyQueue) {
        q = FindQueue(notifyQueue);
        if (!q)
            return kMPInvalidIDErr;
    }
    auto task = std::make_shared<Task>();
    MPTaskID id = reinterpret_cast<MPTaskID>(gNextTaskNumber.fetch_add(1));
    {
        std::lock_guard<std::mutex> lock(Reg().m);
        Reg().tasks[id] = task;
    }
    try {
        std::thread([=] {
            tTaskNumber = reinterpret_cast<uintptr_t>(id);
            tTask = task;
            OSStatus result = entry(parameter);
            if (q && !task->abandoned)
                Post(*q, {terminationParameter1, terminationParameter2,
                             reinterpret_cast<void*>(intptr_t(result))});
            std::lock_guard<std::mutex> lock(Reg().m);
            Reg().tasks.erase(id);
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(Reg().m);
        Reg().tasks.erase(id);
        return kMPInsufficientResourcesErr;
    }
    if (taskOut)
        *taskOut = id;
    return noErr;
}

OSStatus MPTerminateTask(MPTaskID task, OSStatus) {
    std::lock_guard<std::mutex> lock(Reg().m);
    auto it = Reg().tasks.find(task);
    if (it == Reg().tasks.end())
        return kMPInvalidIDErr;
    it->second->abandoned = true;
    return noErr;
}

MPTaskID MPCurrentTaskID(void) {
    if (tTaskNumber == 0)
        tTaskNumber = gNextTaskNumber.fetch_add(1);
    return reinterpret_cast<MPTaskID>(tTaskNumber);
}

Boolean MPTaskIsPreemptive(MPTaskID task) {
    if (task == MPCurrentTaskID())
        return !(tNotPreemptive || getpid() == pid_t(gettid()));
    return true;
}

OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region) {
    if (!region)
        return paramErr;
    *region = reinterpret_cast<MPCriticalRegionID>(new std::recursive_timed_mutex);
    return noErr;
}

OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region) {
    if (!region)
        return kMPInvalidIDErr;
    delete reinterpret_cast<std::recursive_timed_mutex*>(region);
    return noErr;
}

OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout) {
    if (!region)
        return kMPInvalidIDErr;
    auto* m = reinterpret_cast<std::recursive_timed_mutex*>(region);
    if (timeout == kDurationForever) {
        m->lock();
        return noErr;
    }
    if (timeout == kDurationImmediate)
        return m->try_lock() ? noErr : kMPTimeoutErr;
    return m->try_lock_for(ToMicroseconds(timeout)) ? noErr : kMPTimeoutErr;
}

OSStatus MPExitCriticalRegion(MPCriticalRegionID region) {
    if (!region)
        return kMPInvalidIDErr;
    reinterpret_cast<std::recursive_timed_mutex*>(region)->unlock();
    return noErr;
}

} // extern "C"

namespace vardo {
void MPMarkCurrentThreadNotPreemptive() { tNotPreemptive = true; }
bool MPCurrentTaskAbandoned() { return tTask && tTask->abandoned; }
} // namespace vardo

// Multiprocessing Services: preemptive tasks on threads, message queues of three words,
// recursive critical regions and task IDs. A task cannot be killed safely, so terminating one
// abandons it: the caller goes on at once, and the thread finishes its call later without
// reaching anything of the caller's but the (reference-counted) queue it was given.
#pragma once

#include "toolbox/MacTypes.h"

typedef struct OpaqueMPTaskID* MPTaskID;
typedef struct OpaqueMPQueueID* MPQueueID;
typedef struct OpaqueMPCriticalRegionID* MPCriticalRegionID;
typedef OSStatus (*TaskProc)(void* parameter);
typedef SInt32 Duration;  // milliseconds when positive, microseconds when negative
typedef UInt32 MPTaskOptions;

inline constexpr Duration kDurationImmediate = 0;
inline constexpr Duration kDurationForever = 0x7FFFFFFF;

inline constexpr OSStatus kMPTimeoutErr = -29296;
inline constexpr OSStatus kMPTaskAbortedErr = -29297;
inline constexpr OSStatus kMPInsufficientResourcesErr = -29298;
inline constexpr OSStatus kMPInvalidIDErr = -29299;
inline constexpr OSStatus kMPDeletedErr = -29295;

extern "C" {
OSStatus MPCreateQueue(MPQueueID* queue);
OSStatus MPDeleteQueue(MPQueueID queue);
OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3);
// Waits for the oldest message; kDurationImmediate answers kMPTimeoutErr at once when empty.
OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout);

// When entry returns, notifyQueue (when given) receives {terminationParameter1,
// terminationParameter2, entry's result}. Task IDs are small positive numbers, never reused.
OSStatus MPCreateTask(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
    void* terminationParameter1, void* terminationParameter2, MPTaskOptions options, MPTaskID* task);
// Abandons the task: no termination message will be sent, and the caller does not wait.
OSStatus MPTerminateTask(MPTaskID task, OSStatus terminationStatus);
MPTaskID MPCurrentTaskID(void);
// False on the process's main thread and on threads marked as a module's main task.
Boolean MPTaskIsPreemptive(MPTaskID task);

OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region);
OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region);
OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout);
OSStatus MPExitCriticalRegion(MPCriticalRegionID region);
}

namespace vardo {
// Marks the calling thread as the main task of a device module (not preemptive).
void MPMarkCurrentThreadNotPreemptive();
// Whether the calling thread runs a task that has been abandoned (a late watchdog task).
bool MPCurrentTaskAbandoned();
// Task IDs are pointers to nothing: the number itself.
inline UInt32 MPTaskNumber(MPTaskID task) { return UInt32(reinterpret_cast<uintptr_t>(task)); }
} // namespace vardo

// Synchronous publish/subscribe: a sender posts a 32-bit code and every observer's callback
// runs at once, on the caller's thread, newest observer first. The codes are the programs' own
// bit flags (0xFFFFFFFF for a change of everything); only the timer tick has a fixed code.
#pragma once

#include "library/Foundation/ItemList.h"

typedef void (*NotificationCallback)(const void* owner, unsigned long code);

inline constexpr unsigned long kNotificationAll = 0xFFFFFFFFUL;
inline constexpr unsigned long kNotificationTimerTick = 0x80000000UL;

class NotificationObserver : public ItemNode {
public:
    NotificationObserver(const void* observer, NotificationCallback callback)
        : fObserver(observer), fCallback(callback) {}

    const void* GetObserver() const { return fObserver; }
    void PostNotification(unsigned long code) {
        if (!fRemoved)
            fCallback(fObserver, code);
    }

private:
    friend class NotificationCenter;
    const void* fObserver;
    NotificationCallback fCallback;
    bool fRemoved = false; // removed during a post, unlinked when the post ends
};

class NotificationCenter : public ItemList {
public:
    NotificationCenter() = default;
    ~NotificationCenter() override = default;

    // Appends an observer; the same owner twice is called twice. -108 when it cannot be made.
    void AddObserver(const void* observer, NotificationCallback callback);
    // Removes the oldest registration of the owner; nothing when there is none.
    void RemoveObserver(const void* observer);
    // Calls the observers registered when the post starts, newest first. Every observer is
    // called even when one throws; the first exception is thrown again at the end. Observers added by a callback are called from the next post on;
    // observers removed by a callback are not called again.
    void PostNotification(unsigned long code);

private:
    void PurgeRemoved();

    int fPostDepth = 0;
    bool fHasRemoved = false;
};

// The program's centre for its model and view changes.
extern NotificationCenter gNotificationCenter;

#include "library/Foundation/NotificationCenter.h"

#include "library/Foundation/FoundationException.h"
#include "toolbox/MacErrors.h"

#include <exception>
#include <new>

NotificationCenter gNotificationCenter;

void NotificationCenter::AddObserver(const void* observer, NotificationCallback callback) {
    auto* node = new (std::nothrow) NotificationObserver(observer, callback);
    if (!node)
        throw FoundationException(memFullErr, nullptr);
    Append(node);
}

void NotificationCenter::RemoveObserver(const void* observer) {
    const SInt32 count = GetNumber();
    for (SInt32 i = 0; i < count; ++i) {
        auto* node = static_cast<NotificationObserver*>((*this)[i]);
        if (node->fRemoved || node->fObserver != observer)
            continue;
        if (fPostDepth > 0) {
            // A post in progress addresses observers by index: unlinking now would shift the
            // ones it has not reached yet. Silence this one and unlink it when the post ends.
            node->fRemoved = true;
            fHasRemoved = true;
        } else {
            Delete(i);
        }
        return;
    }
}

void NotificationCenter::PostNotification(unsigned long code) {
    struct Depth {
        NotificationCenter& center;
        explicit Depth(NotificationCenter& c) : center(c) { ++center.fPostDepth; }
        ~Depth() {
            if (--center.fPostDepth == 0 && center.fHasRemoved)
                center.PurgeRemoved();
        }
    } depth(*this);
    // Observers appended during the post sit above the count taken here, so they wait for the
    // next post; removals are deferred, so the indexes below stay valid. One observer's failure
    // must not leave the others (the grid, the tool bar) showing the old state: every observer
    // hears the code, then the first failure goes on to the poster.
    std::exception_ptr first;
    for (SInt32 i = GetNumber() - 1; i >= 0; --i) {
        try {
            static_cast<NotificationObserver*>((*this)[i])->PostNotification(code);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void NotificationCenter::PurgeRemoved() {
    fHasRemoved = false;
    for (SInt32 i = GetNumber() - 1; i >= 0; --i) {
        if (static_cast<NotificationObserver*>((*this)[i])->fRemoved)
            Delete(i);
    }
}

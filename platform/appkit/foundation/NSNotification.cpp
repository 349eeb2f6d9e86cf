/*
 * Delivers named notifications to registered observers. Registrations live in one list guarded by
 * a mutex, and posting copies those that match, then calls the observers one after another on the
 * posting thread. The lock is not held during the calls, so an observer may add, remove or post
 * from within its action.
 */
#include "appkit/NSNotification.h"

#include <algorithm>

Ref<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    static Ref<NSNotificationCenter>* center = new Ref<NSNotificationCenter>(New<NSNotificationCenter>());
    return *center;
}

void NSNotificationCenter::addObserver(NSObject* observer, SEL selector, const std::string& name, NSObject* object) {
    if (isNil() || !observer)
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    // The fresh id tells registrations apart, even two by the same observer, which then hears a
    // matching notice twice.
    fEntries.push_back({observer, selector, name, object, fNextID++});
}

void NSNotificationCenter::removeObserver(NSObject* observer) {
    if (isNil())
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    // Drops every registration of this observer, whatever its name or object.
    fEntries.erase(std::remove_if(fEntries.begin(), fEntries.end(),
                                  [&](const Entry& e) { return e.observer == observer; }),
                   fEntries.end());
}

void NSNotificationCenter::postNotificationName(const std::string& name, NSObject* object) {
    if (isNil())
        return;
    auto note = New<NSNotification>();
    note->fName = name;
    note->fObject = Ref<NSObject>(object);
    std::vector<Entry> matching;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // An empty name in a registration matches every notice and a null object matches every
        // sender.
        for (const Entry& e : fEntries)
            if ((e.name.empty() || e.name == name) && (!e.object || e.object == object))
                matching.push_back(e);
    }
    for (const Entry& e : matching) {
        // An observer removed by an earlier one in this round hears nothing more.
        {
            std::lock_guard<std::mutex> lock(fMutex);
            // The check goes by id, so an observer that was removed and added again during the
            // round waits for the next post, as do newly added ones.
            if (std::none_of(fEntries.begin(), fEntries.end(), [&](const Entry& k) { return k.id == e.id; }))
                continue;
        }
        vardo::ak::Guarded("notification observer", [&] {
            // The action is looked up by class name and selector at delivery; if none is found,
            // the observer is passed over.
            vardo::ak::ActionFn fn = vardo::ak::FindAction(e.observer->className(), e.selector);
            if (fn)
                fn(e.observer, note.get());
        });
    }
}

Ref<NSNotification> NSNotification::notificationWithName(const std::string& name, NSObject* object) {
    auto note = New<NSNotification>();
    note->fName = name;
    note->fObject = Ref<NSObject>(object);
    return note;
}

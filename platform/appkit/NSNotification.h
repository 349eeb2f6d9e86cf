// In-process notifications, delivered synchronously on the posting thread to every observer
// whose name (and object, when one was given) matches, in the order they were added.
// Observers are not retained: an observer removes itself before it goes.
#pragma once

#include "appkit/NSObject.h"

#include <mutex>
#include <string>
#include <vector>

class NSNotification : public NSObject {
public:
    static Ref<NSNotification> notificationWithName(const std::string& name, NSObject* object);
    const std::string& name() const { return fName; }
    Ref<NSObject> object() const { return fObject; }
    const char* className() const override { return "NSNotification"; }

private:
    friend class NSNotificationCenter;
    std::string fName;
    Ref<NSObject> fObject;
};

class NSNotificationCenter : public NSObject {
public:
    static Ref<NSNotificationCenter> defaultCenter();
    // name empty: every notification; object nil: from any sender.
    void addObserver(NSObject* observer, SEL selector, const std::string& name, NSObject* object);
    void removeObserver(NSObject* observer);
    void postNotificationName(const std::string& name, NSObject* object);
    const char* className() const override { return "NSNotificationCenter"; }

private:
    struct Entry {
        NSObject* observer;
        SEL selector;
        std::string name;
        NSObject* object;
        unsigned id;
    };
    std::mutex fMutex;
    std::vector<Entry> fEntries;
    unsigned fNextID = 1;
};

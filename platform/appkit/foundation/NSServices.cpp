/*
 * Offers bundle lookups and user preferences as NSBundle and NSUserDefaults over Core Foundation.
 * Calls take std::string names, turn them into CF strings that live for the length of the call,
 * and wrap what comes back in Ref objects. Both shared objects are replaced when the main bundle
 * or its identifier changes, so the default preference domain follows the bundle. Bool reads,
 * writes and synchronize use the object's own domain, while the persistent domain calls take a
 * domain name and work on the current user's values for any host.
 */
#include "appkit/NSServices.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFURL.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace {

// The caller owns the result and must release it. It is null when the bytes are not valid UTF-8,
// and text after an embedded NUL is dropped because only c_str() is passed.
CFStringRef MakeCF(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

// Takes over a reference the caller already owns, without retaining, so it is for results of
// Create and Copy functions and not of Get functions. Null is allowed. Copying is forbidden
// because the single reference would be released twice.
struct CFHolder {
    CFTypeRef ref;
    explicit CFHolder(CFTypeRef r) : ref(r) {}
    ~CFHolder() {
        if (ref)
            CFRelease(ref);
    }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
};

// Consumes the URL, which lets callers pass a Copy result straight in. The path is resolved
// against the URL's base, so a relative URL still gives an absolute path; one that does not fit
// the buffer with its terminator gives null.
Ref<NSString> PathOfURL(CFURLRef url) {
    if (!url)
        return nullptr;
    CFHolder keep(url);
    char path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return nullptr;
    return NSString::stringWithUTF8String(path);
}

} // namespace

Ref<NSBundle> NSBundle::mainBundle() {
    static std::mutex mutex;
    static Ref<NSBundle>* bundle = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    CFBundleRef main = CFBundleGetMainBundle();
    // Tests move the main bundle; the object follows it.
    if (!bundle || (*bundle)->fBundle != main) {
        delete bundle;
        bundle = new Ref<NSBundle>(New<NSBundle>());
        (*bundle)->fBundle = main;
    }
    // The returned Ref is made while the lock is still held, so another thread cannot delete the
    // static one in the middle of the copy.
    return *bundle;
}

Ref<NSString> NSBundle::pathForResource(const std::string& name, const std::string& type) {
    if (isNil() || !fBundle)
        return nullptr;
    // An empty type is passed as null, and the name then stands for the whole file name:
    // "photo.png" with "" looks for photo.png.
    CFHolder n(MakeCF(name)), t(type.empty() ? nullptr : MakeCF(type));
    return PathOfURL(CFBundleCopyResourceURL(fBundle, static_cast<CFStringRef>(n.ref), static_cast<CFStringRef>(t.ref), nullptr));
}

Ref<NSString> NSBundle::resourcePath() {
    if (isNil() || !fBundle)
        return nullptr;
    return PathOfURL(CFBundleCopyResourcesDirectoryURL(fBundle));
}

// With no bundle the answer is the value, or the key when the value is empty: key "Cancel" with
// value "" gives "Cancel". With a bundle, an empty table name is passed as null, which selects the
// default table.
Ref<NSString> NSBundle::localizedStringForKey(const std::string& key, const std::string& value, const std::string& table) {
    if (isNil() || !fBundle)
        return value.empty() ? NSString::stringWithString(key) : NSString::stringWithString(value);
    CFHolder k(MakeCF(key)), v(MakeCF(value)), tb(table.empty() ? nullptr : MakeCF(table));
    CFStringRef s = CFBundleCopyLocalizedString(fBundle, static_cast<CFStringRef>(k.ref), static_cast<CFStringRef>(v.ref),
                                                static_cast<CFStringRef>(tb.ref));
    // The Copy function gives a reference to drop; the returned string holds one of its own
    // through withCF.
    CFHolder keep(s);
    return NSString::withCF(s);
}

Ref<NSDictionary> NSBundle::infoDictionary() {
    if (isNil() || !fBundle)
        return nullptr;
    // A Get result is only borrowed, so it goes into no CFHolder; withCF retains it for the
    // wrapper.
    return NSDictionary::withCF(CFBundleGetInfoDictionary(fBundle));
}

Ref<NSString> NSBundle::bundleIdentifier() {
    if (isNil() || !fBundle)
        return nullptr;
    return NSString::withCF(CFBundleGetIdentifier(fBundle));
}

Ref<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
    static std::mutex mutex;
    static Ref<NSUserDefaults>* defaults = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // A bundle without an identifier gives a nil string here, which reads as empty, and the
    // program's short name then serves as the domain. This lock is held while mainBundle takes its
    // own, so mainBundle must not call back into this method.
    std::string domain = NSBundle::mainBundle()->bundleIdentifier()->UTF8String();
    if (domain.empty())
        domain = program_invocation_short_name;
    if (!defaults || (*defaults)->fDomain != domain) {
        delete defaults;
        defaults = new Ref<NSUserDefaults>(New<NSUserDefaults>());
        (*defaults)->fDomain = domain;
    }
    return *defaults;
}

BOOL NSUserDefaults::synchronize() {
    if (isNil())
        return NO;
    CFHolder d(MakeCF(fDomain));
    return CFPreferencesAppSynchronize(static_cast<CFStringRef>(d.ref)) ? YES : NO;
}

// Null means that the domain does not exist, which callers can tell from an existing but empty
// one.
Ref<NSDictionary> NSUserDefaults::persistentDomainForName(const std::string& name) {
    if (isNil() || name.empty())
        return nullptr;
    CFHolder d(MakeCF(name));
    auto domain = static_cast<CFStringRef>(d.ref);
    // Synchronizing first writes out pending changes and picks up those of other processes, so the
    // file test and the read below see the current state.
    CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // A domain exists when its file does (an empty domain is an empty dictionary).
    struct stat st;
    if (stat(vardo::CFPreferencesPathForDomain(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost).c_str(), &st) != 0)
        return nullptr;
    CFDictionaryRef all = CFPreferencesCopyMultiple(nullptr, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    if (!all)
        return NSDictionary::dictionary();
    CFHolder keep(all);
    return NSDictionary::withCF(all);
}

// Nil or missing values leave the domain as it is, while an empty dictionary removes every key.
// With a and b stored and a new dictionary of b=2 and c=3, only a lands in the removal list, and
// the domain ends as b=2, c=3.
void NSUserDefaults::setPersistentDomain(NSDictionary* values, const std::string& name) {
    if (isNil() || name.empty() || !values || !values->CF())
        return;
    CFHolder d(MakeCF(name));
    auto domain = static_cast<CFStringRef>(d.ref);
    // The whole domain is replaced: keys the new dictionary lacks go, the others take their
    // new values (removing them too would empty a domain written back with its own keys).
    CFArrayRef old = CFPreferencesCopyKeyList(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFHolder keepOld(old);
    CFMutableArrayRef gone = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFHolder keepGone(gone);
    // The key list is null for a domain with no keys; the test on old then skips the loop and
    // nothing is removed.
    for (CFIndex i = 0; old && i < CFArrayGetCount(old); ++i) {
        const void* key = CFArrayGetValueAtIndex(old, i);
        if (!CFDictionaryContainsKey(values->CF(), key))
            CFArrayAppendValue(gone, key);
    }
    CFPreferencesSetMultiple(values->CF(), gone, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

void NSUserDefaults::removePersistentDomainForName(const std::string& name) {
    if (isNil() || name.empty())
        return;
    CFHolder d(MakeCF(name));
    auto domain = static_cast<CFStringRef>(d.ref);
    CFArrayRef old = CFPreferencesCopyKeyList(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFHolder keepOld(old);
    // A null dictionary sets nothing, so this call only removes the listed keys.
    if (old)
        CFPreferencesSetMultiple(nullptr, old, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

BOOL NSUserDefaults::boolForKey(const std::string& key) {
    if (isNil())
        return NO;
    CFHolder d(MakeCF(fDomain)), k(MakeCF(key));
    Boolean valid = false;
    Boolean v = CFPreferencesGetAppBooleanValue(static_cast<CFStringRef>(k.ref), static_cast<CFStringRef>(d.ref), &valid);
    // An absent key, or a value that cannot be read as a boolean, leaves valid false and answers
    // NO, so callers cannot tell it from a stored NO.
    return valid && v ? YES : NO;
}

// Changes the value in the preferences cache; synchronize is what commits it to storage.
void NSUserDefaults::setBool(BOOL value, const std::string& key) {
    if (isNil())
        return;
    CFHolder d(MakeCF(fDomain)), k(MakeCF(key));
    CFPreferencesSetAppValue(static_cast<CFStringRef>(k.ref), value ? kCFBooleanTrue : kCFBooleanFalse,
                             static_cast<CFStringRef>(d.ref));
}

// The bundle and the defaults of the Cocoa programs, over CFBundle and CFPreferences. The
// program's own defaults domain is its bundle identifier; a persistent domain is one whole
// domain's property list (nil when it does not exist), rewritten through a work file.
#pragma once

#include "appkit/NSValues.h"
#include "corefoundation/CFBundle.h"

#include <string>

class NSBundle : public NSObject {
public:
    static Ref<NSBundle> mainBundle();
    // The path of Resources/<name>.<type> (or its en.lproj copy); nil when absent.
    Ref<NSString> pathForResource(const std::string& name, const std::string& type);
    Ref<NSString> localizedStringForKey(const std::string& key, const std::string& value, const std::string& table);
    Ref<NSDictionary> infoDictionary();
    Ref<NSString> bundleIdentifier();
    Ref<NSString> resourcePath();
    const char* className() const override { return "NSBundle"; }

private:
    CFBundleRef fBundle = nullptr;
};

class NSUserDefaults : public NSObject {
public:
    static Ref<NSUserDefaults> standardUserDefaults();
    BOOL synchronize();
    Ref<NSDictionary> persistentDomainForName(const std::string& domain);
    void setPersistentDomain(NSDictionary* domain, const std::string& name);
    void removePersistentDomainForName(const std::string& name);
    BOOL boolForKey(const std::string& key);
    void setBool(BOOL value, const std::string& key);
    // The domain the program's own keys live in.
    const std::string& domainName() const { return fDomain; }
    const char* className() const override { return "NSUserDefaults"; }

private:
    std::string fDomain;
};

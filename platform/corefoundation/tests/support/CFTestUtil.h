// Helpers for the layer's tests: owning references and UTF-8 views.
#pragma once

#include "corefoundation/CoreFoundation.h"
#include "testing/support/TestSupport.h"

#include <string>

// Releases its reference on destruction, so it must be given one the test owns: a Create or Copy
// result, not one from a Get call.
template <class T>
class CFHolder {
public:
    CFHolder(T ref = nullptr) : fRef(ref) {}
    ~CFHolder() {
        if (fRef)
            CFRelease(fRef);
    }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    T get() const { return fRef; }
    operator T() const { return fRef; }
    // A reference already held would be overwritten unreleased, so fill only an empty holder.
    T* out() { return &fRef; }

private:
    T fRef;
};

std::string ToStd(CFStringRef s);
using TempDir = vardo::test::TempFolder;
using vardo::test::ReadFile;
using vardo::test::WriteFile;

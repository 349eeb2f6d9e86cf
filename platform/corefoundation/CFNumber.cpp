#include "corefoundation/CFInternal.h"
#include "corefoundation/CFNumber.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

struct __CFNumber : CFRuntimeBase {
    __CFNumber() : CFRuntimeBase(kCFTypeIDNumber) {}
    bool Equal(const CFRuntimeBase* other) const override {
        return CFNumberCompare(this, static_cast<const __CFNumber*>(other), nullptr) == kCFCompareEqualTo;
    }
    CFHashCode Hash() const override {
        if (fIsFloat && fFloat != std::floor(fFloat))
            return std::hash<double>()(fFloat);
        return CFHashCode(fIsFloat ? (long long)fFloat : fInt);
    }
    std::string Describe() const override {
        char buf[64];
        if (!fIsFloat) {
            std::snprintf(buf, sizeof buf, "%lld", fInt);
        } else {
            std::snprintf(buf, sizeof buf, "%.15g", fFloat);
            if (std::strtod(buf, nullptr) != fFloat)
                std::snprintf(buf, sizeof buf, "%.17g", fFloat);
        }
        return buf;
    }
    CFNumberType fType = kCFNumberSInt32Type;
    bool fIsFloat = false;
    long long fInt = 0;
    double fFloat = 0;
};

struct __CFBoolean : CFRuntimeBase {
    explicit __CFBoolean(bool v) : CFRuntimeBase(kCFTypeIDBoolean), fValue(v) { fImmortal = true; }
    std::string Describe() const override { return fValue ? "true" : "false"; }
    bool fValue;
};

static __CFBoolean gTrue(true), gFalse(false);
const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;

CFTypeID CFBooleanGetTypeID() { return kCFTypeIDBoolean; }
Boolean CFBooleanGetValue(CFBooleanRef b) { return b == kCFBooleanTrue; }
CFTypeID CFNumberGetTypeID() { return kCFTypeIDNumber; }

namespace {

struct TypeInfo {
    bool isFloat;
    bool isSigned;
    int size;
};

bool Info(CFNumberType t, TypeInfo& info) {
    switch (t) {
    case kCFNumberSInt8Type: case kCFNumberCharType: info = {false, true, 1}; return true;
    case kCFNumberSInt16Type: case kCFNumberShortType: info = {false, true, 2}; return true;
    case kCFNumberSInt32Type: case kCFNumberIntType: info = {false, true, 4}; return true;
    case kCFNumberSInt64Type: case kCFNumberLongLongType: info = {false, true, 8}; return true;
    case kCFNumberLongType: case kCFNumberCFIndexType: case kCFNumberNSIntegerType:
        info = {false, true, int(sizeof(long))}; return true;
    case kCFNumberFloat32Type: case kCFNumberFloatType: info = {true, true, 4}; return true;
    case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType: info = {true, true, 8}; return true;
    default: return false;
    }
}

template <class T>
bool StoreInt(long long v, void* out) {
    bool exact = v >= (long long)std::numeric_limits<T>::min() && v <= (long long)std::numeric_limits<T>::max();
    T stored = exact ? T(v) : (v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
    std::memcpy(out, &stored, sizeof(T));
    return exact;
}

} // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    TypeInfo info;
    if (!valuePtr || !Info(theType, info))
        return nullptr;
    auto* n = new __CFNumber();
    n->fType = theType;
    n->fIsFloat = info.isFloat;
    if (info.isFloat) {
        if (info.size == 4) {
            float f;
            std::memcpy(&f, valuePtr, 4);
            n->fFloat = f;
        } else {
            std::memcpy(&n->fFloat, valuePtr, 8);
        }
    } else {
        switch (info.size) {
        case 1: { SInt8 v; std::memcpy(&v, valuePtr, 1); n->fInt = v; break; }
        case 2: { SInt16 v; std::memcpy(&v, valuePtr, 2); n->fInt = v; break; }
        case 4: { SInt32 v; std::memcpy(&v, valuePtr, 4); n->fInt = v; break; }
        default: { SInt64 v; std::memcpy(&v, valuePtr, 8); n->fInt = v; break; }
        }
    }
    return n;
}

static const __CFNumber* Num(CFNumberRef n) { return CFCast<__CFNumber>(n, kCFTypeIDNumber); }

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = Num(number);
    return n ? n->fType : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    TypeInfo info;
    return Info(CFNumberGetType(number), info) ? info.size : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    auto* n = Num(number);
    return n && n->fIsFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    auto* n = Num(number);
    TypeInfo info;
    if (!n || !valuePtr || !Info(theType, info))
        return false;
    if (info.isFloat) {
        double d = n->fIsFloat ? n->fFloat : double(n->fInt);
        bool exact = n->fIsFloat || (long long)d == n->fInt;
        if (info.size == 4) {
            float f = float(d);
            exact = exact && (std::isnan(d) || double(f) == d);
            std::memcpy(valuePtr, &f, 4);
        } else {
            std::memcpy(valuePtr, &d, 8);
        }
        return exact;
    }
    long long v = n->fInt;
    bool exact = true;
    if (n->fIsFloat) {
        double d = n->fFloat;
        if (std::isnan(d)) {
            v = 0;
            exact = false;
        } else if (d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) {
            v = d < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
            exact = false;
        } else {
            v = (long long)d;
            exact = double(v) == d;
        }
    }
    bool fits;
    switch (info.size) {
    case 1: fits = StoreInt<SInt8>(v, valuePtr); break;
    case 2: fits = StoreInt<SInt16>(v, valuePtr); break;
    case 4: fits = StoreInt<SInt32>(v, valuePtr); break;
    default: fits = StoreInt<SInt64>(v, valuePtr); break;
    }
    return exact && fits;
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
    auto* x = Num(a);
    auto* y = Num(b);
    if (!x || !y)
        return x ? kCFCompareGreaterThan : (y ? kCFCompareLessThan : kCFCompareEqualTo);
    if (!x->fIsFloat && !y->fIsFloat)
        return x->fInt < y->fInt ? kCFCompareLessThan : (x->fInt > y->fInt ? kCFCompareGreaterThan : kCFCompareEqualTo);
    double dx = x->fIsFloat ? x->fFloat : double(x->fInt);
    double dy = y->fIsFloat ? y->fFloat : double(y->fInt);
    return dx < dy ? kCFCompareLessThan : (dx > dy ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

// The format engine of CFStringCreateWithFormat: printf conversions plus %@ (an object's
// description), positional arguments ("%2$d") and the decimal separator from the format options.
#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFDictionary.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The C type a value must be fetched with from the variable arguments. A wrong kind would misplace
// the values after it too, because va_arg steps by the size of the type it is given. None means
// the directive takes no value.
enum class ArgKind { None, Int, Long, LongLong, Size, Double, LongDouble, Pointer, Object, CString, UniString };

// One parsed directive. A -1 in width or precision means it was not given, and a -1 in an index
// field means no argument is used. When a '*' was written, the matching Arg field holds the slot
// and the number is known only after the arguments are fetched.
struct Spec {
    size_t begin = 0, end = 0; // the directive's units in the format
    char conv = 0;
    std::string flags;
    int width = -1, precision = -1;
    int widthArg = -1, precisionArg = -1, valueArg = -1; // argument indices, 0-based
    char length = 0; // 'h', 'H' (hh), 'l', 'q' (ll), 'z', 'j', 'L'
    ArgKind kind = ArgKind::None;
};

// Holds one fetched argument. It carries no tag: the ArgKind of its slot tells which member was
// set, i for the integer kinds and p for pointers, objects and both string kinds.
union ArgValue {
    long long i;
    double d;
    long double ld;
    const void* p;
};

// 'h' and 'H' fall through to Int because C promotes char and short to int when they are passed as
// variable arguments. The narrowing back happens when the number is printed.
ArgKind KindOf(char conv, char length) {
    switch (conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c': case 'C':
        if (length == 'l') return ArgKind::Long;
        if (length == 'q' || length == 'j') return ArgKind::LongLong;
        if (length == 'z') return ArgKind::Size;
        return ArgKind::Int;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return length == 'L' ? ArgKind::LongDouble : ArgKind::Double;
    case 'p': return ArgKind::Pointer;
    case '@': return ArgKind::Object;
    case 's': return ArgKind::CString;
    case 'S': return ArgKind::UniString;
    default: return ArgKind::None;
    }
}

bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at f[i]; answers -1 when there is none.
int ReadNumber(const std::u16string& f, size_t& i) {
    if (i >= f.size() || !IsDigit(f[i]))
        return -1;
    long v = 0;
    while (i < f.size() && IsDigit(f[i])) {
        // The cap is applied after every digit, so v stays at or below 1000009 before it is cut
        // and cannot overflow. Digits past the cap are still consumed, which leaves i behind the
        // whole number.
        v = v * 10 + (f[i] - '0');
        if (v > 100000)
            v = 100000; // keeps a hostile width from asking for gigabytes
        ++i;
    }
    return int(v);
}

// Parses one directive starting after '%'; false when it is not a complete directive.
bool ParseSpec(const std::u16string& f, size_t& i, Spec& s, int& nextArg) {
    // On failure i goes back to this place, so the caller sees the text after '%' as untouched.
    size_t save = i;
    int pos = -1;
    {
        // Looks ahead with a copy of i, since digits here may be a position or a width. For "%2$d"
        // the '$' confirms a position and pos becomes 1. For "%10d" there is no '$', so i stays
        // put and the digits are read again below as the width.
        size_t k = i;
        int n = ReadNumber(f, k);
        if (n > 0 && k < f.size() && f[k] == '$') {
            pos = n - 1;
            i = k + 1;
        }
    }
    // The test against 0x80 is needed because the cast to char drops the high byte: U+012D would
    // otherwise pass for '-'. A leading zero is taken here as a flag, so "%05d" ends with flag '0'
    // and width 5.
    while (i < f.size() && std::strchr("-+ #0'", char(f[i])) && f[i] < 0x80) {
        s.flags.push_back(char(f[i]));
        ++i;
    }
    if (i < f.size() && f[i] == '*') {
        ++i;
        size_t k = i;
        int n = ReadNumber(f, k);
        if (n > 0 && k < f.size() && f[k] == '$') {
            s.widthArg = n - 1;
            i = k + 1;
        } else {
            // Unnumbered arguments are handed out in the order width, precision, value, as C has
            // it: "%*.*f" takes slots 0, 1 and 2. That is why the value's slot is assigned only at
            // the end of the parse.
            s.widthArg = nextArg++;
        }
    } else {
        s.width = ReadNumber(f, i);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (i < f.size() && f[i] == '*') {
            ++i;
            size_t k = i;
            int n = ReadNumber(f, k);
            if (n > 0 && k < f.size() && f[k] == '$') {
                s.precisionArg = n - 1;
                i = k + 1;
            } else {
                s.precisionArg = nextArg++;
            }
        } else {
            // A '.' with no digits after it means precision 0, which differs from no precision at
            // all (-1).
            s.precision = ReadNumber(f, i);
            if (s.precision < 0)
                s.precision = 0;
        }
    }
    if (i < f.size()) {
        char16_t c = f[i];
        if (c == 'h') { ++i; s.length = 'h'; if (i < f.size() && f[i] == 'h') { ++i; s.length = 'H'; } }
        else if (c == 'l') { ++i; s.length = 'l'; if (i < f.size() && f[i] == 'l') { ++i; s.length = 'q'; } }
        else if (c == 'q' || c == 'z' || c == 'j' || c == 't' || c == 'L') { ++i; s.length = c == 't' ? 'z' : char(c); }
    }
    if (i >= f.size() || f[i] >= 0x80) {
        i = save;
        return false;
    }
    s.conv = char(f[i]);
    s.kind = KindOf(s.conv, s.length);
    // KindOf also answers None for '%', so "%%" has to be let through by name. It leaves valueArg
    // at -1 and uses up no argument.
    if (s.kind == ArgKind::None && s.conv != '%') {
        i = save;
        return false;
    }
    ++i;
    // An explicit position does not advance nextArg, so in "%2$d %d" the second directive takes
    // slot 0.
    if (s.kind != ArgKind::None)
        s.valueArg = pos >= 0 ? pos : nextArg++;
    return true;
}

// Width is a minimum counted in UTF-16 units: "42" at width 5 gains three fill units, and longer
// text is returned uncut. A width of -1 or 0 adds nothing.
std::u16string Pad(std::u16string text, int width, bool left, char16_t fill = ' ') {
    if (width > 0 && text.size() < size_t(width)) {
        std::u16string padding(size_t(width) - text.size(), fill);
        text = left ? text + padding : padding + text;
    }
    return text;
}

// Widens byte by byte, which is correct only for bytes below 0x80.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

} // namespace

// Works in three passes: parse all directives, fetch all arguments, then write the text. They
// cannot be merged, because va_arg only moves forward while a positional directive may name a
// later argument first. Answers null when format is not a string or the positions leave a gap. The
// caller keeps its own va_list and must end it.
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef formatOptions, CFStringRef format,
    va_list arguments) {
    if (!CFStringImpl(format))
        return nullptr;
    const std::u16string& f = CFStringChars(format);

    std::vector<Spec> specs;
    int nextArg = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        Spec s;
        s.begin = i;
        size_t k = i + 1;
        if (ParseSpec(f, k, s, nextArg)) {
            s.end = k;
            specs.push_back(s);
            i = k;
        } else {
            ++i; // a lone or unknown '%' stays in the text as it is
        }
    }

    // Types of every argument slot, then the values in slot order.
    std::vector<ArgKind> kinds;
    // Records the kind of a slot, growing the table as needed. Several directives may name one
    // slot and the last one sets its kind, so they have to agree on the type.
    auto need = [&](int index, ArgKind kind) {
        if (index < 0)
            return;
        if (size_t(index) >= kinds.size())
            kinds.resize(size_t(index) + 1, ArgKind::None);
        kinds[size_t(index)] = kind;
    };
    for (const auto& s : specs) {
        need(s.widthArg, ArgKind::Int);
        need(s.precisionArg, ArgKind::Int);
        need(s.valueArg, s.kind);
    }
    std::vector<ArgValue> values(kinds.size());
    va_list args;
    // Reading from a copy leaves the caller's list where it was.
    va_copy(args, arguments);
    for (size_t a = 0; a < kinds.size(); ++a) {
        switch (kinds[a]) {
        case ArgKind::Int: values[a].i = va_arg(args, int); break;
        case ArgKind::Long: values[a].i = va_arg(args, long); break;
        case ArgKind::LongLong: values[a].i = va_arg(args, long long); break;
        case ArgKind::Size: values[a].i = (long long)va_arg(args, size_t); break;
        case ArgKind::Double: values[a].d = va_arg(args, double); break;
        case ArgKind::LongDouble: values[a].ld = va_arg(args, long double); break;
        // Without a type the size of the skipped argument is unknown, so the ones after it cannot
        // be found either. "%2$d" alone ends here, because nothing describes slot 0.
        case ArgKind::None: // a gap in positional arguments: nothing can be known of it
            va_end(args);
            return nullptr;
        default: values[a].p = va_arg(args, const void*); break;
        }
    }
    va_end(args);

    // While this is empty, the '.' written by snprintf stays.
    std::u16string separator;
    if (formatOptions) {
        CFTypeRef sep = CFDictionaryGetValue(formatOptions, CFSTR("NSDecimalSeparator"));
        if (CFGetTypeID(sep) == CFStringGetTypeID())
            separator = CFStringChars(static_cast<CFStringRef>(sep));
    }

    std::u16string out;
    out.reserve(f.size() + 16 * specs.size());
    size_t cursor = 0;
    for (const auto& s : specs) {
        // Copies the plain text between two directives. For "a%db" the directive spans 1 to 3, so
        // "a" is copied here, cursor moves to 3, and "b" is added after the loop.
        out.append(f, cursor, s.begin - cursor);
        cursor = s.end;
        // Must come before the value lookup below, since "%%" has no slot and its index is -1.
        if (s.conv == '%') {
            out.push_back('%');
            continue;
        }
        int width = s.widthArg >= 0 ? int(values[size_t(s.widthArg)].i) : s.width;
        // A negative precision from '*' counts as not given, as in C, because the code below tests
        // for precision >= 0.
        int precision = s.precisionArg >= 0 ? int(values[size_t(s.precisionArg)].i) : s.precision;
        bool left = s.flags.find('-') != std::string::npos;
        if (width < 0 && s.widthArg >= 0) {
            left = true;
            width = -width;
        }
        // Widths and precisions from '*' did not pass through ReadNumber, so its cap is applied
        // again here.
        width = std::min(width, 100000);
        precision = std::min(precision, 100000);
        const ArgValue& v = values[size_t(s.valueArg)];
        switch (s.kind) {
        case ArgKind::Object: {
            std::u16string text = v.p ? cfenc::FromUTF8OrMacRoman("", 0) : u"(null)";
            if (v.p) {
                // A string gives its own UTF-16 units directly; other objects are asked for a
                // description in bytes, which is then decoded. Precision plays no part for %@.
                if (CFGetTypeID(v.p) == kCFTypeIDString)
                    text = CFStringChars(static_cast<CFStringRef>(v.p));
                else {
                    std::string d = CFBase(v.p)->Describe();
                    text = cfenc::FromUTF8OrMacRoman(d.data(), d.size());
                }
            }
            out += Pad(std::move(text), width, left);
            break;
        }
        case ArgKind::CString: {
            const char* p = static_cast<const char*>(v.p);
            std::u16string text;
            if (!p) {
                text = u"(null)";
            } else {
                // Precision counts bytes here. With one given, strnlen stops at that limit, so the
                // C string need not end in a zero within it: "%.3s" of "abcdef" gives "abc".
                size_t n = precision >= 0 ? strnlen(p, size_t(precision)) : std::strlen(p);
                text = cfenc::FromUTF8OrMacRoman(p, n);
            }
            out += Pad(std::move(text), width, left);
            break;
        }
        case ArgKind::UniString: {
            const char16_t* p = static_cast<const char16_t*>(v.p);
            std::u16string text;
            if (!p) {
                text = u"(null)";
            } else {
                // Unlike %s, precision counts UTF-16 units here.
                size_t n = 0;
                while (p[n] && (precision < 0 || n < size_t(precision)))
                    ++n;
                text.assign(p, n);
            }
            out += Pad(std::move(text), width, left);
            break;
        }
        case ArgKind::Pointer: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", v.p);
            out += Pad(Ascii(buf), width, left);
            break;
        }
        default: {
            if (s.conv == 'c' || s.conv == 'C') {
                std::u16string text;
                // %C takes the value as one UTF-16 unit, while %c takes it as one byte in the
                // lenient 8-bit decoding.
                if (s.conv == 'C') {
                    text.push_back(char16_t(v.i));
                } else {
                    char byte = char(v.i);
                    text = cfenc::FromUTF8OrMacRoman(&byte, 1);
                }
                out += Pad(std::move(text), width, left);
                break;
            }
            // Numbers go through snprintf with the directive rebuilt from its parsed parts.
            std::string directive = "%" + s.flags;
            if (width >= 0)
                directive += std::to_string(width);
            if (precision >= 0)
                directive += "." + std::to_string(precision);
            // Room for the padding and the precision digits plus 464 spare bytes, enough for the
            // 309 integer digits %f can print for a double. "%8.2f" gets 476 bytes.
            std::vector<char> buf(64 + size_t(std::max(width, 0)) + size_t(std::max(precision, 0)) * 2 + 400);
            int n = 0;
            switch (s.kind) {
            case ArgKind::Double:
                directive += s.conv;
                n = std::snprintf(buf.data(), buf.size(), directive.c_str(), v.d);
                break;
            case ArgKind::LongDouble:
                directive += 'L';
                directive += s.conv;
                n = std::snprintf(buf.data(), buf.size(), directive.c_str(), v.ld);
                break;
            default: {
                // Integers were widened to long long when fetched, so the directive always says
                // "ll", whatever length the format gave.
                directive += "ll";
                directive += s.conv;
                long long value = v.i;
                // Narrows the value to the type the format named before it is printed as long
                // long. An int -1 under %u would otherwise show as 18446744073709551615 instead of
                // 4294967295, and 300 under %hhd becomes 44.
                bool isSigned = s.conv == 'd' || s.conv == 'i';
                if (s.kind == ArgKind::Int) {
                    if (s.length == 'h') value = isSigned ? (long long)(short)value : (long long)(unsigned short)value;
                    else if (s.length == 'H') value = isSigned ? (long long)(signed char)value : (long long)(unsigned char)value;
                    else value = isSigned ? (long long)(int)value : (long long)(unsigned int)value;
                } else if (s.kind == ArgKind::Long && !isSigned) {
                    value = (long long)(unsigned long)value;
                }
                n = std::snprintf(buf.data(), buf.size(), directive.c_str(), value);
                break;
            }
            }
            // snprintf answers the length it wanted to write, or a negative number on error. The
            // length is therefore held between 0 and what the buffer contains without its final
            // zero.
            std::u16string text = Ascii(std::string(buf.data(), size_t(std::max(n, 0)) < buf.size() ? size_t(std::max(n, 0)) : buf.size() - 1));
            if (!separator.empty() && (s.kind == ArgKind::Double || s.kind == ArgKind::LongDouble)) {
                // Only the first '.' is replaced: 3.14 with "," becomes "3,14". Text with no '.',
                // such as "inf", passes unchanged.
                size_t dot = text.find(u'.');
                if (dot != std::u16string::npos)
                    text.replace(dot, 1, separator);
            }
            out += text;
            break;
        }
        }
    }
    out.append(f, cursor, std::u16string::npos);
    return CFStringCreateFromUTF16(std::move(out));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return result;
}

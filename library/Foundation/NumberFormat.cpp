#include "library/Foundation/NumberFormat.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>

const CFStringRef kSPQInputFormatInteger = CFSTR("#####;-#####;0");
const CFStringRef kSPQInputFormatReal = CFSTR("#####.#;-#####.#;0");
const CFStringRef kSPQInputFormatReal3 = CFSTR("#####.###;-#####.###;0");
const CFStringRef kSPQOutputFormatInteger = CFSTR("#####;-#####;0");
const CFStringRef kSPQOutputFormatReal = CFSTR("####0.#;-####0.#;0.0");
const CFStringRef kSPQOutputFormatReal3 = CFSTR("####0.###;-####0.###;0.0");

namespace {

char gDecimalOverride = 0;
char gThousandsOverride = 0;

NumberParts gRomanPartsTable;
bool gLoadedRomanPartsTable = false;

const NumberParts kRoman = {1, '^', '#', '0', '%', '+', '-', ',', ';', '.'};

// One byte of a locale separator; multi-byte separators (a narrow no-break space) become
// the nearest single byte.
char SeparatorFrom(const char* s, char fallback) {
    if (!s || !*s)
        return fallback;
    if (static_cast<unsigned char>(s[0]) < 0x80 && s[1] == '\0')
        return s[0];
    return fallback == '.' ? '.' : ' ';
}

void LocaleSeparators(char* decimal, char* thousands) {
    *decimal = '.';
    *thousands = ',';
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc) {
        *decimal = SeparatorFrom(nl_langinfo_l(RADIXCHAR, loc), '.');
        *thousands = SeparatorFrom(nl_langinfo_l(THOUSEP, loc), *decimal == ',' ? '.' : ',');
        if (*thousands == *decimal)
            *thousands = *decimal == ',' ? '.' : ',';
        freelocale(loc);
    }
    if (gDecimalOverride)
        *decimal = gDecimalOverride;
    if (gThousandsOverride)
        *thousands = gThousandsOverride;
}

// One form of a format: digit places before and after the point, forced digits, grouping,
// and the literal text around the digits.
struct Form {
    std::string prefix, suffix;
    int intPlaces = 0, intForced = 0, fracPlaces = 0, fracForced = 0;
    bool point = false, grouping = false;
};

bool ParseForm(const std::string& s, Form* f) {
    size_t i = 0;
    while (i < s.size() && s[i] != '#' && s[i] != '0' && s[i] != '.' && s[i] != ',')
        f->prefix += s[i++];
    bool afterPoint = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '#' || c == '0') {
            if (afterPoint) {
                ++f->fracPlaces;
                if (c == '0')
                    f->fracForced = f->fracPlaces;
            } else {
                ++f->intPlaces;
                if (c == '0' || f->intForced)
                    ++f->intForced;
            }
        } else if (c == '.') {
            if (afterPoint)
                return false;
            afterPoint = f->point = true;
        } else if (c == ',') {
            if (afterPoint)
                return false;
            f->grouping = true;
        } else {
            break;
        }
    }
    f->suffix = s.substr(i);
    return f->intPlaces + f->fracPlaces > 0 || !f->prefix.empty();
}

struct Format {
    Form positive, negative, zero;
    bool hasNegative = false, hasZero = false;
};

FormatResultType Compile(const std::string& text, Format* out) {
    if (text.empty())
        return fEmptyFormatString;
    std::string parts[3];
    int n = 0;
    for (char c : text) {
        if (c == ';') {
            if (++n > 2)
                return fExtraSeparator;
        } else {
            parts[n] += c;
        }
    }
    if (!ParseForm(parts[0], &out->positive))
        return fOutOfSynch;
    out->negative = out->positive;
    out->negative.prefix = "-" + out->positive.prefix;
    if (n >= 1 && !parts[1].empty()) {
        out->negative = Form{};
        if (!ParseForm(parts[1], &out->negative))
            return fOutOfSynch;
        out->hasNegative = true;
    }
    if (n >= 2 && !parts[2].empty()) {
        if (!ParseForm(parts[2], &out->zero))
            return fOutOfSynch;
        out->hasZero = true;
    }
    return fFormatOK;
}

std::string FormatText(const NumFormatString* rec) {
    size_t n = std::min<size_t>(rec->fLength, sizeof rec->data);
    return std::string(rec->data, n);
}

std::string Pascal(ConstStr255Param s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// The text with the form's literal prefix and suffix removed, or false.
bool StripLiterals(std::string& t, const Form& f) {
    if (t.compare(0, f.prefix.size(), f.prefix) != 0)
        return false;
    if (t.size() - f.prefix.size() < f.suffix.size() ||
        t.compare(t.size() - f.suffix.size(), f.suffix.size(), f.suffix) != 0)
        return false;
    t = t.substr(f.prefix.size(), t.size() - f.prefix.size() - f.suffix.size());
    return true;
}

} // namespace

namespace vardo {
void SetNumberSeparatorsForTesting(char decimalPoint, char thousands) {
    gDecimalOverride = decimalPoint;
    gThousandsOverride = thousands;
}
} // namespace vardo

short GetNumberPartsTable(short script, NumberParts* parts) {
    if (!parts)
        return fBadPartsTable;
    if (script == smRomanScript) {
        *parts = kRoman;
        return 0;
    }
    if (script != smSystemScriptNumber)
        return fEmptyFormatString;
    *parts = kRoman;
    LocaleSeparators(&parts->decimalPoint, &parts->thousands);
    return 0;
}

FormatResultType StringToFormatRec(ConstStr255Param inString, const NumberParts* partsTable,
                                   NumFormatString* outString) {
    if (!inString || !outString || !partsTable)
        return fBadPartsTable;
    std::string text = Pascal(inString);
    if (text.size() > sizeof outString->data)
        return fFormatOverflow;
    Format f;
    FormatResultType r = Compile(text, &f);
    if (r != fFormatOK)
        return r;
    std::memset(outString, 0, sizeof(*outString));
    outString->fLength = UInt8(text.size());
    outString->fVersion = 1;
    std::memcpy(outString->data, text.data(), text.size());
    return fFormatOK;
}

FormatResultType StringToExtended(ConstStr255Param source, const NumFormatString* formatRec,
                                  const NumberParts* parts, double* x) {
    if (!source || !formatRec || !parts || !x)
        return fBadPartsTable;
    Format f;
    FormatResultType r = Compile(FormatText(formatRec), &f);
    if (r != fFormatOK)
        return r;
    std::string t = Pascal(source);
    while (!t.empty() && t.front() == ' ')
        t.erase(t.begin());
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (t.empty())
        return fOutOfSynch;
    bool negative = false;
    bool guessed = false;
    Form form = f.positive;
    std::string neg = t;
    std::string pos = t;
    if (StripLiterals(neg, f.negative) && !f.negative.prefix.empty() && neg != t) {
        negative = true;
        form = f.negative;
        t = neg;
    } else if (!StripLiterals(pos, f.positive)) {
        return fMissingLiteral;
    } else {
        t = pos;
        if (!t.empty() && t[0] == '+')
            t.erase(t.begin());
    }
    std::string digits;
    int intDigits = 0, fracDigits = 0;
    bool seenPoint = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            (seenPoint ? fracDigits : intDigits)++;
        } else if (c == parts->decimalPoint) {
            if (seenPoint)
                return fExtraDecimal;
            seenPoint = true;
            digits += '.';
        } else if (c == parts->thousands && !seenPoint) {
            // Grouping only in whole groups of three digits, so "2,5" typed in a point locale
            // is refused instead of read as 25; a format without grouping reads it as a guess.
            auto digitAt = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
            if (intDigits == 0 || !digitAt(i + 1) || !digitAt(i + 2) || !digitAt(i + 3) || digitAt(i + 4))
                return fSpuriousChars;
            if (!form.grouping)
                guessed = true;
        } else {
            return fSpuriousChars;
        }
    }
    if (intDigits + fracDigits == 0)
        return fOutOfSynch;
    if (seenPoint && !form.point)
        guessed = true;
    if (fracDigits > form.fracPlaces || intDigits > std::max(form.intPlaces, 1))
        guessed = true;
    double value = std::strtod(("0" + digits).c_str(), nullptr);
    *x = negative ? -value : value;
    return guessed ? fBestGuess : fFormatOK;
}

FormatResultType ExtendedToString(double x, const NumFormatString* canonical, const NumberParts* parts,
                                  Str255 outString) {
    if (!canonical || !parts || !outString)
        return fBadPartsTable;
    if (std::isnan(x) || std::isinf(x))
        return fFormStrIsNAN;
    Format f;
    FormatResultType r = Compile(FormatText(canonical), &f);
    if (r != fFormatOK)
        return r;
    const Form& probe = x < 0 ? f.negative : f.positive;
    double scale = std::pow(10.0, probe.fracPlaces);
    double rounded = std::round(std::fabs(x) * scale) / scale;
    const Form& form = rounded == 0 && f.hasZero ? f.zero : (x < 0 && rounded != 0 ? f.negative : f.positive);
    std::string text;
    if (rounded == 0 && f.hasZero) {
        // The zero form is written as it stands, with the locale's point.
        text = form.prefix;
        if (form.intPlaces)
            text += std::string(size_t(std::max(form.intForced, 1)), '0');
        if (form.point && form.fracForced) {
            text += parts->decimalPoint;
            text += std::string(size_t(form.fracForced), '0');
        }
        text += form.suffix;
    } else {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", form.fracPlaces, rounded);
        std::string s = buf;
        std::string ip = s, fp;
        size_t dot = s.find('.');
        if (dot != std::string::npos) {
            ip = s.substr(0, dot);
            fp = s.substr(dot + 1);
        }
        while (int(fp.size()) > form.fracForced && !fp.empty() && fp.back() == '0')
            fp.pop_back();
        if (ip == "0" && form.intForced == 0)
            ip.clear();
        while (int(ip.size()) < form.intForced)
            ip = "0" + ip;
        if (form.grouping && ip.size() > 3) {
            std::string g;
            for (size_t i = 0; i < ip.size(); ++i) {
                if (i && (ip.size() - i) % 3 == 0)
                    g += parts->thousands;
                g += ip[i];
            }
            ip = g;
        }
        if (ip.empty() && fp.empty())
            ip.assign(1, '0');
        text = form.prefix + ip;
        if (!fp.empty())
            text += parts->decimalPoint + fp;
        text += form.suffix;
    }
    if (text.size() > 255)
        return fFormatOverflow;
    outString[0] = UInt8(text.size());
    std::memcpy(outString + 1, text.data(), text.size());
    return fFormatOK;
}

FormatResultType CFStringToFormatRec(CFStringRef format, NumFormatString* formatRec, NumberParts* parts) {
    if (!gLoadedRomanPartsTable) {
        if (short err = GetNumberPartsTable(smRomanScript, &gRomanPartsTable))
            return FormatResultType(err);
        gRomanPartsTable = kRoman;  // the format strings always use these tokens
        gLoadedRomanPartsTable = true;
    }
    if (parts && GetNumberPartsTable(smSystemScriptNumber, parts) != 0)
        *parts = gRomanPartsTable;
    Str255 text;
    if (!format || !CFStringGetPascalString(format, text, sizeof text, kCFStringEncodingMacRoman))
        return fEmptyFormatString;
    return StringToFormatRec(text, &gRomanPartsTable, formatRec);
}

double GetNumberWithLocaleFormat(CFStringRef text, CFStringRef format, signed char* result) {
    NumFormatString rec;
    NumberParts parts;
    FormatResultType r = CFStringToFormatRec(format, &rec, &parts);
    double value = 0.0;
    if (r == fFormatOK) {
        Str255 source;
        if (!text || !CFStringGetPascalString(text, source, sizeof source, kCFStringEncodingMacRoman))
            r = fEmptyFormatString;
        else
            r = StringToExtended(source, &rec, &parts, &value);
        if (r != fFormatOK && r != fBestGuess)
            value = 0.0;
    }
    if (result)
        *result = r;
    return value;
}

CFStringRef CreateStringWithLocaleFormat(double value, CFStringRef format) {
    NumFormatString rec;
    NumberParts parts;
    if (CFStringToFormatRec(format, &rec, &parts) != fFormatOK)
        return nullptr;
    Str255 out;
    if (ExtendedToString(value, &rec, &parts, out) != fFormatOK)
        return nullptr;
    return CFStringCreateWithPascalString(nullptr, out, kCFStringEncodingMacRoman);
}

char GetDecimalSeparatorCharacter() {
    NumberParts parts;
    return GetNumberPartsTable(smSystemScriptNumber, &parts) == 0 ? parts.decimalPoint : '.';
}

char GetThousandSeparatorCharacter() {
    NumberParts parts;
    return GetNumberPartsTable(smSystemScriptNumber, &parts) == 0 ? parts.thousands : ',';
}

namespace {
CFStringRef OneCharacter(char c) {
    unsigned char p[2] = {1, static_cast<unsigned char>(c)};
    return CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingMacRoman);
}
} // namespace

CFStringRef CreateStringDecimalSeparatorCharacter() { return OneCharacter(GetDecimalSeparatorCharacter()); }
CFStringRef CreateStringThousandSeparatorCharacter() { return OneCharacter(GetThousandSeparatorCharacter()); }

CFDictionaryRef CreateFormatOptionsDictionary() {
    CFStringRef sep = CreateStringDecimalSeparatorCharacter();
    if (!sep)
        return nullptr;
    const void* keys[] = {CFSTR("NSDecimalSeparator")};
    const void* values[] = {sep};
    CFDictionaryRef dict =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFRelease(sep);
    return dict;
}

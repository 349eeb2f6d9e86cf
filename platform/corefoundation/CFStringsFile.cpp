// The .strings table format: "key" = "value"; pairs with C-style comments and escapes.
#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFBundle.h"

namespace {

// A cursor over the whole text: fPos only moves forward, and each method starts where the last one
// stopped. An object is therefore good for one Parse.
class StringsParser {
public:
    explicit StringsParser(std::u16string text) : fText(std::move(text)) {}

    // Reads entries until the text ends. The one successful way out is reaching the end between
    // entries; each break means a syntax error, which discards the entries read so far and answers
    // null. The caller owns the dictionary returned.
    CFDictionaryRef Parse() {
        CFMutableDictionaryRef dict =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (;;) {
            if (!SkipSpace())
                break;
            if (fPos >= fText.size())
                return dict;
            std::u16string key, value;
            if (!Token(key) || !SkipSpace())
                break;
            if (fPos < fText.size() && fText[fPos] == ';') {
                value = key; // a key alone stands for itself
            } else {
                if (fPos >= fText.size() || fText[fPos] != '=')
                    break;
                ++fPos;
                if (!SkipSpace() || !Token(value) || !SkipSpace())
                    break;
            }
            if (fPos >= fText.size() || fText[fPos] != ';')
                break;
            ++fPos;
            CFStringRef k = CFStringCreateFromUTF16(std::move(key));
            CFStringRef v = CFStringCreateFromUTF16(std::move(value));
            // The dictionary's callbacks retain key and value, so the references made here are
            // released right after. A repeated key takes the later value.
            CFDictionarySetValue(dict, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        CFRelease(dict);
        return nullptr;
    }

private:
    // Skips blanks and comments; false on an unterminated comment.
    bool SkipSpace() {
        // Loops because blanks and comments may alternate in any number. Reaching the end of the
        // text is also a success, so callers check fPos again before they read.
        while (fPos < fText.size()) {
            char16_t c = fText[fPos];
            // U+FEFF, the byte order mark, counts as a blank, so one left at the start of the text
            // does no harm.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xFEFF) {
                ++fPos;
            } else if (c == '/' && fPos + 1 < fText.size() && fText[fPos + 1] == '*') {
                size_t end = fText.find(u"*/", fPos + 2);
                if (end == std::u16string::npos)
                    return false;
                fPos = end + 2;
            } else if (c == '/' && fPos + 1 < fText.size() && fText[fPos + 1] == '/') {
                size_t end = fText.find(u'\n', fPos);
                // A line comment may end with the text instead of a newline.
                fPos = end == std::u16string::npos ? fText.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static int Hex(char16_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads a quoted string or a bare word into out. Quoted text is appended, so out has to come
    // in empty, as it does from Parse. On success fPos is just past the token.
    bool Token(std::u16string& out) {
        if (fPos >= fText.size())
            return false;
        if (fText[fPos] != '"') {
            size_t start = fPos;
            while (fPos < fText.size()) {
                char16_t c = fText[fPos];
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-' || c == '$' || c == ':' || c == '/'))
                    break;
                ++fPos;
            }
            out = fText.substr(start, fPos - start);
            // A bare word needs at least one character; this is what rejects stray punctuation
            // where a key or value should stand.
            return !out.empty();
        }
        ++fPos;
        while (fPos < fText.size()) {
            char16_t c = fText[fPos++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash as the last character has nothing to escape.
            if (fPos >= fText.size())
                return false;
            char16_t e = fText[fPos++];
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case 'U':
            case 'u': {
                unsigned v = 0;
                for (int k = 0; k < 4; ++k) {
                    if (fPos >= fText.size() || Hex(fText[fPos]) < 0)
                        return false;
                    v = v * 16 + unsigned(Hex(fText[fPos++]));
                }
                out.push_back(char16_t(v));
                break;
            }
            default:
                // Octal escapes have one to three digits, the first already in e. \101 goes 1, 8,
                // 65 and gives 'A'. The mask keeps the result in one byte, so \777 (511) becomes
                // 255.
                if (e >= '0' && e <= '7') {
                    unsigned v = e - '0';
                    for (int k = 0; k < 2 && fPos < fText.size() && fText[fPos] >= '0' && fText[fPos] <= '7'; ++k)
                        v = v * 8 + (fText[fPos++] - '0');
                    out.push_back(char16_t(v & 0xFF));
                } else {
                    // Any other escaped character stands for itself, which covers \" and \\.
                    out.push_back(e);
                }
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::u16string fText;
    size_t fPos = 0;
};

} // namespace

// Chooses the encoding, then hands the text to the parser. Answers null for null bytes, for UTF-16
// that does not decode and for a syntax error; otherwise the caller owns the dictionary.
CFDictionaryRef vardo::CFBundleCreateStringsTable(const UInt8* bytes, size_t length) {
    if (!bytes)
        return nullptr;
    std::u16string text;
    // UTF-16 is recognised only by its byte order mark, FF FE or FE FF. Data without one is read
    // as 8-bit text.
    bool utf16 = length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (utf16) {
        if (!cfenc::Decode(bytes, length, kCFStringEncodingUTF16, text))
            return nullptr;
    } else {
        text = cfenc::FromUTF8OrMacRoman(reinterpret_cast<const char*>(bytes), length);
    }
    return StringsParser(std::move(text)).Parse();
}

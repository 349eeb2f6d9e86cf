/*
 * Builds one process-wide list of installed font families from fontconfig on first use and answers
 * lookups against it by number, by Mac Roman name or by file. A family's number is its position in
 * the sorted list plus a base, so every number-based lookup goes through the same bounds check,
 * and name lookups scan the list. Names stay in UTF-8 inside and are converted to Mac Roman only
 * at the Pascal string interface. The list is never changed after it is built, so pointers into it
 * stay valid.
 */
#include "quickdraw/Fonts.h"

#include "toolbox/MacErrors.h"

#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kSystemFontFamily[] = "DejaVu Sans";

struct Family {
    std::string name;  // UTF-8, as fontconfig names it
    std::string file;  // the regular face
    bool japanese = false;
};

struct Table {
    FcConfig* config = nullptr;     // a reference to the process's one configuration
    std::vector<Family> families;  // index + kFMFirstFamilyNumber is the number
};

const Table& TheTable() {
    static Table table;
    static std::once_flag once;
    std::call_once(once, [] {
        // The process's current configuration (made here when Qt has not made it yet, and
        // then taken by Qt): a configuration of our own would parse every configuration file
        // and scan every font folder a second time at start-up.
        table.config = FcConfigReference(nullptr);
        // An empty pattern matches every font; the object set limits each result to the four
        // properties read below.
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_LANG, nullptr);
        FcFontSet* set = table.config ? FcFontList(table.config, pattern, os) : nullptr;
        std::vector<Family> found;
        for (int i = 0; set && i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
                continue;
            std::string name = reinterpret_cast<const char*>(family);
            auto it = std::find_if(found.begin(), found.end(),
                                   [&](const Family& f) { return f.name == name; });
            if (it == found.end()) {
                found.push_back(Family{name, {}, false});
                // push_back may reallocate, so the iterator is taken again before the face's
                // details are stored through it.
                it = found.end() - 1;
            }
            FcChar8* style = nullptr;
            FcChar8* file = nullptr;
            FcPatternGetString(set->fonts[i], FC_FILE, 0, &file);
            bool regular = FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style) == FcResultMatch &&
                           (std::strcmp(reinterpret_cast<const char*>(style), "Book") == 0 ||
                            std::strcmp(reinterpret_cast<const char*>(style), "Regular") == 0);
            // The first file listed stands in until a Book or Regular face replaces it, so a
            // family with only bold faces still has a file. The string is copied because
            // fontconfig's pointer dies with the set.
            if (file && (it->file.empty() || regular))
                it->file = reinterpret_cast<const char*>(file);
            FcLangSet* langs = nullptr;
            // One face that lists Japanese marks the whole family, whichever file was chosen for
            // it.
            if (FcPatternGetLangSet(set->fonts[i], FC_LANG, 0, &langs) == FcResultMatch &&
                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual)
                it->japanese = true;
        }
        if (set)
            FcFontSetDestroy(set);
        FcObjectSetDestroy(os);
        FcPatternDestroy(pattern);
        // Sorting comes last because positions become family numbers. Installing a font can shift
        // the numbers in a later run, so a saved reference should hold the name.
        std::sort(found.begin(), found.end(),
                  [](const Family& a, const Family& b) { return a.name < b.name; });
        table.families = std::move(found);
    });
    return table;
}

const Family* Lookup(FMFontFamily number) {
    const Table& t = TheTable();
    // Widened to long so that numbers below the base go negative and are rejected: 1024 gives 0,
    // while kInvalidFontFamily (-1) gives -1025.
    long index = long(number) - kFMFirstFamilyNumber;
    if (index < 0 || index >= long(t.families.size()))
        return nullptr;
    return &t.families[size_t(index)];
}

// Through iconv rather than CFString: the drawing layer under movies measures and draws text
// with these families, and programs that load components must not carry a second copy of the
// Core Foundation objects. Characters Mac Roman lacks become '?'; invalid UTF-8 gives "".
std::string ToMacRoman(const std::string& utf8) {
    std::string out;
    iconv_t cd = iconv_open("MACINTOSH", "UTF-32LE");
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
        // character.
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + size_t(n) > utf8.size()) {
            out.clear();
            break;
        }
        // The mask drops the length bits, then each following byte adds six. For C3 A9, n is 2, C3
        // & 1F is 3, and 3 << 6 | 29 gives E9, é.
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3F);
        i += size_t(n);
        if (cp < 0x80) {
            out.push_back(char(cp));
            continue;
        }
        // Bytes are laid out low first to match the UTF-32LE converter, whatever the host's byte
        // order.
        char in[4] = {char(cp & 0xFF), char(cp >> 8 & 0xFF), char(cp >> 16 & 0xFF), char(cp >> 24)};
        char byte = '?';
        char* inp = in;
        char* outp = &byte;
        size_t inLeft = 4, outLeft = 1;
        // With room for one output byte, a conversion that fails ends as '?', as does every
        // non-ASCII character when the converter could not be opened.
        if (cd == iconv_t(-1) || iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1))
            byte = '?';
        out.push_back(byte);
    }
    if (cd != iconv_t(-1))
        iconv_close(cd);
    return out;
}

} // namespace

FMFontFamily FMGetFontFamilyFromName(ConstStr255Param name) {
    if (!name)
        return kInvalidFontFamily;
    std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
    const Table& t = TheTable();
    // Both sides are compared in Mac Roman, case included. If two families convert to the same
    // string, the one sorted first is returned.
    for (size_t i = 0; i < t.families.size(); ++i)
        if (ToMacRoman(t.families[i].name) == wanted)
            return FMFontFamily(kFMFirstFamilyNumber + long(i));
    return kInvalidFontFamily;
}

OSStatus FMGetFontFamilyName(FMFontFamily family, Str255 name) {
    const Family* f = Lookup(family);
    if (!f || !name)
        return kFMInvalidFontFamilyErr;
    std::string roman = ToMacRoman(f->name);
    // A Pascal string keeps its length in one byte, so longer names are cut at 255.
    size_t n = std::min<size_t>(roman.size(), 255);
    name[0] = UInt8(n);
    std::memcpy(name + 1, roman.data(), n);
    return noErr;
}

OSStatus FMGetFontFamilyTextEncoding(FMFontFamily family, TextEncoding* encoding) {
    const Family* f = Lookup(family);
    if (!f || !encoding)
        return kFMInvalidFontFamilyErr;
    *encoding = f->japanese ? kTextEncodingMacJapanese : kTextEncodingMacRoman;
    return noErr;
}

OSStatus RevertTextEncodingToScriptInfo(TextEncoding encoding, ScriptCode* script,
                                        LangCode* language, Str255 fontName) {
    // Results are held in locals so that an unsupported encoding leaves the caller's outputs
    // untouched. Each output is optional.
    ScriptCode s;
    LangCode l;
    switch (encoding) {
    case kTextEncodingMacRoman: s = smRoman; l = langEnglish; break;
    case kTextEncodingMacJapanese: s = smJapanese; l = langJapanese; break;
    default: return kTextUnsupportedEncodingErr;
    }
    if (script)
        *script = s;
    if (language)
        *language = l;
    if (fontName)
        fontName[0] = 0;
    return noErr;
}

// An unknown family leaves the preset encoding in place and so counts as Roman.
short FontToScript(short family) {
    TextEncoding e = kTextEncodingMacRoman;
    FMGetFontFamilyTextEncoding(family, &e);
    return e == kTextEncodingMacJapanese ? smJapanese : smRoman;
}

// Falls back to the first family when the system font is not installed, and to kInvalidFontFamily
// when there are none.
short GetAppFont() {
    const Table& t = TheTable();
    for (size_t i = 0; i < t.families.size(); ++i)
        if (t.families[i].name == kSystemFontFamily)
            return short(kFMFirstFamilyNumber + long(i));
    return t.families.empty() ? kInvalidFontFamily : kFMFirstFamilyNumber;
}

namespace fonts {

// The pointer belongs to the table, so callers must not free it.
const char* FamilyFile(FMFontFamily family) {
    const Family* f = Lookup(family);
    return f ? f->file.c_str() : "";
}

const char* FamilyUTF8Name(FMFontFamily family) {
    const Family* f = Lookup(family);
    return f ? f->name.c_str() : nullptr;
}

} // namespace fonts

#if defined(__SANITIZE_ADDRESS__)
// fontconfig's configuration parser keeps blocks it no longer points to; they are made once
// per process and are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

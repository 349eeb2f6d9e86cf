// Font Manager: QuickDraw font family numbers for the installed font families, their names in
// Mac Roman and their text encodings. Families come from fontconfig, sorted by name and
// numbered from a fixed base, so numbers are stable within a run.
#pragma once

#include "files/Files.h"
#include "toolbox/MacTypes.h"

typedef SInt16 FMFontFamily;


inline constexpr FMFontFamily kInvalidFontFamily = -1;
// The first number given to a family; lower numbers are never answered.
inline constexpr FMFontFamily kFMFirstFamilyNumber = 1024;

enum : TextEncoding {
    kTextEncodingMacRoman = 0,
    kTextEncodingMacJapanese = 1,
};
inline constexpr ScriptCode smJapanese = 1;  // smRoman (0) comes with the file layer
enum : LangCode { langEnglish = 0, langJapanese = 11, langUnspecified = -128 };

inline constexpr OSStatus kFMInvalidFontFamilyErr = -985;
inline constexpr OSStatus kTextUnsupportedEncodingErr = -8738;

// The family named (a Pascal string in Mac Roman), or kInvalidFontFamily.
FMFontFamily FMGetFontFamilyFromName(ConstStr255Param name);
// The family's name as a Pascal string in Mac Roman (unrepresentable characters as '?').
OSStatus FMGetFontFamilyName(FMFontFamily family, Str255 name);
// Mac Japanese for families whose fontconfig languages include Japanese, else Mac Roman.
OSStatus FMGetFontFamilyTextEncoding(FMFontFamily family, TextEncoding* encoding);
OSStatus RevertTextEncodingToScriptInfo(TextEncoding encoding, ScriptCode* script,
                                        LangCode* language, Str255 fontName);
short FontToScript(short family);
// The family of the system theme font (DejaVu Sans).
short GetAppFont();

namespace fonts {
// The file of a family's regular face, or an empty string.
const char* FamilyFile(FMFontFamily family);
// The fontconfig family name (UTF-8) of a number, or null.
const char* FamilyUTF8Name(FMFontFamily family);
} // namespace fonts

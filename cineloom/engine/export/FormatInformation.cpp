/*
 * Builds the readable summary of an export choice: format, file, video, audio and total time, on
 * lines parted by carriage returns. CreateText owns the growing string and passes it to the other
 * functions, which add to its end, so the order of calls is the order of the text. Each piece
 * starts from a key that is looked up as a localized format, filled in, and added through Append.
 * Numeric fields that are 0 count as not set and are left out.
 */
#include "cineloom/engine/export/FormatInformation.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CFText.h"
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace formatinfo {

namespace {

std::string StringOf(CFStringRef s) { return StdString(s); }

// The key's own text, or its translation when that has the same conversions; "%@" places
// are filled with the texts in order (never used as printf formats).
std::string FillTextFormat(const char* key, const std::vector<std::string>& texts) {
    std::string format = LocalizedPrintfFormat(key);
    std::string out;
    size_t next = 0;
    // Inserted texts are not scanned again, so a percent sign in a codec name stays as it is. A
    // place with no text left for it disappears.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < texts.size())
                out += texts[next++];
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// CFStringAppend copies the characters, so the temporary string can be released at once. A piece
// that cannot be made into a string ends the whole text with an exception.
void Append(CFMutableStringRef text, const std::string& piece) {
    CFStringRef s = CreateCFString(piece);
    if (!s)
        throw CineloomException(memFullErr, nullptr);
    CFStringAppend(text, s);
    CFRelease(s);
}

// Replaces each point in the finished piece, including one that belongs to the format's wording.
std::string WithSeparator(std::string text) {
    const char separator = GetDecimalSeparatorCharacter();
    for (char& c : text)
        if (c == '.')
            c = separator;
    return text;
}

// Switches units at one million: 1500000 reads "1.500 Mbps" and 128000 reads "128.000 Kbps".
// Callers leave out a rate of 0.
void AppendRate(CFMutableStringRef text, long bitsPerSecond) {
    if (bitsPerSecond >= 1000000)
        AppendNumberWithFormat(text, ", %.3f Mbps", bitsPerSecond / 1000000.0, 0);
    else
        AppendNumberWithFormat(text, ", %.3f Kbps", bitsPerSecond / 1000.0, 0);
}

std::string PascalText(const Str255 name) {
    CFStringRef s = CFStringCreateWithPascalString(nullptr, name, CFStringGetSystemEncoding());
    std::string out = StdString(s);
    if (s)
        CFRelease(s);
    return out;
}

} // namespace

// The second text counts only when the first is given; with neither, the key's wording is added
// alone.
void AppendTextWithFormat(CFMutableStringRef text, const char* key, CFStringRef a, CFStringRef b) {
    std::vector<std::string> args;
    if (a) {
        args.push_back(StringOf(a));
        if (b)
            args.push_back(StringOf(b));
    }
    Append(text, FillTextFormat(key, args));
}

// A zero marks an unused argument, so a format with two numbers needs both non-zero, and callers
// test that first. With a at 0 the format is added as it stands, its conversions unfilled. The
// casts to int match the %d conversions.
void AppendIntegerWithFormat(CFMutableStringRef text, const char* key, long a, long b) {
    const std::string format = LocalizedPrintfFormat(key);
    char out[256];
    if (a == 0)
        std::snprintf(out, sizeof out, "%s", format.c_str());
    else if (b == 0)
        std::snprintf(out, sizeof out, format.c_str(), int(a));
    else
        std::snprintf(out, sizeof out, format.c_str(), int(a), int(b));
    Append(text, out);
}

void AppendNumberWithFormat(CFMutableStringRef text, const char* key, double a, double b) {
    const std::string format = LocalizedPrintfFormat(key);
    char out[256];
    // Anything below 0.001 counts as unused, the smallest step that the "%.3f" formats show.
    if (std::fabs(a) < 0.001)
        std::snprintf(out, sizeof out, "%s", format.c_str());
    else if (std::fabs(b) < 0.001)
        std::snprintf(out, sizeof out, format.c_str(), a);
    else
        std::snprintf(out, sizeof out, format.c_str(), a, b);
    // Printed in the C locale; the reader's separator goes in.
    Append(text, WithSeparator(out));
}

// The caller owns the returned string and must release it.
CFStringRef CreateText(const Choice& choice) {
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    if (!text)
        throw CineloomException(memFullErr, nullptr);
    // The helpers throw when memory runs out; the catch releases the unfinished text before
    // passing the exception on.
    try {
        if (choice.formatName) {
            AppendTextWithFormat(text, "Format : %@", choice.formatName, nullptr);
            Append(text, "\r");
        }
        // File type 0 is a movie: it shows how the movie is saved instead of codec details.
        if (choice.fileType == 0) {
            CFStringRef mov = CreateCFString(".mov");
            AppendTextWithFormat(text, "File : %@", mov, nullptr);
            CFRelease(mov);
            Append(text, "\r");
            CFStringRef mode = CreateCFString(LocalizedText(choice.selfContained ? "Make movie self-contained"
                                                                                 : "Save normaly"));
            AppendTextWithFormat(text, "Other : %@", mode, nullptr);
            if (mode)
                CFRelease(mode);
        } else {
            // A type the catalogue does not hold (a never-pruned item) has no settings to show:
            // its format line and the total time still are.
            if (choice.known && choice.format.fileNameExtension != 0) {
                AppendTextWithFormat(text, "File : %@", choice.extension, nullptr);
                Append(text, "\r");
            }
            if (choice.known)
                AppendFormatDetails(text, choice.format);
        }
        AppendTotalTime(text, choice.totalSeconds);
    } catch (...) {
        CFRelease(text);
        throw;
    }
    return text;
}

// Writes the video line and the audio line. The audio line gets no return of its own, because
// AppendTotalTime starts with one.
void AppendFormatDetails(CFMutableStringRef text, const MVModelAtomExportFormat& format) {
    Str255 name;
    if (format.videoCodec != 0) {
        MVModelUtility::GetVisualCodecName(format.videoCodec, name);
        CFStringRef codec = CreateCFString(PascalText(name));
        AppendTextWithFormat(text, "Video : %@", codec, nullptr);
        if (codec)
            CFRelease(codec);
    } else {
        AppendTextWithFormat(text, "Video : unknown", nullptr, nullptr);
    }
    if (format.width != 0 && format.height != 0)
        AppendIntegerWithFormat(text, ", %d x %d", format.width, format.height);
    if (format.frameRate != 0) {
        // The rate is 16.16 fixed point: 1964114 / 65536 shows as 29.970. A rate of 60000/1001,
        // about 59.940, is shown as 60.000 instead.
        double rate = format.frameRate / 65536.0;
        if (std::fabs(rate - 60000.0 / 1001.0) < 0.001)
            rate = 60.0;
        AppendNumberWithFormat(text, ", %.3f fps", rate, 0);
    }
    if (format.videoDataRate != 0)
        AppendRate(text, format.videoDataRate);
    Append(text, "\r");
    if (format.soundFormat != 0) {
        MVModelUtility::GetAudioCodecName(format.soundFormat, name);
        CFStringRef codec = CreateCFString(PascalText(name));
        AppendTextWithFormat(text, "Audio : %@", codec, nullptr);
        if (codec)
            CFRelease(codec);
    } else {
        AppendTextWithFormat(text, "Audio : unknown", nullptr, nullptr);
    }
    if (format.sampleRate != 0)
        AppendNumberWithFormat(text, ", %.3f KHz", format.sampleRate / 1000.0, 0);
    if (format.sampleSize != 0)
        AppendIntegerWithFormat(text, ", %d bits", format.sampleSize, 0);
    switch (format.channels) {
    case 0: break;
    case 1: AppendTextWithFormat(text, ", mono", nullptr, nullptr); break;
    case 2: AppendTextWithFormat(text, ", stereo", nullptr, nullptr); break;
    default: AppendIntegerWithFormat(text, ", %d chanels", format.channels, 0); break;
    }
    if (format.soundDataRate != 0)
        AppendRate(text, format.soundDataRate);
}

void AppendTotalTime(CFMutableStringRef text, double seconds) {
    // Rounds to tenths before splitting, so the carry reaches the minutes: 59.97 seconds is 600
    // tenths and reads 1:00.0, while 125.34 reads 2:05.3. Minutes run on past 59, as there is no
    // hours part.
    const long tenths = std::lround(seconds * 10.0);
    char time[64];
    std::snprintf(time, sizeof time, "%ld:%02ld%c%1ld", tenths / 600, (tenths % 600) / 10,
                  GetDecimalSeparatorCharacter(), (tenths % 600) % 10);
    Append(text, "\r");
    CFStringRef t = CreateCFString(time);
    AppendTextWithFormat(text, "Total Time : %@", t, nullptr);
    if (t)
        CFRelease(t);
}

} // namespace formatinfo

// The format information text shown under the export pane's pop-up: the chosen format, the
// file's extension (or, for a plain movie, how it is saved), the video and audio settings of
// the format's component and the storyboard's total time, one line each, lines ended by "\r",
// in the program's language (its traits' strings) with the reader's decimal separator.
#pragma once

#include "cineloom/engine/export/QTAtomExportFormat.h"

#include "corefoundation/CFString.h"

namespace formatinfo {

// What the text is made of; the pane gathers it from its controls and the exporter.
struct Choice {
    // The chosen pop-up item's text; null leaves out the format line.
    CFStringRef formatName = nullptr;
    // 0 for a plain movie (".mov" and the self-contained choice); another type shows its
    // component's settings when the catalogue holds it.
    OSType fileType = 0;
    bool selfContained = false;
    bool known = false;
    MVModelAtomExportFormat format{};
    // Shown when the component is known and names an extension.
    CFStringRef extension = nullptr;
    double totalSeconds = 0;
};

// The whole text (the caller releases it). Throws CineloomException(memFullErr) when a string
// cannot be made.
CFStringRef CreateText(const Choice& choice);

// The pieces: a key's localised format filled with up to two values (a value of 0, or a null
// text, leaves that value and those after it out).
void AppendTextWithFormat(CFMutableStringRef text, const char* key, CFStringRef a, CFStringRef b);
void AppendIntegerWithFormat(CFMutableStringRef text, const char* key, long a, long b);
void AppendNumberWithFormat(CFMutableStringRef text, const char* key, double a, double b);
// The video and audio lines of a component's format, and the total time line.
void AppendFormatDetails(CFMutableStringRef text, const MVModelAtomExportFormat& format);
void AppendTotalTime(CFMutableStringRef text, double seconds);

} // namespace formatinfo

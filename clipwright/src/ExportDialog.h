// The export settings dialog (movie-export selector 0x86) and the preselection rules it shows
// the current settings with.
#pragma once

#include "clipwright/src/OpenDMLExportComponent.h"
#include "riff/AVI.h"

namespace clipwright {

// Pop-up values (1-based) for settings as read; zeros and unknown values give the default
// rows (320 x 240, 15, 22050 Hz 16-bit mono) and never divide by zero.
SInt16 SizeItemForWidth(UInt32 width);
SInt16 RateItemForMicroseconds(UInt32 microSecPerFrame);
SInt16 AudioItemFor(UInt32 rate, UInt32 scale, UInt32 sampleSize, UInt32 channels);

// The settings that pop-up values stand for; a value outside a table takes its default row.
struct DialogChoice {
    Fixed width;
    Fixed height;
    Fixed frameRate;
    UnsignedFixed sampleRate;
    short sampleSize;
    short channels;
};
DialogChoice ChoiceForItems(SInt32 size, SInt32 rate, SInt32 audio);

// True when the program hosting the component carries the user-interface layer.
bool DialogsAvailable();

ComponentResult OpenDMLExportDoUserDialog(OpenDMLExportGlobals g, Movie, Track, TimeValue,
                                          TimeValue, Boolean* canceled);

} // namespace clipwright

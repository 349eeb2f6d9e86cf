// The motion-JPEG AVI component's settings as the editor sets them. The editor compiles its
// own copy of the component's client operations (the sources live with the component).
#pragma once

#include "quicktime/AtomContainer.h"
#include "quicktime/Components.h"
#include "toolbox/MacTypes.h"

OSErr SetClipwrightAtom(QTAtomContainer settings, Fixed width, Fixed height, Fixed frameRate,
                        UnsignedFixed sampleRate, short sampleSize, short channels);
OSErr SetClipwrightComponent(ComponentInstance exporter, Fixed width, Fixed height,
                             double frameRate, UnsignedFixed sampleRate, short sampleSize,
                             short channels);

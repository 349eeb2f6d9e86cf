// The sound converters {'spit', 'aASF', 'VRDO'} and {'spit', 'm2AS', 'VRDO'}: a movie's sound
// written as a WAVE file (see README.md).
#pragma once

#include "quicktime/Components.h"

namespace asfstandin {

ComponentResult SoundConverterDispatch(ComponentParameters* params, Handle storage);

} // namespace asfstandin

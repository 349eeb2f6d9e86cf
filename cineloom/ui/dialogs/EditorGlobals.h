// The movie editor's timer centre: it idles every movie box about 30 times a second, in the
// application event loop and in the dialogs' modal loops alike. The start-up calls its Init.
#pragma once

#include "library/Foundation/TimerCenter.h"

extern TimerCenter gTimerCenter;

// The frame extraction program's model message table and its model codes.
#pragma once

#include "library/Foundation/ErrorMessageTable.h"

// Each value matches a row's code in the table and also travels as an OSErr, so it must fit 16
// bits.
enum : long {
    kMVModelErrNotEnoughMemory = 1003,
    kMVModelErrNoVisualTrack = 1006,
    kMVModelErrUnusableFormat = 1007,
    kMVModelErrTempFile = 1008,
    kMVModelErrMPEG = 1009,
    kMVModelErrTooLong = 1010,
    kMVModelErrTooManyFrames = 1011,
    kMVModelErrQTVR = 1012,
    kMVModelErrNoCodec = 1013,
    kMVModelErrSprite = 1015,
    kMVModelErrFlash = 1016,
    kMVModelErrRaw = 1017,
    kMVModelErrNoCheckedImage = 1018,
    kMVModelErrMaxFrames = 1019,
    kMVModelErrSeveralMovies = 1020,
    kMVModelErrTooLarge = 1021,
};

// Declared without a length; a row with code 0 closes it.
extern const ErrorMessageTable kMVModelExceptionMessageTable[];

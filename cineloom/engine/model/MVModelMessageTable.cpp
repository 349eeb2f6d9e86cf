/*
 * Pairs each numeric error or warning code with two texts, a statement and a hint or question. The
 * rows are constant data with no logic of their own; a reader walks them until the closing row.
 * Codes such as 1012 are returned as plain numbers by the work file methods, so a number changed
 * here has to change there as well.
 */
#include "cineloom/engine/model/MVModelMessageTable.h"

namespace {
// Shared by the many rows that differ only in their second text, so the wording stays the same for
// every reading failure.
constexpr char kCannotRead[] = "That format of file couldn't be read.";
// Second text of all the time warnings, from 1022 to 1031 and in 1041 and 1042.
constexpr char kSaveContinued[] = "save continued?";
constexpr char kSelfContained[] = "Couldn't save by movie self-contained format.";
} // namespace

// The header declares the array without a size, so the row with code 0 and null texts has to stay
// last, and 0 cannot serve as a message code. Numbers have gaps, such as 1019, so a code is not an
// index into the table. Nor do the warnings rise in minutes with their codes: 1041 stands for 2
// minutes, while 1022 stands for 4.
const ErrorMessageTable kMVModelExceptionMessageTable[] = {
    {1002, "There were too many movies.", "The number of the movie is to 99 maximums."},
    {1005, "Couldn't do this operation because not enough memory.",
     "Remove the unnecessary items from a storyboard."},
    {1008, "There was no audio track in this movie.", "Select the movie which has audio track."},
    {1009, kCannotRead, "A visual track wasn't contained in the file."},
    {1010, kCannotRead, "An audio track wasn't contained in the file."},
    {1011, kCannotRead, "Some files were skipped at the reading."},
    {1012, "Couldn't create a temporary file.", "Check the free space of the disk and the memory."},
    {1013, "Couldn't read a file because an image was too big.",
     "An image must be smaller than 5000 x 5000."},
    {1014, kCannotRead, "The MPEG1 or MPEG2 file wasn't read."},
    {1015, "Couldn't read a file because a duration was too small.",
     "A duration must be larger than 0.5 seconds."},
    {1016, kCannotRead, "The QuickTime VR file wasn't read."},
    {1017, kCannotRead, "The codec of a file wasn't found."},
    {1018, "There were too many audios.", "The number of the audio is to 99 maximums."},
    {1020, kCannotRead, "The sprite track wasn't read."},
    {1021, kCannotRead, "The Flush track wasn't read."},
    {1022, "Warning of save format time. 4 minutes.", kSaveContinued},
    {1023, "Warning of save format time. 8 minutes.", kSaveContinued},
    {1024, "Warning of save format time. 12 minutes.", kSaveContinued},
    {1025, "Warning of save format time. 15 minutes.", kSaveContinued},
    {1026, "Warning of save format time. 23 minutes.", kSaveContinued},
    {1027, "Warning of save format time. 30 minutes.", kSaveContinued},
    {1028, "Warning of save format time. 45 minutes.", kSaveContinued},
    {1029, "Warning of save format time. 70 minutes.", kSaveContinued},
    {1030, "Warning of save format time. 90 minutes.", kSaveContinued},
    {1031, "Warning of save format time. 135 minutes.", kSaveContinued},
    {1032, "Couldn't export a movie because a duration is too long.",
     "In the present preservation format, reproduction time must be 180 or less minutes."},
    {1033, kCannotRead, "The RAW file wasn't read."},
    {1034, kSelfContained, "Some ASF files was included into a storyboard."},
    {1035, "Couldn't read a file because an image was too small.",
     "An image must be larger than 50 x 50."},
    {1036, "MJPEG AVI File size large too much.", "MJPEG AVI movie middle saves."},
    {1037, kCannotRead, "The MPEG1 file wasn't read."},
    {1038, kCannotRead, "This MPEG2 file cannot be used."},
    {1039, kSelfContained, "Some MPEG2 files was included into a storyboard."},
    {1040, kCannotRead, "The H.264 file wasn't read."},
    {1041, "Warning of save format time. 2 minutes.", kSaveContinued},
    {1042, "Warning of save format time. 6 minutes.", kSaveContinued},
    {0, nullptr, nullptr},
};

/*
 * Holds two texts for each model error code declared in the header: first what went wrong, then
 * the cause or a remedy.
 */
#include "stillpick/model/ModelMessageTable.h"

namespace {
// Shared by eight rows, which differ only in their code and second text.
constexpr char kFormat[] = "That format of file couldn't be read.";
}

// Codes ascend with gaps: 1004, 1005 and 1014 have no row. The extern declaration gives no length,
// so the row with code 0 has to stay last to mark the end.
const ErrorMessageTable kMVModelExceptionMessageTable[] = {
    {1003, "Couldn't do this operation because not enough memory.",
     "Remove the unnecessary items from a storyboard."},
    {1006, kFormat, "A visual track wasn't contained in the file."},
    {1007, kFormat, "The file of this format cannot be used."},
    {1008, "Couldn't create a temporary file.", "Check the free space of the disk and the memory."},
    {1009, kFormat, "The MPEG1 or MPEG2 file wasn't read."},
    {1010, "Couldn't read a file because a duration was too long.",
     "A duration must be shorter than 1 hour."},
    {1011, "Couldn't read a file because there were a lot of numbers of frames.",
     "A frame must be shorter than 300000."},
    {1012, kFormat, "The QuickTime VR file wasn't read."},
    {1013, kFormat, "The codec of a file wasn't found."},
    {1015, kFormat, "The sprite track wasn't read."},
    {1016, kFormat, "The Flush track wasn't read."},
    {1017, kFormat, "The RAW file wasn't read."},
    {1018, "There is no checked image.", "Please check the image that wants to be exported."},
    {1019, "The number of maximum frames was exceeded.",
     "It is not possible to set frames more than the number of all frames of Movie."},
    {1020, "Two or more movie file were selected.", "Two or more movie file cannot be selected."},
    {1021, "Couldn't read a file because an image was too big.",
     "An image must be smaller than 5000 x 5000."},
    {0, nullptr, nullptr},
};

#include "library/Foundation/ErrorMessageTable.h"

const ErrorMessageTable* LookupErrorMessageTable(const ErrorMessageTable* table, long code) {
    if (!table)
        return nullptr;
    for (; table->code != 0; ++table) {
        if (table->code == code)
            return table;
    }
    return nullptr;
}

const ErrorMessageTable kOSErrorMessageTable[] = {
    {-108, "Couldn't do this operation because not enough memory.",
     "Remove the unnecessary items from a storyboard."},
    {-34, "Couldn't do this operation because not enough disk space.",
     "Remove the unnecessary files from a disk."},
    {-1310, "Couldn't do this operation because file is too big.", "Reduce a size of the file."},
    {-61, "Couldn't do this operation because a destination is read only.",
     "Choose a destination of others."},
    // The same for a disk, volume, file or folder the person may not change.
    {-44, "Couldn't do this operation because a destination is read only.",
     "Choose a destination of others."},
    {-45, "Couldn't do this operation because a destination is read only.",
     "Choose a destination of others."},
    {-46, "Couldn't do this operation because a destination is read only.",
     "Choose a destination of others."},
    {-54, "Couldn't do this operation because a destination is read only.",
     "Choose a destination of others."},
    {-33, "Couldn't do this operation because not enough disk space.",
     "Remove the unnecessary files from a disk."},
    {-47, "Couldn't do this operation because a file is in use.", "Choose an other file name."},
    {-48, "Couldn't do this operation because a file is in use.", "Choose an other file name."},
    {-43, "Couldn't do this operation because a file isn't found.", "Check that a file exists."},
    {-2000, "Couldn't do this operation because a file isn't found.",
     "Check that a file exists."},
    {-37, "Couldn't do this operation because the file name is bad.",
     "Check the length of a name."},
    {-49, "Couldn't do this operation because a file is in use.", "Choose an other file name."},
    {-120, "Couldn't do this operation because a folder isn't found.",
     "Check that the folder exists and choose it again."},
    {-35, "Couldn't do this operation because the disk isn't found.",
     "Check that the disk is connected, then try again."},
    {-36, "Couldn't do this operation because the disk couldn't be read or written.",
     "Check the disk, then try again."},
    {-39, "Couldn't do this operation because a file ended too early.",
     "The file may be damaged or still being copied."},
    {-42, "Couldn't do this operation because too many files are open.",
     "Quit other programs, then try again."},
    // A folder, a pipe or a device where a file is read or written.
    {-1302, "Couldn't do this operation because an item isn't a regular file.",
     "Choose a file, not a folder, a pipe or a device."},
    {-5000, "Insufficient access privileges for operation.", "Check the access privileges."},
    {0, nullptr, nullptr},
};

// Puts the camera's list of selected objects into folder and file-number order and folds
// each sound memo into the entry of the image it belongs to.
#pragma once

#include "haulier/Classes/PTP/PTPRecords.h"

class SortFiles {
public:
    void sortFileByPath(objectHandleAndPathList* list);
};

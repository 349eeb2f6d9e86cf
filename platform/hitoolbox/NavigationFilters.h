// The object-filter form of Navigation Services: what a filter procedure receives for each
// item an open dialog would list. The dialogs themselves come with the user-interface layer.
#pragma once

#include "appleevents/AEDataModel.h"

typedef SInt16 NavFilterModes;
enum : NavFilterModes {
    kNavFilteringBrowserList = 0,
    kNavFilteringFavorites = 1,
    kNavFilteringRecents = 2,
    kNavFilteringShortCutVolumes = 3,
    kNavFilteringLocationPopup = 4,
};

typedef Boolean (*NavObjectFilterProcPtr)(AEDesc* theItem, void* info, void* callBackUD, NavFilterModes filterMode);
typedef NavObjectFilterProcPtr NavObjectFilterUPP;
inline NavObjectFilterUPP NewNavObjectFilterUPP(NavObjectFilterProcPtr p) { return p; }
inline void DisposeNavObjectFilterUPP(NavObjectFilterUPP) {}

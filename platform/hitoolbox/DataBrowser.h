// The data browser: a one-column list of items 1..n whose cells (text and icon) come from the
// owner's item-data callback, asked whenever a row is shown and never cached. Single selection;
// a click on a row sends the control's command, keyboard moves send nothing.
#pragma once

#include "corefoundation/CFString.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Icons.h"

typedef UInt32 DataBrowserItemID;
typedef UInt32 DataBrowserPropertyID;
typedef UInt32 DataBrowserSetOption;
typedef UInt32 DataBrowserRevealOptions;
typedef struct OpaqueDataBrowserItemData* DataBrowserItemDataRef;

typedef OSStatus (*DataBrowserItemDataProcPtr)(ControlRef browser, DataBrowserItemID item,
                                                DataBrowserPropertyID property,
                                                DataBrowserItemDataRef itemData, Boolean setValue);
typedef DataBrowserItemDataProcPtr DataBrowserItemDataUPP;

struct DataBrowserCallbacks {
    UInt32 version;
    union {
        struct {
            DataBrowserItemDataUPP itemDataCallback;
        } v1;
    } u;
};

enum : UInt32 { kDataBrowserLatestCallbacks = 0 };
enum : DataBrowserItemID { kDataBrowserNoItem = 0 };
enum : DataBrowserPropertyID { kDataBrowserItemNoProperty = 0 };
enum : DataBrowserSetOption {
    kDataBrowserItemsAdd = 0,
    kDataBrowserItemsAssign = 1,
    kDataBrowserItemsToggle = 2,
    kDataBrowserItemsRemove = 3,
};
enum : DataBrowserRevealOptions { kDataBrowserRevealOnly = 0 };
enum : OSType { kControlKindDataBrowser = 'datb' };

inline constexpr OSStatus errDataBrowserItemNotFound = -4971;
inline constexpr OSStatus errDataBrowserPropertyNotSupported = -4979;

inline DataBrowserItemDataUPP NewDataBrowserItemDataUPP(DataBrowserItemDataProcPtr p) { return p; }
inline void DisposeDataBrowserItemDataUPP(DataBrowserItemDataUPP) {}

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks);
OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks);
// Only valid inside the item-data callback, on the item data it was handed.
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text);
// The icon must be alive; the cell keeps its picture, not the reference.
OSStatus SetDataBrowserItemDataIcon(DataBrowserItemDataRef itemData, IconRef icon);
// Items are rows: with no list, n items take the next IDs; a given list must hold exactly
// those IDs in order. Only the top level (kDataBrowserNoItem) exists.
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
OSStatus SetDataBrowserTableViewColumnWidth(ControlRef browser, UInt16 width);
OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height);
// Changing the selection in code sends no command.
OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 numItems,
                                     const DataBrowserItemID* items, DataBrowserSetOption operation);
OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item,
                               DataBrowserPropertyID property, DataBrowserRevealOptions options);
// The selected item in both (0 when none).
OSStatus GetDataBrowserSelectionAnchor(ControlRef browser, DataBrowserItemID* first,
                                       DataBrowserItemID* last);

namespace vardo::hit {
// Gives a control made for a nib's "dataBrowser" its list view (Nibs.cpp).
void MakeDataBrowserView(ControlRef control);
} // namespace vardo::hit

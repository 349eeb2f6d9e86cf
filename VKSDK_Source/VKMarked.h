// Whether an item is named in the print, slide-show or transfer mark file of its storage: the
// mark file is found among the camera's DPOF objects by the names of the bundle's string list
// 21000, its first block is read from the camera and searched for the item's DCIM paths.
#pragma once

#include "VKSDK_Source/VKItems.h"
#include "VKSDK_Source/VKMarkFile.h"

// The flag becomes 1 when the item is marked, else 0.
VK_EXPORT vkResult VKIsPrintMarked(vkHandle item, UInt16* flag);
VK_EXPORT vkResult VKIsSlideMarked(vkHandle item, UInt16* flag);
VK_EXPORT vkResult VKIsTransferMarked(vkHandle item, UInt16* flag);

// What the mark-file search needs of the open camera, for one item.
MarkFileAccess NSDKU_MarkFileAccessOf(PTPSession* session, const vkObjectRecord* item);

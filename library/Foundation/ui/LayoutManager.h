// Keeps a resizable window's controls in place from a static table: per control id, whether it
// grows with the window's width or height and whether it moves with the right or bottom edge.
// It also answers the window's minimum size and, through its owner, the ideal (zoomed) size.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class LayoutManager {
public:
    struct LayoutTable {
        SInt32 id;  // 0 ends the table
        Boolean growW;
        Boolean growH;
        Boolean moveH;
        Boolean moveV;
    };
    typedef void (*IdealSizeProc)(Point* size, void* data);

    // A negative minimum takes the window's current content size in that direction.
    LayoutManager(WindowRef window, const LayoutTable* table, IdealSizeProc idealSizeProc, void* idealSizeData,
                  short minWidth, short minHeight);
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;
    virtual ~LayoutManager();

    // Installs the window handler and enlarges the window to the minimum where it is smaller.
    virtual void Init();

    void GetMinWindowSize(short& width, short& height) const;
    // Takes effect at the window's next size query; the window is not resized.
    void SetMinWindowSize(short width, short height);
    void Enable() { fEnabled = true; }
    void Disable() { fEnabled = false; }

    void HandleResizeWindow(long dWidth, long dHeight) const;
    // Also the 8 pixels around, where frames and focus rings are drawn.
    void InvalWindowControl(WindowRef window, ControlRef control) const;

    static OSStatus LayoutEventHandler(EventHandlerCallRef call, EventRef event, void* manager);

private:
    WindowRef fWindow;
    const LayoutTable* fLayoutTable;
    SInt16 fMinWidth;
    SInt16 fMinHeight;
    UInt32 fEnabled = true;
    IdealSizeProc fIdealSizeProc;
    void* fIdealSizeData;
    EventHandlerUPP fHandlerUPP = nullptr;
    EventHandlerRef fHandler = nullptr;
};

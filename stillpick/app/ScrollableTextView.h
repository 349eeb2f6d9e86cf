// A short list of text lines, one a row, in a user pane that scrolls when the text does not fit
// and shows each scroll bar only while it is needed: the movie boxes' information and Step 3's
// export information. Owners refill it with RemoveAllTextLines, AddTextLine and AdjustLayout.
#pragma once

#include "library/UserInterface/UserView.h"

#include "corefoundation/CFArray.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/CarbonEvents.h"

inline constexpr long kSPQTextScrollUnitH = 12;
inline constexpr long kSPQTextScrollUnitV = 12;

class ScrollableTextView : public ScrollerView {
public:
    // Bar ids of 0: no bar in that direction.
    ScrollableTextView(WindowRef window, unsigned long paneID, unsigned long hBarID, unsigned long vBarID);
    ~ScrollableTextView() override;

    // Throws StillpickException with the handler's installation status.
    void Init() override;
    void AddTextLine(CFStringRef line);
    void RemoveAllTextLines();
    CFIndex GetTextLineCount() const { return fTextLines ? CFArrayGetCount(fTextLines) : 0; }

    void AdjustLayout() override;
    void GetViewSize(long* width, long* height) override;
    void DrawScrollerContents(const LongRect* area, long originH, long originV) override;

    void ShowHideScrollBarH(bool show);
    void ShowHideScrollBarV(bool show);
    void AdjustScrollBar();
    bool IsPaneWidened() const { return fPaneWidened; }
    bool IsPaneHeightened() const { return fPaneHeightened; }

    // On success box is (0, 0, width, height) of one line; the justification is not used.
    static OSStatus GetTextDimensions(CFStringRef text, ThemeFontID font, ThemeDrawState state, SInt16 justification,
                                      Rect* box, SInt16* baseline);
    // Every line followed by "\r\n"; the caller releases it.
    OSStatus CreateViewText(CFStringRef* text) const;

    static OSStatus ScrollableTextViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);

private:
    // Screen readers hear the lines the pane draws.
    void TellDrawnText();
    // A line's box: (0, 0, width, height - baseline); throws with the location on failure.
    Rect LineBox(CFStringRef line, const char* location) const;

    CFMutableArrayRef fTextLines = nullptr;
    bool fPaneWidened = false;
    bool fPaneHeightened = false;
    EventHandlerUPP fWindowHandlerUPP = nullptr;
    EventHandlerRef fWindowHandler = nullptr;
};

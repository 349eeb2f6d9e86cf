/*
 * Shows the stills that are to be extracted: a framed pane with a title and counts, and the
 * thumbnail grid it surrounds. Step2RightView places its frame by the grid control's current
 * bounds and takes the counts from the model; a model update invalidates the pane so that they are
 * drawn again. Step2Controller owns both views and, in Show and Hide, switches the thumbnail
 * view's timer and window events along with the pane.
 */
#include "stillpick/app/Step2Controller.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "stillpick/model/StillpickNotifications.h"
#include "quickdraw/QuickDraw.h"

#include <cstdio>

Step2RightView::Step2RightView(StillpickModel* model, WindowRef window, long paneID)
    : UserView(window, paneID, &kSPQTaskAreaBackColor, 0), fModel(model) {}

Step2RightView::~Step2RightView() { gNotificationCenter.RemoveObserver(this); }

void Step2RightView::Init() {
    UserView::Init();
    gNotificationCenter.AddObserver(this, Step2RightViewNotificationCallback);
}

void Step2RightView::Step2RightViewNotificationCallback(const void* owner, unsigned long code) {
    if (code & kSPQNotificationUpdateModel)
        const_cast<Step2RightView*>(static_cast<const Step2RightView*>(owner))->InvalidateContents();
}

void Step2RightView::Show() { ShowControl(fControl); }

void Step2RightView::Hide() { HideControl(fControl); }

void Step2RightView::DrawContents() {
    if (!IsControlVisible(fControl))
        return;
    UserView::DrawContents();
    ControlRef grid = nullptr;
    OSStatus err = noErr;
    {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        QDSetColor colour(&kSPQFrameColor, &kSPQColorWhite);
        const ControlID gridID{kSPQApplicationSignature, kSPQThumbnailViewID};
        err = GetControlByID(fWindow, &gridID, &grid);
        if (err == noErr && grid) {
            Rect g{};
            GetControlBounds(grid, &g);
            const Rect pane = GetViewBounds();
            // The frame takes its height from the pane and its width from the grid: a pane from 0
            // to 400 and a grid from 30 to 500 across give top 24, bottom 376, left 20 and right
            // 525.
            const Rect frame{short(pane.top + 24), short(g.left - 10), short(pane.bottom - 24), short(g.right + 25)};
            PenNormal();
            PenSize(2, 2);
            FrameRoundRect(&frame, 10, 10);
            PenNormal();
            // Filled in the frame's colour and set below its 2 pixel line, so with the numbers
            // above it runs from 26 to 50.
            const Rect band{short(frame.top + 2), frame.left, short(frame.top + 2 + 24), frame.right};
            PaintRect(&band);
            char counts[160];
            std::snprintf(counts, sizeof counts, LocalizedPrintfFormat("Checked: %lu / Viewed: %lu").c_str(),
                          static_cast<unsigned long>(fModel->GetCheckedCount()),
                          static_cast<unsigned long>(fModel->GetStillItemCount()));
            CFStringRef countText = CFStringCreateWithCString(nullptr, counts, kCFStringEncodingUTF8);
            // A null, as when the bytes are not valid UTF-8, leaves out the title as well as the
            // counts; the frame and band are already drawn.
            if (countText) {
                const Rect textBox{band.top, short(band.left + 8), band.bottom, short(band.right - 8)};
                QDTextBox box(&textBox);
                const ThemeDrawState state = IsActive() ? kThemeStateActive : kThemeStateInactive;
                colour.SetForeColor(&kSPQColorWhite);
                // The -2 sets the title flush left and the -1 below sets the counts flush right,
                // so both share one box on the band.
                box.DrawText(CFSTR("Images To Extract"), kThemeSystemFont, state, -2, true);
                colour.SetForeColor(&kSPQColorBlack);
                box.DrawText(countText, kThemeSmallSystemFont, state, -1, false);
                CFRelease(countText);
            }
            colour.SetForeColor(&kSPQColorBlack);
            colour.SetBackColor(&kSPQColorWhite);
        } else if (err == noErr) {
            err = errUnknownControl;
        }
    }
    if (err)
        throw StillpickException(err, "Step2RightView::DrawContents()");
}

Step2Controller::Step2Controller(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window)
    : fRightView(model, window, kSPQStep2RightViewID), fThumbnailView(model, thumbnails, window, &kSPQColorWhite) {}

void Step2Controller::Init() {
    fRightView.Init();
    fThumbnailView.Init();
}

void Step2Controller::Show() {
    fRightView.Show();
    fThumbnailView.EnableTimer(true);
    fThumbnailView.SetupWindowEventHandler();
    fThumbnailView.AdjustLayout();
    fThumbnailView.InvalidateContents();
}

// Undoes Show's timer and window handler along with the pane, so the two methods have to stay in
// step when either gains a call.
void Step2Controller::Hide() {
    fRightView.Hide();
    fThumbnailView.EnableTimer(false);
    fThumbnailView.RemoveWindowEventHandler();
}

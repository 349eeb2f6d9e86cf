/*
 * Turns the toolbox's open, percent and close messages into one progress bar that can span several
 * operations. The caller sets total and count, and each operation fills its share of the bar. The
 * window is made at the first open message and reached only through the presenter. A stop command
 * merely leaves a code in the object; the progress procedure returns it at a later message, and
 * that nonzero answer ends the running toolbox call.
 */
#include "cineloom/engine/model/MVModelProgress.h"

#include "cineloom/engine/model/EngineGlobals.h"

#include "corefoundation/CFBundle.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

#include <cmath>

namespace {

ProgressPresenter* gPresenter = nullptr;

// Tells the Carbon event system that the command was not taken here, so other handlers may get it.
constexpr OSStatus kEventNotHandled = -9874;
constexpr short kStopCode = -2019;

// The position is the kind number passed to SetMessage, so the order must not change.
const char* const kMessageKeys[] = {"ProgressTemporary", "ProgressRender", "ProgressExport",
                                    "ProgressPreview", "ProgressProcess"};

// Start of the current item's share, cut to whole percent: 1 of 3 gives 33. The test also keeps a
// zero total out of the division.
SInt32 BarBase(SInt32 count, SInt32 total) {
    if (count <= 0 || total <= 0)
        return 0;
    return SInt32(std::trunc(double(count) / double(total) * 100.0));
}

} // namespace

void SetProgressPresenter(ProgressPresenter* presenter) { gPresenter = presenter; }

ProgressPresenter* GetProgressPresenter() { return gPresenter; }

MVModelProgress::MVModelProgress() = default;

// Uses the presenter that made the window, even if another has been installed since.
MVModelProgress::~MVModelProgress() {
    if (fDialog && fPresenter)
        fPresenter->DisposeProgressWindow(fDialog);
    if (fMessageText)
        CFRelease(fMessageText);
}

// Does nothing once a window exists. After a failure the object stays not ready, so a later call
// tries again.
void MVModelProgress::Init() {
    if (fIsReady)
        return;
    fPresenter = gPresenter;
    if (!fPresenter)
        return;
    fDialog = fPresenter->CreateProgressWindow(this);
    fIsReady = fDialog != nullptr;
}

// The lock is cleared first, because HideProgressDialog does nothing while it is set. The window
// itself is kept for the next run.
void MVModelProgress::Reset() {
    fShowLock = false;
    fStop = 0;
    if (fMessageText)
        CFRelease(fMessageText);
    fMessageText = nullptr;
    fCount = 0;
    fTotal = 0;
    HideProgressDialog();
}

// A kind outside 0 to 4 just clears the message.
void MVModelProgress::SetMessage(int kind) {
    if (fMessageText)
        CFRelease(fMessageText);
    fMessageText = nullptr;
    if (kind < 0 || kind > 4)
        return;
    CFStringRef key = CFStringCreateWithCString(nullptr, kMessageKeys[kind], kCFStringEncodingUTF8);
    // The translation is shown as it stands: a '%' in it is text, not a format directive.
    fMessageText = CFCopyLocalizedString(key, nullptr);
    CFRelease(key);
}

void MVModelProgress::SetMessage(CFStringRef text) {
    if (fMessageText)
        CFRelease(fMessageText);
    // Copied so that later changes to a mutable string do not reach the window.
    fMessageText = text ? CFStringCreateCopy(nullptr, text) : nullptr;
}

void MVModelProgress::ShowProgressDialog() {
    if (!fPresenter || !fDialog)
        return;
    if (fMessageText)
        fPresenter->SetMessageText(fDialog, fMessageText);
    fPresenter->SetBar(fDialog, 0, 100, fCount > 0 && fTotal > 0 ? BarBase(fCount, fTotal) : 0);
    fPresenter->ShowWindow(fDialog);
    fIsShown = true;
}

void MVModelProgress::HideProgressDialog() {
    if (fShowLock || !fIsShown)
        return;
    if (fPresenter && fDialog)
        fPresenter->HideWindow(fDialog);
    fIsShown = false;
}

void MVModelProgress::UpdateControl() {
    if (!fMessageText || !fPresenter || !fDialog)
        return;
    fPresenter->SetMessageText(fDialog, fMessageText);
    fPresenter->DrawMessage(fDialog);
    fPresenter->DrawBar(fDialog);
}

OSErr MVModelMovieProgress(Movie, short message, short, Fixed percentDone, long refCon) {
    auto* p = reinterpret_cast<MVModelProgress*>(refCon);
    if (!p)
        return noErr;
    try {
        ProgressPresenter* presenter = p->fPresenter;
        if (presenter && p->fIsShown) {
            // Up to this version events are pumped only at percent updates with the window active,
            // and only input; above it, at every message and without that limit.
            if (gCNLSystemVersion <= 0x101F) {
                if (message == movieProgressUpdatePercent && presenter->IsWindowActive(p->fDialog))
                    presenter->PumpEvents(true);
            } else {
                presenter->PumpEvents(false);
            }
        }
        switch (message) {
        case movieProgressOpen:
            // A stopped operation returns early and never records its last message as a close. A
            // new open at count 0 then still answers the stop; after a proper close it is cleared
            // below instead.
            if (p->fLastMessage != movieProgressClose && p->fCount == 0 && p->fIsReady &&
                p->fStop != 0)
                return p->fStop;
            if (p->fCount == 0) {
                p->Init();
                p->fStop = 0;
            }
            if (p->fIsReady) {
                if (p->fStop != 0)
                    return p->fStop;
                p->ShowProgressDialog();
            }
            break;
        case movieProgressUpdatePercent:
            if (!p->fIsReady)
                break;
            if (p->fStop != 0)
                return p->fStop;
            // The unsigned comparison rejects negative fractions as well as those above 1.0.
            if (UInt32(percentDone) > 0x00010000u)
                break;
            {
                SInt32 step = 100, base = 0;
                if (p->fTotal > 1) {
                    // With item 2 of 5 half done, the step is 20 and the base 40, so the bar shows
                    // 50.
                    step = 100 / p->fTotal;
                    base = BarBase(p->fCount, p->fTotal);
                }
                SInt32 value = base + SInt32(Fix2Long(FixMul(percentDone, Long2Fix(step))));
                if (p->fIsShown && p->fPresenter) {
                    p->fPresenter->SetBar(p->fDialog, 0, 100, value);
                    p->fPresenter->DrawBar(p->fDialog);
                }
            }
            break;
        case movieProgressClose:
            if (!p->fIsReady)
                break;
            if (p->fStop != 0)
                return p->fStop;
            // The count advances only between items. With a total of 3 it goes 0, 1, 2, and the
            // third close fills the bar and hides the window.
            if (p->fTotal > 1 && p->fCount + 1 < p->fTotal) {
                ++p->fCount;
            } else {
                if (p->fIsShown && p->fPresenter) {
                    p->fPresenter->SetBar(p->fDialog, 0, 100, 100);
                    p->fPresenter->DrawBar(p->fDialog);
                }
                p->HideProgressDialog();
            }
            break;
        default:
            break;
        }
        p->fLastMessage = message;
        return noErr;
    } catch (...) {
        // Nothing may leave a progress procedure: it runs inside toolbox calls.
        return noErr;
    }
}

OSStatus ProgressStopCommand(MVModelProgress* progress, UInt32 commandID) {
    if (!progress || commandID != 'not!')
        return kEventNotHandled;
    // Must come before the hide, which the lock would otherwise block.
    progress->fShowLock = false;
    progress->fStop = kStopCode;
    progress->HideProgressDialog();
    return noErr;
}

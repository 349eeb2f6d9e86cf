// The progress window of long engine operations and the movie progress procedure that
// drives it. The window itself belongs to the user-interface layer and is reached through a
// ProgressPresenter; without one the object shows nothing and never reports a stop.
#pragma once

#include "corefoundation/CFString.h"
#include "quicktime/Movies.h"
#include "toolbox/MacTypes.h"

class MVModelProgress;

typedef struct OpaqueWindowPtr* WindowRef;

// The window's side: the nib "progressDialog" with its window "ProgressDialog", the message
// control {'Cnlm', 4990}, the bar {'Cnlm', 4991} and the Stop button ('not!').
class ProgressPresenter {
public:
    virtual ~ProgressPresenter() = default;
    // Makes the window from the nib and routes its Stop command to ProgressStopCommand;
    // null when it cannot be made.
    virtual WindowRef CreateProgressWindow(MVModelProgress* owner) = 0;
    virtual void DisposeProgressWindow(WindowRef window) = 0;
    virtual void SetMessageText(WindowRef window, CFStringRef text) = 0;
    virtual void DrawMessage(WindowRef window) = 0;
    virtual void SetBar(WindowRef window, SInt32 minimum, SInt32 maximum, SInt32 value) = 0;
    virtual void DrawBar(WindowRef window) = 0;
    virtual void ShowWindow(WindowRef window) = 0;
    virtual void HideWindow(WindowRef window) = 0;
    virtual bool IsWindowActive(WindowRef window) = 0;
    // Takes queued events and dispatches them; inputOnly limits it to mouse and raw keys.
    virtual void PumpEvents(bool inputOnly) = 0;
};

// The presenter every progress object uses; null (the default) shows nothing.
void SetProgressPresenter(ProgressPresenter* presenter);
ProgressPresenter* GetProgressPresenter();

enum : UInt32 {
    kCNLProgressMessageBoxCtlID = 4990,
    kCNLProgressBarCtlID = 4991,
};

class MVModelProgress {
public:
    MVModelProgress();
    MVModelProgress(const MVModelProgress&) = delete;
    MVModelProgress& operator=(const MVModelProgress&) = delete;
    virtual ~MVModelProgress();

    void Init();
    void Reset();
    void SetMessage(int kind);
    void SetMessage(CFStringRef text);
    CFStringRef GetMessage() const { return fMessageText; }
    short GetStop() const { return fStop; }
    void SetStop(short stop) { fStop = stop; }
    long GetTotal() const { return fTotal; }
    void SetTotal(long total) { fTotal = SInt32(total); }
    long GetCount() const { return fCount; }
    void SetCount(long count) { fCount = SInt32(count); }
    UInt8 GetShowLock() const { return fShowLock; }
    void SetShowLock(UInt8 lock) { fShowLock = lock; }

    void ShowProgressDialog();
    void HideProgressDialog();
    void UpdateControl();

    bool IsShown() const { return fIsShown; }
    bool IsReady() const { return fIsReady; }
    WindowRef GetDialog() const { return fDialog; }

private:
    friend OSErr MVModelMovieProgress(Movie, short, short, Fixed, long);
    friend OSStatus ProgressStopCommand(MVModelProgress*, UInt32);

    WindowRef fDialog = nullptr;
    UInt8 fIsShown = false;
    UInt8 fIsReady = false;
    short fStop = 0;
    CFStringRef fMessageText = nullptr;
    SInt32 fTotal = 0;
    SInt32 fCount = 0;
    short fLastMessage = 2;
    UInt8 fShowLock = false;
    ProgressPresenter* fPresenter = nullptr;
};

// The movie progress procedure; refCon is the MVModelProgress.
OSErr MVModelMovieProgress(Movie movie, short message, short operation, Fixed percentDone,
                           long refCon);
// The window's command handler: 'not!' stops (0, handled); anything else -9874.
OSStatus ProgressStopCommand(MVModelProgress* progress, UInt32 commandID);

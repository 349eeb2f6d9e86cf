
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FoundationException.h"

OSStatus ShowCurrentException(WindowRef window) noexcept {
    long code = -1;
    try {
        throw;
    } catch (const FoundationException& e) {
        // Shown through the caught object itself: a copy into the base class would lose the
        // model's texts.
        if (e.GetCode() != 0)
            e.ShowStopAlert(window);
        code = e.GetCode();
    } catch (...) {
        const FoundationException e = CurrentExceptionAsFoundation();
        e.ShowStopAlert(window);
        code = e.GetCode();
    }
    return code == 0 ? OSStatus(-1) : OSStatus(code);
}

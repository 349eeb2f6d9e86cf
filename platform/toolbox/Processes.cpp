#include "toolbox/Processes.h"

#include "toolbox/MacErrors.h"

#include <ctime>
#include <unistd.h>

OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = UInt32(::getpid());
    return noErr;
}

void GetDateTime(unsigned long* secs) {
    if (!secs)
        return;
    // 66 years and 17 leap days lie between 1904 and 1970.
    constexpr long long kEpochDelta = 2082844800LL;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    *secs = (unsigned long)(UInt32(static_cast<long long>(now) + local.tm_gmtoff + kEpochDelta));
}

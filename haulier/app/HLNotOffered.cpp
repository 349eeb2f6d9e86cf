#include "haulier/app/HLNotOffered.h"

#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "toolbox/PrintfFormat.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

struct Watch {
    ICAObject camera = 0;
    UInt64 told = 0;
    std::function<void(const std::string&)> show;
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

void Heard(ICAHeader* header) {
    const auto* note = reinterpret_cast<const ICAEventNotificationPB*>(header);
    Watch& watch = TheWatch();
    if (note->extendedEventType != kICAEventObjectsNotListed || note->deviceObject != watch.camera)
        return;
    watch.told += note->rawEventType;
    if (watch.show)
        watch.show(HLNotOfferedText(watch.told));
}

} // namespace

std::string HLNotOfferedText(UInt64 notOffered) {
    if (notOffered == 1) {
        std::string one = HLLocalized("CameraListCutOneNotOffered");
        return one.empty() || one == "CameraListCutOneNotOffered"
                   ? "The camera holds more than can be listed, so 1 picture was not offered for import."
                   : one;
    }
    // A strings file never decides how the number is read.
    const std::string format = vardo::SamePrintfShape(
        HLLocalized("CameraListCutNotOffered"),
        "The camera holds more than can be listed, so %d pictures were not offered for import.");
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), int(std::min<UInt64>(notOffered, INT_MAX)));
    return text;
}

OSErr HLWatchNotOffered(ICAObject camera, std::function<void(const std::string&)> show) {
    Watch& watch = TheWatch();
    watch.camera = camera;
    watch.told = 0;
    watch.show = std::move(show);
    ICARegisterEventNotificationPB pb{};
    pb.eventType = kICAEventObjectsNotListed;
    pb.notifyProc = &Heard;
    return ICARegisterEventNotification(&pb, nullptr);
}

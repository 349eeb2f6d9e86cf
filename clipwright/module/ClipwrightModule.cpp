// The component shared object's registration: the Component Manager finds this symbol in
// every component folder it scans.
#include "clipwright/src/OpenDMLExportComponent.h"

namespace {
const VardoComponentRegistration kRegistrations[] = {
    {{clipwright::kClipwrightType, clipwright::kClipwrightSubType,
      clipwright::kClipwrightManufacturer, movieExportHasConfigDialog, 0},
     &OpenDMLExportComponentDispatch,
     "Clipwright",
     "Writes movies as motion-JPEG AVI files with PCM sound"},
    {{0, 0, 0, 0, 0}, nullptr, nullptr, nullptr},
};
} // namespace

extern "C" __attribute__((visibility("default"))) const VardoComponentRegistration*
VardoComponentRegistrations() {
    return kRegistrations;
}

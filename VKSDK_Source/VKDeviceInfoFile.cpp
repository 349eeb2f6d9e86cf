#include "VKDeviceInfoFile.h"

#include "VKResources.h"

#include "ptp/SafeFileName.h"
#include "toolbox/MacErrors.h"

#include <cctype>
#include <cstring>

OSErr GetDeviceInfoFile(const char* modelName, const std::string& sdkFolder, std::string* path) {
    if (!modelName || !path)
        return paramErr;
    path->clear();
    std::string model = modelName;
    static const char kMaker[] = "Vardo ";
    bool maker = model.size() >= 6;
    for (size_t i = 0; maker && i < 6; ++i)
        maker = std::tolower(static_cast<unsigned char>(model[i])) == std::tolower(static_cast<unsigned char>(kMaker[i]));
    if (maker)
        model.erase(0, 6);
    std::string folder;
    if (!NSDKU_GetIndString(21001, 3, &folder))
        return fnfErr;
    std::optional<std::string> dir = ptp::PathInFolder(sdkFolder, folder);
    std::optional<std::string> file = dir ? ptp::PathInFolder(*dir, model) : std::nullopt;
    if (!file)
        return fnfErr;
    *path = *file;
    return noErr;
}

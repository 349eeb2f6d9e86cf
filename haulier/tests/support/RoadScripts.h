// What the road tests of the storage service and of the photo library read and send beside
// the shared fixture: the camera's DPS request scripts, the scripts the program uploaded to the
// camera, the files under ~/Pictures and the photo library's record of open-documents events.
#pragma once

#include "haulier/tests/support/RoadFixture.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace roadtest {

// A road whose photo library records what it is handed, with the preview off.
class RoadWithThePhotoLibrary : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        lumbra = RecordThePhotoLibrary(true);
    }
    // The camera puts this request script on its card and raises RequestObjectTransfer.
    void SendScript(const std::string& text) {
        const std::string path = dir / ("script-" + std::to_string(++scripts) + ".dps");
        vardo::test::WriteFile(path, text);
        simcamtest::SendControl(control, "script 1 " + path);
    }
    // The startStorageJob request for these handles.
    static std::string StorageJob(const char* functionType, const std::vector<UInt32>& handles, size_t total) {
        std::string ids;
        for (UInt32 h : handles) {
            char id[16];
            std::snprintf(id, sizeof id, "%s%08X", ids.empty() ? "" : " ", unsigned(h));
            ids += id;
        }
        return "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\"><input><startStorageJob>"
               "<jobConfig><totalImages>" + std::to_string(total) + "</totalImages><functionType>" + functionType +
               "</functionType></jobConfig><storageInfo><fileID>" + ids +
               "</fileID></storageInfo></startStorageJob></input></dps>";
    }
    // The whole scripts the program uploaded under that name, oldest first (the camera keeps
    // each as .uploads/NNNN-NAME in its folder; one still being written is left out).
    std::vector<std::string> Uploads(const std::string& name) {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(card + "/.uploads", ec)) {
            const std::string f = e.path().filename().string();
            if (f.size() > 5 && f.substr(5) == name)
                files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (const std::string& f : files) {
            std::string text = vardo::test::ReadFile(f);
            if (text.find("</dps>") == std::string::npos)
                break;
            texts.push_back(text);
        }
        return texts;
    }
    // The files under ~/Pictures by name (hidden ones, such as a movie's "._" side file, left out).
    std::map<std::string, std::string> Landed() { return FilesByName(false); }
    // The names landed, for a failure's message.
    std::string Names() {
        std::string names;
        for (const auto& [name, path] : Landed())
            names += path + "\n";
        return names;
    }
    // True when each of these card files (of DCIM/100VARDO) has landed byte for byte.
    bool AllLandedWhole(const std::vector<std::string>& names) {
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return LandedWhole(name); });
    }
    // The photo library's open-documents events, one line each.
    std::vector<std::string> Odoc() { return OpenDocumentsEvents(lumbra); }
    UInt32 Handle(const std::string& name) { return HandleOf(camera, name); }

    std::string lumbra;
    int scripts = 0;
};

// One element's text of an XML file as xmllint reads it (any namespace).
inline std::string XPath(const std::string& file, const std::string& element) {
    vardo::test::CommandResult r = vardo::test::RunCommand(
        {"xmllint", "--nonet", "--xpath", "string(//*[local-name()='" + element + "'])", file});
    std::string out = r.ok() ? r.out : "(xmllint: " + r.err + ")";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace roadtest

// The marks a camera's owner made on the camera, as the camera keeps them in its MISC folder:
// a print order (AUTPRINT.MRK), a slide show (AUTPLAY.MRK) and a transfer order (AUTXFER.MRK),
// written as DPOF text or as the older PRE mark files. Lines end with CR LF, and image sources
// name the picture from the mark file's folder with backslashes ("..\DCIM\100VARDO\IMG_0001.JPG").
#pragma once

#include <string>
#include <vector>

namespace simcam {

enum class MarkFormat { DPOF, PRE };

struct Marks {
    // Pictures by their path in the camera's folder, with '/' ("DCIM/100VARDO/IMG_0001.JPG").
    std::vector<std::string> print;
    // Pictures of the print order's index print: one more job naming them all.
    std::vector<std::string> printIndex;
    std::vector<std::string> slideShow;
    std::vector<std::string> transfer;
    MarkFormat format = MarkFormat::DPOF;
    // The DPOF version text of the header's GEN REV.
    std::string version = "01.10";
};

// The text of one mark file: DPOF jobs in group "PRT" (a standard print of each picture, then
// one index print of the `index` pictures when there are any), "PLY" (one slide-show job) or
// "PMT" (one transfer job); PRE files hold one job a picture (and no index).
std::string PrintMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version,
                          const std::vector<std::string>& index = {});
std::string SlideShowMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version);
std::string TransferMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version);

// Writes MISC/AUTPRINT.MRK, MISC/AUTPLAY.MRK and MISC/AUTXFER.MRK into the camera's folder, each
// only when it names a picture. Call before the camera is made (it scans its folder), or add the
// files with Camera::AddObjectFromFile. False when a file could not be written.
bool WriteMarkFiles(const std::string& folder, const Marks& marks);

} // namespace simcam

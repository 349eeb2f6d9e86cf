/*
 * Builds the text of mark files from lists of picture paths and writes them under a camera
 * folder's MISC directory. The text functions choose between the two formats: DPOF gets a header
 * followed by jobs, PRE a bare list of image sources. WriteMarkFiles calls them for the lists that
 * hold pictures and passes the text on to be written, replacing a file already there.
 */
#include "testing/camera/MarkFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace simcam {

namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& text) { return text + "\r\n"; }

std::string Source(const std::string& picture) {
    // The ".." steps out of MISC to the folder that the picture paths start from.
    std::string path = "..\\" + picture;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "<IMG SRC = \"" + path + "\">";
}

std::string Header(const std::string& version) {
    return Line("[HDR]") + Line("GEN REV = " + version) + Line("GEN CRT = \"Vardo Test Camera\" -1.00") +
           Line("GEN DTM = 2026:12:14:12:00:00") + Line("");
}

std::string PRE(const std::vector<std::string>& pictures) {
    std::string out = Line("<PRE>") + Line("<VER = \"01.00\">") + Line("");
    for (const std::string& p : pictures)
        out += Line(Source(p)) + Line("<QTY = 1>");
    return out;
}

// One job naming every picture line by line (slide show, transfer).
std::string ListJob(const std::string& group, const std::vector<std::string>& pictures) {
    std::string out = Line("[JOB]") + Line(group + " PID = 001");
    for (const std::string& p : pictures)
        out += Line(Source(p));
    return out;
}

bool Write(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // The error code goes unread because a missing folder shows up below: the stream fails to
    // open, and the flush then reports false.
    fs::create_directories(path.parent_path(), ec);
    // Binary mode keeps the CR LF endings exactly as built.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

} // namespace

std::string PrintMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version,
                          const std::vector<std::string>& index) {
    // A PRE file has no header, so the version has no effect here.
    if (format == MarkFormat::PRE)
        return PRE(pictures);
    std::string out = Header(version);
    int pid = 1;
    for (const std::string& p : pictures) {
        char id[12];
        // Numbers are padded to at least three digits: 7 becomes "007", while 1000 keeps its four.
        std::snprintf(id, sizeof id, "%03d", pid++);
        out += Line("[JOB]") + Line(std::string("PRT PID = ") + id) + Line("PRT TYP = STD") + Line("PRT QTY = 001") +
               Line("IMG FMT = EXIF2 -J") + Line(Source(p));
    }
    if (!index.empty()) {
        char id[12];
        // pid already stands one past the last picture job: after two pictures the index job is
        // 003, and with no pictures it is 001.
        std::snprintf(id, sizeof id, "%03d", pid);
        out += Line("[JOB]") + Line(std::string("PRT PID = ") + id) + Line("PRT TYP = IDX") + Line("PRT QTY = 001");
        for (const std::string& p : index)
            out += Line("IMG FMT = EXIF2 -J") + Line(Source(p));
    }
    return out;
}

std::string SlideShowMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version) {
    return format == MarkFormat::PRE ? PRE(pictures) : Header(version) + ListJob("PLY", pictures);
}

std::string TransferMarkText(const std::vector<std::string>& pictures, MarkFormat format, const std::string& version) {
    return format == MarkFormat::PRE ? PRE(pictures) : Header(version) + ListJob("PMT", pictures);
}

bool WriteMarkFiles(const std::string& folder, const Marks& marks) {
    const fs::path misc = fs::path(folder) / "MISC";
    // Results are gathered with &=, so a file that fails does not keep the later ones from being
    // tried.
    bool ok = true;
    if (!marks.print.empty() || !marks.printIndex.empty())
        ok &= Write(misc / "AUTPRINT.MRK", PrintMarkText(marks.print, marks.format, marks.version, marks.printIndex));
    if (!marks.slideShow.empty())
        ok &= Write(misc / "AUTPLAY.MRK", SlideShowMarkText(marks.slideShow, marks.format, marks.version));
    if (!marks.transfer.empty())
        ok &= Write(misc / "AUTXFER.MRK", TransferMarkText(marks.transfer, marks.format, marks.version));
    return ok;
}

} // namespace simcam

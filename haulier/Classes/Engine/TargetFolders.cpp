// Where each transferred object goes: dated folders below the target folder, suffixed names
// beside an existing file, stitch folders of a panorama series. The name chosen is the first
// one free; the object is written unnamed and named only whole, never over a file that took the
// name meanwhile, so nothing is ever overwritten: when every suffixed name is taken the object
// gets no destination.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "ptp/SafeFileName.h"

#include "files/WorkFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char kPicturesAside[] = ".Pictures.haulier-";

bool IsFolder(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    return errno == EEXIST && IsFolder(path);
}

// Makes (or enters) the folder `name` of the open folder `parent`, never through a link: a link
// or anything but a folder of that name is refused, so a dated or stitch folder planted as a
// link to elsewhere never takes a picture out of the target. The open folder, or -1.
int EnterFolder(int parent, const std::string& name) {
    if (parent < 0 || (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST))
        return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// The folder of a URL text ("file://..." with %-escapes) or of a plain absolute path.
std::string PathOfURLText(const std::string& text) {
    std::string_view v(text);
    if (v.rfind("file://", 0) == 0) {
        v.remove_prefix(7);
        if (v.rfind("localhost", 0) == 0)
            v.remove_prefix(9);
    } else if (v.empty() || v.front() != '/') {
        return {};
    }
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
            out.push_back(char(std::strtol(std::string(v.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(v[i]);
        }
    }
    if (out.find('\0') != std::string::npos)
        return {};
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool AllDigits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The year, month and day of a capture date ("YYYYMMDDThhmmss"): false unless they are a day
// of the calendar from 1970 (the date of an undated object) to 2107 (the last a card's file
// system can stamp).
bool CalendarDate(const char* date, int* year, int* month, int* day) {
    if (std::strlen(date) < 8 || !AllDigits(date, 8))
        return false;
    const int y = std::atoi(std::string(date, 4).c_str()), m = std::atoi(std::string(date + 4, 2).c_str()),
              d = std::atoi(std::string(date + 6, 2).c_str());
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || y > 2107 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1])
        return false;
    if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)))
        return false;
    *year = y;
    *month = m;
    *day = d;
    return true;
}

// The folder the pictures go into: the target folder when it is one, else ~/Pictures (made by
// the first picture when missing).
std::string PicturesBase(const std::string& target) {
    const std::string base = PathOfURLText(target);
    return IsFolder(base) ? base : HomeFolder() + "/Pictures";
}

} // namespace

std::string LoadBundle::createPictureFolder() {
    // Where the picture could not be placed and why, said by the caller's alert; errno is taken
    // at the step that failed.
    auto failed = [this](const std::string& where, int why) {
        fFailedFolder = where;
        fFailedErrno = why != 0 ? why : EIO;
        return std::string();
    };
    const std::string base = PicturesBase(mTargetFolder);
    if (!IsFolder(base)) {
        // A new Pictures folder appears whole: made aside, then moved into place. The folder
        // aside is held (locked) while it is made, so one left by a killed program is told
        // from one being made and goes at the next start.
        std::string temp = HomeFolder() + "/" + kPicturesAside + std::to_string(::getpid());
        int why = 0;
        if (!MakeFolder(temp))
            why = errno;
        else if (!vardo::files::HoldFolder(temp))
            why = errno;
        if (why == 0) {
            int fd = ::open((temp + "/.localized").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            if (fd < 0 || ::rename(temp.c_str(), base.c_str()) != 0) {
                why = errno;
                ::unlink((temp + "/.localized").c_str());
                ::rmdir(temp.c_str());
            }
            vardo::files::ReleaseFolder(temp);
        }
        if (!IsFolder(base))
            return failed(HomeFolder(), why);
    }
    // Date parts: today's in shooting mode, else the capture date's when it is a day of the
    // calendar a card can stamp; a date that is none (no digits, month 13, day 99, year 0 or
    // 9999) gives the import's date, so no folder bears a date that never was.
    int y = 0, m = 0, d = 0;
    if (gRecModeFlg || !CalendarDate(gCaptureDate, &y, &m, &d)) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        y = (tm.tm_year + 1900) % 10000;
        m = tm.tm_mon + 1;
        d = tm.tm_mday;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", y);
    const std::string year = buf;
    std::snprintf(buf, sizeof buf, "%02d", m);
    const std::string month = buf;
    std::snprintf(buf, sizeof buf, "%02d", d);
    const std::string day = buf;
    std::string dayName = year + "_" + month + "_" + day;
    std::vector<std::string> levels;
    switch (mFolderNameType) {
    case 1:
        levels = {year, month};
        break;
    case 2:
        levels = {year, dayName};
        break;
    case 3:
        levels = {year, month, dayName};
        break;
    default:
        levels = {dayName};
        break;
    }
    std::string folder = base;
    mCreateFolderPath.clear();
    // The target is the person's choice and may be a link; the levels below it are entered
    // one by one from the folder above, never through a link.
    int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return failed(base, errno);
    for (const std::string& level : levels) {
        const std::string parent = folder;
        folder += "/" + level;
        if (mCreateFolderPath.empty())
            mCreateFolderPath = folder;
        const int next = EnterFolder(at, level);
        const int why = errno;
        ::close(at);
        at = next;
        if (at < 0)
            return failed(parent, why);
    }
    ::close(at);
    auto path = ptp::PathInFolder(folder, gFileName, vardo::files::IsReservedName);
    if (!path)
        return failed(folder, EINVAL);
    errno = EEXIST;  // what FreeName leaves when every suffixed name is taken
    std::string free = hlfiles::FreeName(*path);
    if (free.empty())
        return failed(folder, errno);
    return free;
}

bool LoadBundle::isStitchImage() const { return std::strncmp(gFileName, "ST", 2) == 0; }

bool LoadBundle::makeStitchFolder(std::string* path) {
    // STA_0100.JPG, STB_0101.JPG, STC_0102.JPG: the series of the first frame, 0100. A name
    // whose number is not four digits, or whose letter is no capital, stays where it is.
    const char* name = gFileName;
    if (std::strlen(name) < 8 || !AllDigits(name + 4, 4) || name[2] < 'A' || name[2] > 'Z')
        return true;
    int n = std::atoi(std::string(name + 4, 4).c_str());
    int group = n - (name[2] - 'A');
    if (group < 0)
        return true;
    size_t slash = path->rfind('/');
    if (slash == std::string::npos)
        return true;
    char folderName[32];
    std::snprintf(folderName, sizeof folderName, "STITCH_%04d", group);
    std::string stitch = path->substr(0, slash) + "/" + folderName;
    const int parent = ::open(path->substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int entered = EnterFolder(parent, folderName);
    fFailedErrno = errno;
    fFailedFolder = path->substr(0, slash);
    if (parent >= 0)
        ::close(parent);
    if (entered < 0)
        return false;
    ::close(entered);
    errno = EEXIST;
    std::string moved = hlfiles::FreeName(stitch + path->substr(slash));
    if (moved.empty()) {
        fFailedErrno = errno;
        fFailedFolder = stitch;
        ::rmdir(stitch.c_str());
        return false;
    }
    *path = moved;
    return true;
}

void LoadBundle::deleteFile(const std::string& file, const std::string& folder) {
    if (!file.empty())
        ::unlink(file.c_str());
    removeEmptiedFolders(file, folder);
}

void LoadBundle::dropUnwrittenObject() {
    fPtp.discardObjectFile();
    removeEmptiedFolders(mTmpImgPath, mCreateFolderPath);
}

bool LoadBundle::dropNamedObject() {
    {
        // Out of the count before it goes: a count read meanwhile names it among those not
        // imported, and one read before kept it.
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (fKeptAsTold)
            return false;
        fWholeNotCounted = false;
    }
    deleteFile(mTmpImgPath, mCreateFolderPath);
    return true;
}

bool LoadBundle::countNamedObject() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (fCountTold)
        return false;
    fWholeNotCounted = true;
    return true;
}

void LoadBundle::removeEmptiedFolders(const std::string& file, const std::string& folder) {
    if (folder.empty())
        return;
    // Folders emptied by this removal go, from the file's folder up to the created one.
    std::string dir = file.substr(0, file.rfind('/'));
    while (!dir.empty() && dir.size() > folder.size() && dir.compare(0, folder.size(), folder) == 0) {
        if (::rmdir(dir.c_str()) != 0)
            return;
        dir = dir.substr(0, dir.rfind('/'));
    }
    if (dir == folder && ::rmdir(folder.c_str()) == 0)
        mCreateFolderPath.clear();
}

namespace hlengine {
int SweepAbandonedPicturesFolders() {
    const std::string home = HomeFolder();
    DIR* dir = ::opendir(home.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> aside;
    while (dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, kPicturesAside, sizeof kPicturesAside - 1) == 0)
            aside.push_back(home + "/" + e->d_name);
    ::closedir(dir);
    int removed = 0;
    for (const std::string& folder : aside)
        removed += vardo::files::RemoveFolderIfAbandoned(folder, "") ? 1 : 0;
    return removed;
}

std::string PicturesFolderOf(const std::string& target) { return PicturesBase(target); }

UInt64 FreeSpaceOfFolder(const std::string& target) {
    // The room of the volume the pictures go to: that of ~/Pictures when the target folder is
    // none (a volume of its own there counts), of the home folder while ~/Pictures is not made.
    struct statvfs st{};
    const std::string base = PicturesBase(target);
    if (::statvfs(base.c_str(), &st) != 0 && ::statvfs(HomeFolder().c_str(), &st) != 0)
        return 0;
    return UInt64(st.f_bavail) * st.f_frsize;
}
} // namespace hlengine

/*
 * Stores a login-item list as one XDG autostart file per item and gives it back as a CFArray of
 * dictionaries holding "Path" and "Hide". Reading goes from the target's folder through the sorted
 * entry names to one parsed dictionary per file. Adding or deleting an item loads the whole list,
 * edits a copy and hands it to SetLoginItemsArray, which rewrites the entries and then removes the
 * leftovers. No list is kept in memory between calls, so counts and lookups read the folder again,
 * and an index holds only until the next change.
 */
#include "Provisor/LoginItemAPI.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFURL.h"
#include "files/FileBridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

namespace {

const char kPrefix[] = "vardo-loginitem-";
const char kSuffix[] = ".desktop";
// Upper limit, in bytes, on what ReadBounded returns for one entry; text past 65536 bytes is
// dropped before parsing.
const size_t kMaxEntry = 64 * 1024;
const CFStringRef kHideKey = CFSTR("Hide");
const CFStringRef kPathKey = CFSTR("Path");

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Utf8(CFStringRef s) {
    if (!s)
        return "";
    // CFStringGetLength counts UTF-16 units, and a unit needs at most three UTF-8 bytes, so four
    // per unit plus one for the terminator is enough: 10 units get 41 bytes.
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? buf.data() : "";
}

// The length test comes first because the sizes are unsigned: with a shorter s the subtraction
// would wrap to a huge offset.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A folder that cannot be opened counts as an empty list. WriteEntry's work files begin with a
// dot, so the prefix test leaves them out.
std::vector<std::string> EntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind(kPrefix, 0) == 0 && EndsWith(n, kSuffix))
            names.push_back(n);
    }
    closedir(d);
    // readdir gives names in no set order. Sorting restores list order, because zero-padded
    // numbers from 000 to 999 compare as text the way they do as numbers.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBounded(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the entry's name is a symbolic link. The empty text
    // returned on failure still becomes an item, an empty dictionary, so the items after it keep
    // their positions.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "";
    std::string out;
    char buf[4096];
    ssize_t n;
    // The size is tested before each read, so the last read can overshoot: 65535 bytes held plus a
    // full 4096 make 69631, which the final substr cuts to 65536. A read error ends the loop as
    // end of file does and keeps what came before.
    while (out.size() < kMaxEntry && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd);
    return out.substr(0, kMaxEntry);
}

// The string escapes of desktop-entry values.
std::string Unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char c = v[++i];
        // An escaped character without a meaning of its own stands for itself, which also turns a
        // doubled backslash into one.
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Every character a reader would take otherwise is escaped: the backslash, line ends and tabs,
// and spaces at either end (readers trim them around the '=').
std::string Escape(const std::string& v) {
    std::string out;
    size_t first = v.find_first_not_of(' '), last = v.find_last_not_of(' ');
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // For " a b " first is 1 and last is 3, so only the outer spaces change and the result is
        // "\sa b\s". A value of nothing but spaces has no first, and then each space is escaped.
        if (c == ' ' && (first == std::string::npos || i < first || i > last))
            out += "\\s";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// One argument of an Exec line: quoted, with the characters the quoting reserves escaped and
// '%' doubled so no field code is formed.
std::string ExecArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // The argument /Apps/50%$x comes out as "/Apps/50%%\$x", with the quotes as part of the
        // result.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Returns a new dictionary that the caller releases; it is empty when the text holds neither of
// our keys. When a key repeats, the last usable line wins, since setting a value replaces the
// earlier one.
CFDictionaryRef ItemFromEntry(const std::string& text) {
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    bool inGroup = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line[0] == '[') {
            // Any other header turns collecting off, so the same keys in another group are
            // ignored.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // Only the first '=' splits the line, so X-Vardo-LoginItem-Path=/a=b gives the path /a=b.
        // The key is compared untrimmed, which fits WriteEntry because it puts no space before the
        // '='.
        std::string key = line.substr(0, eq), value = Unescape(line.substr(eq + 1));
        if (key == "X-Vardo-LoginItem-Path") {
            CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
            if (s) {
                CFDictionarySetValue(item, kPathKey, s);
                CFRelease(s);
            }
        } else if (key == "X-Vardo-LoginItem-Hide" && (value == "true" || value == "false")) {
            CFDictionarySetValue(item, kHideKey, value == "true" ? kCFBooleanTrue : kCFBooleanFalse);
        }
    }
    return item;
}

// What the desktop runs for the item: the bundle's executable, or the path itself.
std::string ExecutableFor(const std::string& path) {
    // Each step from here may fail: the path may not be a bundle, the bundle may name no
    // executable, or the name may not fit the buffer. exe then stays empty and the item's own path
    // is run.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
        CFIndex(path.size()), true);
    std::string exe;
    if (CFBundleRef b = url ? CFBundleCreate(nullptr, url) : nullptr) {
        if (CFURLRef e = CFBundleCopyExecutableURL(b)) {
            UInt8 buf[4096];
            if (CFURLGetFileSystemRepresentation(e, true, buf, sizeof buf))
                exe = reinterpret_cast<char*>(buf);
            CFRelease(e);
        }
        CFRelease(b);
    }
    if (url)
        CFRelease(url);
    return exe.empty() ? path : exe;
}

// A desktop entry is lines of text: a control character in a value could end a line and start a
// key of its own.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
}

// A text as the log shows it: control characters as \xNN, so a message stays one line.
std::string Shown(const std::string& s) {
    std::string out;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Says why a login item is not written.
void Refuse(const std::string& why) { std::fprintf(stderr, "login items: %s\n", why.c_str()); }

bool WriteEntry(const std::string& folder, const std::string& name, CFDictionaryRef item) {
    CFTypeRef path = CFDictionaryGetValue(item, kPathKey);
    CFTypeRef hide = CFDictionaryGetValue(item, kHideKey);
    // The type is checked before the cast because the dictionary comes from the caller. A "Path"
    // that is missing or not a string is taken as empty text.
    std::string p = path && CFGetTypeID(path) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(path)) : "";
    if (HasControl(p)) {
        Refuse("\"" + Shown(p) + "\" is refused: its path holds a control character, which could start a line of its "
               "own in the session's entry");
        return false;
    }
    // The bundle names its program itself: a name from there is outside input like the path.
    std::string exe = ExecutableFor(p);
    if (HasControl(exe)) {
        Refuse("\"" + Shown(p) + "\" is refused: the program its bundle names (\"" + Shown(exe) +
               "\") holds a control character, which could start a line of its own in the session's entry");
        return false;
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the base.
    // /Apps/Lookout.app gives Lookout.app; a path ending in a slash gives an empty base, and the
    // fixed name below is used.
    std::string base = p.substr(p.rfind('/') + 1);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + Escape(base.empty() ? std::string("login item") : base) + "\n";
    // Two layers in a fixed order: first the quoting of the command line, then the string escapes
    // of the entry. A '$' in the path becomes \$ and then \\$, and a reader undoes the layers in
    // reverse.
    text += "Exec=" + Escape(ExecArgument(exe)) + "\n";
    text += "NoDisplay=true\n";
    text += "X-Vardo-LoginItem-Path=" + Escape(p) + "\n";
    if (hide && CFGetTypeID(hide) == CFBooleanGetTypeID())
        text += std::string("X-Vardo-LoginItem-Hide=") +
                (CFBooleanGetValue(static_cast<CFBooleanRef>(hide)) ? "true" : "false") + "\n";
    // The work file lies in the folder of the final entry because rename cannot cross file
    // systems. The rename replaces an old entry in one step, so a reader finds either the old text
    // or the new, not half of one.
    std::string work = folder + "/." + name + ".XXXXXX";
    std::vector<char> tmpl(work.begin(), work.end());
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with a
    // terminator.
    tmpl.push_back('\0');
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        Refuse("cannot write in " + Shown(folder) + ": " + std::strerror(errno));
        return false;
    }
    // mkstemp creates the file for its owner alone; mode 0644 lets other users' sessions read the
    // all-users list. The fsync comes before the rename so the final name is not given to data
    // still waiting to reach the disk.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands on the left so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(tmpl.data(), (folder + "/" + name).c_str()) == 0;
    if (!ok) {
        Refuse("cannot write " + Shown(folder + "/" + name) + ": " + std::strerror(errno));
        unlink(tmpl.data());
    }
    return ok;
}

} // namespace

std::string vardo::LoginItemsFolder(CFStringRef target) {
    if (!IsUsersCurrentOrAll(target))
        return "";
    if (CFEqual(target, kCFPreferencesAnyUser)) {
        std::string dirs = Env("XDG_CONFIG_DIRS");
        // "/opt/xdg:/etc/xdg" gives /opt/xdg. Without a colon find returns npos and the whole
        // value is taken; an empty or relative first folder falls back to /etc/xdg.
        std::string first = dirs.substr(0, dirs.find(':'));
        return (first.empty() || first[0] != '/' ? std::string("/etc/xdg") : first) + "/autostart";
    }
    std::string home = Env("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one, as its meaning would change with the working
    // directory.
    if (home.empty() || home[0] != '/')
        home = Env("HOME") + "/.config";
    return home + "/autostart";
}

// The null test has to come first, because CFEqual must not be given NULL.
Boolean IsUsersCurrentOrAll(CFStringRef target) {
    return target && (CFEqual(target, kCFPreferencesCurrentUser) || CFEqual(target, kCFPreferencesAnyUser));
}

CFArrayRef GetLoginItemsArray(CFStringRef target) {
    std::string folder = vardo::LoginItemsFolder(target);
    if (folder.empty())
        return nullptr;
    std::vector<std::string> names = EntryNames(folder);
    if (names.empty())
        return nullptr;
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (auto& n : names) {
        // The array retains the item, so the reference from ItemFromEntry is released right after
        // the append.
        CFDictionaryRef item = ItemFromEntry(ReadBounded(folder + "/" + n));
        CFArrayAppendValue(list, item);
        CFRelease(item);
    }
    return list;
}

// New entries are written before old ones are removed. The first item that is not a dictionary or
// cannot be written ends the loop and skips the removal: entries before it already have their new
// text, those after it keep the old. An empty list writes nothing and removes all our entries,
// while a null list is refused.
Boolean SetLoginItemsArray(CFStringRef target, CFArrayRef list) {
    std::string folder = vardo::LoginItemsFolder(target);
    if (folder.empty() || !list)
        return false;
    if (vardo::files::MakeFolders(folder, 0755) != noErr) {
        Refuse("cannot make the folder " + Shown(folder) + ": " + std::strerror(errno));
        return false;
    }
    CFIndex n = CFArrayGetCount(list);
    bool ok = true;
    std::vector<std::string> written;
    for (CFIndex i = 0; i < n && ok; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(list, i);
        char name[64];
        std::snprintf(name, sizeof name, "%s%03ld%s", kPrefix, long(i), kSuffix);
        ok = item && CFGetTypeID(item) == CFDictionaryGetTypeID() &&
             WriteEntry(folder, name, static_cast<CFDictionaryRef>(item));
        written.push_back(name);
    }
    if (!ok)
        return false;
    // Shrinking from three items to two rewrites 000 and 001 and removes 002 here. unlink stands
    // left of ok so that one failure does not stop the other removals.
    for (auto& old : EntryNames(folder))
        if (std::find(written.begin(), written.end(), old) == written.end())
            ok = unlink((folder + "/" + old).c_str()) == 0 && ok;
    return ok;
}

CFIndex GetLoginItemCnt(CFStringRef target) {
    CFArrayRef list = GetLoginItemsArray(target);
    if (!list)
        return 0;
    CFIndex n = CFArrayGetCount(list);
    CFRelease(list);
    return n;
}

// The caller releases the result. NULL covers a refused target, a kind or index out of range, and
// an item that lacks the value asked for.
CFStringRef GetLoginItemInfoAtIndex(CFStringRef target, int kind, CFIndex index) {
    if (!IsUsersCurrentOrAll(target) || kind < kLoginItemInfoPath || kind > kLoginItemInfoHide || index < 0 ||
        index >= GetLoginItemCnt(target))
        return nullptr;
    CFArrayRef list = GetLoginItemsArray(target);
    if (!list)
        return nullptr;
    CFStringRef result = nullptr;
    // The list was read afresh after the count above, and the folder may have changed between the
    // two reads, so the index is tested again.
    CFTypeRef item = index < CFArrayGetCount(list) ? CFArrayGetValueAtIndex(list, index) : nullptr;
    if (item && CFGetTypeID(item) == CFDictionaryGetTypeID()) {
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(item);
        if (kind == kLoginItemInfoHide) {
            CFTypeRef hide = CFDictionaryGetValue(dict, kHideKey);
            if (hide && CFGetTypeID(hide) == CFBooleanGetTypeID())
                result = CFStringCreateWithCString(nullptr,
                    CFBooleanGetValue(static_cast<CFBooleanRef>(hide)) ? "Yes" : "No", kCFStringEncodingUTF8);
        } else {
            CFTypeRef path = CFDictionaryGetValue(dict, kPathKey);
            if (path && CFGetTypeID(path) == CFStringGetTypeID()) {
                if (kind == kLoginItemInfoPath) {
                    // The extra reference keeps the string alive once the list that holds it is
                    // released below.
                    result = static_cast<CFStringRef>(CFRetain(path));
                } else if (CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, static_cast<CFStringRef>(path),
                               kCFURLPOSIXPathStyle, false)) {
                    // The extension stays: /Apps/Lookout.app gives "Lookout.app", the form
                    // uninstall compares with.
                    result = CFURLCopyLastPathComponent(url);
                    CFRelease(url);
                }
            }
        }
    }
    CFRelease(list);
    return result;
}

// Appends without looking for an equal path, so a caller that wants no duplicates checks first, as
// install does. The whole list is written again, not just the new entry.
Boolean AddLoginItemAtLast(CFStringRef target, CFStringRef path, CFBooleanRef hide) {
    if (!IsUsersCurrentOrAll(target) || !path || !hide)
        return false;
    std::string p = Utf8(path);
    if (p.empty() || p[0] != '/') {
        Refuse("\"" + Shown(p) + "\" is refused: a login item is named by its absolute path");
        return false;
    }
    CFArrayRef stored = GetLoginItemsArray(target);
    CFMutableArrayRef list = stored ? CFArrayCreateMutableCopy(nullptr, 0, stored)
                                    : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (stored)
        CFRelease(stored);
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    if (!list || !item) {
        if (list)
            CFRelease(list);
        if (item)
            CFRelease(item);
        return false;
    }
    CFDictionarySetValue(item, kHideKey, hide);
    CFDictionarySetValue(item, kPathKey, path);
    CFArrayAppendValue(list, item);
    Boolean ok = SetLoginItemsArray(target, list);
    CFRelease(item);
    CFRelease(list);
    return ok;
}

// The items behind the deleted one move up: removing index 1 of three writes the old third item as
// 001, and SetLoginItemsArray then removes 002. Deleting the only item leaves no entries.
Boolean DelLoginItemAtIndex(CFStringRef target, CFIndex index) {
    if (!IsUsersCurrentOrAll(target) || index < 0 || index >= GetLoginItemCnt(target))
        return false;
    CFArrayRef stored = GetLoginItemsArray(target);
    if (!stored)
        return false;
    Boolean ok = false;
    if (index < CFArrayGetCount(stored)) {
        CFMutableArrayRef list = CFArrayCreateMutableCopy(nullptr, 0, stored);
        CFArrayRemoveValueAtIndex(list, index);
        ok = SetLoginItemsArray(target, list);
        CFRelease(list);
    }
    CFRelease(stored);
    return ok;
}

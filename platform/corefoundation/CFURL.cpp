#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFURL.h"
#include "files/FileBridge.h"

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// The characters Escape leaves alone. '/' is among them so that a whole path can be escaped at
// once; '%', '?' and '#' are not, since in a URL they would be read as an escape or as the end of
// the path.
bool IsUnreservedPathChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
}

// Works on bytes, so a character outside ASCII becomes several escapes: a space gives %20, and the
// UTF-8 bytes C3 A9 give %C3%A9. The unsigned type keeps the shift and the table index from going
// negative.
std::string Escape(const std::string& utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (IsUnreservedPathChar(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result is raw bytes and need not be valid UTF-8. False when a '%' lacks two hex digits after
// it, in which case out holds only the part decoded so far.
bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0)
            return false;
        out += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
        i += 2;
    }
    return true;
}

// Accepts the empty string. Spaces, control characters and bytes from 0x7F up are refused, so such
// characters must arrive already escaped, and each '%' must start a complete escape.
bool WellFormed(const std::string& s) {
    if (s.empty())
        return true;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
        if (c == '%' && (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0))
            return false;
    }
    return true;
}

size_t SchemeLength(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':')
            return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// A volume's path and the name HFS paths use for it, which is the last component: "/Volumes/Disk"
// is named "Disk". The root is named "/".
struct MountPoint {
    std::string point;
    std::string name;
};

// The mounted file systems, and the volumes the programs are shown where a test replaced them
// (their roots are volumes of their own), so that a path names the volume the chooser offered.
std::vector<MountPoint> MountPoints() {
    // The root is always the first entry, so the list is never empty and MountFor can start from
    // it.
    std::vector<MountPoint> out{{"/", "/"}};
    auto add = [&out](const std::string& point) {
        if (point == "/" || point.empty() || point[0] != '/')
            return;
        // A point found in both lists is kept once, at its first place.
        for (const auto& m : out)
            if (m.point == point)
                return;
        out.push_back({point, point.substr(point.rfind('/') + 1)});
    };
    for (const auto& m : vardo::files::Mounts())
        add(m.point);
    for (const auto& v : vardo::files::Volumes())
        add(v.point);
    return out;
}

// The mount holding path: the longest mount point that is a whole-component prefix of it.
const MountPoint* MountFor(const std::vector<MountPoint>& mounts, const std::string& path) {
    // The result points into mounts, which must outlive it.
    const MountPoint* best = &mounts[0];
    for (const auto& m : mounts) {
        // The character after the prefix must be '/' or the end, so that "/Volumes/Disk" does not
        // claim "/Volumes/Disk2/a".
        if (m.point.size() > best->point.size() && path.compare(0, m.point.size(), m.point) == 0 &&
            (path.size() == m.point.size() || path[m.point.size()] == '/'))
            best = &m;
    }
    return best;
}

// Empty parts are kept ("a::b" gives "a", "" and "b"), and even an empty string gives one part, so
// parts[0] always exists.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// In HFS paths ':' separates components and '/' may be part of a name; POSIX is the reverse.
// Swapping both carries a name across, and swapping again restores it. It must be applied to
// single components, or the separators would change too.
std::string SwapSlashColon(std::string s) {
    for (auto& c : s)
        c = c == '/' ? ':' : (c == ':' ? '/' : c);
    return s;
}

// With a volume at "/Volumes/Disk", "/Volumes/Disk/Work/a:b" becomes "Disk:Work:a/b". A path on
// the root volume starts with "/:", and a volume by itself ends in a colon, as in "Disk:".
std::string PosixToHFS(const std::string& posix) {
    auto mounts = MountPoints();
    const MountPoint* m = MountFor(mounts, posix);
    // Needs a non-empty path, because substr(1) throws on an empty string; DecodedPath has already
    // turned those away.
    std::string rest = posix.substr(m->point == "/" ? 1 : m->point.size());
    if (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string out = m->name == "/" ? "/" : SwapSlashColon(m->name);
    if (rest.empty())
        return out + ":";
    for (const auto& part : Split(rest, '/'))
        out += ":" + SwapSlashColon(part);
    return out;
}

// The reverse of PosixToHFS: the first part names the volume and the others become path
// components. Empty parts are dropped, so "Disk:Work:" gives no trailing slash.
std::string HFSToPosix(const std::string& hfs) {
    auto parts = Split(hfs, ':');
    std::string volume = parts[0];
    std::string base;
    if (volume == "/") {
        base = "";
    } else {
        std::string name = SwapSlashColon(volume);
        base = "/" + name; // a volume we do not know: a top-level folder of that name
        auto mounts = MountPoints();
        // Searches from the back, so when two volumes share a name, one added from Volumes() wins
        // over one from Mounts().
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            if (it->name == name && it->point != "/") {
                base = it->point;
                break;
            }
    }
    std::string out = base;
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty())
            out += "/" + SwapSlashColon(parts[i]);
    // The root volume has an empty base, so "/:" leaves nothing and has to become "/".
    return out.empty() ? "/" : out;
}

} // namespace

struct __CFURL : CFRuntimeBase {
    explicit __CFURL(std::string s) : CFRuntimeBase(kCFTypeIDURL), fText(std::move(s)) {
        fString = CFStringCreateFromUTF8(fText);
    }
    ~__CFURL() override { CFRelease(fString); }
    bool Equal(const CFRuntimeBase* o) const override { return fText == static_cast<const __CFURL*>(o)->fText; }
    CFHashCode Hash() const override { return std::hash<std::string>()(fText); }
    std::string Describe() const override { return fText; }

    // Where the path starts and ends inside fText.
    void PathBounds(size_t& begin, size_t& end) const {
        size_t scheme = SchemeLength(fText);
        begin = scheme ? scheme + 1 : 0;
        if (fText.compare(begin, 2, "//") == 0) {
            size_t slash = fText.find('/', begin + 2);
            begin = slash == std::string::npos ? fText.size() : slash;
        }
        end = fText.find_first_of("?#", begin);
        if (end == std::string::npos)
            end = fText.size();
    }
    std::string Path() const {
        size_t b, e;
        PathBounds(b, e);
        return fText.substr(b, e - b);
    }
    // Replaces only the path and keeps what stands before and after it. The new path goes in as it
    // is, so it must already be escaped. The caller owns the new object.
    CFURLRef WithPath(const std::string& path) const {
        size_t b, e;
        PathBounds(b, e);
        return new __CFURL(fText.substr(0, b) + path + fText.substr(e));
    }

    std::string fText;
    // Owned by the URL and released with it.
    CFStringRef fString;
};

static const __CFURL* Impl(CFURLRef u) { return CFCast<__CFURL>(u, kCFTypeIDURL); }

CFTypeID CFURLGetTypeID() { return kCFTypeIDURL; }

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    if (!CFStringImpl(URLString))
        return nullptr;
    std::string s = CFStringToUTF8(URLString);
    if (!WellFormed(s))
        return nullptr;
    // Text with its own scheme ignores the base, and without a base relative text is stored as it
    // stands.
    if (SchemeLength(s) || !Impl(baseURL))
        return new __CFURL(s);
    const __CFURL* base = Impl(baseURL);
    std::string basePath = base->Path();
    std::string path = !s.empty() && s[0] == '/' ? s : basePath.substr(0, basePath.rfind('/') + 1) + s;
    return base->WithPath(path);
}

// Puts the working directory before a relative path, or "/" if it cannot be read. The result
// starts with '/' and is never empty, which FileURLFromPosix relies on when it calls back().
static std::string AbsolutePath(std::string path) {
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "/";
        path = dir + (dir.back() == '/' ? "" : "/") + path;
    }
    return path;
}

static CFURLRef FileURLFromPosix(std::string path, bool isDirectory) {
    path = AbsolutePath(std::move(path));
    if (isDirectory && path.back() != '/')
        path += '/';
    if (!isDirectory && path.size() > 1 && path.back() == '/')
        path.pop_back();
    return new __CFURL("file://" + Escape(path));
}

// Answers null for an empty path and for styles other than HFS and POSIX.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style, Boolean isDirectory) {
    if (!CFStringImpl(filePath) || CFStringGetLength(filePath) == 0)
        return nullptr;
    std::string path = cfenc::ToFileSystemBytes(CFStringChars(filePath));
    if (style == kCFURLHFSPathStyle)
        path = HFSToPosix(path);
    else if (style != kCFURLPOSIXPathStyle)
        return nullptr;
    return FileURLFromPosix(path, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory) {
    if (!buffer || bufLen <= 0)
        return nullptr;
    // The bytes are escaped without being decoded first, so a name that is not valid UTF-8
    // survives: byte FF becomes %FF.
    return FileURLFromPosix(std::string(reinterpret_cast<const char*>(buffer), size_t(bufLen)), isDirectory);
}

// The string belongs to the URL: the caller must not release it, and must retain it to use it
// after the URL is gone.
CFStringRef CFURLGetString(CFURLRef anURL) {
    auto* u = Impl(anURL);
    return u ? u->fString : nullptr;
}

// The path as file-system bytes, with the directory slash removed except from "/". False for
// something that is not a URL, a broken escape or an empty path.
static bool DecodedPath(const __CFURL* u, std::string& path) {
    if (!u || !Unescape(u->Path(), path))
        return false;
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return !path.empty();
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle style) {
    std::string path;
    if (!DecodedPath(Impl(anURL), path))
        return nullptr;
    if (style == kCFURLHFSPathStyle)
        path = PosixToHFS(path);
    else if (style != kCFURLPOSIXPathStyle)
        return nullptr;
    // Bytes outside valid UTF-8 stay recoverable here, so a URL made again from this path names
    // the same file.
    return CFStringCreateFromUTF16(cfenc::FromFileSystemBytes(path.data(), path.size()));
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    std::string path;
    // The extra byte is for the closing zero: "/tmp" needs a buffer of 5. On failure the buffer is
    // left untouched.
    if (!buffer || maxBufLen <= 0 || !DecodedPath(Impl(url), path) || path.size() + 1 > size_t(maxBufLen))
        return false;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return true;
}

CFStringRef CFURLCopyScheme(CFURLRef anURL) {
    auto* u = Impl(anURL);
    size_t n = u ? SchemeLength(u->fText) : 0;
    return n ? CFStringCreateFromUTF8(u->fText.substr(0, n)) : nullptr;
}

CFStringRef CFURLCopyHostName(CFURLRef anURL) {
    auto* u = Impl(anURL);
    if (!u)
        return nullptr;
    size_t scheme = SchemeLength(u->fText);
    size_t b = scheme ? scheme + 1 : 0;
    if (u->fText.compare(b, 2, "//") != 0)
        return nullptr;
    size_t e = u->fText.find_first_of("/?#", b + 2);
    std::string host = u->fText.substr(b + 2, e == std::string::npos ? std::string::npos : e - b - 2);
    return host.empty() ? nullptr : CFStringCreateFromUTF8(host);
}

// The path is returned with its escapes still in place, unlike CFURLCopyFileSystemPath.
CFStringRef CFURLCopyPath(CFURLRef anURL) {
    auto* u = Impl(anURL);
    return u ? CFStringCreateFromUTF8(u->Path()) : nullptr;
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    auto* u = Impl(anURL);
    if (!u)
        return false;
    // Judges by the trailing slash alone; the file system is not consulted.
    std::string p = u->Path();
    return !p.empty() && p.back() == '/';
}

// The last component of an escaped path, without its trailing slash, and where it starts.
static std::string LastComponent(const std::string& path, size_t* start = nullptr) {
    // For "/a/b/" the slash is dropped, the component starts at 3 and "b" is returned; "/" returns
    // itself with start 0. Since only the end is trimmed, start is valid in the caller's untrimmed
    // path too.
    std::string p = path;
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    size_t s = (slash == std::string::npos || p == "/") ? 0 : slash + 1;
    if (start)
        *start = s;
    return p.substr(s);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    auto* u = Impl(url);
    if (!u)
        return nullptr;
    std::string decoded;
    // Decoding comes after the split, so an escaped slash (%2F) inside a name does not divide it.
    if (!Unescape(LastComponent(u->Path()), decoded))
        return nullptr;
    return CFStringCreateFromUTF8(decoded);
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
    CFStringRef last = CFURLCopyLastPathComponent(url);
    if (!last)
        return nullptr;
    std::string name = CFStringToUTF8(last);
    CFRelease(last);
    size_t dot = name.rfind('.');
    // A name that starts with its only dot, such as ".profile", has no extension, nor has one
    // ending in a dot. "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return nullptr;
    return CFStringCreateFromUTF8(name.substr(dot + 1));
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component, Boolean isDirectory) {
    auto* u = Impl(url);
    if (!u || !CFStringImpl(component))
        return nullptr;
    std::string path = u->Path();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += Escape(CFStringToUTF8(component));
    if (isDirectory && path.back() != '/')
        path += '/';
    return u->WithPath(path);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    auto* u = Impl(url);
    if (!u)
        return nullptr;
    std::string path = u->Path();
    // There is nothing to remove from the root or an empty path, so a URL with the same text is
    // returned.
    if (path == "/" || path.empty())
        return u->WithPath(path);
    size_t start;
    std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    LastComponent(path, &start);
    // The slash before the removed component stays, so the parent reads as a directory: "/a/b/"
    // has start 3 and becomes "/a/".
    return u->WithPath(trimmed.substr(0, start));
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef extension) {
    auto* u = Impl(url);
    if (!u || !CFStringImpl(extension))
        return nullptr;
    std::string path = u->Path();
    // The directory slash is set aside and put back, so that the extension joins the name: "/a/b/"
    // with "app" becomes "/a/b.app/".
    bool dir = path.size() > 1 && path.back() == '/';
    if (dir)
        path.pop_back();
    path += "." + Escape(CFStringToUTF8(extension));
    if (dir)
        path += '/';
    return u->WithPath(path);
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef url) {
    auto* u = Impl(url);
    if (!u)
        return nullptr;
    std::string path = u->Path();
    bool dir = path.size() > 1 && path.back() == '/';
    if (dir)
        path.pop_back();
    size_t start;
    std::string last = LastComponent(path, &start);
    size_t dot = last.rfind('.');
    // For "/a/b.app/" start is 3 and dot is 1, so four characters, "/a/b", remain and the slash is
    // put back. A dot at the start of the name is not an extension and stays.
    if (dot != std::string::npos && dot > 0)
        path = path.substr(0, start + dot);
    if (dir)
        path += '/';
    return u->WithPath(path);
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    // Relative text was already resolved against its base at creation, so the same object is
    // returned with one more reference, which the caller releases.
    return Impl(relativeURL) ? static_cast<CFURLRef>(CFRetain(relativeURL)) : nullptr;
}

// The base is merged into the text at creation and not remembered.
CFURLRef CFURLGetBaseURL(CFURLRef) { return nullptr; }

CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef, CFStringRef original, CFStringRef leaveEscaped) {
    if (!CFStringImpl(original))
        return nullptr;
    std::string s = CFStringToUTF8(original);
    // With no leaveEscaped string, every valid escape is decoded.
    std::string keep = leaveEscaped ? CFStringToUTF8(leaveEscaped) : std::string();
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            char c = char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            // An escape for a character in keep falls through to the plain copy below, which takes
            // the '%' now and its two digits on the next rounds. "%2F%20" with "/" kept gives
            // "%2F" and a space.
            if (keep.find(c) == std::string::npos) {
                out += c;
                i += 2;
                continue;
            }
        } else if (s[i] == '%') {
            return nullptr;
        }
        out += s[i];
    }
    std::u16string chars;
    // The decoding is strict here, so escapes whose bytes are not valid UTF-8, such as %FF alone,
    // make the whole call answer null.
    if (!cfenc::Decode(reinterpret_cast<const UInt8*>(out.data()), out.size(), kCFStringEncodingUTF8, chars))
        return nullptr;
    return CFStringCreateFromUTF16(std::move(chars));
}

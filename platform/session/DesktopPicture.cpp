/*
 * Sets the desktop picture by trying two routes in turn. SetDesktopPicture checks the path, turns
 * it into a file URI and offers that to the desktop portal over the session bus. Only if that call
 * fails does it run gsettings to write the GNOME background keys. The placement reaches just the
 * second route. Both routes block the caller until the reply or the child's exit status is in.
 */
#include "session/DesktopPicture.h"

#include "corefoundation/SessionBus.h"
#include "toolbox/MacErrors.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <vector>

extern char** environ;

namespace vardo::session {

namespace {

constexpr uint64_t kPortalTimeoutUsec = 10ull * 1000 * 1000;

// The portal answers with the request it opened; the person's desktop may still ask before
// it applies the picture, so that answer is the portal's acceptance.
bool ThroughPortal(const std::string& uri) {
    SessionBus* bus = SessionBus::Get();
    if (!bus)
        return false;
    bool taken = false;
    // The result leaves the lambda through taken, which stays false if the call is not made.
    bus->Run([&](sd_bus* b) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(b, &call, "org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Wallpaper",
                                               "SetWallpaperURI");
        // Each step runs only if the one before succeeded, so the first negative r falls through
        // to the cleanup, where the unref calls accept null.
        if (r >= 0)
            r = sd_bus_message_append(call, "ss", "", uri.c_str());
        if (r >= 0)
            r = sd_bus_message_append(call, "a{sv}", 2, "show-preview", "b", 0, "set-on", "s", "background");
        if (r >= 0)
            r = sd_bus_call(b, call, kPortalTimeoutUsec, &error, &reply);
        taken = r >= 0;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
    });
    return taken;
}

// Runs the program found on PATH with exactly these arguments (no shell); true on status 0.
bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The list must end in a null pointer; the other pointers borrow from args, which outlives the
    // spawn.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so anything but 0 is a failure.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is still reaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ThroughSettings(const std::string& uri, DesktopPlacement placement) {
    const char* schema = "org.gnome.desktop.background";
    // Placement goes first: if it cannot be set, the picture keys are left untouched.
    if (!Run({"gsettings", "set", schema, "picture-options", placement == DesktopPlacement::Crop ? "zoom" : "centered"}))
        return false;
    if (!Run({"gsettings", "set", schema, "picture-uri", uri}))
        return false;
    // A desktop in its dark style shows this one; older schemas lack it, which changes nothing.
    Run({"gsettings", "set", schema, "picture-uri-dark", uri});
    return true;
}

} // namespace

std::string FileURIOfPath(const std::string& path) {
    std::string uri = "file://";
    // Bytes are taken unsigned so that %02X yields two digits: ä in UTF-8 becomes %C3%A4.
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

OSErr SetDesktopPicture(const std::string& path, DesktopPlacement placement) {
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat st {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fnfErr;
    const std::string uri = FileURIOfPath(path);
    if (ThroughPortal(uri) || ThroughSettings(uri, placement))
        return noErr;
    return procNotFound;
}

} // namespace vardo::session

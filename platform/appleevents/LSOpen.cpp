/*
 * Opens an application from a file reference. LSOpenFSRef turns the reference into a path, a
 * bundle folder into its executable and signature, and starts the executable only when no listed
 * process has that signature already. Nothing is kept between calls, so the process list is walked
 * afresh each time.
 */
#include "appleevents/LSOpen.h"

#include "appleevents/Processes.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A signature of 0 or 0x3F3F3F3F identifies no program, so it never counts as running and such a
// program is started on every call.
bool IsRunning(OSType signature) {
    if (signature == 0 || signature == 0x3F3F3F3F)
        return false;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == signature)
            return true;
    }
    return false;
}

// Answers an empty string when there is no bundle or no executable path that fits the buffer.
std::string ExecutableOf(const std::string& bundle, OSType* signature) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
        reinterpret_cast<const UInt8*>(bundle.c_str()), CFIndex(bundle.size()), true);
    CFBundleRef b = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (!b)
        return "";
    UInt32 type = 0;
    CFBundleGetPackageInfo(b, &type, signature);
    std::string exe;
    if (CFURLRef e = CFBundleCopyExecutableURL(b)) {
        UInt8 buf[4096];
        if (CFURLGetFileSystemRepresentation(e, true, buf, sizeof buf))
            exe = reinterpret_cast<char*>(buf);
        CFRelease(e);
    }
    CFRelease(b);
    return exe;
}

// Double fork: the program belongs to no one here and leaves no zombie behind; its standard
// streams go to /dev/null, as for a program the desktop starts.
bool StartDetached(const std::string& exe) {
    // execv wants writable argument strings. They are made before the fork so that the child
    // allocates nothing.
    std::vector<char> path(exe.begin(), exe.end());
    path.push_back('\0');
    char* argv[] = {path.data(), nullptr};
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execv(path.data(), argv);
            // _exit leaves out the exit handlers and stream flushing inherited from the parent.
            // The 127 reaches nobody here: the caller learns only whether the second fork worked.
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef) {
    if (!inRef)
        return paramErr;
    UInt8 buf[4096];
    if (FSRefMakePath(inRef, buf, sizeof buf) != noErr)
        return fnfErr;
    std::string bundle = reinterpret_cast<char*>(buf);
    struct stat st;
    if (stat(bundle.c_str(), &st) != 0)
        return fnfErr;
    OSType signature = 0;
    // A plain file is its own executable and leaves the signature 0, so the check for a running
    // copy does not apply to it.
    std::string exe = S_ISDIR(st.st_mode) ? ExecutableOf(bundle, &signature) : bundle;
    // Tested before starting because a failing execv is not reported back by StartDetached.
    if (exe.empty() || access(exe.c_str(), X_OK) != 0)
        return fnfErr;
    if (outLaunchedRef)
        *outLaunchedRef = *inRef;
    if (IsRunning(signature))
        return noErr; // brought forward: a faceless or windowed program alike keeps running
    return StartDetached(exe) ? OSStatus(noErr) : OSStatus(-10810);
}

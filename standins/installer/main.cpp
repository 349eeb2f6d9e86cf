// Stand-in for the installer ('TAIT'): launches one agent (Provisor or Nudger) with the
// open-documents event as its launch event and prints the agent's 'Vrdo'/'IFin' answer.
//
//   vardo-installer [--no-text] [--open-app] <agent bundle or program> [install folder] [hub folder]
//
// The direct parameter is the text "<install folder>\r<hub folder>" ('TEXT', the bytes as
// given); --no-text sends the event without it; --open-app launches the agent as opened by
// hand (no launch event). Prints "IFin <direct> errn=<errn>" for each answer; the exit status
// is 0 when an answer came, 2 when the agent ended without one, 1 on usage errors.
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "hitoolbox/EventLoop.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int gAnswers = 0;

OSErr Answer(const AppleEvent* e, AppleEvent*, long) {
    SInt32 direct = 0, errn = 0;
    Size size = 0;
    DescType type = 0;
    bool hasDirect = AEGetParamPtr(e, keyDirectObject, typeSInt32, &type, &direct, 4, &size) == noErr;
    bool hasErrn = AEGetParamPtr(e, keyErrorNumber, typeSInt32, &type, &errn, 4, &size) == noErr;
    std::printf("IFin %s errn=%s\n", hasDirect ? std::to_string(direct).c_str() : "none",
        hasErrn ? std::to_string(errn).c_str() : "none");
    std::fflush(stdout);
    ++gAnswers;
    return noErr;
}

std::string ProgramOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return path;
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
    return exe;
}

// The launch event goes to the agent in a private file named by VARDO_LAUNCH_EVENT.
std::string WriteLaunchEvent(const std::string& folder, bool withText, const std::string& text) {
    AEDesc target{typeNull, nullptr};
    OSType any = 0x3F3F3F3F; // any program: the agent takes the event as its own
    AECreateDesc(typeApplSignature, &any, 4, &target);
    AppleEvent odoc;
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &odoc);
    AEDisposeDesc(&target);
    if (withText)
        AEPutParamPtr(&odoc, keyDirectObject, typeChar, text.data(), Size(text.size()));
    AEDesc appa;
    std::string path;
    if (AECoerceDesc(&odoc, typeAppParameters, &appa) == noErr) {
        std::vector<char> bytes(size_t(AEGetDescDataSize(&appa)));
        AEGetDescData(&appa, bytes.data(), Size(bytes.size()));
        path = folder + "/launch.ae";
        FILE* f = std::fopen(path.c_str(), "wbx");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            path.clear();
        if (f)
            std::fclose(f);
        AEDisposeDesc(&appa);
    }
    AEDisposeDesc(&odoc);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    bool withText = true, openApp = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--no-text"))
            withText = false;
        else if (!std::strcmp(argv[i], "--open-app"))
            openApp = true;
        else
            return 1;
    }
    if (i >= argc)
        return 1;
    std::string program = ProgramOf(argv[i]);
    std::string text = i + 1 < argc ? argv[i + 1] : "";
    if (i + 2 < argc)
        text += std::string("\r") + argv[i + 2];
    if (program.empty())
        return 1;

    AEInstallEventHandler('Vrdo', 'IFin', NewAEEventHandlerUPP(Answer), 0, false);
    if (vardo::AEStartApplication('TAIT', 1, argv) != noErr) {
        std::fprintf(stderr, "vardo-installer: no session bus\n");
        return 1;
    }
    // Our own first event ('oapp') is handled (unhandled) before the agent starts.
    RunCurrentEventLoop(0.05);

    char folderTemplate[] = "/tmp/vardo-installer-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp == '/' ? std::string(tmp) + "/vardo-installer-XXXXXX" : folderTemplate;
    std::vector<char> f(folder.begin(), folder.end());
    f.push_back('\0');
    if (!mkdtemp(f.data()))
        return 1;
    folder = f.data();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VARDO_LAUNCH_EVENT=", 19) != 0)
            env.emplace_back(*e);
    if (!openApp) {
        std::string launch = WriteLaunchEvent(folder, withText, text);
        if (launch.empty())
            return 1;
        env.push_back("VARDO_LAUNCH_EVENT=" + launch);
    }
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char> prog(program.begin(), program.end());
    prog.push_back('\0');
    char* childArgv[] = {prog.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, prog.data(), nullptr, nullptr, childArgv, envp.data()) != 0)
        return 1;
    int status = 0;
    bool ended = false;
    for (int turns = 0; turns < 600 && !ended; ++turns) { // at most a minute
        RunCurrentEventLoop(0.1);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    RunCurrentEventLoop(0.05);
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    unlink((folder + "/launch.ae").c_str());
    rmdir(folder.c_str());
    return gAnswers > 0 ? 0 : 2;
}

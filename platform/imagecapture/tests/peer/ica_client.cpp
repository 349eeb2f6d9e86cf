// A second client process for the host tests.
//   ica_client list            one line per device: "<id> <type> <subtype> <name>"
//   ica_client notes N         registers for every event and prints the first N notifications
//                              ("<plain type> <object>"), then exits (gives up after 20 s)
//   ica_client ask I CODE [P..] sends the I-th device a pass-through operation (hex code and
//                              parameters, data from the camera into 64 KiB), prints
//                              "<status> <response hex>" and exits
//   ica_client ask-stay ...    the same, then stays until TERM, on which it ends normally (or
//                              until killed)
#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFRunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>
#include <unistd.h>

static int gWanted = 0;
static int gSeen = 0;

static void Note(ICAHeader* h)
{
    auto* pb = reinterpret_cast<ICAEventNotificationPB*>(h);
    printf("%08x %u\n", pb->extendedEventType, pb->object);
    fflush(stdout);
    if (++gSeen >= gWanted)
        CFRunLoopStop(CFRunLoopGetMain());
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string cmd = argv[1];
    // TERM is taken by sigwait (ask-stay), blocked in every thread the library starts.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    ICAGetDeviceListPB list {};
    if (ICAGetDeviceList(&list, nullptr) != 0)
        return 3;
    if (cmd == "list") {
        ICAGetChildCountPB count {};
        count.object = list.object;
        ICAGetChildCount(&count, nullptr);
        for (UInt32 i = 0; i < count.count; ++i) {
            ICAGetNthChildPB nth {};
            nth.parentObject = list.object;
            nth.index = i;
            if (ICAGetNthChild(&nth, nullptr) != 0)
                return 4;
            printf("%u %08x %08x %s\n", nth.childObject, nth.childInfo.objectType, nth.childInfo.objectSubtype,
                nth.childInfo.name);
        }
        return 0;
    }
    if (cmd == "notes" && argc > 2) {
        gWanted = atoi(argv[2]);
        ICARegisterEventNotificationPB reg {};
        reg.eventType = 0;
        reg.notifyProc = &Note;
        ICARegisterEventNotification(&reg, nullptr);
        printf("ready\n");
        fflush(stdout);
        // A loop with nothing to serve yet returns at once: turn it until the notes came.
        for (int i = 0; i < 2000 && gSeen < gWanted; ++i) {
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false) == kCFRunLoopRunFinished)
                usleep(10000);
        }
        return gSeen >= gWanted ? 0 : 5;
    }
    if ((cmd == "ask" || cmd == "ask-stay") && argc > 3) {
        ICAGetNthChildPB nth {};
        nth.parentObject = list.object;
        nth.index = UInt32(atoi(argv[2]));
        if (ICAGetNthChild(&nth, nullptr) != 0)
            return 4;
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 65536, 0);
        auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        pass->commandCode = UInt32(strtoul(argv[3], nullptr, 16));
        for (int i = 4; i < argc && pass->numOfInputParams < 4; ++i)
            pass->params[pass->numOfInputParams++] = UInt32(strtoul(argv[i], nullptr, 0));
        pass->dataUsageMode = kICACameraPassThruReceive;
        pass->dataSize = 65536;
        ICAObjectSendMessagePB pb {};
        pb.object = nth.childObject;
        pb.message.messageType = kICAMessagePassThrough;
        pb.message.dataPtr = block.data();
        pb.message.dataSize = UInt32(block.size());
        pb.message.dataType = kICATypeData;
        OSErr err = ICAObjectSendMessage(&pb, nullptr);
        printf("%d %04x\n", int(err), unsigned(pass->resultCode));
        fflush(stdout);
        int signal = 0;
        if (cmd == "ask-stay")
            sigwait(&term, &signal);
        return 0;
    }
    return 2;
}

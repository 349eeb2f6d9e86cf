// A second client process for the host tests.
//   ica_client list            one line per device: "<id> <type> <subtype> <name>"
//   ica_client notes N         registers for every event and prints the first N notifications
//                              ("<plain type> <object>"), then exits (gives up after 20 s)
#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFRunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    return 2;
}

// The events between the hub and the import program over a whole version-2 connection, as the
// session bus carried them (dbus-monitor) and as the hub recorded them: the announcement, the
// source record, playback mode, direct transfer, busy and idle again for each request, the end.
#include "haulier/tests/support/RoadV2.h"

#include "appleevents/AEWire.h"
#include "testing/support/BusMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
using vardo::test::BusMonitor;

std::string Code(UInt32 c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

// The hub's events of a call on the bus: its ID, and a short direct parameter's number.
std::string EventOf(const BusMonitor::Call& call) {
    std::string text = Code(call.eventID);
    AppleEvent event{};
    if (vardo::AEDescFromWire(call.wire.data(), call.wire.size(), &event)) {
        DescType type = 0;
        Size size = 0;
        SInt16 n = 0;
        if (AESizeOfParam(&event, keyDirectObject, &type, &size) == noErr && type == typeSInt16 &&
            AEGetParamPtr(&event, keyDirectObject, typeSInt16, nullptr, &n, sizeof n, nullptr) == noErr)
            text += " " + std::to_string(n);
        AEDisposeDesc(&event);
    }
    return text;
}

std::vector<std::string> GlymEvents(const std::vector<BusMonitor::Call>& calls) {
    std::vector<std::string> events;
    for (const BusMonitor::Call& call : calls)
        if (call.eventClass == 'GLYM')
            events.push_back(EventOf(call));
    return events;
}

TEST_F(RoadV2, TheBusAndTheHubSeeTheConnectionsEventsInOrderWithOneBusySpellPerRequest) {
    BusMonitor monitor;
    ASSERT_TRUE(monitor.Listening());
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Two requests, the second once the first series is over.
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        SCOPED_TRACE(name);
        const size_t before = CountOf(HubEvents(), "CPVS 0");
        const UInt32 handle = HandleOf(camera, name);
        ASSERT_NE(handle, 0u);
        Request(1, handle);
        ASSERT_TRUE(WaitFor([&] { return CountOf(HubEvents(), "CPVS 0") > before; })) << Record();
        const auto landed = Landed();
        bool found = false;
        for (const auto& [relative, path] : landed)
            found = found || (std::filesystem::path(path).filename() == name && SameAsCard(path, name));
        EXPECT_TRUE(found) << name;
    }
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();

    // The bus carried the hub's finish event too, before the program's end.
    const std::vector<std::string> expected = {"HLCR", "VKSI", "CPVS 0", "DIWI", "CPVS 1", "CPVS 0",
                                               "CPVS 1", "CPVS 0", "HLFN", "end "};
    ASSERT_TRUE(monitor.ReadUntil([&](const std::vector<BusMonitor::Call>& calls) {
        const std::vector<std::string> seen = GlymEvents(calls);
        return !seen.empty() && seen.back() == "end ";
    }, 30s));
    EXPECT_EQ(GlymEvents(monitor.Calls()), expected);
    // The hub heard the same, the program's announcement, direct transfer and end signed by it.
    EXPECT_EQ(HubEvents(), std::vector<std::string>({"HLCR HlAp", "VKSI", "CPVS 0", "DIWI HlAp", "CPVS 1", "CPVS 0",
                                                     "CPVS 1", "CPVS 0", "HLFN", "end  HlAp"}))
        << Record();
}

} // namespace

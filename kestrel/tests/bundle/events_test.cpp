// Event callbacks of Kestrel.bundle: the simulated camera's events reach the client's callback on
// its run loop through the device host, a removed camera gives the removal event, and the
// camera's EventEmulateMode is 2 only while events are delivered.
#include "kestrel/tests/bundle/support/KestrelFixture.h"

#include <array>
#include <optional>

namespace {

using namespace kestreltest;

constexpr UInt16 kEventEmulateMode = 0xD045;

struct Events {
    std::vector<std::array<UInt8, 24>> records;
    std::vector<KTHandle> cameras;
};

UInt32 OnEvent(KTHandle camera, void* context, void* record)
{
    auto* e = static_cast<Events*>(context);
    std::array<UInt8, 24> r;
    memcpy(r.data(), record, r.size());
    e->records.push_back(r);
    e->cameras.push_back(camera);
    return 0;
}

UInt32 Word(const std::array<UInt8, 24>& r, size_t at)
{
    UInt32 v;
    memcpy(&v, r.data() + at, 4);
    return v;
}

UInt16 CodeOf(const std::array<UInt8, 24>& r) { return UInt16(r[6] | r[7] << 8); }

// How many records carry this code (and, when given, this first parameter).
size_t CountOf(const Events& e, UInt16 code, std::optional<UInt32> param = std::nullopt)
{
    return size_t(std::count_if(e.records.begin(), e.records.end(), [&](const std::array<UInt8, 24>& r) {
        return CodeOf(r) == code && (!param || Word(r, 12) == *param);
    }));
}

class KestrelEvents : public KestrelTest {
protected:
    UInt32 SetCallback(KTHandle camera, Events* events)
    {
        return Lib().Slot<UInt32 (*)(KTHandle, void*, KTEventCallback)>(10)(camera, events, &OnEvent);
    }
    UInt16 EmulateMode(KTHandle camera)
    {
        auto read = Lib().Slot<UInt32 (*)(KTHandle, UInt16, UInt32*, void*)>(32);
        UInt8 value[2] = {};
        UInt32 size = sizeof value;
        EXPECT_EQ(read(camera, kEventEmulateMode, &size, value), 0u);
        return UInt16(value[0] | value[1] << 8);
    }
    void SetEmulateMode(KTHandle camera, UInt16 mode)
    {
        const UInt8 value[2] = {UInt8(mode), UInt8(mode >> 8)};
        ASSERT_EQ(Lib().Slot<UInt32 (*)(KTHandle, UInt16, UInt32, const void*)>(33)(
                      camera, kEventEmulateMode, 2, value),
            0u);
    }
};

TEST_F(KestrelEvents, CameraEventsArriveWhileEmulateModeIsTwoAndTheModeIsRestoredAfter)
{
    KTHandle camera = FirstCamera();
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    SetEmulateMode(camera, 7);
    Events events;
    EXPECT_EQ(Lib().Slot<UInt32 (*)(KTHandle, void*, KTEventCallback)>(10)(camera, &events, nullptr),
        kKTErrBadArgument);
    ASSERT_EQ(SetCallback(camera, &events), 0u);
    EXPECT_EQ(EmulateMode(camera), 2);
    Events other;
    EXPECT_EQ(SetCallback(camera, &other), kKTErrCallbackSet);

    Control("event 1 4009 5");
    ASSERT_TRUE(RunLoopUntil([&] { return CountOf(events, 0x4009) == 1; }));
    auto it = std::find_if(events.records.begin(), events.records.end(),
        [](const std::array<UInt8, 24>& r) { return CodeOf(r) == 0x4009; });
    EXPECT_EQ(Word(*it, 0), 16u);  // the container's own length
    EXPECT_EQ(it->at(4), 4);       // an event container
    EXPECT_EQ(Word(*it, 12), 5u);
    EXPECT_TRUE(std::all_of(it->begin() + 16, it->end(), [](UInt8 b) { return b == 0; }));
    EXPECT_TRUE(other.records.empty());
    for (KTHandle h : events.cameras)
        EXPECT_EQ(h, camera);

    // Cleared: the mode goes back to what it was.
    ASSERT_EQ(Lib().Call(11, camera), 0u);
    EXPECT_EQ(EmulateMode(camera), 7);

    // Set again (the events start anew): each event still arrives once. Notifications come in
    // order, so a doubled first event would be in before the second one.
    ASSERT_EQ(SetCallback(camera, &events), 0u);
    EXPECT_EQ(EmulateMode(camera), 2);
    Control("event 1 4009 6");
    Control("event 1 400d 6");
    ASSERT_TRUE(RunLoopUntil([&] { return CountOf(events, 0x400D, 6) == 1; }));
    EXPECT_EQ(CountOf(events, 0x4009, 6), 1u);

    // A disconnect stops the events and restores the mode; the next connect starts them again.
    ASSERT_EQ(Lib().Call(8, camera), 0u);
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    EXPECT_EQ(EmulateMode(camera), 2);
    ASSERT_EQ(Lib().Call(11, camera), 0u);
    EXPECT_EQ(EmulateMode(camera), 7);
    ASSERT_EQ(Lib().Call(8, camera), 0u);
}

TEST_F(KestrelEvents, EventsOfEveryParameterCountArriveWhole)
{
    KTHandle camera = FirstCamera();
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    Events events;
    ASSERT_EQ(SetCallback(camera, &events), 0u);
    struct {
        const char* line;
        UInt16 code;
        std::vector<UInt32> params;
    } cases[] = {
        {"event 1 4001", 0x4001, {}},
        {"event 1 4002 11", 0x4002, {0x11}},
        {"event 1 4003 21 22", 0x4003, {0x21, 0x22}},
        {"event 1 4004 31 32 33", 0x4004, {0x31, 0x32, 0x33}},  // 24 bytes, the longest
    };
    for (const auto& c : cases)
        Control(c.line);
    ASSERT_TRUE(RunLoopUntil([&] { return CountOf(events, 0x4004) == 1; }));
    for (const auto& c : cases) {
        auto it = std::find_if(events.records.begin(), events.records.end(),
            [&](const std::array<UInt8, 24>& r) { return CodeOf(r) == c.code; });
        ASSERT_NE(it, events.records.end()) << c.line;
        UInt32 length = 12 + 4 * UInt32(c.params.size());
        EXPECT_EQ(Word(*it, 0), length) << c.line;
        EXPECT_EQ(it->at(4), 4) << c.line;
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(Word(*it, 12 + 4 * i), c.params[i]) << c.line;
        EXPECT_TRUE(std::all_of(it->begin() + length, it->end(), [](UInt8 b) { return b == 0; })) << c.line;
    }
    ASSERT_EQ(Lib().Call(11, camera), 0u);
    ASSERT_EQ(Lib().Call(8, camera), 0u);
}

TEST_F(KestrelEvents, ACameraAlreadyInModeTwoIsLeftThere)
{
    KTHandle camera = FirstCamera();
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    SetEmulateMode(camera, 2);
    Events events;
    ASSERT_EQ(SetCallback(camera, &events), 0u);
    ASSERT_EQ(Lib().Call(11, camera), 0u);
    EXPECT_EQ(EmulateMode(camera), 2);
    ASSERT_EQ(Lib().Call(8, camera), 0u);
}

TEST_F(KestrelEvents, ARemovedCameraGivesTheRemovalEvent)
{
    KTHandle camera = FirstCamera();
    Events events;
    ASSERT_EQ(SetCallback(camera, &events), 0u);  // kept until the connect starts the events
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    EXPECT_EQ(EmulateMode(camera), 2);
    Control("unplug 1");
    ASSERT_TRUE(RunLoopUntil([&] { return CountOf(events, 0xD001) == 1; }));
    auto it = std::find_if(events.records.begin(), events.records.end(),
        [](const std::array<UInt8, 24>& r) { return CodeOf(r) == 0xD001; });
    EXPECT_EQ(Word(*it, 0), 16u);
    EXPECT_EQ(it->at(4), 4);
    EXPECT_EQ(Word(*it, 8), 0u);
    EXPECT_TRUE(std::all_of(it->begin() + 12, it->end(), [](UInt8 b) { return b == 0; }));
    // The camera is gone: restoring its mode fails quietly and the disconnect still succeeds.
    EXPECT_EQ(Lib().Call(8, camera), 0u);
}

} // namespace

// Kestrel.bundle loaded through CFBundle, as its clients load it, against the real device host
// with the simulated cameras appearing as USB cameras; a second process shares the camera.
#include "kestrel/tests/bundle/support/KestrelFixture.h"

namespace {

using namespace kestreltest;

// A caller states the table version it was built for and gets just the slots of that version.
// Versions below 6 are answered with kKTErrOldVersion, yet their slots are filled all the same;
// only version 0 gets none.
TEST(KestrelTable, VersionDecidesWhichSlotsAreFilled)
{
    Kestrel& k = Lib();
    ASSERT_NE(k.GetFunctions, nullptr);
    EXPECT_EQ(k.GetFunctions(nullptr), kKTErrBadArgument);
    struct Case {
        UInt32 version;
        int filled;
        UInt32 answer;
    };
    for (Case c : {Case {0, 0, kKTErrOldVersion}, Case {1, 69, kKTErrOldVersion}, Case {2, 70, kKTErrOldVersion},
             Case {3, 72, kKTErrOldVersion}, Case {5, 73, kKTErrOldVersion}, Case {6, 74, 0}, Case {9, 74, 0}}) {
        KTL_FUNCTION_TABLE t {};
        t.Version = c.version;
        EXPECT_EQ(k.GetFunctions(&t), c.answer) << c.version;
        // Slots past the version's count must stay null as well: for version 3, slots 1 to 72 are
        // set while 73 and 74 are not.
        for (int i = 0; i < kKTSlotCount; ++i)
            EXPECT_EQ(t.Slot[i] != nullptr, i < c.filled) << "version " << c.version << " slot " << i + 1;
    }
    // The slots are the exported functions of those names, in table order.
    const char* names[] = {"GetDllsVersion", "StartKTLib", "FinishKTLib", "GetDevice_List", "ConnectCamera",
        "LockDevice", "ExecuteOperation", "PTPGetDeviceInfo", "PTPDeletePairingInfo", "ComMethod_FinishSend",
        "PTPSetDisplayMonitor", "PTPGetMACAddress", "PTPPairingComplete", "DisconnectCameraStrictly"};
    // Pairs with names by position, so the two arrays must be kept in step. The numbers count from
    // 1 while the Slot array counts from 0, hence the - 1 below.
    int slots[] = {1, 2, 3, 4, 7, 18, 22, 23, 62, 69, 70, 72, 73, 74};
    for (size_t i = 0; i < std::size(names); ++i) {
        CFStringRef name = CFStringCreateWithCString(nullptr, names[i], kCFStringEncodingUTF8);
        EXPECT_EQ(CFBundleGetFunctionPointerForName(k.bundle, name), k.table.Slot[slots[i] - 1]) << names[i];
        CFRelease(name);
    }
}

TEST(KestrelTable, VersionRecordAndArgumentChecks)
{
    Kestrel& k = Lib();
    auto version = k.Slot<UInt32 (*)(UInt32, UInt32*, void*)>(1);
    UInt32 size = 7;
    // The first argument selects the kind of record: 4 is refused, while 1 and 2 are accepted. A
    // null size is refused too, but a null record is a legal way to ask for the size.
    EXPECT_EQ(version(4, &size, nullptr), kKTErrBadArgument);
    EXPECT_EQ(version(1, nullptr, nullptr), kKTErrBadArgument);
    EXPECT_EQ(version(1, &size, nullptr), kKTErrBufferTooSmall);
    // 1092 is 4 bytes of count, 1024 of name and 64 of version text, the layout that the offsets
    // further down rely on.
    EXPECT_EQ(size, 1092u);
    std::vector<UInt8> record(1092, 0xEE);
    // One byte short: the call must fail without writing, which the 0xEE fill shows.
    size = 1091;
    EXPECT_EQ(version(2, &size, record.data()), kKTErrBufferTooSmall);
    EXPECT_EQ(record[0], 0xEE);
    size = 1092;
    ASSERT_EQ(version(2, &size, record.data()), 0u);
    UInt32 count;
    memcpy(&count, record.data(), 4);
    EXPECT_EQ(count, 1u);
    // Reads 16-bit units up to a NUL or the end of the field and narrows each to a char, which is
    // enough for the ASCII texts expected here. memcpy avoids any demand on alignment.
    auto text = [&](size_t offset, size_t bytes) {
        std::string s;
        for (size_t i = 0; i < bytes; i += 2) {
            UInt16 u;
            memcpy(&u, record.data() + offset + i, 2);
            if (!u)
                break;
            s += char(u);
        }
        return s;
    };
    EXPECT_EQ(text(4, 1024), "Kestrel.bundle");
    EXPECT_EQ(text(4 + 1024, 64), "8.1.0.0");
    EXPECT_EQ(record[4 + 1024 + 14], 0);

    // Before the start, the manager functions refuse; NULL handles are refused everywhere.
    size = 0;
    EXPECT_EQ(k.List(&size, nullptr), kKTErrNotReady);
    EXPECT_EQ(k.Finish(), kKTErrNotReady);
    for (int slot : {7, 8, 11, 12, 13, 18, 19, 37, 55, 73, 74})
        EXPECT_EQ(k.Call(slot, 0), kKTErrBadHandle) << slot;
    EXPECT_EQ(k.Read(9, 0, &size, nullptr), kKTErrBadHandle);
    EXPECT_EQ(k.Read(23, 0, &size, nullptr), kKTErrBadHandle);
}

// The rejected camera is noticed through the message printed on stdout, so the search text has to
// match the library's spelling exactly. The accepted one is checked field by field in its record.
TEST_F(KestrelTest, EnumerationListsOnlyTheVardoCamera)
{
    testing::internal::CaptureStdout();
    std::vector<UInt8> list = DeviceList();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Devive is not Vardo camera"), std::string::npos);
    // The list is a 4-byte count followed by the records, so one camera gives exactly one
    // kKTDeviceRecordSize more.
    ASSERT_EQ(list.size(), 4u + kKTDeviceRecordSize);
    UInt32 count;
    memcpy(&count, list.data(), 4);
    EXPECT_EQ(count, 1u);
    ktDeviceInfoTable record;
    memcpy(&record, list.data() + 4, sizeof record);
    std::string name;
    for (size_t i = 0; i < 32; ++i) {
        // The name is read from byte 1024 of the record, after the 4-byte count, as at most 32
        // units of 16 bits.
        UInt16 u;
        memcpy(&u, list.data() + 4 + 1024 + 2 * i, 2);
        if (!u)
            break;
        name += char(u);
    }
    EXPECT_EQ(name, "Vardo Test Camera");
    EXPECT_EQ(UInt16(record.version), 0x100);  // "1.00" has no '-'
    EXPECT_EQ(UInt32(record.constant1), 1u);
    EXPECT_EQ(UInt16(record.constant2), 2);
    EXPECT_EQ(UInt16(record.constant3), 3);
    EXPECT_EQ(UInt32(record.deviceObject), firstDevice);
    EXPECT_TRUE(std::all_of(record.reserved, record.reserved + 1024, [](UInt8 b) { return b == 0; }));

    // Four bytes would hold the count but no record. The call must report the full size and leave
    // the buffer alone instead of writing a partial list.
    UInt32 size = 4;
    std::vector<UInt8> small(4, 0xEE);
    EXPECT_EQ(Lib().List(&size, small.data()), kKTErrBufferTooSmall);
    EXPECT_EQ(size, 4u + kKTDeviceRecordSize);
    EXPECT_EQ(small[0], 0xEE);
}

// Follows one camera from before its connection to after its disconnection. The steps depend on
// their order: the same execute call answers kKTErrNotReady at both ends and works only in
// between.
TEST_F(KestrelTest, ConnectedCameraAnswersThroughTheTwoStepRead)
{
    KTHandle camera = FirstCamera();
    ASSERT_NE(camera, 0u);
    EXPECT_EQ(Lib().Call(18, camera), kKTErrNotReady);  // never connected: no lock
    PTP_VENDOR_DATA_IN request {};
    request.OpCode = 0x1001;
    request.DataPhase = kPTPDataIn;
    std::vector<UInt8> response(36 + 4096);
    UInt32 dataSize = 0;
    auto execute = Lib().Slot<UInt32 (*)(KTHandle, const void*, UInt32, void*, UInt32, UInt32*)>(22);
    EXPECT_EQ(execute(camera, &request, 0, response.data(), UInt32(response.size()), &dataSize), kKTErrNotReady);

    ASSERT_EQ(Lib().Call(7, camera), 0u);
    // Connecting a camera that is already connected also answers 0.
    EXPECT_EQ(Lib().Call(7, camera), 0u);

    // DeviceInfo: the size first, then the same dataset without a second transaction.
    UInt32 size = 0;
    EXPECT_EQ(Lib().Read(23, camera, &size, nullptr), kKTErrBufferTooSmall);
    ASSERT_GT(size, 0u);
    std::vector<UInt8> info(size);
    ASSERT_EQ(Lib().Read(23, camera, &size, info.data()), 0u);
    EXPECT_EQ(size, info.size());
    // A too-small buffer the second time drops the kept data.
    UInt32 small = 0;
    EXPECT_EQ(Lib().Read(24, camera, &small, nullptr), kKTErrBufferTooSmall);
    // A size one byte short, with a real buffer, ends the two-step read: the answer is
    // kKTErrNotReady, not the kKTErrBufferTooSmall that the sizing call gave.
    UInt32 tooSmall = small - 1;
    std::vector<UInt8> ids(small);
    EXPECT_EQ(Lib().Read(24, camera, &tooSmall, ids.data()), kKTErrNotReady);
    // Cached DeviceInfo: GetDeviceInfo answers from the cache.
    std::vector<UInt8> cached(size);
    UInt32 cachedSize = size;
    EXPECT_EQ(Lib().Read(9, camera, &cachedSize, cached.data()), 0u);
    EXPECT_EQ(cached, info);

    // ExecuteOperation with data from the camera; an operation the camera does not list.
    ASSERT_EQ(execute(camera, &request, 0, response.data(), UInt32(response.size()), &dataSize), 0u);
    EXPECT_EQ(dataSize, info.size());
    EXPECT_EQ(0, memcmp(response.data() + 36, info.data(), info.size()));
    // A response block with less room than the dataset receives no more than its room.
    std::vector<UInt8> tight(36 + 16 + 8, 0xAB);
    execute(camera, &request, 0, tight.data(), 36 + 16, &dataSize);
    EXPECT_TRUE(std::all_of(tight.end() - 8, tight.end(), [](UInt8 b) { return b == 0xAB; }));
    PTP_VENDOR_DATA_IN unknown {};
    unknown.OpCode = 0x9FFF;
    unknown.DataPhase = kPTPNoData;
    EXPECT_EQ(execute(camera, &unknown, 0, response.data(), UInt32(response.size()), &dataSize),
        kKTErrOperationNotSupported);

    EXPECT_EQ(Lib().Call(8, camera), 0u);
    EXPECT_EQ(execute(camera, &request, 0, response.data(), UInt32(response.size()), &dataSize), kKTErrNotReady);
}

TEST_F(KestrelTest, TwoProcessesTakeTurnsThroughTheLock)
{
    KTHandle camera = FirstCamera();
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    // The lock is a file of this user's own, in a folder only this user may enter.
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the lock file would fail the
    // check for a regular file.
    ASSERT_EQ(lstat(LockFile(firstDevice).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((runtime + "/vardo-kestrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    Peer peer;
    ASSERT_EQ(peer.Line(), "connected");
    ASSERT_EQ(Lib().Call(18, camera), 0u);
    peer.Send("lock");
    // The waiting peer keeps turning its run loop: its timer fires while we hold the lock.
    ASSERT_EQ(peer.Line(), "tick");
    EXPECT_EQ(Lib().Call(19, camera), 0u);
    std::string line;
    // Ticks may already be queued ahead of the reply, so they are skipped until another line
    // arrives.
    while ((line = peer.Line()) == "tick") {
    }
    EXPECT_EQ(line, "locked 0");
    peer.Send("unlock");
    while ((line = peer.Line()) == "tick") {
    }
    EXPECT_EQ(line, "unlocked 0");
    // Taking the lock again shows that the peer's unlock really freed it for this process.
    EXPECT_EQ(Lib().Call(18, camera), 0u);
    EXPECT_EQ(Lib().Call(19, camera), 0u);

    peer.Send("disconnect");
    EXPECT_EQ(peer.Line(), "disconnected 0");
    EXPECT_EQ(peer.Wait(), 0) << "the peer failed at its end (a leak?)";
    EXPECT_EQ(Lib().Call(8, camera), 0u);
    // The lock file stays for the next user, free.
    int fd = open(LockFile(firstDevice).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // This descriptor comes from its own open, so flock treats it as a rival even to one in the
    // same process. LOCK_NB turns a lock left behind into a failure instead of a hang.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// The peer dies without unlocking. The kernel closes its descriptor and with it drops the flock,
// so this process can take the lock.
TEST_F(KestrelTest, AHolderKilledWhileHoldingDoesNotBlockTheOthers)
{
    KTHandle camera = FirstCamera();
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    {
        Peer peer;
        ASSERT_EQ(peer.Line(), "connected");
        peer.Send("lock");
        std::string line;
        while ((line = peer.Line()) == "tick") {
        }
        ASSERT_EQ(line, "locked 0");
        peer.Kill();
    }
    EXPECT_EQ(Lib().Call(18, camera), 0u);
    EXPECT_EQ(Lib().Call(19, camera), 0u);
    // A second round shows that the first unlock left the lock usable.
    EXPECT_EQ(Lib().Call(18, camera), 0u);
    EXPECT_EQ(Lib().Call(19, camera), 0u);
    EXPECT_EQ(Lib().Call(8, camera), 0u);
}

} // namespace

// The camera object's operations through Kestrel.bundle against the simulated camera behind the
// real device host: PTP operations checked against the camera's DeviceInfo, the chunked
// transfers with their progress, the tree cache against the camera's own answers, and the
// unloading of a wireless camera's module.
#include "kestrel/tests/bundle/support/KestrelFixture.h"

#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/ptp/DatasetBuilder.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace kestreltest;

// The simulated card's objects, in the camera's handle order.
enum : UInt32 { kDCIM = 1, k100VARDO = 2, kIMG1 = 3, kWAV1 = 4, kIMG2 = 5, kMOV3 = 6 };
// The storage ID passed to slots 16, 21, 25 and 26. It is also the one ID the tree cache is
// expected to list for the simulated camera.
constexpr UInt32 kStorage = 0x00010001;

// Arguments of slot 20 in order: camera, object handle, block size in bytes, callback context,
// callback.
typedef UInt32 (*GetFileDataFn)(KTHandle, UInt32, UInt32, void*, KTProgressCallback);
// Arguments of slot 21 in order: camera, storage, parent folder, ObjectInfo length and bytes,
// block size, data length and bytes, callback context, callback, and the place for the new
// object's handle.
typedef UInt32 (*SendFileDataFn)(KTHandle, UInt32, UInt32, UInt32, const void*, UInt32, UInt32, const void*, void*,
    KTProgressCallback, UInt32*);

// What a progress callback saw; it answers `stop` at the block numbered stopAt (0: the start).
struct Progress {
    // Start, block and end records in order of arrival. The index in this list is the number
    // stopAt is compared with.
    std::vector<ktProgress> records;
    // The block contents joined together, filled only while compareWith is empty.
    std::vector<UInt8> bytes;
    // The object handle given with each record, at the same index as in records.
    std::vector<UInt32> objects;
    // Record numbers begin at 0, so -1 matches none and the transfer runs to its end.
    int stopAt = -1;
    UInt32 stop = 0;
    // Compares every block with this file as it arrives instead of keeping the bytes.
    std::string compareWith;
    // Drops to false at the first block that differs and stays false, so one check after the
    // transfer covers all blocks.
    bool matches = true;
};

// Stores the record before deciding on the answer, so the record that triggers a stop is itself
// kept. Any answer other than 0 makes the library give up the transfer.
UInt32 OnProgress(KTHandle, UInt32 object, void* context, void* record)
{
    auto* p = static_cast<Progress*>(context);
    ktProgress r;
    memcpy(&r, record, sizeof r);
    p->records.push_back(r);
    p->objects.push_back(object);
    if (r.kind == kKTProgressBlock) {
        const auto* data = static_cast<const UInt8*>(r.data);
        if (p->compareWith.empty()) {
            p->bytes.insert(p->bytes.end(), data, data + r.size);
        } else {
            // The expected bytes are read from the block's own offset, so a block with the right
            // content but a wrong offset counts as a mismatch. A read past the end of the file
            // leaves zeros here.
            std::vector<UInt8> expected(r.size);
            std::ifstream in(p->compareWith, std::ios::binary);
            in.seekg(r.offset);
            in.read(reinterpret_cast<char*>(expected.data()), r.size);
            p->matches = p->matches && memcmp(expected.data(), data, r.size) == 0;
        }
    }
    // The record just pushed has index size - 1: the start is 0, the first block 1, the second
    // block 2.
    int blockNumber = int(p->records.size()) - 1;
    return blockNumber == p->stopAt ? p->stop : 0;
}

// Drops the start and end records. The copies carry the data pointers as they were, not the bytes
// behind them.
std::vector<ktProgress> Blocks(const Progress& p)
{
    std::vector<ktProgress> out;
    for (const ktProgress& r : p.records)
        if (r.kind == kKTProgressBlock)
            out.push_back(r);
    return out;
}

class KestrelOperations : public KestrelTest {
protected:
    // Slot 7 connects. Slot 9 is then read in two steps: a null buffer yields kKTErrBufferTooSmall
    // and the needed size, and the second call fills a buffer of that size. EXPECT is used because
    // gtest's ASSERT macros return without a value and so cannot stand in a function that returns
    // one.
    KTHandle Connected()
    {
        KTHandle camera = FirstCamera();
        EXPECT_EQ(Lib().Call(7, camera), 0u);
        // The DeviceInfo read once is what operations are checked against.
        UInt32 size = 0;
        EXPECT_EQ(Lib().Read(9, camera, &size, nullptr), kKTErrBufferTooSmall);
        std::vector<UInt8> info(size);
        EXPECT_EQ(Lib().Read(9, camera, &size, info.data()), 0u);
        return camera;
    }
    std::string CardFile(const std::string& name) { return dir / ("card1/DCIM/100VARDO/" + name); }
    // A null p also leaves out the callback, since OnProgress dereferences its context.
    UInt32 GetFileData(KTHandle camera, UInt32 object, UInt32 block, Progress* p)
    {
        return Lib().Slot<GetFileDataFn>(20)(camera, object, block, p, p ? &OnProgress : nullptr);
    }
    // Reads the whole dataset of a two-step read slot taking (handle, one parameter, size, buffer).
    std::vector<UInt8> ReadWith(int slot, KTHandle camera, UInt32 parameter)
    {
        auto read = Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt32*, void*)>(slot);
        UInt32 size = 0;
        // The null buffer makes this a size query, so the error is the expected answer here and
        // size is what the next call relies on.
        EXPECT_EQ(read(camera, parameter, &size, nullptr), kKTErrBufferTooSmall) << slot;
        std::vector<UInt8> data(size);
        EXPECT_EQ(read(camera, parameter, &size, data.data()), 0u) << slot;
        return data;
    }
};

TEST_F(KestrelOperations, OperationsAnswerAsTheCameraDoesAndUnlistedOnesAreRefused)
{
    KTHandle camera = Connected();
    ASSERT_NE(camera, 0u);
    // Slot 26 takes camera, storage, format, parent and the result. Parent 0 counts all six
    // objects on the card, folders included; k100VARDO counts just the four files directly in it.
    auto numObjects = Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt16, UInt32, UInt32*)>(26);
    UInt32 count = 0;
    ASSERT_EQ(numObjects(camera, kStorage, 0, 0, &count), 0u);
    EXPECT_EQ(count, 6u);
    ASSERT_EQ(numObjects(camera, kStorage, 0, k100VARDO, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(numObjects(camera, kStorage, 0, 0, nullptr), kKTErrBadArgument);

    std::vector<UInt8> storage = ReadWith(25, camera, kStorage);
    // The fixed fields of a PTP StorageInfo take 26 bytes, so a longer dataset has its strings
    // too.
    EXPECT_GT(storage.size(), 26u);
    // ObjectInfo: the parent at 38, the file name as a PTP string at 52.
    std::vector<UInt8> info = ReadWith(27, camera, kIMG2);
    // The string is a length byte followed by 16-bit characters. The twelve characters of
    // IMG_0002.JPG need bytes up to 52 + 1 + 24 = 77, which makes the reads below stay inside the
    // buffer.
    ASSERT_GT(info.size(), 52u + 1 + 2 * 12);
    UInt32 parent;
    memcpy(&parent, info.data() + 38, 4);
    EXPECT_EQ(parent, k100VARDO);
    std::string name;
    // A PTP string's length counts its terminating null, so 13 here means 12 characters. Their low
    // bytes are at 53, 55 and so on up to 75, which is enough for an ASCII name.
    for (int i = 0; i < info[52] - 1; ++i)
        name += char(info[53 + 2 * i]);
    EXPECT_EQ(name, "IMG_0002.JPG");

    // A property written and read back; its description names it.
    auto setValue = Lib().Slot<UInt32 (*)(KTHandle, UInt16, UInt32, const void*)>(33);
    // The 16-bit value 4, low byte first as PTP sends it.
    const UInt8 four[2] = {4, 0};
    ASSERT_EQ(setValue(camera, 0x5005, 2, four), 0u);
    EXPECT_EQ(setValue(camera, 0x5005, 2, nullptr), kKTErrBadArgument);
    EXPECT_EQ(ReadWith(32, camera, 0x5005), (std::vector<UInt8> {4, 0}));
    std::vector<UInt8> desc = ReadWith(31, camera, 0x5005);
    ASSERT_GE(desc.size(), 2u);
    // The description dataset begins with the property's own code, low byte first.
    EXPECT_EQ(desc[0] | desc[1] << 8, 0x5005);
    // A value the camera refuses comes back in the camera range.
    const UInt8 three[2] = {3, 0};
    EXPECT_EQ(setValue(camera, 0x5005, 2, three), KTCameraError(0x201C));  // InvalidDevicePropValue

    // Operations the camera's DeviceInfo does not list are refused without a transaction.
    UInt8 mac[6] = {};
    UInt32 size = 0;
    struct Refused {
        const char* name;
        UInt32 answer;
    };
    // The braced list is built before the loop body first runs, so all eight calls are made up
    // front and the loop only compares their answers. A wrong answer therefore does not keep the
    // later operations from being tried.
    for (Refused r : {Refused {"InitiateReleaseControl", Lib().Call(37, camera)},
             Refused {"RC_Capture", Lib().Call(48, camera)}, Refused {"TerminateHaulier", Lib().Call(55, camera)},
             Refused {"PairingComplete", Lib().Call(73, camera)},
             Refused {"DeletePairingInfo", Lib().Slot<UInt32 (*)(KTHandle, UInt32)>(62)(camera, 1)},
             Refused {"SetDisplayMonitor", Lib().Slot<UInt32 (*)(KTHandle, UInt32)>(70)(camera, 1)},
             Refused {"GetMACAddress", Lib().Slot<UInt32 (*)(KTHandle, void*)>(72)(camera, mac)},
             Refused {"GetPairingInfo", Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt32*, void*)>(61)(camera, 1, &size, nullptr)}})
        EXPECT_EQ(r.answer, kKTErrOperationNotSupported) << r.name;

    auto byName = Lib().Slot<UInt32 (*)(KTHandle, const char*, UInt32*)>(36);
    // Preset to a value no lookup here would give, which shows that the empty name leaves the
    // result untouched.
    UInt32 object = 77;
    EXPECT_EQ(byName(camera, "", &object), 0u);  // nothing to look up, nothing sent
    EXPECT_EQ(object, 77u);
    EXPECT_EQ(byName(camera, nullptr, &object), kKTErrBadArgument);

    EXPECT_EQ(Lib().Call(8, camera), 0u);
    EXPECT_EQ(numObjects(camera, kStorage, 0, 0, &count), kKTErrNotReady);
    // This slot answered kKTErrOperationNotSupported while connected. After the disconnect it
    // answers kKTErrNotReady, so the connection is checked ahead of the operation list.
    EXPECT_EQ(Lib().Call(37, camera), kKTErrNotReady);
}

TEST_F(KestrelOperations, GetFileDataDeliversTheObjectInBlocksWithRisingProgress)
{
    KTHandle camera = Connected();
    std::vector<UInt8> file = simcamtest::ReadAll(CardFile("IMG_0001.JPG"));
    const UInt32 total = UInt32(file.size());
    // With more than 3000 bytes, the 1000-byte case needs at least four blocks: 3001 bytes give
    // (3001 + 999) / 1000 = 4.
    ASSERT_GT(total, 3000u);
    struct Case {
        UInt32 block;
        size_t blocks;
    };
    // The block sizes cover a count rounded up, one exact block, a full block followed by a single
    // byte, and a block larger than the object, which arrives as one short block.
    for (Case c : {Case {1000, (total + 999) / 1000}, Case {total, 1}, Case {total - 1, 2}, Case {total + 100, 1}}) {
        Progress p;
        ASSERT_EQ(GetFileData(camera, kIMG1, c.block, &p), 0u) << c.block;
        EXPECT_EQ(p.bytes, file) << c.block;
        // Keeps front() and back() below from being called on an empty list.
        ASSERT_GE(p.records.size(), 2u);
        EXPECT_EQ(p.records.front().kind, kKTProgressStart);
        EXPECT_EQ(p.records.back().kind, kKTProgressEnd);
        std::vector<ktProgress> blocks = Blocks(p);
        ASSERT_EQ(blocks.size(), c.blocks) << c.block;
        UInt32 offset = 0;
        for (const ktProgress& b : blocks) {
            // Blocks read from the camera carry 4 here; those of a sending transfer carry 0.
            EXPECT_EQ(b.reader, 4u);
            EXPECT_EQ(b.offset, offset);
            offset += b.size;
            // The percentage includes the block being reported, hence the offset is advanced
            // first, and it is rounded down. The 64-bit product matters for objects above about
            // 42.9 MB, where offset * 100 no longer fits 32 bits.
            EXPECT_EQ(b.percent, UInt32(UInt64(offset) * 100 / total)) << c.block << " at " << b.offset;
        }
        EXPECT_EQ(blocks.back().percent, 100u);
        // The start and end records name the object too, not just the blocks.
        for (UInt32 o : p.objects)
            EXPECT_EQ(o, kIMG1);
    }
    // Without a callback the object is read and dropped; a block size of 0 is refused.
    EXPECT_EQ(GetFileData(camera, kIMG1, 1000, nullptr), 0u);
    EXPECT_EQ(GetFileData(camera, kIMG1, 0, nullptr), kKTErrBadArgument);
    EXPECT_EQ(GetFileData(camera, 999, 1000, nullptr), KTCameraError(0x2009));  // InvalidObjectHandle
}

TEST_F(KestrelOperations, AProgressCallbackStopsTheTransferAndTheNextOneStillWorks)
{
    KTHandle camera = Connected();
    std::vector<UInt8> file = simcamtest::ReadAll(CardFile("IMG_0002.JPG"));
    Progress atStart;
    atStart.stopAt = 0;
    atStart.stop = 5;
    // The callback's answer comes back in the low bits of the error, so a caller can tell its own
    // stop reasons apart: 5 here, 7 below.
    EXPECT_EQ(GetFileData(camera, kIMG2, 1000, &atStart), kKTErrCallbackStop | 5);
    EXPECT_TRUE(Blocks(atStart).empty());

    Progress midway;
    midway.stopAt = 2;  // the second block
    midway.stop = 7;
    EXPECT_EQ(GetFileData(camera, kIMG2, 1000, &midway), kKTErrCallbackStop | 7);
    // The block at which the callback stops has already been delivered and recorded, so two blocks
    // are seen, not one. No end record follows a stopped transfer.
    EXPECT_EQ(Blocks(midway).size(), 2u);
    EXPECT_NE(midway.records.back().kind, kKTProgressEnd);

    // Reads the same object from its beginning, so bytes left over from either stopped transfer
    // would show up as a difference.
    Progress whole;
    ASSERT_EQ(GetFileData(camera, kIMG2, 1000, &whole), 0u);
    EXPECT_EQ(whole.bytes, file);
}

TEST_F(KestrelOperations, ACameraThatDeliversEmptyBlocksEndsTheTransferWithAnError)
{
    KTHandle camera = Connected();
    Control("fault 1 empty-blocks");
    // The fault reaches the camera on its own thread; the first transfer after it fails.
    UInt32 answer = 0;
    // Transfers that still succeed are repeated, up to 200 times, until the fault has taken
    // effect. If it does not, answer stays 0 and the check after the loop fails.
    for (int i = 0; i < 200 && answer == 0; ++i) {
        Progress p;
        answer = GetFileData(camera, kIMG1, 1000, &p);
        if (answer) {
            // The failing transfer must report no block at all, rather than a block of size 0.
            EXPECT_TRUE(Blocks(p).empty());
        }
    }
    EXPECT_EQ(answer, kKTErrCheck);
    // The lock was given back.
    EXPECT_EQ(Lib().Call(18, camera), 0u);
    EXPECT_EQ(Lib().Call(19, camera), 0u);
}

// Adds a 100 MiB file to the card, so that percentages and offsets are tested at sizes where
// 32-bit arithmetic matters.
class KestrelLargeObject : public KestrelOperations {
protected:
    static constexpr UInt32 kSize = 100 * 1024 * 1024;
    void PrepareCards() override
    {
        std::ofstream out(CardFile("MOV_0009.AVI"), std::ios::binary);
        std::vector<char> chunk(1024 * 1024);
        for (UInt32 i = 0; i < kSize / chunk.size(); ++i) {
            for (size_t j = 0; j < chunk.size(); j += 4) {
                // Each word depends on both the chunk and the position in it, so a block taken
                // from the wrong place does not match. For example, chunk 0 has 0 at position 0,
                // while chunk 1 has 0x9E3779B9 there. The products wrap, which is well defined for
                // unsigned values.
                UInt32 word = i * 0x9E3779B9u + UInt32(j) * 2654435761u;
                memcpy(chunk.data() + j, &word, 4);
            }
            out.write(chunk.data(), std::streamsize(chunk.size()));
        }
    }
};

TEST_F(KestrelLargeObject, AHundredMegabyteObjectArrivesWholeWithProgressUpToOneHundred)
{
    KTHandle camera = Connected();
    // The new object is the last of the folder.
    Progress p;
    // Checks the blocks against the file as they come in, so the test does not hold the whole
    // object in memory.
    p.compareWith = CardFile("MOV_0009.AVI");
    // Handle 7 follows the six objects the card has otherwise. Blocks of 1 MiB divide the 100 MiB
    // evenly, giving exactly 100.
    ASSERT_EQ(GetFileData(camera, 7, 1024 * 1024, &p), 0u);
    EXPECT_TRUE(p.matches);
    std::vector<ktProgress> blocks = Blocks(p);
    ASSERT_EQ(blocks.size(), 100u);
    UInt64 moved = 0;
    UInt32 last = 0;
    for (const ktProgress& b : blocks) {
        EXPECT_EQ(b.offset, moved);
        moved += b.size;
        // Catches a percentage computed in 32 bits: after 41 blocks the product offset * 100 is
        // 4299161600, which wraps to 4194304 and would make the progress fall from 40 back to 0.
        EXPECT_GE(b.percent, last) << "at " << b.offset;
        last = b.percent;
    }
    EXPECT_EQ(moved, UInt64(kSize));
    EXPECT_EQ(last, 100u);
    EXPECT_EQ(p.records.back().kind, kKTProgressEnd);
}

TEST_F(KestrelOperations, SendFileDataStoresTheObjectOnTheCameraBlockByBlock)
{
    KTHandle camera = Connected();
    std::vector<UInt8> data(2500);
    // The pattern repeats every 256 bytes and the block size of 1000 is no multiple of that, so
    // the blocks differ from one another and swapped ones would be noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = UInt8(i * 7 + 3);
    ptptest::ObjectInfoSpec described;
    // The size announced in the ObjectInfo has to agree with the data length handed to slot 21
    // below.
    described.objectCompressedSize = UInt32(data.size());
    described.parentObject = k100VARDO;
    described.filename = "NEW_0001.JPG";
    std::vector<UInt8> info = ptptest::BuildObjectInfo(described);
    auto send = Lib().Slot<SendFileDataFn>(21);
    Progress p;
    UInt32 object = 0;
    ASSERT_EQ(send(camera, kStorage, k100VARDO, UInt32(info.size()), info.data(), 1000, UInt32(data.size()),
                  data.data(), &p, &OnProgress, &object),
        0u);
    EXPECT_NE(object, 0u);
    EXPECT_EQ(simcamtest::ReadAll(CardFile("NEW_0001.JPG")), data);
    std::vector<ktProgress> blocks = Blocks(p);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<UInt32> percents;
    for (const ktProgress& b : blocks) {
        percents.push_back(b.percent);
        EXPECT_EQ(b.reader, 0u);
        EXPECT_EQ(memcmp(b.data, data.data() + b.offset, b.size), 0);
    }
    // Of 2500 bytes, the blocks end at 1000, 2000 and 2500, which is 40, 80 and 100 percent. The
    // last block holds only 500 bytes.
    EXPECT_EQ(percents, (std::vector<UInt32> {40, 80, 100}));
    EXPECT_EQ(p.records.front().kind, kKTProgressStart);
    // The start record already has the new handle, so the camera has assigned it before any data
    // block is reported.
    EXPECT_EQ(p.objects.front(), object);
    EXPECT_EQ(p.records.back().kind, kKTProgressEnd);

    // What went out comes back.
    Progress back;
    ASSERT_EQ(GetFileData(camera, object, 4096, &back), 0u);
    EXPECT_EQ(back.bytes, data);

    // A name of its own lets the check below prove that the refused call created nothing on the
    // card.
    described.filename = "NEW_0002.JPG";
    info = ptptest::BuildObjectInfo(described);
    EXPECT_EQ(send(camera, kStorage, k100VARDO, UInt32(info.size()), info.data(), 0, UInt32(data.size()), data.data(),
                  nullptr, nullptr, &object),
        kKTErrBadArgument);
    EXPECT_FALSE(std::filesystem::exists(CardFile("NEW_0002.JPG")));
}

// ---- the tree cache ----

struct Listing {
    // Owns the entries. The entries pointer refers into this vector and is valid only until it is
    // resized or assigned again.
    std::vector<ktObjectInfo> room;
    ktObjectInfo* entries = nullptr;
    UInt32 told = 0;
};

// Slot 16 calls this with the number of entries before it writes them. The room is made here and
// its address left in entries, whose own address List passed as the last argument; that is how the
// library finds the buffer.
UInt32 OnCount(void* context, UInt32 count, UInt32*)
{
    auto* l = static_cast<Listing*>(context);
    l->told = count;
    l->room.assign(count, ktObjectInfo {});
    l->entries = l->room.data();
    return 0;
}

class KestrelTreeCache : public KestrelOperations {
protected:
    // Slot 16 is steered by which argument is not 0: a storage alone lists its top level, a parent
    // lists that folder's children, and an object gives that single entry. On an error the
    // returned list may be empty, so callers look at answer first.
    std::vector<ktObjectInfo> List(KTHandle camera, UInt32 storage, UInt32 parent, UInt32 object, UInt32* answer)
    {
        Listing l;
        auto list = Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt32, UInt32, void*, KTObjectInfoCallback, void*)>(16);
        *answer = list(camera, storage, parent, object, &l, &OnCount, &l.entries);
        // Only a list with entries can be checked: the first entry repeats the count that the
        // callback was told.
        if (!l.room.empty()) {
            UInt32 count = l.room.front().count;
            EXPECT_EQ(count, l.told);
        }
        return l.room;
    }
    static std::vector<UInt32> HandlesOf(const std::vector<ktObjectInfo>& entries)
    {
        std::vector<UInt32> out;
        for (const ktObjectInfo& e : entries) {
            UInt32 h = e.handle;  // a packed field: copied, never referred to
            out.push_back(h);
        }
        return out;
    }
    UInt32 ParentOf(KTHandle camera, UInt32 object, UInt32* parent)
    {
        return Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt32*)>(17)(camera, object, parent);
    }
    // Builds the packed list slot 14 takes: a 32-bit count, then six bytes per record, the handle
    // followed by the event code. With two records the list is 16 bytes and the second has its
    // handle at 10 and its code at 14. These offsets are not aligned, hence the memcpy.
    UInt32 Update(KTHandle camera, std::vector<std::pair<UInt32, UInt16>> records)
    {
        std::vector<UInt8> list(4 + 6 * records.size());
        UInt32 count = UInt32(records.size());
        memcpy(list.data(), &count, 4);
        for (size_t i = 0; i < records.size(); ++i) {
            memcpy(list.data() + 4 + 6 * i, &records[i].first, 4);
            memcpy(list.data() + 8 + 6 * i, &records[i].second, 2);
        }
        return Lib().Slot<UInt32 (*)(KTHandle, void*)>(14)(camera, list.data());
    }
    // The camera's own answer: the children it counts under a folder.
    UInt32 CameraChildCount(KTHandle camera, UInt32 parent)
    {
        // Slot 26 asks the camera itself, which makes the count an independent check on the cache.
        UInt32 count = 0;
        EXPECT_EQ(Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt16, UInt32, UInt32*)>(26)(
                      camera, kStorage, 0, parent, &count),
            0u);
        return count;
    }
    UInt32 CameraParent(KTHandle camera, UInt32 object)
    {
        std::vector<UInt8> info = ReadWith(27, camera, object);
        UInt32 parent = 0;
        // The parent field occupies bytes 38 to 41. A shorter dataset gives 0, the same value as
        // an object at the top level.
        if (info.size() >= 42)
            memcpy(&parent, info.data() + 38, 4);
        return parent;
    }
};

TEST_F(KestrelTreeCache, AnswersStoragesChildrenAndParentsAsTheCameraDoes)
{
    KTHandle camera = FirstCamera();
    EXPECT_EQ(Lib().Call(12, camera), kKTErrNotReady);  // not connected: no cache
    camera = Connected();
    UInt32 answer = 0;
    List(camera, kStorage, 0, 0, &answer);
    EXPECT_EQ(answer, kKTErrNotReady);  // connected, table not built
    ASSERT_EQ(Lib().Call(12, camera), 0u);
    // Building a table that is already built is accepted and answers 0 again.
    EXPECT_EQ(Lib().Call(12, camera), 0u);

    UInt8 ids[12] = {};
    // This goes in as 0 although a buffer is given, and the call succeeds: for slot 15 it is a
    // result, not the buffer's capacity. The eight bytes are a 32-bit count and one storage ID.
    UInt32 size = 0;
    ASSERT_EQ(Lib().Read(15, camera, &size, ids), 0u);
    EXPECT_EQ(size, 8u);
    UInt32 id[2];
    memcpy(id, ids, 8);
    EXPECT_EQ(id[0], 1u);
    EXPECT_EQ(id[1], kStorage);

    std::vector<ktObjectInfo> top = List(camera, kStorage, 0, 0, &answer);
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(HandlesOf(top), (std::vector<UInt32> {kDCIM}));
    UInt16 format = top[0].format;
    // The PTP format code for an association, which is how a folder is described.
    EXPECT_EQ(format, 0x3001);
    EXPECT_STREQ(top[0].name, "DCIM");
    std::vector<ktObjectInfo> folder = List(camera, 0, k100VARDO, 0, &answer);
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(HandlesOf(folder), (std::vector<UInt32> {kIMG1, kWAV1, kIMG2, kMOV3}));
    EXPECT_EQ(folder.size(), CameraChildCount(camera, k100VARDO));
    // Names longer than the entry's room are cut at nine characters.
    EXPECT_STREQ(folder[0].name, "IMG_0001.");
    // For a file this field holds the size in bytes.
    UInt32 size48 = folder[0].value48;
    EXPECT_EQ(size48, simcamtest::ReadAll(CardFile("IMG_0001.JPG")).size());
    std::vector<ktObjectInfo> one = List(camera, 0, 0, kMOV3, &answer);
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(HandlesOf(one), (std::vector<UInt32> {kMOV3}));

    for (UInt32 h : {kDCIM, k100VARDO, kIMG1, kWAV1, kIMG2, kMOV3}) {
        // Preset to a handle that is not on the card, so a call that answers 0 without storing a
        // parent is noticed.
        UInt32 parent = 99;
        ASSERT_EQ(ParentOf(camera, h, &parent), 0u) << h;
        EXPECT_EQ(parent, CameraParent(camera, h)) << h;  // top level: the root, index 0
    }
    UInt32 parent = 0;
    EXPECT_EQ(ParentOf(camera, 0, &parent), kKTErrBadHandle);  // the root has none
    // Past the end of the table, while 4000 below lies inside it but has no object. Both are
    // answered with the same error.
    EXPECT_EQ(ParentOf(camera, 12000, &parent), kKTErrBadHandle);
    EXPECT_EQ(ParentOf(camera, kIMG1, nullptr), kKTErrBadArgument);
    List(camera, 0, 12000, 0, &answer);
    EXPECT_EQ(answer, kKTErrBadHandle);
    List(camera, 0, 0, 4000, &answer);  // inside the table, not in use
    EXPECT_EQ(answer, kKTErrBadHandle);

    // Slot 13 drops the cache while the camera stays connected, so lookups answer kKTErrNotReady
    // again instead of using old entries.
    EXPECT_EQ(Lib().Call(13, camera), 0u);
    EXPECT_EQ(ParentOf(camera, kIMG1, &parent), kKTErrNotReady);
}

TEST_F(KestrelTreeCache, FollowsObjectsAddedAndRemovedOnTheCamera)
{
    KTHandle camera = Connected();
    ASSERT_EQ(Lib().Call(12, camera), 0u);
    ptptest::ObjectInfoSpec described;
    described.objectCompressedSize = 10;
    described.parentObject = k100VARDO;
    described.filename = "ADD_0001.JPG";
    std::vector<UInt8> info = ptptest::BuildObjectInfo(described);
    std::vector<UInt8> data(10, 0x5A);
    UInt32 added = 0;
    ASSERT_EQ(Lib().Slot<SendFileDataFn>(21)(camera, kStorage, k100VARDO, UInt32(info.size()), info.data(), 1000,
                  10, data.data(), nullptr, nullptr, &added),
        0u);

    // The cache is brought up to date by handing it PTP event codes: 0x4002 is ObjectAdded and
    // 0x4003 ObjectRemoved. A new object goes to the end of its folder's list.
    ASSERT_EQ(Update(camera, {{added, 0x4002}}), 0u);
    UInt32 answer = 0;
    std::vector<ktObjectInfo> folder = List(camera, 0, k100VARDO, 0, &answer);
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(HandlesOf(folder), (std::vector<UInt32> {kIMG1, kWAV1, kIMG2, kMOV3, added}));
    EXPECT_EQ(folder.size(), CameraChildCount(camera, k100VARDO));
    UInt32 parent = 0;
    ASSERT_EQ(ParentOf(camera, added, &parent), 0u);
    EXPECT_EQ(parent, CameraParent(camera, added));
    // Added again: already in use, nothing changes.
    ASSERT_EQ(Update(camera, {{added, 0x4002}}), 0u);
    EXPECT_EQ(List(camera, 0, k100VARDO, 0, &answer).size(), 5u);

    // Removed on the camera, then from the cache; the middle of a sibling list and its end.
    ASSERT_EQ(Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt16)>(28)(camera, kWAV1, 0), 0u);
    ASSERT_EQ(Lib().Slot<UInt32 (*)(KTHandle, UInt32, UInt16)>(28)(camera, added, 0), 0u);
    // The third record, 0x4006, is neither an addition nor a removal. It is accepted and kIMG2
    // keeps its place in the folder.
    ASSERT_EQ(Update(camera, {{kWAV1, 0x4003}, {added, 0x4003}, {kIMG2, 0x4006}}), 0u);
    folder = List(camera, 0, k100VARDO, 0, &answer);
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(HandlesOf(folder), (std::vector<UInt32> {kIMG1, kIMG2, kMOV3}));
    EXPECT_EQ(folder.size(), CameraChildCount(camera, k100VARDO));
    EXPECT_EQ(ParentOf(camera, added, &parent), kKTErrBadHandle);

    // A handle past the table stops the list there; the records before it stay applied.
    EXPECT_EQ(Update(camera, {{kIMG1, 0x4003}, {12000, 0x4002}, {kIMG2, 0x4003}}), kKTErrBadHandle);
    // The removal of kIMG1 was applied and that of kIMG2, after the bad handle, was not. These
    // removals were made in the cache alone, so the camera's child count is not compared here.
    EXPECT_EQ(HandlesOf(List(camera, 0, k100VARDO, 0, &answer)), (std::vector<UInt32> {kIMG2, kMOV3}));
    EXPECT_EQ(Update(camera, {{kIMG2, 0x4005}}), 0u);
    UInt8 ids[12];
    UInt32 size = 0;
    // After the 0x4005 record, StoreRemoved in PTP, slot 15 no longer gives a storage list. The
    // low half of its answer, 0x2013, is PTP's StoreNotAvailable.
    EXPECT_EQ(Lib().Read(15, camera, &size, ids), 0x202013u);
    EXPECT_EQ(Lib().Slot<UInt32 (*)(KTHandle, void*)>(14)(camera, nullptr), kKTErrBadArgument);

    // Disconnecting ends the cache with the connection.
    EXPECT_EQ(Lib().Call(8, camera), 0u);
    EXPECT_EQ(Update(camera, {{kIMG2, 0x4004}}), kKTErrNotReady);
}

// ---- the module unload ----

TEST_F(KestrelOperations, OnlyAWirelessCamerasModuleIsUnloaded)
{
    KTHandle usb = Connected();
    // An unload that goes ahead prints its result, so empty output shows the refusal came before
    // any attempt. Each capture has to be collected before the next one starts, as gtest allows
    // only one at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lib().Call(74, usb), kKTErrNotSupported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Count(ListObject()), 2u);

    // A camera on the PTP/IP door, brought in through Skyhook.
    simcamtest::MakeCard(dir / "card3");
    // Declared ahead of the door that serves it, so that it is destroyed after the door.
    simcam::Camera wireless(dir / "card3");
    simcam::PtpIpDoor door(wireless, 0);
    ASSERT_TRUE(door.Start());
    CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    CFStringRef module = CFStringCreateWithCString(nullptr, SKYHOOK_BUNDLE, kCFStringEncodingUTF8);
    CFDictionarySetValue(params, kICADeviceModulePathKey, module);
    // The dictionary retains its values through the kCFType callbacks, so the reference from the
    // Create call is given up at once. The number and the nested dictionary below are handled the
    // same way.
    CFRelease(module);
    CFDictionarySetValue(params, kICATransportTypeKey, kICATCPIPTransportType);
    CFDictionarySetValue(params, kICAIPAddressKey, CFSTR("127.0.0.1"));
    // The door was created with port 0, so the port to connect to is asked of it once it has
    // started.
    SInt32 port = door.port();
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
    CFDictionarySetValue(params, kICAIPPortKey, number);
    CFRelease(number);
    CFDictionarySetValue(params, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    CFMutableDictionaryRef database = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(database, CFSTR("modelName"), CFSTR("Vardo Camera"));
    CFDictionarySetValue(params, CFSTR("deviceDatabase"), database);
    CFRelease(database);
    ICALoadDeviceModulePB load {};
    load.paramDictionary = params;
    ASSERT_EQ(ICALoadDeviceModule(&load, nullptr), 0);
    CFRelease(params);
    // The new device is announced through the run loop, so it may not be listed yet when the load
    // call returns.
    ASSERT_TRUE(RunLoopUntil([&] { return Count(ListObject()) == 3; }));
    ICAGetNthChildPB third {};
    third.parentObject = ListObject();
    // Indexes count from 0, so 2 is the device that joined the two already present.
    third.index = 2;
    ASSERT_EQ(ICAGetNthChild(&third, nullptr), 0);

    ktDeviceInfoTable record {};
    record.deviceObject = third.childObject;
    KTHandle camera = 0;
    ASSERT_EQ(Lib().Create(&record, &camera), 0u);
    ASSERT_EQ(Lib().Call(7, camera), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lib().Call(74, camera), 0u);
    // Slot 74 writes this line itself, and the test holds it to the exact text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "err = 0\n");
    // The device also leaves the list through the run loop, bringing the count back to the two
    // from before.
    EXPECT_TRUE(RunLoopUntil([&] { return Count(ListObject()) == 2; }));
    // The object stays connected until its caller disconnects it.
    EXPECT_EQ(Lib().Call(8, camera), 0u);
    EXPECT_EQ(Lib().Call(74, camera), kKTErrNotSupported);  // the device is gone
    EXPECT_EQ(Lib().Call(8, usb), 0u);
    door.Stop();
}

} // namespace

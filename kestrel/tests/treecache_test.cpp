// The tree cache over the simulated camera in process: the camera's own tree dataset, then
// hostile variants of it (bad sizes, links outside the table, cycles) that must end in an
// answer, never in a read or write outside the table or a walk without end.
#include "kestrel/CTreeInfoCache.h"
#include "kestrel/ktCCameraOperator.h"

#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace {

using Bytes = std::vector<UInt8>;
// Handles in the order the card is scanned. In the camera's tree they are also the entry numbers,
// with entry 0 for the storage root, so the tests use them both to ask for objects and to find the
// entries they damage.
enum : UInt32 { kDCIM = 1, kFolder = 2, kA = 3, kB = 4, kC = 5 };
constexpr UInt32 kNone = 0xFFFFFFFF;

// A camera object whose datasets come from the simulated camera, each replaceable by a test.
class TreeCamera : public ktCCameraOperator {
public:
    // Opens session 1 at once, since the PTP operations that follow need an open session. The
    // camera is held by reference and must outlive this object.
    explicit TreeCamera(simcam::Camera& camera) : fCamera(camera)
    {
        simcam::Operation open;
        open.code = 0x1002;
        open.params[0] = 1;
        open.numParams = 1;
        fCamera.Execute(open);
    }
    UInt32 ConnectCamera() override { return 0; }
    UInt32 DisconnectCamera() override { return 0; }
    UInt32 GetDeviceInfo(UInt32* size, UInt8* buffer) override
    {
        return Give(deviceInfo ? *deviceInfo : Run(0x1001), size, buffer);
    }
    UInt32 PTPGetDeviceInfo(UInt32* size, UInt8* buffer) override { return GetDeviceInfo(size, buffer); }
    UInt32 ExecuteOperation(const PTP_VENDOR_DATA_IN*, UInt32, PTP_VENDOR_DATA_OUT*, UInt32, UInt32*) override
    {
        return kKTErrNotSupported;
    }
    UInt32 InitCameraOP(const ktDeviceInfoTable*, ktCEnumDeviceAndMngr*) override { return 0; }
    void EndCameraOP() override {}
    UInt32 DisconnectCameraStrictly() override { return kKTErrNotSupported; }
    ICAObject Device() const override { return 0; }

    UInt32 PTPGetTreeInfoSpec(UInt32* size, UInt8* buffer) override
    {
        return Give(shape ? *shape : Run(0x902C), size, buffer);
    }
    UInt32 PTPGetTreeInfo(UInt32* size, UInt8* buffer) override
    {
        // The tree is fetched afresh on each call and the edit is made on that copy, so the
        // simulated camera's own data stays intact.
        Bytes tree = Run(0x902D);
        if (editTree)
            editTree(tree);
        return Give(tree, size, buffer);
    }
    UInt32 PTPGetLeafInfo(UInt32 object, UInt32* size, UInt8* buffer) override
    {
        auto it = leaves.find(object);
        return Give(it != leaves.end() ? it->second : Run(0x902E, object), size, buffer);
    }

    // Left empty, these four let the camera's own data through; a test sets them before the cache
    // asks for the dataset concerned.
    std::optional<Bytes> deviceInfo;
    std::optional<Bytes> shape;
    std::function<void(Bytes&)> editTree;
    std::map<UInt32, Bytes> leaves;

private:
    // A reply without a data phase becomes an empty dataset, which Give then hands on as a success
    // of size 0.
    Bytes Run(UInt16 code, UInt32 param = 0)
    {
        simcam::Operation op;
        op.code = code;
        op.params[0] = param;
        op.numParams = 1;
        simcam::Reply r = fCamera.Execute(op);
        return r.data ? r.data->All() : Bytes {};
    }
    static UInt32 Give(const Bytes& data, UInt32* size, UInt8* buffer)
    {
        // Too little room copies nothing and reports the size needed, so a caller can ask first
        // with size 0 and a null buffer and then call again.
        if (*size < data.size()) {
            *size = UInt32(data.size());
            return kKTErrBufferTooSmall;
        }
        std::copy(data.begin(), data.end(), buffer);
        *size = UInt32(data.size());
        return 0;
    }
    simcam::Camera& fCamera;
};

// Writes low byte first at entry * entrySize + offset: offset 20 of entry 4 is byte 324. A tree
// that ends too early is grown with zeros.
void Put32(Bytes& tree, UInt32 entry, UInt32 offset, UInt32 value, UInt32 entrySize = 76)
{
    size_t at = size_t(entry) * entrySize + offset;
    if (tree.size() < at + 4)
        tree.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i)
        tree[at + i] = UInt8(value >> (8 * i));
}

// Does not grow the tree, so the entry must already be there.
void Put16(Bytes& tree, UInt32 entry, UInt32 offset, UInt16 value)
{
    tree[size_t(entry) * 76 + offset] = UInt8(value);
    tree[size_t(entry) * 76 + offset + 1] = UInt8(value >> 8);
}

// Three 32-bit numbers, low byte first, 12 bytes in all: 76 becomes 4C 00 00 00.
Bytes Shape(UInt32 entrySize, UInt32 count, UInt32 version)
{
    Bytes b;
    for (UInt32 v : {entrySize, count, version})
        for (int i = 0; i < 4; ++i)
            b.push_back(UInt8(v >> (8 * i)));
    return b;
}

// What one listing call received. The flag tells a folder reported as empty from a call that
// failed before giving a count, as both leave no room.
struct Listing {
    std::vector<ktObjectInfo> room;
    ktObjectInfo* entries = nullptr;
    bool called = false;
};

// Called by the cache once it knows the count and before it fills the entries. The array is made
// here, which is why callers pass the address of the entries pointer: its value is not known until
// this returns.
UInt32 OnCount(void* context, UInt32 count, UInt32*)
{
    auto* l = static_cast<Listing*>(context);
    l->called = true;
    l->room.assign(count, ktObjectInfo {});
    l->entries = l->room.data();
    return 0;
}

// Members are public because the cases below reach them through lambdas that take a TreeCacheTest
// reference. The order of the pointers matters at the end: the cache goes first, then the camera
// it uses, then the simulation behind that.
class TreeCacheTest : public ::testing::Test {
public:
    // Also called again by tests that need a fresh camera and cache for each case; the files are
    // simply written once more.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(folder.Path("DCIM/100VARDO"));
        for (const char* name : {"A.JPG", "B.JPG", "C.WAV"})
            vardo::test::WriteFile(folder.Path(std::string("DCIM/100VARDO/") + name), Bytes(100, 1));
        sim = std::make_unique<simcam::Camera>(folder.Path(""));
        camera = std::make_unique<TreeCamera>(*sim);
        cache = std::make_unique<CTreeInfoCache>(camera.get());
    }
    std::vector<UInt32> Children(UInt32 parent, UInt32* answer, bool* called = nullptr)
    {
        // A call that fails before the count leaves the list empty, so tests of failures look at
        // the answer instead.
        Listing l;
        *answer = cache->GetObjectInfoExFromCache(0, parent, 0, &l, &OnCount, &l.entries);
        if (called)
            *called = l.called;
        std::vector<UInt32> out;
        for (const ktObjectInfo& e : l.room) {
            UInt32 h = e.handle;
            out.push_back(h);
        }
        return out;
    }
    UInt32 Update(UInt32 handle, UInt16 code)
    {
        // An event list with one event: a 4-byte count, the 4-byte handle and the 2-byte event
        // code, 10 bytes together. Code 0x4002 is an object added, 0x4003 one removed.
        UInt8 list[10];
        UInt32 count = 1;
        memcpy(list, &count, 4);
        memcpy(list + 4, &handle, 4);
        memcpy(list + 8, &code, 2);
        return cache->UpdateCache(list);
    }

    vardo::test::TempFolder folder {"kestrel-tree"};
    std::unique_ptr<simcam::Camera> sim;
    std::unique_ptr<TreeCamera> camera;
    std::unique_ptr<CTreeInfoCache> cache;
};

TEST_F(TreeCacheTest, TheCamerasTreeIsListedAndEmptiedFolderByFolder)
{
    ASSERT_EQ(cache->StartCache(), 0u);
    UInt32 answer = 0;
    EXPECT_EQ(Children(kFolder, &answer), (std::vector<UInt32> {kA, kB, kC}));
    EXPECT_EQ(answer, 0u);
    // This order takes out a middle child, then the first of those left, then the only one, so
    // each kind of unlinking happens once.
    for (UInt32 h : {kB, kA, kC}) {
        ASSERT_TRUE(sim->RemoveObject(h));
        EXPECT_EQ(Update(h, 0x4003), 0u);
    }
    bool called = false;
    EXPECT_TRUE(Children(kFolder, &answer, &called).empty());
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(called);  // told there are none
    UInt32 parent = 0;
    EXPECT_EQ(cache->GetParentObjectHandleFromCache(kA, &parent), kKTErrBadHandle);
    // An object added to the emptied folder becomes its first child.
    vardo::test::WriteFile(folder.Path("DCIM/100VARDO/D.JPG"), Bytes(10, 2));
    // The card was scanned when the camera was made, so a later file becomes an object only
    // through this call.
    std::optional<UInt32> d = sim->AddObjectFromFile("DCIM/100VARDO/D.JPG");
    ASSERT_TRUE(d);
    ASSERT_EQ(Update(*d, 0x4002), 0u);
    EXPECT_EQ(Children(kFolder, &answer), (std::vector<UInt32> {*d}));
    EXPECT_EQ(cache->GetParentObjectHandleFromCache(*d, &parent), 0u);
    EXPECT_EQ(parent, UInt32(kFolder));
}

TEST_F(TreeCacheTest, HostileTreesEndInAnAnswer)
{
    struct Case {
        const char* name;
        std::optional<Bytes> shape;
        std::function<void(Bytes&)> edit;
        UInt32 build;                               // StartCache's answer
        std::function<UInt32(TreeCacheTest&)> use;  // what is then asked, and its answer
        UInt32 answer;
    };
    auto children = [](UInt32 parent) {
        return [parent](TreeCacheTest& t) {
            UInt32 a = 0;
            t.Children(parent, &a);
            return a;
        };
    };
    auto remove = [](UInt32 h) { return [h](TreeCacheTest& t) { return t.Update(h, 0x4003); }; };
    // With 0 at offset 58 the folder's children are walked by the sibling link at offset 20. The
    // cases that damage that link need this, or the listing would not depend on it.
    auto unordered = [](Bytes& t) { Put16(t, kFolder, 58, 0); };  // children followed by links
    // A bad shape fails the build and nothing more is asked. Bad links pass the build and are met
    // when an entry is used: a listing answers kKTErrCheck, a removal still succeeds. The table
    // holds 12000 entries, so 12000 is the first number outside it. The consecutive children start
    // at 11990 and number 500, which would end at 12490. In the sibling cycle entry 3 leads to 4
    // and 4 back to 3.
    const Case cases[] = {
        {"entry size 0", Shape(0, 6, 100), nullptr, kKTErrCheck, nullptr, 0},
        {"entry size below 76", Shape(40, 6, 100), nullptr, kKTErrCheck, nullptr, 0},
        {"shape too short", Bytes {76, 0, 0, 0}, nullptr, kKTErrCheck, nullptr, 0},
        {"version 99", Shape(76, 6, 99), nullptr, kKTErrNoMemory, nullptr, 0},
        {"removed entry without parent or siblings",
            std::nullopt, [](Bytes& t) { Put32(t, kB, 12, kNone); Put32(t, kB, 16, kNone); Put32(t, kB, 20, kNone); },
            0, remove(kB), 0},
        {"removed entry with links past the table",
            std::nullopt, [](Bytes& t) { Put32(t, kB, 12, 0x7FFFFFFF); Put32(t, kB, 16, 12000); Put32(t, kB, 20, 99999); },
            0, remove(kB), 0},
        {"sibling cycle", std::nullopt, [&](Bytes& t) { unordered(t); Put32(t, kB, 20, kA); }, 0, children(kFolder),
            kKTErrCheck},
        {"entry its own sibling", std::nullopt, [&](Bytes& t) { unordered(t); Put32(t, kA, 20, kA); }, 0,
            children(kFolder), kKTErrCheck},
        {"sibling past the table", std::nullopt, [&](Bytes& t) { unordered(t); Put32(t, kA, 20, 50000); }, 0,
            children(kFolder), kKTErrCheck},
        {"consecutive children past the table",
            std::nullopt, [](Bytes& t) { Put32(t, kFolder, 24, 11990); Put16(t, kFolder, 56, 500); }, 0,
            children(kFolder), kKTErrCheck},
        {"storage root past the table", std::nullopt, [](Bytes& t) { Put16(t, 0, 6, 60000); }, 0,
            [](TreeCacheTest& t) {
                // Asks by storage ID with no parent, so the walk starts from entry 0, whose root
                // number at offset 6 was set to 60000.
                Listing l;
                return t.cache->GetObjectInfoExFromCache(0x00010001, 0, 0, &l, &OnCount, &l.entries);
            },
            kKTErrCheck},
        {"more entries than the table holds", std::nullopt, [](Bytes& t) { t.resize(13000 * 76, 0); }, 0,
            [](TreeCacheTest& t) { return t.cache->EntryCount(); }, 12000},
    };
    for (const Case& c : cases) {
        // Has to come before the shape and the edit are set, as it replaces the camera that holds
        // them; it also keeps one case's damage out of the next.
        SetUp();
        camera->shape = c.shape;
        camera->editTree = c.edit;
        EXPECT_EQ(cache->StartCache(), c.build) << c.name;
        // A failed build must not leave the cache claiming to be usable.
        EXPECT_EQ(cache->Built(), c.build == 0) << c.name;
        if (c.use) {
            EXPECT_EQ(c.use(*this), c.answer) << c.name;
        }
    }
}

TEST_F(TreeCacheTest, LargerEntriesAreReadByTheirFirstBytes)
{
    // The camera's own tree re-laid with 100-byte entries.
    camera->shape = Shape(100, 6, 100);
    // Each entry keeps its 76 bytes and gains 24 of filler, so entry 1 moves from byte 76 to byte
    // 100. A reader still stepping by 76 would take 0xEE filler for links, and the error would
    // grow up to the last entry, C, checked below.
    camera->editTree = [](Bytes& t) {
        Bytes wide;
        for (size_t i = 0; i + 76 <= t.size(); i += 76) {
            wide.insert(wide.end(), t.begin() + i, t.begin() + i + 76);
            wide.insert(wide.end(), 24, 0xEE);
        }
        t = wide;
    };
    ASSERT_EQ(cache->StartCache(), 0u);
    UInt32 answer = 0;
    EXPECT_EQ(Children(kFolder, &answer), (std::vector<UInt32> {kA, kB, kC}));
    UInt32 parent = 0;
    EXPECT_EQ(cache->GetParentObjectHandleFromCache(kC, &parent), 0u);
    EXPECT_EQ(parent, UInt32(kFolder));
}

TEST_F(TreeCacheTest, BadLeavesAndDeviceInfosAreRefused)
{
    ASSERT_EQ(cache->StartCache(), 0u);
    // C leaves the table first, so that the added event makes the cache ask for its leaf again.
    ASSERT_EQ(Update(kC, 0x4003), 0u);
    camera->leaves[kC] = Bytes(10, 1);  // too short for an entry
    // The refused leaf must also change nothing: the folder still lists A and B, with no half-made
    // entry for C.
    EXPECT_EQ(Update(kC, 0x4002), kKTErrCheck);
    UInt32 answer = 0;
    EXPECT_EQ(Children(kFolder, &answer), (std::vector<UInt32> {kA, kB}));

    // DeviceInfo without the tree operation, and one whose operation count runs past its end.
    Bytes without = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x10, 0x02, 0x10};
    // The operation count is at byte 11, after 8 fixed bytes, an empty description and the mode.
    // It claims 65535 operations, or 131070 bytes, where 2 bytes follow.
    Bytes cut = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x01, 0x10};
    for (const Bytes& info : {without, cut}) {
        SetUp();
        camera->deviceInfo = info;
        // Both end the same way: an operation list that cannot be read counts as one without the
        // tree operation.
        EXPECT_EQ(cache->StartCache(), kKTErrNotSupported);
        EXPECT_FALSE(cache->Built());
    }
}

} // namespace

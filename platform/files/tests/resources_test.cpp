// Resource files: written, reopened and read; the resource chain.
#include "files/ResourceFork.h"
#include "files/Resources.h"
#include "files/tests/support/TempTree.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

using namespace vardo::testing;

namespace {

// Drives the Resource Manager calls over files in a temporary tree, then feeds ParseResourceFork
// fork bytes that were bent by hand. H turns a string into a handle, S turns a handle back into a
// string, and SpecOf gives the FSSpec the calls take. The calls share a current resource file:
// opening a file makes it current, additions go to it, and closing it makes an earlier one current
// again. The tests therefore close and reopen a file to prove that its resources came from disk.
// The fork tests parse an intact fork before its bent copy, so a refusal can only come from the
// damage.
Handle H(const std::string& s) {
    Handle h = NewHandle(Size(s.size()));
    std::memcpy(*h, s.data(), s.size());
    return h;
}

// Takes the length from the handle, since the bytes have no terminating zero. A null handle
// becomes "<null>", so a missing resource can be an expected value in a table.
std::string S(Handle h) { return h ? std::string(*h, size_t(GetHandleSize(h))) : "<null>"; }

FSSpec SpecOf(const TempTree& t, const std::string& rel) {
    FSRef ref = t.Ref(rel);
    FSSpec spec;
    FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr);
    return spec;
}

TEST(Resources, WrittenReopenedAndRead) {
    TempTree t;
    t.WriteFile("movie.avi", "RIFF");
    FSSpec spec = SpecOf(t, "movie.avi");
    SInt16 saved = CurResFile();
    // The file exists but has no resource fork yet, which is an error of its own: no reference
    // number and eofErr.
    EXPECT_EQ(FSpOpenResFile(&spec, fsRdWrPerm), -1);
    EXPECT_EQ(ResError(), eofErr);
    // The type is set before the fork is created, with a value other than the 'MooV' passed to
    // FSpCreateResFile, so the check near the end can tell whether creation overwrote it.
    FInfo info{};
    info.fdType = 'VfW ';
    ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
    FSpCreateResFile(&spec, 'TVOD', 'MooV', smSystemScript);
    ASSERT_EQ(ResError(), noErr);
    SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(CurResFile(), ref);
    // AddResource hands the handle over to the open file, so the test doesn't dispose of it.
    AddResource(H("thumbnail"), 'THMF', 128, nullptr);
    ASSERT_EQ(ResError(), noErr);
    // A Pascal string: the length byte 5, then five characters. The escape ends before the g
    // because g is no hexadecimal digit.
    AddResource(H("hello"), 'STR ', 128, reinterpret_cast<const unsigned char*>("\x05greet"));
    AddResource(H("bye"), 'STR ', 129, nullptr);
    Handle gone = H("temporary");
    AddResource(gone, 'TEMP', 1, nullptr);
    // RemoveResource gives the handle back to the caller, who must then dispose of it.
    RemoveResource(gone);
    ASSERT_EQ(ResError(), noErr);
    DisposeHandle(gone);
    // Closing writes the additions out and brings back the file that was current before. The data
    // fork must still be "RIFF".
    CloseResFile(ref);
    ASSERT_EQ(ResError(), noErr);
    EXPECT_EQ(CurResFile(), saved);
    EXPECT_EQ(t.ReadFile("movie.avi"), "RIFF");

    ref = FSpOpenResFile(&spec, fsRdPerm);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(S(Get1Resource('THMF', 128)), "thumbnail");
    Handle greet = Get1NamedResource('STR ', reinterpret_cast<const unsigned char*>("\x05greet"));
    EXPECT_EQ(S(greet), "hello");
    SInt16 id;
    ResType type;
    Str255 name;
    GetResInfo(greet, &id, &type, name);
    EXPECT_EQ(id, 128);
    EXPECT_EQ(type, ResType('STR '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "greet");
    EXPECT_EQ(Count1Resources('STR '), 2);
    // Indexes count from 1, so 2 is the last of the two strings.
    EXPECT_EQ(S(Get1IndResource('STR ', 2)), "bye");
    EXPECT_EQ(Get1Resource('TEMP', 1), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    // The same handle comes back until it is released.
    EXPECT_EQ(Get1Resource('THMF', 128), Get1Resource('THMF', 128));
    ReleaseResource(Get1Resource('THMF', 128));
    // A read-only file takes no additions.
    Handle extra = H("x");
    AddResource(extra, 'XTRA', 1, nullptr);
    EXPECT_EQ(ResError(), addResFailed);
    // A refused addition leaves the handle with the caller.
    DisposeHandle(extra);
    // The open resource file counts as open for deletion.
    FSRef fileRef = t.Ref("movie.avi");
    EXPECT_EQ(FSDeleteObject(&fileRef), fBsyErr);
    CloseResFile(ref);
    // Writing the resource fork keeps the Finder information of the existing file.
    FInfo fi;
    ASSERT_EQ(FSpGetFInfo(&spec, &fi), noErr);
    EXPECT_EQ(fi.fdType, OSType('VfW '));
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    EXPECT_EQ(ResError(), dupFNErr);
}

// Resources past what the fork's layout addresses (data offsets of 24 bits, a map of 16-bit
// offsets) are refused before anything is written: the old fork stays readable.
TEST(Resources, ForkTooLargeForItsLayoutIsRefusedAndTheOldOneKept) {
    // Each pair adds that many resources of that size. In the first case 17 MiB is 17,825,792
    // bytes, so the ten-byte item after it would need an offset above 16,777,215, the largest that
    // 24 bits hold. In the second, 6000 references of 12 bytes take 72,000 bytes, more than a
    // 16-bit offset can span.
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, size_t>> adds;  // count, bytes each
    } cases[] = {
        {"data past 16 MiB", {{1, 17u << 20}, {1, 10}}},
        {"map past 64 KiB", {{6000, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.WriteFile("movie.avi", "RIFF");
        FSSpec spec = SpecOf(t, "movie.avi");
        FSpCreateResFile(&spec, 'TVOD', 'MooV', smSystemScript);
        ASSERT_EQ(ResError(), noErr);
        SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
        ASSERT_GT(ref, 0);
        // This small fork is closed, and so on disk, before the oversized additions begin; it is
        // what must survive them.
        AddResource(H("kept"), 'KEEP', 128, nullptr);
        CloseResFile(ref);
        ASSERT_EQ(ResError(), noErr);

        ref = FSpOpenResFile(&spec, fsRdWrPerm);
        ASSERT_GT(ref, 0);
        SInt16 id = 1;
        for (const auto& [count, bytes] : c.adds)
            for (size_t i = 0; i < count; ++i)
                AddResource(H(std::string(bytes, 'x')), 'BIG ', id++, nullptr);
        // Writes while the file is still open, so that the error is seen here and not only at the
        // close.
        UpdateResFile(ref);
        EXPECT_EQ(ResError(), fsDataTooBigErr);
        CloseResFile(ref);

        ref = FSpOpenResFile(&spec, fsRdPerm);
        ASSERT_GT(ref, 0);
        EXPECT_EQ(S(Get1Resource('KEEP', 128)), "kept");
        EXPECT_EQ(Count1Resources('BIG '), 0);
        CloseResFile(ref);
    }
}

TEST(Resources, ReplacingAResourceAndDetaching) {
    TempTree t;
    t.WriteFile("f", "");
    FSSpec spec = SpecOf(t, "f");
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
    AddResource(H("one"), 'THMF', 128, nullptr);
    WriteResource(Get1Resource('THMF', 128));
    ASSERT_EQ(ResError(), noErr);
    Handle old = Get1Resource('THMF', 128);
    // Replacing means removing the old resource before adding another under the same type and ID;
    // the count of 1 after reopening shows that no duplicate stayed.
    RemoveResource(old);
    DisposeHandle(old);
    AddResource(H("two"), 'THMF', 128, nullptr);
    Handle changed = Get1Resource('THMF', 128);
    // Grows the block from 3 to 4 bytes. The handle is dereferenced only afterwards, because
    // resizing may move the block.
    SetHandleSize(changed, 4);
    std::memcpy(*changed, "TWO!", 4);
    ChangedResource(changed);
    Handle mine = Get1Resource('THMF', 128);
    // Detached with its change not yet written: the handle must outlive the close and becomes the
    // test's to dispose of, while the file must still receive "TWO!".
    DetachResource(mine);
    CloseResFile(ref);
    EXPECT_EQ(S(mine), "TWO!");
    DisposeHandle(mine);
    ref = FSpOpenResFile(&spec, fsRdPerm);
    EXPECT_EQ(Count1Resources('THMF'), 1);
    EXPECT_EQ(S(Get1Resource('THMF', 128)), "TWO!");
    CloseResFile(ref);
}

TEST(Resources, ChainSearchesBackToTheApplicationFile) {
    TempTree t;
    vardo::files::ResourceMapData app;
    app.resources.push_back({'STR#', 128, false, "", 0, "app128"});
    app.resources.push_back({'STR#', 200, false, "", 0, "app200"});
    app.resources.push_back({'DLOG', 128, false, "", 0, "appdlog"});
    // The application's resources are the plain bytes of this file, not a fork kept beside it.
    t.WriteFile("App.rsrc", vardo::files::FormatResourceFork(app));
    FSRef appRef = t.Ref("App.rsrc");
    SInt16 appNum;
    ASSERT_EQ(vardo::files::OpenApplicationResFile(&appRef, &appNum), noErr);

    t.WriteFile("a", "");
    t.WriteFile("b", "");
    FSSpec a = SpecOf(t, "a"), b = SpecOf(t, "b");
    for (FSSpec* s : {&a, &b})
        FSpCreateResFile(s, 0, 0, smSystemScript);
    // Each open makes its file current, so the order here decides both where the additions go and
    // the search order: b, then a, then the application.
    SInt16 ra = FSpOpenResFile(&a, fsRdWrPerm);
    AddResource(H("a128"), 'STR#', 128, nullptr);
    AddResource(H("a300"), 'STR#', 300, nullptr);
    SInt16 rb = FSpOpenResFile(&b, fsRdWrPerm);
    AddResource(H("b128"), 'STR#', 128, nullptr);

    // `one` is what Get1Resource finds in the current file alone, `any` what GetResource finds
    // there or in files opened earlier. With b current, ID 300 is missing from b but found in a;
    // with the application current it isn't found at all, since files opened later are not
    // searched.
    struct Row { SInt16 current; SInt16 id; const char* one; const char* any; } rows[] = {
        {rb, 128, "b128", "b128"}, {rb, 300, "<null>", "a300"}, {rb, 200, "<null>", "app200"},
        {ra, 128, "a128", "a128"}, {ra, 300, "a300", "a300"}, {appNum, 128, "app128", "app128"},
        {appNum, 300, "<null>", "<null>"},
    };
    for (const auto& r : rows) {
        UseResFile(r.current);
        EXPECT_EQ(S(Get1Resource('STR#', r.id)), r.one) << r.current << "/" << r.id;
        EXPECT_EQ(S(GetResource('STR#', r.id)), r.any) << r.current << "/" << r.id;
    }
    UseResFile(rb);
    // Closing the current file makes the one opened before it current.
    CloseResFile(rb);
    EXPECT_EQ(CurResFile(), ra);
    CloseResFile(ra);
    EXPECT_EQ(CurResFile(), appNum);
    UseResFile(9999);
    EXPECT_EQ(ResError(), resFNotFound);
}

TEST(ResourceFork, DamagedMapsAreRefused) {
    vardo::files::ResourceMapData map;
    map.resources.push_back({'PICT', 128, true, "logo", 0, std::string(40, 'p')});
    std::string good = vardo::files::FormatResourceFork(map);
    vardo::files::ResourceMapData back;
    ASSERT_EQ(vardo::files::ParseResourceFork(good, &back), noErr);
    ASSERT_EQ(back.resources.size(), 1u);
    EXPECT_EQ(back.resources[0].name, "logo");
    // Cut anywhere, or with an offset bent past the end: refused, never read out of bounds.
    for (size_t cut : {size_t(0), size_t(15), size_t(100), good.size() - 1})
        EXPECT_EQ(vardo::files::ParseResourceFork(good.substr(0, cut), &back), mapReadErr) << cut;
    std::string bent = good;
    // The sum is 343: 256 bytes before the data, 44 for the item (a 4-byte length and 40 bytes),
    // 28 of map header, 2 for the type count, 8 for the type entry and 5 into the reference. The
    // offset becomes 0x7F0000, far past the end.
    bent[256 + 44 + 28 + 2 + 8 + 5] = char(0x7F);  // data offset of the one reference
    EXPECT_EQ(vardo::files::ParseResourceFork(bent, &back), mapReadErr);
}

// Offsets into a fork FormatResourceFork wrote, to bend it the way a hostile sidecar would.
struct ForkLayout {
    // Keeps a reference, so the string must outlive the layout, and offsets are read afresh from
    // its present bytes.
    explicit ForkLayout(std::string& b) : bytes(b) {}
    size_t Map() const { return Get32(4); }
    size_t TypeList() const { return Map() + Get16(Map() + 24); }
    size_t TypeEntry(int t) const { return TypeList() + 2 + size_t(t) * 8; }
    // A type entry holds its list's offset in bytes 6 and 7, counted from the start of the type
    // list. Each reference takes 12 bytes, with the 24-bit data offset at bytes 5 to 7.
    size_t Reference(int t, int r) const { return TypeList() + Get16(TypeEntry(t) + 6) + size_t(r) * 12; }
    // Goes through UInt8 because a signed char of 0x80 or more would otherwise extend its sign
    // into the upper bits.
    size_t Get16(size_t at) const { return size_t(UInt8(bytes[at])) << 8 | UInt8(bytes[at + 1]); }
    size_t Get32(size_t at) const { return Get16(at) << 16 | Get16(at + 2); }
    // Replaces n bytes with n bytes, so the length and the other offsets stay valid.
    void Copy(size_t from, size_t to, size_t n) { bytes.replace(to, n, bytes.substr(from, n)); }
    std::string& bytes;
};

TEST(ResourceFork, ForksThatNameTheirBytesManyTimesAreRefused) {
    // Two types that share one reference list: each pass over the map would read the same
    // records again, so a few kilobytes could make gigabytes.
    vardo::files::ResourceMapData two;
    two.resources.push_back({'PICT', 128, false, "", 0, std::string(40, 'p')});
    two.resources.push_back({'STR ', 128, false, "", 0, std::string(8, 's')});
    std::string shared = vardo::files::FormatResourceFork(two);
    vardo::files::ResourceMapData back;
    ASSERT_EQ(vardo::files::ParseResourceFork(shared, &back), noErr);
    ForkLayout l(shared);
    // Points the second type at the first type's reference list.
    l.Copy(l.TypeEntry(0) + 6, l.TypeEntry(1) + 6, 2);
    EXPECT_EQ(vardo::files::ParseResourceFork(shared, &back), mapReadErr);

    // References of one list that all name the largest data: more copied than the fork holds.
    vardo::files::ResourceMapData many;
    // Once all four references name the 4000-byte item they ask for 16,000 bytes, while the fork
    // holds 4,003 bytes of data.
    many.resources.push_back({'PICT', 1, false, "", 0, std::string(4000, 'p')});
    for (SInt16 id = 2; id <= 4; ++id)
        many.resources.push_back({'PICT', id, false, "", 0, "x"});
    std::string repeated = vardo::files::FormatResourceFork(many);
    ASSERT_EQ(vardo::files::ParseResourceFork(repeated, &back), noErr);
    ForkLayout m(repeated);
    for (int r = 1; r < 4; ++r)
        m.Copy(m.Reference(0, 0) + 5, m.Reference(0, r) + 5, 3);
    EXPECT_EQ(vardo::files::ParseResourceFork(repeated, &back), mapReadErr);
    // Two references to one data item stay within the fork's size and are read.
    ForkLayout m2(repeated = vardo::files::FormatResourceFork(many));
    // Both items are one byte long, so the total asked for stays at 4,003.
    m2.Copy(m2.Reference(0, 1) + 5, m2.Reference(0, 2) + 5, 3);
    ASSERT_EQ(vardo::files::ParseResourceFork(repeated, &back), noErr);
    EXPECT_EQ(back.resources[2].data, "x");
}

} // namespace

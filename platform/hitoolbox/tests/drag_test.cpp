// Drag sessions without windows: flavours read whole and in parts, local files as 'hfs ' and
// 'alis' items, the handlers' walk of a drag from another program, throwing handlers.
#include "hitoolbox/Drag.h"

#include "files/Aliases.h"
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The fields take 4 + 2 + 2 = 8 bytes with no padding, so the test can compare whole structs with
// memcmp and expect a read size of exactly 8.
struct CnlmFlavor {
    UInt32 kind;
    SInt16 first, end;
};

// The caller picks the reference numbers 77 and 78. Adding a flavour under a number the drag does
// not hold yet makes the item, and another flavour under the same number joins it.
TEST(DragFlavors, ReadWholeOrInPartsWithTheirFlags) {
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    const CnlmFlavor own{4, 3, 5};
    ASSERT_EQ(AddDragItemFlavor(drag, 77, 'Cnlm', &own, sizeof own, flavorSenderOnly), noErr);
    const char text[] = "hello";
    ASSERT_EQ(AddDragItemFlavor(drag, 77, 'TEXT', text, 5, 0), noErr);
    // A type may stand once within an item. The same 'TEXT' is accepted under 78 just below, so
    // the duplicate check looks at item and type together.
    EXPECT_EQ(AddDragItemFlavor(drag, 77, 'TEXT', text, 5, 0), duplicateFlavorErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 78, 'TEXT', text, 2, 0), noErr);

    UInt16 n = 0;
    ASSERT_EQ(CountDragItems(drag, &n), noErr);
    EXPECT_EQ(n, 2);
    DragItemRef ref = 0;
    ASSERT_EQ(GetDragItemReferenceNumber(drag, 1, &ref), noErr);
    EXPECT_EQ(ref, 77u);
    // Item indexes start at 1 and end at the count, here 2, so 0 and 3 sit just outside the two
    // ends.
    EXPECT_EQ(GetDragItemReferenceNumber(drag, 0, &ref), badDragItemErr);
    EXPECT_EQ(GetDragItemReferenceNumber(drag, 3, &ref), badDragItemErr);

    FlavorFlags flags = 0;
    ASSERT_EQ(GetFlavorFlags(drag, 77, 'Cnlm', &flags), noErr);
    EXPECT_EQ(flags, flavorSenderOnly);
    CnlmFlavor back{};
    // The size goes in as the buffer's capacity and comes back as the number of bytes read, so it
    // has to be set afresh before a read.
    Size size = sizeof back;
    ASSERT_EQ(GetFlavorData(drag, 77, 'Cnlm', &back, &size, 0), noErr);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::memcmp(&back, &own, sizeof own), 0);

    // want is the capacity handed in and got the bytes expected back; got is compared only in rows
    // whose result is noErr.
    struct Read {
        const char* what;
        DragItemRef item;
        FlavorType type;
        Size want;
        UInt32 offset;
        OSErr result;
        std::string got;
    };
    // Item 77 holds 5 bytes of 'TEXT'. Offset 3 with room for 10 yields the 2 bytes left, offset 5
    // equals the length and succeeds with 0 bytes, and offset 6 is an error. The last two rows
    // tell a missing flavour from a missing item.
    const Read reads[] = {
        {"whole", 77, 'TEXT', 64, 0, noErr, "hello"},
        {"a head", 77, 'TEXT', 2, 0, noErr, "he"},
        {"a middle", 77, 'TEXT', 2, 2, noErr, "ll"},
        {"past the end is cut", 77, 'TEXT', 10, 3, noErr, "lo"},
        {"at the end, nothing", 77, 'TEXT', 4, 5, noErr, ""},
        {"beyond the end", 77, 'TEXT', 4, 6, cantGetFlavorErr, ""},
        {"the other item's own data", 78, 'TEXT', 64, 0, noErr, "he"},
        {"no such flavour", 78, 'Cnlm', 8, 0, badDragFlavorErr, ""},
        {"no such item", 79, 'TEXT', 8, 0, badDragItemErr, ""},
    };
    for (const Read& r : reads) {
        // The buffer has to be at least as large as the biggest want in the table, which is 64.
        char buffer[64] = {};
        Size got = r.want;
        EXPECT_EQ(GetFlavorData(drag, r.item, r.type, buffer, &got, r.offset), r.result) << r.what;
        if (r.result == noErr) {
            EXPECT_EQ(std::string(buffer, size_t(got)), r.got) << r.what;
        }
    }
    Size whole = 0;
    ASSERT_EQ(GetFlavorDataSize(drag, 77, 'TEXT', &whole), noErr);
    EXPECT_EQ(whole, 5);
    EXPECT_EQ(GetFlavorDataSize(drag, 77, 'PICT', &whole), badDragFlavorErr);
    EXPECT_EQ(GetFlavorFlags(nullptr, 77, 'TEXT', &flags), badDragRefErr);
    // No window layer: nothing to track over.
    EventRecord down{mouseDown, 0, 0, {10, 10}, 0};
    EXPECT_EQ(TrackDrag(drag, &down, nullptr), paramErr);
    EXPECT_EQ(DisposeDrag(drag), noErr);
}

// Goes from the spec to an FSRef and from there to a path. A failure at either step gives an empty
// string, which cannot equal the real path a test compares it with.
std::string PathOfSpec(const FSSpec& spec) {
    FSRef ref;
    if (FSpMakeFSRef(&spec, &ref) != noErr)
        return "";
    UInt8 path[1024];
    return FSRefMakePath(&ref, path, sizeof path) == noErr ? std::string(reinterpret_cast<char*>(path)) : "";
}

// What the receiver reads back: the 'hfs ' record (up to 80 bytes) and the alias, header
// first, resolved.
struct FileItem {
    OSErr hfsResult = noErr;
    HFSFlavor hfs{};
    Size hfsSize = 0;
    // Each path stays empty unless its own flavour was both read and resolved, so one can be
    // checked when the other failed.
    std::string hfsPath, aliasPath;
};

// The two flavours are read independently: a refused 'hfs ' record is noted in hfsResult and the
// alias is still tried.
FileItem ReadFileItem(DragRef drag, DragItemRef item) {
    FileItem out;
    out.hfsSize = sizeof out.hfs;
    out.hfsResult = GetFlavorData(drag, item, kDragFlavorTypeHFS, &out.hfs, &out.hfsSize, 0);
    if (out.hfsResult == noErr)
        out.hfsPath = PathOfSpec(out.hfs.fileSpec);
    // An alias varies in length, so the fixed header is read first to learn aliasSize. Fewer bytes
    // than a header count as no alias, and the function returns before any handle exists.
    AliasRecord header{};
    Size size = sizeof header;
    if (GetFlavorData(drag, item, kDragFlavorTypeAlias, &header, &size, 0) != noErr || size != Size(sizeof header))
        return out;
    Size total = 0;
    GetFlavorDataSize(drag, item, kDragFlavorTypeAlias, &total);
    // The length written inside the alias must match the length of the stored flavour, because the
    // handle below is sized from the header and has to take all of it.
    EXPECT_EQ(Size(header.aliasSize), total);
    Handle h = NewHandle(header.aliasSize);
    // size still holds the header's length from the first read; left alone, it would limit the
    // second read to the header.
    size = header.aliasSize;
    EXPECT_EQ(GetFlavorData(drag, item, kDragFlavorTypeAlias, *h, &size, 0), noErr);
    FSRef target;
    Boolean changed = false;
    if (FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &target, &changed) == noErr) {
        UInt8 path[1024];
        if (FSRefMakePath(&target, path, sizeof path) == noErr)
            out.aliasPath = reinterpret_cast<char*>(path);
    }
    // Reached whether or not the alias resolved, so the handle is released on both outcomes.
    DisposeHandle(h);
    return out;
}

TEST(DragFiles, LocalFilesBecomeHfsAndAliasItemsThatFindThem) {
    vardo::test::TempFolder tmp("vardo-drag");
    const std::string movie = tmp.Path("clip.mov");
    const std::string plain = tmp.Path("notes.txt");
    const std::string folder = tmp.Path("Folder");
    // 90 letters and the extension make 94 characters, well beyond the 63 that a Str63 can hold.
    const std::string longName = tmp.Path(std::string(90, 'x') + ".avi");
    ASSERT_TRUE(vardo::test::WriteFile(movie, "moov"));
    ASSERT_TRUE(vardo::test::WriteFile(plain, "text"));
    ASSERT_TRUE(vardo::test::WriteFile(longName, "avi"));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The movie's type and creator live in its AppleDouble sidecar.
    OSErr made = fnfErr;
    FSSpec spec = vardo::test::SpecOf(movie, &made);
    ASSERT_EQ(made, noErr);
    FInfo info{};
    // The current info is read first, so that setting type, creator and flags leaves the remaining
    // fields as they were.
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    info.fdType = 'MooV';
    info.fdCreator = 'TVOD';
    info.fdFlags = kHasBeenInited;
    ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);

    DragRef drag = vardo::hit::NewIncomingDrag();
    ASSERT_NE(drag, nullptr);
    DragAttributes attributes = 0;
    GetDragAttributes(drag, &attributes);
    EXPECT_EQ(attributes, kDragHasLeftSenderWindow) << "another program's drag left its window long ago";

    struct Case {
        std::string path;
        OSErr result;
        OSType type, creator;
        UInt16 flags;
    };
    // Order matters here: the long name is the fourth file to succeed and is read again below as
    // item 4. The folder has no stored type, yet 'fold' and 'MACS' are expected for it.
    const Case cases[] = {
        {movie, noErr, 'MooV', 'TVOD', kHasBeenInited},
        {plain, noErr, 0, 0, 0},
        {folder, noErr, 'fold', 'MACS', 0},
        {longName, noErr, 0, 0, 0},
        {tmp.Path("missing.mov"), fnfErr, 0, 0, 0},
    };
    // Counts the items actually made, since a file that fails takes no number. The four good files
    // therefore become references 1 to 4.
    DragItemRef next = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(vardo::hit::AddFileDragItem(drag, c.path), c.result) << c.path;
        if (c.result != noErr)
            continue;
        FileItem got = ReadFileItem(drag, next++);
        ASSERT_EQ(got.hfsResult, noErr) << c.path;
        // The record is packed: its fields are copied out before comparing.
        const OSType type = got.hfs.fileType, creator = got.hfs.fileCreator;
        const UInt16 flags = got.hfs.fdFlags;
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(creator, c.creator) << c.path;
        EXPECT_EQ(flags, c.flags) << c.path;
        // 17 is the fixed part, 16 bytes of fields plus the name's length byte. For "clip.mov", 8
        // characters long, the record is 25 bytes; a full 63-character name gives the maximum of
        // 80.
        EXPECT_EQ(got.hfsSize, 17 + got.hfs.fileSpec.name[0]) << "the record ends with the name";
        EXPECT_EQ(got.hfsPath, c.path);
        EXPECT_EQ(got.aliasPath, c.path);
        // Starts at a nonzero value so that a call which leaves it unwritten cannot pass the check
        // for 0.
        FlavorFlags aliasFlags = 1;
        // next has already moved on, so next - 1 is the item just read.
        EXPECT_EQ(GetFlavorFlags(drag, next - 1, kDragFlavorTypeAlias, &aliasFlags), noErr);
        EXPECT_EQ(aliasFlags, 0u) << "nothing of another program's is sender-only";
    }
    // A name beyond a Str63 is the file layer's cut form, which still names the file.
    FileItem cut = ReadFileItem(drag, 4);
    EXPECT_EQ(cut.hfs.fileSpec.name[0], 63);
    // name[0] is the length, so characters count from 1: the '#' is character 55 and eight more
    // follow it.
    EXPECT_EQ(cut.hfs.fileSpec.name[63 - 8], '#');
    UInt16 n = 0;
    CountDragItems(drag, &n);
    EXPECT_EQ(n, 4) << "the missing file made no item";
    DisposeDrag(drag);
}

TEST(DragFiles, HfsDataEndingInsideItsNameIsRefusedAndTheAliasStillReads) {
    vardo::test::TempFolder tmp("vardo-drag");
    const std::string file = tmp.Path("song.wav");
    ASSERT_TRUE(vardo::test::WriteFile(file, "RIFF"));
    DragRef drag = vardo::hit::NewIncomingDrag();
    // The file becomes item 1, the source from which the damaged items 2 and 3 are built.
    ASSERT_EQ(vardo::hit::AddFileDragItem(drag, file), noErr);
    HFSFlavor whole{};
    Size size = sizeof whole;
    ASSERT_EQ(GetFlavorData(drag, 1, kDragFlavorTypeHFS, &whole, &size, 0), noErr);
    // Another sender's record, cut one byte short of its name, and one cut inside the header.
    Size aliasSize = 0;
    ASSERT_EQ(GetFlavorDataSize(drag, 1, kDragFlavorTypeAlias, &aliasSize), noErr);
    std::vector<UInt8> alias(size_t(aliasSize), 0);
    ASSERT_EQ(GetFlavorData(drag, 1, kDragFlavorTypeAlias, alias.data(), &aliasSize, 0), noErr);
    // size now holds the true record length, 17 + 8 = 25 for "song.wav". Storing 24 bytes leaves a
    // length byte that promises one character more than the data has.
    ASSERT_EQ(AddDragItemFlavor(drag, 2, kDragFlavorTypeHFS, &whole, size - 1, 0), noErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 2, kDragFlavorTypeAlias, alias.data(), aliasSize, 0), noErr);
    // 12 bytes end before the name's length byte, so here not even the name's length can be read.
    // This item gets no alias.
    ASSERT_EQ(AddDragItemFlavor(drag, 3, kDragFlavorTypeHFS, &whole, 12, 0), noErr);

    Size got = 0;
    // Asking for the size does not judge the contents: it reports the 24 stored bytes, and the
    // refusal comes when the data is read.
    EXPECT_EQ(GetFlavorDataSize(drag, 2, kDragFlavorTypeHFS, &got), noErr);
    EXPECT_EQ(got, size - 1);
    FileItem item = ReadFileItem(drag, 2);
    EXPECT_EQ(item.hfsResult, paramErr);
    EXPECT_EQ(item.aliasPath, file);
    EXPECT_EQ(ReadFileItem(drag, 3).hfsResult, paramErr);
    DisposeDrag(drag);
}

// The walk of another program's drag over windows (fake window records: the core never
// looks inside them).
std::vector<std::string>* gLog = nullptr;
// Made-up addresses that serve as identities to compare; dereferencing one would crash.
WindowRef const kA = reinterpret_cast<WindowRef>(0x1000);
WindowRef const kB = reinterpret_cast<WindowRef>(0x2000);

std::string Name(WindowRef w) { return w == kA ? "A" : w == kB ? "B" : "?"; }

// The message value indexes names directly, so the table must keep the order of the message
// constants, with an empty entry for 0. refCon is a C string that tells in the log which
// installation was called.
OSErr Tracking(DragTrackingMessage message, WindowRef window, void* refCon, DragRef drag) {
    const char* names[] = {"", "enter handler", "enter", "in", "leave", "leave handler"};
    gLog->push_back(std::string(static_cast<const char*>(refCon)) + " " + names[message] + " " + Name(window));
    return noErr;
}

// Throws on entering a window and answers noErr to the other messages, so the drag must carry on
// past the exception.
OSErr Throwing(DragTrackingMessage message, WindowRef, void*, DragRef) {
    if (message == kDragTrackingEnterWindow)
        throw std::runtime_error("tracking handler failed");
    return noErr;
}

// refCon points to the result to return, which lets the test choose the answer. The log line puts
// h before v, the reverse of their order in Point.
OSErr Receive(WindowRef window, void* refCon, DragRef drag) {
    Point mouse{0, 0}, pinned{0, 0};
    GetDragMouse(drag, &mouse, &pinned);
    gLog->push_back("receive " + Name(window) + " at " + std::to_string(mouse.h) + "," + std::to_string(mouse.v));
    return *static_cast<OSErr*>(refCon);
}

// Throws an int, which a catch of std::exception would let through.
OSErr ReceiveThrowing(WindowRef, void*, DragRef) { throw 42; }

TEST(DragHandlers, AnotherProgramsDragWalksTheWindowsAndThrowsStayInside) {
    std::vector<std::string> log;
    gLog = &log;
    char first[] = "1", second[] = "2";
    OSErr accept = noErr;
    ASSERT_EQ(InstallTrackingHandler(Tracking, kA, first), noErr);
    ASSERT_EQ(InstallTrackingHandler(Throwing, kA, nullptr), noErr);
    ASSERT_EQ(InstallTrackingHandler(Tracking, kB, first), noErr);
    // A handler is identified by its procedure and window; a different refCon does not make it a
    // new one. Two different procedures on kA were accepted above.
    EXPECT_EQ(InstallTrackingHandler(Tracking, kB, second), duplicateHandlerErr);
    EXPECT_EQ(InstallTrackingHandler(Tracking, nullptr, second), paramErr);
    ASSERT_EQ(InstallReceiveHandler(Receive, kB, &accept), noErr);
    EXPECT_EQ(RemoveReceiveHandler(Receive, kA), handlerNotFoundErr);

    DragRef drag = vardo::hit::NewIncomingDrag();
    // The first move over a window yields both "enter" and "in", the second just "in". Moving over
    // no window yields "leave" alone.
    vardo::hit::MoveDragOver(drag, kA, Point{10, 20}, 0);
    vardo::hit::MoveDragOver(drag, kA, Point{11, 21}, 0);
    vardo::hit::MoveDragOver(drag, nullptr, Point{11, 400}, 0);
    vardo::hit::MoveDragOver(drag, kB, Point{12, 600}, 0);
    // Tracking handlers hear "leave" before the receive handler runs. Point{12, 600} is v 12 and h
    // 600, hence "600,12" in the log.
    EXPECT_EQ(vardo::hit::DropDrag(drag, Point{12, 600}), noErr);
    const std::vector<std::string> want = {
        "1 enter A", "1 in A", "1 in A", "1 leave A", "1 enter B", "1 in B", "1 leave B", "receive B at 600,12"};
    EXPECT_EQ(log, want) << "the throwing handler beside the first changed nothing";

    // A receive handler that throws refuses the drop; a release over nothing is a cancel.
    log.clear();
    ASSERT_EQ(RemoveReceiveHandler(Receive, kB), noErr);
    ASSERT_EQ(InstallReceiveHandler(ReceiveThrowing, kB, nullptr), noErr);
    vardo::hit::MoveDragOver(drag, kB, Point{12, 600}, 0);
    EXPECT_EQ(vardo::hit::DropDrag(drag, Point{12, 600}), dragNotAcceptedErr);
    vardo::hit::MoveDragOver(drag, nullptr, Point{0, 0}, 0);
    EXPECT_EQ(vardo::hit::DropDrag(drag, Point{0, 0}), userCanceledErr);
    // A window without receive handlers takes nothing either.
    vardo::hit::MoveDragOver(drag, kA, Point{10, 20}, 0);
    EXPECT_EQ(vardo::hit::DropDrag(drag, Point{10, 20}), userCanceledErr);
    DisposeDrag(drag);

    // Handlers are installed per window and not per drag, so disposing of the drag is not enough.
    // They go before gLog is cleared, because Tracking and Receive write through it.
    RemoveReceiveHandler(ReceiveThrowing, kB);
    RemoveTrackingHandler(Tracking, kA);
    RemoveTrackingHandler(Throwing, kA);
    RemoveTrackingHandler(Tracking, kB);
    gLog = nullptr;
}

} // namespace

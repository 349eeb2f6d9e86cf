/*
 * Checks Apple event descriptors within one process: coercions between types, lists, records and
 * event parameters, the byte form that vardo::ae::Parse reads, and the format strings of
 * AEBuildAppleEvent. No event is sent, so no second program is needed. Data and Bytes turn a
 * descriptor or a plain value into byte vectors, which lets results be compared whole. ResetPeak
 * and PeakKB measure the memory that a single parse takes, the reset coming first. The tests share
 * no variables.
 */
#include "appleevents/AEInternal.h"
#include "appleevents/AEDataModel.h"
#include "files/Aliases.h"
#include "files/Files.h"
#include "toolbox/MacMemory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<UInt8> Data(const AEDesc& d) {
    std::vector<UInt8> out(size_t(AEGetDescDataSize(&d)));
    AEGetDescData(&d, out.data(), Size(out.size()));
    return out;
}

// Works on arrays as well as on single values: T is deduced as the array type, so sizeof counts
// all its elements. Three UniChars give 6 bytes. The bytes come out in the machine's own order.
template <class T>
std::vector<UInt8> Bytes(const T& v) {
    return std::vector<UInt8>(reinterpret_cast<const UInt8*>(&v), reinterpret_cast<const UInt8*>(&v) + sizeof v);
}

// The process's peak resident size in kB, after restarting the count (false: not available).
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The text sits in the stream's buffer until the flush, so a refused write shows only now; a
    // file that could not be opened gives false too.
    return bool(clear.flush());
}

// Finds the VmHWM line, the peak resident size, and reads the number after its six-character
// label; atol skips the blanks and stops before the unit. -1 means that no such line was found.
long PeakKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

// Runs the rows through AECreateDesc and AECoerceDesc and compares type and bytes. 40000 does not
// fit a signed 16-bit integer, whose largest value is 32767, so that coercion has to fail rather
// than cut the number down.
TEST(Descriptors, CoercionTable) {
    SInt16 s7 = 7, sNeg = -2;
    SInt32 l7 = 7, lNeg = -2, big = 40000;
    const UniChar utxt[] = {'c', 0xE9, 'z'};
    const UInt8 text[] = {'c', 0x8E, 'z'}; // e acute in Mac Roman
    struct Case {
        DescType from;
        std::vector<UInt8> data;
        DescType to;
        OSErr err;
        std::vector<UInt8> want;
    } cases[] = {
        {typeSInt16, Bytes(s7), typeSInt32, noErr, Bytes(l7)},
        {typeSInt16, Bytes(sNeg), typeSInt32, noErr, Bytes(lNeg)},
        {typeSInt32, Bytes(l7), typeSInt16, noErr, Bytes(s7)},
        {typeSInt32, Bytes(big), typeSInt16, errAECoercionFail, {}},
        {typeUnicodeText, Bytes(utxt), typeChar, noErr, {text, text + 3}},
        {typeChar, {text, text + 3}, typeUnicodeText, noErr, Bytes(utxt)},
        {typeSInt32, Bytes(l7), typeSInt32, noErr, Bytes(l7)},
        {typeSInt32, Bytes(l7), typeWildCard, noErr, Bytes(l7)},
        {typeSInt32, Bytes(l7), typeFSRef, errAECoercionFail, {}},
        {typeFSS, {1, 2, 3}, typeFSRef, errAECoercionFail, {}}, // wrong size: never a partial record
        {typeAlias, {1, 2}, typeFSRef, errAECoercionFail, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(FourCCString(c.from) + " -> " + FourCCString(c.to));
        AEDesc in, out;
        ASSERT_EQ(AECreateDesc(c.from, c.data.data(), Size(c.data.size()), &in), noErr);
        EXPECT_EQ(AECoerceDesc(&in, c.to, &out), c.err);
        if (c.err == noErr) {
            EXPECT_EQ(out.descriptorType, c.to == typeWildCard ? c.from : c.to);
            EXPECT_EQ(Data(out), c.want);
        } else {
            // A failed coercion has to leave a null descriptor behind, which is why the disposal
            // below can run for both outcomes.
            EXPECT_EQ(out.descriptorType, typeNull);
        }
        AEDisposeDesc(&in);
        AEDisposeDesc(&out);
    }
}

TEST(Descriptors, FileCoercionsThroughAliases) {
    auto dir = std::filesystem::temp_directory_path() / ("ae-desc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "clip.mov").string();
    std::ofstream(path) << "x";
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAliasMinimal(&ref, &alias), noErr);
    AEDesc a, r, s, r2, list;
    // *alias is a bare pointer into a relocatable block; the lock keeps the block in place while
    // AECreateDesc reads through it.
    HLock(reinterpret_cast<Handle>(alias));
    ASSERT_EQ(AECreateDesc(typeAlias, *alias, GetAliasSize(alias), &a), noErr);
    ASSERT_EQ(AECoerceDesc(&a, typeFSRef, &r), noErr);
    ASSERT_EQ(AEGetDescDataSize(&r), 80);
    UInt8 back[1024] = {};
    FSRef got;
    AEGetDescData(&r, &got, sizeof got);
    ASSERT_EQ(FSRefMakePath(&got, back, sizeof back), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), path);
    ASSERT_EQ(AECoerceDesc(&a, typeFSS, &s), noErr);
    // An FSSpec is 70 bytes when packed: 2 for the volume, 4 for the parent directory and 64 for
    // the name. Natural alignment would make it 72.
    EXPECT_EQ(AEGetDescDataSize(&s), 70);
    ASSERT_EQ(AECoerceDesc(&s, typeFSRef, &r2), noErr);
    EXPECT_EQ(FSCompareFSRefs(&got, static_cast<const FSRef*>(static_cast<const void*>(Data(r2).data()))), noErr);
    // Any descriptor becomes a list of one.
    ASSERT_EQ(AECoerceDesc(&a, typeAEList, &list), noErr);
    long n = 0;
    AECountItems(&list, &n);
    EXPECT_EQ(n, 1);
    // A missing target: the File Manager's code.
    std::filesystem::remove(path);
    AEDesc gone;
    // Malformed alias data gives errAECoercionFail in CoercionTable; a well-formed alias whose
    // file was removed passes fnfErr on instead.
    EXPECT_EQ(AECoerceDesc(&a, typeFSRef, &gone), fnfErr);
    for (AEDesc* d : {&a, &r, &s, &r2, &list, &gone})
        AEDisposeDesc(d);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    std::filesystem::remove_all(dir);
}

TEST(Descriptors, ListsRecordsParametersAndErrors) {
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    EXPECT_EQ(list.descriptorType, typeAEList);
    SInt32 v[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AEPutPtr(&list, i + 1, typeSInt32, &v[i], 4), noErr);
    long count = 0;
    AECountItems(&list, &count);
    EXPECT_EQ(count, 3);
    SInt16 out = 0;
    DescType type = 0;
    Size size = 0;
    // Reading coerces on the way out: the item was stored as 4 bytes and comes back as a 2-byte
    // 20, with the converted type reported.
    EXPECT_EQ(AEGetNthPtr(&list, 2, typeSInt16, nullptr, &type, &out, 2, &size), noErr);
    EXPECT_EQ(out, 20);
    EXPECT_EQ(type, typeSInt16);
    EXPECT_EQ(AEGetNthPtr(&list, 4, typeSInt32, nullptr, &type, &out, 2, &size), errAEIllegalIndex);
    EXPECT_EQ(AEGetNthPtr(&list, 0, typeSInt32, nullptr, &type, &out, 2, &size), errAEIllegalIndex);
    EXPECT_EQ(AEGetNthPtr(&list, 1, typeFSRef, nullptr, &type, &out, 2, &size), errAECoercionFail);

    OSType sig = 'Lumb';
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &e), noErr);
    ASSERT_EQ(AEPutParamDesc(&e, keyDirectObject, &list), noErr);
    const char text[] = "VardoApplication -DirectPrintSetting";
    ASSERT_EQ(AEPutParamPtr(&e, 'VAsp', typeChar, text, Size(std::strlen(text))), noErr);
    EXPECT_EQ(AESizeOfParam(&e, 'VAsp', &type, &size), noErr);
    EXPECT_EQ(type, typeChar);
    EXPECT_EQ(size, Size(std::strlen(text)));
    // Only what fits is written; the size is the whole.
    char small[8] = {};
    // Room for 5 bytes is offered of the 36 stored. The sixth byte of small is still zero and ends
    // the string for the comparison.
    EXPECT_EQ(AEGetParamPtr(&e, 'VAsp', typeChar, &type, small, 5, &size), noErr);
    EXPECT_EQ(std::string(small), "Vardo");
    EXPECT_EQ(size, Size(std::strlen(text)));
    EXPECT_EQ(AEGetParamPtr(&e, 'none', typeChar, &type, small, 5, &size), errAEDescNotFound);
    EXPECT_EQ(AESizeOfParam(&e, 'none', &type, &size), errAEDescNotFound);
    OSType cls = 0;
    EXPECT_EQ(AEGetAttributePtr(&e, keyEventClassAttr, typeType, &type, &cls, 4, &size), noErr);
    EXPECT_EQ(cls, kCoreEventClass);
    // Copies are deep.
    AppleEvent copy;
    AEDuplicateDesc(&e, &copy);
    AEDeleteParam(&e, 'VAsp');
    EXPECT_EQ(AESizeOfParam(&copy, 'VAsp', &type, &size), noErr);
    // An event as launch parameters, and back through the wire form.
    AEDesc appa;
    ASSERT_EQ(AECoerceDesc(&copy, typeAppParameters, &appa), noErr);
    std::vector<UInt8> wire = Data(appa);
    ASSERT_GT(wire.size(), 4u);
    UInt32 length = 0;
    std::memcpy(&length, wire.data(), 4);
    // The parameters start with a 4-byte count in the machine's order that leaves itself out: a
    // block of 100 bytes would start with 96. The parser gets what follows the count.
    EXPECT_EQ(length, wire.size() - 4);
    auto parsed = vardo::ae::Parse(wire.data() + 4, wire.size() - 4);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->fields.size(), 2u);
    for (AEDesc* d : {&list, &target, &e, &copy, &appa})
        AEDisposeDesc(d);
    AEDesc null{typeNull, nullptr};
    EXPECT_EQ(AEDisposeDesc(&null), noErr);
}

// A parameter may be empty ('obit' from a program that names nothing, say): it is put without
// bytes and read back as nothing, whatever room the reader offers.
TEST(Descriptors, AnEmptyParameterIsPutAndReadWithoutBytes) {
    AppleEvent e;
    ASSERT_EQ(AECreateList(nullptr, 0, true, &e), noErr);
    ASSERT_EQ(AEPutParamPtr(&e, keyDirectObject, typeChar, nullptr, 0), noErr);
    // The sevens and the -1 are marks: a 7 still in place shows that nothing was written, and a
    // size of 0 can only have come from the call.
    UInt8 room[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    DescType type = 0;
    Size size = -1;
    EXPECT_EQ(AEGetParamPtr(&e, keyDirectObject, typeChar, &type, room, sizeof room, &size), noErr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(room[0], 7);
    AEDesc d;
    ASSERT_EQ(AEGetParamDesc(&e, keyDirectObject, typeChar, &d), noErr);
    EXPECT_EQ(AEGetDescData(&d, room, sizeof room), noErr);
    EXPECT_EQ(room[0], 7);
    AEDisposeDesc(&d);
    AEDisposeDesc(&e);
}

TEST(Descriptors, WireReaderRefusesEveryTruncationAndCorruption) {
    OSType sig = 'TAIT';
    AppleEvent e;
    SInt32 code = 451;
    ASSERT_EQ(AEBuildAppleEvent('Vrdo', 'IFin', typeApplSignature, &sig, 4, kAutoGenerateReturnID, 0, &e, nullptr,
                  "'----':long(@)", code),
        noErr);
    std::vector<UInt8> wire = vardo::ae::Serialize(vardo::ae::NodeOf(&e));
    for (size_t n = 0; n < wire.size(); ++n)
        EXPECT_FALSE(vardo::ae::Parse(wire.data(), n).has_value()) << n;
    // One byte too many is refused as well, so the parser must use up its input exactly.
    std::vector<UInt8> longer = wire;
    longer.push_back(0);
    EXPECT_FALSE(vardo::ae::Parse(longer.data(), longer.size()).has_value());
    // A count far beyond the bytes received.
    std::vector<UInt8> bomb{'l', 'i', 's', 't', 1, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(vardo::ae::Parse(bomb.data(), bomb.size()).has_value());
    EXPECT_TRUE(vardo::ae::Parse(wire.data(), wire.size()).has_value());
    AEDisposeDesc(&e);
}

TEST(Descriptors, WireReaderNestedCountsCostOnlyWhatArrived) {
    // Every level of lists and records claims as many items as the bytes left could hold, and
    // then the items never come: nothing may be set aside for the claims.
    for (UInt8 kind : {UInt8(1), UInt8(2)}) {
        // The header of a level is 9 bytes: type, kind and a 4-byte count, high byte first. A
        // record adds a 4-byte key, which makes 13.
        std::vector<UInt8> bomb;
        for (int level = 0; level < 30; ++level) {
            // Bytes that will follow this header in the finished buffer of 390 + 524288 = 524678.
            // On the first level that is 524669, so a list claims 524669 / 9 = 58296 items and a
            // record 524669 / 13 = 40359. Rounding down keeps the claim within what those bytes
            // could hold.
            size_t left = 30 * 13 + (1u << 19) - bomb.size() - 9;
            UInt32 count = UInt32(left / (kind == 1 ? 9 : 13));
            for (UInt8 b : {UInt8('l'), UInt8('i'), UInt8('s'), UInt8('t'), kind, UInt8(count >> 24),
                     UInt8(count >> 16), UInt8(count >> 8), UInt8(count)})
                bomb.push_back(b);
            if (kind == 2)
                for (int i = 0; i < 4; ++i)
                    bomb.push_back('k');
        }
        bomb.resize(30 * 13 + (1u << 19), 0xEE);
        // The reset comes after the buffer is built, so that building it does not count. Without
        // the figures the limit below would mean nothing, and the test is skipped.
        if (!ResetPeak() || PeakKB() < 0)
            GTEST_SKIP() << "no peak resident size to read";
        long before = PeakKB();
        EXPECT_FALSE(vardo::ae::Parse(bomb.data(), bomb.size()).has_value());
        // Thirty nested lists claim about 1.7 million items between them, so filling in even 32
        // bytes for each would pass the 48 MB allowed.
        EXPECT_LT(PeakKB() - before, 48 * 1024) << int(kind);
    }
}

// In the format strings @ stands for the next argument after the format: a number for long(@), a
// pointer to a descriptor for (@).
TEST(Descriptors, BuildFormsOfThePrograms) {
    OSType sig = 'TAIT';
    AppleEvent e;
    AEBuildError err{};
    // The installer agents' code as a signed 32-bit direct parameter.
    ASSERT_EQ(AEBuildAppleEvent('Vrdo', 'IFin', typeApplSignature, &sig, 4, kAutoGenerateReturnID, 0, &e, &err,
                  "'----':long(@)", -451),
        noErr);
    SInt32 v = 0;
    DescType type;
    EXPECT_EQ(AEGetParamPtr(&e, keyDirectObject, typeSInt32, &type, &v, 4, nullptr), noErr);
    EXPECT_EQ(v, -451);
    AEDisposeDesc(&e);

    // The desktop picture: an object specifier record and a substituted descriptor.
    AEDesc data;
    const char bytes[] = "alias-bytes";
    AECreateDesc(typeAlias, bytes, 11, &data);
    OSType macs = 'MACS';
    ASSERT_EQ(AEBuildAppleEvent('core', 'setd', typeApplSignature, &macs, 4, kAutoGenerateReturnID, 0, &e, &err,
                  "'----':'obj '{want:type(prop),form:prop,seld:type('dpic'),from:'null'()},data:(@)", &data),
        noErr);
    AEDesc obj;
    // The wildcard fetches the parameter as stored, which shows that the name before the braces
    // became the record's type.
    ASSERT_EQ(AEGetParamDesc(&e, keyDirectObject, typeWildCard, &obj), noErr);
    EXPECT_EQ(obj.descriptorType, typeObjectSpecifier);
    OSType want = 0, seld = 0, form = 0;
    EXPECT_EQ(AEGetKeyPtr(&obj, 'want', typeType, &type, &want, 4, nullptr), noErr);
    EXPECT_EQ(want, 'prop');
    EXPECT_EQ(AEGetKeyPtr(&obj, 'form', typeWildCard, &type, &form, 4, nullptr), noErr);
    EXPECT_EQ(type, typeEnumerated);
    EXPECT_EQ(form, 'prop');
    EXPECT_EQ(AEGetKeyPtr(&obj, 'seld', typeType, &type, &seld, 4, nullptr), noErr);
    EXPECT_EQ(seld, 'dpic');
    Size size = -1;
    EXPECT_EQ(AESizeOfParam(&obj, 'from', &type, &size), noErr);
    EXPECT_EQ(type, typeNull);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(AESizeOfParam(&e, 'data', &type, &size), noErr);
    EXPECT_EQ(type, typeAlias);
    EXPECT_EQ(size, 11);
    AEDisposeDesc(&obj);
    AEDisposeDesc(&e);
    AEDisposeDesc(&data);

    // An empty format, then a parameter put by hand.
    ASSERT_EQ(AEBuildAppleEvent('GLYM', 'odoc', typeApplSignature, &sig, 4, kAutoGenerateReturnID, 0, &e, &err, ""), noErr);
    long n = -1;
    EXPECT_EQ(AECountItems(&e, &n), noErr);
    EXPECT_EQ(n, 0);
    AEDisposeDesc(&e);

    // Malformed formats: an error and no event.
    for (const char* bad : {"'----':long(@", "'--':1", "'----' 1", "'----':{a:1", "'----':[1,2", "'----':\"open"}) {
        SCOPED_TRACE(bad);
        // A filled-in descriptor goes in, so the null one checked below has to come from the
        // failing call. The trailing 1 serves the format with @; the others take no argument.
        e = AEDesc{'junk', nullptr};
        EXPECT_LT(AEBuildAppleEvent('Vrdo', 'IFin', typeApplSignature, &sig, 4, -1, 0, &e, &err, bad, 1), 0);
        EXPECT_EQ(e.descriptorType, typeNull);
        EXPECT_EQ(e.dataHandle, nullptr);
    }
}

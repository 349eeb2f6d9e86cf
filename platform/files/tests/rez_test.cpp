// The resource compiler: descriptions in, resource maps out.
#include "testing/support/TestSupport.h"
#include "files/rez/RezCompiler.h"
#include "files/tests/support/TempTree.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace vardo::testing;

namespace {

// Runs the compiler in memory on short descriptions and compares the resulting map byte for byte,
// then checks the messages for faulty input. The last test runs the command-line tool instead and
// parses the file it writes, so the compiler's output is also held against the fork parser.
TEST(Rez, CompilesItemsAndAttributes) {
    TempTree t;
    // The folder passed to Compile is where `file "pict.png"` is looked up, and `inputs` then
    // lists that one file.
    t.WriteFile("pict.png", std::string("\x89PNG", 4));
    const char* text = R"(# dialog strings
resource 'STR#' (128, "Messages", purgeable) {
    strlist { "Input value is invalid."; "OK" }
};
resource 'PICT' (200) { file "pict.png" }
resource 'DATA' (-1, locked, protected) {
    int8 1, int16 -2, int32 0x01020304, ostype 'Cnlm', pstring "ab", cstring "c", hex "DE AD", "x\ty\x41"
}
)";
    auto r = vardo::rez::Compile(text, "test.r", t.path());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.map.resources.size(), 3u);
    const auto& strs = r.map.resources[0];
    EXPECT_EQ(strs.type, ResType('STR#'));
    EXPECT_EQ(strs.name, "Messages");
    EXPECT_EQ(strs.attributes, 32);
    // A 16-bit count of 2, then each string behind its length byte: 0x17 is 23 characters, 2 is
    // "OK". That makes 2 + 24 + 3 = 29 bytes, given explicitly because the first byte is zero.
    EXPECT_EQ(strs.data, std::string("\x00\x02\x17Input value is invalid.\x02OK", 29));
    EXPECT_EQ(r.map.resources[1].data, std::string("\x89PNG", 4));
    EXPECT_EQ(r.inputs.size(), 1u);
    const auto& d = r.map.resources[2];
    EXPECT_EQ(d.id, -1);
    EXPECT_EQ(d.attributes, 16 | 8);
    // The literal is split after \x04 and \x02 because the C and the a that follow are hexadecimal
    // digits and would be drawn into the escape. Numbers are big-endian: int16 -2 is FF FE.
    EXPECT_EQ(d.data, std::string("\x01\xFF\xFE\x01\x02\x03\x04"
                                  "Cnlm\x02"
                                  "abc\x00\xDE\xADx\tyA",
                                  22));
}

TEST(Rez, ErrorsNameTheLine) {
    // The error is matched as a part of the message, so only rows that spell out "test.r:2:" check
    // the line number.
    struct Row { const char* text; const char* error; } rows[] = {
        {"resource 'STR ' (128) { pstring \"ok\" }\nresource 'STR ' (128) { }", "test.r:2: resource defined twice"},
        {"resource 'STR' (1) {}", "test.r:1: a four-character code needs four characters"},
        {"resource 'STR ' (40000) {}", "test.r:1: expected a resource ID from -32768 to 32767"},
        {"resource 'STR ' (1) {\n int8 300 }", "test.r:2: number out of range for int8"},
        {"resource 'STR ' (1) { file \"missing.bin\" }", "cannot read"},
        {"resource 'STR ' (1) { hex \"ABC\" }", "odd number of hexadecimal digits"},
        {"resource 'STR ' (1) { \"open", "unterminated string"},
        {"resource 'STR ' (1, shiny) {}", "unknown attribute 'shiny'"},
        {"nonsense", "expected 'resource'"},
    };
    for (const auto& row : rows) {
        auto r = vardo::rez::Compile(row.text, "test.r", "/nonexistent");
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
    }
    // A Pascal string's length is a single byte, so 255 characters is the limit and 256 must fail.
    std::string longName = "resource 'STR ' (1) { pstring \"" + std::string(256, 'a') + "\" }";
    EXPECT_FALSE(vardo::rez::Compile(longName, "t", ".").ok);
}

TEST(Rez, ToolWritesAFileTheResourceManagerReads) {
    const char* tool = VARDO_REZ_TOOL;
    TempTree t;
    t.WriteFile("in.r", "resource 'STR ' (128, \"hi\") { \"hello\" }");
    ASSERT_EQ(vardo::test::RunCommand({tool, t.Path("in.r"), "-o", t.Path("out.rsrc")}).status, 0);
    vardo::files::ResourceMapData map;
    // The tool puts the fork into the output file's ordinary bytes, so they can be parsed
    // directly.
    ASSERT_EQ(vardo::files::ParseResourceFork(t.ReadFile("out.rsrc"), &map), noErr);
    ASSERT_EQ(map.resources.size(), 1u);
    EXPECT_EQ(map.resources[0].data, "hello");
    // A failed compile must give a non-zero status and leave no output file.
    t.WriteFile("bad.r", "resource");
    EXPECT_NE(vardo::test::RunCommand({tool, t.Path("bad.r"), "-o", t.Path("bad.rsrc")}).status, 0);
    EXPECT_FALSE(t.Exists("bad.rsrc"));
}

} // namespace

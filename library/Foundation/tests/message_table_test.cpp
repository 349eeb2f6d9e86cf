/*
 * Pins down how a FoundationException becomes the message and explanation of an alert. The fixture
 * registers a ProgramTraits as the current program, and its model table and translator feed the
 * texts. Most of its tests build an exception, pass it through Request and compare the resulting
 * AlertRequest, or its absence, with the expected words. The remaining tests go a level lower, to
 * the table scan, the exception types and the function that puts a code into a text.
 */
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/CodeFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The row with code 0 ends the table, so 1099 behind it must stay unreachable. A null text leaves
// just that half to the fallback: 1011 gets its explanation from the location and code, 1020 gets
// the generic message but keeps its own explanation. The row for -43 repeats a code of the OS
// table with other words, to show which table is asked first.
const ErrorMessageTable kModelTable[] = {
    {1008, "There was no audio track in this movie.", "Select the movie which has audio track."},
    {1011, "That format of file couldn't be read.", nullptr},
    {1020, nullptr, "Choose only one movie."},
    {-43, "Model text for -43.", "Model explanation for -43."},
    {0, nullptr, nullptr},
    {1099, "Behind the end row.", "Never found."},
};

const char kGeneric[] = "Couldn't do this operation.";

struct Case {
    const char* name;
    bool model;                // MVModelException instead of the base class
    long code;
    const char* location;      // for the (code, location) constructor
    std::string text;          // expected main text
    std::optional<std::string> explanation;
};

class MessageTable : public ::testing::Test {
protected:
    void SetUp() override {
        traits.modelTable = kModelTable;
        SetCurrentProgram(&traits);
    }
    // The registered pointer leads to a member of the fixture, so it has to be withdrawn before
    // the fixture is destroyed.
    void TearDown() override { SetCurrentProgram(nullptr); }

    // An empty result means that no alert is to be shown, which is different from an alert without
    // an explanation.
    static std::optional<AlertRequest> Request(const FoundationException& e) {
        return e.MakeAlertRequest(nullptr, kAlertStopAlert, nullptr, nullptr, nullptr);
    }

    ProgramTraits traits;
};

// The texts are sought in a fixed order: the model table for an MVModelException, then the OS
// table, then the generic message with the location as explanation. A location without a percent
// sign gets the code appended, so "ItemList::GetItem" with -50 becomes "ItemList::GetItem (code =
// -50)". One with a percent sign is taken as the format itself, so "100% done" comes out unchanged
// and the code appears nowhere.
TEST_F(MessageTable, CodeAndLocationGiveTextAndExplanation) {
    const Case cases[] = {
        {"OS row wins over the location", false, -43, "TempDirectory::GetTempDir",
         "Couldn't do this operation because a file isn't found.", "Check that a file exists."},
        {"repeated row", false, -48, nullptr,
         "Couldn't do this operation because a file is in use.", "Choose an other file name."},
        {"QuickTime row", false, -2000, "x",
         "Couldn't do this operation because a file isn't found.", "Check that a file exists."},
        {"memory", false, -108, nullptr, "Couldn't do this operation because not enough memory.",
         "Remove the unnecessary items from a storyboard."},
        {"size limit", false, -1310, nullptr,
         "Couldn't do this operation because file is too big.", "Reduce a size of the file."},
        {"access", false, -5000, nullptr, "Insufficient access privileges for operation.",
         "Check the access privileges."},
        {"location gets the code", false, -50, "ItemList::GetItem", kGeneric,
         "ItemList::GetItem (code = -50)"},
        {"no row, no location", false, -9999, nullptr, kGeneric, "(code = -9999)"},
        {"positive code without row", false, 10000, nullptr, kGeneric, "(code = 10000)"},
        {"model code in the base class is unknown", false, 1008, nullptr, kGeneric,
         "(code = 1008)"},
        {"model row", true, 1008, "CineloomModel::Append",
         "There was no audio track in this movie.", "Select the movie which has audio track."},
        {"model row without explanation", true, 1011, "Import",
         "That format of file couldn't be read.", "Import (code = 1011)"},
        {"model row without message", true, 1020, nullptr, kGeneric, "Choose only one movie."},
        {"model table before OS table", true, -43, nullptr, "Model text for -43.",
         "Model explanation for -43."},
        {"model falls back to the OS row", true, -34, nullptr,
         "Couldn't do this operation because not enough disk space.",
         "Remove the unnecessary files from a disk."},
        {"model falls back to the generic texts", true, 1050, "CineloomModel::Move", kGeneric,
         "CineloomModel::Move (code = 1050)"},
        {"rows behind the end row are not read", true, 1099, nullptr, kGeneric,
         "(code = 1099)"},
        {"location with a percent is the format", false, -50, "Failed with %d here", kGeneric,
         "Failed with -50 here"},
        {"percent without a conversion stays literal", false, -50, "100% done", kGeneric,
         "100% done"},
        {"only one conversion is filled in", false, 7, "%d and %d and %s and %n", kGeneric,
         "7 and %d and %s and %n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<AlertRequest> request =
            c.model ? Request(MVModelException(c.code, c.location))
                    : Request(FoundationException(c.code, c.location));
        // The request is dereferenced below, so an empty one has to end the test here.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message, c.text);
        EXPECT_EQ(request->informative, c.explanation);
    }
}

// Code -2019 suppresses the alert for both classes and both constructors, even when a message and
// an explanation were given.
TEST_F(MessageTable, UserStopShowsNothing) {
    EXPECT_FALSE(Request(FoundationException(-2019, "anything")));
    EXPECT_FALSE(Request(MVModelException(-2019, nullptr)));
    EXPECT_FALSE(Request(FoundationException("Message", "Explanation", -2019)));
}

// A message given by the caller stays even where the OS table has a row: with -34, "Export
// stopped." is kept and only the explanation is replaced by the row's. Code 1 turns off both the
// lookup and the formatting, which is why "All %d frames" keeps its conversion. A null message
// still falls back to the generic one.
TEST_F(MessageTable, GivenTextsAndCodeOne) {
    struct TextCase {
        const char* message;
        const char* explanation;
        long code;
        std::string text;
        std::optional<std::string> informative;
    } cases[] = {
        // Code 1: the texts as they are, no table, no code.
        {"Saved.", nullptr, 1, "Saved.", std::nullopt},
        {"Saved.", "All %d frames", 1, "Saved.", "All %d frames"},
        {nullptr, nullptr, 1, kGeneric, std::nullopt},
        // Other codes: the explanation takes the code, an OS row still wins.
        {"Export stopped.", "Frame %d could not be read.", 12, "Export stopped.",
         "Frame 12 could not be read."},
        {"Export stopped.", "Check the camera.", 12, "Export stopped.",
         "Check the camera. (code = 12)"},
        {"Export stopped.", "Check the camera.", -34, "Export stopped.",
         "Remove the unnecessary files from a disk."},
        {"Export stopped.", nullptr, 12, "Export stopped.", "(code = 12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto request = Request(FoundationException(c.message, c.explanation, c.code));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message, c.text);
        EXPECT_EQ(request->informative, c.informative);
    }
}

TEST_F(MessageTable, TextsGoThroughTheProgramsLocalisation) {
    // SetUp registered the traits by address, so a translator set now is seen by the exceptions
    // that follow.
    traits.localize = [](const std::string& key) {
        if (key == "Check that a file exists.")
            return std::string("Vérifiez que le fichier existe.");
        // The key still holds %d, because the text is translated before the code is put in. With 3
        // filled in first, the text would be "Step 3 of the export" and would match no key.
        if (key == "Step %d of the export")
            return std::string("Étape %d de l'exportation");
        // A text without a translation comes back as it is, so the alert still has words.
        return key;
    };
    auto notFound = Request(FoundationException(-43, nullptr));
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->informative, "Vérifiez que le fichier existe.");
    auto step = Request(FoundationException("Export", "Step %d of the export", 3));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->informative, "Étape 3 de l'exportation");
}

// The file system's codes a person commonly meets reach them in words, never as a bare number.
TEST_F(MessageTable, CommonFileSystemCodesAreWords) {
    const char* readOnly = "Couldn't do this operation because a destination is read only.";
    const struct {
        long code;
        const char* text;
    } cases[] = {
        {-44, readOnly},
        {-45, readOnly},
        {-46, readOnly},
        {-54, readOnly},
        {-61, readOnly},
        {-33, "Couldn't do this operation because not enough disk space."},
        {-34, "Couldn't do this operation because not enough disk space."},
        {-35, "Couldn't do this operation because the disk isn't found."},
        {-36, "Couldn't do this operation because the disk couldn't be read or written."},
        {-39, "Couldn't do this operation because a file ended too early."},
        {-42, "Couldn't do this operation because too many files are open."},
        {-49, "Couldn't do this operation because a file is in use."},
        {-120, "Couldn't do this operation because a folder isn't found."},
        {-1302, "Couldn't do this operation because an item isn't a regular file."},
        {-5000, "Insufficient access privileges for operation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto request = Request(FoundationException(c.code, nullptr));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message, c.text);
        ASSERT_TRUE(request->informative);
        // The fallback explanation would read "(code = -44)", so finding no "code" in the text
        // shows that a table row supplied it.
        EXPECT_EQ(request->informative->find("code"), std::string::npos) << *request->informative;
    }
}

// A subject line follows the explanation, whichever text the explanation came from.
TEST_F(MessageTable, TheSubjectFollowsTheExplanation) {
    FoundationException readOnly(-44, nullptr);
    readOnly.SetSubject("Folder: /media/card");
    auto request = Request(readOnly);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->informative, "Choose a destination of others.\nFolder: /media/card");

    // Code 1 with a null explanation leaves nothing for the subject to follow, so it stands alone,
    // without the line break that joins the two parts in the case above.
    FoundationException given("Saving was stopped.", nullptr, 1);
    given.SetSubject("3 of 9 stills were saved.");
    request = Request(given);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->informative, "3 of 9 stills were saved.");
    EXPECT_FALSE(Request(FoundationException(-2019, nullptr))) << "a stop still shows nothing";
}

TEST_F(MessageTable, LookupScansToTheEndRow) {
    FoundationException e(0, nullptr);
    // 0 marks the end of a table and is no code to be found, so the search gives null and not the
    // end row. A caller would otherwise take the end row's null texts for a match.
    EXPECT_EQ(e.LookupErrorMessageTable(kOSErrorMessageTable, 0), nullptr);
    EXPECT_EQ(e.LookupErrorMessageTable(kOSErrorMessageTable, -47)->code, -47);
    EXPECT_EQ(e.LookupErrorMessageTable(kModelTable, 1099), nullptr);
    // A null table is allowed and simply holds no match.
    EXPECT_EQ(e.LookupErrorMessageTable(nullptr, -43), nullptr);
    // Both programs' tables hold the same rows.
    int rows = 0;
    // The count stops at the end row and leaves it out, so adding or removing a row changes the 22
    // expected below.
    for (const ErrorMessageTable* r = kCNLExceptionMessageTable; r->code != 0; ++r)
        ++rows;
    EXPECT_EQ(rows, 22);
    // This compares addresses, so both names must lead to one table. Two copies with equal rows
    // would fail.
    EXPECT_EQ(kQRDExceptionMessageTable, kCNLExceptionMessageTable);
}

// The first throw is an MVModelException but the handler names CineloomException, so the two types
// must stay related. If they did not, the exception would leave the test body and count as a
// failure.
TEST_F(MessageTable, ProgramNamesCatchModelExceptions) {
    try {
        throw MVModelException(1008, "CineloomModel::GetAudio");
    } catch (const CineloomException& e) {
        EXPECT_EQ(e.GetCode(), 1008);
        auto request = Request(e);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message, "There was no audio track in this movie.");
    }
    try {
        throw StillpickException(-50, "ItemList::Pop");
    } catch (const StillpickException& e) {
        EXPECT_EQ(e.GetCode(), -50);
        // The location is held unformatted as the explanation and no message is set. The code and
        // the table texts come in only when an alert request is made.
        EXPECT_EQ(e.GetExplanation(), "ItemList::Pop");
        EXPECT_FALSE(e.GetMessage());
    }
}

// Flags and width are honoured for the first integer conversion, so "[%05d]" with -7 gives
// "[-0007]", the sign counting towards the five places. After that, "%d" is plain text.
// Conversions of other kinds, such as "%s", "%@" and "%n", are copied as they stand, since there
// is no argument for them. In "50% done, code %d" the "% d" is not read as a conversion with a
// space flag, so the code goes to the later one.
TEST(CodeFormat, OnlyOneIntegerConversionIsFilledIn) {
    struct FormatCase {
        const char* text;
        long code;
        const char* expected;
    } cases[] = {
        {"(code = %d)", -50, "(code = -50)"},
        {"code %ld", 1036, "code 1036"},
        {"code %i", 5, "code 5"},
        {"[%5d]", -43, "[  -43]"},
        {"[%-5d]", 7, "[7    ]"},
        {"[%05d]", -7, "[-0007]"},
        {"[%+d]", 7, "[+7]"},
        {"100%% of %d", 3, "100% of 3"},
        {"%s %d", 9, "%s 9"},
        {"%@", 9, "%@"},
        {"%n%d", 9, "%n9"},
        {"%d %d", 1, "1 %d"},
        {"trailing %", 1, "trailing %"},
        {"%l", 1, "%l"},
        {"50% done, code %d", 4, "50% done, code 4"},
        {"", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vardo::FormatWithCode(c.text, c.code), c.expected) << c.text;
    // A huge width from a strings file is bounded.
    EXPECT_EQ(vardo::FormatWithCode("%99999999999999999999d", 1), std::string(254, ' ') + "1");
}

} // namespace

// The DPS storage-service scripts: the camera's requests and replies read by the service's
// rules (a table of scripts and what each gives), and the replies and progress reports written
// byte for byte.
#include "haulier/Classes/DPS/DPSScript.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The declaration gives a version and nothing else, since the table below has scripts with an
// encoding or a standalone mark refused. The dps element is left open: In closes it for requests,
// and the reply cases add their own closing tags.
const std::string kHead = "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">";

std::string In(const std::string& body) { return kHead + "<input>" + body + "</input></dps>"; }

std::string Configure(const std::string& params) {
    return In("<configureStorageService>" + params + "</configureStorageService>");
}

// The smallest set of parameters the table shows accepted. Cases that append one more parameter to
// it fail or pass because of that parameter alone, so this text must itself stay valid.
const std::string kBasicConfigure =
    "<dpsVersions>1.0</dpsVersions><vendorName>Cam Maker</vendorName><productName>Cam 7</productName>";

// Gives the IDs 1 to n as eight hexadecimal digits and a blank each: Ids(2) is "00000001 00000002
// ". The blank after the last one stays, so the case of 3100 IDs also shows that trailing white
// space is accepted and not counted as another ID.
std::string Ids(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%08X ", i);
        s += w;
    }
    return s;
}

// The record is kept on the heap because its file-ID array alone takes 3100 times 4 bytes, about
// 12 KB. During the parse the record's script points into `text`; a test that uses the record
// again first points it at a buffer of its own.
struct Parsed {
    std::unique_ptr<DPSCommandScript> cmd = std::make_unique<DPSCommandScript>();
    std::string text;
    int32_t result = 0;
};

// Works on a copy, since the record takes a pointer to writable characters. The record starts with
// each field zero, so nothing from another case can show through, and the length handed over is
// the text's own, without its NUL.
Parsed Parse(const std::string& script) {
    Parsed p;
    p.text = script;
    *p.cmd = DPSCommandScript{};
    p.cmd->script = p.text.data();
    p.result = DPSS_Analyze(p.cmd.get(), p.text.size());
    return p;
}

// Many rows come in pairs around a limit: a serialNo of 64 characters passes and one of 65 fails,
// 3100 IDs pass and 3101 fail. A totalImages of 4294967296 is 2 to the power of 32, one more than
// a 32-bit count can hold. The form of an empty element matters too: abortStorageJob must be a
// single empty tag, while getCapability is accepted as a start and an end tag.
TEST(DPSScript, RequestsAreReadByTheServiceRules) {
    const int32_t ok = kDPSResultOK, bad = kDPSResultFailed;
    struct {
        const char* what;
        // The row "cut short" keeps 80 bytes: 66 of kHead, 7 of the input tag and the first 7 of
        // the operation's tag, so the text ends inside a tag name.
        std::string script;
        int32_t result;
        // A failing script can still give a real code, because the operation's tag is read before
        // the parameter at fault: version 0.9 gives 16 with a failed result.
        int32_t opeCode;
    } cases[] = {
        {"configure", Configure(kBasicConfigure + "<serialNo> SN 0042 </serialNo>"), ok, 16},
        {"no declaration, plain dps", "<dps><input><configureStorageService>" + kBasicConfigure +
                                          "</configureStorageService></input></dps>", ok, 16},
        {"comments and line breaks", "<?xml version=\"1.0\"?>\r\n<!-- c --><dps>\n <input> <!-- x -->\n"
                                     "<abortStorageJob/>\n</input>\n</dps>", ok, 19},
        {"text after the end is ignored", In("<abortStorageJob/>") + "garbage <not xml", ok, 19},
        {"declaration with an encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><dps><input><abortStorageJob/>"
                                         "</input></dps>", bad, -1},
        {"declaration with standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><dps><input><abortStorageJob/>"
                                        "</input></dps>", bad, -1},
        {"another version", "<?xml version=\"1.1\"?><dps><input><abortStorageJob/></input></dps>", bad, -1},
        {"another namespace", "<dps xmlns=\"http://example.com/\"><input><abortStorageJob/></input></dps>", bad, -1},
        {"an attribute first", "<dps a=\"1\"><input><abortStorageJob/></input></dps>", bad, -1},
        {"a prefixed namespace", "<d:dps xmlns:d=\"http://www.cipa.jp/dps/schema/\"><d:input><d:abortStorageJob/>"
                                 "</d:input></d:dps>", bad, -1},
        {"a document type with an entity", "<!DOCTYPE dps [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><dps><input>"
                                           "<configureStorageService>" + kBasicConfigure +
                                           "<serialNo>&x;</serialNo></configureStorageService></input></dps>", bad, -1},
        {"a processing instruction", "<?other x?><dps><input><abortStorageJob/></input></dps>", bad, -1},
        {"text in a container", In("words<abortStorageJob/>"), bad, -1},
        {"attribute on input", kHead + "<input x=\"1\"><abortStorageJob/></input></dps>", bad, -1},
        {"cut short", In("<abortStorageJob/>").substr(0, 80), bad, -1},
        {"version 0.9", Configure("<dpsVersions>0.9</dpsVersions><vendorName>V</vendorName><productName>P</productName>"),
            bad, 16},
        {"two versions", Configure("<dpsVersions>1.0 1.1</dpsVersions><vendorName>V</vendorName><productName>P"
                                   "</productName>"), bad, 16},
        {"version of two digits", Configure("<dpsVersions>1.00</dpsVersions><vendorName>V</vendorName><productName>P"
                                            "</productName>"), bad, 16},
        {"no productName", Configure("<dpsVersions>1.0</dpsVersions><vendorName>V</vendorName>"), bad, 16},
        {"vendorName twice", Configure(kBasicConfigure + "<vendorName>W</vendorName>"), bad, 16},
        {"printServiceAvailable", Configure(kBasicConfigure + "<printServiceAvailable>00000001</printServiceAvailable>"),
            bad, 16},
        {"unknown parameter", Configure(kBasicConfigure + "<colour>red</colour>"), bad, 16},
        {"serialNo of 65", Configure(kBasicConfigure + "<serialNo>" + std::string(65, 'S') + "</serialNo>"), bad, 16},
        {"serialNo of 64", Configure(kBasicConfigure + "<serialNo>" + std::string(64, 'S') + "</serialNo>"), ok, 16},
        {"a tab inside a name", Configure("<dpsVersions>1.0</dpsVersions><vendorName>A\tB</vendorName><productName>P"
                                          "</productName>"), bad, 16},
        {"vendorSpecificVersion with a letter", Configure(kBasicConfigure + "<vendorSpecificVersion>1.0a"
                                                                            "</vendorSpecificVersion>"), bad, 16},
        {"configure as an empty element", In("<configureStorageService/>"), bad, 16},
        {"a nested parameter", Configure(kBasicConfigure + "<serialNo><b>1</b></serialNo>"), bad, 16},
        {"start job, three IDs", In("<startStorageJob><jobConfig><totalImages>3</totalImages><functionType>80000000"
                                    "</functionType></jobConfig><storageInfo><fileID>00000011 00000012\n00000013"
                                    "</fileID></storageInfo></startStorageJob>"), ok, 17},
        {"start job without jobConfig", In("<startStorageJob><storageInfo><fileID>00000001</fileID></storageInfo>"
                                           "</startStorageJob>"), ok, 17},
        {"jobConfig without functionType", In("<startStorageJob><jobConfig><totalImages>3</totalImages></jobConfig>"
                                              "</startStorageJob>"), bad, 17},
        {"functionType of seven digits", In("<startStorageJob><jobConfig><functionType>8000000</functionType>"
                                            "</jobConfig></startStorageJob>"), bad, 17},
        {"totalImages beyond 32 bits", In("<startStorageJob><jobConfig><totalImages>4294967296</totalImages>"
                                          "<functionType>80000000</functionType></jobConfig></startStorageJob>"), bad, 17},
        {"3100 IDs", In("<startStorageJob><storageInfo><fileID>" + Ids(3100) + "</fileID></storageInfo>"
                        "</startStorageJob>"), ok, 17},
        {"3101 IDs", In("<startStorageJob><storageInfo><fileID>" + Ids(3101) + "</fileID></storageInfo>"
                        "</startStorageJob>"), bad, 17},
        {"an empty fileID", In("<startStorageJob><storageInfo><fileID/></storageInfo></startStorageJob>"), ok, 17},
        {"two storageInfo", In("<startStorageJob><storageInfo><fileID/></storageInfo><storageInfo><fileID/>"
                               "</storageInfo></startStorageJob>"), bad, 17},
        {"two fileID", In("<startStorageJob><storageInfo><fileID/><fileID/></storageInfo></startStorageJob>"), bad, 17},
        {"jobConfig after storageInfo", In("<startStorageJob><storageInfo><fileID/></storageInfo><jobConfig>"
                                           "<functionType>80000000</functionType></jobConfig></startStorageJob>"),
            bad, 17},
        {"abort as start and end tag", In("<abortStorageJob></abortStorageJob>"), bad, 19},
        {"getCapability", In("<getCapability></getCapability>"), ok, 2},
        {"getCapability with content", In("<getCapability><x/></getCapability>"), bad, 2},
        {"notifyJobStatus is not supported", In("<notifyJobStatus/>"), bad, 8},
        {"notifyStorageJobStatus is refused", In("<notifyStorageJobStatus/>"), bad, 18},
        {"an unknown operation", In("<flyAway/>"), bad, -1},
        {"a reply", kHead + "<output><result>10000000</result><notifyStorageJobStatus></notifyStorageJobStatus>"
                            "</output></dps>", ok, 18},
        {"a reply with a bad result", kHead + "<output><result>10040000</result><startStorageJob/></output></dps>",
            bad, -1},
        {"deep nesting", kHead + "<input>" + std::string(20000, '<') + "</input></dps>", bad, -1},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the checks below are the same lines for all rows.
        SCOPED_TRACE(c.what);
        Parsed p = Parse(c.script);
        EXPECT_EQ(p.result, c.result);
        // The returned value and the one in the record must agree, because the reply writers take
        // the result they report from the record.
        EXPECT_EQ(p.cmd->result, c.result);
        // A failed row that expects -1 is not compared, so it makes no statement about the code
        // left in the record. Rows that pass, and failed rows with a real operation code, are
        // compared.
        if (c.opeCode != -1 || c.result == ok) {
            EXPECT_EQ(p.cmd->opeCode, c.opeCode);
        }
    }
}

TEST(DPSScript, ParsedValuesLandInTheRecord) {
    // serialNo stands before vendorSpecificVersion here, against the order of their bits, and has
    // blanks around its value.
    Parsed c = Parse(Configure(kBasicConfigure + "<serialNo> SN 0042 </serialNo><vendorSpecificVersion>1.02"
                                                 "</vendorSpecificVersion>"));
    ASSERT_EQ(c.result, kDPSResultOK);
    const DPSConfigure& cfg = c.cmd->opeData.data.configure;
    EXPECT_EQ(c.cmd->inoutCode, 0);
    // The type is not simply the operation code: configure has code 16 but type 1, while the start
    // job below has 17 for both.
    EXPECT_EQ(c.cmd->opeData.type, 1);
    // All five bits, 31 in total: one for each parameter present in the script.
    EXPECT_EQ(cfg.usedParam, 1u | 2 | 4 | 8 | 16);
    // Version 1.0 is 1 * 100 + 0 * 10; version 1.1 would be 110.
    EXPECT_EQ(cfg.dpsVersion, 100u);
    EXPECT_STREQ(cfg.vendorName, "Cam Maker");
    // The outer blanks are dropped and the inner one is kept.
    EXPECT_STREQ(cfg.serialNo, "SN 0042");
    EXPECT_STREQ(cfg.vendorSpecificVersion, "1.02");

    Parsed j = Parse(In("<startStorageJob><jobConfig><totalImages>3</totalImages><functionType>8002abcd</functionType>"
                        "<directory>/DCIM</directory></jobConfig><storageInfo><fileID>00000011 00000012 0000ABCD"
                        "</fileID></storageInfo></startStorageJob>"));
    ASSERT_EQ(j.result, kDPSResultOK);
    const DPSStartStorageJob& job = j.cmd->opeData.data.startStorageJob;
    EXPECT_EQ(j.cmd->opeData.type, 17);
    EXPECT_EQ(job.jobCfg.totalNum, 3u);
    // The script has the digits in small letters, which are accepted. The stored word is turned
    // back with DPSWordValue, so the check holds whatever the byte order of the machine.
    EXPECT_EQ(DPSWordValue(uint32_t(job.jobCfg.functionType)), 0x8002ABCDu);
    // Looks at the third ID in memory, not as a number: 0000ABCD must lie there as CD AB 00 00.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&job.storageInfo.fileID[2]);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 4)), (std::vector<uint8_t>{0xCD, 0xAB, 0, 0}))
        << "file IDs are held as little-endian bytes";
    // Counts the IDs read from fileID; totalNum above comes from totalImages, a separate value in
    // the script.
    EXPECT_EQ(job.fileNum, 3u);
    EXPECT_STREQ(job.jobCfg.directory, "/DCIM");
    EXPECT_EQ(job.usedParam, 1u | 2 | 4 | 8 | 16 | 32);

    // Without a jobConfig the function type falls back to 80000000 and the file count is 0. A
    // jobConfig that is present but has no functionType gets no such default: the table has it
    // refused.
    Parsed none = Parse(In("<startStorageJob></startStorageJob>"));
    ASSERT_EQ(none.result, kDPSResultOK);
    EXPECT_EQ(DPSWordValue(uint32_t(none.cmd->opeData.data.startStorageJob.jobCfg.functionType)), 0x80000000u);
    EXPECT_EQ(none.cmd->opeData.data.startStorageJob.fileNum, 0u);

    // The record is cleared for each script; the direction of the last script stays until read.
    Parsed r = Parse(kHead + "<output><result>10000000</result><startStorageJob/></output></dps>");
    EXPECT_EQ(r.cmd->inoutCode, 1);
    EXPECT_EQ(r.cmd->opeData.OpResult, kDPSResultOK);
    std::string again = "<nothing/>";
    r.cmd->script = again.data();
    // The root element is not dps, so the parse fails before any input or output tag. That is why
    // the direction still reads 1 from the reply before, while the operation code is back at -1
    // and OpResult at 0.
    EXPECT_EQ(DPSS_Analyze(r.cmd.get(), again.size()), kDPSResultFailed);
    EXPECT_EQ(r.cmd->inoutCode, 1);
    EXPECT_EQ(r.cmd->opeCode, -1);
    EXPECT_EQ(r.cmd->opeData.OpResult, 0);

    // Only the bytes received are read: a script cut by its length fails though its buffer holds more.
    std::string whole = In("<abortStorageJob/>");
    DPSCommandScript cmd{};
    cmd.script = whole.data();
    // Eight bytes less drops the closing dps tag (6 bytes) and the last two characters of the
    // closing input tag. The same record then parses the whole text, so a failed parse does not
    // spoil it for the next one.
    EXPECT_EQ(DPSS_Analyze(&cmd, whole.size() - 8), kDPSResultFailed);
    EXPECT_EQ(DPSS_Analyze(&cmd, whole.size()), kDPSResultOK);
}

// Runs one writer on a zero-filled buffer, as the writers append to the text already there. The
// result is a copy of the buffer up to its NUL. The buffer itself ends with this call, so a caller
// must set cmd->script again before it hands the record to anything that uses it.
std::string Written(DPSCommandScript* cmd, int (*write)(DPSCommandScript*)) {
    std::vector<char> buffer(kDPSWriteBuffer, 0);
    cmd->script = buffer.data();
    EXPECT_EQ(write(cmd), 1);
    return buffer.data();
}

TEST(DPSScript, RepliesAndReportsAreWrittenByteForByte) {
    // The serial number holds characters that XML must escape. The parser stores it as A<B&"C',
    // and the writer has to escape it again on the way out, the double quote and the apostrophe
    // included.
    Parsed c = Parse(Configure(kBasicConfigure + "<serialNo>A&lt;B&amp;\"C'</serialNo><vendorSpecificVersion>1.02"
                                                 "</vendorSpecificVersion>"));
    ASSERT_EQ(c.result, kDPSResultOK);
    // The reply mixes two sources: the version, vendorSpecificVersion and serialNo come back from
    // the request, while the vendor and product names are this program's own.
    EXPECT_EQ(Written(c.cmd.get(), DPSS_CreateConfigureStorageServiceOut),
        "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n\t<output>\n\t\t<result>10000000"
        "</result>\n\t\t<configureStorageService>\n\t\t\t<dpsVersions>1.0</dpsVersions>\n\t\t\t<vendorName>Vardo Inc."
        "</vendorName>\n\t\t\t<vendorSpecificVersion>1.02</vendorSpecificVersion>\n\t\t\t<productName>Vardo Pictavo"
        "</productName>\n\t\t\t<serialNo>A&lt;B&amp;&quot;C&apos;</serialNo>\n\t\t</configureStorageService>\n\t"
        "</output>\n</dps>");
    // Writing the reply changes the record: the camera's vendor name is overwritten, so code that
    // needs it must read it before this call.
    EXPECT_STREQ(c.cmd->opeData.data.configure.vendorName, "Vardo Inc.");

    // A failed request without the optional values, and no version read: 1.1 and nothing echoed.
    Parsed f = Parse(Configure("<vendorName>V</vendorName>"));
    ASSERT_EQ(f.result, kDPSResultFailed);
    EXPECT_EQ(Written(f.cmd.get(), DPSS_CreateConfigureStorageServiceOut),
        "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n\t<output>\n\t\t<result>10030000"
        "</result>\n\t\t<configureStorageService>\n\t\t\t<dpsVersions>1.1</dpsVersions>\n\t\t\t<vendorName>Vardo Inc."
        "</vendorName>\n\t\t\t<productName>Vardo Pictavo</productName>\n\t\t</configureStorageService>\n\t</output>\n"
        "</dps>");

    // Only the result is set and the operation code stays 0, yet each reply names the right
    // operation: it follows from the writer called, not from the record.
    DPSCommandScript job{};
    job.result = kDPSResultOK;
    EXPECT_EQ(Written(&job, DPSS_CreateStartStorageJobOut),
        "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n\t<output>\n\t\t<result>10000000"
        "</result>\n\t\t<startStorageJob/>\n\t</output>\n</dps>");
    job.result = kDPSResultFailed;
    EXPECT_EQ(Written(&job, DPSS_CreateAbortStorageJobOut),
        "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n\t<output>\n\t\t<result>10030000"
        "</result>\n\t\t<abortStorageJob/>\n\t</output>\n</dps>");

    DPSCommandScript report{};
    report.opeCode = kDPSOpNotifyStorageJobStatus;
    DPSNotifyStorageJobStatus& s = report.opeData.data.notifyStorageJobStatus;
    // Clear first, then set: each setter marks its own bit in usedParam, and the report is built
    // from a record that starts with no marks.
    dpssNotifyStorageJobStatus_clearData(&s);
    // The current count comes first and the total second, which gives 0002/0012 in the report,
    // each number filled up to four digits.
    dpssNotifyStorageJobStatus_setData_totalProgress(&s, 2, 12);
    dpssNotifyStorageJobStatus_setData_progress(&s, 1, 3);
    // Bit 1 for the total progress and bit 2 for the progress: the second setter keeps the mark of
    // the first.
    EXPECT_EQ(s.usedParam, 3u);
    // A report is a request that this program sends, so it is written inside an input element and,
    // unlike the replies, has no result.
    std::string text = Written(&report, DPSS_CreateNotifyStorageJobStatusIn);
    EXPECT_EQ(text,
        "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n\t<input>\n\t\t"
        "<notifyStorageJobStatus>\n\t\t\t<totalProgress>0002/0012</totalProgress>\n\t\t\t<progress>0001/0003"
        "</progress>\n\t\t</notifyStorageJobStatus>\n\t</input>\n</dps>");
    // Nothing but the operation code changes; the progress values are still in place, so the code
    // alone makes the writer refuse.
    report.opeCode = kDPSOpStartStorageJob;
    std::vector<char> buffer(kDPSWriteBuffer, 0);
    report.script = buffer.data();
    EXPECT_EQ(DPSS_CreateNotifyStorageJobStatusIn(&report), 0) << "only a progress record is a report";

    // What does not fit is not written: the buffer keeps what it held.
    std::vector<char> full(kDPSWriteBuffer, 0);
    // 1,000 characters leave 25 of the 1,025 bytes, that is 24 characters and the NUL. The
    // declaration and the opening dps tag already need 66, so the reply cannot fit, and not even
    // its first part may be left behind.
    std::fill(full.begin(), full.begin() + 1000, 'x');
    job.script = full.data();
    EXPECT_EQ(DPSS_CreateStartStorageJobOut(&job), 0);
    EXPECT_EQ(std::string(full.data()), std::string(1000, 'x'));
}

// Checks the written reply with a separate XML reader, so a mistake that the parser and the writer
// here share would still show.
TEST(DPSScript, WrittenRepliesReadBackWithXmllint) {
    // The ampersand makes the full round: decoded by the parser, escaped by the writer and decoded
    // again by xmllint, which must give X&Y.
    Parsed c = Parse(Configure(kBasicConfigure + "<serialNo>X&amp;Y</serialNo>"));
    std::string reply = Written(c.cmd.get(), DPSS_CreateConfigureStorageServiceOut);
    vardo::test::TempFolder dir("dps");
    vardo::test::WriteFile(dir.Path("HRSPONSE.DPS"), reply);
    // The elements belong to the DPS default namespace, where a plain name in XPath would match
    // nothing; local-name() compares without it. string() gives the decoded text, and an empty one
    // when the element is absent. xmllint ends its output with a line break, hence the one in each
    // expected value.
    auto xpath = [&](const std::string& name) {
        return vardo::test::RunCommand({"xmllint", "--xpath", "string(//*[local-name()='" + name + "'])",
                                        dir.Path("HRSPONSE.DPS")}).out;
    };
    EXPECT_EQ(xpath("dpsVersions"), "1.0\n");
    EXPECT_EQ(xpath("vendorName"), "Vardo Inc.\n");
    EXPECT_EQ(xpath("productName"), "Vardo Pictavo\n");
    EXPECT_EQ(xpath("serialNo"), "X&Y\n");
    // Our own parser knows it for a reply (which the service never answers).
    EXPECT_EQ(Parse(reply).cmd->inoutCode, 1);
}

} // namespace

/*
 * Turns the text of a DPS script, a small XML document, into the fields of a DPSCommandScript, and
 * writes scripts from those fields. DPSS_Analyze clears the fields, puts a TagReader over the text
 * and lets Parse hand it down a chain of Read functions, which pull tags in order and stop at the
 * first one outside the grammar. The outcome is kept in cmd->result, which the replies print, so a
 * reply is created after the analysis. The writers gather their text in an Out and change
 * cmd->script only when the whole of it fits.
 */
#include "haulier/Classes/DPS/DPSScript.h"

#include <libxml/xmlreader.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// --- reading -------------------------------------------------------------------------------

const char* const kOperations[] = {"DISCOVER", "configurePrintService", "getCapability", "getJobStatus",
    "getDeviceStatus", "startJob", "abortJob", "continueJob", "notifyJobStatus", "notifyDeviceStatus", "getFileID",
    "getFileInfo", "getFile", "getPartialFile", "getFileList", "getThumb", "configureStorageService",
    "startStorageJob", "notifyStorageJobStatus", "abortStorageJob"};

// The code is the name's position in kOperations, so the table's order has to agree with the
// kDPSOp constants: "startStorageJob" is the eighteenth name and gives 17. Upper and lower case
// differ, and an unknown name gives -1.
int OperationCode(const std::string& name) {
    for (int i = 0; i < int(sizeof kOperations / sizeof kOperations[0]); ++i)
        if (name == kOperations[i])
            return i;
    return -1;
}

// Empty is an element written as a single self-closing tag. No End follows it, so a caller must
// not wait for one. Separate start and end tags with nothing between them arrive as Start and then
// End.
struct Tag {
    enum Kind { Start, End, Empty } kind = Start;
    std::string name;
};

// Swallows libxml2's error reports, which would otherwise be printed. A malformed script still
// shows, because reading the next node fails.
void Quiet(void*, xmlErrorPtr) {}

// The script's tags one by one, as the service's grammar wants them: comments and white space
// between tags are passed over; other text, processing instructions, CDATA, document types,
// attributes (but the root's namespace) and foreign namespaces end the reading.
class TagReader {
public:
    TagReader(const char* text, size_t length) {
        static std::once_flag once;
        std::call_once(once, [] { xmlInitParser(); });
        // A reader that could not be made is not reported here. DeclarationOK tests for it, so it
        // has to be the first call.
        fReader = xmlReaderForMemory(text, int(length), nullptr, nullptr, XML_PARSE_NONET);
        if (fReader)
            xmlTextReaderSetStructuredErrorHandler(fReader, Quiet, nullptr);
    }
    ~TagReader() {
        // The reader is freed before the document because it still refers to the document's nodes.
        if (fReader)
            xmlFreeTextReader(fReader);
        if (fDoc)
            xmlFreeDoc(fDoc);  // asking the reader for its document made it ours
    }
    // A copy would free the same reader and document a second time.
    TagReader(const TagReader&) = delete;
    TagReader& operator=(const TagReader&) = delete;

    // The declaration, if any, says version 1.0 and nothing else.
    bool DeclarationOK() {
        // The first read makes libxml2 parse the declaration and create the document. The node it
        // stops on stays pending for Root.
        if (!fReader || !Advance())
            return false;
        xmlDocPtr doc = fDoc = xmlTextReaderCurrentDoc(fReader);
        // libxml2 keeps standalone negative when the script does not mention it; 0 or 1 means it
        // was written out, which is refused just like a named encoding.
        if (!doc || doc->encoding || doc->standalone >= 0)
            return false;
        return !doc->version || std::strcmp(reinterpret_cast<const char*>(doc->version), "1.0") == 0;
    }

    // The root "dps": a plain start tag or one whose first attribute is the DPS namespace.
    bool Root() {
        if (!Settle() || xmlTextReaderNodeType(fReader) != XML_READER_TYPE_ELEMENT || Name() != "dps" ||
            xmlTextReaderIsEmptyElement(fReader) || !NamespaceOK() || xmlTextReaderConstPrefix(fReader))
            return false;
        if (xmlTextReaderHasAttributes(fReader) == 1) {
            if (xmlTextReaderMoveToFirstAttribute(fReader) != 1)
                return false;
            // The reader presents a namespace declaration as an attribute called "xmlns". It then
            // has to step back from the attribute to the element before the reading goes on.
            bool ok = Name() == "xmlns" && Value() == kDPSNamespace;
            xmlTextReaderMoveToElement(fReader);
            if (!ok)
                return false;
        }
        // Marks the root as taken, so that the next call moves on to its content.
        fPending = false;
        return true;
    }

    // Takes one tag. False covers the end of the text, malformed XML and anything outside the
    // grammar alike, and the callers give up on it.
    bool Next(Tag* tag) {
        if (!Settle())
            return false;
        int type = xmlTextReaderNodeType(fReader);
        tag->name = Name();
        if (!NamespaceOK() || xmlTextReaderConstPrefix(fReader))
            return false;
        if (type == XML_READER_TYPE_END_ELEMENT) {
            tag->kind = Tag::End;
        } else if (type == XML_READER_TYPE_ELEMENT) {
            // Namespace declarations count as attributes too, so "xmlns" is accepted on the root
            // alone.
            if (xmlTextReaderHasAttributes(fReader) != 0)
                return false;
            tag->kind = xmlTextReaderIsEmptyElement(fReader) ? Tag::Empty : Tag::Start;
        } else {
            return false;
        }
        fPending = false;
        return true;
    }

    // The content of an element whose start tag was just read, up to its end tag: its text
    // with the white space at both ends cut. A child element fails.
    bool Text(const std::string& name, std::string* out) {
        out->clear();
        // Content can arrive in pieces, since a comment splits it: "12", a comment and "34" give
        // "1234". Call this after a Start tag only: an Empty one has no end tag, so the loop would
        // run on into whatever follows the element.
        for (;;) {
            if (!fPending && !Advance())
                return false;
            fPending = false;
            int type = xmlTextReaderNodeType(fReader);
            if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
                const xmlChar* v = xmlTextReaderConstValue(fReader);
                if (v)
                    out->append(reinterpret_cast<const char*>(v));
            } else if (type == XML_READER_TYPE_END_ELEMENT) {
                if (Name() != name)
                    return false;
                // Blank content has no first character to find and becomes an empty string;
                // passing npos to substr would throw.
                size_t a = out->find_first_not_of(" \t\r\n"), b = out->find_last_not_of(" \t\r\n");
                *out = a == std::string::npos ? std::string() : out->substr(a, b - a + 1);
                return true;
            } else if (type != XML_READER_TYPE_COMMENT) {
                return false;
            }
        }
    }

private:
    // The read gives 1 for a node, 0 at the end of the text and -1 on an error. The last two both
    // leave nothing pending, so callers see them as one failure.
    bool Advance() {
        int r = xmlTextReaderRead(fReader);
        fPending = r == 1;
        return fPending;
    }
    // Moves to the next tag, passing over comments and white space.
    bool Settle() {
        // The tag found stays pending, so Root and Next can inspect it before taking it. Clearing
        // fPending is what moves the loop past a node.
        for (;;) {
            if (!fPending && !Advance())
                return false;
            int type = xmlTextReaderNodeType(fReader);
            if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT)
                return true;
            if (type == XML_READER_TYPE_COMMENT || type == XML_READER_TYPE_WHITESPACE ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
                fPending = false;
                continue;
            }
            if (type == XML_READER_TYPE_TEXT) {
                const xmlChar* v = xmlTextReaderConstValue(fReader);
                // Blank text may also come as an ordinary text node, so its characters decide. The
                // loop ends before the NUL, which strchr would otherwise match with the terminator
                // of its set.
                for (const xmlChar* p = v; p && *p; ++p)
                    if (!std::strchr(" \t\r\n", *p))
                        return false;
                fPending = false;
                continue;
            }
            return false;
        }
    }
    bool NamespaceOK() {
        // An element in no namespace passes, so a script whose root has no "xmlns" is read in the
        // same way.
        const xmlChar* ns = xmlTextReaderConstNamespaceUri(fReader);
        return !ns || std::strcmp(reinterpret_cast<const char*>(ns), kDPSNamespace) == 0;
    }
    std::string Name() {
        const xmlChar* n = xmlTextReaderConstName(fReader);
        return n ? reinterpret_cast<const char*>(n) : "";
    }
    std::string Value() {
        const xmlChar* v = xmlTextReaderConstValue(fReader);
        return v ? reinterpret_cast<const char*>(v) : "";
    }

    xmlTextReaderPtr fReader = nullptr;
    xmlDocPtr fDoc = nullptr;
    bool fPending = false;  // the reader stands on a node not yet taken
};

// Accepts ASCII from the space to "~". Bytes from 0x80 up fail, and with them letters outside
// ASCII in UTF-8; an empty text passes.
bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Digits pass in addition to the characters of the set. An empty text passes as well, so a caller
// that needs a digit has to test for that, as ReadJobConfig does.
bool AllOf(const std::string& s, const char* set) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr(set, c))
            return false;
    return true;
}

// Takes exactly eight hexadecimal digits in either case, without a prefix, and leaves *v alone on
// failure.
bool Hex8(const std::string& s, uint32_t* v) {
    if (s.size() != 8)
        return false;
    uint32_t x = 0;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
              : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                            : -1;
        if (d < 0)
            return false;
        // Each digit moves the earlier ones up four bits: the end of "0000001F" gives 1, then 1 *
        // 16 + 15 = 31.
        x = x << 4 | uint32_t(d);
    }
    *v = x;
    return true;
}

// Cuts the text to size - 1 characters; the zero fill supplies the NUL and wipes older content.
// The size must be at least 1, or size - 1 wraps round.
void Copy(char* dst, size_t size, const std::string& s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

// A single version: digits, a point and one digit, at most seven characters, at least 1.0.
bool Version(const std::string& s, uint32_t* v) {
    size_t dot = s.find('.');
    // One character must remain behind the point, and the last search refuses a second point in
    // that place, as in "1..".
    if (s.size() > 7 || dot == std::string::npos || dot == 0 || dot + 2 != s.size() || !AllOf(s, ".") ||
        s.find('.', dot + 1) != std::string::npos)
        return false;
    // Seven characters leave at most five digits before the point, so 32 bits are enough. "1.1"
    // gives 1 * 100 + 1 * 10 = 110, while "0.9" gives 90 and is refused.
    uint32_t major = 0;
    for (size_t i = 0; i < dot; ++i)
        major = major * 10 + uint32_t(s[i] - '0');
    *v = major * 100 + uint32_t(s[dot + 1] - '0') * 10;
    return *v >= 100;
}

// Reads the parameters in whatever order they come. Each sets its bit in usedParam, which must be
// zero at the start; a repeated or unknown name ends the reading.
bool ReadConfigure(TagReader& r, const std::string& operation, DPSConfigure* c) {
    struct Param {
        const char* name;
        uint32_t bit;
        char* field;
        size_t max;
    } params[] = {{"dpsVersions", 1, nullptr, 7}, {"vendorName", 2, c->vendorName, 64},
        {"vendorSpecificVersion", 4, c->vendorSpecificVersion, 8}, {"productName", 8, c->productName, 64},
        {"serialNo", 16, c->serialNo, 64}};
    for (;;) {
        Tag t;
        if (!r.Next(&t))
            return false;
        // Text takes the end tags of the parameters, so an End seen here closes the operation.
        // Bits 1, 2 and 8 must be set by then: the version, the vendor name and the product name.
        if (t.kind == Tag::End)
            return t.name == operation && (c->usedParam & (1 | 2 | 8)) == (1 | 2 | 8);
        const Param* p = nullptr;
        for (const Param& q : params)
            if (t.name == q.name)
                p = &q;
        if (!p || (c->usedParam & p->bit))
            return false;
        std::string value;
        // An Empty tag leaves the value empty. The names may be empty, but Version then refuses
        // the script.
        if (t.kind == Tag::Start && !r.Text(t.name, &value))
            return false;
        if (value.size() > p->max || !Printable(value))
            return false;
        if (p->bit == 1) {
            if (!Version(value, &c->dpsVersion))
                return false;
        } else {
            if (p->bit == 4 && !AllOf(value, "."))
                return false;
            // Clears and fills 65 bytes, 64 characters and a NUL, whichever field it is. Each
            // field in the table must therefore have that room, even vendorSpecificVersion with
            // its limit of 8.
            Copy(p->field, 65, value);
        }
        c->usedParam |= p->bit;
    }
}

// Marks jobConfig with bit 1, totalImages with 2, functionType with 4 and directory with 8. The
// children may come in any order but not twice, and functionType is the one that must be present.
bool ReadJobConfig(TagReader& r, DPSStartStorageJob* job) {
    job->usedParam |= 1;
    for (;;) {
        Tag t;
        if (!r.Next(&t))
            return false;
        if (t.kind == Tag::End)
            return t.name == "jobConfig" && (job->usedParam & 4);
        std::string value;
        if (t.kind == Tag::Start && !r.Text(t.name, &value))
            return false;
        if (t.name == "totalImages" && !(job->usedParam & 2)) {
            if (value.empty() || value.size() > 10 || !AllOf(value, ""))
                return false;
            // Ten digits cannot overflow 64 bits but can exceed 32: "4294967295" is taken and
            // "4294967296" refused.
            unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
            if (n > 0xFFFFFFFFull)
                return false;
            job->jobCfg.totalNum = uint32_t(n);
            job->usedParam |= 2;
        } else if (t.name == "functionType" && !(job->usedParam & 4)) {
            uint32_t v = 0;
            if (!Hex8(value, &v))
                return false;
            // Kept with its low byte first in memory, unlike totalNum, which stays a plain number;
            // DPSWordValue turns it back.
            job->jobCfg.functionType = int32_t(DPSStoreWord(v));
            job->usedParam |= 4;
        } else if (t.name == "directory" && !(job->usedParam & 8)) {
            if (value.size() > 259 || !Printable(value))
                return false;
            Copy(job->jobCfg.directory, sizeof job->jobCfg.directory, value);
            job->usedParam |= 8;
        } else {
            return false;
        }
    }
}

// Expects a single fileID element holding a list of eight-digit words. An empty list is accepted
// and gives a fileNum of 0.
bool ReadStorageInfo(TagReader& r, DPSStartStorageJob* job) {
    job->usedParam |= 16;
    Tag t;
    if (!r.Next(&t) || t.name != "fileID" || t.kind == Tag::End)
        return false;
    std::string list;
    if (t.kind == Tag::Start && !r.Text("fileID", &list))
        return false;
    uint32_t n = 0;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find_first_of(" \t\r\n", at);
        std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint32_t v = 0;
        // Two blanks in a row produce an empty word, which is passed over: "00000001", two spaces
        // and "00000002" still count as two IDs.
        if (!word.empty()) {
            // A list with more than kDPSMaxFileIDs words fails as a whole instead of being cut
            // short.
            if (n >= kDPSMaxFileIDs || !Hex8(word, &v))
                return false;
            job->storageInfo.fileID[n++] = DPSStoreWord(v);
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    job->fileNum = n;
    job->storageInfo.usedParam |= 32;
    job->usedParam |= 32;
    return r.Next(&t) && t.kind == Tag::End && t.name == "storageInfo";
}

bool ReadStartStorageJob(TagReader& r, DPSStartStorageJob* job) {
    for (;;) {
        Tag t;
        if (!r.Next(&t))
            return false;
        if (t.kind == Tag::End)
            return t.name == "startStorageJob";
        if (t.kind != Tag::Start)
            return false;
        // Bit 16 in this test means that jobConfig has to come before storageInfo. Neither is
        // required: without jobConfig, functionType keeps the value DPSS_Analyze put there.
        if (t.name == "jobConfig" && !(job->usedParam & (1 | 16))) {
            if (!ReadJobConfig(r, job))
                return false;
        } else if (t.name == "storageInfo" && !(job->usedParam & 16)) {
            if (!ReadStorageInfo(r, job))
                return false;
        } else {
            return false;
        }
    }
}

// A start tag whose content is nothing: its end tag comes next.
bool ClosedAtOnce(TagReader& r, const std::string& name) {
    Tag t;
    return r.Next(&t) && t.kind == Tag::End && t.name == name;
}

bool ReadInput(TagReader& r, DPSCommandScript* cmd) {
    Tag op;
    if (!r.Next(&op) || op.kind == Tag::End)
        return false;
    int code = OperationCode(op.name);
    if (code < 0)
        return false;
    // Stored before the content is checked, so a script that fails further on still leaves the
    // code of its operation.
    cmd->opeCode = code;
    DPSOpeData& d = cmd->opeData;
    switch (code) {
    case kDPSOpConfigurePrintService:
    case kDPSOpConfigureStorageService:
        d.type = 1;
        return op.kind == Tag::Start && ReadConfigure(r, op.name, &d.data.configure);
    case kDPSOpGetCapability:
    case kDPSOpStartJob:
        d.type = code == kDPSOpGetCapability ? 2 : 6;
        // These two operations need separate start and end tags; the self-closing form is refused.
        return op.kind == Tag::Start && ClosedAtOnce(r, op.name);
    case kDPSOpAbortJob:
    case kDPSOpGetJobStatus:
    case kDPSOpGetDeviceStatus:
    case kDPSOpContinueJob:
        if (code == kDPSOpAbortJob)
            d.type = 7;
        // Both forms are accepted. The test for Empty comes first because ClosedAtOnce would take
        // the end tag of "input" and fail.
        return op.kind == Tag::Empty || ClosedAtOnce(r, op.name);
    case kDPSOpStartStorageJob:
        d.type = 17;
        return op.kind == Tag::Start && ReadStartStorageJob(r, &d.data.startStorageJob);
    case kDPSOpAbortStorageJob:
        d.type = 0;
        return op.kind == Tag::Empty;
    default:
        return false;  // not supported (8 to 15) or refused (0, 18)
    }
}

// Reads a reply: the result first, then the operation it answers. The upper half of the result
// must lie between 0x1000 and 0x1003, so "10010000" passes and "20000000" does not.
bool ReadOutput(TagReader& r, DPSCommandScript* cmd) {
    Tag t;
    std::string text;
    uint32_t v = 0;
    if (!r.Next(&t) || t.kind != Tag::Start || t.name != "result" || !r.Text("result", &text) || !Hex8(text, &v) ||
        (v >> 16) < 0x1000 || (v >> 16) > 0x1003)
        return false;
    cmd->opeData.OpResult = int32_t(v);
    if (!r.Next(&t) || t.kind == Tag::End)
        return false;
    int code = OperationCode(t.name);
    // Leaves DISCOVER and the storage operations, 16 to 19. DISCOVER then fails below in both of
    // its forms, though its code has been stored.
    if (code < 0 || (code >= 1 && code <= 15))
        return false;
    cmd->opeCode = code;
    if (t.kind == Tag::Empty)
        return code != kDPSOpDiscover;
    return code == kDPSOpNotifyStorageJobStatus && ClosedAtOnce(r, t.name);
}

// Goes from the declaration through the root to "input" or "output", then expects the two closing
// tags in turn. It asks for nothing behind the end of "dps".
bool Parse(TagReader& r, DPSCommandScript* cmd) {
    if (!r.DeclarationOK() || !r.Root())
        return false;
    Tag io;
    if (!r.Next(&io) || io.kind != Tag::Start || (io.name != "input" && io.name != "output"))
        return false;
    cmd->inoutCode = io.name == "output" ? 1 : 0;
    if (!(cmd->inoutCode ? ReadOutput(r, cmd) : ReadInput(r, cmd)))
        return false;
    Tag t;
    return r.Next(&t) && t.kind == Tag::End && t.name == io.name && r.Next(&t) && t.kind == Tag::End &&
           t.name == "dps";
}

// --- writing -------------------------------------------------------------------------------

class Out {
public:
    // New text goes behind what the buffer already holds, so a caller who wants a script by itself
    // must first put a NUL at the start. The buffer must be kDPSWriteBuffer bytes long.
    explicit Out(char* buffer) : fBuffer(buffer), fLength(buffer ? strnlen(buffer, kDPSWriteBuffer - 1) : 0) {}
    void Add(const std::string& s) {
        // Tests this piece alone against the room left; Commit tests the sum. A null buffer sets
        // fFull here, which keeps Commit from writing to it.
        if (!fBuffer || fLength + s.size() > kDPSWriteBuffer - 1) {
            fFull = true;
            return;
        }
        fText += s;
    }
    void Indent(int n) { Add("\n" + std::string(size_t(n), '\t')); }
    // The value goes in as it stands, so text that may hold markup characters has to pass through
    // Escaped first.
    void Element(int n, const char* name, const std::string& value) {
        Indent(n);
        Add(std::string("<") + name + ">" + value + "</" + name + ">");
    }
    int Commit() {
        // On 0 the buffer is unchanged, since nothing is copied until the whole text and its NUL
        // are known to fit.
        if (fFull || fLength + fText.size() > kDPSWriteBuffer - 1)
            return 0;
        std::memcpy(fBuffer + fLength, fText.data(), fText.size());
        fBuffer[fLength + fText.size()] = '\0';
        return 1;
    }

private:
    char* fBuffer;
    size_t fLength;
    std::string fText;
    bool fFull = false;
};

// Stops at the NUL or after max characters, so a field filled to its end is not overrun. The
// result can be longer than max.
std::string Escaped(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) {
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += text[i];
        }
    }
    return out;
}

// Opens the root and the direction; Tail has to be called with the same name to close them.
void Head(Out& o, const char* io) {
    o.Add("<?xml version=\"1.0\"?>");
    o.Indent(0);
    o.Add(std::string("<dps xmlns=\"") + kDPSNamespace + "\">");
    o.Indent(1);
    o.Add(std::string("<") + io + ">");
}

void Tail(Out& o, const char* io) {
    o.Indent(1);
    o.Add(std::string("</") + io + ">");
    o.Indent(0);
    o.Add("</dps>");
}

void ResultLine(Out& o, int32_t result) {
    char hex[16];
    // Pads to the eight digits that Hex8 demands on reading: 0x1F becomes "0000001F".
    std::snprintf(hex, sizeof hex, "%08X", uint32_t(result));
    o.Element(2, "result", hex);
}

// Writes a reply without parameters: the result from the last analysis and the operation as a
// self-closing tag.
int EmptyOperationOut(DPSCommandScript* cmd, const char* name) {
    if (!cmd)
        return 0;
    Out o(cmd->script);
    Head(o, "output");
    ResultLine(o, cmd->result);
    o.Indent(2);
    o.Add(std::string("<") + name + "/>");
    Tail(o, "output");
    return o.Commit();
}

// Pads both numbers to at least four digits, so 3 of 12 becomes "0003/0012". Larger numbers keep
// their digits, and two of ten still fit the buffer.
std::string Pair(uint32_t a, uint32_t b) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u/%04u", a, b);
    return text;
}

} // namespace

// Gives a word whose bytes in memory run from low to high on any host: 0x12345678 is laid down as
// 78 56 34 12.
uint32_t DPSStoreWord(uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    uint32_t stored;
    std::memcpy(&stored, b, 4);
    return stored;
}

// Undoes DPSStoreWord by weighting the bytes by their place in memory, so it too works on any
// host.
uint32_t DPSWordValue(uint32_t stored) {
    uint8_t b[4];
    std::memcpy(b, &stored, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Stops at the first NUL or after length bytes. Whatever the script holds, the fields are reset
// first, so values wanted from an earlier one must be copied out before.
int32_t DPSS_Analyze(DPSCommandScript* cmd, size_t length) {
    if (!cmd)
        return kDPSResultFailed;
    // Parse overwrites inoutCode, so the caller's value is kept to let a second attempt start from
    // the same state.
    const int32_t inout = cmd->inoutCode;
    auto attempt = [&](size_t n) {
        // Bits left in usedParam by a failed first attempt would make the second take its elements
        // for repeated ones.
        std::memset(&cmd->opeData, 0, sizeof cmd->opeData);
        cmd->opeData.data.startStorageJob.jobCfg.functionType = int32_t(DPSStoreWord(0x80000000u));
        cmd->opeCode = kDPSOpNone;
        cmd->inoutCode = inout;
        try {
            TagReader reader(cmd->script, n);
            return Parse(reader, cmd);
        } catch (...) {
            // A script that cannot be read is answered as not understood.
            return false;
        }
    };
    bool ok = false;
    size_t n = cmd->script ? strnlen(cmd->script, length) : 0;
    if (n > 0 && n <= kDPSMaxScript) {
        ok = attempt(n);
        // Text after the end of "dps" is not read: the reader may have met it ahead of time.
        const char* end = ok ? nullptr : static_cast<const char*>(memmem(cmd->script, n, "</dps>", 6));
        // A second attempt is made only when something follows the end tag; otherwise it would
        // read the same bytes again. With the tag at 280 in a script of 300 bytes, it reads 286.
        if (end && size_t(end - cmd->script) + 6 < n)
            ok = attempt(size_t(end - cmd->script) + 6);
    } else {
        // Run for its resets alone: the outcome is dropped and ok stays false.
        attempt(0);
    }
    cmd->result = ok ? kDPSResultOK : kDPSResultFailed;
    return cmd->result;
}

int DPSS_CreateConfigureStorageServiceOut(DPSCommandScript* cmd) {
    if (!cmd)
        return 0;
    // The reply is built in the fields the request was read into, so the sender's vendor and
    // product names are lost here. Copy them before this call if they are needed.
    DPSConfigure& c = cmd->opeData.data.configure;
    Copy(c.vendorName, sizeof c.vendorName, "Vardo Inc.");
    Copy(c.productName, sizeof c.productName, "Vardo Pictavo");
    Out o(cmd->script);
    Head(o, "output");
    ResultLine(o, cmd->result);
    o.Indent(2);
    o.Add("<configureStorageService>");
    char version[32];
    // Without a version read, the reply says 1.1. Otherwise the number from Version is taken apart
    // again: 110 gives 110 / 100 = 1 and 10 / 10 = 1, so "1.1".
    if (c.dpsVersion == 0)
        std::snprintf(version, sizeof version, "1.1");
    else
        std::snprintf(version, sizeof version, "%u.%u", c.dpsVersion / 100, (c.dpsVersion % 100) / 10);
    o.Element(3, "dpsVersions", version);
    o.Element(3, "vendorName", c.vendorName);
    // This field and the serial number are echoed only if the request carried them, and are
    // escaped because their text came from outside.
    if (c.usedParam & 4)
        o.Element(3, "vendorSpecificVersion", Escaped(c.vendorSpecificVersion, sizeof c.vendorSpecificVersion));
    o.Element(3, "productName", c.productName);
    if (c.usedParam & 16)
        o.Element(3, "serialNo", Escaped(c.serialNo, sizeof c.serialNo));
    o.Indent(2);
    o.Add("</configureStorageService>");
    Tail(o, "output");
    return o.Commit();
}

int DPSS_CreateStartStorageJobOut(DPSCommandScript* cmd) { return EmptyOperationOut(cmd, "startStorageJob"); }

int DPSS_CreateAbortStorageJobOut(DPSCommandScript* cmd) { return EmptyOperationOut(cmd, "abortStorageJob"); }

int DPSS_CreateNotifyStorageJobStatusIn(DPSCommandScript* cmd) {
    // The caller sets opeCode and fills in the status beforehand; with another code nothing is
    // written.
    if (!cmd || cmd->opeCode != kDPSOpNotifyStorageJobStatus)
        return 0;
    const DPSNotifyStorageJobStatus& s = cmd->opeData.data.notifyStorageJobStatus;
    Out o(cmd->script);
    Head(o, "input");
    o.Indent(2);
    o.Add("<notifyStorageJobStatus>");
    // Both pairs are written whatever usedParam says, so one that was not set shows what the
    // status already held.
    o.Element(3, "totalProgress", Pair(s.totalNow, s.totalMax));
    o.Element(3, "progress", Pair(s.now, s.max));
    o.Indent(2);
    o.Add("</notifyStorageJobStatus>");
    Tail(o, "input");
    return o.Commit();
}

// Zeroes the counts and the bits before a new report. Like the two setters below, it returns 1
// even for a null status.
int dpssNotifyStorageJobStatus_clearData(DPSNotifyStorageJobStatus* status) {
    if (status)
        *status = DPSNotifyStorageJobStatus{};
    return 1;
}

int dpssNotifyStorageJobStatus_setData_totalProgress(DPSNotifyStorageJobStatus* status, uint32_t now, uint32_t total) {
    if (status) {
        status->totalNow = now;
        status->totalMax = total;
        // Bit 1 marks the total progress as set; the setter for the current progress uses bit 2.
        status->usedParam |= 1;
    }
    return 1;
}

int dpssNotifyStorageJobStatus_setData_progress(DPSNotifyStorageJobStatus* status, uint32_t now, uint32_t max) {
    if (status) {
        status->now = now;
        status->max = max;
        status->usedParam |= 2;
    }
    return 1;
}

#include "files/rez/RezCompiler.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace vardo::rez {
namespace {

struct Token {
    enum Kind { End, Word, Number, String, Code, Punct } kind = End;
    std::string text;
    long long number = 0;
    int line = 0;
};

class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}

    bool Next(Token* t, std::string* err) {
        SkipSpace();
        t->line = line_;
        t->text.clear();
        if (i_ >= s_.size()) {
            t->kind = Token::End;
            return true;
        }
        char c = s_[i_];
        if (std::isalpha(UInt8(c)) || c == '_') {
            size_t start = i_;
            while (i_ < s_.size() && (std::isalnum(UInt8(s_[i_])) || s_[i_] == '_'))
                ++i_;
            t->kind = Token::Word;
            t->text = s_.substr(start, i_ - start);
            return true;
        }
        if (std::isdigit(UInt8(c)) || c == '-') {
            size_t start = i_++;
            while (i_ < s_.size() && std::isalnum(UInt8(s_[i_])))
                ++i_;
            std::string num = s_.substr(start, i_ - start);
            try {
                size_t used = 0;
                t->number = std::stoll(num, &used, 0);
                if (used != num.size())
                    throw std::invalid_argument(num);
            } catch (...) {
                *err = "bad number '" + num + "'";
                return false;
            }
            t->kind = Token::Number;
            return true;
        }
        if (c == '"' || c == '\'') {
            ++i_;
            while (i_ < s_.size() && s_[i_] != c) {
                char d = s_[i_++];
                if (d == '\n') {
                    *err = "line break inside a string";
                    return false;
                }
                if (d == '\\') {
                    if (i_ >= s_.size())
                        break;
                    char e = s_[i_++];
                    switch (e) {
                    case 'n': d = '\n'; break;
                    case 't': d = '\t'; break;
                    case 'r': d = '\r'; break;
                    case '0': d = '\0'; break;
                    case 'x': {
                        if (i_ + 2 > s_.size() || !std::isxdigit(UInt8(s_[i_])) || !std::isxdigit(UInt8(s_[i_ + 1]))) {
                            *err = "bad \\x escape";
                            return false;
                        }
                        d = char(std::stoi(s_.substr(i_, 2), nullptr, 16));
                        i_ += 2;
                        break;
                    }
                    default: d = e;
                    }
                }
                t->text.push_back(d);
            }
            if (i_ >= s_.size()) {
                *err = "unterminated string";
                return false;
            }
            ++i_;
            t->kind = c == '"' ? Token::String : Token::Code;
            if (t->kind == Token::Code && t->text.size() != 4) {
                *err = "a four-character code needs four characters";
                return false;
            }
            return true;
        }
        t->kind = Token::Punct;
        t->text = std::string(1, c);
        ++i_;
        return true;
    }

private:
    void SkipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (std::isspace(UInt8(c))) {
                ++i_;
            } else if (c == '#' || (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/')) {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else {
                break;
            }
        }
    }
    const std::string& s_;
    size_t i_ = 0;
    int line_ = 1;
};

UInt32 CodeOf(const std::string& s) {
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}

void PutBE(std::string* out, long long v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(char((v >> (8 * i)) & 0xFF));
}

class Parser {
public:
    Parser(const std::string& text, const std::string& name, const std::string& base)
        : lex_(text), name_(name), base_(base) {}

    Result Run() {
        Result r;
        if (!Advance())
            return Error(r);
        while (tok_.kind != Token::End) {
            if (!Resource(&r))
                return Error(r);
        }
        r.ok = true;
        return r;
    }

private:
    Result& Error(Result& r) {
        r.ok = false;
        r.error = name_ + ":" + std::to_string(tok_.line) + ": " + err_;
        return r;
    }
    bool Fail(const std::string& m) {
        err_ = m;
        return false;
    }
    bool Advance() { return lex_.Next(&tok_, &err_); }
    bool Expect(const char* punct) {
        if (tok_.kind != Token::Punct || tok_.text != punct)
            return Fail(std::string("expected '") + punct + "'");
        return Advance();
    }
    bool IsPunct(const char* p) const { return tok_.kind == Token::Punct && tok_.text == p; }

    bool Resource(Result* r) {
        if (tok_.kind != Token::Word || tok_.text != "resource")
            return Fail("expected 'resource'");
        if (!Advance())
            return false;
        if (tok_.kind != Token::Code)
            return Fail("expected a resource type such as 'STR#'");
        vardo::files::ResourceRecord rec;
        rec.type = CodeOf(tok_.text);
        if (!Advance() || !Expect("("))
            return false;
        if (tok_.kind != Token::Number || tok_.number < -32768 || tok_.number > 32767)
            return Fail("expected a resource ID from -32768 to 32767");
        rec.id = SInt16(tok_.number);
        if (!Advance())
            return false;
        while (IsPunct(",")) {
            if (!Advance())
                return false;
            if (tok_.kind == Token::String) {
                if (tok_.text.size() > 255)
                    return Fail("a resource name has at most 255 bytes");
                rec.hasName = true;
                rec.name = tok_.text;
            } else if (tok_.kind == Token::Word) {
                static const std::pair<const char*, UInt8> attrs[] = {
                    {"sysheap", 64}, {"purgeable", 32}, {"locked", 16}, {"protected", 8}, {"preload", 4}};
                bool found = false;
                for (auto& [n, bit] : attrs)
                    if (tok_.text == n) {
                        rec.attributes |= bit;
                        found = true;
                    }
                if (!found)
                    return Fail("unknown attribute '" + tok_.text + "'");
            } else {
                return Fail("expected a name or an attribute");
            }
            if (!Advance())
                return false;
        }
        if (!Expect(")") || !Expect("{"))
            return false;
        while (!IsPunct("}")) {
            if (tok_.kind == Token::End)
                return Fail("missing '}'");
            if (!Item(&rec.data, r))
                return false;
            if (IsPunct(",") || IsPunct(";"))
                if (!Advance())
                    return false;
        }
        if (!Advance())
            return false;
        if (IsPunct(";") && !Advance())
            return false;
        for (const auto& other : r->map.resources)
            if (other.type == rec.type && other.id == rec.id)
                return Fail("resource defined twice");
        r->map.resources.push_back(std::move(rec));
        return true;
    }

    bool Item(std::string* out, Result* r) {
        if (tok_.kind == Token::String) {
            *out += tok_.text;
            return Advance();
        }
        if (tok_.kind != Token::Word)
            return Fail("expected an item");
        std::string word = tok_.text;
        if (!Advance())
            return false;
        if (word == "pstring" || word == "cstring" || word == "hex" || word == "file") {
            if (tok_.kind != Token::String)
                return Fail(word + " needs a string");
            std::string s = tok_.text;
            if (word == "pstring") {
                if (s.size() > 255)
                    return Fail("a Pascal string has at most 255 bytes");
                out->push_back(char(s.size()));
                *out += s;
            } else if (word == "cstring") {
                *out += s;
                out->push_back('\0');
            } else if (word == "hex") {
                std::string digits;
                for (char c : s)
                    if (!std::isspace(UInt8(c))) {
                        if (!std::isxdigit(UInt8(c)))
                            return Fail("bad hexadecimal digit");
                        digits.push_back(c);
                    }
                if (digits.size() % 2)
                    return Fail("odd number of hexadecimal digits");
                for (size_t i = 0; i < digits.size(); i += 2)
                    out->push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
            } else {
                std::string path = (!s.empty() && s[0] == '/') ? s : base_ + "/" + s;
                std::ifstream in(path, std::ios::binary);
                if (!in)
                    return Fail("cannot read '" + path + "'");
                std::stringstream ss;
                ss << in.rdbuf();
                *out += ss.str();
                r->inputs.push_back(path);
            }
            return Advance();
        }
        if (word == "int8" || word == "int16" || word == "int32") {
            int bytes = word == "int8" ? 1 : word == "int16" ? 2 : 4;
            if (tok_.kind != Token::Number)
                return Fail(word + " needs a number");
            long long lo = -(1LL << (8 * bytes - 1)), hi = (1LL << (8 * bytes)) - 1;
            if (tok_.number < lo || tok_.number > hi)
                return Fail("number out of range for " + word);
            PutBE(out, tok_.number, bytes);
            return Advance();
        }
        if (word == "ostype") {
            if (tok_.kind != Token::Code)
                return Fail("ostype needs a four-character code");
            *out += tok_.text;
            return Advance();
        }
        if (word == "strlist") {
            if (!Expect("{"))
                return false;
            std::string body;
            long count = 0;
            while (tok_.kind == Token::String) {
                if (tok_.text.size() > 255)
                    return Fail("a Pascal string has at most 255 bytes");
                body.push_back(char(tok_.text.size()));
                body += tok_.text;
                ++count;
                if (!Advance())
                    return false;
                if (IsPunct(",") || IsPunct(";"))
                    if (!Advance())
                        return false;
            }
            if (count > 32767)
                return Fail("too many strings");
            PutBE(out, count, 2);
            *out += body;
            return Expect("}");
        }
        return Fail("unknown item '" + word + "'");
    }

    Lexer lex_;
    std::string name_, base_;
    Token tok_;
    std::string err_;
};

} // namespace

Result Compile(const std::string& text, const std::string& sourceName, const std::string& baseDir) {
    return Parser(text, sourceName, baseDir).Run();
}

} // namespace vardo::rez

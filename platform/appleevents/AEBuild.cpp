/*
 * Builds an Apple event from a format string and the variable arguments that go with it.
 * AEBuildAppleEvent creates the event for its target address, then walks the top-level
 * keyword:value pairs and has a recursive-descent parser turn each value into a node, which goes
 * straight into the event's fields. The nested calls share one read position, one argument list
 * and one error flag, so an '@' placeholder takes the next argument in reading order. After a
 * syntax error the half-filled event is disposed of and the position where parsing stopped is
 * reported.
 */
#include "appleevents/AEInternal.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// args points at the caller's va_list instead of holding a copy, so reads at any depth advance the
// same list. s must be non-null and zero-terminated, because the scans stop at the zero byte.
struct Builder {
    const char* s;
    size_t pos = 0;
    va_list* args;
    bool ok = true;

    void Skip() {
        while (s[pos] && std::isspace(static_cast<unsigned char>(s[pos])))
            pos++;
    }
    // False means only that c is not next, which lets callers probe for optional characters; where
    // the character is required they add Fail(). Leading blanks are consumed even without a match.
    bool Eat(char c) {
        Skip();
        if (s[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }
    bool Fail() {
        ok = false;
        return false;
    }

    // 'abcd' or a bare identifier of up to four characters, blank-padded.
    bool Code(UInt32* out) {
        Skip();
        std::string code;
        if (s[pos] == '\'') {
            pos++;
            while (s[pos] && s[pos] != '\'' && code.size() < 4)
                code += s[pos++];
            // A fifth character fails here too, since it stands where the closing quote should be.
            // Blanks inside the quotes count towards the four.
            if (s[pos] != '\'' || code.size() != 4)
                return Fail();
            pos++;
        } else {
            while (std::isalpha(static_cast<unsigned char>(s[pos])) && code.size() < 4)
                code += s[pos++];
            // A longer word is refused, not cut: "abcde" stops with pos at 4, on the "e". A digit
            // directly after the letters is refused as well, so such codes need quotes.
            if (code.empty() || std::isalnum(static_cast<unsigned char>(s[pos])))
                return Fail();
            code.resize(4, ' ');
        }
        *out = (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
            UInt32(UInt8(code[3]));
        return true;
    }

    // Takes the next argument as a descriptor pointer; null is a syntax error.
    bool Desc(AENode* out) {
        const AEDesc* d = va_arg(*args, const AEDesc*);
        if (!d)
            return Fail();
        *out = vardo::ae::NodeOf(d);
        return true;
    }

    // Expects the opening brace to be consumed and rec->type to be set by the caller, as only the
    // kind is set here. An empty record is accepted, but {a:1,} fails because a key must follow
    // the comma.
    bool Record(AENode* rec) {
        rec->kind = AENode::kRecord;
        if (Eat('}'))
            return true;
        do {
            UInt32 key;
            if (!Code(&key) || !Eat(':'))
                return Fail();
            AENode v;
            if (!Value(&v))
                return false;
            rec->fields.emplace_back(key, std::move(v));
        } while (Eat(','));
        return Eat('}') || Fail();
    }

    // Chooses the form from the first character after blanks; whatever matches no punctuation,
    // digit or minus must be a type code. Each false return has already gone through Fail(), so
    // callers can pass it straight up.
    bool Value(AENode* out) {
        Skip();
        char c = s[pos];
        if (c == '@') {
            pos++;
            return Desc(out);
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            char* end = nullptr;
            long v = std::strtol(s + pos, &end, 10);
            // A lone "-" leaves end where it started. With a 64-bit long, 3000000000 parses but
            // exceeds 2147483647 and is refused before the narrowing below.
            if (end == s + pos || v < INT32_MIN || v > INT32_MAX)
                return Fail();
            pos = size_t(end - s);
            SInt32 x = SInt32(v);
            *out = vardo::ae::PlainNode(typeSInt32, &x, 4);
            return true;
        }
        if (c == '"') {
            pos++;
            size_t start = pos;
            // There are no escapes: the text runs to the next double quote, and neither quote
            // becomes part of the data.
            while (s[pos] && s[pos] != '"')
                pos++;
            if (!s[pos])
                return Fail();
            *out = vardo::ae::PlainNode(typeChar, s + start, pos - start);
            pos++;
            return true;
        }
        if (c == '[') {
            pos++;
            out->type = typeAEList;
            out->kind = AENode::kList;
            if (Eat(']'))
                return true;
            do {
                AENode item;
                if (!Value(&item))
                    return false;
                out->items.push_back(std::move(item));
            } while (Eat(','));
            return Eat(']') || Fail();
        }
        if (c == '{') {
            pos++;
            out->type = typeAERecord;
            return Record(out);
        }
        // Parentheses without a code before them only group, so (5) gives the same node as 5.
        if (c == '(') {
            pos++;
            Skip();
            if (s[pos] == '@') {
                pos++;
                return Desc(out) && (Eat(')') || Fail());
            }
            return Value(out) && (Eat(')') || Fail());
        }
        UInt32 type;
        if (!Code(&type))
            return false;
        Skip();
        if (s[pos] == '{') {
            pos++;
            out->type = type;
            return Record(out);
        }
        if (s[pos] != '(') {
            // A bare code is an enumerated value.
            *out = vardo::ae::PlainNode(typeEnumerated, &type, 4);
            return true;
        }
        pos++;
        Skip();
        // Empty parentheses give a node of that type with no data, as in null().
        if (s[pos] == ')') {
            pos++;
            *out = vardo::ae::PlainNode(type, nullptr, 0);
            return true;
        }
        if (s[pos] == '@') {
            pos++;
            if (!Eat(')'))
                return Fail();
            // The code before the parentheses decides which C type is read from the argument list,
            // so the caller must pass exactly that type; a mismatch would also upset the arguments
            // after it.
            switch (type) {
            case typeSInt32: {
                SInt32 v = va_arg(*args, int);
                *out = vardo::ae::PlainNode(type, &v, 4);
                return true;
            }
            case typeSInt16: {
                // A short passed through "..." is promoted to int, so it has to be read as int and
                // then narrowed.
                SInt16 v = SInt16(va_arg(*args, int));
                *out = vardo::ae::PlainNode(type, &v, 2);
                return true;
            }
            case typeType:
            case typeEnumerated: {
                UInt32 v = va_arg(*args, unsigned int);
                *out = vardo::ae::PlainNode(type, &v, 4);
                return true;
            }
            case typeChar: {
                const char* text = va_arg(*args, const char*);
                if (!text)
                    return Fail();
                *out = vardo::ae::PlainNode(type, text, std::strlen(text));
                return true;
            }
            default: {
                // Other types take a descriptor pointer, whose contents are coerced to the named
                // type.
                AENode d;
                if (!Desc(&d))
                    return false;
                return vardo::ae::Coerce(d, type, out) == noErr || Fail();
            }
            }
        }
        AENode inner;
        if (!Value(&inner) || !Eat(')'))
            return Fail();
        // A bare code inside type(...) or enum(...) is parsed as an enumerated value; its four
        // bytes are already right, so only the label changes and no coercion is tried.
        if (inner.type == typeEnumerated && (type == typeType || type == typeEnumerated)) {
            inner.type = type;
            *out = std::move(inner);
            return true;
        }
        if (vardo::ae::Coerce(inner, type, out) != noErr) {
            // A retyping of plain data, as in 'long'(...) of four bytes.
            if (inner.kind != AENode::kPlain)
                return Fail();
            inner.type = type;
            *out = std::move(inner);
        }
        return true;
    }
};

} // namespace

OSStatus AEBuildAppleEvent(AEEventClass theClass, AEEventID theID, DescType addressType, const void* addressData,
    Size addressLength, SInt16 returnID, SInt32 transactionID, AppleEvent* result, AEBuildError* error,
    const char* paramsFmt, ...) {
    if (!result)
        return paramErr;
    // Done before anything can fail, so that a later error return leaves the caller an initialised
    // descriptor.
    AEInitializeDesc(result);
    AEDesc target;
    OSErr err = AECreateDesc(addressType, addressData, addressLength, &target);
    if (err != noErr)
        return err;
    AppleEvent event;
    err = AECreateAppleEvent(theClass, theID, &target, returnID, transactionID, &event);
    // The target is needed only to create the event, so it is released before the error check and
    // on both outcomes.
    AEDisposeDesc(&target);
    if (err != noErr)
        return err;
    va_list args;
    va_start(args, paramsFmt);
    Builder b{paramsFmt ? paramsFmt : "", 0, &args};
    AENode params;
    b.Skip();
    // A null, empty or blank format adds no parameters and still succeeds.
    if (b.s[b.pos]) {
        params.kind = AENode::kRecord;
        // The format is the inside of a record: keyword:value pairs.
        std::string wrapped;
        do {
            UInt32 key;
            if (!b.Code(&key) || !b.Eat(':'))
                break;
            AENode v;
            if (!b.Value(&v))
                break;
            event.dataHandle->fields.emplace_back(key, std::move(v));
        } while (b.Eat(','));
        b.Skip();
        // Text left after the last pair is an error: "abcd:1 2" stops with pos at 7, on the "2".
        if (b.s[b.pos])
            b.ok = false;
    }
    va_end(args);
    // Disposing of the event also drops the parameters added before the error. The error record is
    // written only here and on success; the earlier returns leave it untouched.
    if (!b.ok) {
        if (error)
            *error = AEBuildError{UInt32(-errAEBuildSyntaxError), UInt32(b.pos)};
        AEDisposeDesc(&event);
        return errAEBuildSyntaxError;
    }
    if (error)
        *error = AEBuildError{0, 0};
    *result = event;
    // The local event is not disposed of here, because the caller now holds it through result.
    return noErr;
}

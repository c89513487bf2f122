/*
 * Parses JSON text into a tree of JsonValue by recursive descent, and quotes bytes as a JSON
 * string. Reader walks the text with a single position, which each reading method leaves just past
 * what it took. read_value chooses by the first character, and the object and array readers call
 * it again one level deeper. Any mistake throws JsonError with the current position, so a caller
 * gets a whole tree or none.
 */
#include "front/serve/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ev40 {

namespace {

// Keeps a view of the text, not a copy, so the text must outlive it. The position is never reset:
// one Reader serves for one document.
class Reader {
public:
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    JsonValue document()
    {
        JsonValue value = read_value(0);
        // Only blanks may follow the value: "1 2" fails at position 2.
        skip_space();
        if (pos_ != text_.size()) fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw JsonError(pos_, reason); }
    bool at_end() const { return pos_ >= text_.size(); }
    // At the end this gives '\0', which is none of the characters the grammar looks for, so
    // callers need no bounds check of their own. A NUL byte in the text looks the same; at_end()
    // tells them apart.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    void expect(char c)
    {
        if (peek() != c || at_end()) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    void expect_word(std::string_view word)
    {
        // substr shortens itself at the end of the text, so "tru" compares unequal instead of
        // being read past. In "truex" the word matches and the caller trips over the "x".
        if (text_.substr(pos_, word.size()) != word) fail("expected a value");
        pos_ += word.size();
    }

    // `depth` is the number of arrays and objects around this value. `false` and `null` set less
    // than the other cases and rely on the defaults of a fresh JsonValue.
    JsonValue read_value(int depth)
    {
        skip_space();
        JsonValue v;
        switch (peek()) {
        case '{': read_object(v, depth); break;
        case '[': read_array(v, depth); break;
        case '"':
            v.type = JsonValue::Type::String;
            v.string = read_string();
            break;
        case 't':
            expect_word("true");
            v.type = JsonValue::Type::Bool;
            v.boolean = true;
            break;
        case 'f':
            expect_word("false");
            v.type = JsonValue::Type::Bool;
            break;
        case 'n': expect_word("null"); break;
        // Any other character, and the end of the text, lands here too; read_number then fails
        // with "expected a value".
        default:
            v.type = JsonValue::Type::Number;
            v.number = read_number();
        }
        return v;
    }

    // Bounds the recursion, so that deep input ends in an error and not in an exhausted stack.
    // With a maximum of 1, "[1]" passes and "[[1]]" fails at the inner bracket; with 0 only plain
    // values pass.
    void enter(int depth) const
    {
        if (depth >= max_depth_) fail("nested deeper than " + std::to_string(max_depth_));
    }

    void read_object(JsonValue& v, int depth)
    {
        enter(depth);
        v.type = JsonValue::Type::Object;
        expect('{');
        skip_space();
        // The empty object is settled here because the loop insists on a key, which is also why
        // {"a":1,} is refused after its comma.
        if (peek() == '}' && !at_end()) {
            ++pos_;
            return;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') fail("expected a key");
            std::string key = read_string();
            if (v.find(key)) fail("the key \"" + key + "\" twice");
            skip_space();
            expect(':');
            v.members.push_back({std::move(key), read_value(depth + 1)});
            skip_space();
            if (peek() == ',' && !at_end()) {
                ++pos_;
                continue;
            }
            expect('}');
            return;
        }
    }

    void read_array(JsonValue& v, int depth)
    {
        enter(depth);
        v.type = JsonValue::Type::Array;
        expect('[');
        skip_space();
        // Only here may ']' stand in place of a value; after a comma, as in "[1,]", read_value
        // meets it and fails.
        if (peek() == ']' && !at_end()) {
            ++pos_;
            return;
        }
        for (;;) {
            v.items.push_back(read_value(depth + 1));
            skip_space();
            if (peek() == ',' && !at_end()) {
                ++pos_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    double read_number()
    {
        const size_t start = pos_;
        // Returns how many digits it passed, so that a caller can refuse none at all.
        auto digits = [this] {
            const size_t from = pos_;
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
            return pos_ - from;
        };
        if (peek() == '-') ++pos_;
        // A leading 0 stands alone: of "01" just the 0 is taken, and the 1 is left for the caller
        // to refuse.
        if (peek() == '0' && !at_end()) ++pos_;
        else if (digits() == 0) fail("expected a value");
        if (peek() == '.' && !at_end()) {
            ++pos_;
            if (digits() == 0) fail("expected digits after '.'");
        }
        if ((peek() == 'e' || peek() == 'E') && !at_end()) {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) fail("expected the exponent's digits");
        }
        // strtod needs a terminated string, which a view does not promise. It also takes forms
        // such as "inf" and hex, so the grammar is checked above first.
        const std::string literal(text_.substr(start, pos_ - start));
        const double value = std::strtod(literal.c_str(), nullptr);
        // 1e999 comes back infinite and is refused; 1e-999 passes as a value at or near zero.
        if (!std::isfinite(value)) fail("a number out of range");
        return value;
    }

    unsigned read_hex4()
    {
        // The position never exceeds the size, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 4) fail("expected four hex digits");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else fail("expected four hex digits");
        }
        return v;
    }

    // Shifts bind tighter than & and |, hence the few parentheses. 0xe9 gives c3 a9: 0xc0 | 3,
    // then 0x80 | 0x29. The caller passes no surrogates and nothing above 0x10ffff.
    static void append_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) {
            out += char(0xc0 | cp >> 6);
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3f));
            out += char(0x80 | (cp >> 6 & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }

    unsigned read_escaped_code_point()
    {
        const unsigned unit = read_hex4();
        // Has to precede the next test, which would return a low surrogate as an ordinary
        // character.
        if (unit >= 0xdc00 && unit <= 0xdfff) fail("a lone low surrogate");
        if (unit < 0xd800 || unit > 0xdbff) return unit;
        if (text_.substr(pos_, 2) != "\\u") fail("a high surrogate without its low one");
        pos_ += 2;
        const unsigned low = read_hex4();
        if (low < 0xdc00 || low > 0xdfff) fail("a high surrogate without its low one");
        // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
        return 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }

    std::string read_string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (at_end()) fail("a string without its closing quote");
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Where char is signed, bytes from 0x80 up are negative and would be refused here
            // without the cast. They are copied as they stand.
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) fail("a string without its closing quote");
            switch (const char e = text_[pos_++]) {
            case '"':
            case '\\':
            case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': append_utf8(out, read_escaped_code_point()); break;
            // Steps back so that the error points at the unknown letter, not past it.
            default: --pos_; fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    int max_depth_;
    size_t pos_ = 0;
};

}  // namespace

// The pointer leads into `members` and holds until that changes. A value without members gives
// nullptr.
const JsonValue* JsonValue::find(std::string_view key) const
{
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

JsonValue parse_json(std::string_view text, int max_depth) { return Reader(text, max_depth).document(); }

std::string json_quote_bytes(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte >= 0x20 && byte < 0x7f) out += c;
            else {
                // Six characters and the terminator fit: a byte never needs more than the four
                // padded digits.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
                out += escape;
            }
        }
    }
    return out + "\"";
}

}  // namespace ev40

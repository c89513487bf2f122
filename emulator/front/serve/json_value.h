// JSON as the page speaks it (RFC 8259): a strict reader with a bound on nesting, and the
// quoting of strings for the messages written by hand. Strings are read into UTF-8; a \u
// escape that is a lone surrogate, a control character left raw, a trailing comma, a
// duplicate key or anything after the value is an error.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ev40 {

// what(): "at byte N: reason".
class JsonError : public std::runtime_error {
public:
    JsonError(size_t offset, const std::string& reason)
        : std::runtime_error("at byte " + std::to_string(offset) + ": " + reason) {}
};

struct JsonMember;

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> items;                             // Array
    std::vector<JsonMember> members;  // Object, in the text's order

    // The member named `key`, or nullptr (also when this is no object).
    const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Throws JsonError.
JsonValue parse_json(std::string_view text, int max_depth = 32);

// `text` as a JSON string literal, quotes included. Each byte of `text` stands for the
// character of that number (0..255), as the console's bytes do: any byte sequence survives.
std::string json_quote_bytes(std::string_view text);

}  // namespace ev40

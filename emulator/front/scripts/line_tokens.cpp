/*
 * Splits a line into words and quoted texts, and does the reverse for a single text. line_tokens()
 * walks the line with one index that quoted() and escape() advance, so each must leave it where
 * its caller expects. Mistakes leave as TokenError with a column counted from 1, while the index
 * counts from 0.
 */
#include "front/scripts/line_tokens.h"

#include <cstdint>
#include <cstdio>

#include "debug/rsp_packet.h"

namespace ev40 {

namespace {
// The carriage return counts as blank, so lines ending in CR LF read the same as those ending in
// LF.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

size_t comment_start(const std::string& line)
{
    bool in_quotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // Skips the escaped character, so that \" inside a text does not end it and a later # is
        // not taken for a comment.
        if (in_quotes && line[i] == '\\') ++i;
        else if (line[i] == '"') in_quotes = !in_quotes;
        else if (!in_quotes && line[i] == '#') return i;
    }
    return std::string::npos;
}

// The escape at line[i] (just after the backslash), appended to `value`; advances i to its
// last character.
void escape(const std::string& line, size_t& i, std::string& value)
{
    switch (line[i]) {
    case '"': value.push_back('"'); return;
    case '\\': value.push_back('\\'); return;
    case 'n': value.push_back('\n'); return;
    case 't': value.push_back('\t'); return;
    case 'r': value.push_back('\r'); return;
    case 'x': {
        std::vector<uint8_t> byte;
        // Exactly two digits are taken: \x41 appends one byte, and i ends on the 1. A line that
        // stops after one digit falls through to the error.
        if (rsp::from_hex(std::string_view(line).substr(i + 1, 2), byte) && byte.size() == 1) {
            value.push_back(char(byte[0]));
            i += 2;
            return;
        }
        break;
    }
    default: break;
    }
    // i is the index just after the backslash, which equals the backslash's own column counted
    // from 1.
    throw TokenError(int(i), "an escape \\\", \\\\, \\n, \\r, \\t or \\xNN (two hexadecimal digits)");
}

// A quoted text starting at line[i]; advances i past the closing quote.
Token quoted(const std::string& line, size_t& i)
{
    const int column = int(i) + 1;
    std::string value;
    for (++i; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            ++i;
            // "a"b is refused, while "a"#b is a text followed by a comment.
            if (i < line.size() && !blank(line[i]) && line[i] != '#')
                throw TokenError(int(i) + 1, "a space or the end of the line after the closing quote");
            return {value, column, true};
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        // A backslash at the very end of the line leaves the loop and is reported as a missing
        // closing quote, at the column where the text opened.
        if (++i >= line.size()) break;
        escape(line, i, value);
    }
    throw TokenError(column, "a closing quote for the text that starts here");
}
}  // namespace

std::vector<Token> line_tokens(const std::string& line)
{
    std::vector<Token> out;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size() || line[i] == '#') return out;
        if (line[i] == '"') {
            out.push_back(quoted(line, i));
            continue;
        }
        const size_t start = i;
        // A # also ends a word it touches: ab#c gives ab, and the next round returns at the #.
        while (i < line.size() && !blank(line[i]) && line[i] != '#') {
            if (line[i] == '"') throw TokenError(int(i) + 1, "a quote inside a word; put the whole text in quotes");
            ++i;
        }
        out.push_back({line.substr(start, i - start), int(start) + 1, false});
    }
}

int line_end_column(const std::string& line)
{
    const size_t hash = comment_start(line);
    // For "tap 1 2  # x" the end moves back from 9 to 7, so the result is 8. A line with nothing
    // but a comment gives 1.
    size_t end = hash == std::string::npos ? line.size() : hash;
    while (end > 0 && blank(line[end - 1])) --end;
    return int(end) + 1;
}

std::string quote_for_line(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        // char may be signed; the unsigned copy makes the range test and the two-digit %02x right
        // for bytes from 0x80 up.
        const uint8_t b = uint8_t(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace ev40

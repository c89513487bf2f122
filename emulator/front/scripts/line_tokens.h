// The words of one line of the text files ev40 reads (stylus scripts, input logs): words
// between blanks, texts in double quotes with escapes (\" \\ \n \r \t \xNN), and "#" outside
// quotes starting a comment.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

struct Token {
    std::string text;
    int column;  // 1-based
    bool quoted;
};

// A mistake in a line: what was expected, at a column (1-based).
class TokenError : public std::runtime_error {
public:
    TokenError(int column, const std::string& message) : std::runtime_error(message), column_(column) {}
    int column() const { return column_; }

private:
    int column_;
};

// Throws TokenError.
std::vector<Token> line_tokens(const std::string& line);
// The column just after the line's last word, before a comment and trailing blanks.
int line_end_column(const std::string& line);
// `bytes` in double quotes, so that line_tokens() reads them back: the quote, the backslash
// and every byte outside printable ASCII escaped.
std::string quote_for_line(const std::string& bytes);

}  // namespace ev40

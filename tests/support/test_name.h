// Names of parameterised cases made from their text: GoogleTest takes only letters, digits
// and underscores, and a readable name beats the case's index in a test listing.
#pragma once

#include <string>
#include <string_view>

namespace ev40::testing {

// Letters and digits kept, a minus sign spelt out, each run of anything else one underscore
// and none at either end: "tap -1 5" becomes tap_minus1_5, "wait-console \"a\"b" wait_console_a_b.
inline std::string test_name(std::string_view text)
{
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_alnum = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool minus = text[i] == '-' && i + 1 < text.size() && is_digit(text[i + 1]) &&
                           (i == 0 || !is_alnum(text[i - 1]));
        if (!minus && !is_alnum(text[i])) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        name += minus ? std::string("minus") : std::string(1, text[i]);
        gap = false;
    }
    return name;
}

}  // namespace ev40::testing

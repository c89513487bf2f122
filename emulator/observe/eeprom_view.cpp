/*
 * Formats the EEPROM's state as one line of text and its contents as hex lines, reading both from
 * the device model's own accessors rather than over the serial bus.
 */
#include "observe/eeprom_view.h"

#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "devices/serial_eeprom.h"

namespace ev40 {

namespace {
constexpr uint32_t kPerLine = 16;
}  // namespace

std::string eeprom_summary(Board& board)
{
    const SerialEeprom& eeprom = board.devices().eeprom();
    const EepromPart& part = eeprom.part();
    char text[160];
    std::snprintf(text, sizeof text, "EEPROM %s at 0x%02x, %u bytes in pages of %u: %s, address counter 0x%03x",
                  part.part, part.address, part.size, part.page, eeprom.activity().c_str(), eeprom.address_counter());
    std::string out = text;
    // The picoseconds left are divided by those in a millisecond: 2,500,000,000 ps left show as
    // 2.500 ms.
    if (eeprom.in_write_cycle()) {
        const double left_ms = double(eeprom.write_cycle_end_ps() - board.clock().picoseconds()) /
                               double(Clock::kPicosPerSecond / 1000);
        std::snprintf(text, sizeof text, " (%.3f ms to go)", left_ms);
        out += text;
    }
    return out;
}

std::vector<std::string> eeprom_dump(Board& board, uint32_t first, uint32_t length, bool fold)
{
    const std::vector<uint8_t>& bytes = board.devices().eeprom().contents();
    // The sum is made in 64 bits, so a large `length` cannot wrap around, and is then cut to the
    // size of the contents.
    const uint32_t end = std::min<uint64_t>(uint64_t(first) + length, bytes.size());
    std::vector<std::string> lines;
    bool folded = false;
    // Starts at the multiple of 16 at or below `first`: 0x13 gives a line at 0x10 whose first
    // three columns are blank.
    for (uint32_t line = first - first % kPerLine; line < end; line += kPerLine) {
        // A whole line like the whole line before it.
        const bool repeats = fold && line >= first + kPerLine && line + kPerLine <= end &&
                             std::equal(bytes.begin() + line, bytes.begin() + line + kPerLine,
                                        bytes.begin() + line - kPerLine);
        if (repeats) {
            if (!folded) lines.push_back("*");
            folded = true;
            continue;
        }
        folded = false;
        char text[16];
        std::snprintf(text, sizeof text, "0x%03x ", line);
        std::string hex = text, ascii;
        for (uint32_t a = line; a < line + kPerLine; ++a) {
            if (a < first || a >= end) {
                // Three blanks, as wide as a printed byte, keep the text column aligned.
                hex += "   ";
                ascii += ' ';
                continue;
            }
            std::snprintf(text, sizeof text, " %02x", bytes[a]);
            hex += text;
            ascii += bytes[a] >= 0x20 && bytes[a] < 0x7f ? char(bytes[a]) : '.';
        }
        std::string line_text = hex + "  " + ascii;
        // Drops the blanks after the last column, and with them any space characters that end the
        // text.
        line_text.erase(line_text.find_last_not_of(' ') + 1);
        lines.push_back(std::move(line_text));
    }
    return lines;
}

}  // namespace ev40

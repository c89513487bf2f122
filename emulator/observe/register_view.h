// A block's registers as a debugger or the window's inspector shows them: name, address,
// live value and decoded fields, read without disturbing the devices (RegisterFile::peek).
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

class Board;

struct RegisterRow {
    const chip_registers::Register* reg;
    uint32_t address;
    bool readable;  // false: write-only, a read that changes state, or no model behind it
    uint32_t value;
    // Every field of two bits and more and the single bits that are set; for a row that is
    // not readable, why.
    std::string fields;
};

std::vector<RegisterRow> read_registers(Board& board, const chip_registers::Block& block);
// The rows as aligned lines, one per register: "ZDCON0    0x01e80000  0x00000000  INT=0 ...".
std::string format_registers(const std::vector<RegisterRow>& rows);

}  // namespace ev40

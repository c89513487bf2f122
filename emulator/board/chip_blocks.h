// The chip description's blocks as people name them: on the command line and in the debugger
// in lower case ("lcd", "zdma0", "uart1"; the timers and the interrupt controller also as
// "timers" and "int"), registers found by address, and fields decoded from values.
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ev40::chip_blocks {

// The block a user's name gives, nullptr for none.
const chip_registers::Block* find(std::string_view name);
// The name a user gives the block: "lcd", "timers".
std::string user_name(const chip_registers::Block& block);
// Every block's user name, comma-separated: what a message about a wrong name lists.
std::string user_names();

struct Located {
    const chip_registers::Block* block = nullptr;
    const chip_registers::Register* reg = nullptr;
};
// The register at a byte address (its word's), {} outside every register.
Located locate(uint32_t address);

// The fields that hold any of `bits`, with their values in `value`: "CLKVAL=28 DISMODE=1".
// Narrow fields in decimal, fields of 16 bits and more (addresses, counts) in hex.
std::string fields(const chip_registers::Register& reg, uint32_t value, uint32_t bits);

}  // namespace ev40::chip_blocks

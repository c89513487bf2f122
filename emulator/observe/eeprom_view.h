// The board's serial EEPROM as a debugger or the window's inspector shows it: what the part is
// doing, and its contents as a hex dump of 16 bytes a line, read without disturbing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

class Board;

// "EEPROM 24C08 at 0xa0, 1024 bytes in pages of 16: idle, address counter 0x012"; in its write
// cycle, how long it has still to go.
std::string eeprom_summary(Board& board);

// Lines of `length` bytes from `first` (both within the part): "0x010  11 22 ... ff  .\"3.....",
// each line's address a multiple of 16. With `fold`, lines like the one before are one "*".
std::vector<std::string> eeprom_dump(Board& board, uint32_t first, uint32_t length, bool fold);

}  // namespace ev40

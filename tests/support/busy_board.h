// A board with something under way in the parts a state keeps, whose state a test changes
// field by field: the photo frame one second in (the PLL set, the timers counting), the
// 7-segment display's decimal point lit, and ZDMA0 copying words up inside SDRAM, programmed
// as the firmware programs a channel.
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "devices/segs_display.h"
#include "devices/zdma.h"

namespace ev40::testing {

// The copy: 64 KiB of words from the middle of SDRAM to 16 bytes past it.
constexpr uint32_t kCopySource = 0x0c400000;
constexpr uint32_t kCopyDestination = kCopySource + 16;
constexpr uint32_t kCopyBytes = 0x10000;

inline void start_copy(Board& board)
{
    using namespace chip::ZDMA;
    ZdmaChannel& channel = board.devices().zdma().channel(0);
    channel.write(ZDISRC.offset, ZDISRC_DST.put(ZDISRC_DST_WORD) | ZDISRC_DAL.put(ZDISRC_DAL_INCREMENT) | kCopySource, 4);
    channel.write(ZDIDES.offset, ZDIDES_DAL.put(ZDIDES_DAL_INCREMENT) | kCopyDestination, 4);
    const uint32_t modes = ZDICNT_QTY.put(ZDICNT_QTY_WHOLE_SERVICE) | ZDICNT_TMD.put(ZDICNT_TMD_UNIT) | kCopyBytes;
    channel.write(ZDICNT.offset, modes, 4);
    channel.write(ZDICNT.offset, ZDICNT_EN.set(modes, 1), 4);
    channel.write(ZDCON.offset, ZDCON_CMD.put(ZDCON_CMD_START), 4);
}

inline std::unique_ptr<Board> busy_board(const std::string& image)
{
    auto board = std::make_unique<Board>(image, BoardOptions{.fast_forward = true});
    board->run_until_picoseconds(Clock::kPicosPerSecond);
    board->devices().segs().write(0, SegsDisplay::kBlank & ~SegsDisplay::kDecimalPoint, 1);
    start_copy(*board);
    return board;
}

}  // namespace ev40::testing

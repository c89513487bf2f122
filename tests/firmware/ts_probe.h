// Access to the touch-screen module's private calibration and its position mapping, for
// tests that set a calibration directly instead of touching the corners.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"

namespace ev40::ts {

constexpr uint32_t kResultX = 0x0c400100;  // scratch words for the calls' out-parameters
constexpr uint32_t kResultY = 0x0c400104;
constexpr uint32_t kResultMs = 0x0c400108;

// The module's file-scope statics carry the compiler's internal-linkage names.
inline uint32_t private_symbol(const Board& board, const std::string& name)
{
    return board.symbol("_ZL" + std::to_string(name.size()) + name);
}

struct Calibration {
    uint16_t xmin, xmax, ymin, ymax;
};

inline void set_calibration(Board& board, Calibration c)
{
    board.write16(private_symbol(board, "Vxmin"), c.xmin);
    board.write16(private_symbol(board, "Vxmax"), c.xmax);
    board.write16(private_symbol(board, "Vymin"), c.ymin);
    board.write16(private_symbol(board, "Vymax"), c.ymax);
}

inline Calibration calibration(const Board& board)
{
    return {board.read16(private_symbol(board, "Vxmin")), board.read16(private_symbol(board, "Vxmax")),
            board.read16(private_symbol(board, "Vymin")), board.read16(private_symbol(board, "Vymax"))};
}

inline std::pair<uint16_t, uint16_t> sample2coord(Board& board, uint16_t vx, uint16_t vy)
{
    board.call("ts_sample2coord", vx, vy, kResultX, kResultY);
    return {board.read16(kResultX), board.read16(kResultY)};
}

}  // namespace ev40::ts

// The register inspector of the window and the page: the registers of one block of the chip
// at a time, with their live values and decoded fields, read without disturbing the devices,
// and which of them changed since the last look (once a frame). Below IIC's registers, the
// serial EEPROM on its bus: what it does and its contents.
#pragma once

#include <chip_registers.h>

#include <string>
#include <vector>

#include "front/run/status_text.h"
#include "observe/register_view.h"

namespace ev40 {

class Board;

class RegisterInspector {
public:
    // Starts on the LCD controller; Tab goes on to ZDMA0, ZDMA1, the interrupt controller, the
    // timers, the ports, the UARTs, the ADC, and the other blocks the board models.
    explicit RegisterInspector(Board& board);

    void next_block();
    // Goes to the block of that name (chip_blocks::user_name); false if the board has none.
    bool show(const std::string& name);
    // Every block's name, in the order Tab goes through them.
    std::vector<std::string> block_names() const;
    const chip_registers::Block& block() const { return *blocks_[current_]; }
    // Reads the block's registers again; a register changed when its value differs from the
    // last refresh of the same block.
    void refresh();

    struct Line {
        std::string text;
        bool changed = false;
    };
    // A title, then per register its name and value and its fields below, wrapped to `width`.
    std::vector<Line> lines(int width, const TextMeasure& measure) const;
    // Names of the registers that changed at the last refresh.
    std::vector<std::string> changed() const;
    // The registers as the last refresh read them.
    const std::vector<RegisterRow>& rows() const { return rows_; }

private:
    void refresh_eeprom();

    Board& board_;
    std::vector<const chip_registers::Block*> blocks_;
    size_t current_ = 0;
    std::vector<RegisterRow> rows_;
    std::vector<bool> changed_;
    std::vector<Line> eeprom_;  // with IIC's registers
};

}  // namespace ev40

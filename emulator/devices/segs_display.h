// The S3CEV40's one-digit 7-segment display: an 8-bit write-only latch in bank 1 at
// 0x02140000, active low (bit 7 a, 6 b, 5 c, 4 dp, 3 d, 2 e, 1 g, 0 f).
//
// The latch only answers while PB6 carries nGCS1, the select of bank 1; before that a write
// is reported and ignored. A read is reported (the latch drives no data back) and gives 0xff.
// Any address of the window reaches the latch (it is not fully decoded); a wider write
// latches its low byte. The display starts blank (latch 0xff).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <chip_addresses.h>

#include "devices/device.h"

namespace ev40 {

class Ports;

struct SegsChange {
    uint64_t cycle;
    uint64_t picoseconds;
    uint8_t pattern;
};

class SegsDisplay : public Device {
public:
    static constexpr uint8_t kBlank = 0xff;  // every segment dark
    static constexpr uint8_t kDecimalPoint = board_addresses::SEGS_DP;
    static constexpr const char* kPart = "SEGS";  // its name in the board's signal events

    SegsDisplay(DeviceContext context, const Ports& ports);

    const char* name() const override { return "7-segment latch"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    uint8_t latch() const { return pattern_; }
    // "0"-"9", "A", "b", "C", "d", "E", "F", "blank" or "not a digit" (the decimal point aside).
    std::string shows() const { return decode(pattern_); }
    bool decimal_point_lit() const { return !(pattern_ & kDecimalPoint); }
    const std::vector<SegsChange>& history() const { return history_; }

    static std::string decode(uint8_t pattern);

private:
    DeviceContext context_;
    const Ports& ports_;
    uint8_t pattern_ = kBlank;
    std::vector<SegsChange> history_;
};

}  // namespace ev40

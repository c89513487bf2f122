// The S3C44B0X's LCD controller driving the S3CEV40's 320 x 240 STN panel in 16 grey levels.
//
// Modelled: LCDCON1 ENVID (bit 0) starts and stops the refresh, INVVD (bit 1) inverts the
// grey levels, CLKVAL (bits 21..12), WLH (11..10) and WDLY (9..8) set the timing;
// LCDCON2 LINEVAL (9..0), HOZVAL (20..10), LINEBLANK (31..21); LCDSADDR1 MODESEL (28..27),
// LCDBANK (26..21, address bits 27..22), LCDBASEU (20..0, half-word offset of the frame start
// in the bank); LCDSADDR2 BSWP (29), LCDBASEL (20..0, half-word offset of the first half-word
// after the frame); LCDSADDR3 OFFSIZE (19..9) and PAGEWIDTH (8..0), in half-words.
// LINECNT (LCDCON1 bits 31..22, the line being scanned) is not modelled: nothing reads it,
// and those bits read 0.
// Kept as written (inside the registers' fields), with no effect: MVAL, MMODE, the INV signal
// bits, LCDCON3, the look-up tables, DITHMODE and the dithering patterns (the panel shows the
// ideal grey level rather than the frame-rate-controlled pattern the dithering makes of it).
//
// Refresh: VCLK = MCLK / (2 x CLKVAL) and a 4-bit single-scan line shifts HOZVAL + 1 VCLKs
// (four pixels each), then WLH + WDLY MCLK cycles of line pulse and 8 x LINEBLANK of blank:
//   line  = (HOZVAL + 1) x 2 x CLKVAL + WLH + WDLY + 8 x LINEBLANK   MCLK cycles
//   frame = line x (LINEVAL + 1)
// With the firmware's values (CLKVAL 28, HOZVAL 79, LINEVAL 239, 4-clock WLH and WDLY) a frame
// takes 1 077 120 cycles: 16.83 ms, 59.42 Hz at 64 MHz.
// Fetch: each refresh reads the frame as the controller sees SDRAM at that moment, line by
// line from LCDBASEU in the bank, 160 bytes per panel line, lines (PAGEWIDTH + OFFSIZE)
// half-words apart. Each byte gives two pixels, high nibble first. With BSWP set the bytes
// reach the panel in ascending address order; with BSWP clear the controller takes each
// aligned word big-endian, so the four bytes of a word show in reverse order. Bytes at or
// past LCDBASEL are not fetched and show white. ENVID off gives a dark panel (every pixel 15).
// Supported: MODESEL 16 grey levels on DISMODE 4-bit single scan; any other mode, and a
// geometry that differs from the panel's, is reported (another mode shows a dark panel).
// Cheap by design: nothing is fetched unless refreshes are asked for (then at every refresh,
// at its virtual time, handed to the board's events as a frame event, and the panel going
// dark at once as one too) or someone asks for frame() (then the panel as it would be
// refreshed now). Before each fetch the bus masters that write SDRAM are told to catch up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

struct LcdFrame {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr uint8_t kDark = 15;

    std::array<uint8_t, kWidth * kHeight> pixels{};  // grey levels 0 (white) to 15 (black), rows from the top
    uint64_t cycle = 0;                              // virtual time of the fetch
    uint64_t picoseconds = 0;
    uint64_t number = 0;  // refreshes since ENVID was set
    bool lit = false;     // false: the panel is dark (ENVID off or an unsupported mode)

    uint8_t at(int x, int y) const { return pixels[size_t(y * kWidth + x)]; }
};

class LcdController : public Device {
public:
    explicit LcdController(DeviceContext context);

    const char* name() const override { return "LCD controller"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    // Nothing changes by itself.
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override
    {
        return registers_.predict_held(offset, size, cycle, UINT64_MAX);
    }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // What the panel shows now.
    const LcdFrame& frame();
    // Refreshes the panel at its frame rate while on, each refresh (and the panel going dark)
    // a frame event: a front end that shows the panel asks for them.
    void set_refreshing(bool on);
    // Bus masters to bring up to date before the controller reads memory (the DMA channels).
    void set_before_fetch(std::function<void()> hook) { before_fetch_ = std::move(hook); }

    bool enabled() const;
    uint64_t line_cycles() const;
    uint64_t frame_cycles() const;
    // A cycle a refresh began at: while enabled, frames start every frame_cycles() from here
    // (the frame pulse, VFRAME, is high for the first line of each).
    uint64_t frame_origin() const { return origin_; }

private:
    void store(RegisterFile::Name reg, uint32_t value);
    bool supported_mode() const;
    uint32_t bank_base() const;
    // Where the frame starts in its bank, where it ends, and from one line to the next, in bytes.
    uint32_t start_byte() const;
    uint32_t end_byte() const;
    uint32_t stride_bytes() const;
    void check_configuration();
    void enable_changed(bool was_enabled);
    void timing_changed();
    void advance_boundaries();
    void schedule_refresh();
    void refresh();
    void fetch(LcdFrame& frame);
    void fill_dark(LcdFrame& frame);
    // frame_ to the board's events; `refresh`: fetched at a refresh, not the panel gone dark.
    void show(bool refresh);
    uint8_t fetch_byte(uint32_t byte_offset, uint32_t end_offset, bool& outside);

    DeviceContext context_;
    RegisterFile registers_;
    Event refresh_event_;
    bool refreshing_ = false;
    std::function<void()> before_fetch_;

    uint64_t origin_ = 0;               // cycle of the last refresh boundary
    uint64_t number_ = 0;               // its number
    uint64_t reported_config_ = ~0ull;  // the configuration last reported as unsupported
    LcdFrame frame_;
};

}  // namespace ev40

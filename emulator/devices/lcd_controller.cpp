#include "devices/lcd_controller.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
using namespace chip::LCD;

// LCDBANK gives the address bits above LCDBASEU's half-words: the frame's 4 MB bank.
constexpr unsigned kBankShift = 1 + LCDSADDR1_LCDBASEU.width;
constexpr uint32_t kBankBytes = uint32_t(1) << kBankShift;

constexpr int kBytesPerLine = LcdFrame::kWidth / 2;
constexpr uint32_t kPanelHozval = LcdFrame::kWidth / 4 - 1;
constexpr uint32_t kPanelLineval = LcdFrame::kHeight - 1;
constexpr uint32_t kPanelPagewidth = LcdFrame::kWidth / 4;  // half-words of 4-bit pixels
constexpr uint32_t kMinClkval = 2;
constexpr int kEventPriority = 20;  // after the DMA channels' ends at the same cycle
// A frame of the largest panel the fields describe at the slowest clock.
constexpr uint64_t kLongestFrame =
    ((uint64_t(LCDCON2_HOZVAL.max()) + 1) * 2 * LCDCON1_CLKVAL.max() + 4 * (LCDCON1_WLH.max() + 1) +
     4 * (LCDCON1_WDLY.max() + 1) + 8 * LCDCON2_LINEBLANK.max()) *
    (LCDCON2_LINEVAL.max() + 1);

// A panel line's pixels from its bytes in the order the panel gets them, high nibble first.
// The pointers never alias, which lets the compiler do many bytes at once.
void unpack_line(const uint8_t* __restrict bytes, uint8_t* __restrict pixels, uint8_t invert)
{
    for (int p = 0; p < kBytesPerLine; ++p) {
        // A byte 0x2c gives pixels 2 and 12. With invert 0xf the XOR turns a level g into 15 - g,
        // so the same byte gives 13 and 3.
        pixels[2 * p] = uint8_t((bytes[p] >> 4) ^ invert);
        pixels[2 * p + 1] = uint8_t((bytes[p] & 0xf) ^ invert);
    }
}
}  // namespace

LcdController::LcdController(DeviceContext context)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::LCD),
      refresh_event_("LCD refresh", kEventPriority, [this](uint64_t) { refresh(); })
{
    // The timing and the frame's place take effect at once; the other registers are stored.
    for (const RegisterFile::Name reg : {LCDCON1, LCDCON2, LCDSADDR1, LCDSADDR2, LCDSADDR3})
        registers_.on_write(reg, [this, reg](uint32_t value) { store(reg, value); });
    fill_dark(frame_);
}

void LcdController::reset()
{
    context_.scheduler.cancel(refresh_event_);
    registers_.reset();
    origin_ = number_ = 0;
    reported_config_ = ~0ull;
    fill_dark(frame_);
    if (refreshing_) show(false);
}

bool LcdController::enabled() const { return registers_.test(LCDCON1_ENVID); }

// WLH and WDLY count in steps of 4 clocks from 4 (CLOCKS4 to CLOCKS16).
uint64_t LcdController::line_cycles() const
{
    const uint32_t clkval = std::max(kMinClkval, registers_.value(LCDCON1_CLKVAL));
    const uint32_t wdly = 4 * (registers_.value(LCDCON1_WDLY) + 1), wlh = 4 * (registers_.value(LCDCON1_WLH) + 1);
    return uint64_t(registers_.value(LCDCON2_HOZVAL) + 1) * 2 * clkval + wlh + wdly +
           8 * registers_.value(LCDCON2_LINEBLANK);
}

uint64_t LcdController::frame_cycles() const { return line_cycles() * (registers_.value(LCDCON2_LINEVAL) + 1); }

void LcdController::store(RegisterFile::Name reg, uint32_t value)
{
    const bool was_enabled = enabled();
    const bool timing = reg.index == LCDCON1.index || reg.index == LCDCON2.index;
    if (timing && was_enabled) advance_boundaries();
    registers_.store(reg, value);
    if (enabled() != was_enabled) {
        enable_changed(was_enabled);
    } else if (timing && enabled()) {
        timing_changed();
    }
    if (enabled()) check_configuration();
    context_.bus.events().signals(chip_registers::LCD.name);
}

bool LcdController::supported_mode() const
{
    return registers_.value(LCDSADDR1_MODESEL) == LCDSADDR1_MODESEL_GREY16 &&
           registers_.value(LCDCON1_DISMODE) == LCDCON1_DISMODE_SINGLE4;
}

uint32_t LcdController::bank_base() const { return registers_.value(LCDSADDR1_LCDBANK) << kBankShift; }

// Half-word offsets and counts of the frame's place, in bytes.
uint32_t LcdController::start_byte() const { return 2 * registers_.value(LCDSADDR1_LCDBASEU); }
uint32_t LcdController::end_byte() const { return 2 * registers_.value(LCDSADDR2_LCDBASEL); }
uint32_t LcdController::stride_bytes() const
{
    return 2 * (registers_.value(LCDSADDR3_PAGEWIDTH) + registers_.value(LCDSADDR3_OFFSIZE));
}

void LcdController::check_configuration()
{
    const uint32_t con1 = registers_.value(LCDCON1), con2 = registers_.value(LCDCON2);
    const uint32_t s1 = registers_.value(LCDSADDR1), s2 = registers_.value(LCDSADDR2), s3 = registers_.value(LCDSADDR3);
    // LINECNT is the controller's, not the configuration.
    const uint64_t signature = uint64_t(LCDCON1_LINECNT.set(con1, 0)) ^ uint64_t(con2) << 7 ^ uint64_t(s1) << 19 ^
                               uint64_t(s2) << 31 ^ uint64_t(s3) << 43;
    if (signature == reported_config_) return;
    std::string trouble;
    if (!supported_mode()) trouble += " mode (MODESEL, DISMODE) other than 16 grey levels on a 4-bit single-scan panel;";
    if (registers_.value(LCDCON2_HOZVAL) != kPanelHozval || registers_.value(LCDCON2_LINEVAL) != kPanelLineval)
        trouble += " HOZVAL/LINEVAL not those of the 320 x 240 panel;";
    if (registers_.value(LCDSADDR3_PAGEWIDTH) != kPanelPagewidth) trouble += " PAGEWIDTH not 80 half-words;";
    if (registers_.value(LCDCON1_CLKVAL) < kMinClkval) trouble += " CLKVAL below 2;";
    const uint64_t frame_end = uint64_t(start_byte()) + uint64_t(stride_bytes()) * LcdFrame::kHeight;
    if (end_byte() != frame_end) trouble += " LCDBASEL is not the end of the frame;";
    if (trouble.empty()) return;
    reported_config_ = signature;
    context_.diagnostics.warn("LCD controller:" + trouble.substr(0, trouble.size() - 1));
}

void LcdController::enable_changed(bool was_enabled)
{
    context_.scheduler.cancel(refresh_event_);
    if (was_enabled) {  // the panel goes dark at once
        fill_dark(frame_);
        frame_.cycle = context_.clock.cycles();
        frame_.picoseconds = context_.clock.picoseconds();
        if (refreshing_) show(false);
        return;
    }
    origin_ = context_.clock.cycles();
    number_ = 0;
    if (refreshing_) refresh();
}

void LcdController::timing_changed()
{
    if (refreshing_) schedule_refresh();
}

// Leaves origin_ at most one period behind the clock. With a period of 1000 and the clock 2500
// past origin_, origin_ moves by 2000 and number_ by 2, and the 500 cycles left over still belong
// to the current frame.
void LcdController::advance_boundaries()
{
    const uint64_t period = frame_cycles();
    const uint64_t frames = (context_.clock.cycles() - origin_) / period;
    origin_ += frames * period;
    number_ += frames;
}

void LcdController::schedule_refresh()
{
    // A shortened period can put the next boundary in the past: 500 cycles into a frame cut from
    // 1000 to 300, the refresh is due at once.
    context_.scheduler.schedule_at(refresh_event_, std::max(origin_ + frame_cycles(), context_.clock.cycles()));
}

void LcdController::refresh()
{
    advance_boundaries();
    fetch(frame_);
    show(true);
    if (refreshing_) schedule_refresh();
}

void LcdController::show(bool refresh)
{
    context_.bus.events().lcd_frame({frame_.number, frame_.pixels.data(), LcdFrame::kWidth,
                                     LcdFrame::kHeight, frame_.lit, refresh});
}

void LcdController::set_refreshing(bool on)
{
    refreshing_ = on;
    context_.scheduler.cancel(refresh_event_);
    if (refreshing_ && enabled()) {
        advance_boundaries();
        schedule_refresh();
    }
}

const LcdFrame& LcdController::frame()
{
    if (!enabled()) return frame_;
    advance_boundaries();
    // While refreshing the last refresh is what the panel shows; otherwise fetch it now.
    if (!(refreshing_ && frame_.lit && frame_.number == number_ && frame_.cycle == origin_)) fetch(frame_);
    return frame_;
}

void LcdController::fill_dark(LcdFrame& frame)
{
    frame.pixels.fill(LcdFrame::kDark);
    frame.lit = false;
}

uint8_t LcdController::fetch_byte(uint32_t byte_offset, uint32_t end_offset, bool& outside)
{
    if (byte_offset >= end_offset) return 0;  // past the frame: not fetched, white
    // The offset wraps inside the 4 MB bank: 0x400010 reads the bank's byte 0x10.
    const uint32_t address = bank_base() | (byte_offset % kBankBytes);
    uint8_t value = 0;
    if (!context_.bus.peek(address, &value, 1)) outside = true;
    return value;
}

void LcdController::fetch(LcdFrame& frame)
{
    frame.cycle = context_.clock.cycles();
    frame.picoseconds = context_.clock.picoseconds();
    frame.number = number_;
    if (!supported_mode()) {
        fill_dark(frame);
        return;
    }
    if (before_fetch_) before_fetch_();
    const uint32_t stride = stride_bytes(), start = start_byte(), end = end_byte();
    const bool swap = registers_.test(LCDSADDR2_BSWP);
    const uint8_t invert = registers_.test(LCDCON1_INVVD) ? 0xf : 0;  // all four bits of a grey level
    bool outside = false;
    // The usual case, a whole frame inside one bank of SDRAM, is read straight from it.
    const uint32_t bank = bank_base();
    // One past the highest byte read: the byte swap reaches at most the rest of its word.
    const uint64_t last = ((uint64_t(start) + uint64_t(LcdFrame::kHeight - 1) * stride + kBytesPerLine - 1) | 3) + 1;
    const bool direct = last <= end && last <= kBankBytes && context_.bus.in_ram(bank, kBankBytes);
    const uint8_t* bank_bytes = direct ? std::as_const(context_.bus).ram() + (bank - context_.bus.memory_map().ram.base) : nullptr;
    std::array<uint8_t, kBytesPerLine> gathered;
    for (int y = 0; y < LcdFrame::kHeight; ++y) {
        const uint32_t line = start + uint32_t(y) * stride;
        const uint8_t* bytes = gathered.data();
        if (direct && swap) {
            bytes = bank_bytes + line;  // ascending order, as SDRAM holds them
        } else {
            for (uint32_t p = 0; p < kBytesPerLine; ++p) {
                const uint32_t offset = swap ? line + p : (line + p) ^ 3;
                gathered[p] = direct ? bank_bytes[offset] : fetch_byte(offset, end, outside);
            }
        }
        unpack_line(bytes, &frame.pixels[size_t(y * LcdFrame::kWidth)], invert);
    }
    frame.lit = true;
    if (outside)
        context_.diagnostics.warn("LCD controller: the frame at " + hex32(bank | start) +
                                  " reaches outside memory; those bytes show white");
}

// load() reads the fields in this same order. The listener and the fetch hook are not part of the
// state.
void LcdController::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(refresh_event_);
    out.u64(origin_);
    out.u64(number_);
    out.u64(reported_config_);
    out.bytes(frame_.pixels.data(), frame_.pixels.size());
    out.u64(frame_.cycle);
    out.u64(frame_.picoseconds);
    out.u64(frame_.number);
    out.boolean(frame_.lit);
    out.end();
}

// The last refresh comes back as it was fetched; the frame events go on with the next one.
void LcdController::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    const uint64_t now = context_.clock.cycles();
    in.event(refresh_event_, context_.scheduler, kLongestFrame);
    origin_ = in.not_after(in.u64(), now, "frame origin");
    number_ = in.u64();
    reported_config_ = in.u64();
    in.bytes(frame_.pixels.data(), frame_.pixels.size());
    for (size_t i = 0; i < frame_.pixels.size(); ++i)
        if (frame_.pixels[i] > LcdFrame::kDark)
            in.fail("pixel " + std::to_string(i) + " of the last frame holds grey level " +
                    std::to_string(frame_.pixels[i]) + " (at most " + std::to_string(LcdFrame::kDark) + ")");
    frame_.cycle = in.not_after(in.u64(), now, "last frame's cycle");
    frame_.picoseconds = in.at_most(in.u64(), context_.clock.picoseconds(), "last frame's time in ps");
    frame_.number = in.u64();
    frame_.lit = in.boolean();
    in.end();
}

}  // namespace ev40

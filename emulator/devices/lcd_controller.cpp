/*
 * Computes the panel's picture from the register values and memory only when it is wanted.
 * Register writes pass through store(), which settles the elapsed frames under the old timing
 * before the new value lands, then starts, stops or reschedules the refresh event. origin_ and
 * number_ describe the last frame boundary, and advance_boundaries() moves them up to the clock by
 * division, so no event is needed while nobody listens. With a listener, refresh() fetches a
 * frame, hands it over and schedules the next one; without one, frame() fetches on demand. Both
 * fill the shared frame_ through fetch().
 */
#include "devices/lcd_controller.h"

#include <algorithm>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t LCDCON1 = 0x00;
constexpr uint32_t LCDCON2 = 0x04;
constexpr uint32_t LCDSADDR1 = 0x08;
constexpr uint32_t LCDSADDR2 = 0x0c;
constexpr uint32_t LCDSADDR3 = 0x10;

// LCDCON1
constexpr uint32_t kEnvid = 1u << 0;
constexpr uint32_t kInvvd = 1u << 1;
constexpr uint32_t kDismodeSingleScan4 = 1;
// LCDSADDR1, LCDSADDR2
constexpr uint32_t kModeGrey16 = 2;
constexpr uint32_t kBswp = 1u << 29;
constexpr uint32_t kBankBytes = 1u << 22;

constexpr int kBytesPerLine = LcdFrame::kWidth / 2;
// HOZVAL counts four-pixel shifts less one: 320 / 4 - 1 = 79.
constexpr uint32_t kPanelHozval = LcdFrame::kWidth / 4 - 1;
constexpr uint32_t kPanelLineval = LcdFrame::kHeight - 1;
constexpr uint32_t kPanelPagewidth = LcdFrame::kWidth / 4;  // half-words of 4-bit pixels
constexpr uint32_t kMinClkval = 2;
constexpr int kEventPriority = 20;  // after the DMA channels' ends at the same cycle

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
    for (const char* name : {"LCDCON1", "LCDCON2", "LCDSADDR1", "LCDSADDR2", "LCDSADDR3"}) {
        const uint32_t offset = registers_.offset_of(name);
        registers_.on_write(name, [this, offset](uint32_t value) { store(offset, value); });
    }
    fill_dark(frame_);
}

void LcdController::reset()
{
    // A refresh scheduled under the old timing must not fire after the reset.
    context_.scheduler.cancel(refresh_event_);
    registers_.reset();
    origin_ = number_ = 0;
    // Forgets what was reported, so the same unsupported set-up is reported again after a reset.
    reported_config_ = ~0ull;
    fill_dark(frame_);
    if (listener_) listener_(frame_);
}

bool LcdController::enabled() const { return reg(LCDCON1) & kEnvid; }

// With CLKVAL 28, HOZVAL 79 and the other fields 0, a line is 80 * 2 * 28 + 4 + 4 = 4488 cycles.
// CLKVAL 0 or 1 counts as 2, so a line takes at least 12 cycles and advance_boundaries() never
// divides by zero.
uint64_t LcdController::line_cycles() const
{
    const uint32_t con1 = reg(LCDCON1), con2 = reg(LCDCON2);
    const uint32_t clkval = std::max(kMinClkval, field(con1, 12, 10));
    const uint32_t wdly = 4 * (field(con1, 8, 2) + 1), wlh = 4 * (field(con1, 10, 2) + 1);
    return uint64_t(field(con2, 10, 11) + 1) * 2 * clkval + wlh + wdly + 8 * field(con2, 21, 11);
}

uint64_t LcdController::frame_cycles() const { return line_cycles() * (field(reg(LCDCON2), 0, 10) + 1); }

void LcdController::store(uint32_t offset, uint32_t value)
{
    const bool was_enabled = enabled();
    const bool timing = offset == LCDCON1 || offset == LCDCON2;
    // Has to come before the store: the frames that have passed must be counted with the period
    // they ran at, and frame_cycles() reads the registers.
    if (timing && was_enabled) advance_boundaries();
    registers_.store(offset, value);
    // A write that changes ENVID and the timing together takes only this branch; switching on sets
    // a fresh origin, so there is no old phase to keep.
    if (enabled() != was_enabled) {
        enable_changed(was_enabled);
    } else if (timing && enabled()) {
        timing_changed();
    }
    // Nothing is checked while ENVID is off, so the registers can be set up in any order. Setting
    // ENVID is itself an LCDCON1 write and checks the whole set.
    if (enabled() && (timing || offset == LCDSADDR1 || offset == LCDSADDR2 || offset == LCDSADDR3))
        check_configuration();
}

bool LcdController::supported_mode() const
{
    return field(reg(LCDSADDR1), 27, 2) == kModeGrey16 && field(reg(LCDCON1), 5, 2) == kDismodeSingleScan4;
}

// LCDBANK: address bits 27-22 of the 4 MB bank the frame lies in.
uint32_t LcdController::bank_base() const { return field(reg(LCDSADDR1), 21, 6) << 22; }

void LcdController::check_configuration()
{
    const uint32_t con1 = reg(LCDCON1), con2 = reg(LCDCON2), s1 = reg(LCDSADDR1),
                   s2 = reg(LCDSADDR2), s3 = reg(LCDSADDR3);
    // Folds the five registers into one value that identifies the configuration; the mask leaves
    // out LCDCON1 bits 31 to 22.
    const uint64_t signature = uint64_t(con1 & 0x3fffff) ^ uint64_t(con2) << 7 ^ uint64_t(s1) << 19 ^
                               uint64_t(s2) << 31 ^ uint64_t(s3) << 43;
    if (signature == reported_config_) return;
    std::string trouble;
    if (!supported_mode()) trouble += " mode (MODESEL, DISMODE) other than 16 grey levels on a 4-bit single-scan panel;";
    if (field(con2, 10, 11) != kPanelHozval || field(con2, 0, 10) != kPanelLineval)
        trouble += " HOZVAL/LINEVAL not those of the 320 x 240 panel;";
    if (field(s3, 0, 9) != kPanelPagewidth) trouble += " PAGEWIDTH not 80 half-words;";
    if (field(con1, 12, 10) < kMinClkval) trouble += " CLKVAL below 2;";
    const uint64_t stride = 2 * uint64_t(field(s3, 0, 9) + field(s3, 9, 11));
    // Register values are in half-words, the sums here in bytes. PAGEWIDTH 80 and OFFSIZE 0 give a
    // stride of 160 and a frame of 38400 bytes, so LCDBASEL must be LCDBASEU + 19200.
    const uint64_t frame_end = 2 * uint64_t(field(s1, 0, 21)) + stride * LcdFrame::kHeight;
    if (2 * uint64_t(field(s2, 0, 21)) != frame_end) trouble += " LCDBASEL is not the end of the frame;";
    // Returns without touching reported_config_, so going from a reported set-up to a good one and
    // back does not repeat the warning.
    if (trouble.empty()) return;
    reported_config_ = signature;
    // Each complaint ends in a semicolon; the last one is cut off.
    context_.diagnostics.warn("LCD controller:" + trouble.substr(0, trouble.size() - 1));
}

void LcdController::enable_changed(bool was_enabled)
{
    context_.scheduler.cancel(refresh_event_);
    if (was_enabled) {  // the panel goes dark at once
        fill_dark(frame_);
        frame_.cycle = context_.clock.cycles();
        frame_.picoseconds = context_.clock.picoseconds();
        if (listener_) listener_(frame_);
        return;
    }
    // The frame count starts at the moment ENVID is set. Both fields must be set before refresh(),
    // which advances from them; an older origin would count frames from the time the panel was
    // off.
    origin_ = context_.clock.cycles();
    number_ = 0;
    if (listener_) refresh();
}

// The boundaries were already settled by store() before the new timing was written, so only the
// event has to move.
void LcdController::timing_changed()
{
    if (listener_) schedule_refresh();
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
    context_.bus.events().lcd_frame(number_);
    if (listener_) {
        listener_(frame_);
        schedule_refresh();
    }
}

// A new listener gets its first frame at the next boundary, not immediately. The boundaries are
// advanced first because no event has kept origin_ current while nobody listened.
void LcdController::set_frame_listener(std::function<void(const LcdFrame&)> listener)
{
    listener_ = std::move(listener);
    context_.scheduler.cancel(refresh_event_);
    if (listener_ && enabled()) {
        advance_boundaries();
        schedule_refresh();
    }
}

// Reuses frame_ only if it was fetched exactly on the current boundary; a frame fetched between
// boundaries is read again, since memory may have changed. While ENVID is off, frame_ is returned
// as it stands.
const LcdFrame& LcdController::frame()
{
    if (!enabled()) return frame_;
    advance_boundaries();
    // With a listener the last refresh is what the panel shows; otherwise fetch it now.
    if (!(listener_ && frame_.lit && frame_.number == number_ && frame_.cycle == origin_)) fetch(frame_);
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
    const uint32_t s3 = reg(LCDSADDR3);
    const uint32_t stride = 2 * (field(s3, 0, 9) + field(s3, 9, 11));
    const uint32_t start = 2 * field(reg(LCDSADDR1), 0, 21);
    const uint32_t end = 2 * field(reg(LCDSADDR2), 0, 21);
    const bool swap = reg(LCDSADDR2) & kBswp;
    const uint8_t invert = reg(LCDCON1) & kInvvd ? 0xf : 0;
    bool outside = false;
    // The usual case, a whole frame inside one bank of SDRAM, is read straight from it.
    const uint32_t bank = bank_base();
    // One past the highest byte read: the byte swap reaches at most the rest of its word.
    const uint64_t last = ((uint64_t(start) + uint64_t(LcdFrame::kHeight - 1) * stride + kBytesPerLine - 1) | 3) + 1;
    // These tests stand in for what fetch_byte() does per byte: the LCDBASEL limit, the wrap in
    // the bank and the memory check. From start 0 with stride 160, last is 239 * 160 + 159 + 1 =
    // 38400, which must not exceed end. If a test fails, every byte goes the slow way.
    const bool direct = last <= end && last <= kBankBytes && context_.bus.in_ram(bank, kBankBytes);
    const uint8_t* bank_bytes = direct ? context_.bus.ram() + (bank - context_.bus.memory_map().ram.base) : nullptr;
    std::array<uint8_t, kBytesPerLine> gathered;
    for (int y = 0; y < LcdFrame::kHeight; ++y) {
        const uint32_t line = start + uint32_t(y) * stride;
        const uint8_t* bytes = gathered.data();
        if (direct && swap) {
            bytes = bank_bytes + line;  // ascending order, as SDRAM holds them
        } else {
            for (uint32_t p = 0; p < kBytesPerLine; ++p) {
                // With BSWP clear, offsets 0, 1, 2, 3 become 3, 2, 1, 0. The XOR applies to the
                // sum, so it also holds for a line starting in mid-word: from offset 2 the bytes
                // read are 1, 0, 7, 6.
                const uint32_t offset = swap ? line + p : (line + p) ^ 3;
                gathered[p] = direct ? bank_bytes[offset] : fetch_byte(offset, end, outside);
            }
        }
        unpack_line(bytes, &frame.pixels[size_t(y * LcdFrame::kWidth)], invert);
    }
    frame.lit = true;
    // The flag gathers over the whole frame, which gives one warning per fetch rather than one per
    // byte.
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

// The last refresh comes back as it was fetched; the listener sees the next one.
void LcdController::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(refresh_event_, context_.scheduler);
    origin_ = in.u64();
    number_ = in.u64();
    reported_config_ = in.u64();
    in.bytes(frame_.pixels.data(), frame_.pixels.size());
    frame_.cycle = in.u64();
    frame_.picoseconds = in.u64();
    frame_.number = in.u64();
    frame_.lit = in.boolean();
    in.end();
}

}  // namespace ev40

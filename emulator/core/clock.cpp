/*
 * Turns MCLK cycle counts into picoseconds and back while the frequency may change. The cycles
 * since the last change are priced at the present rate and added to the time accumulated before
 * it, plus the stalls, which have no cycles. Saved state carries these same fields, and load
 * checks them before the clock is used on.
 */
#include "core/clock.h"

#include <string>

#include "core/state_io.h"

namespace ev40 {

void Clock::set_mclk(uint32_t hz)
{
    if (hz == 0 || hz == mclk_hz_) return;
    // picoseconds_at already includes the stalls, so they are taken off here; otherwise each later
    // reading would count them twice.
    base_ps_ = picoseconds_at(cycles_) - stalled_ps_;
    base_cycles_ = cycles_;
    mclk_hz_ = hz;
}

uint64_t Clock::picoseconds_at(uint64_t cycle) const
{
    const uint64_t n = cycle >= base_cycles_ ? cycle - base_cycles_ : 0;
    // Split to keep the product in range for any run length; the rest of a second times 10^12
    // needs more than 64 bits.
    const uint64_t whole = n / mclk_hz_;
    const uint64_t rest = n % mclk_hz_;
    return base_ps_ + stalled_ps_ + whole * kPicosPerSecond +
           uint64_t((unsigned __int128)rest * kPicosPerSecond / mclk_hz_);
}

uint64_t Clock::cycles_for_picoseconds(uint64_t ps) const
{
    // Whole seconds are split off to keep the product small, and adding the divisor less one
    // rounds up: at 8 MHz, 125000 ps gives 1 cycle and 125001 ps gives 2.
    const uint64_t whole = ps / kPicosPerSecond;
    const uint64_t rest = ps % kPicosPerSecond;
    return whole * mclk_hz_ + uint64_t(((unsigned __int128)rest * mclk_hz_ + kPicosPerSecond - 1) / kPicosPerSecond);
}

void Clock::reset()
{
    *this = Clock{};
}

void Clock::save(StateWriter& out) const
{
    out.begin("clock");
    out.u64(cycles_);
    out.u32(mclk_hz_);
    out.u64(base_cycles_);
    out.u64(base_ps_);
    out.u64(stalled_ps_);
    out.end();
}

void Clock::load(StateReader& in)
{
    in.begin("clock");
    cycles_ = in.u64();
    mclk_hz_ = in.u32();
    base_cycles_ = in.u64();
    base_ps_ = in.u64();
    stalled_ps_ = in.u64();
    // The time computed below divides by the frequency and subtracts the base cycle, so both are
    // checked first.
    in.check(mclk_hz_ != 0, "MCLK of 0 Hz");
    in.not_after(base_cycles_, cycles_, "clock base cycle");
    // In 128 bits: the fields are not yet known to keep the time inside 64.
    const unsigned __int128 ps = (unsigned __int128)base_ps_ + stalled_ps_ +
                                 (unsigned __int128)(cycles_ - base_cycles_) * kPicosPerSecond / mclk_hz_;
    in.check(ps <= (unsigned __int128)kMaxStateSeconds * kPicosPerSecond,
             "the clock at cycle " + std::to_string(cycles_) + " is past the latest time a state may hold (" +
                 std::to_string(kMaxStateSeconds) + " s)");
    in.end();
}

}  // namespace ev40

/*
 * Turns a count of elapsed cycles into picoseconds across changes of MCLK. Only cycles since the
 * last change are converted at the present rate; earlier time sits in a base, and stalled time is
 * added on top.
 */
#include "core/clock.h"

#include "core/state_io.h"

namespace ev40 {

void Clock::set_mclk(uint32_t hz)
{
    if (hz == 0 || hz == mclk_hz_) return;
    // picoseconds_at() adds the stalled time itself, so it is taken out here or it would count
    // twice. The old rate must still be set.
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
    // A zero rate would make picoseconds_at() divide by zero.
    if (mclk_hz_ == 0 || base_cycles_ > cycles_) in.fail("MCLK of 0 Hz or a clock base after the present");
    in.end();
}

}  // namespace ev40

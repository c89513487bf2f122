/*
 * Turns pin levels and trigger settings into requests to the interrupt controller. Edges are found
 * in set_line() by comparing with the stored level, and triggered() records them; levels are
 * worked out afresh by update_levels(), which ends every change of pins or registers, including a
 * reset.
 */
#include "devices/external_interrupts.h"

#include "core/state_io.h"
#include "devices/interrupts.h"

namespace ev40 {

namespace {
constexpr unsigned kLowLevel = 0, kHighLevel = 1;

IrqSource source_of(unsigned line)
{
    return line >= 4 ? IrqSource::Eint4567 : IrqSource(unsigned(IrqSource::Eint0) - line);
}

bool is_level(unsigned trigger) { return trigger <= kHighLevel; }
bool on_falling(unsigned trigger) { return trigger == 2 || trigger == 3 || trigger >= 6; }
bool on_rising(unsigned trigger) { return trigger >= 4; }
}  // namespace

void ExternalInterrupts::reset()
{
    extint_ = 0;
    extintpnd_ = 0;
    routed_.fill(false);
    level_.fill(true);
    update_levels();
}

bool ExternalInterrupts::level_active(unsigned line) const
{
    if (!routed_[line]) return false;
    const unsigned t = trigger(line);
    return (t == kLowLevel && !level_[line]) || (t == kHighLevel && level_[line]);
}

void ExternalInterrupts::triggered(unsigned line)
{
    if (line >= 4)
        extintpnd_ |= 1u << (line - 4);
    else
        interrupts_.request(source_of(line));
}

void ExternalInterrupts::update_levels()
{
    // An edge-triggered line passes false here, which ends a held level but leaves an edge request
    // pending in the controller.
    for (unsigned line = 0; line < 4; ++line) interrupts_.set_level(source_of(line), level_active(line));
    for (unsigned line = 4; line < kLines; ++line)
        if (level_active(line)) extintpnd_ |= 1u << (line - 4);
    // Must come after the loop above, which may have set further EXTINTPND bits.
    interrupts_.set_level(IrqSource::Eint4567, extintpnd_ != 0);
}

void ExternalInterrupts::set_line(unsigned line, bool routed, bool level)
{
    if (line >= kLines) return;
    const bool was = routed_[line] && level_[line];
    // The pin must be routed before and after, so switching its function is not taken for an edge.
    const bool edge_seen = routed_[line] && routed && level != level_[line];
    routed_[line] = routed;
    level_[line] = level;
    const unsigned t = trigger(line);
    if (edge_seen && !is_level(t) && ((was && on_falling(t)) || (!was && on_rising(t)))) triggered(line);
    update_levels();
}

void ExternalInterrupts::write_extint(uint32_t value)
{
    extint_ = value;
    update_levels();
}

void ExternalInterrupts::write_extintpnd(uint32_t value)
{
    // Writing 1 to pending bits 0 and 1 clears bit 0 only; bit 1 keeps the shared source held.
    extintpnd_ &= ~value;
    update_levels();
}

void ExternalInterrupts::save(StateWriter& out) const
{
    out.begin("external interrupts");
    out.u32(extint_);
    out.u32(extintpnd_);
    for (unsigned line = 0; line < kLines; ++line) {
        out.boolean(routed_[line]);
        out.boolean(level_[line]);
    }
    out.end();
}

// No update_levels() here: the controller saves and restores its own levels and pending bits.
void ExternalInterrupts::load(StateReader& in)
{
    in.begin("external interrupts");
    extint_ = in.u32();
    extintpnd_ = in.u32();
    for (unsigned line = 0; line < kLines; ++line) {
        routed_[line] = in.boolean();
        level_[line] = in.boolean();
    }
    in.end();
}

}  // namespace ev40

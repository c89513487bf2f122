#include "devices/external_interrupts.h"

#include "core/state_io.h"
#include "devices/interrupts.h"
#include "devices/register_file.h"

namespace ev40 {

namespace {
using namespace chip::PORTS;

// Each line's trigger in EXTINT; EINT4-7's pending bits in EXTINTPND.
constexpr chip::FieldName kTriggers[ExternalInterrupts::kLines] = {
    EXTINT_EINT0, EXTINT_EINT1, EXTINT_EINT2, EXTINT_EINT3, EXTINT_EINT4, EXTINT_EINT5, EXTINT_EINT6, EXTINT_EINT7};
constexpr unsigned kOwnSources = 4;  // EINT0-3; the others share EINT4567
constexpr Interrupt kSources[kOwnSources] = {Interrupt::EINT0, Interrupt::EINT1, Interrupt::EINT2, Interrupt::EINT3};
constexpr chip::FieldName kPending[ExternalInterrupts::kLines - kOwnSources] = {
    EXTINTPND_EINT4, EXTINTPND_EINT5, EXTINTPND_EINT6, EXTINTPND_EINT7};

// The triggers the chip names by a value of their own; the edges are 01x falling, 10x rising,
// 11x both.
constexpr unsigned kLowLevel = EXTINT_EINT0_LOW_LEVEL, kHighLevel = EXTINT_EINT0_HIGH_LEVEL;

Interrupt source_of(unsigned line) { return line >= kOwnSources ? Interrupt::EINT4567 : kSources[line]; }

bool is_level(unsigned trigger) { return trigger <= kHighLevel; }
// Both codes of a 01x or 10x pair count, so 2 and 3 fall, 4 and 5 rise, and 6 and 7 match here and
// in on_rising.
bool on_falling(unsigned trigger) { return trigger == 2 || trigger == 3 || trigger >= 6; }
bool on_rising(unsigned trigger) { return trigger >= 4; }
}  // namespace

uint32_t ExternalInterrupts::extint() const { return registers_.value(EXTINT); }
uint32_t ExternalInterrupts::extintpnd() const { return registers_.value(EXTINTPND); }
unsigned ExternalInterrupts::trigger(unsigned line) const { return registers_.value(kTriggers[line]); }

void ExternalInterrupts::reset()
{
    // Unrouted lines cannot be active, so update_levels drops sources 0-3; EINT4567 follows
    // whatever EXTINTPND holds at this moment.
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

// Needs a line of 4 or more: a smaller one would wrap the unsigned index.
void ExternalInterrupts::set_pending(unsigned line)
{
    registers_.store(EXTINTPND, extintpnd() | kPending[line - kOwnSources].mask());
}

void ExternalInterrupts::triggered(unsigned line)
{
    // Latching the bit is enough here, since set_line calls update_levels next and that raises the
    // shared source.
    if (line >= kOwnSources)
        set_pending(line);
    else
        interrupts_.request(source_of(line));
}

void ExternalInterrupts::update_levels()
{
    for (unsigned line = 0; line < kOwnSources; ++line) interrupts_.set_level(source_of(line), level_active(line));
    for (unsigned line = kOwnSources; line < kLines; ++line)
        if (level_active(line)) set_pending(line);
    // Has to follow the loop above, so that bits just set by an active level count at once.
    interrupts_.set_level(Interrupt::EINT4567, extintpnd() != 0);
}

void ExternalInterrupts::set_line(unsigned line, bool routed, bool level)
{
    if (line >= kLines) return;
    const bool was = routed_[line] && level_[line];
    // A pin switched into or out of its EINT function gives no edge, even if its level differs.
    // For trigger 2, a routed line going from high to low has `was` true and fires.
    const bool edge_seen = routed_[line] && routed && level != level_[line];
    routed_[line] = routed;
    level_[line] = level;
    const unsigned t = trigger(line);
    if (edge_seen && !is_level(t) && ((was && on_falling(t)) || (!was && on_rising(t)))) triggered(line);
    update_levels();
}

void ExternalInterrupts::write_extint(uint32_t value)
{
    registers_.store(EXTINT, value);
    update_levels();
}

void ExternalInterrupts::write_extintpnd(uint32_t value)
{
    // Writing 0x3 over 0x7 leaves 0x4; update_levels then sets again the bit of a line whose level
    // is still active.
    registers_.store(EXTINTPND, extintpnd() & ~value);
    update_levels();
}

void ExternalInterrupts::save(StateWriter& out) const
{
    out.begin("external interrupts");
    for (unsigned line = 0; line < kLines; ++line) {
        out.boolean(routed_[line]);
        out.boolean(level_[line]);
    }
    out.end();
}

// Reads in the order save wrote, and leaves the interrupt controller's levels untouched.
void ExternalInterrupts::load(StateReader& in)
{
    in.begin("external interrupts");
    for (unsigned line = 0; line < kLines; ++line) {
        routed_[line] = in.boolean();
        level_[line] = in.boolean();
    }
    in.end();
}

}  // namespace ev40

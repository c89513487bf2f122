/*
 * Turns the user's presses and releases into the level of four input pins, with optional contact
 * bounce. A change goes from set_held to set_contact, which moves the pin and reports the edge;
 * bounce then queues further changes as sorted cycle numbers, and toggle_due plays them back from
 * one scheduler event per button. An even number of queued changes makes contact and held flag
 * agree again once the queue is empty. The buttons share one random sequence, so the order of
 * presses affects the timing of bounces.
 */
#include "devices/push_buttons.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/state_io.h"
#include "devices/ports.h"

namespace ev40 {

namespace {
using namespace chip::PORTS;

// Buttons 1..4 on PG4..PG7.
constexpr unsigned kPins[PushButtons::kButtons] = {PDATG_PG4.shift, PDATG_PG5.shift, PDATG_PG6.shift,
                                                   PDATG_PG7.shift};
// Must not be 0: the shifts and XORs of next_random would then return 0 for good.
constexpr uint32_t kSeed = 0x2545f491;
constexpr int kEventPriority = 5;
}  // namespace

PushButtons::PushButtons(DeviceContext context, Ports& ports) : context_(context), ports_(ports), random_(kSeed)
{
    for (unsigned i = 0; i < kButtons; ++i)
        buttons_[i].event = std::make_unique<Event>("button " + std::to_string(i + 1) + " bounce", kEventPriority,
                                                    [this, i](uint64_t) { toggle_due(i); });
}

unsigned PushButtons::index(unsigned number)
{
    if (number < 1 || number > kButtons)
        throw std::out_of_range("push button " + std::to_string(number) + ": the board has buttons 1 to 4");
    return number - 1;
}

void PushButtons::press(unsigned number) { set_held(index(number), true); }
void PushButtons::release(unsigned number) { set_held(index(number), false); }
bool PushButtons::held(unsigned number) const { return buttons_[index(number)].held; }
bool PushButtons::contact_closed(unsigned number) const { return buttons_[index(number)].closed; }

// Repeating the current state does nothing, so a second press neither restarts a bounce nor draws
// from the generator.
void PushButtons::set_held(unsigned i, bool held)
{
    Button& b = buttons_[i];
    if (b.held == held) return;
    b.held = held;
    // The rest of an earlier bounce is dropped first; its leftover changes would otherwise still
    // flip the contact and could leave it opposite to held.
    context_.scheduler.cancel(*b.event);
    b.toggles.clear();
    set_contact(i, held);
    if (bounce_ps_) bounce(i);
}

void PushButtons::set_contact(unsigned i, bool closed)
{
    Button& b = buttons_[i];
    if (b.closed == closed) return;
    b.closed = closed;
    context_.bus.events().button(closed, i + 1);
    if (closed) ports_.drive_input(Port::G, kPins[i], false);
    else ports_.release_input(Port::G, kPins[i]);
}

// An even number of changes after the first, at moments spread over the bounce time.
void PushButtons::bounce(unsigned i)
{
    Button& b = buttons_[i];
    // The remainder is 0, 1 or 2, giving 2, 4 or 6 changes.
    const unsigned count = 2 * (1 + next_random() % (kMostBounces / 2));
    const uint64_t now = context_.clock.cycles();
    const uint64_t span = context_.clock.cycles_for_picoseconds(bounce_ps_);
    // The + 1 keeps each moment after the present cycle, and the max avoids a modulo by 0 when the
    // bounce time is shorter than a cycle. With now = 1000 and span = 50 the moments lie in 1001
    // to 1050; two may coincide.
    for (unsigned n = 0; n < count; ++n) b.toggles.push_back(now + 1 + next_random() % std::max<uint64_t>(span, 1));
    std::sort(b.toggles.begin(), b.toggles.end());
    context_.scheduler.schedule_at(*b.event, b.toggles.front());
}

void PushButtons::toggle_due(unsigned i)
{
    Button& b = buttons_[i];
    const uint64_t now = context_.clock.cycles();
    // Coinciding moments are taken in one call, as are those already passed if the event runs
    // late, so none is lost and the contact still ends as held.
    while (!b.toggles.empty() && b.toggles.front() <= now) {
        b.toggles.erase(b.toggles.begin());
        set_contact(i, !b.closed);
    }
    if (!b.toggles.empty()) context_.scheduler.schedule_at(*b.event, b.toggles.front());
}

// xorshift32: a fixed sequence, so that every run bounces the same.
uint32_t PushButtons::next_random()
{
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
}

// The ports' reset let go of the pins: those of closed contacts are pulled low again.
void PushButtons::reset()
{
    for (unsigned i = 0; i < kButtons; ++i)
        if (buttons_[i].closed) ports_.drive_input(Port::G, kPins[i], false);
}

void PushButtons::save(StateWriter& out) const
{
    out.begin("push buttons");
    for (const Button& b : buttons_) {
        out.boolean(b.held);
        out.boolean(b.closed);
        out.u32(uint32_t(b.toggles.size()));
        for (uint64_t t : b.toggles) out.u64(t);
        out.event(*b.event);
    }
    out.u32(random_);
    out.end();
}

void PushButtons::load(StateReader& in)
{
    in.begin("push buttons");
    // A contact changes within the longest bounce a run may ask for.
    const uint64_t longest = context_.clock.cycles_for_picoseconds(kLongestBounce) + 1;
    for (Button& b : buttons_) {
        b.held = in.boolean();
        b.closed = in.boolean();
        b.toggles.resize(in.below(kMostBounces + 1, "bounces left"));
        for (uint64_t& t : b.toggles) t = in.at_most(in.u64(), context_.clock.cycles() + longest, "contact change");
        in.event(*b.event, context_.scheduler, longest);
    }
    random_ = in.u32();
    if (random_ == 0) in.fail("a bounce generator of 0, which never leaves it");
    in.end();
}

}  // namespace ev40

// The S3CEV40's four push buttons (hardware/s3cev40.toml, BUTTONS): buttons 1 to 4 close a
// contact to ground on PG4 to PG7, which the chip sees as EINT4 to EINT7 with those pins in
// their EINT function (one shared source, EINT4567, and EXTINTPND: ExternalInterrupts).
//
// Modelled: a released button leaves its pin undriven, which reads high (the port's pull-up,
// or the board's resistor); a pressed one pulls it low. A pin the program made an output reads
// its latch, pressed or not (the port drives it). The button held by the user and the contact
// are told apart: with contact bounce on (set_bounce, off by default) a press or a release
// closes or opens the contact at once, and it then opens and closes again 2, 4 or 6 times at
// moments spread over the bounce time, ending as the button is held; the moments come from a
// generator of fixed seed that every change advances, so a run with the same inputs bounces the
// same. Every change of a contact is a board event (BUTTON N down|up in the trace).
// The buttons are the user's, not the board's: a reset leaves them as they are held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/scheduler.h"
#include "devices/device.h"

namespace ev40 {

class Ports;

class PushButtons : public BoardPart {
public:
    static constexpr unsigned kButtons = 4;  // numbered 1 to 4, on PG4 to PG7
    static constexpr unsigned kMostBounces = 6;
    static constexpr uint64_t kLongestBounce = 100'000'000'000ull;  // 100 ms in picoseconds

    PushButtons(DeviceContext context, Ports& ports);

    // The user presses or lets go of button `number` (1..4); out of range is a bug: it throws.
    void press(unsigned number);
    void release(unsigned number);
    bool held(unsigned number) const;            // as the user holds it
    bool contact_closed(unsigned number) const;  // the contact now, bouncing or not

    // How long a change bounces, in picoseconds of virtual time; 0 for clean edges.
    void set_bounce(uint64_t picoseconds) { bounce_ps_ = picoseconds; }
    uint64_t bounce() const { return bounce_ps_; }

    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

private:
    struct Button {
        bool held = false;
        bool closed = false;
        std::vector<uint64_t> toggles;  // cycles at which the bouncing contact changes next
        std::unique_ptr<Event> event;
    };

    static unsigned index(unsigned number);
    void set_held(unsigned i, bool held);
    void set_contact(unsigned i, bool closed);
    void bounce(unsigned i);
    void toggle_due(unsigned i);
    uint32_t next_random();

    DeviceContext context_;
    Ports& ports_;
    std::array<Button, kButtons> buttons_;
    uint64_t bounce_ps_ = 0;
    uint32_t random_ = 0;
};

}  // namespace ev40

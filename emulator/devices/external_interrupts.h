// External interrupt lines EINT0-EINT7 of the S3C44B0X: pins PG0-PG7 in their EINT function,
// the trigger of each line in EXTINT (a 3-bit field per nibble: 000 low level, 001 high
// level, 01x falling edge, 10x rising edge, 11x both edges) and EXTINTPND for EINT4-7.
//
// EINT0-3 each drive their own controller source: an edge is a request, a level holds the
// request while it lasts. EINT4-7 set their EXTINTPND bit (a level sets it again after a
// clear while it lasts) and share source bit 21, which stays requested while any EXTINTPND
// bit is set. A pin not in its EINT function neither triggers nor holds a line.
// EXTINT and EXTINTPND sit in the I/O ports' window and are kept in the ports' register file,
// which hands the written values here, inside the registers' fields.
#pragma once

#include <array>
#include <cstdint>

namespace ev40 {

class InterruptController;
class RegisterFile;
class StateReader;
class StateWriter;

class ExternalInterrupts {
public:
    static constexpr unsigned kLines = 8;

    // registers: the ports' file, which holds EXTINT and EXTINTPND.
    ExternalInterrupts(InterruptController& interrupts, RegisterFile& registers)
        : interrupts_(interrupts), registers_(registers)
    {
    }

    // The lines' state (the registers are reset and saved with the ports').
    void reset();
    void save(StateWriter& out) const;
    void load(StateReader& in);
    uint32_t extint() const;
    uint32_t extintpnd() const;
    void write_extint(uint32_t value);
    void write_extintpnd(uint32_t value);  // write 1 to clear

    // The signal on line n's pin, and whether the pin is in its EINT function.
    void set_line(unsigned line, bool routed, bool level);

private:
    unsigned trigger(unsigned line) const;
    bool level_active(unsigned line) const;
    void set_pending(unsigned line);
    void triggered(unsigned line);
    void update_levels();

    InterruptController& interrupts_;
    RegisterFile& registers_;
    std::array<bool, kLines> routed_{};
    std::array<bool, kLines> level_{};
};

}  // namespace ev40

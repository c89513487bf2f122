// Interrupt controller of the S3C44B0X (user's manual, chapter "Interrupt controller").
//
// Modelled: INTPND, set by a source's request (a pulse) or held while a level source stays
// active; INTMOD (IRQ or FIQ per source); INTMSK with the global bit 26; I_ISPC and F_ISPC
// (write 1 to clear, the IRQ and the FIQ sources respectively); INTCON (vectored mode, IRQ and
// FIQ lines enabled); the IRQ and FIQ lines to the core and the vector of the source taken.
//
// Not modelled: the programmable priority arbiters. I_PSLV and I_PMST are stored as written
// and the order is always the one they give after reset (which is also what the firmware
// programs): vector-address order, EINT0 highest, then EINT1 ... TICK, ZDMA0 ... UERR01,
// TIMER0 ... TIMER5, URXD0 ... UTXD1, RTC, ADC lowest (that is, source bit 25 down to 0).
// I_CSLV and I_CMST read that arrangement. The controller is not told when the core takes
// an IRQ, so I_ISPR reads the source an IRQ would be sent to now (the highest-priority
// pending unmasked IRQ source) rather than a latched in-service bit. FIQ is never vectored.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class StateReader;
class StateWriter;

// Source bits, as in INTPND, INTMOD, INTMSK and the ISPC registers.
enum class IrqSource : uint8_t {
    Adc = 0, Rtc = 1, Utxd1 = 2, Utxd0 = 3, Sio = 4, Iic = 5, Urxd1 = 6, Urxd0 = 7,
    Timer5 = 8, Timer4 = 9, Timer3 = 10, Timer2 = 11, Timer1 = 12, Timer0 = 13, Uerr01 = 14, Wdt = 15,
    Bdma1 = 16, Bdma0 = 17, Zdma1 = 18, Zdma0 = 19, Tick = 20, Eint4567 = 21, Eint3 = 22, Eint2 = 23,
    Eint1 = 24, Eint0 = 25,
};

constexpr uint32_t source_bit(IrqSource s) { return 1u << unsigned(s); }

class InterruptController : public Device {
public:
    static constexpr uint32_t kIntcon = 0x00, kIntpnd = 0x04, kIntmod = 0x08, kIntmsk = 0x0c;
    static constexpr uint32_t kIPslv = 0x10, kIPmst = 0x14, kICslv = 0x18, kICmst = 0x1c;
    static constexpr uint32_t kIIspr = 0x20, kIIspc = 0x24, kFIspr = 0x38, kFIspc = 0x3c;

    static constexpr uint32_t kSources = 0x03ffffff;  // bits 25..0
    static constexpr uint32_t kGlobalMask = 1u << 26;
    static constexpr uint32_t kIntconNonVectored = 1u << 2, kIntconIrqOff = 1u << 1, kIntconFiqOff = 1u << 0;
    static constexpr uint32_t kNonVectoredIrq = 0x18;

    explicit InterruptController(DeviceContext context);

    const char* name() const override { return "interrupt controller"; }
    void reset() override;
    void save(StateWriter& out) const;
    void load(StateReader& in);
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    const RegisterFile& registers() const { return registers_; }

    // A source's request: a pulse sets its pending bit.
    void request(IrqSource source);
    // A level source: its pending bit is set, and set again after a clear, while active.
    void set_level(IrqSource source, bool active);

    bool irq_line() const;
    bool fiq_line() const;
    uint32_t irq_vector() const;
    // An unmasked request is pending (IRQ or FIQ): what ends the core's idle mode.
    bool request_pending() const { return unmasked_pending() != 0; }
    // Some source could still raise an unmasked request.
    bool any_source_unmasked() const;
    // Vector address of a source in vectored mode (0x20 for EINT0 ... 0xc0 for ADC).
    static uint32_t vector_of(IrqSource source);

    uint32_t pending() const { return intpnd_; }
    uint32_t mask() const { return intmsk_; }
    uint32_t mode() const { return intmod_; }
    uint32_t control() const { return intcon_; }

    // Called whenever the IRQ line, the FIQ line or request_pending() changes.
    void set_lines_listener(std::function<void()> listener) { lines_listener_ = std::move(listener); }

private:
    void declare_registers();
    uint32_t unmasked_pending() const;
    int highest_irq_source() const;
    void clear_pending(uint32_t bits);
    void update_irq();

    RegisterFile registers_;
    std::function<void()> lines_listener_;
    uint32_t intcon_ = 0, intpnd_ = 0, intmod_ = 0, intmsk_ = 0;
    uint32_t levels_ = 0;
    bool last_irq_ = false, last_fiq_ = false, last_pending_ = false;
};

}  // namespace ev40

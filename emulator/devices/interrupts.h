// Interrupt controller of the S3C44B0X (user's manual, chapter "Interrupt controller").
//
// Modelled: INTPND, set by a source's request (a pulse) or held while a level source stays
// active; INTMOD (IRQ or FIQ per source); INTMSK with its GLOBAL bit; I_ISPC and F_ISPC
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

class BoardEvents;
class StateReader;
class StateWriter;

// The sources (chip::Interrupt) are the fields of INTPND, generated from the chip description
// with their vectors.
using chip::Interrupt;

class InterruptController : public Device {
public:
    // The ARM core's IRQ vector: where every IRQ goes in non-vectored mode.
    static constexpr uint32_t kNonVectoredIrq = 0x18;

    explicit InterruptController(DeviceContext context);

    const char* name() const override { return "interrupt controller"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // A source's request: a pulse sets its pending bit.
    void request(Interrupt source);
    // A level source: its pending bit is set, and set again after a clear, while active.
    void set_level(Interrupt source, bool active);

    bool irq_line() const;
    bool fiq_line() const;
    uint32_t irq_vector() const;
    // An unmasked request is pending (IRQ or FIQ): what ends the core's idle mode.
    bool request_pending() const { return unmasked_pending() != 0; }
    // Some source could still raise an unmasked request.
    bool any_source_unmasked() const;
    // Vector address of a source in vectored mode (0x20 for EINT0 ... 0xc0 for ADC).
    static uint32_t vector_of(Interrupt source) { return chip::kInterrupts[unsigned(source)].vector; }
    // The source an IRQ taken now goes to (what I_ISPR reads), -1 for none.
    int irq_source() const { return highest_irq_source(); }
    // The chip's name of a source bit: "TIMER0".
    static const char* source_name(int bit) { return chip::kInterrupts[bit].name; }

    uint32_t pending() const { return registers_.value(chip::INTC::INTPND); }
    uint32_t mask() const { return registers_.value(chip::INTC::INTMSK); }
    uint32_t mode() const { return registers_.value(chip::INTC::INTMOD); }
    uint32_t control() const { return registers_.value(chip::INTC::INTCON); }

    // Called whenever the IRQ line, the FIQ line or request_pending() changes.
    void set_lines_listener(std::function<void()> listener) { lines_listener_ = std::move(listener); }

private:
    void declare_registers();
    uint32_t unmasked_pending() const;
    int highest_irq_source() const;
    void clear_pending(uint32_t bits);
    void update_irq();
    // Tells the board's events of the pending bits that changed from `before`.
    void report_pending(uint32_t before) const;
    void set_pending(uint32_t bits);

    BoardEvents& events_;
    RegisterFile registers_;
    std::function<void()> lines_listener_;
    uint32_t levels_ = 0;  // the level sources now active
    bool last_irq_ = false, last_fiq_ = false, last_pending_ = false;
};

}  // namespace ev40
